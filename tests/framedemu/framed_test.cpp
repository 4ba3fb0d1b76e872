// The framed device emulator, fed frames built by hand.
#include "emulators/framed.h"

#include <gtest/gtest.h>

#include <chrono>

#include "drivers/common/tcomm.h"
#include "framedemu/talk.h"

using namespace tervan;
using namespace tervan::emu;
using namespace tervan::emu::framed;

namespace {

// The length byte is 0x20 plus the bytes from itself through 0x05: length, sequence, command, one
// data byte and 0x05 make 5, so 0x25. The sum covers the same bytes and travels as four hex
// digits, each added to 0x30: 0x25+0x20+0x4A+0x58+0x05 = 0x00EC gives 30 30 3E 3C.
TEST(FramedFrame, StatusRequestAnswerIsByteExact) {
    EXPECT_EQ(RequestFrame(32, 74, "X"), Bytes({0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03}));
    EXPECT_EQ(RequestFrame(32, 106, ""), Bytes({0x01, 0x24, 0x20, 0x6A, 0x05, 0x30, 0x30, 0x3B, 0x33, 0x03}));
    Talk t(Fp550());
    auto out = t.Raw(Bytes({0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03}));
    ASSERT_EQ(out.size(), 1u);
    // An answer repeats sequence and command, then carries data (none here), 0x04, six status
    // bytes and 0x05. That is 11 counted bytes, hence 0x2B, and the sum 0x00D8 gives 30 30 3D 38.
    EXPECT_EQ(out[0], Bytes({0x01, 0x2B, 0x20, 0x4A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x05, 0x30, 0x30,
                             0x3D, 0x38, 0x03}));
}

TEST(FramedFrame, RequestInPiecesAfterNoiseIsOneAnswer) {
    Talk t(Fp550());
    std::string f = "\x7f\x16" + RequestFrame(40, 74, "X");
    std::vector<Unit> all;
    // Feeding single bytes shows that the device keeps a partial frame between calls, skips the
    // two bytes ahead of the start byte, and answers once.
    for (char c : f) {
        auto out = t.Raw(std::string(1, c));
        all.insert(all.end(), out.begin(), out.end());
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0][2], 40);
}

TEST(FramedFrame, BrokenRequestsAreAnsweredNak) {
    Talk t(Fp550());
    std::string badSum = RequestFrame(33, 74, "X");
    // With one data byte, index 6 is the first of the four sum digits; the flip turns 0x30 into
    // 0x31.
    badSum[6] ^= 1;
    std::string badEnd = RequestFrame(34, 74, "X");
    // Index 5 is the 0x05 that closes the summed part of the frame.
    badEnd[5] = 0x06;
    // A length byte below the 0x20 offset cannot describe a frame, so the NAK comes after these
    // two bytes, without waiting for an end byte.
    std::string shortLen = Bytes({0x01, 0x10});
    for (const std::string& f : {badSum, badEnd, shortLen}) {
        auto out = t.Raw(f);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], std::string(1, kNak));
        EXPECT_EQ(t.Last(), Executed::Outcome::Nak);
    }
    // The device goes on with the next good frame.
    EXPECT_EQ(t.Raw(RequestFrame(35, 74, "X")).size(), 1u);
}

TEST(FramedFrame, UnknownCommandAndBadData) {
    Talk t(Fp550());
    // An unknown command sets status bit 1 of byte 0, while a known command with bad data sets bit
    // 0 of the same byte.
    EXPECT_TRUE(t.Ask(200).Bit(0, 1));
    EXPECT_TRUE(t.Ask(62, "junk").Bit(0, 0));
    EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
}

