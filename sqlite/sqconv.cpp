/*
 * Converts text between code pages 852 and 1250, UTF-8 and UTF-16LE, where wide text is a
 * std::string holding two bytes per unit. Widen and Narrow do the work by way of code points, and
 * thin functions over them fix the page pairs; SQL text goes by SqToUtf8 and SqFromUtf8, which
 * choose the page by the ansi setting. The second half offers the two Windows conversion calls on
 * top of these, with source lengths, a caller's buffer and an error code. They return 0 on
 * failure, and GETLASTERROR then tells why.
 */
#include "sqlite/sqconv.h"

#include "base/codepage.h"
#include "base/settings.h"

namespace tervan {

namespace {

// Text of a code page -> UTF-16LE; code points above the basic plane
// become surrogate pairs.
std::string Widen(const std::string& s, CodePage cp) {
    std::string out;
    if (s.empty()) return out;
    const std::u32string points = ToCodePoints(s, cp);
    out.reserve(points.size() * 2);
    // Low byte first: the unit 0x010D is stored as 0D 01.
    auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (char32_t p : points) {
        if (p >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower
            // ten, 0x200, give 0xDE00.
            unit(0xD800 + ((p - 0x10000) >> 10));
            unit(0xDC00 + ((p - 0x10000) & 0x3FF));
        } else {
            unit(p);
        }
    }
    return out;
}

// UTF-16LE -> text of a code page.  A lone surrogate becomes "?"; an odd
// last byte is dropped.
std::string Narrow(const std::string& w, CodePage cp) {
    const size_t n = w.size() / 2;
    if (n == 0) return "";
    // The bytes are made unsigned before they are joined; a plain char of 0x80 or more could be
    // negative and spoil the upper bits.
    auto at = [&w](size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(w[2 * k]) |
                                     (static_cast<unsigned char>(w[2 * k + 1]) << 8));
    };
    std::u32string points;
    points.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const char32_t u = at(k);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < n && at(k + 1) >= 0xDC00 && at(k + 1) < 0xE000) {
            points.push_back(0x10000 + ((u - 0xD800) << 10) + (at(k + 1) - 0xDC00));
            ++k;
        } else {
            // A surrogate without its partner is no character and goes on as U+FFFD, the
            // replacement character.
            points.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return FromCodePoints(points, cp);
}

std::string Through(const std::string& s, CodePage from, CodePage to) {
    const std::string w = Widen(s, from);
    return w.empty() ? "" : Narrow(w, to);
}

}  // namespace

std::string SQOEMTOWIDE(const std::string& text) { return Widen(text, CodePage::Cp852); }
std::string SQANSITOWIDE(const std::string& text) { return Widen(text, CodePage::Cp1250); }
std::string SQUTF8TOWIDE(const std::string& text) { return Widen(text, CodePage::Utf8); }
std::string SQWIDETOOEM(const std::string& wide) { return Narrow(wide, CodePage::Cp852); }
std::string SQWIDETOANSI(const std::string& wide) { return Narrow(wide, CodePage::Cp1250); }
std::string SQWIDETOUTF8(const std::string& wide) { return Narrow(wide, CodePage::Utf8); }

std::string SQOEMTOANSI(const std::string& text) { return Through(text, CodePage::Cp852, CodePage::Cp1250); }
std::string SQOEMTOUTF8(const std::string& text) { return Through(text, CodePage::Cp852, CodePage::Utf8); }
std::string SQANSITOOEM(const std::string& text) { return Through(text, CodePage::Cp1250, CodePage::Cp852); }
std::string SQANSITOUTF8(const std::string& text) { return Through(text, CodePage::Cp1250, CodePage::Utf8); }
std::string SQUTF8TOOEM(const std::string& text) { return Through(text, CodePage::Utf8, CodePage::Cp852); }
std::string SQUTF8TOANSI(const std::string& text) { return Through(text, CodePage::Utf8, CodePage::Cp1250); }

// The same text as SQANSITOUTF8 or SQOEMTOUTF8 give (a single-byte code page
// has no character beyond the basic plane, so the way through UTF-16 changes
// nothing), made in one pass: this carries every SQL text and bound value.
std::string SqToUtf8(const std::string& text) {
    return Convert(text, Settings().ansi ? CodePage::Cp1250 : CodePage::Cp852, CodePage::Utf8);
}

// Follows the same setting as SqToUtf8, so a text written and read back returns in the page it
// came from while the setting stands.
std::string SqFromUtf8(const std::string& text) {
    return Settings().ansi ? SQUTF8TOANSI(text) : SQUTF8TOOEM(text);
}

}  // namespace tervan

