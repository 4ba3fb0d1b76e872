// The Bingo emulator's device: article table, receipt, totals and reports,
// and the conditions a test switches on.
#include <gtest/gtest.h>

#include "tests/bingoemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace bingo;

// Cuts reply data into fields at tab, line feed and kFe alike, so which separator stood where is
// lost. It expects a separator after every field, the last included: "05\t12\t31\n23\t59\n" gives
// five fields.
std::vector<std::string> Split(const std::string& data) {
    // Starts with one empty string so that r.back() is valid from the first character on.
    std::vector<std::string> r(1);
    for (char c : data) {
        if (c == kTab || c == kLf || c == kFe)
            r.emplace_back();
        else
            r.back() += c;
    }
    // Drops the piece after the last separator, which is empty when the data ends in one. An
    // unterminated last field would be lost here, and empty data gives an empty vector, so callers
    // check the size or know there is data before they index.
    r.pop_back();
    return r;
}

// PLU 5 is programmed before PLU 2 on purpose: the walk below must come out in PLU order, not in
// the order of programming.
TEST(BingoDevice, ArticleTableProgramChangeDeleteAndWalk) {
    BingoEmulator emu;
    Admin(emu);
    EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, ArticleFields(5, "MLEKO", 12550, 2))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, ArticleFields(2, "HLEB", 5000, 1))), 0);
    const struct {
        std::vector<std::string> fields;
        int code;
    } refused[] = {
        {ArticleFields(7, "MLEKO", 100, 1), kNameNotUnique},
        {ArticleFields(7, "", 100, 1), kBadName},
        {ArticleFields(7, "SOK", 0, 1), kZeroPrice},
        {ArticleFields(7, "SOK", 100, 10), kBadField},
        {ArticleFields(0, "SOK", 100, 1), kBadRecord},
        {ArticleFields(10000, "SOK", 100, 1), kBadRecord},
        {ArticleFields(7, std::string(17, 'S'), 100, 1), kBadField},
        {ArticleFields(7, "SOK", 100, 1, true), kNoSuchArticle},  // price change of a missing article
    };
    // These requests must leave no article behind: further down the walk ends after PLU 5, and one
    // article is left once PLU 5 is deleted.
    for (const auto& r : refused) EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, r.fields)), r.code) << r.fields[3];
    // No row above uses tax 4, so switching it off here cannot change their codes.
    emu.SetTaxActive(4, false);
    EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, ArticleFields(7, "SOK", 100, 4))), kTaxInactive);

    // Price change: the price only.
    EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, ArticleFields(5, "OTHER", 13000, 3, true))), 0);
    // Checked fatally because the next lines dereference the result.
    ASSERT_TRUE(emu.Article(5));
    // The request carried "OTHER" and tax 3, and both are ignored. A name programmed with "#r" is
    // padded with spaces to 16 characters, whereas one put in through AddArticle reads back as
    // given.
    EXPECT_EQ(emu.Article(5)->name, "MLEKO           ");
    EXPECT_EQ(emu.Article(5)->price, 13000);
    EXPECT_EQ(emu.Article(5)->tax, 2);

    // The walk: "0" gives the first article, field 14 the next PLU, 0 after the last.
    auto first = Split(Data(Ask(emu, "$b", "@", {"0"})));
    // Counted from zero, field 0 is the name, 2 the price, 3 the tax, 12 the PLU and 13 the next
    // PLU. The size must hold before the indexes are used.
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(first[0], "HLEB            ");
    EXPECT_EQ(first[2], "5000");
    EXPECT_EQ(first[3], "1");
    EXPECT_EQ(first[12], "2");
    EXPECT_EQ(first[13], "5");
    // The whole reply, to pin the separators as well: two line feeds after the name, tabs between
    // the numbers, a line feed at the end. The price is the changed one.
    EXPECT_EQ(ToHex(Data(Ask(emu, "$b", "@", {"5"}))),
              ToHex("MLEKO           \n\n13000\t2\t0\t0\t0\t0\t0\t0\t0\t0\t5\t0\n"));
    // Reading a PLU that is not there is no error: the reply keeps its 14 fields and the PLU in it
    // is 0. This is the behaviour without SetEmptyRead.
    auto missing = Split(Data(Ask(emu, "$b", "@", {"3"})));
    ASSERT_EQ(missing.size(), 14u);
    EXPECT_EQ(missing[12], "0");

    // The second field picks the article. The first stays "5" even where PLU 2 is deleted below,
    // so it is not the start of a range.
    EXPECT_EQ(ErrorOf(Ask(emu, "#d", "^@", {"5", "5"})), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, "#d", "^@", {"5", "5"})), kNoSuchArticle);
    ASSERT_EQ(emu.Articles().size(), 1u);
    // With PLU 5 gone the link from PLU 2 drops to 0, so it follows the table as it stands now.
    EXPECT_EQ(Split(Data(Ask(emu, "$b", "@", {"2"})))[13], "0");
    Ask(emu, "#d", "^@", {"5", "2"});
    EXPECT_EQ(Split(Data(Ask(emu, "$b", "@", {"0"})))[12], "0");  // empty table
}

