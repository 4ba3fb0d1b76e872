// Texts, numbers, time stamps and option words between the system and the
// HCP device.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/codepage.h"
#include "drivers/hcp/convert.h"
#include "hcp_bytes.h"

namespace tervan::hcp {
namespace {

using hcptest::B;
using hcptest::Hex;

// Checks the conversions between the system's values and the device's bytes in both directions:
// letters, little-endian numbers, reply fields, time stamps and packed option words. Most tests
// compare against exact bytes written out as hex, and also cover values that do not fit, which
// must give no result instead of a cut one. The time tests depend on the PC date, so they run on a
// fake clock; the others need no set-up.
std::string Cp(const char* utf8) { return Utf8ToCp852(utf8); }

TEST(HcpText, LettersBothWays) {
    // A digraph becomes one byte in Cyrillic, so "Ljiljana" shrinks from 8 letters to 6 bytes. The
    // control code literal is split before "C" because \x would otherwise take that C as another
    // hex digit.
    struct Case {
        const char* what;
        std::string text;  // code page 852
        const char* to;
        std::string device;
    } cases[] = {
        {"Lj and lj to Cyrillic", Cp("Ljiljana"), "CP_FPR_CYR", B("8D A1 A3 61 A4 61")},
        {"Dž and dž to Cyrillic", Cp("Dž dž DŽ"), "CP_FPR_CYR", B("99 20 AF 20 99")},
        {"Nj to Cyrillic", Cp("Njegoš"), "CP_FPR_CYR", B("8F 65 9C 6F B0")},
        {"Lj stays two letters in Latin", Cp("Lj"), "CP_FPR_LAT", "Lj"},
        {"national Latin letters", Cp("ĆČŠŽĐ ćčšžđ"), "CP_FPR_LAT", B("80 81 82 83 7E 20 5B 5D 7D 7B 5C")},
        {"no row: unchanged", "QWXY 0-9.", "CP_FPR_CYR", "QWXY 0-9."},
        {"control codes go out as blanks", std::string("A\tB\x01" "C"), "CP_FPR_LAT", "A B C"},
        // The bytes FAh-FFh of a text are its own characters, sent as their
        // look-alikes, never as the digraphs whose placeholders they double as.
        {"placeholder bytes FAh-FFh in Latin give no 00h", B("FA FB FF"), "CP_FPR_LAT", "'u "},
        {"placeholder bytes FAh-FFh in Cyrillic are no digraphs", B("FB FE FF"), "CP_FPR_CYR", B("AA 3F 20")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(FormatTxt(c.text, "CP_852", c.to)), Hex(c.device)) << c.what;
    }
}

TEST(HcpText, DeviceTextReadBack) {
    // Case is not kept on the way back: 8D, which "Lj" was sent as, reads as "LJ".
    EXPECT_EQ(Cp852ToUtf8(FromDevice(B("8D A1 A3 61 A4 61"))), "LJiljana");
    EXPECT_EQ(Cp852ToUtf8(FromDevice(B("99 AF"))), "DŽdž");
    EXPECT_EQ(Cp852ToUtf8(FromDevice(B("99 20 AF"))), "DŽ dž");
    // Latin and Cyrillic device letters read back alike; 5Ch is đ.
    EXPECT_EQ(Cp852ToUtf8(FromDevice(B("80 93 5C"))), "ĆĆđ");
    // 00h is padding, not a letter.
    EXPECT_EQ(FromDevice(std::string("MLEKO\0\0\0", 8)), "MLEKO");
    // A target page that is neither the Latin nor the Cyrillic one gives an empty text.
    EXPECT_EQ(FormatTxt("abc", "CP_852", "CP_FPR"), "");
    // "A" raises all letters; "F" raises the first and lowers the rest.
    EXPECT_EQ(FormatTxt("abc", "CP_852", "CP_FPR_LAT", "A"), "ABC");
    EXPECT_EQ(FormatTxt("aBC", "CP_852", "CP_FPR_LAT", "F"), "Abc");
    // A width makes the text exactly that long, padded with blanks or cut.
    EXPECT_EQ(ToDevice("ab", false, 5), "ab   ");
    EXPECT_EQ(ToDevice("abcdef", false, 3), "abc");
}

TEST(HcpNumbers, FieldsAreCheckedAgainstTheirWidth) {
    // The lowest byte goes first.
    EXPECT_EQ(Hex(*PackUnsigned(0x01020304, 4)), "04 03 02 01");
    EXPECT_EQ(Hex(*PackUnsigned(255, 1)), "FF");
    EXPECT_FALSE(PackUnsigned(256, 1));
    EXPECT_FALSE(PackUnsigned(0x100000000ull, 4));
    EXPECT_EQ(Hex(*PackScaled(Value::Number(12.5, 2), 2, 4)), "E2 04 00 00");   // 1250 para
    // 19.99 has no exact binary form, so its product with 100 can fall just below 1999; the
    // scaling must round, not truncate.
    EXPECT_EQ(Hex(*PackScaled(Value::Number(19.99, 2), 2, 4)), "CF 07 00 00");  // 1999, not 1998
    EXPECT_EQ(Hex(*PackScaled(Value::Number(1.5, 3), 3, 4)), "DC 05 00 00");    // 1500 thousandths
    EXPECT_FALSE(PackScaled(Value::Number(-1, 2), 2, 4));                       // negative
    EXPECT_FALSE(PackScaled(Value::Number(42949672.96, 2), 2, 4));              // 2^32 para
    // One para less than the case above is FFFFFFFFh, the largest value four bytes hold.
    EXPECT_TRUE(PackScaled(Value::Number(42949672.95, 2), 2, 4));
    EXPECT_FALSE(PackScaled(Value("12"), 2, 4));                                // not a number
}

TEST(HcpNumbers, ExtractCutsTheReply) {
    // 39 30 00 00 is 3039h = 12345, and two decimal places make it 123.45. Each field starts where
    // the one before it ended.
    std::vector<Value> v = Extract(B("39 30 00 00") + "ABCDEFGH" + "123456789", {{4, 'N', 2}, {8, 'C'}, {9, 'C'}});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].Num(), 123.45);
    EXPECT_EQ(v[0].Places(), 2);
    EXPECT_EQ(v[1].Str(), "ABCDEFGH");
    EXPECT_EQ(v[2].Str(), "123456789");
    // An unknown type consumes its bytes and gives nothing.
    v = Extract(B("01 02 03"), {{1, 'N'}, {1, 'X'}, {1, 'N'}});
    ASSERT_EQ(v.size(), 2u);
    // The value 3 proves that the unknown field's byte was skipped: the second result comes from
    // the third byte.
    EXPECT_EQ(v[1].Num(), 3);
    // A short reply gives zeros and short texts.
    v = Extract(B("05"), {{4, 'N'}, {2, 'C'}});
    // The missing high bytes count as zero, so the single 05 still reads as 5.
    EXPECT_EQ(v[0].Num(), 5);
    EXPECT_EQ(v[1].Str(), "");
}

