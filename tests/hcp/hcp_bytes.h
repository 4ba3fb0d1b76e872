// Byte strings written as hexadecimal pairs, for the HCP tests.
#pragma once

#include <cstdio>
#include <string>

namespace tervan::hcptest {

// "02 01 65" -> the three bytes; blanks are ignored.
inline std::string B(const std::string& hex) {
    std::string out, pair;
    for (char c : hex) {
        if (c == ' ') continue;
        pair += c;
        if (pair.size() == 2) {
            out += static_cast<char>(std::stoi(pair, nullptr, 16));
            pair.clear();
        }
    }
    return out;
}

// The bytes as hexadecimal pairs, for readable failures.
inline std::string Hex(const std::string& bytes) {
    std::string out;
    char s[4];
    for (unsigned char c : bytes) {
        std::snprintf(s, sizeof s, "%02X ", c);
        out += s;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace tervan::hcptest
