/*
 * Implements dates, dynamically typed values with their arithmetic, and the conversions between
 * numbers and text. A date is a day number, turned into year, month and day by a pair of calendar
 * functions. Whole numbers keep an exact 64-bit integer, which the operators use until a result
 * overflows and then continue in double. Printing, rounding and scaling a double share one routine
 * for its decimal digits, so they agree on every rounding. Reading a value as the wrong kind gives
 * an empty result instead of an exception.
 */
#include "value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tervan {

namespace {

// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last and
    // lets one formula serve the month lengths.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the year that starts in March: 1 March gives 0, and 1 January gives (153 * 10 +
    // 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388 +
    // 135080 - 719468 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The quotients take out the leap days before the division by 365. Day 1460, the leap day
    // closing the fourth year, gives 1459 / 365 = 3; undivided by this correction it would slip
    // into year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here, 0 to 11, so 10 and 11 are January and February and belong to
    // the next calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Julian day number of 1970-01-01: keeps every real date above 0, the blank date.
constexpr int64_t kEpochDay = 2440588;

// Str and Arr return references, so a value of another kind needs an empty object that outlives
// the call.
const std::string kEmpty;
const ArrayRef kNoArray;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Checks the month before it indexes the table. 29 February passes for 2024 and 2000 but gives the
// blank date for 2100.
Date Date::FromYmd(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return Date();
    int dim = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > dim) return Date();
    return FromDayNumber(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDay);
}

int Date::Year() const {
    if (Blank()) return 0;
    int y, m, d;
    CivilFromDays(day_ - kEpochDay, y, m, d);
    return y;
}

int Date::Month() const {
    if (Blank()) return 0;
    int y, m, d;
    CivilFromDays(day_ - kEpochDay, y, m, d);
    return m;
}

int Date::Day() const {
    if (Blank()) return 0;
    int y, m, d;
    CivilFromDays(day_ - kEpochDay, y, m, d);
    return d;
}

std::string Date::Dtos() const {
    // Eight blanks keep the text as wide as a real date.
    if (Blank()) return std::string(8, ' ');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", Year(), Month(), Day());
    return buf;
}

std::string Date::Iso() const {
    if (Blank()) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", Year(), Month(), Day());
    return buf;
}

Date Stod(const std::string& s) {
    // With exactly eight digits required, the stoi calls below cannot throw.
    if (s.size() != 8 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Date();
    return Date::FromYmd(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)));
}

Value Value::Number(double v, int places) {
    Value r;
    r.kind_ = Kind::Number;
    r.places_ = std::clamp(places, 0, 15);
    r.d_ = v;
    // Only an integral value with no places becomes whole; 5.0 with two places stays a double. The
    // bound lies just under the 64-bit limit, so the cast is defined.
    if (r.places_ == 0 && std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) {
        r.whole_ = true;
        r.i_ = static_cast<int64_t>(v);
    }
    return r;
}

Value Value::NewArray(std::initializer_list<Value> items) { return Value(std::make_shared<Array>(items)); }

Value Value::NewArray(Array items) { return Value(std::make_shared<Array>(std::move(items))); }

Value Value::Block(CodeBlock fn) { return Value(std::make_shared<CodeBlock>(std::move(fn))); }

const std::string& Value::Str() const { return kind_ == Kind::Text ? text_ : kEmpty; }

// Cuts toward zero, 2.9 to 2 and -2.9 to -2, and clamps values beyond the 64-bit range to its
// ends.
int64_t Value::Int() const {
    if (kind_ != Kind::Number) return 0;
    if (whole_) return i_;
    if (!std::isfinite(d_)) return 0;
    double t = std::trunc(d_);
    if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

const ArrayRef& Value::Arr() const { return kind_ == Kind::Array ? arr_ : kNoArray; }

// Positions start at 1; position 0 or one past the end gives a default Value.
Value Value::At(size_t i) const {
    if (kind_ != Kind::Array || !arr_ || i < 1 || i > arr_->size()) return Value();
    return (*arr_)[i - 1];
}

size_t Value::Len() const {
    if (kind_ == Kind::Array) return arr_ ? arr_->size() : 0;
    if (kind_ == Kind::Text) return text_.size();
    return 0;
}

Value Value::Eval(const std::vector<Value>& args) const {
    if (kind_ != Kind::Block || !blk_ || !*blk_) return Value();
    return (*blk_)(args);
}

bool Value::operator==(const Value& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Nil: return true;
        case Kind::Text: return text_ == o.text_;
        // Two whole numbers compare as integers, because a double cannot tell apart all integers
        // above 2^53.
        case Kind::Number: return (whole_ && o.whole_) ? i_ == o.i_ : d_ == o.d_;
        case Kind::Date: return date_ == o.date_;
        case Kind::Logical: return log_ == o.log_;
        // Compares the references, not the items: two separately built arrays with equal contents
        // differ.
        case Kind::Array: return arr_ == o.arr_;
        case Kind::Object: return obj_ == o.obj_;
        case Kind::Block: return blk_ == o.blk_;
    }
    return false;
}

