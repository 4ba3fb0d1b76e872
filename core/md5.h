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

// The six cryptographic-provider calls MD5 drives, over OpenSSL.  Provider
// and hash handles are numbers handed out here; a number that names no live
// handle is refused.  Each yields 1 for success and 0 for failure, as the
// platform calls do; arguments by reference are pointers (null: by value,
// nothing reaches the caller).
//   CRYPTACQUIRECONTEXTA: no key container, the provider name NIL or
//     "Microsoft Base Cryptographic Provider v1.0", type PROV_RSA_FULL (1),
//     flags 0 or CRYPT_VERIFYCONTEXT (F0000000h).
//   CRYPTCREATEHASH: algorithm CALG_MD5 (8003h) only, key handle 0.
//   CRYPTHASHDATA: the first `length` bytes of the data (refused when the
//     data is shorter); refused after the value was read.
//   CRYPTGETHASHPARAM: HP_ALGID (1) and HP_HASHSIZE (4) give a number,
//     HP_HASHVAL (2) the 16 digest bytes when the length offered is at
//     least 16 (the length then becomes 16; a shorter one is refused and
//     set to 16).
int CRYPTACQUIRECONTEXTA(Value* provider, const Value& container, const Value& providerName, const Value& type,
                         const Value& flags);
int CRYPTRELEASECONTEXT(const Value& provider, const Value& flags);
int CRYPTCREATEHASH(const Value& provider, const Value& algorithm, const Value& key, const Value& flags, Value* hash);
int CRYPTHASHDATA(const Value& hash, const Value& data, const Value& length, const Value& flags);
int CRYPTGETHASHPARAM(const Value& hash, const Value& param, Value* data, Value* length, const Value& flags);
int CRYPTDESTROYHASH(const Value& hash);

}  // namespace tervan
