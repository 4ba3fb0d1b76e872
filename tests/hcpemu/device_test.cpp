// The HCP emulator's device: article table, receipt, reports, settings.
#include <gtest/gtest.h>

#include "tests/hcpemu/support.h"

namespace tervan::emu::test {
namespace {

using hcp::Le;

// The eight-byte body of a sale (30h): PLU, then quantity in thousandths, so Sale(2, 1500) sells
// 1.5 of PLU 2.
std::string Sale(uint32_t plu, uint32_t thousandths) { return Le(plu, 4) + Le(thousandths, 4); }
// The nine-byte body of a payment (33h): the amount in hundredths, then the kind, which the tests
// below use as 0 cash, 1 card, 2 cheque.
std::string Pay(uint64_t hundredths, int kind) { return Le(hundredths, 8) + static_cast<char>(kind); }

// Receipt state fields: to pay, total, number.
struct State {
    // Both in hundredths. Each payment lowers due, while total stays the sum of the lines.
    uint64_t due, total;
    // Reads FFFFFFFFh while no receipt is open.
    uint32_t number;
};
// Asks for the receipt state (38h) and decodes its first 20 bytes. The length check is an EXPECT
// because ASSERT macros cannot be used in a function that returns a value, so a wrong length is
// reported and the decoding still goes on.
State ReadState(HcpEmulator& emu) {
    std::string d = Data(Ask(emu, 0x38));
    EXPECT_EQ(d.size(), 49u);
    return {hcp::FromLe(d.substr(0, 8)), hcp::FromLe(d.substr(8, 8)), static_cast<uint32_t>(hcp::FromLe(d.substr(16, 4)))};
}

// Each refused article after the first departs from a valid one in a single field, so the error
// code shows which check answered. That none of them was stored shows at the end: with PLU 2
// deleted, the table is empty.
TEST(HcpDevice, ArticleTableIsProgrammedChangedAndRefused) {
    HcpEmulator emu;
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(2, "MLEKO 1L", 1, 12550))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(2, "HLEB", 1, 5000))), hcp::kPluExists);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(0, "HLEB", 1, 5000))), hcp::kPluInvalid);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(3001, "HLEB", 1, 5000))), hcp::kPluInvalid);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(3, "HLEB", 9, 5000))), hcp::kTaxInvalid);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(3, "HLEB", 1, 0))), hcp::kPriceInvalid);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(3, std::string(33, 'X'), 1, 100))), hcp::kBadValue);
    // Tax group 4 is within range but switched off, which gives another code than group 9 above.
    emu.SetTaxDefined(4, false);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(3, "HLEB", 4, 5000))), hcp::kTaxUndefined);

    // A price change carries only PLU and price; the name and tax group checked below must come
    // through it unchanged.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0B, Le(2, 4) + Le(13000, 4))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0B, Le(7, 4) + Le(13000, 4))), hcp::kNoSuchArticle);
    ASSERT_TRUE(emu.Article(2));
    EXPECT_EQ(emu.Article(2)->name, "MLEKO 1L");
    EXPECT_EQ(emu.Article(2)->price, 13000u);
    EXPECT_EQ(emu.Article(2)->tax, 1);

    EXPECT_EQ(ErrorOf(Ask(emu, 0x0D, Le(2, 4))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0D, Le(2, 4))), hcp::kNoSuchArticle);
    EXPECT_TRUE(emu.Articles().empty());
}

