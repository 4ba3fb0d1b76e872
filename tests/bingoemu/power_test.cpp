// The Bingo switched off and on, another unit in its place, answers
// delivered twice, and the questions that move nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/bingoemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace bingo;

// Treats tab, LF and FE as the end of a field, not as a separator: "24\t3\t9\n14\t5\n" gives five
// fields and an empty text none. Bytes after the last end byte are dropped.
std::vector<std::string> FieldsOf(const std::string& data) {
    // One empty field to start with, so that r.back() is valid for the first byte.
    std::vector<std::string> r(1);
    for (char c : data) {
        if (c == kTab || c == kLf || c == kFe)
            r.emplace_back();
        else
            r.back() += c;
    }
    r.pop_back();
    return r;
}

// Pays in cash with the other four amounts at 0. The result is empty when the device sent no
// answer.
std::string Pay(BingoEmulator& emu, long cash) {
    return Ask(emu, "*e", "@@@@@", {std::to_string(cash), "0", "0", "0", "0"});
}

// Gives an empty text unless exactly one unit came back, so a missing or doubled answer fails the
// caller's comparison.
std::string Status(BingoEmulator& emu, char request) {
    const auto out = Units(emu, std::string(1, request));
    return out.size() == 1 ? ToHex(out[0]) : "";
}

// The price of 5000 is for a quantity of 1000, so a sale of 3000 comes to 15000.
struct Device : BingoEmulator {
    Device() { AddArticle({2, "HLEB", 1, 5000}); }
};

TEST(BingoPower, ACycleLogsOutAndCancelsTheOpenReceipt) {
    Device emu;
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    Pay(emu, 5000);
    Admin(emu);
    // Taken with one receipt closed and before the second is opened. Equal answers after the power
    // cycle show that the cancelled receipt left neither a number nor turnover behind.
    const std::string identity = Data(Ask(emu, "$s"));
    const std::string totals = Data(Ask(emu, "$t"));
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    Sell(emu, 2, 5000, 2000);
    ASSERT_EQ(Status(emu, kEnq), "02");

    emu.PowerCycle();
    EXPECT_EQ(emu.LoggedIn(), "");
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), kNotAllowed);
    EXPECT_EQ(Status(emu, kEnq), "00");
    EXPECT_FALSE(emu.OpenReceipt());
    ASSERT_EQ(emu.Cancelled().size(), 1u);
    EXPECT_EQ(emu.Cancelled()[0].number, 2u);
    EXPECT_EQ(emu.Cancelled()[0].lines.size(), 2u);
    // The refused sale and the ENQ above were journalled after the restart, which puts the
    // power-up entry third from the end.
    EXPECT_EQ(emu.Journal()[emu.Journal().size() - 3].outcome, BingoExchange::Outcome::PowerUp);
    // It answers hello, and nothing of the receipt is in the fiscal record.
    Admin(emu);
    EXPECT_EQ(ErrorOf(Ask(emu, "$c")), 0);
    EXPECT_EQ(Data(Ask(emu, "$s")), identity);
    EXPECT_EQ(Data(Ask(emu, "$t")), totals);
    EXPECT_EQ(emu.Receipts().size(), 1u);
    Kasir(emu);
    Ask(emu, "*t");
    // The cancelled receipt did not use up its number: the next one is 2 again.
    EXPECT_EQ(emu.OpenReceipt()->number, 2u);
}

// At the k-th request of a command: before it is carried out, or after it
// with nothing of its answer leaving.
TEST(BingoPower, AtARequestBeforeOrAfterItIsCarriedOut) {
    struct Case {
        const char* name;
        bool after;
        std::size_t closed, cancelled;
    };
    for (const Case& c : {Case{"before the payment", false, 0, 1}, Case{"after it", true, 1, 0}}) {
        SCOPED_TRACE(c.name);
        Device emu;
        // Armed before the log-in but waiting for "*e", so the log-in, the opening and the sale go
        // through first.
        if (c.after)
            emu.PowerCycleAfter("*e");
        else
            emu.PowerCycleAt("*e");
        Kasir(emu);
        Ask(emu, "*t");
        Sell(emu, 2, 5000, 1000);
        // Both cases look the same from outside: no answer, ENQ 00 and nobody logged in. Only the
        // device's own lists tell whether the receipt was closed or cancelled.
        EXPECT_EQ(Pay(emu, 5000), "");
        EXPECT_EQ(emu.Receipts().size(), c.closed);
        EXPECT_EQ(emu.Cancelled().size(), c.cancelled);
        EXPECT_EQ(Status(emu, kEnq), "00");
        EXPECT_EQ(emu.LoggedIn(), "");
    }
}

