#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/message.h"
#include "base/settings.h"
#include "base/value.h"

using namespace tervan;

TEST(Number, DefaultTextFormFollowsPlaces) {
    struct Case { Value v; const char* text; } cases[] = {
        {Value(0), "0"},
        {Value(-7), "-7"},
        {Value(123), "123"},
        {Value::Number(125.0, 1), "125.0"},
        {Value::Number(2.0, 3), "2.000"},
        {Value::Number(1.5, 3), "1.500"},
        {Value::Number(2.7, 0), "3"},
        {Value::Number(-2.5, 0), "-3"},       // halves away from zero
        {Value::Number(0.125, 2), "0.13"},
        {Value::Number(1.005, 2), "1.01"},
        {Value::Number(-0.001, 2), "0.00"},   // no "-0.00"
        {Value::Number(999.995, 2), "1000.00"},
        {Value(static_cast<long long>(9007199254740993LL)), "9007199254740993"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v), c.text) << c.text;
}

TEST(Number, PlacesOfArithmetic) {
    // In binary 0.29 * 100 comes out just below 29, so cutting instead of rounding would give 28.
    Value amount = Value::Number(0.29, 2);
    Value hundred(100);
    Value product = amount * hundred;
    EXPECT_EQ(product.Places(), 2);
    EXPECT_EQ(FormatNumber(product), "29.00");
    EXPECT_EQ(ToCents(amount), 29);
    EXPECT_EQ((Value(2) + Value(3)).Places(), 0);
    EXPECT_TRUE((Value(2) * Value(3)).IsWhole());
    // A sum takes the larger count of places, here 2 of 1 and 2.
    EXPECT_EQ((Value::Number(1.5, 1) + Value::Number(0.25, 2)).Places(), 2);
    // Whole numbers divide into two places, not none: 1 / 3 is no whole number.
    EXPECT_EQ((Value(1) / Value(3)).Places(), 2);
    EXPECT_EQ(FormatNumber(Round(Value::Number(2.0, 0), 3)), "2.000");
}

TEST(Number, ParseReadsPlaces) {
    struct Case { const char* in; const char* out; int places; } cases[] = {
        {"12.50", "12.50", 2}, {"  -3", "-3", 0}, {"abc", "0", 0}, {"", "0", 0},
        {"7.", "7", 0}, {"0012.5x", "12.5", 1}, {"+4", "4", 0}, {"-.5", "-0.5", 1},
    };
    // Reading stops at the first character that does not fit, so "0012.5x" gives 12.5 with one
    // place and "abc" gives 0.
    for (const auto& c : cases) {
        Value v = ParseNumber(c.in);
        EXPECT_EQ(FormatNumber(v), c.out) << c.in;
        EXPECT_EQ(v.Places(), c.places) << c.in;
    }
}

TEST(Number, MoneyInHundredths) {
    EXPECT_EQ(ToScaled(0.1 + 0.2, 2), 30);
    // 1.005 is stored slightly too small and scales to just under 100.5; the rounding must make up
    // for that and go away from zero.
    EXPECT_EQ(ToScaled(-1.005, 2), -101);
    EXPECT_EQ(ToScaled(2.0005, 3), 2001);
}

TEST(DateValue, CalendarAndForms) {
    Date d = Date::FromYmd(2024, 2, 29);
    EXPECT_FALSE(d.Blank());
    EXPECT_EQ(d.Dtos(), "20240229");
    EXPECT_EQ(d.Iso(), "2024-02-29");
    EXPECT_TRUE(Date::FromYmd(2023, 2, 29).Blank());
    EXPECT_TRUE(Date::FromYmd(2024, 13, 1).Blank());
    EXPECT_EQ((d + 1).Iso(), "2024-03-01");
    EXPECT_EQ(Stod("20240315"), Date::FromYmd(2024, 3, 15));
    EXPECT_TRUE(Stod("00000000").Blank());
    EXPECT_TRUE(Stod("2024031").Blank());
    // A blank date is eight blanks, as wide as a real one.
    EXPECT_EQ(Date().Dtos(), "        ");
}

