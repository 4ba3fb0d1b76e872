// TypeDefine: a binary record described by a definition text.
#include <cmath>
#include <cstdint>
#include <mutex>

#include "types/zodevu.h"

namespace zodevu {

using tervan::Upper;

namespace {

// Keyword rows: the first row whose text holds the type word (upper case,
// one blank appended) decides.  A word that is the tail of a keyword thus
// selects that keyword's row.
enum class Kind { C1B, STR, I1S, I1U, I2S, I2U, I4S, I4U, None };
// Every keyword ends in a blank, so a search for a word plus blank can match only where a keyword
// ends.
struct KeywordRow {
    const char* keywords;
    Kind kind;
};
// Row order is part of the behaviour. INT16 must meet the SHORT row before the WORD row, where it
// is also the tail of UINT16 and would become unsigned; WORD must likewise come before DWORD.
const KeywordRow kKeywords[] = {
    {"CHAR CCHAR UCHAR ", Kind::C1B},
    {"PSTR PCSTR LPSTR LPCSTR ", Kind::STR},
    {"INT8 ", Kind::I1S},
    {"BYTE UINT8 BOOLEAN ", Kind::I1U},
    {"SHORT INT16 ", Kind::I2S},
    {"WORD USHORT UINT16 ", Kind::I2U},
    {"INT INT32 LONG LONG32 BOOL ", Kind::I4S},
    {"HANDLE POINTER DWORD DWORD32 UINT UINT32 ULONG ULONG32 ", Kind::I4U},
    // Types this library cannot hold.
    {"SINGLE FLOAT FLOAT32 REAL4 ", Kind::None},
    {"INT64 LONGLONG LONG64 ", Kind::None},
    {"DWORDLONG UINT64 ULONGLONG ULONG64 ", Kind::None},
    {"DOUBLE FLOAT64 REAL8 ", Kind::None},
};

// Replaces every run of `n` blanks by one, from the left, runs not overlapping.
std::string CollapseBlanks(const std::string& s, size_t n) {
    const std::string run(n, ' ');
    std::string out;
    size_t from = 0;
    for (size_t pos; (pos = s.find(run, from)) != std::string::npos; from = pos + n) {
        out.append(s, from, pos - from);
        out.push_back(' ');
    }
    out.append(s, from, std::string::npos);
    return out;
}

// Bit groups are packed as numbers, so SetData and GetData use this to refuse text types in them.
bool IsTextField(const Field& f) { return f.ClassName() == "Type_STR" || f.ClassName() == "Type_C1B"; }

// AddMembers may store a row without a field, so code that reads a field goes through here and
// gets a DefinitionError instead of a null pointer.
const Field& Need(const TypeDefine::Row& r) {
    if (!r.field) throw DefinitionError("member \"" + r.name + "\" has no type this library can hold");
    return *r.field;
}

// Casting const away is sound here because the caller's row, and the field it points to, are not
// const.
Field& Need(TypeDefine::Row& r) {
    return const_cast<Field&>(Need(static_cast<const TypeDefine::Row&>(r)));
}

// The storage unit of a bit group, as an unsigned number of `bytes` bytes.
uint64_t UnitFromBytes(const std::string& bytes) {
    // The lowest byte comes first: bytes 34 12 give 0x1234. The limit of 8 keeps the shift below
    // 64 bits.
    uint64_t u = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        u |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return u;
}

std::string UnitToBytes(uint64_t u, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return out;
}

}  // namespace

// length_ is cleared together with the rows because AddMembers adds to it rather than recomputing
// it.
TypeDefine& TypeDefine::Init(std::string def) {
    def_ = std::move(def);
    rows_.clear();
    length_ = 0;
    return *this;
}

std::shared_ptr<Field> TypeDefine::ObjMembers(const std::string& typeWord, const std::string& lengthText) {
    const std::string word = Upper(typeWord) + " ";
    Kind kind = Kind::None;
    bool found = false;
    for (const auto& row : kKeywords)
        if (std::string(row.keywords).find(word) != std::string::npos) {
            kind = row.kind;
            found = true;
            break;
        }
    // An unknown word and a known but unsupported type both end as null, so callers cannot tell
    // them apart.
    if (!found) return nullptr;
    // The appended blank goes along in the type word; the Field constructor trims it.
    const Value type(word);
    switch (kind) {
        case Kind::C1B: {
            // A text member written without a length holds one character.
            if (lengthText.empty()) return std::make_shared<Type_C1B>(type);
            // The length text arrives with its brackets: "[10]" is reduced to "10" and parsed as
            // 10.
            std::string digits;
            for (char c : lengthText)
                if (c != '[' && c != ']') digits.push_back(c);
            return std::make_shared<Type_C1B>(type, tervan::ParseNumber(digits));
        }
        case Kind::STR: return std::make_shared<Type_STR>(type);
        case Kind::I1S: return std::make_shared<Type_I1S>(type);
        case Kind::I1U: return std::make_shared<Type_I1U>(type);
        case Kind::I2S: return std::make_shared<Type_I2S>(type);
        case Kind::I2U: return std::make_shared<Type_I2U>(type);
        case Kind::I4S: return std::make_shared<Type_I4S>(type);
        case Kind::I4U: return std::make_shared<Type_I4U>(type);
        case Kind::None: break;
    }
    return nullptr;
}

// Each comma-separated item becomes one row: a type word, a name with an optional bracketed
// length, and an optional bit width. For "DWORD size, WORD kind, BYTE flags :3, BYTE mode :5, CHAR
// name[10]" the units are 1, 2, 3, 3, 4 and length_ grows by 4 + 2 + 1 + 10 = 17. If an item
// throws, the rows of the items before it stay.
TypeDefine& TypeDefine::AddMembers() {
    bool inGroup = false;
    int unit = 0;
    for (const std::string& raw : ParseString(def_, ",")) {
        std::string item = tervan::TrimBlanks(raw);
        // Repeated blanks would split into empty words and shift the name and width. Nine blanks
        // shrink to 5, then 2, stay 2 in the pass for three, and end as 1.
        for (size_t n : {5, 4, 3, 2}) item = CollapseBlanks(item, n);
        const std::vector<std::string> words = ParseString(item, " ");
        // An empty definition or a trailing comma produces an empty item, which counts as one word
        // and is refused here.
        if (words.size() < 2)
            throw DefinitionError("definition item \"" + item + "\" needs a type and a member name");
        std::string name = words[1];
        std::string lengthText;
        if (size_t b = name.find('['); b != std::string::npos) {
            lengthText = name.substr(b);
            name = name.substr(0, b);
        }
        int bits = 0;
        if (words.size() == 3) {
            // The first character is skipped without being checked, so ":3" gives 3. A width of 0
            // makes the item an ordinary member.
            const Value w = tervan::ParseNumber(words[2].substr(words[2].empty() ? 0 : 1));
            if (w.Num() < 0 || w.Num() > 64) throw DefinitionError("definition item \"" + item + "\" has a bad bit width");
            bits = static_cast<int>(w.Int());
        }
        std::shared_ptr<Field> field = ObjMembers(words[0], lengthText);
        // A missing field is tolerated only inside a running bit group, because the group's first
        // member has already fixed the unit's size.
        if (!field && (bits == 0 || !inGroup))
            throw DefinitionError("definition item \"" + item + "\" names no type this library can hold");
        if (bits == 0) {
            length_ += field->Length();
            ++unit;
            inGroup = false;
        } else if (!inGroup) {
            // Only the first member of a group adds its length; later ones share that unit until
            // an ordinary member ends the group.
            length_ += field->Length();
            ++unit;
            inGroup = true;
        }
        rows_.push_back(Row{unit, name, field, bits});
    }
    return *this;
}

// Walks the rows in definition order and cuts each member's bytes from the front of the rest.
// Surplus bytes are ignored, and members assigned before a throw keep their new values.
void TypeDefine::SetData(const std::string& bytes) {
    size_t pos = 0;
    size_t digitIndex = 0;
    std::string digits;
    bool inGroup = false;
    auto take = [&](size_t n) {
        std::string s = pos < bytes.size() ? bytes.substr(pos, n) : std::string();
        // The position moves on even past the end, so members beyond a short input get an empty
        // text: integers become 0 and CHAR members blanks.
        pos += n;
        return s;
    };
    for (Row& r : rows_) {
        Field& f = Need(r);
        if (r.bits == 0) {
            inGroup = false;
            f.SetByte(Value(take(static_cast<size_t>(f.Length()))));
            continue;
        }
        if (IsTextField(f)) throw DefinitionError("bit field \"" + r.name + "\" needs an integer type");
        if (!inGroup) {
            // The unit's bits are read as an unsigned number, so a unit whose
            // top bit is set still gives its members their bits.
            const int n = f.Length();
            // Padding to the full unit width makes digit positions line up with bit positions.
            // Byte A3 becomes "10100011", so a :3 member reads "101" = 5 and a following :5 member
            // "00011" = 3.
            digits = IntToBin(static_cast<double>(UnitFromBytes(take(static_cast<size_t>(n)))), 8 * n);
            digitIndex = 0;
            inGroup = true;
        }
        // A member that starts beyond the unit's digits gets an empty piece, which reads as 0.
        const std::string piece = digitIndex < digits.size() ? digits.substr(digitIndex, static_cast<size_t>(r.bits)) : "";
        // The bits go through the checked assignment, so a value outside the member's own type
        // still throws.
        f.SetData(Value(static_cast<long long>(BinToInt(piece))));
        digitIndex += static_cast<size_t>(r.bits);
    }
}

// Packs the rows in order. Bit members collect as binary digits until their group ends, and flush
// then turns the digits into one unit: 5 in :3 and 3 in :5 give "10100011", byte A3.
std::string TypeDefine::GetData() const {
    std::string out;
    std::string digits;
    int unitBytes = 0;
    bool inGroup = false;
    auto flush = [&] {
        // The first member lands in the unit's most significant bits, as
        // unpacking reads it; bits left over are the lowest.
        const size_t unitBits = static_cast<size_t>(8 * unitBytes);
        // Widths adding up to more than the unit are refused: two :5 members in a BYTE make ten
        // digits for eight bits.
        if (digits.size() > unitBits) throw ParameterError(Value::Number(BinToInt(digits), 0));
        // Padding goes on the right to keep the first member on top: "101" alone in a BYTE becomes
        // "10100000", byte A0.
        digits.resize(unitBits, '0');
        out += UnitToBytes(static_cast<uint64_t>(BinToInt(digits)), unitBytes);
        digits.clear();
        inGroup = false;
    };
    for (const Row& r : rows_) {
        const Field& f = Need(r);
        if (r.bits == 0) {
            // The pending unit must be written before this member's bytes, or the record order
            // would change.
            if (inGroup) flush();
            out += f.GetByte();
            continue;
        }
        if (IsTextField(f)) throw DefinitionError("bit field \"" + r.name + "\" needs an integer type");
        if (!inGroup) {
            // The first member's type sets the unit size; the types of later members do not alter
            // it.
            unitBytes = f.Length();
            inGroup = true;
        }
        // A value that needs more bits than its width, or a negative one,
        // is refused rather than cut.
        const double v = std::trunc(f.Held().Num());
        // With width 3 the value 7 passes and 8 is refused. Held is read instead of GetData
        // because a BOOLEAN field would give a logical there.
        if (v < 0 || v >= std::ldexp(1.0, r.bits)) throw ParameterError(f.Held());
        digits += IntToBin(v, r.bits);
    }
    // A group at the end of the record has no following member to flush it.
    if (inGroup) flush();
    return out;
}

Value TypeDefine::AsArray() const {
    tervan::Array out;
    for (const Row& r : rows_) {
        const Field& f = Need(r);
        out.push_back(Value::NewArray({Value(r.unit), Value(r.name), Value(f.Type()), f.GetData(), Value(r.bits)}));
    }
    return Value::NewArray(std::move(out));
}

// Counts the full field length for every row, bit members included, so it can exceed length_: two
// BYTE members sharing one unit count 2 here and 1 there.
int TypeDefine::SizeOf() const {
    int n = 0;
    for (const Row& r : rows_) n += Need(r).Length();
    return n;
}

// The width is a minimum, not a limit: 5 at width 3 gives "101", 9 gives "1001". Zero and negative
// values give only padding, so width 0 then yields an empty text.
std::string TypeDefine::IntToBin(double value, int width) {
    const double whole = std::trunc(value);
    std::string digits;
    if (whole > 0) {
        // Converting a double beyond the range of uint64_t is undefined, so such values are capped
        // first.
        const uint64_t n = whole >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(whole);
        for (uint64_t m = n; m != 0; m >>= 1) digits.insert(digits.begin(), (m & 1) ? '1' : '0');
    }
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

// Works from the right with a doubling weight. A character that is no digit adds nothing but keeps
// its place, so "1x1" gives 5; an empty text gives 0.
double TypeDefine::BinToInt(const std::string& digits) {
    double sum = 0;
    double weight = 1;
    for (size_t i = digits.size(); i-- > 0;) {
        const char c = digits[i];
        if (c >= '0' && c <= '9') sum += (c - '0') * weight;
        weight *= 2;
    }
    return std::trunc(sum);
}

std::vector<std::string> TypeDefine::ParseString(const std::string& text, const std::string& delimiter) {
    // Empty text still yields one item, so callers can rely on a result that is not empty.
    if (text.empty() || delimiter.empty()) return {text};
    std::vector<std::string> items;
    std::string rest = text;
    for (;;) {
        const size_t pos = rest.find(delimiter);
        if (pos == std::string::npos) {
            items.push_back(rest);
            break;
        }
        items.push_back(tervan::TrimBlanks(rest.substr(0, pos)));
        rest = rest.substr(pos + 1);
        // Ends the list with one empty item: "a;b;" gives "a", "b" and "".
        if (rest.find_first_not_of(" \t\r\n") == std::string::npos) {
            items.emplace_back();
            break;
        }
    }
    return items;
}

// With duplicate names the first row wins. The pointer refers into rows_, so it must not be kept
// across Init or AddMembers.
const TypeDefine::Row* TypeDefine::Find(const std::string& name) const {
    const std::string up = Upper(name);
    for (const Row& r : rows_)
        if (Upper(r.name) == up) return &r;
    return nullptr;
}

namespace {
// These names are reserved in access by name: reading one gives NIL and assigning one is ignored,
// even if a member bears the same name.
const char* const kDeclared[] = {"INIT",     "CREATE",   "ADDMEMBERS", "OBJMEMBERS", "SETDATA",   "GETDATA",
                                 "ASARRAY",  "INTTOBIN", "BINTOINT",   "GETNOIVAR",  "SETNOIVAR", "PARSESTRING",
                                 "SIZEOF",   "INITCLASS"};
bool IsDeclaredOperation(const std::string& up) {
    for (const char* d : kDeclared)
        if (up == d) return true;
    return false;
}
}  // namespace

// The structure's own names are tested before the members, so a member called "Length" is hidden
// here but still appears in AsArray.
Value TypeDefine::GetNoIVar(const std::string& name) {
    const std::string up = Upper(name);
    if (up == "VALUE") return Value(GetData());
    if (up == "DEF") return Value(def_);
    if (up == "LENGTH") return Value(length_);
    if (up == "DATA") {
        tervan::Array rows;
        // DATA hands out the field objects themselves, where AsArray gives their type and current
        // value.
        for (const Row& r : rows_)
            rows.push_back(Value::NewArray({Value(r.unit), Value(r.name), Value(r.field), Value(r.bits)}));
        return Value::NewArray(std::move(rows));
    }
    if (IsDeclaredOperation(up)) return Value();
    const Row* r = Find(name);
    return r ? Need(*r).GetData() : Value();
}

void TypeDefine::SetNoIVar(const std::string& name, const Value& value) {
    const std::string up = Upper(name);
    if (up == "DEF") {
        // Assigning the definition later re-parses nothing.
        if (!value.IsText()) throw ParameterError(value);
        def_ = value.Str();
        return;
    }
    // These assignments are dropped silently; whole records are unpacked through SetData instead.
    if (up == "DATA" || up == "LENGTH" || up == "VALUE" || IsDeclaredOperation(up)) return;
    const Row* r = Find(name);
    if (r) const_cast<Field&>(Need(*r)).SetData(value);
}

Value TypeDefine::Call(const std::string& method, const std::vector<Value>& args) {
    const std::string m = Upper(method);
    const Value a1 = args.empty() ? Value() : args[0];
    const Value a2 = args.size() > 1 ? args[1] : Value();
    if (m == "INIT") {
        Init(a1.Str());
        // Returning the object lets calls be chained. shared_from_this requires that a shared_ptr
        // already owns it, as it does when made through TYPEDEFINE.
        return Value(shared_from_this());
    }
    if (m == "CREATE" || m == "ADDMEMBERS") {
        AddMembers();
        return Value(shared_from_this());
    }
    if (m == "OBJMEMBERS") return Value(ObjMembers(a1.Str(), a2.Str()));
    if (m == "SETDATA") {
        SetData(a1.Str());
        return Value();
    }
    if (m == "GETDATA") return Value(GetData());
    if (m == "ASARRAY") return AsArray();
    if (m == "INTTOBIN") return Value(IntToBin(a1.Num(), static_cast<int>(a2.Int())));
    if (m == "BINTOINT") return Value::Number(BinToInt(a1.Str()), 0);
    if (m == "GETNOIVAR") return GetNoIVar(a1.Str());
    if (m == "SETNOIVAR") {
        SetNoIVar(a1.Str(), a2);
        return Value();
    }
    if (m == "PARSESTRING") {
        // Items are always kept as texts: nothing is evaluated.
        tervan::Array items;
        // The separator defaults to a semicolon when the second argument is no text, while
        // AddMembers splits definitions at commas.
        for (auto& s : ParseString(a1.Str(), a2.IsText() ? a2.Str() : ";")) items.push_back(Value(s));
        return Value::NewArray(std::move(items));
    }
    if (m == "SIZEOF") return Value(SizeOf());
    if (m == "INITCLASS") return Value(TYPEDEFINE());
    return Value();
}

// INITCLASS returns this same class object, and an unknown method gives an empty Value.
Value TypeClass::Call(const std::string& method, const std::vector<Value>& args) {
    const std::string m = Upper(method);
    if (m == "NEW") return New(args);
    if (m == "INITCLASS") return Value(shared_from_this());
    return Value();
}

namespace {
// A missing argument becomes NIL, which makes the field constructors choose their default keyword
// or length.
Value Arg(const std::vector<Value>& a, size_t i) { return i < a.size() ? a[i] : Value(); }
// Each instantiation matches the plain function pointer type Maker. It passes on only the type
// word, so Type_C1B, which also takes a length, has its own lambda.
template <class T>
std::shared_ptr<tervan::Object> MakeField(const std::vector<Value>& a) {
    return std::make_shared<T>(Arg(a, 0));
}
}  // namespace

// Each class is made once, on the first call, under the static-local guard.
#define ZODEVU_CLASS_FN(FN, NAME, MAKER)                                  \
    std::shared_ptr<TypeClass> FN() {                                     \
        static const std::shared_ptr<TypeClass> cls = std::make_shared<TypeClass>(NAME, MAKER); \
        return cls;                                                       \
    }

ZODEVU_CLASS_FN(TYPEDEFINE, "TypeDefine",
                [](const std::vector<Value>& a) -> std::shared_ptr<tervan::Object> {
                    // The constructor just stores the definition; Create or AddMembers must follow
                    // before the record has members.
                    return std::make_shared<TypeDefine>(Arg(a, 0).Str());
                })
ZODEVU_CLASS_FN(TYPE_STR, "Type_STR", &MakeField<Type_STR>)
ZODEVU_CLASS_FN(TYPE_C1B, "Type_C1B",
                [](const std::vector<Value>& a) -> std::shared_ptr<tervan::Object> {
                    return std::make_shared<Type_C1B>(Arg(a, 0), Arg(a, 1));
                })
ZODEVU_CLASS_FN(TYPE_I1S, "Type_I1S", &MakeField<Type_I1S>)
ZODEVU_CLASS_FN(TYPE_I1U, "Type_I1U", &MakeField<Type_I1U>)
ZODEVU_CLASS_FN(TYPE_I2S, "Type_I2S", &MakeField<Type_I2S>)
ZODEVU_CLASS_FN(TYPE_I2U, "Type_I2U", &MakeField<Type_I2U>)
ZODEVU_CLASS_FN(TYPE_I4S, "Type_I4S", &MakeField<Type_I4S>)
ZODEVU_CLASS_FN(TYPE_I4U, "Type_I4U", &MakeField<Type_I4U>)
#undef ZODEVU_CLASS_FN

}  // namespace zodevu