TEST(FramedFrame, ResentFrameRepeatsTheAnswerWithoutSellingAgain) {
    Talk t(Fp550());
    t.Article(2, 1, "10.00", "Hleb");
    t.Ask(48, "1;7351,1");
    std::string sale = RequestFrame(90, 52, "S2");
    auto first = t.Raw(sale);
    // Sequence, command and data all match the previous frame, so the device sends its earlier
    // answer again and leaves the receipt alone.
    auto again = t.Raw(sale);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(t.Last(), Executed::Outcome::Repeated);
    EXPECT_EQ(t.dev.SalesPrinted(2), 1);
    EXPECT_EQ(t.dev.OpenReceipt()->lines.size(), 1u);
    // The same data under a new sequence number is a new sale.
    t.Raw(RequestFrame(91, 52, "S2"));
    EXPECT_EQ(t.dev.SalesPrinted(2), 2);
}

TEST(FramedArticles, ProgramReadWalkDelete) {
    Talk t(Fp550());
    // 5 letters and 25 blanks make a 30-character name, and the read below must return it with its
    // trailing blanks.
    std::string name = "Mleko" + std::string(25, ' ');
    t.Article(5, 3, "89.90", name);
    t.Article(2, 0, "1.00", "Hleb");
    EXPECT_EQ(t.Ask(107, "R5").data, "P,5," + std::string(1, char(128)) + ",89.90,0.000," + name);
    EXPECT_EQ(t.Ask(107, "R6").data, "F");
    EXPECT_EQ(t.Ask(107, "I").data, "P");
    // As a request F starts the walk at the lowest PLU, so 2 comes before 5 although it was
    // programmed later. As an answer a lone F means that nothing was found or done.
    EXPECT_EQ(t.Ask(107, "F").data.substr(0, 4), "P,2,");
    EXPECT_EQ(t.Ask(107, "N").data.substr(0, 4), "P,5,");
    EXPECT_EQ(t.Ask(107, "N").data, "F");
    EXPECT_EQ(t.Ask(107, "C5,99.00").data, "P");
    // Prices are held in hundredths, so 99.00 becomes 9900.
    EXPECT_EQ(t.dev.FindArticle(5)->price, 9900);
    EXPECT_EQ(t.Ask(107, "D5").data, "P");
    EXPECT_EQ(t.Ask(107, "D5").data, "F");
    ASSERT_EQ(t.dev.Articles().size(), 1u);
    t.Ask(107, "D2");
    EXPECT_EQ(t.Ask(107, "F").data, "F");  // empty table
}