// A device whose article table was lost under the same identity: the walk
// ends at once, a sale of a PLU it held is refused, the article programmed
// again sells; identity and counters stay.
TEST(BingoDevice, ForgottenTableUnderTheSameIdentity) {
    // Declared before the emulator, so it is destroyed after it.
    FrozenClock clock;
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    emu.AddArticle({5, "MLEKO", 2, 13000});
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    Ask(emu, "*x");
    ASSERT_EQ(emu.Receipts().size(), 1u);
    Admin(emu);
    const std::string identity = Data(Ask(emu, "$s"));
    // Without this, two empty replies would pass as an unchanged identity below.
    ASSERT_FALSE(identity.empty());

    emu.ForgetArticles();
    EXPECT_TRUE(emu.Articles().empty());
    auto walk = Split(Data(Ask(emu, "$b", "@", {"0"})));
    ASSERT_EQ(walk.size(), 14u);
    EXPECT_EQ(walk[12], "0");  // no article
    EXPECT_EQ(walk[13], "0");  // none after it
    EXPECT_EQ(Split(Data(Ask(emu, "$b", "@", {"2"})))[12], "0");
    // A price change cannot bring a lost article back; it takes the full programming further down,
    // without the flag.
    EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, ArticleFields(2, "HLEB", 6000, 1, true))), kNoSuchArticle);
    EXPECT_EQ(Data(Ask(emu, "$s")), identity);
    Kasir(emu);
    Ask(emu, "*t");
    ASSERT_TRUE(emu.OpenReceipt());
    // The receipt itself opens without any article in the table. The sale is what fails, and it
    // leaves no line.
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), kNoSuchArticle);
    EXPECT_TRUE(emu.OpenReceipt()->lines.empty());
    Ask(emu, "*x");  // the empty receipt closes
    Admin(emu);
    EXPECT_EQ(ErrorOf(Ask(emu, "#r", kArticleKinds, ArticleFields(2, "HLEB", 5000, 1))), 0);
    Kasir(emu);
    Ask(emu, "*t");
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), 0);
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 1u);
    // Number 1 was the receipt before the loss and number 2 the empty one, so the count ran on
    // through ForgetArticles.
    EXPECT_EQ(emu.OpenReceipt()->number, 3u);
}

// Starts with two articles under different taxes and the cashier logged in, but no receipt open.
// The articles go in directly, so no administrator has to log in first.
class BingoReceiptTest : public testing::Test {
protected:
    void SetUp() override {
        emu.AddArticle({2, "HLEB", 1, 5000});
        emu.AddArticle({3, "MLEKO", 2, 12550});
        Kasir(emu);
    }
    // The amount still to pay, in hundredths. Call it only with a receipt open: otherwise "*u" is
    // refused, and there is no subtotal to convert.
    long Due() { return std::stol(Split(Data(Ask(emu, "*u")))[0]); }
    BingoEmulator emu;
};

