/*
 * Works on a tree of keys and typed values kept by the registry store, through an object that
 * stands on one key at a time. Init turns a path text into a root handle and a sub-path; reads,
 * writes and listings then go through Operate, which calls the store, records the result code in
 * callSuccess_ and, on success, takes over the key's counts and write time. SetValue chooses the
 * stored kind from the Value and writeMode_, and Convert turns stored bytes back, with readMode_
 * deciding for binary ones. Arrays are stored in a tagged byte form limited in depth and size.
 */
#include "core/registry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "core/registry_store.h"

namespace tervan {

namespace {

struct RootName {
    const char* name;
    int64_t handle;
};
// The order in which the names are looked for in a path.
constexpr RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", reg::kLocalMachine}, {"HKEY_CLASSES_ROOT", reg::kClassesRoot},
    {"HKEY_USERS", reg::kUsers},                {"HKEY_CURRENT_USER", reg::kCurrentUser},
    {"HKEY_CURRENT_CONFIG", reg::kCurrentConfig}, {"HKEY_DYN_DATA", reg::kDynData},
};

// Reverse lookup for KeyName; a handle that is not in kRoots gives the empty text.
std::string RootText(int64_t handle) {
    for (const RootName& r : kRoots)
        if (r.handle == handle) return r.name;
    return std::string();
}

// Four bytes, lowest first, whatever the byte order of the machine: 258 (102h) becomes 02 01 00
// 00. ReadLe32 is the inverse.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The first four bytes as a signed 32-bit little-endian number; missing bytes are 0.
int32_t ReadLe32(const std::string& data) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// A number brought to 32 bits: the fraction dropped, the rest taken modulo 2^32.
bool To32(const Value& n, uint32_t& out) {
    if (n.IsWhole()) {
        // The unsigned cast keeps the low 32 bits, so -1 becomes FFFFFFFFh and 4294967297 becomes
        // 1.
        out = static_cast<uint32_t>(static_cast<uint64_t>(n.Int()));
        return true;
    }
    const double d = n.Num();
    if (!std::isfinite(d)) return false;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign of its first argument, so a negative remainder is lifted into 0 to 2^32
    // - 1 before the cast: -1.5 is cut to -1 and becomes 4294967295, which ReadLe32 reads back as
    // -1.
    if (m < 0) m += 4294967296.0;
    out = static_cast<uint32_t>(m);
    return true;
}

// Names and values are code page 852 inside the program and UTF-8 in the environment, hence a
// conversion each way. An unset variable gives the empty text, so its %NAME% vanishes from the
// expanded text.
std::string EnvValue(const std::string& name) {
    if (name.empty()) return std::string();
    const char* v = std::getenv(Cp852ToUtf8(name).c_str());
    return v ? Utf8ToCp852(v) : std::string();
}

// Replaces every %NAME% by the environment variable NAME.  Text taken from
// the environment is not examined again, so a value that names itself
// cannot make this run for ever.
std::string ExpandEnvironment(const std::string& text) {
    std::string out, rest = text;
    while (true) {
        const int64_t s = ATNUM("%", rest, 1);
        // Positions count from 1, and 0 means not found, so a lone "%" ends the loop and stays in
        // the text. In "a%T%b" s is 2 and e is 4: "a" is copied, "T" is looked up, and "b" is left
        // in rest.
        const int64_t e = s == 0 ? 0 : ATNUM("%", rest, 2);
        if (e == 0) break;
        out += rest.substr(0, static_cast<size_t>(s - 1));
        out += EnvValue(rest.substr(static_cast<size_t>(s), static_cast<size_t>(e - s - 1)));
        rest.erase(0, static_cast<size_t>(e));
    }
    return out + rest;
}

// --- the self-describing byte form of a Value ---
//   "TVV1" and one item; an item is a tag and its content:
//   'U'                          NIL
//   'C' u32 length, bytes        text
//   'N' u8 places, u8 whole, 8 bytes: whole ? int64 : IEEE double   number
//   'D' int64 day number         date (0 the blank date)
//   'L' u8 0 or 1                logical
//   'A' u32 count, items         array
// All integers little-endian.
const char kMagic[] = "TVV1";
// Nesting limit for writing and reading alike; it bounds the recursion, also for an array that
// contains itself.
constexpr int kMaxDepth = 64;
// 1048576 bytes, the magic included; tested while writing only.
constexpr size_t kMaxSerialized = 1u << 20;

void PutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends one item and calls itself for array elements. On false, out may hold a partial item,
// which SerializeValue clears. The size is tested on entry, before the item is added, so the last
// item can still pass the limit and the caller must test once more.
bool PutItem(const Value& v, std::string& out, int depth) {
    if (depth > kMaxDepth || out.size() > kMaxSerialized) return false;
    switch (v.kind()) {
        case Value::Kind::Nil: out += 'U'; return true;
        case Value::Kind::Text:
            // Besides keeping huge texts from being copied, this makes sure the length fits the
            // four bytes written for it.
            if (v.Str().size() > kMaxSerialized) return false;
            out += 'C';
            PutLe(out, v.Str().size(), 4);
            out += v.Str();
            return true;
        case Value::Kind::Number: {
            out += 'N';
            out += static_cast<char>(v.Places());
            out += static_cast<char>(v.IsWhole() ? 1 : 0);
            uint64_t bits;
            if (v.IsWhole()) {
                bits = static_cast<uint64_t>(v.Int());
            } else {
                double d = v.Num();
                // Copies the bit pattern, so a double comes back exactly, without a detour through
                // decimal text.
                std::memcpy(&bits, &d, sizeof bits);
            }
            PutLe(out, bits, 8);
            return true;
        }
        case Value::Kind::Date:
            out += 'D';
            PutLe(out, static_cast<uint64_t>(v.Dt().DayNumber()), 8);
            return true;
        case Value::Kind::Logical:
            out += 'L';
            out += static_cast<char>(v.Log() ? 1 : 0);
            return true;
        case Value::Kind::Array: {
            const Array& a = *v.Arr();
            out += 'A';
            PutLe(out, a.size(), 4);
            for (const Value& e : a)
                if (!PutItem(e, out, depth + 1)) return false;
            return true;
        }
        // Objects and code blocks have no byte form; one of them anywhere in an array makes the
        // whole serialization fail.
        case Value::Kind::Object:
        case Value::Kind::Block: return false;
    }
    return false;
}

// Decodes what PutItem wrote, testing each length before it is used. It holds a reference, so the
// byte string must outlive the reader. pos_ must not pass the end, because the bytes left are
// computed as an unsigned difference.
class Reader {
public:
    explicit Reader(const std::string& b) : b_(b) {}
    bool Item(Value& out, int depth) {
        if (depth > kMaxDepth || pos_ >= b_.size()) return false;
        const char tag = b_[pos_++];
        uint64_t n = 0;
        switch (tag) {
            case 'U': out = Value(); return true;
            case 'C':
                // Compares with the bytes left rather than adding n to pos_, so a large length
                // cannot wrap around.
                if (!Le(n, 4) || n > b_.size() - pos_) return false;
                out = Value(b_.substr(pos_, n));
                pos_ += n;
                return true;
            case 'N': {
                uint64_t places = 0, whole = 0;
                if (!Le(places, 1) || !Le(whole, 1) || !Le(n, 8) || places > 15 || whole > 1) return false;
                if (whole) {
                    // A whole number has one accepted form only, with places 0.
                    if (places != 0) return false;
                    out = Value(static_cast<long long>(n));
                } else {
                    double d;
                    std::memcpy(&d, &n, sizeof d);
                    out = Value::Number(d, static_cast<int>(places));
                }
                return true;
            }
            case 'D': {
                if (!Le(n, 8)) return false;
                const int64_t day = static_cast<int64_t>(n);
                static const int64_t first = Date::FromYmd(1, 1, 1).DayNumber();
                static const int64_t last = Date::FromYmd(9999, 12, 31).DayNumber();
                // Day 0 is the blank date; other day numbers must lie between 1 January 0001 and
                // 31 December 9999, both included.
                if (day != 0 && (day < first || day > last)) return false;
                out = Value(Date::FromDayNumber(day));
                return true;
            }
            case 'L':
                if (!Le(n, 1) || n > 1) return false;
                out = Value(n == 1);
                return true;
            case 'A': {
                // Every element takes at least one byte: a count beyond the
                // bytes left is a lie, refused before anything is reserved.
                if (!Le(n, 4) || n > b_.size() - pos_) return false;
                Array a;
                a.reserve(n);
                for (uint64_t i = 0; i < n; ++i) {
                    Value e;
                    if (!Item(e, depth + 1)) return false;
                    a.push_back(std::move(e));
                }
                out = Value::NewArray(std::move(a));
                return true;
            }
            default: return false;
        }
    }
    bool AtEnd() const { return pos_ == b_.size(); }
    // Makes no bounds test of its own: the caller must know that n bytes are there.
    void Skip(size_t n) { pos_ += n; }

private:
    // Reads a little-endian integer of 1 to 8 bytes; with too few bytes left it returns false and
    // moves nothing.
    bool Le(uint64_t& v, int bytes) {
        if (b_.size() - pos_ < static_cast<size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
        pos_ += static_cast<size_t>(bytes);
        return true;
    }
    const std::string& b_;
    size_t pos_ = 0;
};

// The key at the object's path; false when the object has no usable key.
bool KeyOf(int64_t root, const std::string& sub, reg::KeyPath& key) {
    // The root is set even when the sub-path cannot be split; callers must look at the result
    // before using the key.
    key.root = root;
    return reg::SplitPath(sub, key.parts);
}

}  // namespace

// Position, counted from 1, of the given occurrence of search in text. It gives 0 when there is no
// such occurrence, for an empty search text or for occurrence 0, and -1 for a negative occurrence.
int64_t ATNUM(const std::string& search, const std::string& text, int64_t occurrence) {
    if (occurrence < 0) return -1;
    if (search.empty()) return 0;
    int64_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t pos = text.find(search, start);
        if (pos == std::string::npos) return 0;
        if (++count == occurrence) return static_cast<int64_t>(pos) + 1;
        // Moves on by one character, not by the length of search, so overlapping matches count:
        // the second "AA" in "AAA" is at 2.
        start = pos + 1;
    }
}

