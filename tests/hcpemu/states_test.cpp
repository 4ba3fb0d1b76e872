// The HCP device's own stops and states: a printer problem that passes, in
// both error forms, a non-fiscal text left open, articles changed on the
// keyboard, a daily report that keeps the device busy.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/hcpemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;
using hcp::Le;

std::string StatesSale(uint32_t plu, uint32_t thousandths) { return Le(plu, 4) + Le(thousandths, 4); }
std::string StatesPay(uint64_t hundredths, int kind) { return Le(hundredths, 8) + static_cast<char>(kind); }
std::string PrintLine(int flag, const std::string& text) {
    return std::string{static_cast<char>(flag), '\xFF'} + text + std::string(32 - text.size(), ' ');
}

TEST(HcpStates, PassingPaperAndHeadStopsRefuseInBothFormsUntilTheyClear) {
    struct Case {
        uint8_t code;
        HcpEmulator::Form form;
        const char* shape;  // the unit after the 06
    } cases[] = {
        {hcp::kNoPaper, HcpEmulator::Form::Status07, "07 DA"},
        {hcp::kNoPaper, HcpEmulator::Form::Frame7F, "02 02 7F DA 01 5B"},
        {0xDB, HcpEmulator::Form::Status07, "07 DB"},
        {0xDB, HcpEmulator::Form::Frame7F, "02 02 7F DB 01 5C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToHex(std::string(1, static_cast<char>(c.code))) + c.shape);
        FrozenClock clock;
        HcpEmulator emu;
        emu.AddArticle({2, "HLEB", 1, 5000});
        ASSERT_EQ(ErrorOf(Ask(emu, 0x30, StatesSale(2, 1000))), 0);
        // At the payment: refused while the problem lasts, receipt state still read.
        emu.ArmPassing(0x33, c.code, 4s, 0, c.form);
        auto refused = Ask(emu, 0x33, StatesPay(5000, 0));
        ASSERT_EQ(refused.size(), 2u);
        EXPECT_EQ(ToHex(refused[1]), c.shape);
        EXPECT_TRUE(emu.Stopped());
        EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x38)).substr(0, 8)), 5000u);
        clock.fake->Advance(3999ms);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x33, StatesPay(5000, 0))), c.code);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x30, StatesSale(2, 1000))), c.code);
        EXPECT_TRUE(emu.OpenReceipt());
        clock.fake->Advance(1ms);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x33, StatesPay(5000, 0))), 0);
        ASSERT_EQ(emu.Receipts().size(), 1u);
        EXPECT_EQ(emu.Receipts()[0].payments.size(), 1u);
    }
}

TEST(HcpStates, PaperOutAtATextLineLeavesTheTextOpenAndBlocksSales) {
    FrozenClock clock;
    HcpEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    EXPECT_EQ(ErrorOf(Ask(emu, 0x1A, PrintLine(0, "Red 1"))), 0);
    emu.ArmPassing(0x1A, hcp::kNoPaper, 1s);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x1A, PrintLine(1, "Red 2"))), hcp::kNoPaper);
    clock.fake->Advance(1s);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, StatesSale(2, 1000))), hcp::kCannotDo);  // the text is still open
    EXPECT_EQ(ErrorOf(Ask(emu, 0x1A, PrintLine(1, "Red 2"))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, StatesSale(2, 1000))), 0);
    ASSERT_EQ(emu.Documents().size(), 1u);
    EXPECT_EQ(emu.Documents()[0].lines.size(), 2u);

    // Left open by the device's keyboard: the same refusals.
    HcpEmulator left;
    left.AddArticle({2, "HLEB", 1, 5000});
    ASSERT_TRUE(left.LeaveTextOpen({"Ostalo"}));
    EXPECT_FALSE(left.LeaveTextOpen());
    EXPECT_EQ(ErrorOf(Ask(left, 0x30, StatesSale(2, 1000))), hcp::kCannotDo);
    EXPECT_EQ(ErrorOf(Ask(left, 0x58)), hcp::kCannotDo);
    EXPECT_EQ(ErrorOf(Ask(left, 0x1A, PrintLine(1, ""))), 0);
    EXPECT_TRUE(left.Documents().back().closed);
    EXPECT_EQ(ErrorOf(Ask(left, 0x30, StatesSale(2, 1000))), 0);
}

TEST(HcpStates, ArticleChangedOnTheKeyboardSellsAtTheDevicesPriceAndGroup) {
    HcpEmulator emu;
    emu.AddArticle({2, "HLEB", 2, 4550});
    ASSERT_TRUE(emu.RepriceOnKeyboard(2, 9000));
    ASSERT_TRUE(emu.RetaxOnKeyboard(2, 4));
    EXPECT_FALSE(emu.RepriceOnKeyboard(3, 9000));
    std::string page = Data(Ask(emu, 0x13, Le(1, 4)));
    EXPECT_EQ(ToHex(page.substr(page.size() - 5)), "04 28 23 00 00");
    ASSERT_EQ(ErrorOf(Ask(emu, 0x30, StatesSale(2, 1000))), 0);
    EXPECT_EQ(emu.OpenReceipt()->total, 9000u);
    EXPECT_EQ(emu.OpenReceipt()->lines[0].tax, 4);
    EXPECT_FALSE(emu.RetaxOnKeyboard(2, 2));  // not while it is on the open receipt
}

TEST(HcpStates, DailyReportAcknowledgedOnlyWhenTheDeviceIsDone) {
    for (bool ackFirst : {false, true}) {
        SCOPED_TRACE(ackFirst);
        FrozenClock clock;
        HcpEmulator emu;
        emu.ArmBusy(0x58, 25s, 0, ackFirst);
        auto first = Units(emu, hcp::Frame(0x58, ""));
        EXPECT_EQ(first.size(), ackFirst ? 1u : 0u);
        EXPECT_EQ(emu.Reports().size(), 1u);  // carried out at once
        EXPECT_TRUE(emu.Holding());
        EXPECT_TRUE(Units(emu, hcp::Frame(0x38, "")).empty());  // waits its turn
        const TimePoint now = std::chrono::steady_clock::now();
        std::vector<Unit> out;
        clock.fake->Advance(24s);
        emu.Due(now, out);
        EXPECT_TRUE(out.empty());
        clock.fake->Advance(1s);
        emu.Due(now, out);
        // The report's 06 and reply (the 06 went first when acknowledged at
        // once), then the receipt state's 06 and reply once the report's reply
        // is acknowledged.
        ASSERT_EQ(out.size(), ackFirst ? 3u : 4u);
        std::size_t at = ackFirst ? 0 : 1;
        if (!ackFirst) {
            EXPECT_EQ(out[0], std::string(1, hcp::kAck));
        }
        EXPECT_EQ(ToHex(out[at]), "02 01 58 00 59");
        EXPECT_EQ(out[at + 1], std::string(1, hcp::kAck));
        EXPECT_EQ(static_cast<uint8_t>(out[at + 2][2]), 0x38);
        EXPECT_FALSE(emu.Holding());
    }
}

}  // namespace
}  // namespace tervan::emu::test
