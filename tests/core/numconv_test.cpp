/*
 * Pins down the conversions between numbers and their decimal, hex, binary and raw-byte forms,
 * mostly as tables of cases run in both directions. A number carries a count of decimal places
 * beside its value, and whole numbers are held apart from floating ones, so the tests look at the
 * text, the places and whether a result is still whole. Digits that cannot be read count as 0
 * instead of raising an error. Widths of hex and byte texts are counted in bytes, and the low end
 * is kept when a value is too long.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/numconv.h"

using namespace tervan;

namespace {

// Built byte by byte so that zero bytes stay in the text; a plain literal would end at the first
// one.
std::string Bytes(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace

TEST(DecimalText, PlacesDecideTheText) {
    // A nil count goes to NTRIM, which writes the number's own places; any other goes to NUM2STR,
    // which rounds or pads to it. Rounding must follow the decimal value: 1.005 is held slightly
    // too low in binary, yet gives 1.01 at two places. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold.
    struct Case { Value n; Value count; const char* text; } cases[] = {
        {Value(0), Value(), "0"},
        {Value(-7), Value(), "-7"},
        {Value(123), Value(), "123"},
        {STR2NUM("12.50"), Value(), "12.50"},
        {Value::Number(1.5, 3), Value(), "1.500"},
        {Value::Number(2.7, 0), Value(), "3"},
        {Value::Number(125.0, 1), Value(), "125.0"},
        {Value::Number(2.5, 1), Value(0), "3"},              // halves away from zero
        {Value::Number(-2.5, 1), Value(0), "-3"},
        {Value::Number(1.005, 3), Value(2), "1.01"},
        {Value::Number(12.3456, 4), Value(2), "12.35"},
        {Value(15), Value(2), "15.00"},
        {Value(9007199254740993LL), Value(1), "9007199254740993.0"},  // whole numbers stay exact
        {Value::Number(1.5, 1), Value(-2), "2"},             // a negative count writes no places
    };
    for (const auto& c : cases) {
        std::string got = c.count.IsNil() ? NTRIM(c.n) : NUM2STR(c.n, c.count).Str();
        EXPECT_EQ(got, c.text);
    }
    EXPECT_EQ(NUM2STR(Value::Number(1.5, 3)).Str(), "1.500");
}

// Leading blanks are skipped and reading stops at the first character that does not fit. The
// digits behind the point set the places, so "12.50" keeps 2. Both ends of the 64-bit range must
// come through exactly.
TEST(DecimalText, Str2NumReadsTheNumberAtTheStart) {
    struct Case { const char* text; const char* ntrim; int places; } cases[] = {
        {"12.50", "12.50", 2}, {"  -3.1x", "-3.1", 1}, {"abc", "0", 0}, {"", "0", 0},
        {"9223372036854775807", "9223372036854775807", 0},
        {"-9223372036854775808", "-9223372036854775808", 0},
    };
    for (const auto& c : cases) {
        Value v = STR2NUM(c.text);
        EXPECT_EQ(NTRIM(v), c.ntrim) << c.text;
        EXPECT_EQ(v.Places(), c.places) << c.text;
    }
    EXPECT_TRUE(STR2NUM("9223372036854775807").IsWhole());
}

// The order matters: 0.29 * 100 is just under 29 in binary, so cutting at once would give 28.
// Rounding to the places first makes it 29, and the cut then goes toward zero, as -2.7 giving -2
// shows.
TEST(DecimalText, Num2IntRoundsToItsPlacesThenCuts) {
    struct Case { Value n; long long want; } cases[] = {
        {Value(100), 100},
        {Value::Number(0.29, 2) * Value(100), 29},    // binary value just below 29
        {Value::Number(1.15, 2) * Value(100), 115},
        {Value::Number(2.7, 1), 2},
        {Value::Number(-2.7, 1), -2},
        {Value::Number(2.7, 0), 3},
        {Value::Number(0.999, 2), 1},                 // rounded to 1.00 first
        {Value(-9223372036854775807LL), -9223372036854775807LL},
    };
    for (const auto& c : cases) {
        Value r = NUM2INT(c.n);
        EXPECT_TRUE(r.IsWhole()) << NTRIM(c.n);
        EXPECT_EQ(r.Int(), c.want) << NTRIM(c.n);
        EXPECT_EQ(r.Places(), 0);
    }
}

TEST(SmallConversions, LogicalsTimesAndReversal) {
    EXPECT_EQ(BOOLTOINT(true), Value(1));
    EXPECT_EQ(BOOLTOINT(false), Value(0));
    EXPECT_FALSE(INTTOBOOL(0).Log());
    EXPECT_FALSE(INTTOBOOL(Value::Number(0.0, 2)).Log());
    // Any value but zero is true, 0.01 included, so the whole part alone must not decide.
    EXPECT_TRUE(INTTOBOOL(-1).Log());
    EXPECT_TRUE(INTTOBOOL(Value::Number(0.01, 2)).Log());

    // Parts are read from the hours on and missing ones are 0: "07" is 7 * 3600 = 25200. An
    // unreadable part is 0 too, so "xx:02:03" is 2 * 60 + 3 = 123.
    struct Case { const char* text; long long secs; } times[] = {
        {"00:01:05", 65}, {"", 0}, {"12:34:56", 45296}, {"07", 25200}, {"xx:02:03", 123}, {"23:59", 86340},
    };
    for (const auto& c : times) EXPECT_EQ(STR2SEC(c.text), Value(c.secs)) << c.text;

    EXPECT_EQ(SWPSTR("ABC").Str(), "CBA");
    EXPECT_EQ(SWPSTR("").Str(), "");
    EXPECT_EQ(SWPSTR(Bytes({0, 1, 0xFF})).Str(), Bytes({0xFF, 1, 0}));
}

// The count is in bytes, two digits each: 300 is "12C" without one and "012C" with 2. A negative
// number has no digits of its own, leaving only the padding.
TEST(Hex, DigitsAndPadding) {
    struct Case { Value n; Value count; const char* hex; } cases[] = {
        {Value(255), Value(), "FF"},
        {Value(300), Value(), "12C"},
        {Value(300), Value(2), "012C"},
        {Value(10), Value(1), "0A"},
        {Value(0), Value(), "0"},
        {Value(0), Value(2), "0000"},
        {Value(-5), Value(), ""},
        {Value(-5), Value(1), "00"},
        {Value::Number(255.9, 1), Value(), "FF"},          // whole part only
        {Value(4294967295LL), Value(), "FFFFFFFF"},
        {Value(9223372036854775807LL), Value(8), "7FFFFFFFFFFFFFFF"},
        {Value(0x1234), Value(1), "34"},                   // too long: the low digits stay
    };
    for (const auto& c : cases) EXPECT_EQ(DEC2HEX(c.n, c.count).Str(), c.hex) << c.hex;

    // A lower-case letter counts 0 but still holds its place, so "1f" is 1 * 16 + 0 = 16. Leading
    // zeros do not count toward the size, even past 16 digits.
    struct Back { const char* hex; long long n; } back[] = {
        {"00FF", 255}, {"FF", 255}, {"012C", 300}, {"00ff", 0}, {"1f", 16}, {"", 0},
        {"7FFFFFFFFFFFFFFF", 9223372036854775807LL}, {"00000000000000000001", 1},
    };
    for (const auto& c : back) {
        Value v = HEX2DEC(c.hex);
        EXPECT_TRUE(v.IsWhole()) << c.hex;
        EXPECT_EQ(v.Int(), c.n) << c.hex;
    }
    EXPECT_EQ(STR2HEX("74", 1).Str(), "4A");
    EXPECT_EQ(STR2HEX("300").Str(), "12C");
    EXPECT_EQ(HEX2STR("012C").Str(), "300");
}

// From 2^63 on the result is a double with no places, and it must not turn negative. Powers of two
// are exact in a double, so those come back digit for digit.
TEST(Hex, ValuesBeyond63BitsKeepTheirMagnitude) {
    Value v = HEX2DEC("FFFFFFFFFFFFFFFF");
    EXPECT_FALSE(v.IsWhole());
    EXPECT_EQ(v.Places(), 0);
    EXPECT_DOUBLE_EQ(v.Num(), 18446744073709551615.0);
    EXPECT_GT(HEX2DEC("8000000000000000").Num(), 0.0);
    EXPECT_DOUBLE_EQ(BYTE2NUM(Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})).Num(), 9223372036854775808.0);
    EXPECT_EQ(DEC2HEX(HEX2DEC("8000000000000000")).Str(), "8000000000000000");
    EXPECT_DOUBLE_EQ(HEX2DEC("100000000000000000").Num(), 295147905179352825856.0);  // 2^68
    EXPECT_EQ(DEC2HEX(HEX2DEC("100000000000000000")).Str(), "100000000000000000");
}

TEST(Binary, DigitsBothWays) {
    const std::string ones(32, '1');
    struct Case { Value n; std::string bin; } cases[] = {
        {Value(0), "0"}, {Value(5), "101"}, {Value(8), "1000"}, {Value(-1), ""}, {Value(4294967295LL), ones},
    };
    for (const auto& c : cases) EXPECT_EQ(DEC2BIN(c.n).Str(), c.bin);
    // Each digit adds its own value, even one that is not binary: "21" is 2 * 2 + 1 = 5. The x in
    // "1x1" adds 0 but holds its place, giving 4 + 0 + 1.
    struct Back { const char* bin; long long n; } back[] = {{"101", 5}, {"", 0}, {"21", 5}, {"1x1", 5}, {"00000001", 1}};
    for (const auto& c : back) EXPECT_EQ(BIN2DEC(c.bin), Value(c.n)) << c.bin;
}

TEST(ByteStrings, WidthsAndByteOrder) {
    // Zeros are put in front up to the count and the swap comes after, so "FF" in 2 bytes is 00
    // FF, or FF 00 swapped. Without a count an empty text still gives one byte.
    struct Case { const char* hex; Value count; bool swap; std::string bytes; } cases[] = {
        {"FF", Value(2), false, Bytes({0x00, 0xFF})},
        {"FF", Value(2), true, Bytes({0xFF, 0x00})},
        {"0100", Value(2), false, Bytes({0x01, 0x00})},
        {"0100", Value(2), true, Bytes({0x00, 0x01})},
        {"", Value(), false, Bytes({0x00})},
        {"4A", Value(), false, "J"},
        {"0a", Value(), false, Bytes({0x00})},             // lower-case letters count 0
        {"1234", Value(1), false, Bytes({0x34})},          // too long: the low byte stays
        {"AB", Value(0), false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HEX2BYTE(c.hex, c.count, c.swap).Str(), c.bytes) << c.hex;

    EXPECT_EQ(BYTE2HEX(Bytes({0x0A})).Str(), "0A");
    EXPECT_EQ(BYTE2HEX(Bytes({0x01, 0x00})).Str(), "0100");
    EXPECT_EQ(BYTE2HEX(Bytes({0x01, 0x00}), true).Str(), "0001");
    EXPECT_EQ(BYTE2HEX("").Str(), "");

    EXPECT_EQ(NUM2BYTE(258, 2).Str(), Bytes({0x01, 0x02}));
    EXPECT_EQ(NUM2BYTE(258, 2, true).Str(), Bytes({0x02, 0x01}));
    EXPECT_EQ(NUM2BYTE(0).Str(), Bytes({0x00}));
    EXPECT_EQ(NUM2BYTE(-5, 4).Str(), std::string(4, '\0'));
    // The same two bytes read both ways: 1 * 256 + 2 = 258, and swapped 2 * 256 + 1 = 513.
    EXPECT_EQ(BYTE2NUM(Bytes({0x01, 0x02})), Value(258));
    EXPECT_EQ(BYTE2NUM(Bytes({0x01, 0x02}), true), Value(513));
    EXPECT_EQ(BYTE2NUM(""), Value(0));
}

TEST(ByteStrings, EightByteFieldsAreExact) {
    // Amounts in hundredths packed little-endian into 8 bytes, as binary
    // protocols carry them; values past 2^53 would be altered by a double.
    for (long long n : {0LL, 1LL, 9007199254740993LL, 1234567890123456789LL, 9223372036854775807LL}) {
        Value bytes = NUM2BYTE(n, 8, true);
        ASSERT_EQ(bytes.Len(), 8u);
        Value back = BYTE2NUM(bytes, true);
        EXPECT_TRUE(back.IsWhole());
        EXPECT_EQ(back.Int(), n);
    }
    // The round trips above would also pass if both directions shared a wrong byte order; this
    // fixes the lowest byte, 08, as the first.
    EXPECT_EQ(NUM2BYTE(0x0102030405060708LL, 8, true).Str(), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
}