bool SerializeValue(const Value& v, std::string& out) {
    out = kMagic;
    if (PutItem(v, out, 0) && out.size() <= kMaxSerialized) return true;
    out.clear();
    return false;
}

// Accepts only the magic followed by exactly one item; bytes left over count as failure. The item
// is decoded into a local, so out is unchanged when false is returned.
bool DeserializeValue(const std::string& bytes, Value& out) {
    if (bytes.compare(0, 4, kMagic) != 0) return false;
    Reader r(bytes);
    r.Skip(4);
    Value v;
    if (!r.Item(v, 0) || !r.AtEnd()) return false;
    out = v;
    return true;
}

// --- TRegistry ---

std::shared_ptr<TRegistry> TRegistry::New(const Value& path, const Value& create, const Value& keepModes) {
    // Ownership by shared_ptr is what lets Call hand out the object itself through weak_from_this.
    auto r = std::make_shared<TRegistry>();
    r->Init(path, create, keepModes);
    return r;
}

// Leaves lastWriteBytes_ empty rather than eight zero bytes, so no write time can be told from a
// time of 0.
void TRegistry::ResetInfo() {
    subKeys_ = maxSubKeyLen_ = values_ = maxValueNameLen_ = maxValueLen_ = 0;
    lastWriteTime_ = 0;
    lastWriteBytes_.clear();
}