// A device whose article table was lost under the same identity: reads and
// walks find nothing, a sale of a PLU it held is refused, the article
// programmed again sells; identity and counters stay.
TEST(FramedArticles, ForgottenTableUnderTheSameIdentity) {
    struct Case {
        Profile p;
        // The sale's command number differs by model as well as the form of its data.
        uint8_t sale;
        const char* sell;
        const char* pay;
    };
    const Case cases[] = {
        {Fp550(), 52, "S2", "P+10.00"},
        {Dp25(), 52, "S+2", "P10.00"},
        {Fp200(), 58, "S+2", "P+10.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.model);
        Talk t(c.p);
        // The password comes from the profile, since an opening with a wrong one is refused.
        const std::string open = "1;" + c.p.operatorPassword + ",1";
        t.Article(2, 1, "10.00", "Hleb");
        t.Article(7, 1, "5.00", "Mleko");
        t.Ask(48, open);
        t.Ask(c.sale, c.sell);
        t.Ask(53, c.pay);
        t.Ask(56);
        // Only a closed receipt is counted here, so this also proves that opening, sale, payment
        // and close all went through.
        ASSERT_EQ(t.dev.Receipts().size(), 1u);
        EXPECT_EQ(t.Ask(107, "I").data, "P");
        EXPECT_EQ(t.Ask(107, "F").data.substr(0, 4), "P,2,");  // a walk under way
        const std::string identity = t.Ask(90, "1").data;

        // The walk stands at PLU 2 with 7 still to come, so the N that follows would return 7 if
        // the walk kept its own copy of the table.
        t.dev.ForgetArticles();
        EXPECT_TRUE(t.dev.Articles().empty());
        EXPECT_EQ(t.Ask(107, "N").data, "F");
        EXPECT_EQ(t.Ask(107, "R2").data, "F");
        EXPECT_EQ(t.Ask(107, "I").data, "P");
        EXPECT_EQ(t.Ask(107, "F").data, "F");
        EXPECT_EQ(t.Ask(107, "C2,12.00").data, "F");
        // Opening does not depend on the article table; only the sale after it fails.
        t.Ask(48, open);
        const Answer refused = t.Ask(c.sale, c.sell);
        EXPECT_EQ(refused.data, "");
        // Which status bit reports a syntax error is taken from the model's profile, not fixed in
        // the test.
        EXPECT_TRUE(refused.Bit(c.p.bits.syntax.byte, c.p.bits.syntax.bit));
        EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
        EXPECT_TRUE(t.dev.OpenReceipt()->lines.empty());

        // The article is programmed while the receipt is still open, and the same receipt then
        // takes the sale that was refused before.
        t.Article(2, 1, "10.00", "Hleb");
        t.Ask(c.sale, c.sell);
        EXPECT_EQ(t.Last(), Executed::Outcome::Done);
        EXPECT_EQ(t.dev.OpenReceipt()->lines.size(), 1u);
        // The first receipt had number 1; the refused sale neither closed this one nor used up
        // another number.
        EXPECT_EQ(t.dev.OpenReceipt()->number, 2);
        EXPECT_EQ(t.Ask(90, "1").data, identity);
        EXPECT_EQ(t.dev.Receipts().size(), 1u);
    }
}

TEST(FramedArticles, RefusedProgramming) {
    Talk t(Gp100());
    std::string tax(1, char(192));
    // Each entry breaks one rule on its own. The 31-character name is one over the limit, and C2
    // and D9 address articles that were never programmed.
    for (std::string d : std::vector<std::string>{"PX2,1.00,A",  // no tax letter
                          "P" + tax + "0,1.00,A",            // PLU 0
                          "P" + tax + "501,1.00,A",          // beyond the GP100 table
                          "P" + tax + "2,1.005,A",           // three decimals
                          "P" + tax + "2,1.00,   ",          // blank name
                          "P" + tax + "2,1.00," + std::string(31, 'x'), "C2,5.00", "D9"}) {
        EXPECT_EQ(t.Ask(107, d).data, "F") << d;
    }
    // A refused request must leave nothing behind, not even a partly filled article.
    EXPECT_TRUE(t.dev.Articles().empty());
}

// A receipt on the FP550: sales in its forms, a void, payments, close.
TEST(FramedReceipt, Fp550ReceiptUpdatesTheDay) {
    Talk t(Fp550());
    t.Article(2, 1, "100.00", "Hleb");
    t.Article(3, 4, "10.00", "So");
    EXPECT_EQ(t.Ask(76, "T").data, "0,0,0,0");
    auto open = t.Ask(48, "1;7351,1");
    EXPECT_EQ(open.data, "1,0");
    EXPECT_TRUE(open.Bit(2, 3));                         // fiscal receipt open
    EXPECT_EQ(t.Ask(52, "S2").data, "P,10000");          // quantity 1
    // The answer carries the running total in hundredths: 10000 + 2.5 * 1000 = 12500.
    EXPECT_EQ(t.Ask(52, "S3*2.500").data, "P,12500");    // 2.5
    t.Ask(52, "S3*12");                                  // 12.345 in two sales
    t.Ask(52, "S3*0.345");
    t.Ask(52, "-S2");                                    // not a sale form
    EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
    t.Ask(52, "S-3*2.500");                              // void
    EXPECT_EQ(t.Last(), Executed::Outcome::Done);
    EXPECT_EQ(t.Ask(52, "S+2").status[0] & 1, 1);       // the GP form
    // The fields are open flag, lines, total and paid. The void counts as a fifth line, the
    // refused sales do not: 10000 + 2500 + 12000 + 345 - 2500 = 22345.
    EXPECT_EQ(t.Ask(76, "T").data, "1,5,22345,0");
    auto sub = t.Ask(51, "1");
    // The total is followed by nine sums by tax group, counted from 0: Hleb in group 1 gives
    // 10000, So in group 4 gives 12345.
    EXPECT_EQ(sub.data, "22345,0,10000,0,0,12345,0,0,0,0");
    EXPECT_TRUE(t.Ask(56).Bit(1, 1));                   // not paid
    // The answer gives what is still owed: 22345 - 2000 = 20345. The next payment of 25000 brings
    // it to -4655, the change due.
    EXPECT_EQ(t.Ask(53, "D+20.00").data, "P,20345");
    EXPECT_EQ(t.Ask(53, "P+250.00").data, "P,-4655");
    EXPECT_TRUE(t.Ask(52, "S2").Bit(1, 1));             // no sales after a payment
    EXPECT_EQ(t.Ask(56).data, "1,1");
    EXPECT_FALSE(t.Ask(74, "X").Bit(2, 3));
    auto receipts = t.dev.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].lines.size(), 5u);
    EXPECT_EQ(receipts[0].Total(), 22345);
    // Only cash stays in the drawer, less the change: 25000 - 4655 = 20345. The 20.00 paid with D
    // is counted apart, in the third field of the answer to 110.
    EXPECT_EQ(t.dev.CashInDrawer(), 20345);
    EXPECT_EQ(t.Ask(110).data, "20345,0,2000,0,2");
    EXPECT_EQ(t.dev.DayTurnover()[1], 10000);
    EXPECT_EQ(t.dev.DayTurnover()[4], 12345);

    auto x = t.Raw(RequestFrame(100, 69, "2"));  // a report: SYN while the device works
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0], std::string(1, kSyn));
    // The offset 4 skips start, length, sequence and command, and 33 is the length of the expected
    // text.
    EXPECT_EQ(x[1].substr(4, 33), "1,22345,0,10000,0,0,12345,0,0,0,0");
    // Report "2" left the day untouched, so this one has the same number and sums. "0A" closes the
    // day, which is why the next report is number 2 with zeros.
    EXPECT_EQ(t.Ask(69, "0A").data, "1,22345,0,10000,0,0,12345,0,0,0,0");
    EXPECT_EQ(t.Ask(64).data.substr(0, 10), "1,0,10000,");
    EXPECT_EQ(t.Ask(69, "0A").data, "2,0,0,0,0,0,0,0,0,0,0");
    // The day's payment sums are cleared by the report, but the last counter goes on.
    EXPECT_EQ(t.Ask(110).data, "0,0,0,0,2");
    EXPECT_EQ(t.dev.ZNumber(), 2);
    ASSERT_EQ(t.dev.Reports().size(), 3u);
}