// Prices and amounts are in hundredths and quantities in thousandths, so 5000 at 1500 is 5000 *
// 1500 / 1000 = 7500.
TEST_F(BingoReceiptTest, OpenSellPayClose) {
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), kNoReceipt);
    EXPECT_EQ(ErrorOf(Ask(emu, "*u")), kNoReceipt);
    EXPECT_EQ(ErrorOf(Ask(emu, "*e", "@@@@@", {"100", "0", "0", "0", "0"})), kNoReceipt);
    EXPECT_EQ(ErrorOf(Ask(emu, "*t")), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, "*t")), kReceiptOpen);
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1500)), 0);   // 75.00
    EXPECT_EQ(ErrorOf(Sell(emu, 3, 12550, 2000)), 0);  // 251.00
    const struct {
        int plu;
        long price, quantity;
        int code;
    } refused[] = {
        {9, 100, 1000, kNoSuchArticle}, {2, 4999, 1000, kPriceDiffers}, {2, 0, 1000, kZeroPrice},
        {2, 5000, 0, kBadQuantity},     {2, 5000, -2000, kVoidTooLarge},
    };
    // The price must equal the programmed one exactly, and a zero price gets its own code rather
    // than kPriceDiffers. The void of 2000 fails because 1500 was sold.
    for (const auto& r : refused) EXPECT_EQ(ErrorOf(Sell(emu, r.plu, r.price, r.quantity)), r.code) << r.plu;
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, -500)), 0);  // void of half a loaf: -25.00
    // 7500 + 25100 - 2500; the refused sales add nothing.
    EXPECT_EQ(Due(), 30100);
    // The one-byte status is 02 while a receipt is open and 00 once it is closed.
    EXPECT_EQ(ToHex(Units(emu, "\x05")[0]), "02");

    // Card may not pay more than is due; a part payment leaves it open.
    EXPECT_EQ(ErrorOf(Ask(emu, "*e", "@@@@@", {"0", "0", "30101", "0", "0"})), kTooLarge);
    EXPECT_EQ(ErrorOf(Ask(emu, "*e", "@@@@@", {"10000", "0", "100", "0", "0"})), 0);
    // 30100 less 10000 in cash and 100 by card. The refused card payment before it took nothing
    // off.
    EXPECT_EQ(Due(), 20000);
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), kNotAllowed);  // no sale once payment began
    EXPECT_TRUE(emu.OpenReceipt());
    // Cash, unlike card, may exceed what is due: 25000 against 20000 closes the receipt and gives
    // 5000 change.
    EXPECT_EQ(ErrorOf(Ask(emu, "*e", "@@@@@", {"25000", "0", "0", "0", "0"})), 0);
    EXPECT_FALSE(emu.OpenReceipt());
    EXPECT_EQ(ToHex(Units(emu, "\x05")[0]), "00");

    // A copy, so it has to be fetched again after later receipts.
    auto r = emu.Receipts();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].number, 1u);
    // The void is kept as a line of its own with a negative amount; it does not shrink the sale it
    // takes back.
    ASSERT_EQ(r[0].lines.size(), 3u);
    EXPECT_EQ(r[0].lines[1].amount, 25100);
    EXPECT_EQ(r[0].lines[2].amount, -2500);
    EXPECT_EQ(r[0].total, 30100);
    EXPECT_EQ(r[0].change, 5000);
    auto t = emu.Totals();
    // Indexed by tax less one. Tax 1 has 7500 less the void of 2500.
    EXPECT_EQ(t.turnover[0], 5000);
    EXPECT_EQ(t.turnover[1], 25100);
    // Net of change: 10000 + 25000 - 5000.
    EXPECT_EQ(t.cash, 30000);
    EXPECT_EQ(t.card, 100);
    // Counts commands carried out: two sales and the void, out of ten "*l" requests sent so far.
    EXPECT_EQ(emu.Executed("*l"), 3);

    // "*x" pays the rest in cash; an empty receipt closes with nothing due.
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    EXPECT_EQ(ErrorOf(Ask(emu, "*x")), 0);
    Ask(emu, "*t");
    EXPECT_EQ(Due(), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, "*x")), 0);
    r = emu.Receipts();
    ASSERT_EQ(r.size(), 3u);
    // The cash is recorded as the 5000 that was due, and the flag marks a payment of the whole
    // rest.
    EXPECT_EQ(r[1].payments.at(0).cash, 5000);
    EXPECT_TRUE(r[1].payments.at(0).all);
    EXPECT_TRUE(r[2].lines.empty());
    // An empty receipt uses up a number too.
    EXPECT_EQ(r[2].number, 3u);
}

