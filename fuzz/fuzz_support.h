// What the fuzz targets share: the input taken apart, a private temporary
// folder, and a check that aborts (so that the fuzzer and the corpus
// replay both see it) when a result breaks what the code promises.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tervan::fuzz {

// The fuzzer's bytes as a text.
inline std::string Bytes(const uint8_t* data, size_t size) {
    return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// Takes the first byte as a choice among `count` (0 for no input), the
// rest stays in `rest`.
inline unsigned Choose(std::string& rest, unsigned count) {
    if (rest.empty()) return 0;
    const unsigned c = static_cast<unsigned char>(rest[0]) % count;
    rest.erase(0, 1);
    return c;
}

// A folder of this process's own under the temporary folder, made once.
inline const std::filesystem::path& Scratch() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / ("tervan-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Scratch(), ec);
        });
        return d;
    }();
    return dir;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

#define TERVAN_FUZZ_CHECK(cond)                                                        \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

}  // namespace tervan::fuzz