// How each model writes a sale and a payment.
TEST(FramedReceipt, SaleAndPaymentFormsPerModel) {
    struct Case {
        Profile p;
        std::vector<std::string> sales;
        const char* badSale;
        const char* pay;
        const char* badPay;
        // Number of fields in the answer to command 110, which differs between models.
        int counters;
    };
    // Each good payment covers the sales before it, or the close would be refused: on the GP350
    // 12.345 * 2.00 = 24.69 against 25.00, on the FP550 5.00 less the void of 2.00 against 5.00.
    std::vector<Case> cases{{Fp550(), {"S2*2.500", "S-2"}, "S+2", "P+5.00", "P5.00", 5},
                            {Gp550(), {"S+2*2.500"}, "S2", "P5.00", "P+5.00", 5},
                            {Gp350(), {"S+2*12.345"}, "S2", "P25.00", "P+25.00", 6},
                            {Gp100(), {"S+2*2", "S-2*1.000"}, "S2", "P5.00", "P+5.00", 6}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.p.model);
        Talk t(c.p);
        t.Article(2, 0, "2.00", "A");
        t.Ask(48, "1;7351,1");
        // The wrong form goes first to show that a refusal leaves the receipt open for the good
        // sales.
        t.Ask(52, c.badSale);
        EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
        for (const auto& sale : c.sales) {
            t.Ask(52, sale);
            EXPECT_EQ(t.Last(), Executed::Outcome::Done) << sale;
        }
        t.Ask(53, c.badPay);
        EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
        t.Ask(53, c.pay);
        EXPECT_EQ(t.Last(), Executed::Outcome::Done);
        t.Ask(56);
        EXPECT_EQ(t.Last(), Executed::Outcome::Done);
        auto counters = t.Ask(110).data;
        // The fields are separated by commas, so there is one comma fewer than fields.
        EXPECT_EQ(std::count(counters.begin(), counters.end(), ','), c.counters - 1);
    }
}