// The exchange of a whole receipt as the driver plays it: the article
// synchronisation as ADMIN, then sale and payment as KASIR, status
// requests between the steps.
TEST(BingoDevice, TheDriversReceiptExchange) {
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    struct Step {
        std::string request;
        std::string answer;  // exact; "" for any ordinary reply
    };
    // Builds the complete frame, since the steps go in as raw bytes next to single control
    // characters.
    auto frame = [](const char* cmd, const char* kinds = "", std::vector<std::string> f = {}) {
        return Frame(cmd, Fields(kinds, f));
    };
    // The zero byte is built by length: as a plain literal it would become an empty string, which
    // in the table means any ordinary reply.
    const std::string enq(1, kEnq), dle(1, kDle), zero(1, '\0'), open(1, '\x02');
    const Step steps[] = {
        {frame("*i", "*", {"7351"}), ""},
        {frame("#r", kArticleKinds, ArticleFields(3, "MLEKO", 12550, 2)), ""},
        {frame("*q"), ""},
        {dle, zero},
        {frame("*i", "*", {"5826"}), ""},
        {frame("*w"), ""},
        {frame("*t"), ""},
        {dle, zero},
        {frame("*l", "^@@@", {"0", "2", "5000", "1000"}), ""},
        {dle, zero},
        {frame("*l", "^@@@", {"0", "3", "12550", "1500"}), ""},
        {enq, open},
        {frame("*u"), Frame("*u", "23825\n")},
        {dle, zero},
        {frame("*e", "@@@@@", {"20000", "0", "3825", "0", "0"}), ""},
        {dle, zero},
        {enq, zero},
        {frame("*q"), ""},
    };
    for (const Step& st : steps) {
        // Exactly one reply is due per request, status bytes included.
        auto out = Units(emu, st.request);
        ASSERT_EQ(out.size(), 1u) << ToHex(st.request);
        if (st.answer.empty())
            EXPECT_EQ(Data(out[0]), "") << ToHex(st.request) << " -> " << ToHex(out[0]);
        else
            EXPECT_EQ(ToHex(out[0]), ToHex(st.answer)) << ToHex(st.request);
        // Needed beside the comparison above: an ordinary step passes that with any reply free of
        // data.
        EXPECT_EQ(ErrorOf(out[0]), 0) << ToHex(st.request);
    }
    auto r = emu.Receipts();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].lines.size(), 2u);
    // 5000 for the bread and 12550 * 1500 / 1000 = 18825 for the milk, paid as 20000 in cash and
    // 3825 by card.
    EXPECT_EQ(r[0].total, 23825);
    // One opening in the whole exchange, which has one "*w"; the payment adds none.
    EXPECT_EQ(emu.DrawerOpenings(), 1);
    EXPECT_EQ(emu.Totals().card, 3825);
    EXPECT_EQ(emu.LoggedIn(), "");
}

TEST_F(BingoReceiptTest, OpenReceiptHoldsAcrossLogOutAndBlocksAdminWork) {
    // The fixture has logged the cashier in, so the session must end before the unknown code is
    // tried.
    Ask(emu, "*q");
    Ask(emu, "*i", "*", {"1234"});  // a stranger's code: nobody is logged in
    EXPECT_EQ(ErrorOf(Ask(emu, "*t")), kNotAllowed);
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    EXPECT_EQ(ErrorOf(Ask(emu, "*p", "@", {"100"})), kReceiptOpen);
    Ask(emu, "*q");
    // With nobody logged in the closing payment is refused and the receipt stays open.
    EXPECT_EQ(ErrorOf(Ask(emu, "*e", "@@@@@", {"5000", "0", "0", "0", "0"})), kNotAllowed);
    Admin(emu);
    const struct {
        const char* cmd;
        const char* kinds;
        std::vector<std::string> fields;
    } blocked[] = {
        {"#z", "^", {"0"}},
        {"#o", "^^^^^^^", {"1", "24", "03", "05", "24", "03", "10"}},
        {"#a", "^^", {"5", "1"}},
        {"#r", kArticleKinds, ArticleFields(4, "SOK", 100, 1)},
        {"#d", "^@", {"5", "2"}},
        {"#i", "*******^^^^^^^", {"", "", "", "", "", "", "", "0", "0", "0", "0", "0", "0", "0"}},
    };
    // The "#z", "#o" and "#a" requests are accepted in TotalsAndReports with the same fields, so
    // it is the open receipt that stops them here, not their form.
    for (const auto& b : blocked) EXPECT_EQ(ErrorOf(Ask(emu, b.cmd, b.kinds, b.fields)), kReceiptOpen) << b.cmd;
    EXPECT_EQ(ErrorOf(Ask(emu, "$t")), 0);  // reading is fine
    Kasir(emu);
    // The same receipt is paid after two log-outs and an administrator's session in between.
    EXPECT_EQ(ErrorOf(Ask(emu, "*e", "@@@@@", {"5000", "0", "0", "0", "0"})), 0);
    EXPECT_EQ(emu.Receipts().size(), 1u);
}

