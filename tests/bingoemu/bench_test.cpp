// The Bingo emulator on the device bench, seen through a serial port on the
// pseudo-terminal the way a driver sees it.
#include <gtest/gtest.h>

#include "drivers/common/tcomm.h"
#include "tests/bingoemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

class BingoBench : public testing::Test {
protected:
    void SetUp() override {
        emu.AddArticle({2, "HLEB", 1, 5000});
        port.Port = bench.SlavePath();
        port.ReadWait = 10ms;
        ASSERT_TRUE(port.Connect());
    }
    // Reads until the end marker (or one raw byte when `bytes` is 1).
    std::string Take(std::size_t bytes = 0, std::chrono::milliseconds limit = 2000ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            got += port.Read();
            if (bytes ? got.size() >= bytes : got.find("\x1B\\") != std::string::npos) break;
        }
        return got;
    }
    std::string Exchange(const std::string& cmd, const std::string& kinds = "", const std::vector<std::string>& f = {}) {
        EXPECT_TRUE(port.Write(bingo::Frame(cmd, bingo::Fields(kinds, f))));
        return Take();
    }

    BingoEmulator emu;
    Bench bench{emu};
    TCOMM port;
};

// On the line: a read of an empty PLU answered with the next article, and
// the clock read of the presence check (log-in, "$c", log-out) on a device
// that a cashier was left logged in to and whose log-in takes over, its
// replies carrying other command characters.
TEST_F(BingoBench, ReadingsOnTheWire) {
    emu.SetEmptyRead(BingoEmptyRead::Next);
    EXPECT_EQ(ErrorOf(Exchange("*i", "*", {"7351"})), 0);
    EXPECT_EQ(ToHex(Exchange("$b", "@", {"1"})),
              ToHex(bingo::Frame("$b", "HLEB\n\n5000\t1\t0\t0\t0\t0\t0\t0\t0\t0\t2\t0\n")));
    EXPECT_EQ(ErrorOf(Exchange("*q")), 0);

    EXPECT_EQ(ErrorOf(Exchange("*i", "*", {"5826"})), 0);
    emu.SetLoginTakesOver(true);
    emu.SetReplyCommand("00");
    EXPECT_EQ(ToHex(Exchange("*i", "*", {"7351"})), "1B 50 30 30 46 46 1B 5C");
    const std::string clock = Exchange("$c");
    ASSERT_GT(clock.size(), 8u);
    EXPECT_EQ(clock.substr(0, 4), "\x1BP00");
    EXPECT_EQ(ErrorOf(clock), 0);
    EXPECT_EQ(ToHex(Exchange("*q")), "1B 50 30 30 46 46 1B 5C");
    EXPECT_EQ(emu.LoggedIn(), "");
}

TEST_F(BingoBench, AReceiptOverTheLine) {
    EXPECT_EQ(ToHex(Exchange("*i", "*", {"5826"})), "1B 50 2A 69 42 43 1B 5C");
    EXPECT_EQ(ErrorOf(Exchange("*t")), 0);
    ASSERT_TRUE(port.Write("\x05"));
    EXPECT_EQ(ToHex(Take(1)), "02");
    // The reply comes in pieces; the request too.
    Fault split;
    split.kind = Fault::Kind::Split;
    split.size = 3;
    split.pause = 5ms;
    bench.Arm(split);
    const std::string sale = bingo::Frame("*l", bingo::Fields("^@@@", {"0", "2", "5000", "2000"}));
    ASSERT_TRUE(port.Write(sale.substr(0, 5)));
    ASSERT_TRUE(port.Write(sale.substr(5)));
    EXPECT_EQ(ToHex(Take()), ToHex(bingo::Frame("*l", "")));
    EXPECT_EQ(bingo::Frame("*u", "10000\n"), Exchange("*u"));
    EXPECT_EQ(ErrorOf(Exchange("*e", "@@@@@", {"10000", "0", "0", "0", "0"})), 0);
    EXPECT_EQ(ErrorOf(Exchange("*q")), 0);
    ASSERT_EQ(emu.Receipts().size(), 1u);
    EXPECT_EQ(emu.Receipts()[0].total, 10000);
    EXPECT_EQ(emu.Executed("*l"), 1);
}

}  // namespace
}  // namespace tervan::emu::test