TEST(DateValue, DisplayFormatAndEpoch) {
    EXPECT_EQ(DateToText(Date::FromYmd(2024, 3, 5)), "05.03.2024");
    EXPECT_EQ(DateToText(Date()), "          ");
    EXPECT_EQ(TextToDate("15.03.2024"), Date::FromYmd(2024, 3, 15));
    // These two lines fix the turn of the century for two-digit years: 91 is 1991, 90 is 2090.
    EXPECT_EQ(TextToDate("15.03.91"), Date::FromYmd(1991, 3, 15));
    EXPECT_EQ(TextToDate("15.03.90"), Date::FromYmd(2090, 3, 15));
    EXPECT_TRUE(TextToDate("31.02.2024").Blank());
    EXPECT_TRUE(TextToDate("2024.3").Blank());
    EXPECT_TRUE(TextToDate("").Blank());
}

TEST(ValueModel, ArraysAreSharedAndOneBased) {
    Value a = Value::NewArray({Value(1), Value("x")});
    Value b = a;
    // Pushed through b and seen through a: copying a Value shares its array.
    b.Arr()->push_back(Value(true));
    EXPECT_EQ(a.Len(), 3u);
    EXPECT_EQ(a.At(2).Str(), "x");
    EXPECT_TRUE(a.At(0).IsNil());
    EXPECT_TRUE(a.At(4).IsNil());
    EXPECT_TRUE(Value("x").At(1).IsNil());
    EXPECT_EQ(Value().Str(), "");
    EXPECT_EQ(Value::Block([](const std::vector<Value>& args) { return args.at(0); }).Eval({Value(5)}).Int(), 5);
}

TEST(CodePages, All852BytesRoundTripThroughUtf8) {
    std::string all;
    // All 256 values, the zero byte and control characters included; two bytes mapped to one
    // character would break the way back.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string utf8 = Cp852ToUtf8(all);
    EXPECT_EQ(Utf8ToCp852(utf8), all);
}

TEST(CodePages, SerbianLettersAndUnmappable) {
    // Š Ž č ć đ in code page 852
    std::string oem = "\xE6\xA6\x9F\x86\xD0";
    EXPECT_EQ(Cp852ToUtf8(oem), "\xC5\xA0\xC5\xBD\xC4\x8D\xC4\x87\xC4\x91");
    EXPECT_EQ(AnsiToOem(OemToAnsi(oem)), oem);
    EXPECT_EQ(OemToAnsi("\xB0"), "?");          // a shade block has no place in 1250
    // A sign or letter without a place becomes its plain look-alike.
    EXPECT_EQ(Utf8ToCp852("\xE2\x82\xAC"), "E");  // euro sign
    EXPECT_EQ(Utf8ToCp852("\xFF"), "?");          // broken UTF-8
    // Code page 1251 has no S with caron, so the plain letter takes its place.
    EXPECT_EQ(Convert("\xE6", CodePage::Cp852, CodePage::Cp1251), "S");
}

TEST(Messages, RecorderKeepsBoxesAndAnswers) {
    ScopedRecorder rec;
    // The prepared answer goes to the YesNo box; Alert returns 1 without one.
    rec->Answer(2);
    EXPECT_EQ(YesNo("Brisati?", "Pa\xA7nja"), 2);
    EXPECT_EQ(Alert("Tekst", "Naslov"), 1);
    auto boxes = rec->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, BoxKind::YesNo);
    EXPECT_EQ(boxes[1].text, "Tekst");
    EXPECT_EQ(boxes[1].title, "Naslov");
}

TEST(Clocks, FakeClockMovesOnlyWhenTold) {
    auto fake = std::make_shared<FakeClock>();
    auto prev = Clock::Set(fake);
    MonoTime t0 = Clock::Get().Mono();
    fake->SetWall(Date::FromYmd(2024, 3, 15), 23, 59, 59);
    // 23:59:59 plus 1.5 seconds passes midnight, and the stamp drops the half second.
    Clock::Get().Sleep(Millis(1500));
    EXPECT_EQ(Clock::Get().Mono() - t0, Millis(1500));
    EXPECT_EQ(Clock::Get().Wall().Stamp(), "2024-03-16 00:00:00");
    // The clock is shared by the whole process, so later tests need the former one back.
    Clock::Set(prev);
}
