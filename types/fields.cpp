// The field classes: one value of a binary type, checked on assignment,
// with its little-endian binary form.
#include <cmath>
#include <cstdint>

#include "types/zodevu.h"

namespace zodevu {

using tervan::Upper;

namespace {

// Holds one value per field, checks it on assignment and converts it to and from bytes. Access by
// name goes through Field, which routes to the virtual GetData, SetData, GetByte and SetByte, so a
// concrete type changes behaviour by overriding those. Integer types derive their range from a
// byte count and a sign flag, while text types keep length_ equal to the size of the held text. A
// rejected assignment throws ParameterError before value_ is touched, so the earlier value
// survives.
std::string RejectText(const Value& v) {
    if (v.IsText()) return "\"" + v.Str() + "\"";
    if (v.IsNumber()) return tervan::FormatNumber(v);
    return std::string("a value of kind ") + v.TypeLetter();
}

}  // namespace

ParameterError::ParameterError(const Value& rejected)
    : std::runtime_error("parameter type error: " + RejectText(rejected)), args_(Value::NewArray({rejected})) {}

// A type word that is not text, such as NIL, selects the class's default keyword. The trim matters
// because TypeDefine::ObjMembers passes the word with a blank appended.
Field::Field(const Value& typeWord, const char* defaultKeyword, int length, double minValue, double maxValue)
    : type_(typeWord.IsText() ? tervan::TrimBlanks(typeWord.Str()) : std::string(defaultKeyword)),
      length_(length),
      min_(minValue),
      max_(maxValue) {}

Value Field::GetNoIVar(const std::string& name) {
    const std::string up = Upper(name);
    if (up == "BYTE") return Value(GetByte());
    if (up == "VALUE") return GetData();
    if (up == "TYPE") return Value(type_);
    if (up == "LENGTH") return Value(length_);
    throw ParameterError(Value(name));
}

// TYPE and LENGTH can be read but not assigned. The error carries the rejected value here, whereas
// GetNoIVar reports the unknown name.
void Field::SetNoIVar(const std::string& name, const Value& value) {
    const std::string up = Upper(name);
    if (up == "BYTE") return SetByte(value);
    if (up == "VALUE") return SetData(value);
    throw ParameterError(value);
}

// An unknown method returns an empty Value instead of throwing, as do the two setters.
Value Field::Call(const std::string& method, const std::vector<Value>& args) {
    const std::string m = Upper(method);
    const Value a1 = args.empty() ? Value() : args[0];
    if (m == "GETDATA") return GetData();
    if (m == "SETDATA") SetData(a1);
    else if (m == "GETNOIVAR") return GetNoIVar(a1.Str());
    else if (m == "SETNOIVAR") SetNoIVar(a1.Str(), args.size() > 1 ? args[1] : Value());
    return Value();
}

Type_STR::Type_STR(const Value& typeWord) : Field(typeWord, "LPSTR", 1, 0, 0) { value_ = Value(std::string(1, '\0')); }

// "ab" is stored as three bytes, but a text already holding a NUL anywhere is kept unchanged.
// length_ follows the text, and TypeDefine::SetData takes that many bytes for the member.
void Type_STR::SetData(const Value& v) {
    if (!v.IsText()) throw ParameterError(v);
    std::string s = v.Str();
    if (s.find('\0') == std::string::npos) s.push_back('\0');
    length_ = static_cast<int>(s.size());
    value_ = Value(std::move(s));
}

Type_C1B::Type_C1B(const Value& typeWord, const Value& length)
    : Field(typeWord, "CHAR", 1, 0, 0) {
    // Zero or a negative length gives an empty field; a length that is no number keeps 1.
    if (length.IsNumber()) length_ = length.Num() > 0 ? static_cast<int>(length.Int()) : 0;
    max_ = length_;
    value_ = Value(std::string(static_cast<size_t>(length_), ' '));
}

void Type_C1B::SetData(const Value& v) {
    if (!v.IsText()) throw ParameterError(v);
    std::string s = v.Str();
    s.resize(static_cast<size_t>(length_), ' ');
    value_ = Value(std::move(s));
}

// Two bytes give -32768..32767 when signed and 0..65535 when not; doubles hold these limits
// exactly.
IntegerField::IntegerField(const Value& typeWord, const char* defaultKeyword, int bytes, bool isSigned)
    : Field(typeWord, defaultKeyword, bytes,
            isSigned ? -std::ldexp(1.0, 8 * bytes - 1) : 0.0,
            isSigned ? std::ldexp(1.0, 8 * bytes - 1) - 1 : std::ldexp(1.0, 8 * bytes) - 1),
      signed_(isSigned) {
    value_ = Value(0);
}

// The range test is a negated conjunction so that NaN, which fails both comparisons, is refused as
// well.
void IntegerField::SetData(const Value& v) {
    // Stored as given, a fraction included: never rounded, never clamped.
    if (!v.IsNumber() || !(v.Num() >= min_ && v.Num() <= max_)) throw ParameterError(v);
    value_ = v;
}

std::string IntegerField::GetByte() const {
    // A fraction is dropped towards zero; negative values in two's complement.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(std::trunc(value_.Num())));
    std::string out;
    // Lowest byte first: -2 in two bytes becomes FE FF.
    for (int i = 0; i < length_; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return out;
}

void IntegerField::SetByte(const Value& v) {
    if (!v.IsText()) throw ParameterError(v);
    // Missing bytes of a short text count as zero bytes.
    const std::string& s = v.Str();
    uint64_t u = 0;
    for (int i = 0; i < length_ && i < static_cast<int>(s.size()); ++i)
        u |= static_cast<uint64_t>(static_cast<unsigned char>(s[static_cast<size_t>(i)])) << (8 * i);
    int64_t n = static_cast<int64_t>(u);
    const int bits = 8 * length_;
    // Bytes FE FF read as 65534; the top bit is set, so 65536 is subtracted, giving -2.
    if (signed_ && (u >> (bits - 1)) != 0) n -= static_cast<int64_t>(uint64_t{1} << bits);
    value_ = Value(static_cast<long long>(n));
}

Type_I1S::Type_I1S(const Value& t) : IntegerField(t, "INT8", 1, true) {}
Type_I2S::Type_I2S(const Value& t) : IntegerField(t, "SHORT", 2, true) {}
Type_I2U::Type_I2U(const Value& t) : IntegerField(t, "WORD", 2, false) {}
Type_I4S::Type_I4S(const Value& t) : IntegerField(t, "INT", 4, true) {}
Type_I4U::Type_I4U(const Value& t) : IntegerField(t, "DWORD", 4, false) {}

Type_I1U::Type_I1U(const Value& t) : IntegerField(t, "BYTE", 1, false), boolean_(Upper(type_) == "BOOLEAN") {}

// A BOOLEAN field still accepts numbers: 5 is held and packed as 5, while GetData reads it as
// true.
void Type_I1U::SetData(const Value& v) {
    if (v.IsLogical()) {
        if (!boolean_) throw ParameterError(v);
        value_ = Value(v.Log() ? 1 : 0);
        return;
    }
    IntegerField::SetData(v);
}

Value Type_I1U::GetData() const { return boolean_ ? Value(value_.Num() != 0) : value_; }

}  // namespace zodevu
