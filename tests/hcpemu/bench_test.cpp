// The HCP emulator on the device bench, seen through a serial port on the
// pseudo-terminal the way a driver sees it.
#include <gtest/gtest.h>

#include <thread>

#include "drivers/common/tcomm.h"
#include "tests/hcpemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

class HcpBench : public testing::Test {
protected:
    void SetUp() override {
        emu.AddArticle({5, "HLEB", 1, 5000});
        port.Port = bench.SlavePath();
        port.ReadWait = 10ms;
        ASSERT_TRUE(port.Connect());
    }
    std::string Take(std::size_t count, std::chrono::milliseconds limit = 2000ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < count && std::chrono::steady_clock::now() < end) got += port.Read();
        return got;
    }

    HcpEmulator emu;
    Bench bench{emu};
    TCOMM port;
};

TEST_F(HcpBench, PresenceAndASaleOverTheLine) {
    ASSERT_TRUE(port.Write(Hex("02 01 65 00 66")));
    EXPECT_EQ(ToHex(Take(6)), "06 02 01 65 00 66");

    ASSERT_TRUE(port.Write(hcp::Frame(0x30, hcp::Le(5, 4) + hcp::Le(2000, 4))));
    EXPECT_EQ(ToHex(Take(6)), "06 02 01 30 00 31");
    ASSERT_TRUE(port.Write(Hex("06")));
    // The ACK may still be in the terminal's buffers for a moment after the write.
    const auto end = std::chrono::steady_clock::now() + 2000ms;
    while (emu.Journal().size() == 2 && !emu.Journal()[1].acknowledged && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    auto j = emu.Journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_FALSE(j[0].acknowledged);  // the presence reply is never acknowledged
    EXPECT_TRUE(j[1].acknowledged);
    ASSERT_TRUE(emu.OpenReceipt());
    EXPECT_EQ(emu.OpenReceipt()->total, 10000u);
}

// On the line: a device that acknowledges the presence request and sends
// nothing after it; the next bytes are already those of the next request.
TEST_F(HcpBench, PresenceAcknowledgedAloneAnotherReplyCommandAndLongReplies) {
    emu.SetPresence(HcpPresence::AckOnly);
    emu.SetReplyCommand(0x00);
    ASSERT_TRUE(port.Write(Hex("02 01 65 00 66")));
    EXPECT_EQ(ToHex(Take(1)), "06");
    ASSERT_TRUE(port.Write(Hex("02 01 24 00 25")));
    EXPECT_EQ(ToHex(Take(6)), "06 02 01 00 00 01");
    EXPECT_EQ(emu.DrawerOpenings(), 1);
    ASSERT_TRUE(port.Write(Hex("06")));
    emu.SetReplyCommand(std::nullopt);
    emu.SetLongReplies(true);
    ASSERT_TRUE(port.Write(Hex("02 01 1C 00 1D")));
    EXPECT_EQ(ToHex(Take(7)), "06 03 01 00 1C 00 1D");
}

TEST_F(HcpBench, PaperProblemClearsAfterAWhile) {
    emu.PaperProblem(1);
    Fault late;
    late.kind = Fault::Kind::Late;
    late.pause = 300ms;
    bench.Arm(late, 1, 2);  // units: ACK, 07 00, reply
    ASSERT_TRUE(port.Write(Hex("02 01 24 00 25")));
    EXPECT_EQ(ToHex(Take(8)), "06 07 00 02 01 24 00 25");
    std::vector<JournalEntry> out;
    for (const auto& e : bench.Journal())
        if (e.dir == Dir::Out) out.push_back(e);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(ToHex(out.back().bytes), "02 01 24 00 25");
    EXPECT_GE(out.back().at - out.front().at, 300ms);
    EXPECT_EQ(emu.DrawerOpenings(), 1);
}

// Over the line the paper statuses come paced for as long as the paper is
// out, and the reply follows once it is back.
TEST_F(HcpBench, PaperOutKeepsTheDriverWaitingUntilThePaperIsBack) {
    emu.SetPaperOut(true, 20ms);
    ASSERT_TRUE(port.Write(Hex("02 01 1C 00 1D")));
    EXPECT_EQ(ToHex(Take(7)), "06 07 00 07 00 07 00");
    emu.SetPaperOut(false);
    std::string rest = Take(5);
    while (rest.size() >= 2 && rest.substr(0, 2) == Hex("07 00")) rest = rest.substr(2) + Take(2);
    EXPECT_EQ(ToHex(rest), "02 01 1C 00 1D");
    std::vector<JournalEntry> paced;  // the first status leaves with the 06
    for (const auto& e : bench.Journal())
        if (e.dir == Dir::Out && e.bytes == Hex("07 00")) paced.push_back(e);
    ASSERT_GE(paced.size(), 2u);
    EXPECT_GE(paced[1].at - paced[0].at, 15ms);
    EXPECT_EQ(emu.LineFeeds(), 1);
}

}  // namespace
}  // namespace tervan::emu::test
