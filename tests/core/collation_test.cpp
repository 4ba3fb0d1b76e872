#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "core/collation.h"

using namespace tervan;

TEST(Collation852, IsAPermutationMatchingTheAlphabetRule) {
    Value table = COLAT852();
    ASSERT_EQ(table.Len(), 256u);
    EXPECT_NE(table.Arr(), COLAT852().Arr());  // a new array on every call

    // The order the weights must give: all codes ascending, with each
    // Serbian letter taken out and set right behind its base letter.
    std::vector<int> order;
    for (int c = 0; c < 256; ++c) order.push_back(c);
    const int moves[][2] = {{0xAC, 'C'}, {0x8F, 0xAC}, {0xD1, 'D'}, {0xE6, 'S'}, {0xA6, 'Z'},
                            {0x9F, 'c'}, {0x86, 0x9F}, {0xD0, 'd'}, {0xE7, 's'}, {0xA7, 'z'}};
    for (const auto& m : moves) {
        order.erase(std::find(order.begin(), order.end(), m[0]));
        order.insert(std::find(order.begin(), order.end(), m[1]) + 1, m[0]);
    }
    for (int w = 0; w < 256; ++w) {
        int code = order[static_cast<size_t>(w)];
        EXPECT_EQ(table.At(static_cast<size_t>(code) + 1), Value(w)) << "code " << code;
        EXPECT_EQ(Collation852()[static_cast<size_t>(code)], w);
    }
    EXPECT_EQ(table.At(1), Value(0));
    EXPECT_EQ(table.At(256), Value(255));
    EXPECT_EQ(table.At(0xAC + 1), Value(68));
    EXPECT_EQ(table.At(0xA7 + 1), Value(132));
}

TEST(Collation852, OrdersSerbianWords) {
    RunSettings saved = Settings();
    InstallCollation852();
    // Code page 852: Č AC, Ć 8F, Đ D1, Š E6, Ž A6, č 9F, ć 86, đ D0, š E7, ž A7.
    const std::vector<std::string> expected = {
        "Cena", "\xAC" "aj", "\x8F" "evap", "Dan", "Dzeta", "D\xA7" "em", "\xD1" "ak", "Sok", "\xE6" "al",
        "Zec", "\xA6" "ar", "ananas", "cena", "\x9F" "aj", "\x86" "evap", "dan", "\xD0" "ak", "sok",
        "\xE7" "al", "zec", "\xA7" "ar", "{x",
    };
    std::vector<std::string> words = expected;
    std::shuffle(words.begin(), words.end(), std::mt19937(852));
    std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return CompareCollated(a, b) < 0; });
    EXPECT_EQ(words, expected);
    Settings() = saved;
}