// A page starts at the first article at or after the PLU asked for, so gaps in the numbering do
// not matter. Reading past the highest PLU and reading an empty table give different errors.
TEST(HcpDevice, ArticlePagesEndAtTheDevicesOwnEnd) {
    HcpEmulator emu;  // P2DS: four records a page
    for (uint32_t plu : {1u, 3u, 4u, 8u, 20u}) emu.AddArticle({plu, "A" + std::to_string(plu), 2, plu * 100});

    std::string page = Data(Ask(emu, 0x13, Le(2, 4)));  // from PLU 2: 3, 4, 8, 20
    // A record opens with the count of bytes after it: 0Bh is 11, for PLU (4), name "A3" (2), tax
    // group (1) and price (4). 2C 01 00 00 is 300, low byte first.
    EXPECT_EQ(ToHex(page.substr(0, 16)), "0B 03 00 00 00 41 33 02 2C 01 00 00 0B 04 00 00");
    std::vector<uint32_t> plus;
    // Steps by the length byte plus one for the byte itself. The cast keeps a length above 7Fh
    // from turning negative where char is signed.
    for (std::size_t at = 0; at < page.size(); at += static_cast<unsigned char>(page[at]) + 1)
        plus.push_back(static_cast<uint32_t>(hcp::FromLe(page.substr(at + 1, 4))));
    EXPECT_EQ(plus, (std::vector<uint32_t>{3, 4, 8, 20}));
    EXPECT_EQ(ErrorOf(Ask(emu, 0x13, Le(21, 4))), hcp::kLastArticle);

    HcpEmulator empty;
    EXPECT_EQ(ErrorOf(Ask(empty, 0x13, Le(1, 4))), hcp::kTableEmpty);

    // The Flexi pads names with 00h to its name width.
    HcpEmulator flexi(HcpModel::Flexi());
    flexi.AddArticle({7, "SOK", 1, 9900});
    std::string rec = Data(Ask(flexi, 0x13, Le(1, 4)));
    // One length byte, then 4 for the PLU, 32 for the name, 1 for the tax group and 4 for the
    // price, which puts the price at offset 38.
    ASSERT_EQ(rec.size(), 1u + 41);
    EXPECT_EQ(static_cast<unsigned char>(rec[0]), 41);
    EXPECT_EQ(rec.substr(5, 32), std::string("SOK") + std::string(29, '\0'));
    EXPECT_EQ(hcp::FromLe(rec.substr(38, 4)), 9900u);
    // A full Flexi page (8 x 42 bytes) needs the long form.
    for (uint32_t plu = 8; plu < 16; ++plu) flexi.AddArticle({plu, "X", 1, 100});
    // PLUs 8 to 15 fill the page exactly; PLU 7 lies before the start. LEN is 337, or 0151h, sent
    // low byte first as 51 01, too large for the single length byte of the short form.
    auto full = Ask(flexi, 0x13, Le(8, 4));
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(ToHex(full[1].substr(0, 4)), "03 51 01 13");  // LEN 1 + 336
}

// Follows one receipt from first sale to final payment. The refused requests in between must leave
// it untouched, which the sums read afterwards prove.
TEST(HcpDevice, ReceiptOpensWithTheFirstSaleAndClosesWhenPaid) {
    FrozenClock frozen;
    HcpEmulator emu;
    emu.AddArticle({2, "MLEKO", 1, 12550});
    emu.AddArticle({3, "HLEB", 2, 4999});
    EXPECT_EQ(ReadState(emu).number, 0xFFFFFFFFu);

    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(2, 1500))), 0);  // 1.5 x 125.50 = 188.25
    // The exact product is 1664.667 hundredths, so the line amount is rounded, not cut off;
    // cutting would make the total 20489.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(3, 333))), 0);   // 0.333 x 49.99 = 16.65
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(9, 1000))), hcp::kNoSuchArticle);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(3, 0))), hcp::kBadQuantity);
    State s = ReadState(emu);
    EXPECT_EQ(s.total, 20490u);
    EXPECT_EQ(s.due, 20490u);
    EXPECT_EQ(s.number, 1u);

    // The table and the reports wait while a receipt is open.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x0B, Le(2, 4) + Le(100, 4))), hcp::kReceiptOpen);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x58)), hcp::kMustClose);

    EXPECT_EQ(ErrorOf(Ask(emu, 0x33, Pay(5000, 1))), 0);            // card
    // 154.90 is due after the card payment. Only the cash payment further down may exceed what is
    // due, since it gives change.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x33, Pay(20000, 2))), hcp::kBadValue);  // cheque over what is due
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(3, 1000))), hcp::kCannotDo);  // paying has begun
    EXPECT_EQ(ReadState(emu).due, 15490u);
    // 200.00 against 154.90 due covers the rest, and that alone closes the receipt; no separate
    // closing command is sent.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x33, Pay(20000, 0))), 0);  // cash, 45.10 change
    EXPECT_FALSE(emu.OpenReceipt());
    EXPECT_EQ(ReadState(emu).number, 0xFFFFFFFFu);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x33, Pay(100, 0))), hcp::kNoReceipt);

    auto rs = emu.Receipts();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].lines.size(), 2u);
    EXPECT_EQ(rs[0].lines[0].amount, 18825u);
    EXPECT_EQ(rs[0].lines[1].amount, 1665u);
    EXPECT_EQ(rs[0].change, 4510u);

    // Counters: turnover per tax group, payments by kind, cash net of change.
    std::string c = Data(Ask(emu, 0x56));
    // Four bytes of daily report count, turnover by tax group in eight-byte fields from offset 4,
    // then three eight-byte payment sums from offset 76, in the order of the payment kinds.
    ASSERT_EQ(c.size(), 100u);
    EXPECT_EQ(hcp::FromLe(c.substr(0, 4)), 0u);
    EXPECT_EQ(hcp::FromLe(c.substr(4 + 8 * 1, 8)), 18825u);
    EXPECT_EQ(hcp::FromLe(c.substr(4 + 8 * 2, 8)), 1665u);
    EXPECT_EQ(hcp::FromLe(c.substr(76, 8)), 15490u);  // cash
    EXPECT_EQ(hcp::FromLe(c.substr(84, 8)), 5000u);   // card
    EXPECT_EQ(hcp::FromLe(c.substr(92, 8)), 0u);      // cheque
}

