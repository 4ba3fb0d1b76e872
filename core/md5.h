// MD5 digest of a text (its bytes as held, code page 852, NUL bytes
// included) and the digit writer it uses.
#pragma once

#include <string>

#include "base/value.h"

namespace tervan {

// {error code, digest}: 0 and 32 upper-case hexadecimal digits on success;
// otherwise the step that failed (1 context, 2 hash set-up, 3 hashing,
// 4 digest size, 5 digest) and the empty text.
Value MD5(const std::string& text);
// The whole part of the number in the base (2 to 36), digits 0-9 then A-Z,
// padded on the left with "0" to `width` characters when width is above 0.
// A negative number has no digits; a base out of range gives the empty text.
std::string MD5TOANY(const Value& number, const Value& base, const Value& width = Value());

}  // namespace tervan
