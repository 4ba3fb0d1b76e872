/*
 * Checks how typed values turn into raw bytes and back, first for single fields and then for
 * structures built from a text definition. A field takes a value through SetData or bytes through
 * SetByte, and GetData and GetByte give back either form. A TypeDefine only holds its text until
 * Create parses it into rows of fields; after that SetNoIVar and GetNoIVar reach the rows by name,
 * GetData packs them into one string and SetData spreads such a string over them. Integers are
 * stored low byte first, and refusals arrive as ParameterError or DefinitionError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "types/zodevu.h"

using namespace zodevu;
using tervan::Value;

namespace {

// Builds a string by count, so zero bytes stay in it, which a plain literal would end at. Values
// are given as 0 to 255; 200 becomes the byte 0xC8 whether char is signed or not.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Without a type word the field gets a nil Value and falls back on its class's own word, such as
// BYTE for Type_I1U.
template <class T>
std::shared_ptr<Field> Make(const char* type = nullptr) {
    return std::make_shared<T>(type ? Value(type) : Value());
}

// Assigning `v` raises the parameter error carrying the value, and the
// held value stays as it was.
void ExpectRejected(Field& f, const Value& v) {
    // Taken before the attempt, so a field that stores first and checks afterwards fails the last
    // comparison.
    const Value before = f.Held();
    try {
        f.SetData(v);
        ADD_FAILURE() << f.ClassName() << " took a value it cannot hold";
    } catch (const ParameterError& e) {
        EXPECT_EQ(e.Args().Len(), 1u);
        const Value r = e.Rejected();
        // Numbers are also compared by value alone, and NaN needs its own branch because it is not
        // equal even to itself.
        EXPECT_TRUE(r == v || (v.IsNumber() && (r.Num() == v.Num() || (std::isnan(r.Num()) && std::isnan(v.Num())))));
    }
    EXPECT_TRUE(f.Held() == before);
}

}  // namespace

TEST(FieldTypes, IntegerRangesEdgesAndByteOrder) {
    struct Case {
        std::shared_ptr<Field> f;
        double min, max;
        std::string minBytes, maxBytes;
    };
    // The byte strings pin the order: -32768 is 0x8000 and must come out as 00 80, low byte first.
    const Case cases[] = {
        {Make<Type_I1S>(), -128, 127, Bytes({0x80}), Bytes({0x7F})},
        {Make<Type_I1U>(), 0, 255, Bytes({0}), Bytes({0xFF})},
        {Make<Type_I2S>(), -32768, 32767, Bytes({0x00, 0x80}), Bytes({0xFF, 0x7F})},
        {Make<Type_I2U>(), 0, 65535, Bytes({0, 0}), Bytes({0xFF, 0xFF})},
        {Make<Type_I4S>(), -2147483648.0, 2147483647.0, Bytes({0, 0, 0, 0x80}), Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
        {Make<Type_I4U>(), 0, 4294967295.0, Bytes({0, 0, 0, 0}), Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f->ClassName());
        Field& f = *c.f;
        EXPECT_EQ(f.Held().Num(), 0);
        f.SetData(Value::Number(c.min, 0));
        EXPECT_EQ(f.GetByte(), c.minBytes);
        f.SetData(Value::Number(c.max, 0));
        EXPECT_EQ(f.GetByte(), c.maxBytes);
        // One step past either end must fail. The limits are doubles, so even 4294967295 + 1 is
        // exact and cannot round back into the range.
        ExpectRejected(f, Value::Number(c.max + 1, 0));
        ExpectRejected(f, Value::Number(c.min - 1, 0));
        ExpectRejected(f, Value("1"));
        ExpectRejected(f, Value::Number(std::numeric_limits<double>::quiet_NaN(), 0));
        // The binary form reads back to the same value.
        f.SetByte(Value(c.minBytes));
        EXPECT_EQ(f.GetData().Num(), c.min);
        f.SetByte(Value(c.maxBytes));
        EXPECT_EQ(f.GetData().Num(), c.max);
    }
}

TEST(FieldTypes, ByteConversionsOfTheEdgeCases) {
    auto i1s = Make<Type_I1S>();
    i1s->SetData(Value(-1));
    EXPECT_EQ(i1s->GetByte(), Bytes({255}));
    // The top bit makes a signed byte negative: 200 - 256 = -56.
    i1s->SetByte(Value(Bytes({200})));
    EXPECT_EQ(i1s->GetData().Num(), -56);
    // Empty bytes are accepted and read as zero, not refused.
    i1s->SetByte(Value(""));
    EXPECT_EQ(i1s->GetData().Num(), 0);

    auto i2s = Make<Type_I2S>();
    i2s->SetData(Value(-2));
    EXPECT_EQ(i2s->GetByte(), Bytes({254, 255}));
    i2s->SetByte(Value(Bytes({0, 128})));
    EXPECT_EQ(i2s->GetData().Num(), -32768);

    auto i4s = Make<Type_I4S>();
    i4s->SetByte(Value(Bytes({255, 255, 255, 255})));
    EXPECT_EQ(i4s->GetData().Num(), -1);
    // Missing bytes of a short text count as zero.
    auto i4u = Make<Type_I4U>();
    i4u->SetByte(Value(Bytes({1, 2})));
    // The two bytes given are the low ones: 1 + 2 * 256 = 513, with the upper two taken as zero.
    EXPECT_EQ(i4u->GetData().Num(), 0x0201);
    // SetByte wants text; a number is refused even where SetData would take it.
    EXPECT_THROW(i4u->SetByte(Value(5)), ParameterError);

    // A fraction is kept as given and dropped only in the binary form.
    auto i1u = Make<Type_I1U>();
    i1u->SetData(Value::Number(1.5, 1));
    EXPECT_EQ(i1u->GetData().Num(), 1.5);
    EXPECT_EQ(i1u->GetByte(), Bytes({1}));
}

TEST(FieldTypes, BooleanOnlyForTheBooleanKeyword) {
    // The type word switches the field to logical values. It is matched without regard to case or
    // outer blanks, and Type() returns it trimmed but in the case given.
    auto b = Make<Type_I1U>(" boolean ");
    EXPECT_EQ(b->Type(), "boolean");
    b->SetData(Value(true));
    EXPECT_TRUE(b->GetData().IsLogical() && b->GetData().Log());
    EXPECT_EQ(b->GetByte(), Bytes({1}));
    // A number is still accepted: 2 reads as true, yet its byte stays 2 and is not reduced to 1.
    b->SetData(Value(2));
    EXPECT_TRUE(b->GetData().Log());
    EXPECT_EQ(b->GetByte(), Bytes({2}));

    auto byte = Make<Type_I1U>();
    EXPECT_EQ(byte->Type(), "BYTE");
    // The same class with its default word refuses a logical, so the word decides and not the C++
    // type.
    ExpectRejected(*byte, Value(true));
}

TEST(FieldTypes, TextFields) {
    // The second argument is the fixed length. Shorter text is filled with blanks and longer text
    // is cut without an error, so the packed size stays 5.
    Type_C1B five(Value(), Value(5));
    EXPECT_EQ(five.Length(), 5);
    EXPECT_EQ(five.GetByte(), "     ");
    five.SetData(Value("abc"));
    EXPECT_EQ(five.GetData().Str(), "abc  ");
    five.SetData(Value("abcdefg"));
    EXPECT_EQ(five.GetByte(), "abcde");
    ExpectRejected(five, Value(3));

    Type_C1B one;
    EXPECT_EQ(one.Length(), 1);
    EXPECT_EQ(one.GetByte(), " ");
    EXPECT_EQ(one.Type(), "CHAR");

    Type_STR s;
    EXPECT_EQ(s.Type(), "LPSTR");
    // An empty text still packs to its terminator, so this field takes at least one byte here.
    EXPECT_EQ(s.GetByte(), std::string(1, '\0'));
    s.SetData(Value("abc"));
    // The length counts the terminator: three characters and one zero byte.
    EXPECT_EQ(s.Length(), 4);
    EXPECT_EQ(s.GetByte(), std::string("abc\0", 4));
    const std::string held("ab\0cd", 5);
    // Bytes set this way are held exactly, with the inner zero kept and no terminator added, hence
    // length 5 and not 6.
    s.SetByte(Value(held));
    EXPECT_EQ(s.GetByte(), held);
    EXPECT_EQ(s.Length(), 5);
    ExpectRejected(s, Value(1));
    EXPECT_EQ(s.Length(), 5);
}

TEST(FieldTypes, MembersByName) {
    auto f = Make<Type_I2U>();
    f->SetNoIVar("byte", Value(Bytes({1, 1})));
    // Member names ignore case, and setting the bytes changes the value too: 1 + 1 * 256 = 257.
    EXPECT_EQ(f->GetNoIVar("VALUE").Num(), 257);
    EXPECT_EQ(f->GetNoIVar("Byte").Str(), Bytes({1, 1}));
    // The whole name must match; "Bytes" is not taken for "Byte", and an unknown name on a field
    // throws.
    EXPECT_THROW(f->GetNoIVar("Bytes"), ParameterError);
    try {
        // Assigning to this name is refused, and the error carries the value that was offered.
        f->SetNoIVar("MinValue", Value(1));
        ADD_FAILURE();
    } catch (const ParameterError& e) {
        EXPECT_EQ(e.Rejected().Num(), 1);
    }
    // The classes are made once and make instances with New.
    EXPECT_EQ(TYPE_I2U().get(), TYPE_I2U().get());
    // New passes its arguments on as type word and length, so the new field starts as three
    // blanks.
    Value obj = TYPE_C1B()->Call("New", {Value("UCHAR"), Value(3)});
    ASSERT_TRUE(obj.IsObject());
    EXPECT_EQ(obj.Obj()->GetNoIVar("Byte").Str(), "   ");
    EXPECT_EQ(obj.Obj()->GetNoIVar("Type").Str(), "UCHAR");
}

TEST(TypeDefineTest, BuildsMembersFromTheDefinition) {
    struct Case {
        const char* def;
        int length;
        int rows;
        const char* firstName;
        const char* firstType;
    };
    // The length is the byte total after Create. An LPSTR counts one byte while empty, so LPSTR
    // and WORD give 3, and a bit group counts its unit once, so two 4-bit BYTE rows and a WORD
    // also give 3. Type words are upper-cased. A colon opens a bit width only after a blank; in
    // "x:3" it belongs to the name.
    const Case cases[] = {
        {"INT a, INT b", 8, 2, "a", "INT"},
        {"CHAR name[10]", 10, 1, "name", "CHAR"},
        {"dword x", 4, 1, "x", "DWORD"},
        {"INT   a", 4, 1, "a", "INT"},
        {"LONG x:3", 4, 1, "x:3", "LONG"},
        {"LONG x : 3", 4, 1, "x", "LONG"},
        {"HAR x", 1, 1, "x", "HAR"},       // tail of CHAR; no length: one character
        {"CHAR c, BYTE b", 2, 2, "c", "CHAR"},
        {"LPSTR s, WORD w", 3, 2, "s", "LPSTR"},
        {"BYTE a :4, BYTE b :4, WORD c", 3, 3, "a", "BYTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        TypeDefine t(c.def);
        t.Create();
        EXPECT_EQ(t.Length(), c.length);
        ASSERT_EQ(static_cast<int>(t.Rows().size()), c.rows);
        EXPECT_EQ(t.Rows()[0].name, c.firstName);
        EXPECT_EQ(t.Rows()[0].field->Type(), c.firstType);
    }
    // A tab is part of a word.
    TypeDefine tab("INT\ta");
    EXPECT_THROW(tab.Create(), DefinitionError);
    // 39 blanks leave two: the name word is empty.
    TypeDefine wide("INT" + std::string(39, ' ') + "a");
    wide.Create();
    ASSERT_EQ(wide.Rows().size(), 1u);
    EXPECT_EQ(wide.Rows()[0].name, "");
}

TEST(TypeDefineTest, BadDefinitionItems) {
    // Covers an empty definition, empty items between or after commas, a missing name, unknown
    // types and a negative bit width.
    const char* bad[] = {"", "INT a,", "INT a,,INT b", "INT", "FLOAT f", "INT64 q", "FOO x", "BYTE a :-3"};
    for (const char* def : bad) {
        SCOPED_TRACE(def);
        TypeDefine t(def);
        // The constructor accepts bad text; the error comes from Create.
        EXPECT_THROW(t.Create(), DefinitionError);
    }
    // Rows built before the bad item stay.
    TypeDefine t("INT a, FOO x");
    EXPECT_THROW(t.Create(), DefinitionError);
    EXPECT_EQ(t.Rows().size(), 1u);
    // A row continuing a bit group of an unknown type is kept, and refused when reached.
    TypeDefine g("BYTE a :3, FOO b :5, WORD c");
    // Create passes here because FOO sits inside a group opened by a BYTE row; the unknown type
    // only surfaces when the rows are packed or measured.
    g.Create();
    EXPECT_EQ(g.Rows().size(), 3u);
    EXPECT_THROW(g.GetData(), DefinitionError);
    EXPECT_THROW(g.SizeOf(), DefinitionError);
}

TEST(TypeDefineTest, PacksAndUnpacksEveryFieldKind) {
    TypeDefine t(
        "INT8 a, BYTE b, SHORT c, WORD d, LONG e, DWORD f, CHAR name[4], BOOLEAN ok, "
        "WORD hi :4, WORD mid :8, WORD lo :4, LPSTR s");
    t.Create();
    // The three WORD rows share one unit of 2 bytes, and the still empty LPSTR adds the last 1,
    // which makes 22.
    EXPECT_EQ(t.Length(), 1 + 1 + 2 + 2 + 4 + 4 + 4 + 1 + 2 + 1);
    t.SetNoIVar("a", Value(-5));
    t.SetNoIVar("B", Value(200));
    t.SetNoIVar("c", Value(-300));
    t.SetNoIVar("d", Value(60000));
    t.SetNoIVar("e", Value(-70000));
    t.SetNoIVar("f", Value::Number(4000000000.0, 0));
    t.SetNoIVar("name", Value("ab"));
    t.SetNoIVar("ok", Value(true));
    t.SetNoIVar("hi", Value(0xA));
    t.SetNoIVar("mid", Value(0x5C));
    t.SetNoIVar("lo", Value(0x3));
    t.SetNoIVar("s", Value("xy"));
    // Multi-byte numbers go low byte first: -300 is 0xFED4 and gives D4 FE. The bit group fills
    // its WORD from the top, A then 5C then 3, making 0xA5C3, stored as C3 A5.
    const std::string packed = t.GetData();
    EXPECT_EQ(packed,
              Bytes({0xFB, 200, 0xD4, 0xFE, 0x60, 0xEA, 0x90, 0xEE, 0xFE, 0xFF, 0x00, 0x28, 0x6B, 0xEE}) + "ab  " +
                  Bytes({1}) + Bytes({0xC3, 0xA5}) + std::string("xy\0", 3));
    EXPECT_EQ(t.GetNoIVar("Value").Str(), packed);

    TypeDefine u(t.Def());
    u.Create();
    // A zero-terminated text takes as many bytes as it holds now.
    u.SetNoIVar("s", Value("zz"));
    // The placeholder "zz" plus its terminator holds 3 bytes, which is what lets this call hand
    // "xy" and its zero to s; a fresh s would take a single byte.
    u.SetData(packed);
    EXPECT_EQ(u.GetNoIVar("s").Str(), std::string("xy\0", 3));
    EXPECT_EQ(u.GetData(), packed);
    EXPECT_EQ(u.GetNoIVar("a").Num(), -5);
    EXPECT_EQ(u.GetNoIVar("f").Num(), 4000000000.0);
    EXPECT_EQ(u.GetNoIVar("name").Str(), "ab  ");
    EXPECT_TRUE(u.GetNoIVar("ok").Log());
    EXPECT_EQ(u.GetNoIVar("hi").Num(), 0xA);
    EXPECT_EQ(u.GetNoIVar("mid").Num(), 0x5C);
    EXPECT_EQ(u.GetNoIVar("lo").Num(), 0x3);
    // Unlike a single field, a structure answers nil for an unknown name and does not throw.
    EXPECT_TRUE(u.GetNoIVar("nothing").IsNil());
    u.SetNoIVar("nothing", Value(1));  // ignored

    // At counts from 1. Column 1 is the unit number, 3 the type and 5 the bit width, so rows 9 and
    // 11, both in the WORD group, show unit 9.
    Value rows = u.AsArray();
    ASSERT_EQ(rows.Len(), 12u);
    EXPECT_EQ(rows.At(9).At(1).Num(), 9);    // the group's unit
    EXPECT_EQ(rows.At(11).At(1).Num(), 9);
    EXPECT_EQ(rows.At(11).At(3).Str(), "WORD");
    EXPECT_EQ(rows.At(11).At(5).Num(), 4);
}

TEST(TypeDefineTest, BitGroups) {
    TypeDefine t("BYTE a :3, BYTE b :5");
    t.Create();
    EXPECT_EQ(t.Length(), 1);
    // Length counts the shared byte once, while SizeOf gives 2 for the same two rows.
    EXPECT_EQ(t.SizeOf(), 2);
    EXPECT_EQ(t.Rows()[1].unit, 1);
    // 165 is 10100101: the top three bits 101 give 5 and the lower five 00101 give 5 as well.
    t.SetData(Bytes({165}));
    EXPECT_EQ(t.GetNoIVar("a").Num(), 5);
    EXPECT_EQ(t.GetNoIVar("b").Num(), 5);
    EXPECT_EQ(t.GetData(), Bytes({165}));

    // A group that does not fill its unit reads back unchanged: the first
    // member in the highest bits both ways.
    TypeDefine p("BYTE a :2, BYTE b :3, WORD w");
    p.Create();
    p.SetNoIVar("a", Value(3));
    p.SetNoIVar("b", Value(1));
    p.SetNoIVar("w", Value(7));
    const std::string packed = p.GetData();
    EXPECT_EQ(packed, Bytes({0xC8, 7, 0}));  // 11 001 000
    TypeDefine q(p.Def());
    q.Create();
    q.SetData(packed);
    EXPECT_EQ(q.GetNoIVar("a").Num(), 3);
    EXPECT_EQ(q.GetNoIVar("b").Num(), 1);
    EXPECT_EQ(q.GetData(), packed);

    // A group at the end; a unit of a signed type with its top bit set.
    TypeDefine s("WORD w, INT8 x :1, INT8 y :7");
    s.Create();
    s.SetData(Bytes({1, 0, 0x81}));
    // Bit members read as unsigned even in an INT8 unit: 0x81 splits into 1 and 0000001, and the
    // single set bit is 1, not -1.
    EXPECT_EQ(s.GetNoIVar("x").Num(), 1);
    EXPECT_EQ(s.GetNoIVar("y").Num(), 1);
    EXPECT_EQ(s.GetData(), Bytes({1, 0, 0x81}));

    // A value wider than its field, or negative, is refused, never cut.
    p.SetNoIVar("a", Value(4));
    // The assignment itself passes, as a row does not check its width; 4 needs three bits and a
    // has two, so packing throws.
    EXPECT_THROW(p.GetData(), ParameterError);
    s.SetNoIVar("y", Value(-1));
    EXPECT_THROW(s.GetData(), ParameterError);
    // Widths adding up past the unit are refused too.
    TypeDefine over("BYTE a :6, BYTE b :6");
    over.Create();
    over.SetNoIVar("a", Value(1));
    // 6 + 6 bits exceed the 8 of a BYTE. Create lets this through and packing refuses it, even
    // though the value 1 would fit.
    EXPECT_THROW(over.GetData(), ParameterError);
}

TEST(TypeDefineTest, ShortInputRepeatedCreateAndHelpers) {
    TypeDefine t("WORD a, DWORD b, CHAR c[3]");
    t.Create();
    // Three bytes for a 9-byte structure: a takes two, b gets the 2 with zeros above it, and c,
    // left with nothing, becomes blanks.
    t.SetData(Bytes({1, 0, 2}));
    EXPECT_EQ(t.GetNoIVar("a").Num(), 1);
    EXPECT_EQ(t.GetNoIVar("b").Num(), 2);
    EXPECT_EQ(t.GetNoIVar("c").Str(), "   ");

    t.Create();
    // A second Create appends to the rows and does not replace them: 3 rows become 6 and 9 bytes
    // become 18.
    EXPECT_EQ(t.Rows().size(), 6u);
    EXPECT_EQ(t.Length(), 18);
    // Unit numbers start again at 1 with each Create, so they are not unique across the appended
    // rows.
    EXPECT_EQ(t.Rows()[3].unit, 1);
    // Two rows with one name: the first is reached.
    t.SetNoIVar("A", Value(9));
    EXPECT_EQ(t.Rows()[0].field->GetData().Num(), 9);
    EXPECT_EQ(t.Rows()[3].field->GetData().Num(), 0);

    EXPECT_EQ(TypeDefine::IntToBin(5, 8), "00000101");
    EXPECT_EQ(TypeDefine::IntToBin(0, 3), "000");
    // A negative number gives zeros, not its two's complement bits.
    EXPECT_EQ(TypeDefine::IntToBin(-1, 4), "0000");
    // Width 0 adds no padding and cuts nothing, so the full 32 digits come back.
    EXPECT_EQ(TypeDefine::IntToBin(4294967295.0, 0), std::string(32, '1'));
    EXPECT_EQ(TypeDefine::BinToInt("101"), 5);
    EXPECT_EQ(TypeDefine::BinToInt(""), 0);

    using V = std::vector<std::string>;
    // Blanks next to a semicolon are dropped, but the one at the very end of the text stays.
    EXPECT_EQ(TypeDefine::ParseString("a ; b ;c "), (V{"a", "b", "c "}));
    // A last part of only blanks and a line break becomes an empty string, and is still counted as
    // a part.
    EXPECT_EQ(TypeDefine::ParseString("a;  \r\n"), (V{"a", ""}));
    EXPECT_EQ(TypeDefine::ParseString(""), (V{""}));

    // The declared members reach the structure, never a row.
    TypeDefine named("INT value, INT data");
    named.Create();
    // The row called value is hidden by the member of that name: the answer is the packed
    // structure, two INTs of zero bytes, while Data gives the array of two rows.
    EXPECT_EQ(named.GetNoIVar("VALUE").Str(), std::string(8, '\0'));
    EXPECT_EQ(named.GetNoIVar("Data").Len(), 2u);
    EXPECT_EQ(named.GetNoIVar("length").Num(), 8);
    Value made = TYPEDEFINE()->Call("New", {Value("BYTE x")});
    ASSERT_TRUE(made.IsObject());
    // An object made through New also needs Create before its length reflects the definition.
    made.Obj()->Call("Create", {});
    EXPECT_EQ(made.Obj()->GetNoIVar("Length").Num(), 1);
}