// The X report (59h) leaves the counters as they are; the Z report (58h) clears the turnover and
// raises the daily report count.
TEST(HcpDevice, ReportsKeepAndResetCounters) {
    FrozenClock frozen;
    HcpEmulator emu;
    emu.AddArticle({2, "MLEKO", 0, 10000});
    Ask(emu, 0x30, Sale(2, 1000));
    Ask(emu, 0x33, Pay(10000, 0));

    EXPECT_EQ(ErrorOf(Ask(emu, 0x59)), 0);
    EXPECT_EQ(emu.Counters().turnover[0], 10000u);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x58)), 0);
    EXPECT_EQ(emu.Counters().turnover[0], 0u);
    EXPECT_EQ(emu.Counters().dailyReports, 1u);
    EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x56)).substr(0, 4)), 1u);

    const std::string period = Le(hcp::DeviceMs(2026, 11, 1), 8) + Le(hcp::DeviceMs(2026, 11, 30), 8);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x5A, period)), 0);
    // The two halves swapped put the end before the start. The refusal prints nothing, so three
    // reports are counted below, not four.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x5A, period.substr(8) + period.substr(0, 8))), hcp::kBadValue);

    auto r = emu.Reports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].kind, 'X');
    EXPECT_EQ(r[0].counters.payments[0], 10000u);
    EXPECT_EQ(r[1].kind, 'Z');
    // The Z report's own copy already has the raised count but still the turnover from before the
    // reset.
    EXPECT_EQ(r[1].counters.dailyReports, 1u);
    EXPECT_EQ(r[1].counters.turnover[0], 10000u);
    EXPECT_EQ(r[2].kind, 'P');
    EXPECT_EQ(r[2].to, hcp::DeviceMs(2026, 11, 30));
}

// The fake clock goes in before the emulator is made, and the old one is put back on the last
// line. Keep to EXPECT here: a failing ASSERT would return early and leave the fake clock set for
// later tests.
TEST(HcpDevice, DailyReportIsDueADayAfterTheFirstReceipt) {
    auto clock = std::make_shared<FakeClock>();
    auto old = Clock::Set(clock);
    HcpEmulator emu;
    emu.AddArticle({2, "MLEKO", 1, 10000});
    Ask(emu, 0x30, Sale(2, 1000));
    Ask(emu, 0x33, Pay(10000, 0));
    clock->Advance(std::chrono::hours(25));
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(2, 1000))), hcp::kDailyReportDue);
    // The daily report lifts the block, and the same sale then goes through.
    Ask(emu, 0x58);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(2, 1000))), 0);
    Clock::Set(old);
}

TEST(HcpDevice, DeviceClockRunsOnAcrossAChangeOfProgramClock) {
    HcpEmulator emu;  // made on the system clock
    const uint64_t start = hcp::DeviceMs(2026, 12, 17, 8, 0, 0);
    emu.SetClock(start);
    auto fake = std::make_shared<FakeClock>();
    auto old = Clock::Set(fake);
    const uint64_t switched = emu.ClockMs();  // the first reading on the new clock
    fake->Advance(std::chrono::seconds(10));
    const uint64_t now = emu.ClockMs();
    EXPECT_EQ(now, switched + 10000);
    Clock::Set(old);
    // The 10 seconds advanced must show in full on top of the time set; the 2 seconds of slack
    // allow for real time passing before the switch.
    EXPECT_GE(now, start + 10000);
    EXPECT_LT(now, start + 12000);
}

