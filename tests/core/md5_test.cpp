/*
 * Checks the one-call MD5, the base conversion that writes bytes as hex, and the provider and hash
 * calls that build a digest step by step. The later steps need the handles that earlier ones
 * filled in, and a refused call returns 0. The last test joins the three: the stepwise digest of
 * "abc", put into hex with MD5TOANY, must equal the one-call digest in the first test's table.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/md5.h"

using namespace tervan;

TEST(Md5, MatchesTheReferenceVectors) {
    struct Case { std::string text; const char* digest; } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        // The result is a two-element array counted from 1: a 0, then the digest in upper-case
        // hex.
        Value r = MD5(c.text);
        ASSERT_EQ(r.Len(), 2u);
        EXPECT_EQ(r.At(1), Value(0));
        EXPECT_EQ(r.At(2).Str(), c.digest) << c.text;
    }
}

// A zero byte must not end the text, or "a\0b" would hash like "a", and the bytes behind it must
// count too.
TEST(Md5, HashesTheBytesAsHeld) {
    EXPECT_NE(MD5(std::string("a\0b", 3)).At(2).Str(), MD5("a").At(2).Str());
    EXPECT_NE(MD5(std::string("a\0b", 3)).At(2).Str(), MD5(std::string("a\0c", 3)).At(2).Str());
    EXPECT_NE(MD5("\x9F" "aj").At(2).Str(), MD5("\xAC" "aj").At(2).Str());
}

// Decimals are cut, not rounded (99.9 gives "99"), a negative number counts as 0, and the width
// only pads: 36 in base 36 is "10", so "0010" at width 4.
TEST(Md5, ToAnyBase) {
    struct Case { Value n; int base; Value width; const char* text; } cases[] = {
        {Value(35), 36, Value(), "Z"},
        {Value(36), 36, Value(4), "0010"},
        {Value(5), 2, Value(), "101"},
        {Value(10), 16, Value(2), "0A"},
        {Value(255), 16, Value(2), "FF"},
        {Value(0), 16, Value(2), "00"},
        {Value(0), 10, Value(), "0"},
        {Value::Number(99.9, 1), 10, Value(), "99"},
        {Value(-5), 10, Value(3), "000"},
        {Value(255), 16, Value(1), "FF"},   // never cut
        {Value(7), 1, Value(), ""},         // no such base
        {Value(7), 37, Value(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MD5TOANY(c.n, c.base, c.width), c.text) << c.text;
}

TEST(CryptCalls, TheStepsOfADigestAndTheirRefusals) {
    Value prov, hash;
    // The provider is taken only as the digest asks for it.
    EXPECT_EQ(CRYPTACQUIRECONTEXTA(&prov, Value(0), Value("Other provider"), Value(1), Value(0)), 0);
    EXPECT_EQ(CRYPTACQUIRECONTEXTA(&prov, Value(0), Value(), Value(24), Value(0)), 0);
    ASSERT_EQ(CRYPTACQUIRECONTEXTA(&prov, Value(0), Value("Microsoft Base Cryptographic Provider v1.0"), Value(1),
                                   Value(4026531840LL)),
              1);
    EXPECT_EQ(CRYPTCREATEHASH(prov, Value(32772), Value(0), Value(0), &hash), 0);  // SHA-1: not offered
    EXPECT_EQ(CRYPTCREATEHASH(Value(987654LL), Value(32771), Value(0), Value(0), &hash), 0);
    ASSERT_EQ(CRYPTCREATEHASH(prov, Value(32771), Value(0), Value(0), &hash), 1);

    // The refused call must leave the hash as it was: a byte taken here would change the digest
    // checked below.
    EXPECT_EQ(CRYPTHASHDATA(hash, Value("abc"), Value(4), Value(0)), 0);  // longer than the data
    ASSERT_EQ(CRYPTHASHDATA(hash, Value("abcdef"), Value(3), Value(0)), 1);
    Value size, sizeLen(4);
    ASSERT_EQ(CRYPTGETHASHPARAM(hash, Value(4), &size, &sizeLen, Value(0)), 1);
    EXPECT_EQ(size.Int(), 16);
    // The length goes both ways: 8 is refused but becomes 16, which lets the same call succeed
    // next.
    Value digest, len(8);
    EXPECT_EQ(CRYPTGETHASHPARAM(hash, Value(2), &digest, &len, Value(0)), 0);  // too small a buffer
    EXPECT_EQ(len.Int(), 16);
    ASSERT_EQ(CRYPTGETHASHPARAM(hash, Value(2), &digest, &len, Value(0)), 1);
    std::string hex;
    // The byte must be unsigned: 0x90 as a signed char is -112, which MD5TOANY would write as
    // "00".
    for (unsigned char b : digest.Str()) hex += MD5TOANY(Value(static_cast<int>(b)), Value(16), Value(2));
    EXPECT_EQ(hex, "900150983CD24FB0D6963F7D28E17F72");  // MD5 of "abc"
    EXPECT_EQ(CRYPTHASHDATA(hash, Value("x"), Value(1), Value(0)), 0);  // the value was read

    EXPECT_EQ(CRYPTDESTROYHASH(hash), 1);
    EXPECT_EQ(CRYPTDESTROYHASH(hash), 0);
    EXPECT_EQ(CRYPTRELEASECONTEXT(prov, Value(0)), 1);
    EXPECT_EQ(CRYPTRELEASECONTEXT(prov, Value(0)), 0);
}