char Value::TypeLetter() const {
    switch (kind_) {
        case Kind::Nil: return 'U';
        case Kind::Text: return 'C';
        case Kind::Number: return 'N';
        case Kind::Date: return 'D';
        case Kind::Logical: return 'L';
        case Kind::Array: return 'A';
        case Kind::Object: return 'O';
        case Kind::Block: return 'B';
    }
    return 'U';
}

namespace {

bool BothWhole(const Value& a, const Value& b) { return a.IsWhole() && b.IsWhole(); }

}  // namespace

// An overflowing sum falls through to double. The result takes the larger number of places: 1.5 +
// 2.25 carries two.
Value operator+(const Value& a, const Value& b) {
    if (BothWhole(a, b)) {
        long long r;
        if (!__builtin_add_overflow(static_cast<long long>(a.Int()), static_cast<long long>(b.Int()), &r))
            return Value(r);
    }
    return Value::Number(a.Num() + b.Num(), std::max(a.Places(), b.Places()));
}

Value operator-(const Value& a, const Value& b) {
    if (BothWhole(a, b)) {
        long long r;
        if (!__builtin_sub_overflow(static_cast<long long>(a.Int()), static_cast<long long>(b.Int()), &r))
            return Value(r);
    }
    return Value::Number(a.Num() - b.Num(), std::max(a.Places(), b.Places()));
}

Value operator*(const Value& a, const Value& b) {
    if (BothWhole(a, b)) {
        long long r;
        if (!__builtin_mul_overflow(static_cast<long long>(a.Int()), static_cast<long long>(b.Int()), &r))
            return Value(r);
    }
    // Places add up as in written multiplication: 1.25 * 2.5 carries three. Number caps them at
    // 15.
    return Value::Number(a.Num() * b.Num(), a.Places() + b.Places());
}

Value operator/(const Value& a, const Value& b) {
    // A zero divisor gives 0.00 instead of infinity. Other quotients are marked with two places
    // but stored unrounded.
    if (b.Num() == 0.0) return Value::Number(0.0, 2);
    return Value::Number(a.Num() / b.Num(), 2);
}

namespace {

// Decimal digits of |v| rounded half away from zero to `places` digits after
// the point.  The double is first read at 15 significant digits, which is
// what the decimal text it came from held: 0.29 * 100 is 29 and 1.005 rounds
// to 1.01, as a person reading the numbers expects.
void DecimalDigits(double v, int places, std::string& intPart, std::string& fracPart) {
    // This preset zero is also the result for infinities, NaN and values too small to leave a
    // digit.
    intPart = "0";
    fracPart.assign(static_cast<size_t>(places), '0');
    double a = std::fabs(v);
    if (!std::isfinite(a) || a == 0.0) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", a);
    // buf: d.dddddddddddddde[+-]XX
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    int exp10 = (*p == 'e') ? std::atoi(p + 1) : 0;
    // value = 0.digits * 10^(exp10 + 1)
    int intDigits = exp10 + 1;
    // For 2.675 with two places, intDigits is 1 and keep is 3: "267" is kept, the next digit 5
    // rounds it up to "268", and the result is 2.68.
    long keep = static_cast<long>(intDigits) + places;  // digits kept from the front
    // A keep of 0 must go on, since the first digit can still round up: 0.006 with two places
    // becomes 0.01, while 0.0006 has a keep of -1 and stays zero.
    if (keep < 0) return;
    std::string kept;
    if (keep < static_cast<long>(digits.size())) {
        kept = digits.substr(0, static_cast<size_t>(keep));
        if (digits[static_cast<size_t>(keep)] >= '5') {
            // round the kept digits up
            int i = static_cast<int>(kept.size()) - 1;
            while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
            if (i >= 0)
                kept[static_cast<size_t>(i)]++;
            else {
                // Every kept digit was 9, so the number grows by a digit: 9.99 with one place
                // turns "99" into "100" and gives 10.0.
                kept.insert(kept.begin(), '1');
                ++intDigits;
            }
        }
    } else {
        kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
    }
    // kept now holds intDigits + places digits (intDigits may be <= 0)
    if (intDigits <= 0) {
        // Restores the zeros after the point: 0.05 with three places keeps "50", and one zero in
        // front makes "050".
        std::string frac = std::string(static_cast<size_t>(-intDigits), '0') + kept;
        fracPart = frac.substr(0, static_cast<size_t>(places));
        if (fracPart.size() < static_cast<size_t>(places)) fracPart.append(static_cast<size_t>(places) - fracPart.size(), '0');
        intPart = "0";
    } else {
        intPart = kept.substr(0, static_cast<size_t>(intDigits));
        fracPart = kept.substr(static_cast<size_t>(intDigits));
        size_t nz = intPart.find_first_not_of('0');
        intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    }
}

}  // namespace