TEST(FramedReceipt, OpeningNeedsOperatorAndFreeDevice) {
    Talk t(Gp550());
    // A wrong password sets the not-permitted bit (1,1); a missing field in the next request sets
    // the syntax bit (0,0). Neither uses a receipt number, so the good opening still gets 1.
    EXPECT_TRUE(t.Ask(48, "1;0000,1").Bit(1, 1));
    EXPECT_TRUE(t.Ask(48, "1;7351").Bit(0, 0));
    EXPECT_EQ(t.Ask(48, "1;7351,1").data, "1,0");
    EXPECT_TRUE(t.Ask(48, "1;7351,1").Bit(1, 1));
    // An open fiscal receipt also blocks a non-fiscal one, a report and a cash movement.
    EXPECT_TRUE(t.Ask(38).Bit(1, 1));
    EXPECT_TRUE(t.Ask(69, "2").Bit(1, 1));
    EXPECT_TRUE(t.Ask(70, "+1.00").Bit(1, 1));
}

TEST(FramedText, NonFiscalReceipt) {
    Talk t(Fp550());
    EXPECT_TRUE(t.Ask(42, "x").Bit(1, 1));
    t.Ask(38);
    EXPECT_TRUE(t.Ask(74, "X").Bit(2, 5));
    t.Ask(42, "Prvi red");
    t.Ask(42, std::string(50, 'a'));
    EXPECT_EQ(t.Ask(39).data, "1");
    auto r = t.dev.Receipts();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].fiscal);
    // A text line longer than 42 characters is cut, not refused: 50 go in and 42 are kept.
    EXPECT_EQ(r[0].text, (std::vector<std::string>{"Prvi red", std::string(42, 'a')}));
}