// Keeps the number and its eight-byte form in step; the low half goes first, then the high half.
void TRegistry::SetWriteTime(int64_t filetime) {
    lastWriteTime_ = filetime;
    lastWriteBytes_ = Le32(static_cast<uint32_t>(static_cast<uint64_t>(filetime))) +
                      Le32(static_cast<uint32_t>(static_cast<uint64_t>(filetime) >> 32));
}

void TRegistry::TakeInfo(const reg::KeyInfo& info) {
    subKeys_ = info.subKeys;
    maxSubKeyLen_ = info.maxSubKeyLen;
    values_ = info.values;
    maxValueNameLen_ = info.maxValueNameLen;
    maxValueLen_ = info.maxValueLen;
    SetWriteTime(info.written);
}

// Also used by NewKey, MoveDown and MoveUp to move the object. status_ is false on every early
// return and becomes true only when the store has opened or created the key. Example:
// "\HKEY_USERS\A\B" gives the handle of HKEY_USERS and the sub-path "A\B".
TRegistry& TRegistry::Init(const Value& path, const Value& create, const Value& keepModes) {
    std::string p = path.Str();
    status_ = false;
    ResetInfo();
    loaded_ = true;
    // Moves within the tree pass true here, so read and write modes chosen by the caller survive
    // them.
    if (!keepModes.Log()) {
        readMode_ = "A";
        writeMode_ = "C";
    }
    if (TrimBlanks(p).empty()) return *this;
    // Drops the single leading backslash that KeyName puts in front, so its result can be passed
    // back in.
    if (p[0] == '\\') p.erase(0, 1);
    const size_t slash = p.find('\\');
    hkey_ = 0;
    // The name may stand anywhere in the path; the first match in the order of kRoots wins.
    for (const RootName& r : kRoots)
        if (p.find(r.name) != std::string::npos) {
            hkey_ = r.handle;
            break;
        }
    if (hkey_ == 0) return *this;
    key_ = slash == std::string::npos ? std::string() : p.substr(slash + 1);

    // The key is queried first, and creation is tried only when that fails and create is true. The
    // code returned last is the one Operate records.
    status_ = Operate([&](const reg::KeyPath& key, reg::KeyInfo& info) {
        reg::Code c = reg::QueryKey(key, info);
        return c != kOk && create.Log() ? reg::CreateKey(key, info) : c;
    });
    return *this;
}

