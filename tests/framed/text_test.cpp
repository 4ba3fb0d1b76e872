// Answer fields and the device's letters.
#include "framed_fixture.h"

#include "drivers/framed/framed_text.h"

namespace tervan::framedtest {
namespace {

using Fields = OnScriptedLine<TGp550>;

// Gives one string per letter, so "LNNN" becomes the list of four field types that Extract takes.
std::vector<std::string> T(const std::string& letters) {
    std::vector<std::string> out;
    for (char c : letters) out.emplace_back(1, c);
    return out;
}

// The values as texts: numbers by their value, logicals T/F, dates yyyymmdd.
std::string Shown(const Value& values) {
    std::string out;
    // Value lists count from 1, so the loop runs up to and including Len().
    for (size_t i = 1; i <= values.Len(); ++i) {
        const Value v = values.At(i);
        out += i > 1 ? "|" : "";
        if (v.IsLogical()) out += v.Log() ? "T" : "F";
        else if (v.IsNumber()) out += FormatNumber(v.Num(), 2);
        else if (v.IsDate()) out += v.Dt().Dtos();
        else out += v.Str();
    }
    return out;
}

// The status letter may stand with or without a separator after it. A last C takes the rest,
// separators included, while X skips its field: "1,2,3" read as NXN gives 1 and 3. An impossible
// date comes out as eight blanks, and an empty answer read as NN gives a single zero, not two.
TEST_F(Fields, ExtractTable) {
    struct Case {
        std::string ret, types, sep, shown;
    } cases[] = {
        {"P,100.50,20,0", "LNNN", ",", "T|100.50|20.00|0.00"},
        {"P100.50,20,0", "LNNN", ",", "T|100.50|20.00|0.00"},
        {"P", "L", ",", "T"},
        {"F", "L", ",", "F"},
        {"", "L", ",", "F"},
        {"a,b,c", "CC", ",", "a|b,c"},
        {"a, b", "CC", ",", "a| b"},
        {"a, b,c", "CC", ",", "a|b,c"},
        {"21-06-24 10:15:30 x", "DT", " ", "20240621|10:15:30"},
        {"31-02-24 10:15:30", "DT", " ", "        |10:15:30"},
        {"", "NN", ",", "0.00"},
        {"12abc,abc", "NN", ",", "12.00|0.00"},
        {"1,2,3", "NXN", ",", "1.00|3.00"},
    };
    for (const Case& c : cases) {
        device_->cRet = c.ret;
        EXPECT_EQ(Shown(device_->Extract(T(c.types), c.sep)), c.shown) << c.ret;
    }
    // Extract also rewrites cRet, putting in the separator missing after the status letter, so the
    // field has to be set anew before each call.
    device_->cRet = "P100.50,20,0";
    device_->Extract(T("LNNN"));
    EXPECT_EQ(device_->cRet, "P,100.50,20,0");
}

std::string Bytes(std::initializer_list<int> b) { return B(b); }

// In Cyrillic a letter pair becomes one byte: the eight letters of Ljiljana give six bytes, Lj 138
// and lj 154. The way back is not exact, as 138 returns as LJ. Q has no counterpart and stays 81.
// An unaccepted code page name gives an empty text, and names are case-sensitive.
TEST(DeviceLetters, ConversionTable) {
    // Literals such as "D\xA6" "ep" are split because the hex escape would otherwise swallow the e
    // as another digit.
    struct Case {
        std::string text, from, to, option, out;
    } cases[] = {
        {"Ljiljana", "CP_852", "CP_FPR_CYR", "*", Bytes({138, 232, 154, 224, 237, 224})},
        {Bytes({138, 232, 154, 224, 237, 224}), "CP_FPR", "CP_852", "*", "LJiljana"},
        {"D\xA6" "ep", "CP_852", "CP_FPR_CYR", "*", Bytes({143, 229, 239})},
        {Bytes({143, 229, 239}), "CP_FPR", "CP_852", "*", "D\xA6" "ep"},
        {"\xD1or\xD0" "e", "CP_852", "CP_FPR_LAT", "*", Bytes({218, 111, 114, 250, 101})},
        {Bytes({218, 111, 114, 250, 101}), "CP_FPR", "CP_852", "*", "\xD1or\xD0" "e"},
        {"Quiz", "CP_852", "CP_FPR_CYR", "*", Bytes({81, 243, 232, 231})},
        {"lJ", "CP_852", "CP_FPR_CYR", "*", Bytes({154})},
        {"lJ", "CP_852", "CP_FPR_LAT", "*", "lJ"},
        {"12, 3.5-!", "CP_852", "CP_FPR_CYR", "*", "12, 3.5-!"},
        {"aNA", "CP_852", "CP_FPR_LAT", "F", "Ana"},
        {"aNA", "CP_852", "CP_FPR_LAT", "A", "ANA"},
        {"abc", "CP_FPR_LAT", "CP_852", "*", ""},
        {"abc", "CP_852", "cp_fpr_lat", "*", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framed::FormatTxt(c.text, c.from, c.to, c.option), c.out) << c.text << " " << c.to;
}

TEST(DeviceLetters, NoConversionGivesANulByte) {
    std::string all;
    // In ascending order no neighbours form a pair such as l and j, so nothing merges and each
    // position in the output still matches its input byte.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char* to : {"CP_FPR_LAT", "CP_FPR_CYR"}) {
        const std::string out = framed::FormatTxt(framed::DeviceText(all), "CP_852", to);
        EXPECT_EQ(out.find('\0'), std::string::npos) << to;
        EXPECT_EQ(out.substr(0, 32), std::string(32, ' ')) << to;  // control characters are blanks
        EXPECT_EQ(static_cast<unsigned char>(out[255]), ' ') << to;  // the no-break space too
    }
    const std::string back = framed::FormatTxt(all, "CP_FPR", "CP_852");
    EXPECT_EQ(back.find('\0'), std::string::npos);
}

// The group is a position in the table, counted from 0, and not a distance between codes: 202 lies
// 10 above 192 yet is group 8. No match gives -1, since 0 is a real group.
TEST(DeviceLetters, TaxLetters) {
    EXPECT_EQ(framed::kTaxLetters[3], 128);
    EXPECT_EQ(framed::TaxGroupOf(Bytes({202})), 8);
    EXPECT_EQ(framed::TaxGroupOf(Bytes({192})), 0);
    EXPECT_EQ(framed::TaxGroupOf("A"), -1);
    EXPECT_EQ(framed::TaxGroupOf(""), -1);
}

}  // namespace
}  // namespace tervan::framedtest
