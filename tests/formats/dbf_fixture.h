// Builds small dBase III table files for the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace tervan::test {

// One field of the table. A name needs to stay within 10 bytes, so that a zero byte still ends it
// before the type at byte 11; length and decimals are stored in one byte each.
struct DbfColumn {
    std::string name;
    char type;
    int length;
    int decimals = 0;
};

struct DbfRow {
    std::vector<std::string> values;  // text fields left-aligned, numbers right-aligned
    bool deleted = false;
};

// Overwrites bytes that b must already have, lowest byte first: 161 in two bytes becomes A1 00.
// Bits of v above the given width are dropped.
inline void PutLe(std::string& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bytes of a table; values longer than their field are cut.
inline std::string DbfBytes(const std::vector<DbfColumn>& cols, const std::vector<DbfRow>& rows) {
    // The 1 is the deletion mark in front of each record.
    size_t recordLen = 1;
    for (const auto& c : cols) recordLen += static_cast<size_t>(c.length);
    // Fixed part, one descriptor per field, and the end byte 0x0D: four fields give 32 + 128 + 1 =
    // 161.
    size_t headerLen = 32 + 32 * cols.size() + 1;
    std::string b(32, '\0');
    b[0] = 0x03;
    b[1] = 124;  // 2024
    b[2] = 3;
    b[3] = 15;
    PutLe(b, 4, static_cast<uint32_t>(rows.size()), 4);
    PutLe(b, 8, static_cast<uint32_t>(headerLen), 2);
    PutLe(b, 10, static_cast<uint32_t>(recordLen), 2);
    for (const auto& c : cols) {
        std::string d(32, '\0');
        d.replace(0, c.name.size(), c.name);
        d[11] = c.type;
        d[16] = static_cast<char>(c.length);
        d[17] = static_cast<char>(c.decimals);
        b += d;
    }
    b += '\x0D';
    for (const auto& r : rows) {
        b += r.deleted ? '*' : ' ';
        for (size_t i = 0; i < cols.size(); ++i) {
            // A row with fewer values than columns gets blank fields.
            std::string v = i < r.values.size() ? r.values[i] : std::string();
            size_t len = static_cast<size_t>(cols[i].length);
            // Cutting comes first, or len - v.size() would wrap for a long value.
            v = v.substr(0, len);
            bool right = cols[i].type == 'N' || cols[i].type == 'F';
            b += right ? std::string(len - v.size(), ' ') + v : v + std::string(len - v.size(), ' ');
        }
    }
    b += '\x1A';
    return b;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void WriteDbf(const std::filesystem::path& path, const std::vector<DbfColumn>& cols,
                     const std::vector<DbfRow>& rows) {
    WriteBytes(path, DbfBytes(cols, rows));
}

}  // namespace tervan::test
