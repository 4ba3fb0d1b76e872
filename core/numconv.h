// Number, hexadecimal and byte conversions.  Whole numbers are exact in 64
// bits; byte strings are texts whose characters are the bytes.
//
// A hexadecimal, binary or byte-string value above 2^63 - 1 cannot be held
// as a whole number: it comes back as a number with 0 places holding the
// nearest double (never negative, never cut), and the digit functions write
// such a double's whole part with all its digits.
#pragma once

#include <string>

#include "base/value.h"

namespace tervan {

// The default text form of a number (its own count of places).
std::string NTRIM(const Value& n);
Value NUM2STR(const Value& n, const Value& count = Value());
Value STR2NUM(const Value& text);
Value NUM2INT(const Value& n);
Value BOOLTOINT(const Value& b);
Value INTTOBOOL(const Value& n);
Value STR2SEC(const Value& text);
Value SWPSTR(const Value& text);
Value DEC2HEX(const Value& n, const Value& count = Value());
Value HEX2DEC(const Value& text);
Value DEC2BIN(const Value& n);
Value BIN2DEC(const Value& text);
Value STR2HEX(const Value& text, const Value& count = Value());
Value HEX2STR(const Value& text);
Value HEX2BYTE(const Value& text, const Value& count = Value(), const Value& swap = Value());
Value BYTE2HEX(const Value& bytes, const Value& swap = Value());
Value NUM2BYTE(const Value& n, const Value& count = Value(), const Value& swap = Value());
Value BYTE2NUM(const Value& bytes, const Value& swap = Value());

// The digits of the whole part of n (fraction dropped towards zero) in the
// given base (2 to 36), digits 0-9 then upper-case A-Z, no leading zeros;
// "0" for 0; the empty text for a negative number or a base out of range.
std::string WholeDigits(const Value& n, int base);

}  // namespace tervan
