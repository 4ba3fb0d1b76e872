// Latin text to the Bingo's Cyrillic letters and back.
#include <gtest/gtest.h>

#include "base/codepage.h"
#include "core/registry.h"
#include "drivers/telefonia/bingo.h"
#include "support/tempdir.h"

namespace tervan {
namespace {

// A device object with its letter map, never opened.
std::shared_ptr<TBingo> Device() {
    auto d = std::make_shared<TBingo>();
    d->aMap = bingo::Letters();
    return d;
}

std::string Cp852(const char* utf8) { return Utf8ToCp852(utf8); }

TEST(BingoLetters, ToTheDevice) {
    auto d = Device();
    struct Case {
        std::string in;
        std::string out;
        const char* caseOption;
    } cases[] = {
        {"Ljubljana", "\x8A\xF3\xE1\x9A\xE0\xED\xE0", "*"},
        {Cp852("Džak"), "\x8F\xE0\xEA", "*"},
        {Cp852("NJEGOŠ"), "\x8C\xC5\xC3\xCE\xD8", "*"},
        {"Quix 12", "\x51\xF3\xE8\x78\x20\x31\x32", "*"},
        {Cp852("Đ"), "\x80", "*"},
        {"lJ nJ", "\x9A \x9C", "*"},
        {Cp852("dŽ"), "\x9F", "*"},
        // A text holding a byte that doubles as a placeholder code sends
        // that byte's own character as its look-alike, never as a digraph:
        // the square (FEh) has none, the u with double acute (FBh) is a u.
        {"\xFE\xFB", "?\xF3", "*"},
        {"sAVA", "\xD1\xE0\xE2\xE0", "F"},
        {"sava", "\xD1\xC0\xC2\xC0", "A"},
        {"", "", "*"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d->FormatTxt(c.in, "CP_852", "CP_FPR_CYR", c.caseOption), c.out) << Cp852ToUtf8(c.in);
}

TEST(BingoLetters, BackFromTheDevice) {
    auto d = Device();
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\x8A\xF3\xE1\x9A\xE0\xED\xE0", "LJubljana"},
        {"\x8F\xE0\xEA", Cp852("DŽak")},
        {"\xD0", "R"},
        {"\xD1", "S"},
        {"\x90", Cp852("đ")},
        {"\xFA\xFE", "LJnj"},  // codes outside the map that are placeholders
        {"12 ABC", "12 ABC"},
    };
    for (const Case& c : cases) EXPECT_EQ(d->FormatTxt(c.in, "CP_FPR", "CP_852"), c.out) << c.out;
}

TEST(BingoLetters, OnlyTwoDirections) {
    auto d = Device();
    EXPECT_EQ(d->FormatTxt("abc", "CP_852", "CP_FPR"), "");
    EXPECT_EQ(d->FormatTxt("abc", "CP_FPR_CYR", "CP_852"), "");
}

TEST(BingoLetters, MapBuiltByCreateConvertsTheSameTwice) {
    test::TempDir dir;
    SetRegistryPlaces({dir.path().string(), dir.path().string(), "", ""});
    auto d = std::make_shared<TBingo>();
    d->Init(Value(), Value(), Value(), Value());
    d->Create();
    EXPECT_EQ(d->aMap.size(), 30u);
    const std::string once = d->FormatTxt(Cp852("Čačak Ljig Šabac Žabalj"), "CP_852", "CP_FPR_CYR");
    d->Create();
    EXPECT_EQ(d->aMap.size(), 60u);
    EXPECT_EQ(d->FormatTxt(Cp852("Čačak Ljig Šabac Žabalj"), "CP_852", "CP_FPR_CYR"), once);
    EXPECT_EQ(d->FormatTxt(once, "CP_FPR", "CP_852"), Cp852("Čačak LJig Šabac Žabalj"));
    d->Destroy();
    SetRegistryPlaces({});
}

}  // namespace
}  // namespace tervan