TEST(HcpDevice, HeaderDisplayTextAndSettings) {
    HcpEmulator emu;
    std::string block;
    // Each of the eleven header lines is a flag byte and 42 characters, 473 bytes in all. Dropping
    // one byte, as below, is refused for its length.
    block += '\x7F' + std::string("PRODAVNICA") + std::string(32, ' ');
    for (int i = 1; i < 11; ++i) block += '\xFF' + std::string(42, ' ');
    EXPECT_EQ(ErrorOf(Ask(emu, 0x16, block)), 0);
    EXPECT_EQ(emu.Header(), std::vector<std::string>{"PRODAVNICA"});
    EXPECT_EQ(ErrorOf(Ask(emu, 0x16, block.substr(1))), hcp::kBadLength);

    EXPECT_EQ(ErrorOf(Ask(emu, 0x21, std::string(20, 'a') + std::string(20, 'b'))), 0);
    EXPECT_EQ(emu.Display()[1], std::string(20, 'b'));

    // A non-fiscal text: lines until the one flagged last; no sale meanwhile.
    emu.AddArticle({2, "MLEKO", 1, 10000});
    // The explicit length 2 is needed: the literal starts with a zero byte and would otherwise
    // give an empty string. The first byte is 0 while more lines follow and 1 on the last.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x1A, std::string("\x00\xFF", 2) + std::string(32, 'x'))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(2, 1000))), hcp::kCannotDo);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x1A, std::string("\x01\xFF", 2) + std::string(32, 'y'))), 0);
    auto docs = emu.Documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_TRUE(docs[0].closed);
    EXPECT_EQ(docs[0].lines.size(), 2u);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(2, 1000))), 0);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x1A, std::string("\x01\xFF", 2) + std::string(32, 'z'))), hcp::kReceiptOpen);

    std::string opt = Data(Ask(emu, 0x6F));
    EXPECT_EQ(hcp::FromLe(opt.substr(0, 4)), 115200u);
    EXPECT_EQ(ErrorOf(Ask(emu, 0x6E, Le(9600, 4) + Le(7, 4) + Le(0x8000, 4))), 0);
    // 9601 is not an accepted speed, and the refusal leaves the settings just written in place.
    EXPECT_EQ(ErrorOf(Ask(emu, 0x6E, Le(9601, 4) + Le(7, 4) + Le(0x8000, 4))), hcp::kBadValue);
    EXPECT_EQ(emu.Settings().speed, 9600u);
    EXPECT_EQ(emu.Settings().options, 0x8000u);

    std::string id = Data(Ask(emu, 0x03));
    ASSERT_EQ(id.size(), 25u);
    EXPECT_EQ(id.substr(8, 8), "PD100001");
    EXPECT_EQ(id.substr(16), "101234567");
}

// A device whose article table was lost under the same identity: the read
// finds an empty table, a sale of a PLU it held is refused, the article
// programmed again sells; identity and counters stay.  The refusals come in
// the model's form (7Fh frame, or 07h on the Secunda).
TEST(HcpDevice, ForgottenTableUnderTheSameIdentity) {
    FrozenClock clock;
    for (const HcpModel& m : {HcpModel::P2DS(), HcpModel::Secunda()}) {
        SCOPED_TRACE(m.name);
        HcpEmulator emu(m);
        emu.AddArticle({5, "HLEB", 1, 5000});
        emu.AddArticle({9, "MLEKO", 1, 1000});
        Ask(emu, 0x30, Sale(5, 1000));
        Ask(emu, 0x33, Pay(5000, 0));
        ASSERT_EQ(emu.Receipts().size(), 1u);
        const std::string identity = Data(Ask(emu, 0x03));
        // Without this, two empty replies would pass as the same identity further down.
        ASSERT_FALSE(identity.empty());

        emu.ForgetArticles();
        EXPECT_TRUE(emu.Articles().empty());
        EXPECT_EQ(ErrorOf(Ask(emu, 0x13, Le(1, 4))), hcp::kTableEmpty);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x13, Le(5, 4))), hcp::kTableEmpty);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(5, 1000))), hcp::kNoSuchArticle);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x0B, Le(5, 4) + Le(6000, 4))), hcp::kNoSuchArticle);
        EXPECT_FALSE(emu.OpenReceipt());
        EXPECT_EQ(Data(Ask(emu, 0x03)), identity);

        EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(9, "MLEKO", 1, 1000))), 0);
        // Only PLU 9 is back in the table, so a read from 5 finds it and a read from 10 is past
        // the end.
        EXPECT_EQ(ErrorOf(Ask(emu, 0x13, Le(5, 4))), 0);  // the page from the next article on
        EXPECT_EQ(ErrorOf(Ask(emu, 0x13, Le(10, 4))), hcp::kLastArticle);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x0C, Article(5, "HLEB", 1, 5000))), 0);
        EXPECT_EQ(ErrorOf(Ask(emu, 0x30, Sale(5, 1000))), 0);
        ASSERT_TRUE(emu.OpenReceipt());
        // The receipt sold before the loss was number 1, and the numbering goes on from there.
        EXPECT_EQ(emu.OpenReceipt()->number, 2u);
    }
}

// One device byte may become two characters: 8Dh reads back as "Lj". The literals are split
// because a hex escape takes in every hex digit after it, so a following "a" or "e" would be
// swallowed.
TEST(HcpDevice, DeviceLettersReadBackIn852) {
    // Cyrillic "Ljiljana", Latin "Šećer" and "Đak".
    EXPECT_EQ(hcp::To852("\x8D\xA1\xA3" "a\xA4" "a"), "Ljiljana");
    EXPECT_EQ(hcp::To852("\x82" "e[er"), "\xE6" "e\x86" "er");
    EXPECT_EQ(hcp::To852("~ak 12"), "\xD1" "ak 12");
    EXPECT_EQ(hcp::To852("\x99" "\xAF"), "D\xA7" "d\xA7");
}

}  // namespace
}  // namespace tervan::emu::test
