// The HCP device behind a bent cable: replies that go astray after the
// device carried the request out, a pulled cable, a line that babbles, and
// what the device tells a driver that asks afterwards.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "drivers/common/tcomm.h"
#include "tests/hcpemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

bool SumGood(const std::string& f) {
    const std::size_t n = f.size();
    return n >= 5 && hcp::Sum(std::string_view(f).substr(1, n - 3)) ==
                         ((static_cast<unsigned char>(f[n - 2]) << 8) | static_cast<unsigned char>(f[n - 1]));
}

std::string LineSale(uint32_t plu, uint32_t qty) { return hcp::Frame(0x30, hcp::Le(plu, 4) + hcp::Le(qty, 4)); }

struct Device : HcpEmulator {
    Device() { AddArticle({5, "HLEB", 1, 5000}); }
};

TEST(HcpLine, SaleReplyAstrayButLineSold) {
    struct Case {
        AnswerFault fault;
        std::size_t units;  // at once: 06, and the reply when it comes
        bool sumGood;
    };
    const Case cases[] = {
        {AnswerFault::Lost, 1, false},
        {AnswerFault::Garbled, 2, false},
        {AnswerFault::Late(10ms), 1, false},
    };
    for (const Case& c : cases) {
        Device emu;
        emu.ArmAnswer(0x30, c.fault);
        auto out = Units(emu, LineSale(5, 1000));
        ASSERT_EQ(out.size(), c.units);
        EXPECT_EQ(out[0], std::string(1, hcp::kAck));
        if (c.units == 2) {
            EXPECT_EQ(SumGood(out[1]), c.sumGood);
        }
        ASSERT_TRUE(emu.OpenReceipt());
        EXPECT_EQ(emu.OpenReceipt()->lines.size(), 1u);
        EXPECT_EQ(emu.Journal().back().bent, c.fault.kind);
        // Asked again with 0F: a lost reply stays lost, a garbled one garbled,
        // a late one comes at once.
        auto again = Units(emu, std::string(1, hcp::kNak));
        if (c.fault.kind == AnswerFault::Kind::Lost) {
            EXPECT_TRUE(again.empty());
        } else {
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(SumGood(again[0]), c.fault.kind != AnswerFault::Kind::Garbled);
        }
        // The receipt state tells the driver what the device holds.
        const std::string st = Data(Ask(emu, 0x38));
        ASSERT_EQ(st.size(), 49u);
        EXPECT_EQ(hcp::FromLe(st.substr(0, 8)), 5000u);         // to pay
        EXPECT_NE(hcp::FromLe(st.substr(16, 4)), 0xFFFFFFFFu);  // open
        // The same sale sent again is a new sale: the device sells it twice.
        Ask(emu, 0x30, hcp::Le(5, 4) + hcp::Le(1000, 4));
        EXPECT_EQ(emu.OpenReceipt()->lines.size(), 2u);
    }
}

TEST(HcpLine, FaultsPerCommandRefusalsAndNoSequence) {
    Device emu;
    emu.ArmAnswer(HcpEmulator::kAnyCommand, AnswerFault::Garbled, 1, 1);
    EXPECT_TRUE(SumGood(Ask(emu, 0x65)[1]));
    // A refusal (no such article) is answered astray too.
    auto out = Ask(emu, 0x30, hcp::Le(9, 4) + hcp::Le(1000, 4));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(SumGood(out[1]));
    EXPECT_EQ(static_cast<unsigned char>(out[1][2]), hcp::kErrorReply);
    EXPECT_TRUE(SumGood(Ask(emu, 0x65)[1]));
    EXPECT_THROW(emu.ArmAnswer(0x30, AnswerFault::OtherSequence), std::invalid_argument);
    emu.ArmAnswer(0x30, AnswerFault::Lost);
    emu.ClearConditions();
    EXPECT_EQ(Ask(emu, 0x30, hcp::Le(5, 4) + hcp::Le(1000, 4)).size(), 2u);
}

