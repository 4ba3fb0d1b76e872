// The Bingo's own stops and states: printer problems that pass, articles
// changed on the keyboard, a reply slower than the status bytes, the
// log-in lost at power-up, a garbled payment reply of a receipt it closed.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/bingoemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;
using namespace bingo;

std::string CashPay(BingoEmulator& emu, const std::string& cash, const std::string& card = "0") {
    return Ask(emu, "*e", "@@@@@", {cash, "0", card, "0", "0"});
}

TEST(BingoStates, PassingPrinterProblemsRefuseUntilTheyClear) {
    struct Case {
        int code;
        const char* dle;
        const char* at;  // the step it meets
    } cases[] = {
        {kNoPaper, "02", "*l"}, {kLeverUp, "04", "*l"}, {kNoPaper, "02", "*e"}, {kLeverUp, "04", "*e"},
        {kMechanism, "01", "*t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + c.at);
        FrozenClock clock;
        BingoEmulator emu;
        emu.AddArticle({2, "HLEB", 1, 5000});
        Kasir(emu);
        emu.ArmPassing(c.at, c.code, 4s);
        auto step = [&] {
            const std::string at = c.at;
            if (at == "*t") return Ask(emu, "*t");
            if (at == "*l") return Sell(emu, 2, 5000, 1000);
            return CashPay(emu, "5000");
        };
        if (std::string(c.at) != "*t") {
            ASSERT_EQ(ErrorOf(Ask(emu, "*t")), 0);
        }
        if (std::string(c.at) == "*e") {
            ASSERT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), 0);
        }
        EXPECT_EQ(ErrorOf(step()), c.code);
        EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), c.dle);
        EXPECT_EQ(ErrorOf(Ask(emu, "*u")), std::string(c.at) == "*t" ? kNoReceipt : 0);  // prints nothing
        clock.fake->Advance(3999ms);
        EXPECT_EQ(ErrorOf(step()), c.code);
        EXPECT_TRUE(emu.Stopped());
        clock.fake->Advance(1ms);
        EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), "00");
        EXPECT_EQ(ErrorOf(step()), 0);
    }
    // A low battery rides on DLE and stops nothing.
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    emu.SetBatteryLow(true);
    Kasir(emu);
    EXPECT_EQ(ErrorOf(Ask(emu, "*t")), 0);
    EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), "08");
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), 0);
}

TEST(BingoStates, ArticleRepricedOnTheKeyboardRefusesTheOldPrice) {
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 2, 4550});
    ASSERT_TRUE(emu.RepriceOnKeyboard(2, 9000));
    ASSERT_TRUE(emu.RetaxOnKeyboard(2, 4));
    EXPECT_FALSE(emu.RetaxOnKeyboard(2, 10));
    Kasir(emu);
    Ask(emu, "*t");
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 4550, 1000)), kPriceDiffers);
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 9000, 1000)), 0);
    EXPECT_EQ(emu.OpenReceipt()->lines[0].tax, 4);
    EXPECT_FALSE(emu.RepriceOnKeyboard(2, 4550));  // not while it is on the open receipt
}

TEST(BingoStates, SlowReplyWhileStatusBytesComeAtOnce) {
    FrozenClock clock;
    BingoEmulator emu;
    Admin(emu);
    emu.ArmSlowReply("#z", 25s);
    EXPECT_TRUE(Units(emu, Frame("#z", Fields("^", {"0"}))).empty());
    EXPECT_EQ(emu.Reports().size(), 1u);  // carried out at once
    EXPECT_TRUE(emu.Holding());
    EXPECT_EQ(ToHex(Units(emu, "\x05")[0]), "00");                  // ENQ at once
    EXPECT_TRUE(Units(emu, Frame("$c", "")).empty());               // a frame waits its turn
    const TimePoint now = std::chrono::steady_clock::now();
    std::vector<Unit> out;
    clock.fake->Advance(24s);
    emu.Due(now, out);
    EXPECT_TRUE(out.empty());
    clock.fake->Advance(1s);
    emu.Due(now, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], Frame("#z", ""));
    EXPECT_EQ(out[1].substr(2, 2), "$c");
    EXPECT_FALSE(emu.Holding());
}

TEST(BingoStates, LogInLostAtPowerUpAndGarbledPaymentOfAClosedReceipt) {
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    Kasir(emu);
    EXPECT_EQ(emu.LoggedIn(), "KASIR");
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    emu.ArmAnswer("*e", AnswerFault::Garbled);
    const std::string garbled = CashPay(emu, "5000");
    EXPECT_NE(garbled, Frame("*e", ""));
    EXPECT_EQ(garbled.size(), Frame("*e", "").size());
    EXPECT_FALSE(emu.OpenReceipt());  // the device closed it all the same
    ASSERT_EQ(emu.Receipts().size(), 1u);
    EXPECT_EQ(ToHex(Units(emu, "\x05")[0]), "00");
    emu.PowerCycle();
    Units(emu, "\x05");  // the device restarts before it takes the next byte
    EXPECT_EQ(emu.LoggedIn(), "");
    EXPECT_EQ(ErrorOf(Ask(emu, "*t")), kNotAllowed);
}

}  // namespace
}  // namespace tervan::emu::test