// Does nothing when the key is already open, so it can follow Init at no cost.
TRegistry& TRegistry::Create() {
    if (!status_ && Ready()) status_ = Operate(reg::CreateKey);
    return *this;
}

// Only marks the object as not loaded; the root and sub-path stay, and Init sets the mark again.
Value TRegistry::Destroy() {
    loaded_ = false;
    return Value();
}

// Stored bytes to Value. Kinds without a case, and binary data under a readMode_ other than "A",
// "C" or "N", give NIL.
Value TRegistry::Convert(uint32_t kind, const std::string& data) const {
    switch (kind) {
        // The last byte is the terminator SetValue appends: the three bytes of "AB" and NUL come
        // back as "AB".
        case reg::kText: return Value(data.empty() ? std::string() : data.substr(0, data.size() - 1));
        case reg::kExpandText:
            return Value(ExpandEnvironment(data.empty() ? std::string() : data.substr(0, data.size() - 1)));
        case reg::kBinary:
            if (readMode_ == "A") {
                Value v;
                // Bytes that are not in the tagged form give NIL while callSuccess_ keeps the
                // store's success code.
                return DeserializeValue(data, v) ? v : Value();
            }
            if (readMode_ == "C") return Value(data);
            if (readMode_ == "N") return Value(static_cast<long long>(ReadLe32(data)));
            return Value();
        case reg::kNumber32: return Value(static_cast<long long>(ReadLe32(data)));
        case reg::kMultiText: {
            if (data.size() < 2) return Value(std::string());
            std::string out;
            // The last two bytes end the final string and the list. "a", NUL, "b", NUL, NUL is cut
            // to three bytes and becomes "a", CR LF, "b".
            for (char c : data.substr(0, data.size() - 2)) {
                if (c == '\0') out += "\r\n";
                else out += c;
            }
            return Value(out);
        }
        default: return Value();
    }
}

// Common path to the store: it checks the object and the path before running op, so op always gets
// a split key. Failures found here are put in callSuccess_ just like the store's own codes.
bool TRegistry::Operate(const std::function<int64_t(const reg::KeyPath&, reg::KeyInfo&)>& op) {
    reg::KeyPath key;
    if (!Ready()) {
        callSuccess_ = kInvalidHandle;
    } else if (!KeyOf(hkey_, key_, key)) {
        callSuccess_ = kInvalidParameter;
    } else {
        reg::KeyInfo info;
        callSuccess_ = op(key, info);
        // On failure the counts and write time from the last success, or from ResetInfo, stay in
        // place.
        if (callSuccess_ == kOk) TakeInfo(info);
    }
    return callSuccess_ == kOk;
}

Value TRegistry::GetValue(const Value& name) {
    reg::Entry e;
    bool found = false;
    if (!Operate([&](const reg::KeyPath& key, reg::KeyInfo& info) {
            return reg::GetEntry(key, name.Str(), e, found, info);
        }))
        return Value();
    if (!found) {
        // The store reports a missing value through found, not through its code, so the success
        // code is replaced here; otherwise a missing value would look like one that converts to
        // NIL.
        callSuccess_ = kNotFound;
        return Value();
    }
    return Convert(e.kind, e.data);
}