std::string FormatNumber(double v, int places) {
    places = std::clamp(places, 0, 15);
    std::string ip, fp;
    DecimalDigits(v, places, ip, fp);
    // Drops the sign when nothing is left after rounding, so -0.001 with two places prints "0.00".
    bool zero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
    std::string out = (v < 0 && !zero) ? "-" : "";
    out += ip;
    if (places > 0) out += "." + fp;
    return out;
}

std::string FormatNumber(const Value& v) {
    // Printed from the integer, because the double path holds only 15 significant digits.
    if (v.IsWhole()) {
        std::string s = std::to_string(v.Int());
        if (v.Places() > 0) s += "." + std::string(static_cast<size_t>(v.Places()), '0');
        return s;
    }
    return FormatNumber(v.Num(), v.Places());
}

// Goes through the decimal text, so the result is the double nearest to what would be printed.
double RoundHalfAway(double v, int places) { return std::strtod(FormatNumber(v, places).c_str(), nullptr); }

Value Round(const Value& v, int places) {
    places = std::clamp(places, 0, 15);
    if (v.IsWhole()) return places == 0 ? v : Value::Number(v.Num(), places);
    return Value::Number(RoundHalfAway(v.Num(), places), places);
}

// Thousandths times cents, rounded half away from zero: 1500 * 333 = 499500, plus 500, over 1000
// gives 500, and -1500 gives -500. The 128-bit product cannot overflow; a result beyond 64 bits
// gives nullopt.
std::optional<int64_t> LineCents(int64_t milli, int64_t cents) {
    const __int128 product = static_cast<__int128>(milli) * cents;
    const __int128 magnitude = ((product < 0 ? -product : product) + 500) / 1000;
    if (magnitude > std::numeric_limits<int64_t>::max()) return std::nullopt;
    return static_cast<int64_t>(product < 0 ? -magnitude : magnitude);
}

// Rounds first, then drops the point: 12.345 with two places becomes "12.35" and then 1235. A
// result too large for 64 bits is clamped by its sign.
int64_t ToScaled(double v, int places) {
    std::string s = FormatNumber(v, places);
    s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
    try {
        return std::stoll(s);
    } catch (...) {
        return v < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
}

// Reads the number at the front and ignores what follows: "12.50 kg" gives 12.5 with two places.
// Text without digits there gives 0.
Value ParseNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::string intDigits = s.substr(intStart, i - intStart);
    std::string fracDigits;
    if (i < s.size() && s[i] == '.') {
        size_t f = i + 1;
        size_t j = f;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        // Digits on one side of the point are enough: "5." and ".5" both count, a lone "." does
        // not.
        if (j > f || !intDigits.empty()) {
            fracDigits = s.substr(f, j - f);
            i = j;
        }
    }
    if (intDigits.empty() && fracDigits.empty()) return Value(0);
    (void)start;
    if (fracDigits.empty()) {
        // Whole numbers stay exact as long as they fit 64 bits.
        std::string digits = (neg ? "-" : "") + (intDigits.empty() ? std::string("0") : intDigits);
        long long n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size()) return Value(n);
    }
    std::string text = (neg ? "-" : "") + (intDigits.empty() ? "0" : intDigits) + "." + (fracDigits.empty() ? "0" : fracDigits);
    return Value::Number(std::strtod(text.c_str(), nullptr), static_cast<int>(fracDigits.size()));
}

// Stricter than ParseNumber: apart from outer blanks the whole text must be the number, so "12 3"
// and a lone "-" fail.
bool IsNumberText(const std::string& s) {
    size_t i = s.find_first_not_of(' ');
    size_t end = s.find_last_not_of(' ');
    if (i == std::string::npos) return false;
    ++end;
    if (s[i] == '-' || s[i] == '+') ++i;
    size_t digits = 0;
    while (i < end && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < end && s[i] == '.') {
        ++i;
        while (i < end && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    return digits > 0 && i == end;
}

bool IsNumberOrBlank(const std::string& s) {
    // Control characters count as blanks, so a field of nothing but tabs or zero bytes passes as
    // empty.
    std::string t = s;
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return t.find_first_not_of(' ') == std::string::npos || IsNumberText(t);
}

// These defaults know no names: reads and calls give a default Value, and writes are dropped
// silently.
Value Object::GetNoIVar(const std::string&) { return Value(); }
void Object::SetNoIVar(const std::string&, const Value&) {}
Value Object::Call(const std::string&, const std::vector<Value>&) { return Value(); }

// Changes ASCII letters only, whatever the locale; code page 852 letters such as Č keep their
// case.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string LTrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    // A text of blanks alone is caught here, since substr would throw at npos. Tabs are not
    // trimmed.
    return b == std::string::npos ? std::string() : s.substr(b);
}

std::string RTrimBlanks(const std::string& s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

std::string TrimBlanks(const std::string& s) { return LTrimBlanks(RTrimBlanks(s)); }

}  // namespace tervan
