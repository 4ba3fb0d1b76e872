// The dynamically typed value that crosses every interface of the system.
//
// A Value is nothing (NIL), a text (8-bit bytes in code page 852), a number
// that carries its count of decimal places, a date, a logical, a shared
// array, an object reference or a code block.  Arrays and objects are shared
// by reference, like in the languages this system's interfaces come from:
// copying a Value that holds an array copies the reference, not the elements.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervan {

class Value;
class Object;

// A calendar date as a day number; 0 is the blank date.
class Date {
public:
    Date() = default;
    static Date FromYmd(int year, int month, int day);  // blank when the day does not exist
    static Date FromDayNumber(int64_t n) { Date d; d.day_ = n; return d; }
    bool Blank() const { return day_ == 0; }
    int64_t DayNumber() const { return day_; }
    int Year() const;
    int Month() const;
    int Day() const;
    // "yyyymmdd"; eight blanks for the blank date.
    std::string Dtos() const;
    // year-month-day joined by "-" as the database keeps dates; "" when blank.
    std::string Iso() const;
    bool operator==(const Date& o) const { return day_ == o.day_; }
    bool operator<(const Date& o) const { return day_ < o.day_; }
    Date operator+(int64_t days) const { return Blank() ? *this : FromDayNumber(day_ + days); }

private:
    int64_t day_ = 0;
};

// Parses eight digits year, month, day; the blank date on anything else.
Date Stod(const std::string& s);

using Array = std::vector<Value>;
using ArrayRef = std::shared_ptr<Array>;
using ObjectRef = std::shared_ptr<Object>;
using CodeBlock = std::function<Value(const std::vector<Value>&)>;
using BlockRef = std::shared_ptr<CodeBlock>;

class Value {
public:
    enum class Kind : uint8_t { Nil, Text, Number, Date, Logical, Array, Object, Block };