// Builds the entry completely before the store is called, so a value that cannot be encoded
// returns false with nothing written.
bool TRegistry::SetValue(const Value& name, const Value& value) {
    reg::Entry e;
    e.name = name.Str();
    switch (value.kind()) {
        case Value::Kind::Text:
            // Only the first character is compared here, so longer modes starting with "C" also
            // store text, whereas "B" must match exactly.
            if (!writeMode_.empty() && writeMode_[0] == 'C') {
                e.kind = reg::kText;
                e.data = value.Str() + '\0';
            } else if (writeMode_ == "B") {
                e.kind = reg::kBinary;
                e.data = value.Str();
            } else {
                e.kind = reg::kNone;
            }
            break;
        case Value::Kind::Number: {
            uint32_t v;
            // Fails for infinity and NaN only; larger numbers wrap modulo 2^32 and fractions are
            // dropped.
            if (!To32(value, v)) {
                callSuccess_ = kInvalidParameter;
                return false;
            }
            e.kind = reg::kNumber32;
            e.data = Le32(v);
            break;
        }
        case Value::Kind::Array:
            e.kind = reg::kBinary;
            if (!SerializeValue(value, e.data)) {
                callSuccess_ = kInvalidParameter;
                return false;
            }
            break;
        // NIL, dates, logicals and the other remaining kinds are passed on as kNone with empty
        // data.
        default: e.kind = reg::kNone; break;
    }
    return Operate([&](const reg::KeyPath& key, reg::KeyInfo& info) { return reg::SetEntry(key, e, info); });
}

bool TRegistry::DelValue(const Value& name) {
    return Operate(
        [&](const reg::KeyPath& key, reg::KeyInfo& info) { return reg::DeleteEntry(key, name.Str(), info); });
}

bool TRegistry::DelKey(const Value& name) {
    return Operate([&](const reg::KeyPath& key, reg::KeyInfo& info) {
        std::vector<std::string> sub;
        // A name that yields no parts is refused, so the delete always addresses something below
        // the current key. The explicit int64_t gives both returns of the lambda the same type.
        if (!reg::SplitPath(name.Str(), sub) || sub.empty()) return int64_t{kInvalidParameter};
        return reg::DeleteSubKey(key, sub, info);
    });
}

// A failed listing gives an empty array, not NIL; callSuccess_ tells the two cases apart.
Value TRegistry::KeyList() {
    std::vector<reg::SubKey> subs;
    Array names;
    if (Operate([&](const reg::KeyPath& key, reg::KeyInfo& info) { return reg::ListSubKeys(key, subs, info); })) {
        // The enumeration ends on index 0, whose time stays behind.
        if (!subs.empty()) SetWriteTime(subs.front().written);
        // Names come back without trailing blanks; an all-blank name is left out.
        for (reg::SubKey& s : subs)
            if (std::string n = RTrimBlanks(s.name); !n.empty()) names.push_back(Value(std::move(n)));
    }
    return Value::NewArray(std::move(names));
}

// Gives pairs of name and data. A NIL argument means with data; with false the second place is
// NIL, but each pair still has two places.
Value TRegistry::ValueList(const Value& withData) {
    const bool data = withData.IsNil() || withData.Log();
    std::vector<reg::Entry> entries;
    Array pairs;
    if (Operate([&](const reg::KeyPath& key, reg::KeyInfo& info) { return reg::ListEntries(key, entries, info); }))
        for (reg::Entry& e : entries)
            pairs.push_back(Value::NewArray({Value(RTrimBlanks(e.name)), data ? Convert(e.kind, e.data) : Value()}));
    return Value::NewArray(std::move(pairs));
}

// Full path with a leading backslash, in the form Init accepts.
std::string TRegistry::KeyName() const {
    std::string name = "\\" + RootText(hkey_);
    if (!key_.empty()) name += "\\" + key_;
    return name;
}

// Creates a key below the current one by moving there with create set. If that fails, the object
// goes back to where it started and false is returned.
bool TRegistry::NewKey(const Value& name, const Value& returnBack) {
    const std::string sub = name.Str();
    if (sub.empty()) return false;
    const std::string start = KeyName();
    Init(Value(start + "\\" + sub), Value(true), Value(true));
    if (!status_) {
        Init(Value(start), Value(), Value(true));
        return false;
    }
    // NIL counts as true: the object returns to its starting key unless the caller passes false to
    // stay on the new one.
    if (returnBack.IsNil() || returnBack.Log()) Init(Value(start), Value(), Value(true));
    return true;
}

bool TRegistry::MoveDown(const Value& name) {
    const std::string sub = name.Str();
    if (sub.empty()) return false;
    const std::string start = KeyName();
    Init(Value(start + "\\" + sub), Value(), Value(true));
    // The failed Init has already replaced the path, so the starting key must be opened again.
    if (!status_) {
        Init(Value(start), Value(), Value(true));
        return false;
    }
    return true;
}

