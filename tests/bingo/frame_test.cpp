// The Bingo's frames and number fields, byte for byte.
#include <gtest/gtest.h>

#include "drivers/telefonia/frame.h"
#include "drivers/telefonia/tables.h"
#include "base/codepage.h"

namespace tervan::bingo {
namespace {

// Pack wraps the command and its fields between ESC P and ESC \, each field followed by the
// terminator its kind selects: '^' gives FEh, '*' LF, '@' TAB. The check covers command, fields
// and terminators but not the ESC pairs, and is taken after blanks have replaced control
// characters, as the "#r" row shows.
TEST(BingoFrame, RequestsByteForByte) {
    struct Case {
        const char* command;
        Fields fields;
        // Rows with the check spelled out pin it independently; those that call CalcBCC pin only
        // the layout and rely on the check test below.
        std::string bytes;
    } cases[] = {
        {"*q", {}, std::string("\x1B\x50\x2A\x71\x41\x34\x1B\x5C", 8)},
        {"$p", {{'^', "2"}, {'^', "0"}}, std::string("\x1B\x50\x24\x70\x32\xFE\x30\xFE\x41\x39\x1B\x5C", 12)},
        // A field of another kind is left out, and so is its part of the check.
        {"$p", {{'^', "2"}, {'#', "7"}, {'^', "0"}}, std::string("\x1B\x50\x24\x70\x32\xFE\x30\xFE\x41\x39\x1B\x5C", 12)},
        // The three terminators: TAB, LF, FEh.
        {"*i", {{'*', "7351"}}, "\x1BP*i7351\n" + CalcBCC("*i7351\n") + "\x1B\\"},
        {"*p", {{'@', "1250"}}, "\x1BP*p1250\t" + CalcBCC("*p1250\t") + "\x1B\\"},
        // Control characters and FEh inside a field become blanks: no field
        // and no frame ends early.
        {"#r", {{'*', "A\x1B\\B\tC\nD\xFE" "E"}}, "\x1BP#rA \\B C D E\n" + CalcBCC("#rA \\B C D E\n") + "\x1B\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(Pack(c.command, c.fields), c.bytes) << c.command;
}

TEST(BingoFrame, CheckIsTwoUpperCaseDigits) {
    EXPECT_EQ(CalcBCC(""), "FF");
    // The check is an XOR over the bytes, started from FFh: 2Ah ^ 71h = 5Bh, and 5Bh ^ FFh = A4h.
    EXPECT_EQ(CalcBCC("*q"), "A4");
    // The literal is split because a hex escape takes every hex digit after it, so \xFE0 would be
    // read as one escape.
    EXPECT_EQ(CalcBCC(std::string("$p2\xFE" "0\xFE")), "A9");
    EXPECT_EQ(CalcBCC("\xF0"), "0F");  // leading zero
    EXPECT_EQ(CalcBCC(std::string(1, '\xFF')), "00");
}

// Builds a reply with a correct check over command and raw data, so a row using it can fail only
// for what its data says.
std::string F(const std::string& command, const std::string& data) {
    return "\x1BP" + command + data + CalcBCC(command + data) + "\x1B\\";
}

TEST(BingoFrame, Replies) {
    struct Case {
        const char* what;
        std::string bytes;
        Reply::Kind kind;
        // The number from a "#Z" reply, read as decimal: "00104" gives 104. "003" gives 3 but "00"
        // is Broken, so two digits alone carry no code. Kinds other than Refused expect 0 here.
        int code;
        // Data without the command and check, with TAB and LF turned into FEh. The check is
        // verified on the bytes as received, before that change.
        std::string data;
    } cases[] = {
        {"fields, TAB and LF made FEh", F("$c", "24\t3\t9\n"), Reply::Data, 0, "24\xFE" "3\xFE" "9\xFE"},
        {"no fields", F("*q", ""), Reply::Data, 0, ""},
        {"noise before the frame", "\x00\x13garbage\x1BP" + F("$c", "1\n"), Reply::Data, 0, "1\xFE"},
        {"bytes after the end are dropped", F("$c", "1\n") + "\x1BPxx", Reply::Data, 0, "1\xFE"},
        {"check in lower case", "\x1BP$c1\n" + std::string("a") + CalcBCC("$c1\n").substr(1) + "\x1B\\",
         Reply::Broken, 0, ""},
        {"wrong check", "\x1BP$c1\nFF\x1B\\", Reply::Broken, 0, ""},
        {"end without a start", "$c1\nA0\x1B\\", Reply::Broken, 0, ""},
        {"frame too short", "\x1BPA\x1B\\", Reply::Broken, 0, ""},
        {"refusal", F("#Z", "00104"), Reply::Refused, 104, ""},
        {"refusal with a terminator", F("#Z", "003\n"), Reply::Refused, 3, ""},
        {"refusal with code 0", F("#Z", "000"), Reply::Data, 0, ""},
        {"refusal without a code", F("#Z", "00"), Reply::Broken, 0, ""},
        {"refusal with a wrong check", "\x1BP#Z00104FF\x1B\\", Reply::Broken, 0, ""},
        {"#Z inside the data is no refusal", F("$b", "AB#Z12\t"), Reply::Data, 0, "AB#Z12\xFE"},
    };
    for (const Case& c : cases) {
        Reply r = Unpack(c.bytes);
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.data, c.data) << c.what;
    }
}

// ToPrice counts hundredths and ToQuant thousandths, both rounded: 1.15 * 100 falls just below 115
// in binary, and 0.0005 becomes 0.5, then 1. Results longer than eight characters are refused, and
// the minus sign counts: -99999.99 fits as "-9999999", -100000 does not. ToByte does not scale and
// stops at 999, not 255. Text is refused even when it looks like a number.
TEST(BingoFrame, NumberFields) {
    struct Case {
        std::optional<std::string> (*format)(const Value&);
        Value in;
        std::optional<std::string> out;
    } cases[] = {
        {ToPrice, Value::Number(12.5, 1), "1250"},
        {ToPrice, Value::Number(1.15, 2), "115"},
        {ToPrice, Value(-3), "-300"},
        {ToPrice, Value::Number(999999.99, 2), "99999999"},
        {ToPrice, Value::Number(1000000, 0), std::nullopt},
        {ToPrice, Value::Number(-99999.99, 2), "-9999999"},
        {ToPrice, Value::Number(-100000, 0), std::nullopt},
        {ToPrice, Value("12"), std::nullopt},
        {ToQuant, Value(2), "2000"},
        {ToQuant, Value::Number(1.5, 1), "1500"},
        {ToQuant, Value::Number(0.0005, 4), "1"},
        {ToQuant, Value(100000), std::nullopt},
        {ToByte, Value(2), "2"},
        {ToByte, Value(999), "999"},
        {ToByte, Value(1000), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.format(c.in), c.out) << FormatNumber(c.in);
}

// The tables hold CP852 bytes, so texts are converted before being compared with the UTF-8
// literals here.
TEST(BingoFrame, ErrorTexts) {
    EXPECT_EQ(Cp852ToUtf8(DeviceErrorText(104)), "Pogrešna lozinka.");
    EXPECT_EQ(Cp852ToUtf8(DeviceErrorText(3)), "Pgrešan broj parametara.");
    EXPECT_EQ(Cp852ToUtf8(DeviceErrorText(125)), "Greška pri dodavanju sloga u bazu.");
    // Codes without an entry, 0 included, share one fallback text.
    EXPECT_EQ(Cp852ToUtf8(DeviceErrorText(200)), "Nedokumentovani kod greške");
    EXPECT_EQ(Cp852ToUtf8(DeviceErrorText(0)), "Nedokumentovani kod greške");
    EXPECT_EQ(Cp852ToUtf8(LinkErrorText(31)), "Uređaj se ne odaziva");
    EXPECT_EQ(Cp852ToUtf8(LinkErrorText(43)), "Poruka oštećena, Čeksum nije ispravan.");
    EXPECT_EQ(LinkErrorText(51), "");
}

}  // namespace
}  // namespace tervan::bingo