// Replaces the process-wide clock with a fake one for each test. The former clock must be put back
// afterwards, or later tests would run on the fake date.
class HcpTime : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<FakeClock>();
        prev_ = Clock::Set(clock_);
    }
    void TearDown() override { Clock::Set(prev_); }
    void Today(int y, int m, int d) { clock_->SetWall(Date::FromYmd(y, m, d), 12, 0, 0); }
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prev_;
};

// A stamp counts milliseconds from 2000-01-01, and reading it adds one hour in winter or two in
// summer, chosen by today's date and not by the stamp's own. In the last case day 1 at 23:00 plus
// one hour rolls over to midnight of January 3.
TEST_F(HcpTime, DeviceStampsGetTheHoursOfThePcDate) {
    struct Case {
        Date today;
        uint64_t ms;
        Date date;
        const char* time;
    } cases[] = {
        {Date::FromYmd(2026, 1, 15), 0, Date::FromYmd(2000, 1, 1), "01:00:00"},
        {Date::FromYmd(2026, 7, 15), 0, Date::FromYmd(2000, 1, 1), "02:00:00"},
        // the last Sunday of March already counts as summer, of October as winter
        {Date::FromYmd(2026, 3, 28), 0, Date::FromYmd(2000, 1, 1), "01:00:00"},
        {Date::FromYmd(2026, 3, 29), 0, Date::FromYmd(2000, 1, 1), "02:00:00"},
        {Date::FromYmd(2026, 10, 24), 0, Date::FromYmd(2000, 1, 1), "02:00:00"},
        {Date::FromYmd(2026, 10, 25), 0, Date::FromYmd(2000, 1, 1), "01:00:00"},
        // a July stamp read in January gets one hour
        {Date::FromYmd(2026, 1, 15), 86400000ull * 197 + 3600000ull * 10 + 61000, Date::FromYmd(2000, 7, 16),
         "11:01:01"},
        {Date::FromYmd(2026, 1, 15), 86400000ull + 23 * 3600000ull, Date::FromYmd(2000, 1, 3), "00:00:00"},
    };
    for (const Case& c : cases) {
        // Must come before the conversion, which takes its hour shift from this date.
        clock_->SetWall(c.today, 12, 0, 0);
        DateTime dt = ByteToDate(*PackUnsigned(c.ms, 8));
        EXPECT_EQ(dt.date.Dtos(), c.date.Dtos()) << c.today.Dtos() << " " << c.ms;
        EXPECT_EQ(dt.time, c.time) << c.today.Dtos() << " " << c.ms;
    }
}

