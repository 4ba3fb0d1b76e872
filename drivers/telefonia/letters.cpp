// The Bingo prints and keeps Serbian Cyrillic letters (Windows-1251); the
// program holds Serbian Latin text (code page 852).  The letter map aMap
// turns one into the other letter by letter; the Latin digraphs LJ, NJ and
// DŽ travel as placeholder codes FAh..FFh inside a conversion.
#include <array>

#include "base/codepage.h"

#include "drivers/telefonia/bingo.h"

namespace tervan {

namespace {

enum Column { LatinCapital, LatinSmall, CyrillicCapital, CyrillicSmall };

// Digraph -> placeholder, in the order the replacements run.
struct Digraph {
    const char* text;
    char placeholder;
};
const Digraph kToPlaceholder[] = {
    {"LJ", '\xFA'}, {"Lj", '\xFA'}, {"lJ", '\xFD'}, {"lj", '\xFD'},
    {"NJ", '\xFB'}, {"Nj", '\xFB'}, {"nJ", '\xFE'}, {"nj", '\xFE'},
    {"D\xA6", '\xFC'}, {"D\xA7", '\xFC'}, {"d\xA6", '\xFF'}, {"d\xA7", '\xFF'},
};
const Digraph kFromPlaceholder[] = {
    {"LJ", '\xFA'}, {"lj", '\xFD'}, {"NJ", '\xFB'}, {"nj", '\xFE'}, {"D\xA6", '\xFC'}, {"d\xA7", '\xFF'},
};

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string ApplyCase(std::string s, const std::string& option) {
    if (option == "A") return Upper(s);
    if (option == "F" && !s.empty()) return Upper(s.substr(0, 1)) + Lower(s.substr(1));
    return s;
}

// Each byte found in column `a` becomes the same row's byte of column `b`,
// else one found in column `c` becomes that row's column `d`; the first
// matching row wins.
std::string MapLetters(const std::string& text, const std::vector<bingo::LetterRow>& map, Column a, Column b,
                       Column c, Column d) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        char mapped = ch;
        bool found = false;
        for (const auto& row : map)
            if (row[a] == byte) {
                mapped = static_cast<char>(row[b]);
                found = true;
                break;
            }
        if (!found)
            for (const auto& row : map)
                if (row[c] == byte) {
                    mapped = static_cast<char>(row[d]);
                    break;
                }
        out += mapped;
    }
    return out;
}

}  // namespace

std::string TBingo::FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                              const std::string& caseOption) const {
    if (from == "CP_852" && to == "CP_FPR_CYR") {
        // A character the device's set lacks goes as its look-alike.
        std::string s = SerbianLatin(ApplyCase(text, caseOption));
        for (const Digraph& d : kToPlaceholder) s = ReplaceAll(s, d.text, std::string(1, d.placeholder));
        return MapLetters(s, aMap, LatinCapital, CyrillicCapital, LatinSmall, CyrillicSmall);
    }
    if (from == "CP_FPR" && to == "CP_852") {
        std::string s = MapLetters(text, aMap, CyrillicCapital, LatinCapital, CyrillicSmall, LatinSmall);
        for (const Digraph& d : kFromPlaceholder) s = ReplaceAll(s, std::string(1, d.placeholder), d.text);
        return ApplyCase(s, caseOption);
    }
    return "";
}

}  // namespace tervan