TEST(HcpLine, PulledCableCarriesNothingOut) {
    Device emu;
    emu.UnplugAt(0x30, 1);
    EXPECT_EQ(Ask(emu, 0x30, hcp::Le(5, 4) + hcp::Le(1000, 4)).size(), 2u);
    EXPECT_TRUE(Units(emu, LineSale(5, 2000) + hcp::Frame(0x38, "")).empty());
    EXPECT_FALSE(emu.Plugged());
    EXPECT_TRUE(Units(emu, LineSale(5, 3000)).empty());
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 1u);
    emu.Plug();
    EXPECT_EQ(Ask(emu, 0x30, hcp::Le(5, 4) + hcp::Le(1000, 4)).size(), 2u);
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 2u);

    // Pulled once the device has sold: the line is in, not even the 06 came.
    emu.UnplugAfter(0x30);
    EXPECT_TRUE(Units(emu, LineSale(5, 1000) + hcp::Frame(0x38, "")).empty());
    EXPECT_FALSE(emu.Plugged());
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 3u);
    EXPECT_EQ(emu.Journal().back().cmd, 0x30);
}

// Identity, last numbers and reports as the device reports them.
TEST(HcpLine, IdentityAndLastNumbers) {
    Device emu;
    emu.SetIdentity("111222333", "XY000009");
    const std::string id = Data(Ask(emu, 0x03));
    EXPECT_EQ(id.substr(8), "XY000009111222333");
    Ask(emu, 0x30, hcp::Le(5, 4) + hcp::Le(1000, 4));
    Ask(emu, 0x33, hcp::Le(5000, 8) + std::string(1, '\0'));
    Ask(emu, 0x58);
    EXPECT_EQ(emu.LastReceiptNumber(), 1u);
    EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x03)).substr(0, 8)), 1u);
    EXPECT_EQ(emu.LastZNumber(), 1u);
    EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x56)).substr(0, 4)), 1u);
    ASSERT_EQ(emu.Receipts().size(), 1u);
    EXPECT_EQ(emu.Receipts()[0].total, 5000u);
    ASSERT_EQ(emu.Reports().size(), 1u);
    EXPECT_EQ(emu.Reports()[0].counters.turnover[1], 5000u);
}

// Over the serial line: a late reply after its pause, and a babbling line
// at its rate, also while requests are answered.
TEST(HcpLine, OnTheBench) {
    Device emu;
    Bench bench(emu);
    TCOMM port;
    port.Port = bench.SlavePath();
    port.ReadWait = 5ms;
    ASSERT_TRUE(port.Connect());
    auto take = [&](std::chrono::milliseconds limit) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) got += port.Read();
        return got;
    };

    emu.ArmAnswer(0x65, AnswerFault::Late(150ms));
    ASSERT_TRUE(port.Write(Hex("02 01 65 00 66")));
    EXPECT_EQ(ToHex(take(80ms)), "06");
    ASSERT_TRUE(bench.WaitIdle(2s));
    EXPECT_EQ(ToHex(take(150ms)), "02 01 65 00 66");

    emu.Babble(std::string(1, '\0'), 40ms);
    std::string got = take(420ms);
    EXPECT_GE(got.size(), 6u);
    EXPECT_LE(got.size(), 11u);
    EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
    ASSERT_TRUE(port.Write(Hex("02 01 65 00 66")));
    got = take(200ms);
    EXPECT_NE(got.find(Hex("06 02 01 65 00 66")), std::string::npos);
    emu.Unplug();
    take(60ms);  // what was on its way when the cable went
    EXPECT_EQ(take(150ms), "");
    emu.Plug();
    EXPECT_FALSE(take(150ms).empty());
    emu.StopBabble();
    take(60ms);
    EXPECT_EQ(take(150ms), "");
    port.DisConnect();
}

}  // namespace
}  // namespace tervan::emu::test
