/*
 * Checks the text conversions between code page 852, Windows-1250, UTF-8 and UTF-16 against fixed
 * bytes. The same five letters in three encodings serve as input and expected output, so each
 * direction is tested on its own and not merely as a round trip.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/settings.h"
#include "sqlite/sqconv.h"

namespace tervan {
namespace {

const std::string kOem = "\x9F\x86\xA7\xE7\xD0";  // č ć ž š đ in code page 852
const std::string kUtf8 = "\xC4\x8D\xC4\x87\xC5\xBE\xC5\xA1\xC4\x91";
const std::string kAnsi = "\xE8\xE6\x9E\x9A\xF0";  // the same letters in Windows-1250

TEST(SqConvTest, ConvertsBetweenCodePages) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> fn;
        std::string in, out;
    };
    // The dagger, U+2020, is two bytes of 20 in wide form and looks like two blanks, so a blank
    // check on the input would lose it. What 852 lacks, and a broken UTF-8 byte, each become one
    // question mark.
    const std::vector<Case> cases = {
        {"oem to utf8", SQOEMTOUTF8, kOem, kUtf8},
        {"utf8 to oem", SQUTF8TOOEM, kUtf8, kOem},
        {"ansi to utf8", SQANSITOUTF8, kAnsi, kUtf8},
        {"utf8 to ansi", SQUTF8TOANSI, kUtf8, kAnsi},
        {"oem to ansi", SQOEMTOANSI, kOem, kAnsi},
        {"ansi to oem", SQANSITOOEM, kAnsi, kOem},
        {"oem to wide", SQOEMTOWIDE, "A", std::string("A\0", 2)},
        {"wide to oem", SQWIDETOOEM, std::string("A\0", 2), "A"},
        {"dagger to wide", SQUTF8TOWIDE, "\xE2\x80\xA0", "\x20\x20"},
        {"blank-valued wide text is still narrowed", SQWIDETOUTF8, "\x20\x20", "\xE2\x80\xA0"},
        {"letter missing from 852", SQUTF8TOOEM, "a\xE2\x80\xA0" "b", "a?b"},
        {"invalid utf8", SQUTF8TOOEM, "a\xFF" "b", "a?b"},
        {"beyond the basic plane", SQWIDETOUTF8, SQUTF8TOWIDE("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
        {"ascii unchanged", SQOEMTOUTF8, "select 1;", "select 1;"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.name;
    for (auto fn : {SQOEMTOWIDE, SQANSITOWIDE, SQUTF8TOWIDE, SQWIDETOOEM, SQWIDETOANSI, SQWIDETOUTF8, SQOEMTOANSI,
                    SQOEMTOUTF8, SQANSITOOEM, SQANSITOUTF8, SQUTF8TOOEM, SQUTF8TOANSI})
        EXPECT_EQ(fn(""), "");
}

// Settings() is shared by the whole process, so the switch is set before each pair of checks and
// stays at false afterwards.
TEST(SqConvTest, SettingChoosesTheProgramSide) {
    Settings().ansi = true;
    EXPECT_EQ(SqToUtf8(kAnsi), kUtf8);
    EXPECT_EQ(SqFromUtf8(kUtf8), kAnsi);
    Settings().ansi = false;
    EXPECT_EQ(SqToUtf8(kOem), kUtf8);
    EXPECT_EQ(SqFromUtf8(kUtf8), kOem);
}

}  // namespace
}  // namespace tervan