TEST(FramedDevice, CashClockAndSmallCommands) {
    auto fake = std::make_shared<FakeClock>();
    // Set returns the clock it replaces. The test puts it back at the end, since later tests would
    // otherwise run on the fake one.
    auto old = Clock::Set(fake);
    fake->SetWall(Date::FromYmd(2024, 6, 21), 10, 15, 30);
    Talk t(Fp550());
    EXPECT_EQ(t.Ask(62).data, "21-06-24 10:15:30");
    t.Ask(60, "1");
    EXPECT_EQ(t.Ask(62).data, "21-06-24 11:15:30");
    // Summer time is a state, not a step: a second "1" adds no further hour, so a single "0"
    // returns from 11:15 to 10:15.
    t.Ask(60, "1");
    t.Ask(60, "0");
    EXPECT_EQ(t.Ask(62).data, "21-06-24 10:15:30");
    t.dev.SetClock(Date::FromYmd(2024, 12, 31), 23, 59, 59);
    // The device's own setting still runs on the program clock: two seconds after 23:59:59 is one
    // second into the new year.
    fake->Advance(std::chrono::seconds(2));
    EXPECT_EQ(t.Ask(62).data, "01-01-25 00:00:01");

    EXPECT_EQ(t.Ask(70, "+1500.00").data, "P,150000,150000,0");
    // The fields after P or F are cash in drawer, total paid in and total paid out. Taking out
    // 2000.00 with 1500.00 in the drawer fails and changes none of them.
    EXPECT_EQ(t.Ask(70, "-2000.00").data, "F,150000,150000,0");
    EXPECT_EQ(t.Ask(70, "-0.00").data, "P,150000,150000,0");
    EXPECT_EQ(t.Ask(70, "-500.00").data, "P,100000,150000,50000");

    t.Ask(43, "6Prodavnica");
    // The leading digit of the data selects the header line and is not part of the text.
    EXPECT_EQ(t.dev.HeaderLines().at(6), "Prodavnica");
    t.Ask(47, "Dobar dan");
    t.Ask(35, std::string(25, 'z'));
    EXPECT_EQ(t.dev.Display()[1], std::string(20, 'z'));
    t.Ask(106);
    EXPECT_EQ(t.dev.DrawerOpened(), 1);
    EXPECT_EQ(t.Ask(83).data.substr(0, 14), "1.20,00011000,");
    EXPECT_EQ(t.Ask(99).data, "100200300");
    EXPECT_EQ(t.Ask(90, "1").data, "FP550,1.20,01-01-24,TV000001,TERVAN TEST,TV10000001");
    t.Ask(79, "010324,310324");
    EXPECT_EQ(t.Last(), Executed::Outcome::Done);
    t.Ask(79, "310224,310324");  // no 31 February
    EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
    t.Ask(111, "0");
    EXPECT_EQ(t.dev.Reports().back().kind, 'A');
    Clock::Set(old);
}

TEST(FramedConditions, PaperOutLastsUntilPaperIsBack) {
    Talk t(Fp550());
    t.Article(2, 0, "1.00", "A");
    t.dev.SetPaperOut(true);
    // A status request prints nothing, so it is carried out and merely reports the bit; opening a
    // receipt is refused.
    EXPECT_TRUE(t.Ask(74, "X").Bit(2, 0));
    EXPECT_EQ(t.Last(), Executed::Outcome::Done);
    EXPECT_TRUE(t.Ask(48, "1;7351,1").Bit(2, 0));
    EXPECT_FALSE(t.dev.OpenReceipt());
    t.dev.SetPaperOut(false);
    EXPECT_FALSE(t.Ask(48, "1;7351,1").Bit(2, 0));
    EXPECT_TRUE(t.dev.OpenReceipt());
}

TEST(FramedConditions, ArmedPerCommand) {
    Talk t(Fp550());
    t.Article(2, 0, "1.00", "A");
    // The last two arguments are how many matching requests to let pass and how many to hit. Of
    // the three sales below only the middle one fails, which leaves two printed.
    t.dev.Arm(52, Condition::PaperOut(), 1, 1);  // the second sale
    t.dev.Arm(48, Condition::ReceiptOpen());
    auto refused = t.Ask(48, "1;7351,1");
    // The device acts as if a receipt were open, with both the refusal and the open-receipt bit,
    // though it has none. The condition is used up by this request, so the same opening then
    // works.
    EXPECT_TRUE(refused.Bit(1, 1));
    EXPECT_TRUE(refused.Bit(2, 3));
    EXPECT_FALSE(t.dev.OpenReceipt());
    t.Ask(48, "1;7351,1");
    EXPECT_FALSE(t.Ask(52, "S2").Bit(2, 0));
    EXPECT_TRUE(t.Ask(52, "S2").Bit(2, 0));
    EXPECT_FALSE(t.Ask(52, "S2").Bit(2, 0));
    EXPECT_EQ(t.dev.SalesPrinted(2), 2);

    // This must be used up by the next request before the Flag is armed, or the two would meet on
    // the same command.
    t.dev.Arm(kAnyCommand, Condition::SyntaxError());
    EXPECT_TRUE(t.Ask(76, "T").Bit(0, 0));
    t.dev.Arm(76, Condition::Flag({{1, 4}}));  // executed, with the bit
    auto flagged = t.Ask(76, "T");
    EXPECT_TRUE(flagged.Bit(1, 4));
    // Two sales of 1.00 went through, so the data is that of a normal answer: open, 2 lines, 200,
    // nothing paid.
    EXPECT_EQ(flagged.data, "1,2,200,0");
}

