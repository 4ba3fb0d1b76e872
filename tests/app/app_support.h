// Small helpers of the program's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tempdir.h"

namespace tervan::test {

inline std::string ReadFile(const std::filesystem::path& p) {
    // Binary mode keeps CR LF as stored; a file that cannot be opened reads as "".
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
    // Replaces what the file held, so repeated writes leave no old tail.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace tervan::test
