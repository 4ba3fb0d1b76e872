// The byte form of Values kept in binary registry values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/registry.h"
#include "core/ttype.h"
#include "registry_fixture.h"

using namespace tervan;

namespace {

// Deep equality: kind, content, places, and arrays element by element.
bool Same(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (a.IsNumber()) {
        // Places and wholeness count as content here: numbers of equal amount but different
        // decimal places are not the same.
        if (a.Places() != b.Places() || a.IsWhole() != b.IsWhole()) return false;
        if (a.IsWhole()) return a.Int() == b.Int();
        // NaN never equals itself, so two NaNs have to be matched explicitly.
        return std::isnan(a.Num()) ? std::isnan(b.Num()) : a.Num() == b.Num();
    }
    if (!a.IsArray()) return a == b;
    if (a.Len() != b.Len()) return false;
    // At() counts from 1, so the loop runs up to and including Len().
    for (size_t i = 1; i <= a.Len(); ++i)
        if (!Same(a.At(i), b.At(i))) return false;
    return true;
}

// One value of each storable kind, plus edge cases: text with an embedded zero byte (kept by the
// explicit length 5), 2^53 + 1, which a double cannot hold exactly, infinity, an empty date, and
// an empty and a nested array.
Value Sample() {
    return Value::NewArray({
        Value(), Value(""), Value(std::string("a\0\xFF b", 5)), Value(0), Value(-1), Value(9007199254740993LL),
        Value::Number(12.5, 2), Value::Number(-0.001, 3), Value::Number(2.0, 3), Value::Number(INFINITY, 0),
        Value(Date::FromYmd(2024, 2, 29)), Value(Date()), Value(true), Value(false), Value::NewArray(),
        Value::NewArray({Value::NewArray({Value("deep")})}),
    });
}

}  // namespace

TEST_F(RegistryTest, ArraysComeBackAsWritten) {
    auto r = TRegistry::New("HKEY_CURRENT_USER\\Software\\TvTest", true);
    const Value v = Sample();
    ASSERT_TRUE(r->SetValue("arr", v));
    EXPECT_TRUE(Same(r->GetValue("arr"), v));
    EXPECT_TRUE(Same(REGREADENTRY("HKEY_CURRENT_USER\\Software\\TvTest", "arr"), v));
    // The same bytes read in the other modes.
    r->ReadBinType("C");
    // Mode "C" hands back the stored bytes as text, so they must equal what SerializeValue makes
    // directly.
    std::string bytes;
    ASSERT_TRUE(SerializeValue(v, bytes));
    EXPECT_EQ(r->GetValue("arr"), Value(bytes));
    // Mode "N" takes the first four bytes as a number, lowest byte first: 'T' 54, 'V' 56, 'V' 56,
    // '1' 31 gives 0x31565654.
    r->ReadBinType("N");
    EXPECT_EQ(r->GetValue("arr").Int(), 0x31565654);  // "TVV1"
}

TEST(RegistryValueForm, RefusesWhatCannotComeBack) {
    std::string out;
    auto self = std::make_shared<Array>();
    self->push_back(Value(1));
    Value loop(self);
    self->push_back(loop);  // an array holding itself
    EXPECT_FALSE(SerializeValue(loop, out));
    self->clear();  // break the cycle for the leak checker
    EXPECT_FALSE(SerializeValue(Value::NewArray({Value(std::make_shared<TType>())}), out));
    EXPECT_FALSE(SerializeValue(Value::NewArray({Value::Block([](const std::vector<Value>&) { return Value(); })}), out));
    // Shared arrays written many times over would grow without end.
    Value wide = Value::NewArray({Value(std::string(1000, 'x'))});
    // Each round holds the same array twice, so 40 rounds need only 41 small arrays in memory but
    // would write the 1000-byte text 2^40 times.
    for (int i = 0; i < 40; ++i) wide = Value::NewArray({wide, wide});
    EXPECT_FALSE(SerializeValue(wide, out));
    // None of the refusals above may leave partial output behind.
    EXPECT_TRUE(out.empty());
}

TEST(RegistryValueForm, ReadingIsBoundedAndChecked) {
    std::string good;
    ASSERT_TRUE(SerializeValue(Sample(), good));
    Value v;
    ASSERT_TRUE(DeserializeValue(good, v));

    // Four bytes, lowest first: 100 becomes 64 00 00 00.
    auto le32 = [](uint32_t n) {
        std::string s;
        for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
        return s;
    };
    std::string nested = "TVV1";
    // Each level is an array of one element, with a single "U" innermost, so the counts all agree
    // and depth is the reason to refuse.
    for (int i = 0; i < 70; ++i) nested += "A" + le32(1);
    nested += "U";
    struct Case {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no magic", "XXXXU"},
        {"magic only", "TVV1"},
        {"unknown tag", "TVV1Z"},
        {"trailing bytes", "TVV1UU"},
        {"text longer than the data", "TVV1C" + le32(100) + "abc"},
        {"huge text length", "TVV1C" + le32(0xFFFFFFFF)},
        {"huge element count", "TVV1A" + le32(0xFFFFFFFF) + "U"},
        {"count beyond elements", "TVV1A" + le32(3) + "UU"},
        {"places out of range", "TVV1N" + std::string("\x20\x00", 2) + std::string(8, '\0')},
        {"whole with places", "TVV1N" + std::string("\x02\x01", 2) + std::string(8, '\0')},
        {"short number", "TVV1N" + std::string("\x00\x01\x00", 3)},
        {"date out of range", "TVV1D" + std::string(7, '\0') + "\x40"},
        {"logical not 0 or 1", "TVV1L\x02"},
        {"nested too deep", nested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A recognisable start value shows that a refused read leaves its target alone.
        Value out("untouched");
        EXPECT_FALSE(DeserializeValue(c.bytes, out));
        EXPECT_EQ(out, Value("untouched"));
    }
    // Every cut of a good form is refused; flipped bytes never read outside the data.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(DeserializeValue(good.substr(0, n), v)) << n;
    // The fixed seed repeats the same damage on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bad = good;
        bad[rng() % bad.size()] = static_cast<char>(rng());
        // The result is not checked, because a changed byte inside text or a number can still form
        // a valid value.
        DeserializeValue(bad, v);
    }
}
