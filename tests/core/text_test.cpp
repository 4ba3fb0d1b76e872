#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "core/text.h"

using namespace tervan;

namespace {

std::vector<std::string> Texts(const Value& arr) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= arr.Len(); ++i) out.push_back(arr.At(i).Str());
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Quote, WrapsWithoutEscaping) {
    EXPECT_EQ(QUOTELITERAL(""), "''");
    EXPECT_EQ(QUOTELITERAL("O'Hara"), "'O'Hara'");
    EXPECT_EQ(QUOTEDOUBLE("a\"b"), "\"a\"b\"");
}

TEST(Fpnaziv, CleansAndFits) {
    struct Case { const char* name; Value width; const char* out; } cases[] = {
        {"  Mleko   1l    3.2%  ", Value(30), "Mleko 1l 3.2%                 "},
        {"Jogurt  vocni", Value(7), "Jogurt "},   // a cut may end in a blank
        {"  a   b  ", Value(), "a b"},
        {"  a   b  ", Value(0), "a b"},
        {"  a   b  ", Value(-4), "a b"},           // a negative width counts as 0
        {"     ", Value(), ""},
        {"     ", Value(3), "   "},
        {"a  \t  b", Value(), "a \t b"},            // only code 32 is a blank
    };
    for (const auto& c : cases) EXPECT_EQ(FPNAZIV(c.name, c.width), c.out) << '[' << c.name << ']';
}

