#include "core/numconv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tervan {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Magnitudes from here on do not fit an int64 and are held as doubles.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
constexpr double kUint64Limit = 18446744073709551616.0;  // 2^64

std::string UnsignedDigits(uint64_t u, unsigned base) {
    if (u == 0) return "0";
    std::string out;
    for (; u > 0; u /= base) out.push_back(kDigits[u % base]);
    std::reverse(out.begin(), out.end());
    return out;
}

// A byte count argument: NIL gives the default, anything else its whole
// part, kept far beyond any binary field yet clear of overflow.
int64_t CountOf(const Value& count, int64_t dflt) {
    return count.IsNil() ? dflt : std::clamp<int64_t>(count.Int(), -(1 << 24), 1 << 24);
}

// Brings a digit text to exactly `width` characters (none when width <= 0):
// "0" on the left when shorter; when longer only the last (least
// significant) digits stay, as a binary field of that width would hold them.
std::string FitDigits(const std::string& digits, int64_t width) {
    if (width <= 0) return std::string();
    size_t w = static_cast<size_t>(width);
    if (digits.size() >= w) return digits.substr(digits.size() - w);
    return std::string(w - digits.size(), '0') + digits;
}

// Value of one character as a digit: 0-9 their own value, and with `letters`
// exactly the upper-case A-F as 10-15; every other character counts 0.
int DigitValue(char c, bool letters) {
    if (c >= '0' && c <= '9') return c - '0';
    if (letters && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The sum of digit x base^(position from the right), exact while it fits
// an int64; beyond that the nearest double.
Value WeightedSum(const std::string& s, unsigned base, bool letters) {
    uint64_t acc = 0;
    bool overflow = false;
    double approx = 0.0;
    for (char c : s) {
        unsigned d = static_cast<unsigned>(DigitValue(c, letters));
        approx = approx * base + d;
        if (!overflow && (__builtin_mul_overflow(acc, static_cast<uint64_t>(base), &acc) ||
                          __builtin_add_overflow(acc, static_cast<uint64_t>(d), &acc)))
            overflow = true;
    }
    if (!overflow && acc <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return Value(static_cast<long long>(acc));
    return Value::Number(overflow ? approx : static_cast<double>(acc), 0);
}

bool Swap(const Value& swap) { return swap.Log(); }

}  // namespace

std::string WholeDigits(const Value& n, int base) {
    if (base < 2 || base > 36) return "";
    const unsigned b = static_cast<unsigned>(base);
    double d = std::trunc(n.Num());
    if (n.IsWhole() || std::fabs(d) < kInt64Limit) {
        int64_t i = n.Int();
        return i < 0 ? std::string() : UnsignedDigits(static_cast<uint64_t>(i), b);
    }
    if (!std::isfinite(d) || d < 0) return "";
    if (d < kUint64Limit) return UnsignedDigits(static_cast<uint64_t>(d), b);
    std::string out;
    for (; d >= 1.0; d = std::floor(d / b)) out.push_back(kDigits[static_cast<int>(std::fmod(d, b))]);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string NTRIM(const Value& n) { return FormatNumber(n); }

Value NUM2STR(const Value& n, const Value& count) {
    if (count.IsNil()) return NTRIM(n);
    int places = static_cast<int>(std::clamp<int64_t>(count.Int(), 0, 15));
    if (n.IsWhole())
        return std::to_string(n.Int()) + (places > 0 ? "." + std::string(static_cast<size_t>(places), '0') : "");
    return FormatNumber(n.Num(), places);
}

Value STR2NUM(const Value& text) { return text.IsNumber() ? text : ParseNumber(text.Str()); }

Value NUM2INT(const Value& n) {
    if (n.IsWhole()) return n;
    std::string t = FormatNumber(n.Num(), n.Places());
    return ParseNumber(t.substr(0, t.find('.')));
}

Value BOOLTOINT(const Value& b) { return Value(b.Log() ? 1 : 0); }

Value INTTOBOOL(const Value& n) { return Value(n != Value(0)); }

Value STR2SEC(const Value& text) {
    const std::string& s = text.Str();
    auto field = [&s](size_t pos) { return pos < s.size() ? ParseNumber(s.substr(pos, 2)) : Value(0); };
    return field(0) * Value(3600) + field(3) * Value(60) + field(6);
}

Value SWPSTR(const Value& text) { return std::string(text.Str().rbegin(), text.Str().rend()); }

Value DEC2HEX(const Value& n, const Value& count) {
    std::string digits = WholeDigits(n, 16);
    int64_t c = CountOf(count, 0);
    return c > 0 ? FitDigits(digits, 2 * c) : digits;
}

Value HEX2DEC(const Value& text) { return WeightedSum(text.Str(), 16, true); }

Value DEC2BIN(const Value& n) { return WholeDigits(n, 2); }

Value BIN2DEC(const Value& text) { return WeightedSum(text.Str(), 2, false); }

Value STR2HEX(const Value& text, const Value& count) { return DEC2HEX(STR2NUM(text), count); }

Value HEX2STR(const Value& text) { return NTRIM(HEX2DEC(text)); }

Value HEX2BYTE(const Value& text, const Value& count, const Value& swap) {
    int64_t c = CountOf(count, 1);
    std::string hex = FitDigits(text.Str(), 2 * c);
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(DigitValue(hex[i], true) * 16 + DigitValue(hex[i + 1], true)));
    if (Swap(swap)) std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

Value BYTE2HEX(const Value& bytes, const Value& swap) {
    std::string b = bytes.Str();
    if (Swap(swap)) std::reverse(b.begin(), b.end());
    std::string hex;
    hex.reserve(2 * b.size());
    for (char ch : b) {
        unsigned u = static_cast<unsigned char>(ch);
        hex.push_back(kDigits[u >> 4]);
        hex.push_back(kDigits[u & 15]);
    }
    return hex;
}

Value NUM2BYTE(const Value& n, const Value& count, const Value& swap) { return HEX2BYTE(DEC2HEX(n), count, swap); }

Value BYTE2NUM(const Value& bytes, const Value& swap) { return HEX2DEC(BYTE2HEX(bytes, swap)); }

}  // namespace tervan