namespace tervan {

namespace {

// Kept per thread. Success does not clear it, so it says something only right after a call that
// returned 0.
thread_local int lastError = 0;

constexpr int kInvalidParameter = 87;
constexpr int kInsufficientBuffer = 122;
constexpr int kInvalidFlags = 1004;

int Fail(int code) {
    lastError = code;
    return 0;
}

// 0 and 1, which on Windows mean the machine's own ANSI and OEM pages, are fixed here to 1250 and
// 852.
bool PageOf(const Value& v, CodePage& cp) {
    if (!v.IsNumber()) return false;
    switch (v.Int()) {
        case 0:
        case 1250: cp = CodePage::Cp1250; return true;
        case 1:
        case 852: cp = CodePage::Cp852; return true;
        case 1251: cp = CodePage::Cp1251; return true;
        case 65001: cp = CodePage::Utf8; return true;
        default: return false;
    }
}

bool FlagsOk(const Value& flags) { return flags.IsNil() || (flags.IsNumber() && flags.Int() == 0); }

// The part of `source` a length names, in units of `unit` bytes; false when
// the length runs past the source's end.
bool Span(const std::string& source, const Value& length, size_t unit, std::string& out) {
    if (!length.IsNumber()) return false;
    const int64_t n = length.Int();
    // -1 means up to the terminating zero, which is searched unit by unit and included in the
    // result: with unit 2 the bytes 41 00 00 00 give all four.
    if (n == -1) {
        size_t end = 0;
        while (end + unit <= source.size() && source.compare(end, unit, std::string(unit, '\0')) != 0) end += unit;
        if (end + unit > source.size()) return false;  // no terminating zero
        out = source.substr(0, end + unit);
        return true;
    }
    // The length counts units: 3 with unit 2 needs 6 bytes. Testing n < 0 first keeps a negative
    // number from turning into a huge unsigned one.
    if (n < 0 || static_cast<uint64_t>(n) * unit > source.size()) return false;
    out = source.substr(0, static_cast<size_t>(n) * unit);
    return true;
}

// Writes `bytes` into the front of the caller's buffer text.
void Store(Value* buffer, const std::string& bytes) {
    if (!buffer) return;
    std::string b = buffer->Str();
    // The buffer only grows: XY stored into abcdef gives XYcdef, so the returned count, not the
    // buffer's length, tells where the result ends.
    if (b.size() < bytes.size()) b.resize(bytes.size(), '\0');
    b.replace(0, bytes.size(), bytes);
    *buffer = Value(std::move(b));
}

}  // namespace

int MULTIBYTETOWIDECHAR(const Value& codePage, const Value& flags, const Value& source, const Value& sourceLength,
                        Value* buffer, const Value& bufferLength) {
    CodePage cp;
    if (!PageOf(codePage, cp)) return Fail(kInvalidParameter);
    if (!FlagsOk(flags)) return Fail(kInvalidFlags);
    std::string text;
    if (!source.IsText() || !Span(source.Str(), sourceLength, 1, text) || text.empty()) return Fail(kInvalidParameter);
    if (!bufferLength.IsNumber() || bufferLength.Int() < 0) return Fail(kInvalidParameter);
    const std::string wide = Widen(text, cp);
    const int64_t units = static_cast<int64_t>(wide.size() / 2);
    // A buffer length of 0 asks for the size and writes nothing. Lengths count UTF-16 units, so a
    // four-byte UTF-8 character, being above the basic plane, counts 2.
    if (bufferLength.Int() == 0) return static_cast<int>(units);
    if (bufferLength.Int() < units) return Fail(kInsufficientBuffer);
    Store(buffer, wide);
    return static_cast<int>(units);
}

int WIDECHARTOMULTIBYTE(const Value& codePage, const Value& flags, const Value& source, const Value& sourceLength,
                        Value* buffer, const Value& bufferLength, const Value& defaultChar, Value* usedDefault) {
    CodePage cp;
    if (!PageOf(codePage, cp)) return Fail(kInvalidParameter);
    if (!FlagsOk(flags)) return Fail(kInvalidFlags);
    const bool hasDefault = defaultChar.IsText() && !defaultChar.Str().empty();
    // UTF-8 can hold every character, so a default character has no use there, and asking for one
    // is an error as in Win32.
    if (cp == CodePage::Utf8 && (hasDefault || usedDefault)) return Fail(kInvalidParameter);
    std::string wide;
    if (!source.IsText() || !Span(source.Str(), sourceLength, 2, wide) || wide.empty()) return Fail(kInvalidParameter);
    if (!bufferLength.IsNumber() || bufferLength.Int() < 0) return Fail(kInvalidParameter);
    // Narrowed one code point at a time, so a point the target lacks can be
    // told from a real "?".
    std::string out;
    bool used = false;
    // Going through UTF-8 joins the surrogate pairs, so each point below is a whole character.
    const std::u32string points = ToCodePoints(SQWIDETOUTF8(wide), CodePage::Utf8);
    for (char32_t p : points) {
        std::string one = FromCodePoints(std::u32string(1, p), cp);
        if (cp != CodePage::Utf8 && one == "?" && p != U'?') {
            used = true;
            if (hasDefault) one = defaultChar.Str().substr(0, 1);
        }
        out += one;
    }
    // Set before the length tests, so a size query and a call that fails for too small a buffer
    // report it too.
    if (usedDefault) *usedDefault = Value(used);
    if (bufferLength.Int() == 0) return static_cast<int>(out.size());
    if (bufferLength.Int() < static_cast<int64_t>(out.size())) return Fail(kInsufficientBuffer);
    Store(buffer, out);
    return static_cast<int>(out.size());
}

int GETLASTERROR() { return lastError; }

}  // namespace tervan
