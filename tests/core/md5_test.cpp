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
        Value r = MD5(c.text);
        ASSERT_EQ(r.Len(), 2u);
        EXPECT_EQ(r.At(1), Value(0));
        EXPECT_EQ(r.At(2).Str(), c.digest) << c.text;
    }
}

TEST(Md5, HashesTheBytesAsHeld) {
    EXPECT_NE(MD5(std::string("a\0b", 3)).At(2).Str(), MD5("a").At(2).Str());
    EXPECT_NE(MD5(std::string("a\0b", 3)).At(2).Str(), MD5(std::string("a\0c", 3)).At(2).Str());
    EXPECT_NE(MD5("\x9F" "aj").At(2).Str(), MD5("\xAC" "aj").At(2).Str());
}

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