TEST(Fpnaziv, CodeAndNameFitAsIfJoinedByABlank) {
    struct Case { const char* code; const char* name; Value width; } cases[] = {
        {"12345", "Vrlo dugacak naziv artikla koji ne staje", Value(30)},
        {"", "  Mleko  ", Value(10)},   // an empty code leaves no blank in front
        {"  7 ", "  Mleko  ", Value()}, // the blanks where the two meet become one
        {"123", "", Value()},           // nor a blank at the end
        {"123", "", Value(5)},
        {"1234567", "Hleb", Value(4)},  // cut inside the code
        {"1234", "Hleb", Value(5)},     // cut at the blank between them
        {"  ", "   ", Value(2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FPNAZIV(std::string(c.code), std::string(c.name), c.width),
                  FPNAZIV(std::string(c.code) + " " + c.name, c.width))
            << '[' << c.code << "|" << c.name << ']';
}

TEST(Url, EscapesTheEighteenReservedCharacters) {
    const std::string reserved = "!#$&'()*+,/:;=?@[]";
    EXPECT_EQ(URLESCAPE(reserved), "%21%23%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
    EXPECT_EQ(URLUNESCAPE(URLESCAPE(reserved)), reserved);
    EXPECT_EQ(URLESCAPE("100% a\x9F"), "100% a\x9F");
    EXPECT_EQ(URLUNESCAPE("%2f%2F"), "%2f/");
    // A code already in the text turns into its character.
    EXPECT_EQ(URLUNESCAPE(URLESCAPE("a%21")), "a!");
}

TEST(ParseString, SplitsAtTheDelimiter) {
    struct Case { const char* text; Value delim; Lines items; } cases[] = {
        {"", Value(), {""}},
        {";", Value(), {"", ""}},
        {";;", Value(), {"", "", ""}},
        {"a;;b", Value(), {"a", "", "b"}},
        {" a ; b ", Value(), {"a", " b "}},        // the last item keeps its blanks
        {"a;b;", Value(), {"a", "b", ""}},
        {"a; ", Value(), {"a", ""}},
        {"a;\t\r\n", Value(), {"a", ""}},         // white space after the last delimiter
        {"a;  x", Value(), {"a", "  x"}},
        {"PRO;000123;Mleko;1;2.000;89.90", Value(), {"PRO", "000123", "Mleko", "1", "2.000", "89.90"}},
        {"Galeb_Fp550", Value("_"), {"Galeb", "Fp550"}},
        {"a<>b<>c", Value("<>"), {"a", "b", "c"}},
        {"a;b", Value(""), {"a;b"}},                // an empty delimiter never matches
        {"no delimiter ", Value(), {"no delimiter "}},
    };
    for (const auto& c : cases) EXPECT_EQ(Texts(PARSESTRING(c.text, c.delim)), c.items) << '[' << c.text << ']';
    EXPECT_EQ(Texts(PARSESTRING()), Lines{""});
}

TEST(ParseString, EvaluateModeReadsLiteralsOnly) {
    Value items = PARSESTRING("12; -1.50;\"a;b\";'x';[y];.T.;.n.;0d20240229;{^2024-12-31};NIL;1+1;Date();0d20230229;12abc",
                              Value(), Value(true));
    ASSERT_EQ(items.Len(), 15u);  // the quoted ";" splits like any other
    EXPECT_EQ(items.At(1).Num(), 12);
    EXPECT_EQ(items.At(2).Num(), -1.5);
    EXPECT_EQ(items.At(2).Places(), 2);
    EXPECT_TRUE(items.At(3).IsNil());  // "\"a" alone is no literal
    EXPECT_EQ(items.At(5).Str(), "x");
    EXPECT_EQ(items.At(6).Str(), "y");
    EXPECT_TRUE(items.At(7).Log());
    EXPECT_FALSE(items.At(8).Log());
    EXPECT_TRUE(items.At(8).IsLogical());
    EXPECT_EQ(items.At(9).Dt().Dtos(), "20240229");
    EXPECT_EQ(items.At(10).Dt().Dtos(), "20241231");
    // NIL, expressions, a date that does not exist and a number with text after it give NIL.
    for (size_t i : {11, 12, 13, 14, 15}) EXPECT_TRUE(items.At(i).IsNil()) << i;
    // The empty item after a closing delimiter stays the empty text.
    Value tail = PARSESTRING("1;", Value(), Value(true));
    ASSERT_EQ(tail.Len(), 2u);
    EXPECT_EQ(tail.At(1).Num(), 1);
    EXPECT_EQ(tail.At(2).Str(), "");
}

TEST(TextToArray, SplitsIntoLines) {
    struct Case { const char* text; Lines lines; } cases[] = {
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\r\nB", {"A", "B"}},
        {"A\r\r\nB", {"A", "", "B"}},
        {"A\nB", {"A\nB"}},
        {"A\tB", {"AB"}},
        {"X", {"X"}},
        {"\r\n", {""}},
        {"", {}},
        {"A\rB\r", {"A", "B"}},
        // TABs go after the line ends are found: a TAB between CR and LF
        // leaves the LF to the next line, and a last line of TABs is none.
        {"A\r\t\nB", {"A", "\nB"}},
        {"A\t\r\nB\r\t", {"A", "B"}},
        {"INF;a\r\nPRO;1;x;0;1;2\r\nUPL;2;0;0 end", {"INF;a", "PRO;1;x;0;1;2", "UPL;2;0;0 end"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Texts(TEXTTOARRAY(c.text)), c.lines) << c.text;
    EXPECT_EQ(TEXTTOARRAY().Len(), 0u);
}

TEST(TextToArray, KeepsALongLastLine) {
    std::string rest(5000, 'x');
    EXPECT_EQ(Texts(TEXTTOARRAY("a\r\n" + rest)), (Lines{"a", rest}));
}

class ExtractString : public ::testing::Test {
protected:
    void SetUp() override { saved_ = Settings(); }
    void TearDown() override { Settings() = saved_; }

    static Value Table(std::initializer_list<Value> entries) { return Value::NewArray(entries); }
    static Value Field(const char* name, Value width, const char* type = nullptr) {
        return type ? Value::NewArray({name, width, type}) : Value::NewArray({name, width});
    }
    // The value of the first pair named `name`.
    static Value Get(const Value& pairs, const std::string& name) {
        for (size_t i = 1; i <= pairs.Len(); ++i)
            if (pairs.At(i).At(1).Str() == name) return pairs.At(i).At(2);
        return Value("<none>");
    }

    RunSettings saved_;
};

TEST_F(ExtractString, CutsPaddedTextFields) {
    Value pairs = EXTRACTSTRING("200Mleko", Table({Field("Red", 3, "C"), Field("Naziv", 10, "c")}));
    ASSERT_EQ(pairs.Len(), 2u);
    EXPECT_EQ(pairs.At(1).At(1).Str(), "Red");
    EXPECT_EQ(pairs.At(1).At(2).Str(), "200");
    EXPECT_EQ(pairs.At(2).At(2).Str(), "Mleko     ");
    // Characters beyond the total width are ignored; a two-element entry is text.
    EXPECT_EQ(Get(EXTRACTSTRING("ABCDEFG", Table({Field("A", 2), Field("B", 3)})), "B").Str(), "CDE");
    EXPECT_EQ(EXTRACTSTRING("anything", Table({})).Len(), 0u);
    EXPECT_EQ(EXTRACTSTRING().Len(), 0u);
}

TEST_F(ExtractString, ReadsTypedFields) {
    Settings().dateFormat = "dd.mm.yyyy";
    Settings().epoch = 1991;
    const Date day = Date::FromYmd(2024, 3, 15);
    struct Case { const char* text; const char* type; Value want; } cases[] = {
        {"  0012.50", "N", Value::Number(12.5, 2)},
        {"abc", "N", Value(0)},
        {"-3x", "N", Value(-3)},
        {"15.03.2024", "D", day},
        {"20240315", "D", day},
        {"15.03.24", "D", day},
        {"15.03.90", "D", Date::FromYmd(2090, 3, 15)},   // before the epoch: next century
        {"2024.3", "D", Date()},
        {"00000000", "D", Date()},
        {"Y", "L", Value(true)}, {"D", "L", Value(true)}, {"T", "L", Value(true)}, {"1", "L", Value(true)},
        {"N", "L", Value(false)}, {"0", "L", Value(false)}, {"y", "L", Value(false)}, {" ", "L", Value(false)},
    };
    for (const auto& c : cases) {
        Value width(static_cast<int>(std::string(c.text).size()));
        Value got = Get(EXTRACTSTRING(c.text, Table({Field("F", width, c.type)})), "F");
        EXPECT_EQ(got, c.want) << c.type << " [" << c.text << "] got " << got.TypeLetter();
    }
    EXPECT_EQ(Get(EXTRACTSTRING("  0012.50", Table({Field("F", 9, "n")})), "F").Places(), 2);
}

TEST_F(ExtractString, UnknownTypeSkipsItsWidthAndNegativeWidthIsZero) {
    Value pairs = EXTRACTSTRING("AAxxBB", Table({Field("A", 2), Field("X", 2, "X"), Field("B", 2)}));
    ASSERT_EQ(pairs.Len(), 2u);
    EXPECT_EQ(Get(pairs, "B").Str(), "BB");
    EXPECT_EQ(Get(pairs, "X").Str(), "<none>");

    // A record shorter than its fixed fields: the variable field is empty, the
    // fields after it read on from where it started.
    pairs = EXTRACTSTRING("300", Table({Field("Red", 3), Field("Iznos", -2, "N"), Field("Vrsta", 2, "N")}));
    ASSERT_EQ(pairs.Len(), 3u);
    EXPECT_EQ(Get(pairs, "Iznos"), Value(0));
    EXPECT_EQ(Get(pairs, "Vrsta"), Value(0));
    pairs = EXTRACTSTRING("AB12", Table({Field("A", 2), Field("Gap", -5), Field("N", 2, "N"), Field("M", Value(), "C"),
                                         Field("L", -1, "L")}));
    EXPECT_EQ(Get(pairs, "Gap").Str(), "");
    EXPECT_EQ(Get(pairs, "L"), Value(false));
    EXPECT_EQ(Get(pairs, "N"), Value(12));
    EXPECT_EQ(Get(pairs, "M").Str(), "");
}