TEST(BingoDevice, TotalsAndReports) {
    FrozenClock clock;
    clock.fake->SetWall(Date::FromYmd(2024, 3, 9), 10, 0, 0);
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    // Tax 9 is the last of the nine turnover fields, so a short or shifted reply would show.
    emu.AddArticle({3, "SOK", 9, 12345});
    Kasir(emu);
    Ask(emu, "*t");
    Sell(emu, 2, 5000, 1000);
    Sell(emu, 3, 12345, 1000);
    Ask(emu, "*x");
    Admin(emu);
    EXPECT_EQ(Data(Ask(emu, "$t")), "5000\t0\t0\t0\t0\t0\t0\t0\t12345\n");
    // The field takes 0 or 1. The refused value must leave no report, which the count of four
    // below confirms.
    EXPECT_EQ(ErrorOf(Ask(emu, "#z", "^", {"2"})), kBadField);
    EXPECT_EQ(ErrorOf(Ask(emu, "#z", "^", {"1"})), 0);  // cross-section: totals stay
    EXPECT_EQ(Data(Ask(emu, "$t")), "5000\t0\t0\t0\t0\t0\t0\t0\t12345\n");
    EXPECT_EQ(ErrorOf(Ask(emu, "#z", "^", {"0"})), 0);  // daily: totals cleared
    EXPECT_EQ(Data(Ask(emu, "$t")), "0\t0\t0\t0\t0\t0\t0\t0\t0\n");
    // After the leading field come two dates as year, month and day, the year in two digits. The
    // period may end after the current day: the clock stands at 9 March and the end is the 10th.
    EXPECT_EQ(ErrorOf(Ask(emu, "#o", "^^^^^^^", {"1", "24", "03", "05", "24", "03", "10"})), 0);
    // Start after end, the 11th to the 10th.
    EXPECT_EQ(ErrorOf(Ask(emu, "#o", "^^^^^^^", {"1", "24", "03", "11", "24", "03", "10"})), kBadDate);
    // 30 February does not exist, although the order of the two dates is right.
    EXPECT_EQ(ErrorOf(Ask(emu, "#o", "^^^^^^^", {"1", "24", "02", "30", "24", "03", "10"})), kBadDate);
    EXPECT_EQ(ErrorOf(Ask(emu, "#a", "^^", {"5", "1"})), 0);
    auto r = emu.Reports();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].kind, 'X');
    EXPECT_EQ(r[0].totals.turnover[8], 12345);
    EXPECT_EQ(r[1].kind, 'Z');
    EXPECT_EQ(r[1].number, 1u);
    // The report keeps the totals from before it cleared them: 5000 + 12345, all in cash through
    // "*x".
    EXPECT_EQ(r[1].totals.cash, 17345);
    EXPECT_EQ(r[2].kind, 'P');
    EXPECT_EQ(r[2].from, Date::FromYmd(2024, 3, 5));
    EXPECT_EQ(r[2].to, Date::FromYmd(2024, 3, 10));
    EXPECT_EQ(r[3].kind, 'A');
    EXPECT_EQ(r[3].at.date, Date::FromYmd(2024, 3, 9));

    // A receipt more than a day after the first one since the daily report.
    Kasir(emu);
    // The daily report has ended the earlier day, so this receipt starts the new one, even though
    // it is empty. It has to be closed, or the last request would fail with kReceiptOpen instead.
    Ask(emu, "*t");
    Ask(emu, "*x");
    clock.fake->Advance(std::chrono::hours(25));
    EXPECT_EQ(ErrorOf(Ask(emu, "*t")), kDailyReportDue);
}