    Value() = default;
    Value(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
    Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
    Value(int n) : Value(static_cast<long long>(n)) {}
    Value(long n) : Value(static_cast<long long>(n)) {}
    Value(long long n) : kind_(Kind::Number), whole_(true), i_(n), d_(static_cast<double>(n)) {}
    Value(unsigned n) : Value(static_cast<long long>(n)) {}
    Value(bool b) : kind_(Kind::Logical), log_(b) {}
    Value(tervan::Date d) : kind_(Kind::Date), date_(d) {}
    Value(ArrayRef a) : kind_(Kind::Array), arr_(std::move(a)) {}
    Value(ObjectRef o) : kind_(o ? Kind::Object : Kind::Nil), obj_(std::move(o)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(ObjectRef(std::move(o))) {}
    Value(BlockRef b) : kind_(b ? Kind::Block : Kind::Nil), blk_(std::move(b)) {}

    // A number with an explicit count of decimal places.
    static Value Number(double v, int places);
    // A new array holding the given elements.
    static Value NewArray(std::initializer_list<Value> items = {});
    static Value NewArray(Array items);
    static Value Block(CodeBlock fn);

    Kind kind() const { return kind_; }
    bool IsNil() const { return kind_ == Kind::Nil; }
    bool IsText() const { return kind_ == Kind::Text; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsDate() const { return kind_ == Kind::Date; }
    bool IsLogical() const { return kind_ == Kind::Logical; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsObject() const { return kind_ == Kind::Object; }
    bool IsBlock() const { return kind_ == Kind::Block; }

    // Accessors give the neutral value of their kind when the Value holds
    // another kind: "" / 0 / blank date / false / empty array / null.
    const std::string& Str() const;
    double Num() const { return kind_ == Kind::Number ? d_ : 0.0; }
    int Places() const { return kind_ == Kind::Number ? places_ : 0; }
    // Whole numbers are kept exactly in 64 bits; Int() of a fraction drops it towards zero.
    bool IsWhole() const { return kind_ == Kind::Number && whole_; }
    int64_t Int() const;
    bool Log() const { return kind_ == Kind::Logical && log_; }
    tervan::Date Dt() const { return kind_ == Kind::Date ? date_ : tervan::Date(); }
    const ArrayRef& Arr() const;  // null when not an array
    const ObjectRef& Obj() const { return obj_; }
    const BlockRef& Blk() const { return blk_; }

    // 1-based element access of an array value; NIL out of range or when not an array.
    Value At(size_t i) const;
    size_t Len() const;  // element count of an array, byte length of a text, else 0

    // Evaluates a code block; NIL when the value is no block.
    Value Eval(const std::vector<Value>& args = {}) const;

    // Exact equality of kind and content (texts byte for byte, numbers by value,
    // arrays and objects by identity).
    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

    // Name of the kind for diagnostics: "U", "C", "N", "D", "L", "A", "O", "B".
    char TypeLetter() const;

private:
    Kind kind_ = Kind::Nil;
    bool log_ = false;
    bool whole_ = false;
    int places_ = 0;
    int64_t i_ = 0;
    double d_ = 0.0;
    tervan::Date date_;
    std::string text_;
    ArrayRef arr_;
    ObjectRef obj_;
    BlockRef blk_;
};

// Arithmetic on numbers that keeps the count of decimal places:
// a sum or difference carries the larger count of its terms, a product the
// sum of the counts (so a whole factor keeps the other's places), a quotient 2.
Value operator+(const Value& a, const Value& b);
Value operator-(const Value& a, const Value& b);
Value operator*(const Value& a, const Value& b);
Value operator/(const Value& a, const Value& b);

// Rounds half away from zero to n places; the result carries n places.
Value Round(const Value& v, int places);
double RoundHalfAway(double v, int places);

// A number in whole hundredths (money) or thousandths (quantities), rounded
// half away from zero: amounts are compared in these units, never as doubles.
int64_t ToScaled(double v, int places);
inline int64_t ToCents(const Value& v) { return ToScaled(v.Num(), 2); }

// A line's amount as the devices count it: quantity in thousandths times
// price in hundredths, rounded once, half away from zero, to the hundredth.
// Nothing when it does not fit an int64.
std::optional<int64_t> LineCents(int64_t milli, int64_t cents);

// The default text form of a number with the given places: "-" when below
// zero, the integer digits, and "." with exactly that many digits.
std::string FormatNumber(double v, int places);
std::string FormatNumber(const Value& v);  // with the value's own places

// Reads the decimal number at the start of a text (blanks skipped, optional
// sign, digits, optional point and digits); the result carries the places read.
Value ParseNumber(const std::string& s);

// True when the text, blanks at both ends aside, is one decimal number and
// nothing else: an optional sign, digits, an optional point and digits, at
// least one digit in all ("45,50", "12abc", "1.2.3", "nan", "Infinity" and
// "1e5" are not).  A blank text is no number either; fields where blank has
// a meaning of its own test for it first.
bool IsNumberText(const std::string& s);
// A number field of an exchange line: blank, or a number. Control characters
// count as blanks (a line break or an end-of-file byte written after the last
// field).
bool IsNumberOrBlank(const std::string& s);

// Base of every object that travels inside a Value.  Reads and assignments of
// member names the class does not declare go to GetNoIVar / SetNoIVar, and an
// operation can be called by its name.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual std::string ClassName() const = 0;
    virtual Value GetNoIVar(const std::string& name);
    virtual void SetNoIVar(const std::string& name, const Value& value);
    // Calls an operation by name; NIL when the class has no such operation.
    virtual Value Call(const std::string& method, const std::vector<Value>& args);
};

// Upper-casing of ASCII letters; other bytes unchanged.
std::string Upper(std::string s);
std::string Lower(std::string s);
// Trimming of blanks (code 32) only.
std::string TrimBlanks(const std::string& s);
std::string LTrimBlanks(const std::string& s);
std::string RTrimBlanks(const std::string& s);

}  // namespace tervan
