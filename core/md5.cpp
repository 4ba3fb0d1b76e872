#include "core/md5.h"

#include <openssl/evp.h>

#include <memory>

#include "core/numconv.h"

namespace tervan {

std::string MD5TOANY(const Value& number, const Value& base, const Value& width) {
    std::string digits = WholeDigits(number, static_cast<int>(base.Int()));
    int64_t w = width.Int();
    if (w > 0 && digits.size() < static_cast<uint64_t>(w)) digits.insert(0, static_cast<size_t>(w) - digits.size(), '0');
    return digits;
}

Value MD5(const std::string& text) {
    auto fail = [](int code) { return Value::NewArray({Value(code), Value("")}); };
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) return fail(1);
    if (EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return fail(2);
    if (EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) return fail(3);
    if (EVP_MD_CTX_size(ctx.get()) != 16) return fail(4);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 16) return fail(5);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += MD5TOANY(Value(static_cast<int>(digest[i])), Value(16), Value(2));
    return Value::NewArray({Value(0), Value(hex)});
}

}  // namespace tervan