bool TRegistry::MoveUp() {
    const std::string name = KeyName();
    const size_t p = name.rfind('\\');
    // Position 0 is the leading backslash, meaning the object stands on a root: there is no parent
    // and nothing changes. From "\HKEY_USERS\A" the path is cut to "\HKEY_USERS".
    if (p == std::string::npos || p == 0) return false;
    Init(Value(name.substr(0, p)), Value(), Value(true));
    return status_;
}

// The standard value is the one with the empty name. After a write it is read back, so the result
// is what the store holds and callSuccess_ belongs to the read. NIL only reads.
Value TRegistry::Standard(const Value& set) {
    if (!set.IsNil()) SetValue(Value(""), set);
    return GetValue(Value(""));
}

// Acts as getter and setter: anything but text leaves the mode alone. The text is not checked
// against the modes Convert knows.
Value TRegistry::ReadBinType(const Value& set) {
    if (set.IsText()) readMode_ = set.Str();
    return Value(readMode_);
}

Value TRegistry::SaveStringType(const Value& set) {
    if (set.IsText()) writeMode_ = set.Str();
    return Value(writeMode_);
}

Value TRegistry::GetNoIVar(const std::string& name) {
    const std::string n = Upper(name);
    if (n == "STATUS") return Value(status_);
    if (n == "KEYNAME") return Value(KeyName());
    if (n == "STANDARD") return Standard();
    if (n == "READBINTYPE") return ReadBinType();
    if (n == "SAVESTRINGTYPE") return SaveStringType();
    return Value();
}

// Other names, including STATUS and KEYNAME, are ignored, which makes those two read-only here.
void TRegistry::SetNoIVar(const std::string& name, const Value& value) {
    const std::string n = Upper(name);
    if (n == "STANDARD") Standard(value);
    else if (n == "READBINTYPE") ReadBinType(value);
    else if (n == "SAVESTRINGTYPE") SaveStringType(value);
}

// Dispatches by method name in any letter case; an unknown name gives NIL, the same as a method
// that returns NIL.
Value TRegistry::Call(const std::string& method, const std::vector<Value>& args) {
    // Missing arguments become NIL, which the methods take as their default.
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : Value(); };
    const std::string m = Upper(method);
    if (m == "INIT") {
        Init(arg(0), arg(1), arg(2));
        // Returns the object for chained calls. Going through weak_from_this gives a null pointer
        // when no shared_ptr owns the object, where shared_from_this would throw.
        return Value(weak_from_this().lock());
    }
    if (m == "CREATE") {
        Create();
        return Value(weak_from_this().lock());
    }
    if (m == "DESTROY") return Destroy();
    if (m == "NEWKEY") return Value(NewKey(arg(0), arg(1)));
    if (m == "DELKEY") return Value(DelKey(arg(0)));
    if (m == "GETVALUE") return GetValue(arg(0));
    if (m == "SETVALUE") return Value(SetValue(arg(0), arg(1)));
    if (m == "DELVALUE") return Value(DelValue(arg(0)));
    if (m == "KEYLIST") return KeyList();
    if (m == "MOVEUP") return Value(MoveUp());
    if (m == "MOVEDOWN") return Value(MoveDown(arg(0)));
    if (m == "VALUELIST") return ValueList(arg(0));
    if (m == "STANDARD") return Standard(arg(0));
    if (m == "READBINTYPE") return ReadBinType(arg(0));
    if (m == "SAVESTRINGTYPE") return SaveStringType(arg(0));
    if (m == "STATUS") return Value(status_);
    if (m == "KEYNAME") return Value(KeyName());
    return Value();
}

// --- one-call functions ---

namespace {

// Opens the key, runs op and closes. A key that does not open is created first, and this holds for
// reading and deleting as well as writing. op runs even if that fails; its result then reports the
// failure.
template <class F>
Value OneCall(const Value& path, F op) {
    auto r = TRegistry::New(path);
    if (!r->Status()) r->Create();
    Value result = op(*r);
    r->Destroy();
    return result;
}

}  // namespace

Value REGREADENTRY(const Value& path, const Value& name) {
    Value v = OneCall(path, [&](TRegistry& r) { return r.GetValue(name); });
    // A missing value and one that converts to NIL both become the empty text, so callers cannot
    // tell them apart.
    return v.IsNil() ? Value("") : v;
}

Value REGWRITEENTRY(const Value& path, const Value& name, const Value& value) {
    return OneCall(path, [&](TRegistry& r) { return Value(r.SetValue(name, value)); });
}

Value REGDELETEENTRY(const Value& path, const Value& name) {
    return OneCall(path, [&](TRegistry& r) { return Value(r.DelValue(name)); });
}

}  // namespace tervan
