/*
 * Answers a small set of CryptoAPI-style calls with OpenSSL's MD5, and uses them to turn a text
 * into hexadecimal digits. A caller acquires a provider, creates a hash under it, feeds data,
 * reads the value, then destroys the hash and releases the provider. Callers hold only numbers;
 * the objects sit in two tables behind one mutex. The calls return 1 for success and 0 for
 * refusal, and MD5 walks the whole sequence, telling by a code which step failed.
 */
#include "core/md5.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/numconv.h"

namespace tervan {

namespace {

constexpr int64_t kProvRsaFull = 1;
constexpr int64_t kVerifyContext = 0xF0000000LL;
constexpr int64_t kCalgMd5 = 0x8003;
constexpr int64_t kHpAlgId = 1;
constexpr int64_t kHpHashVal = 2;
constexpr int64_t kHpHashSize = 4;
constexpr int kMd5Size = 16;
const char* const kProviderName = "Microsoft Base Cryptographic Provider v1.0";

struct Hash {
    int64_t provider = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{nullptr, &EVP_MD_CTX_free};
    // Set once the digest has been taken: from then on no data is accepted, and the value kept
    // below answers repeated reads.
    bool finished = false;
    std::string value;
};

// Both tables draw their numbers from one counter, so a provider and a hash never share one. It
// starts at 1, which leaves 0 free to mean no handle.
struct Handles {
    std::mutex mu;
    int64_t next = 1;
    std::map<int64_t, bool> providers;
    std::map<int64_t, Hash> hashes;
};

Handles& H() {
    static Handles h;
    return h;
}

// Nil and the number 0 both stand for an absent argument; a text never does, not even an empty
// one.
bool Zero(const Value& v) { return v.IsNil() || (v.IsNumber() && v.Int() == 0); }

}  // namespace

// Accepts no container, and a provider name that is either absent or exactly the one above. The
// handle is written only on success.
int CRYPTACQUIRECONTEXTA(Value* provider, const Value& container, const Value& providerName, const Value& type,
                         const Value& flags) {
    if (!Zero(container)) return 0;
    if (!providerName.IsNil() && !Zero(providerName) && providerName.Str() != kProviderName) return 0;
    if (!type.IsNumber() || type.Int() != kProvRsaFull) return 0;
    if (!Zero(flags) && !(flags.IsNumber() && flags.Int() == kVerifyContext)) return 0;
    std::lock_guard<std::mutex> lock(H().mu);
    const int64_t id = H().next++;
    H().providers[id] = true;
    if (provider) *provider = Value(static_cast<long long>(id));
    return 1;
}

int CRYPTRELEASECONTEXT(const Value& provider, const Value& flags) {
    if (!provider.IsNumber() || !Zero(flags)) return 0;
    std::lock_guard<std::mutex> lock(H().mu);
    // Only the provider's entry goes; hashes made under it stay in their own table until they are
    // destroyed.
    return H().providers.erase(provider.Int()) ? 1 : 0;
}

int CRYPTCREATEHASH(const Value& provider, const Value& algorithm, const Value& key, const Value& flags, Value* hash) {
    if (!provider.IsNumber() || !algorithm.IsNumber() || algorithm.Int() != kCalgMd5 || !Zero(key) || !Zero(flags))
        return 0;
    std::lock_guard<std::mutex> lock(H().mu);
    if (!H().providers.count(provider.Int())) return 0;
    // Built outside the table and moved in only when ready, so a failed start leaves no entry and
    // uses up no number.
    Hash h;
    h.provider = provider.Int();
    h.ctx.reset(EVP_MD_CTX_new());
    if (!h.ctx || EVP_DigestInit_ex(h.ctx.get(), EVP_md5(), nullptr) != 1) return 0;
    const int64_t id = H().next++;
    H().hashes.emplace(id, std::move(h));
    if (hash) *hash = Value(static_cast<long long>(id));
    return 1;
}

int CRYPTHASHDATA(const Value& hash, const Value& data, const Value& length, const Value& flags) {
    if (!hash.IsNumber() || !data.IsText() || !length.IsNumber() || !Zero(flags)) return 0;
    // The length may be less than the text, and then only the front is hashed: 3 with "abcdef"
    // adds "abc".
    if (length.Int() < 0 || static_cast<uint64_t>(length.Int()) > data.Str().size()) return 0;
    // Held through the digest step, so no other thread can destroy the context in use; a long text
    // makes the other calls wait.
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().hashes.find(hash.Int());
    if (it == H().hashes.end() || it->second.finished) return 0;
    return EVP_DigestUpdate(it->second.ctx.get(), data.Str().data(), static_cast<size_t>(length.Int())) == 1 ? 1 : 0;
}

int CRYPTGETHASHPARAM(const Value& hash, const Value& param, Value* data, Value* length, const Value& flags) {
    if (!hash.IsNumber() || !param.IsNumber() || !Zero(flags)) return 0;
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().hashes.find(hash.Int());
    if (it == H().hashes.end()) return 0;
    Hash& h = it->second;
    switch (param.Int()) {
        case kHpAlgId:
            if (data) *data = Value(static_cast<long long>(kCalgMd5));
            if (length) *length = Value(4);
            return 1;
        case kHpHashSize:
            if (data) *data = Value(kMd5Size);
            if (length) *length = Value(4);
            return 1;
        case kHpHashVal: {
            // The length is both input and output, so the room offered is read before the needed
            // size overwrites it. An offer of 8 returns 0 with the length set to 16, and the hash
            // stays open for another try.
            const bool room = length && length->IsNumber() && length->Int() >= kMd5Size;
            if (length) *length = Value(kMd5Size);
            if (!room) return 0;
            // OpenSSL allows one finish per started digest, so the first read does it and later
            // reads use the stored bytes.
            if (!h.finished) {
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int len = 0;
                if (EVP_DigestFinal_ex(h.ctx.get(), digest, &len) != 1 || len != kMd5Size) return 0;
                h.value.assign(reinterpret_cast<const char*>(digest), len);
                h.finished = true;
            }
            if (data) *data = Value(h.value);
            return 1;
        }
        default: return 0;
    }
}

int CRYPTDESTROYHASH(const Value& hash) {
    if (!hash.IsNumber()) return 0;
    std::lock_guard<std::mutex> lock(H().mu);
    return H().hashes.erase(hash.Int()) ? 1 : 0;
}

std::string MD5TOANY(const Value& number, const Value& base, const Value& width) {
    std::string digits = WholeDigits(number, static_cast<int>(base.Int()));
    int64_t w = width.Int();
    // Pads on the left and never cuts: "5" with width 2 becomes "05", while a longer text or a
    // width of 0 or less leaves the digits as they are.
    if (w > 0 && digits.size() < static_cast<uint64_t>(w)) digits.insert(0, static_cast<size_t>(w) - digits.size(), '0');
    return digits;
}

// Gives an array of a code and the digest: 0 for success, 1 no provider, 2 no hash, 3 data
// refused, 4 size not read, 5 value not read. The digest is empty unless the code is 0.
Value MD5(const std::string& text) {
    int code = 0;
    std::string digest;
    Value provider;
    if (CRYPTACQUIRECONTEXTA(&provider, Value(0), Value(kProviderName), Value(kProvRsaFull),
                             Value(static_cast<long long>(kVerifyContext))) != 1)
        return Value::NewArray({Value(1), Value("")});
    Value hash;
    if (CRYPTCREATEHASH(provider, Value(static_cast<long long>(kCalgMd5)), Value(0), Value(0), &hash) != 1) {
        code = 2;
    } else {
        // The size read first (16) is copied into valueLength, where it serves as the room offered
        // for the value.
        Value size(0), sizeLength(4), value, valueLength;
        if (CRYPTHASHDATA(hash, Value(text), Value(static_cast<long long>(text.size())), Value(0)) != 1) {
            code = 3;
        } else if (CRYPTGETHASHPARAM(hash, Value(static_cast<long long>(kHpHashSize)), &size, &sizeLength, Value(0)) != 1) {
            code = 4;
        } else if (valueLength = size,
                   CRYPTGETHASHPARAM(hash, Value(static_cast<long long>(kHpHashVal)), &value, &valueLength, Value(0)) != 1) {
            code = 5;
        } else {
            // Unsigned, so bytes above 127 do not turn negative; 16 bytes at two digits each give
            // 32 characters.
            for (unsigned char b : value.Str()) digest += MD5TOANY(Value(static_cast<int>(b)), Value(16), Value(2));
        }
        // Reached after a failed step too, so a created hash does not stay in the table.
        CRYPTDESTROYHASH(hash);
    }
    CRYPTRELEASECONTEXT(provider, Value(0));
    return Value::NewArray({Value(code), Value(code == 0 ? digest : "")});
}

}  // namespace tervan