TEST(BingoDevice, IdentityVatClockAndHeader) {
    FrozenClock clock;
    clock.fake->SetWall(Date::FromYmd(2024, 3, 9), 10, 0, 0);
    BingoEmulator emu;
    Admin(emu);
    auto v = Split(Data(Ask(emu, "$v")));
    ASSERT_EQ(v.size(), 9u);
    // The same two fields are read before and after the switch, so the later match is known to
    // come from SetVatPayer.
    EXPECT_NE(v[3], "10100");
    EXPECT_NE(v[4], "10100");
    emu.SetVatPayer(false);
    v = Split(Data(Ask(emu, "$v")));
    EXPECT_EQ(v[3], "10100");
    EXPECT_EQ(v[4], "10100");
    // The literal is in two parts because a hex escape takes in every hex digit that follows;
    // joined, the zeros and sevens would become part of the second escape.
    emu.SetIdentity("100200300", "\xD2\xC5" "000777");
    auto s = Split(Data(Ask(emu, "$s")));
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[6], "100200300");
    EXPECT_EQ(s[7], "\xD2\xC5" "000777");

    // The device keeps its own date, apart from the fake clock's 2024, but moves on as that clock
    // advances.
    emu.SetClock(Date::FromYmd(2005, 12, 31), 23, 59, 58);
    EXPECT_EQ(Data(Ask(emu, "$c")), "05\t12\t31\n23\t59\n");
    // 23:59:58 plus three seconds crosses minute, hour, day, month and year at once. The reply has
    // no seconds, gives the year in two digits and pads nothing else.
    clock.fake->Advance(std::chrono::seconds(3));
    EXPECT_EQ(Data(Ask(emu, "$c")), "06\t1\t1\n0\t0\n");

    // The second header line is 21 characters long; the request after it differs in that line
    // alone and is accepted.
    EXPECT_EQ(ErrorOf(Ask(emu, "#i", "*******^^^^^^^",
                          {"PRODAVNICA", std::string(21, 'A'), "", "", "", "", "", "0", "0", "0", "0", "0", "0", "0"})),
              kBadField);
    EXPECT_EQ(ErrorOf(Ask(emu, "#i", "*******^^^^^^^",
                          {"PRODAVNICA", "BEOGRAD", "", "", "", "", "", "0", "0", "0", "0", "0", "0", "0"})),
              0);
    EXPECT_EQ(emu.Header().at(1), "BEOGRAD");
    EXPECT_EQ(ErrorOf(Ask(emu, "#y", "^^", {"1", "0"})), 0);
}

TEST(BingoDevice, Conditions) {
    BingoEmulator emu;
    emu.AddArticle({2, "HLEB", 1, 5000});
    // A refusal: the command is not carried out, and it ends after its count.
    emu.Refuse("*l", kTooManyLines, 1);
    Kasir(emu);
    Ask(emu, "*t");
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), kTooManyLines);
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), 0);
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 1u);
    // Taken before any further exchange, since the entries are found by counting back from the
    // end: the last is the accepted sale, the one before it the refused one. Refused commands are
    // recorded too, with their fields.
    auto j = emu.Journal();
    EXPECT_EQ(j[j.size() - 2].outcome, BingoExchange::Outcome::Refused);
    EXPECT_EQ(j[j.size() - 2].error, kTooManyLines);
    EXPECT_EQ(j[j.size() - 2].fields, (std::vector<std::string>{"0", "2", "5000", "1000"}));
    EXPECT_EQ(j.back().user, "KASIR");

    // Any command, for good; the log-in and log-out still work.
    emu.Refuse(BingoEmulator::kAnyCommand, 6, -1);
    EXPECT_EQ(ErrorOf(Ask(emu, "*u")), 6);
    EXPECT_EQ(ErrorOf(Ask(emu, "*q")), 0);
    EXPECT_EQ(ErrorOf(LogIn(emu, "5826")), 0);
    emu.ClearConditions();
    // The receipt opened above is still there after the log-out, so the subtotal has something to
    // answer.
    EXPECT_EQ(ErrorOf(Ask(emu, "*u")), 0);
    // Code 0: the error frame all the same, and nothing done.
    emu.Refuse("*w", 0);
    // Compared as a whole frame because ErrorOf gives 0 for success as well and could not tell the
    // two apart.
    EXPECT_EQ(Ask(emu, "*w"), ErrorFrame("*w", 0));
    EXPECT_EQ(emu.DrawerOpenings(), 0);

    // Paper out for two status requests: printing is refused meanwhile.
    emu.PaperOut(2);
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), kNoPaper);
    EXPECT_EQ(ErrorOf(Ask(emu, "*u")), 0);  // the subtotal prints nothing
    EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), "02");
    EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), "02");
    EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), "00");
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), 0);
    emu.PrinterProblem(kBattery, 1);  // a warning: printing goes on
    EXPECT_EQ(ErrorOf(Sell(emu, 2, 5000, 1000)), 0);

    // Reply checks in lower case.
    emu.LowerCaseChecks(1);
    EXPECT_EQ(ToHex(Ask(emu, "*q")), "1B 50 2A 71 61 34 1B 5C");
    // A log-out with nobody logged in gets the same ordinary reply.
    EXPECT_EQ(ToHex(Ask(emu, "*q")), "1B 50 2A 71 41 34 1B 5C");
}

}  // namespace
}  // namespace tervan::emu::test