TEST(FramedConditions, FiscalMemory) {
    Talk t(Gp550());
    // Exactly 50 free places do not yet raise the warning; the daily report takes one, and 49 do.
    t.dev.SetFmUsed(t.dev.profile().limits.fmCapacity - 50);
    EXPECT_FALSE(t.Ask(74, "X").Bit(4, 3));
    t.Ask(69, "0");
    EXPECT_TRUE(t.Ask(74, "X").Bit(4, 3));          // fewer than 50 left
    t.dev.Arm(69, Condition::FmFull());
    EXPECT_TRUE(t.Ask(69, "0").Bit(4, 4));
    // The first report made this 1; the one refused for full memory must not advance it.
    EXPECT_EQ(t.dev.ZNumber(), 1);
    t.dev.SetFmFull(true);
    EXPECT_TRUE(t.Ask(74, "X").Bit(4, 4));
    t.Ask(69, "0");
    EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
    t.dev.SetStatusBit({0, 3}, true);
    EXPECT_TRUE(t.Ask(74, "X").Bit(0, 3));
    // Control bytes inside the status: the answer is still one whole frame.
    for (uint8_t b : {0x03, 0x15, 0x16}) {
        t.dev.SetStatusByte(3, b);
        EXPECT_EQ(t.Ask(74, "X").status[3], b);
    }
}

}  // namespace

// The device on the bench, reached through the serial line as a driver reaches it.
namespace {

// Collects pieces until an ETX or NAK appears anywhere in them, or 3 seconds of real time pass. On
// a time-out it returns what came, possibly nothing, so callers must check the content.
std::string ReadAnswer(tervan::TCOMM& port) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.find(kEtx) == std::string::npos && got.find(kNak) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        got += port.Read();
    return got;
}

TEST(FramedBench, LostAnswerAndResendSellOnce) {
    Device dev(Fp550());
    dev.AddArticle({2, kTaxLetters[0], 150, "Hleb", 0, 0});
    // Declared after the device it serves, so it is destroyed first.
    Bench bench(dev);
    tervan::TCOMM port;
    port.Port = bench.SlavePath();
    port.Hard = true;
    ASSERT_TRUE(port.Create());
    ASSERT_TRUE(port.Connect());

    port.Write(RequestFrame(32, 74, "X"));
    EXPECT_EQ(ReadAnswer(port), AnswerFrame(32, 74, "", {0, 0, 0, 0, 0, 0x3A}));
    port.Write(RequestFrame(33, 48, "1;7351,1"));
    // The answer has to be taken off the line here, or the read after the sale would find it
    // instead.
    ReadAnswer(port);

    Fault silent;
    silent.kind = Fault::Kind::Silent;
    // With this fault the device still carries out the sale; only its answer is missing.
    bench.Arm(silent);
    std::string sale = RequestFrame(34, 52, "S2");
    port.Write(sale);
    // The first copy must be fully handled before the second is written, so that the resend meets
    // a finished sale.
    ASSERT_TRUE(bench.WaitIdle(std::chrono::seconds(2)));
    port.Write(sale);  // the driver's resend after its time-out
    std::string answer = ReadAnswer(port);
    ASSERT_FALSE(answer.empty());
    // Index 3 is the command byte, after start, length and sequence.
    EXPECT_EQ(answer[3], 52);
    EXPECT_EQ(dev.SalesPrinted(2), 1);
    auto j = dev.Journal();
    // Status, opening, sale and resend: the repeated frame gets an entry of its own although it
    // sells nothing.
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[2].outcome, Executed::Outcome::Done);
    EXPECT_EQ(j[3].outcome, Executed::Outcome::Repeated);
    port.DisConnect();
}

}  // namespace
