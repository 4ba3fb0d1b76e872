#include "drivers/framed/framed_text.h"

#include "base/codepage.h"
#include "base/value.h"

namespace tervan::framed {

// In the order of the Cyrillic alphabet; the first row that holds a byte wins.
const Letter kLetters[kLetterCount] = {
    {65, 97, 192, 224, 65, 97},      // A
    {66, 98, 193, 225, 66, 98},      // B
    {86, 118, 194, 226, 86, 118},    // V
    {71, 103, 195, 227, 71, 103},    // G
    {68, 100, 196, 228, 68, 100},    // D
    {209, 208, 128, 144, 218, 250},  // Đ
    {69, 101, 197, 229, 69, 101},    // E
    {166, 167, 198, 230, 219, 251},  // Ž
    {90, 122, 199, 231, 90, 122},    // Z
    {73, 105, 200, 232, 73, 105},    // I
    {74, 106, 163, 188, 74, 106},    // J
    {75, 107, 202, 234, 75, 107},    // K
    {76, 108, 203, 235, 76, 108},    // L
    {250, 253, 138, 154, 0, 0},      // Lj
    {77, 109, 204, 236, 77, 109},    // M
    {78, 110, 205, 237, 78, 110},    // N
    {251, 254, 140, 156, 0, 0},      // Nj
    {79, 111, 206, 238, 79, 111},    // O
    {80, 112, 207, 239, 80, 112},    // P
    {82, 114, 208, 240, 82, 114},    // R
    {83, 115, 209, 241, 83, 115},    // S
    {84, 116, 210, 242, 84, 116},    // T
    {143, 134, 142, 158, 220, 252},  // Ć
    {85, 117, 211, 243, 85, 117},    // U
    {70, 102, 212, 244, 70, 102},    // F
    {72, 104, 213, 245, 72, 104},    // H
    {67, 99, 214, 246, 67, 99},      // C
    {172, 159, 215, 247, 221, 253},  // Č
    {252, 255, 143, 159, 0, 0},      // Dž
    {230, 231, 216, 248, 222, 254},  // Š
};

const unsigned char kTaxLetters[kTaxGroups] = {192, 195, 196, 128, 197, 198, 200, 163, 202};

namespace {

std::string ApplyCase(const std::string& text, const std::string& option) {
    if (option == "A") return Upper(text);
    if (option == "F" && !text.empty()) return Upper(text.substr(0, 1)) + Lower(text.substr(1));
    return text;
}

// Every `what`, left to right, made `with`; the text put in is not searched
// again, and the text is copied once, however many there are.
void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
    std::size_t pos = s.find(what);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = s.find(what, from)) {
        out.append(s, from, pos - from);
        out += with;
        from = pos + what.size();
    }
    out.append(s, from, std::string::npos);
    s.swap(out);
}

// A text going to the device in the letters its sets hold: a character of
// code page 852 beyond ASCII and the Serbian letters goes as its plain
// look-alike (É -> E, ű -> u, the no-break space a blank), "?" without one
// (SerbianLatin).  So the bytes 250..255, which double as the placeholders
// of the digraphs, never stand for themselves either.
std::string DeviceLetters(const std::string& text) { return SerbianLatin(text); }

// One byte through the table: found in column `from` (upper) or `fromLow`,
// it becomes the row's `to` / `toLow`.  A target of 0 (no such letter in
// the set) becomes "?".
template <class Up, class Low, class ToUp, class ToLow>
unsigned char Map(unsigned char b, Up up, Low low, ToUp toUp, ToLow toLow) {
    for (const Letter& l : kLetters)
        if (up(l) == b) return toUp(l) ? toUp(l) : '?';
    for (const Letter& l : kLetters)
        if (low(l) == b) return toLow(l) ? toLow(l) : '?';
    return b;
}

}  // namespace

int TaxGroupOf(const std::string& letter) {
    for (int i = 0; i < kTaxGroups; ++i)
        if (letter.size() == 1 && static_cast<unsigned char>(letter[0]) == kTaxLetters[i]) return i;
    return -1;
}

std::string FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                      const std::string& caseOption) {
    if (from == "CP_852" && to == "CP_FPR_LAT") {
        std::string out = DeviceLetters(ApplyCase(text, caseOption));
        for (char& c : out)
            c = static_cast<char>(Map(
                static_cast<unsigned char>(c), [](const Letter& l) { return l.up852; },
                [](const Letter& l) { return l.low852; }, [](const Letter& l) { return l.upLat; },
                [](const Letter& l) { return l.lowLat; }));
        return out;
    }
    if (from == "CP_852" && to == "CP_FPR_CYR") {
        std::string out = DeviceLetters(ApplyCase(text, caseOption));
        const std::string dzUp = "D\xA6", dzLow = "D\xA7", dzUp2 = "d\xA6", dzLow2 = "d\xA7";
        const struct {
            std::string what;
            unsigned char with;
        } digraphs[] = {{"LJ", 250}, {"Lj", 250}, {"lJ", 253}, {"lj", 253}, {"NJ", 251}, {"Nj", 251},
                        {"nJ", 254}, {"nj", 254}, {dzUp, 252}, {dzLow, 252}, {dzUp2, 255}, {dzLow2, 255}};
        for (const auto& d : digraphs) ReplaceAll(out, d.what, std::string(1, static_cast<char>(d.with)));
        for (char& c : out)
            c = static_cast<char>(Map(
                static_cast<unsigned char>(c), [](const Letter& l) { return l.up852; },
                [](const Letter& l) { return l.low852; }, [](const Letter& l) { return l.upCyr; },
                [](const Letter& l) { return l.lowCyr; }));
        return out;
    }
    if (from == "CP_FPR" && to == "CP_852") {
        std::string out;
        for (unsigned char b : text) {
            unsigned char r = b;
            bool found = false;
            for (const Letter& l : kLetters)
                if (b != 0 && (l.upLat == b || l.upCyr == b)) {
                    r = l.up852;
                    found = true;
                    break;
                }
            if (!found)
                for (const Letter& l : kLetters)
                    if (b != 0 && (l.lowLat == b || l.lowCyr == b)) {
                        r = l.low852;
                        found = true;
                        break;
                    }
            if (!found && b >= 250) r = '?';  // a device byte that is no letter of ours
            out += static_cast<char>(r);
        }
        ReplaceAll(out, std::string(1, static_cast<char>(250)), "LJ");
        ReplaceAll(out, std::string(1, static_cast<char>(253)), "lj");
        ReplaceAll(out, std::string(1, static_cast<char>(251)), "NJ");
        ReplaceAll(out, std::string(1, static_cast<char>(254)), "nj");
        ReplaceAll(out, std::string(1, static_cast<char>(252)), "D\xA6");
        ReplaceAll(out, std::string(1, static_cast<char>(255)), "d\xA7");
        for (char& c : out)
            if (c == 0) c = ' ';
        return ApplyCase(out, caseOption);
    }
    return "";
}

std::string DeviceText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return out;
}

std::string PadCut(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

}  // namespace tervan::framed