// Another unit: the same owner and operator codes, its own serial, fiscal
// module and counters.
TEST(BingoPower, AnotherUnit) {
    Device emu;
    emu.SetOperatorCode("ADMIN", "1111");
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    Pay(emu, 5000);
    auto unit = emu.AnotherUnit();
    // The code changed on the first device opens the second one too.
    LogIn(*unit, "1111");
    const auto id = FieldsOf(Data(Ask(*unit, "$s")));
    ASSERT_EQ(id.size(), 9u);
    EXPECT_EQ(id[3], "BG000124");
    // The first device has closed a receipt by now, but the other unit's count is still at 0.
    EXPECT_EQ(id[4], "0");
    EXPECT_EQ(id[6], "101234567");
    // Split in two because the digits would otherwise be read as part of the hex escape.
    EXPECT_EQ(id[7], "\xD2\xC5" "100024");
    EXPECT_TRUE(unit->Articles().empty());
}

TEST(BingoEcho, AnAnswerDeliveredTwice) {
    Device emu;
    Admin(emu);
    emu.ArmAnswer("$c", AnswerFault::Twice);
    const auto twice = Units(emu, Frame("$c", ""));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);
    EXPECT_EQ(emu.Journal().back().bent, AnswerFault::Kind::Twice);
    // A faulty adapter: the status bytes too.
    emu.EchoAnswers(2);
    // The status byte uses up the first of the two doubled answers and the first "$s" the second,
    // so the last "$s" comes once.
    EXPECT_EQ(Units(emu, std::string(1, kEnq)), (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\0')}));
    EXPECT_EQ(Units(emu, Frame("$s", "")).size(), 2u);
    EXPECT_EQ(Units(emu, Frame("$s", "")).size(), 1u);
}

// Everything a question could move, as one text.
std::string Snapshot(const BingoEmulator& d) {
    std::ostringstream s;
    const BingoTotals t = d.Totals();
    s << d.Receipts().size() << ' ' << d.LastReceiptNumber() << ' ' << d.LastZNumber() << ' ' << d.Reports().size();
    for (int64_t v : t.turnover) s << ',' << v;
    s << ' ' << t.cash << ' ' << t.cheque << ' ' << t.card << ' ' << t.cashIn << ' ' << t.cashOut << ' '
      << d.CashMoves().size() << ' ' << d.Articles().size() << ' ' << d.DrawerOpenings() << ' ' << d.LinesFed()[0];
    // Adds nothing when no receipt is open, so opening or closing one also changes the text.
    if (auto open = d.OpenReceipt()) s << " open " << open->number << ' ' << open->lines.size() << ' ' << open->paid;
    return s.str();
}

TEST(BingoQuestions, AnsweredInTheirFieldsAndMovingNothing) {
    Device emu;
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    Pay(emu, 5000);
    Ask(emu, "*p", "@", {"2500"});
    Admin(emu);
    Ask(emu, "#z", "^", {"0"});
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 3000);
    Pay(emu, 15000);
    Ask(emu, "*d", "@", {"1000"});
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    // Money paid in is positive and money taken out negative. The 2500 came before the daily
    // report and is still listed after it.
    EXPECT_EQ(emu.CashMoves(), (std::vector<int64_t>{2500, -1000}));

    const std::string before = Snapshot(emu);
    EXPECT_EQ(Status(emu, kEnq), "02");
    EXPECT_EQ(Status(emu, kDle), "00");
    EXPECT_EQ(FieldsOf(Data(Ask(emu, "*u"))), (std::vector<std::string>{"5000"}));
    // Changing the operator leaves the open receipt alone; the last comparison would show it
    // otherwise.
    Admin(emu);
    const struct {
        const char* cmd;
        const char* kinds;
        std::vector<std::string> fields;
        std::size_t size;
    } questions[] = {{"$c", "", {}, 5}, {"$s", "", {}, 9}, {"$v", "", {}, 9}, {"$t", "", {}, 9}, {"$b", "@", {"2"}, 14}};
    for (const auto& q : questions)
        EXPECT_EQ(FieldsOf(Data(Ask(emu, q.cmd, q.kinds, q.fields))).size(), q.size) << q.cmd;
    // The last receipt's number and the last daily report's; the day's turnover.
    const auto id = FieldsOf(Data(Ask(emu, "$s")));
    // Three receipts have been opened, and the third is still open.
    EXPECT_EQ(id[4], "3");
    EXPECT_EQ(id[5], "1");
    // Only the second receipt counts, 5000 for each of three units of 1000. The first was before
    // the daily report, and the third is not paid yet.
    EXPECT_EQ(FieldsOf(Data(Ask(emu, "$t")))[0], "15000");
    Kasir(emu);
    EXPECT_EQ(Snapshot(emu), before);
}

}  // namespace
}  // namespace tervan::emu::test