TEST_F(HcpTime, StampsPastTheLastDayOfYear9999AreNoDate) {
    clock_->SetWall(Date::FromYmd(2026, 1, 15), 12, 0, 0);
    const uint64_t lastDay =
        static_cast<uint64_t>(Date::FromYmd(9999, 12, 31).DayNumber() - Date::FromYmd(2000, 1, 1).DayNumber()) *
        86400000ull;
    const uint64_t year10919 = lastDay / 8000 * 8919;  // about the start of year 10919
    // 20:00 plus the winter hour is 21:00, still inside the last valid day.
    DateTime dt = ByteToDate(*PackUnsigned(lastDay + 3600000ull * 20, 8));
    EXPECT_EQ(dt.date.Dtos(), "99991231");
    EXPECT_EQ(dt.time, "21:00:00");
    // The first value is exactly midnight after the last day. With the all-ones stamp, adding an
    // hour in 64 bits would wrap round to a small number and pass for a moment in 2000.
    for (uint64_t ms : std::initializer_list<uint64_t>{lastDay + 86400000ull, year10919, 0x7FFFFFFFFFFFFFFFull,
                                                        0xFFFFFFFFFFFFFFFFull}) {
        dt = ByteToDate(*PackUnsigned(ms, 8));
        EXPECT_TRUE(dt.date.Blank()) << ms;
        EXPECT_EQ(dt.time, "__:__:__") << ms;
    }
}

TEST_F(HcpTime, DatesToStamps) {
    // One day is 86400000 ms = 05265C00h, lowest byte first. No hour is taken off in this
    // direction, so a date written and read back shows 01:00:00 in winter, as below.
    EXPECT_EQ(Hex(*DateToByte(Date::FromYmd(2000, 1, 2), 8)), "00 5C 26 05 00 00 00 00");
    EXPECT_EQ(Hex(*DateToByte(Date::FromYmd(2000, 1, 1), 8)), "00 00 00 00 00 00 00 00");
    // A blank date, or one before the stamps begin, has no stamp.
    EXPECT_FALSE(DateToByte(Date(), 8));
    EXPECT_FALSE(DateToByte(Date::FromYmd(1999, 12, 31), 8));
    // Extract reads a stamp field as {date, time}.
    Today(2026, 1, 15);
    std::vector<Value> v = Extract(*DateToByte(Date::FromYmd(2026, 12, 17), 8), {{8, 'D'}});
    // At counts from 1: the date is element 1, the time element 2.
    EXPECT_EQ(v[0].At(1).Dt().Dtos(), "20261217");
    EXPECT_EQ(v[0].At(2).Str(), "01:00:00");
}

// Bits inside a field run backwards: the field's highest bit in the word has weight 1. Field 7
// lies in bits 12 to 15, so bit 15 reads as 1 and bit 12 as 8; in field 11 bit 31 is 1 and bit 25
// is 64.
TEST(HcpOptions, FieldsOfTheOptionWord) {
    struct Case {
        uint32_t word;
        size_t field;  // 1-based
        uint32_t value;
    } cases[] = {
        {1u << 15, 7, 1}, {1u << 12, 7, 8}, {1u << 31, 11, 1}, {1u << 25, 11, 64},
        {0x5, 1, 5},      {1u << 9, 4, 1},  {0x7u << 6, 3, 7}, {1u << 24, 10, 1},
    };
    for (const Case& c : cases) {
        OptionList f = SplitOptions(c.word);
        // Every other field must be zero, which catches a bit that lands in a neighbour.
        for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], i + 1 == c.field ? c.value : 0u) << c.word;
        EXPECT_EQ(*JoinOptions(f), c.word);
    }
    EXPECT_EQ(SplitOptions(0), OptionList{});
    EXPECT_EQ(*JoinOptions(OptionList{}), 0u);
    // Every word reads and writes back unchanged.
    for (uint32_t w : {0x12345678u, 0xFFFFFFFFu, 0xA5A5A5A5u}) EXPECT_EQ(*JoinOptions(SplitOptions(w)), w);
    OptionList wide{};
    wide[0] = 9;  // 3 bits
    // 9 needs four bits, so joining is refused instead of spilling into the next field.
    EXPECT_FALSE(JoinOptions(wide));
}

}  // namespace
}  // namespace tervan::hcp
