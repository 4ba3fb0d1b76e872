/*
 * Converts text between three single-byte code pages and UTF-8, with Unicode code points as the
 * common ground. The single-byte tables are read from iconv on first use, kept in static storage
 * and only read afterwards. A conversion between two single-byte pages runs through a ready byte
 * map, one to UTF-8 goes byte by byte, and one from UTF-8 decodes the whole text first. A
 * character the target lacks becomes a plain ASCII look-alike or "?", and the same look-alikes
 * serve to reduce code page 852 text to ASCII and the Serbian letters.
 */
#include "codepage.h"

#include <iconv.h>

#include <array>
#include <mutex>
#include <unordered_map>

namespace tervan {

namespace {

// Byte -> code point tables of the single-byte code pages, read once from
// iconv, and their reverse maps.
struct Table {
    std::array<char32_t, 256> toUni{};
    std::unordered_map<char32_t, unsigned char> fromUni;
};

const char* IconvName(CodePage cp) {
    switch (cp) {
        case CodePage::Cp852: return "CP852";
        case CodePage::Cp1250: return "CP1250";
        case CodePage::Cp1251: return "CP1251";
        case CodePage::Utf8: return "UTF-8";
    }
    return "CP852";
}

// Asks iconv for one byte at a time, so a byte without a character spoils only its own entry. If
// iconv does not know the page, ASCII still maps to itself and the upper half stays U+FFFD.
Table BuildTable(CodePage cp) {
    Table t;
    iconv_t cd = iconv_open("UTF-32LE", IconvName(cp));
    for (int b = 0; b < 256; ++b) {
        char32_t cpnt = 0xFFFD;
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char in[1] = {static_cast<char>(b)};
            char out[8];
            char* ip = in;
            char* op = out;
            size_t il = 1, ol = sizeof out;
            // Resets the conversion state, so that a failed byte leaves nothing behind for the
            // next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Four of the eight output bytes left means that exactly one UTF-32 code point was
            // written.
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 4) {
                cpnt = static_cast<char32_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
                                             (static_cast<unsigned char>(out[2]) << 16) |
                                             (static_cast<unsigned char>(out[3]) << 24));
            }
        } else if (b < 128) {
            cpnt = static_cast<char32_t>(b);
        }
        t.toUni[static_cast<size_t>(b)] = cpnt;
        // U+FFFD is kept out of the reverse map, so it can never be found as a real character. If
        // two bytes share a code point, the lower byte wins.
        if (cpnt != 0xFFFD && !t.fromUni.count(cpnt)) t.fromUni[cpnt] = static_cast<unsigned char>(b);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return t;
}

// The tables are built once, under the flag, and not changed later, so the references can be used
// without a lock. UTF-8 has no table and would fall to the one of 852; callers must handle it
// before they come here.
const Table& TableFor(CodePage cp) {
    static std::once_flag once;
    static Table tables[3];
    std::call_once(once, [] {
        tables[0] = BuildTable(CodePage::Cp852);
        tables[1] = BuildTable(CodePage::Cp1250);
        tables[2] = BuildTable(CodePage::Cp1251);
    });
    switch (cp) {
        case CodePage::Cp1250: return tables[1];
        case CodePage::Cp1251: return tables[2];
        default: return tables[0];
    }
}

std::u32string Decode(const std::string& s, CodePage cp) {
    std::u32string out;
    out.reserve(s.size());
    if (cp != CodePage::Utf8) {
        const Table& t = TableFor(cp);
        for (unsigned char c : s) out.push_back(t.toUni[c]);
        return out;
    }
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte's top bits: 110 gives 2, 1110 gives 3, 11110 gives
        // 4. A stray continuation byte gives 0.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length check keeps the loop below inside the text. A sequence cut off at the end
        // gives one mark per byte: E2 82 becomes two U+FFFD.
        if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. C4 8D
        // gives 4, then 4 * 64 + 0x0D = U+010D.
        char32_t cpnt = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cpnt = (cpnt << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Steps over the lead byte only, since the byte that broke the sequence may start a
            // character: C4 41 gives U+FFFD and "A".
            ++i;
            continue;
        }
        out.push_back(cpnt);
        i += static_cast<size_t>(len);
    }
    return out;
}

// One code point as UTF-8 at the end of `out` ("?" for U+FFFD, the mark of a
// byte or sequence that had no character).
void AppendUtf8(std::string& out, char32_t c) {
    if (c == 0xFFFD) {
        out.push_back('?');
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+0160, for example, splits into 5 and 0x20 and is written as C5 A0.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The byte of a code point in a single-byte set: its own place, else (when
// `lookAlike`) the place of its look-alike, else "?".
char PlaceOf(const Table& t, char32_t c, bool lookAlike) {
    if (auto it = t.fromUni.find(c); it != t.fromUni.end()) return static_cast<char>(it->second);
    // U+FFFD has no look-alike either, so an unreadable character ends as "?".
    const char plain = lookAlike ? LookAlike(c) : 0;
    if (plain == 0) return '?';
    auto it = t.fromUni.find(static_cast<unsigned char>(plain));
    return it == t.fromUni.end() ? '?' : static_cast<char>(it->second);
}

// `lookAlike` matters only for the single-byte pages, where one code point gives exactly one byte.
// In UTF-8 the length varies.
std::string Encode(const std::u32string& u, CodePage cp, bool lookAlike) {
    std::string out;
    out.reserve(u.size());
    if (cp != CodePage::Utf8) {
        const Table& t = TableFor(cp);
        for (char32_t c : u) out.push_back(PlaceOf(t, c, lookAlike));
        return out;
    }
    for (char32_t c : u) AppendUtf8(out, c);
    return out;
}

}  // namespace

namespace {

// Byte to byte between two single-byte code pages: the same as going
// through the code points, without a text of code points four times the
// size (exchange files may be large).
const std::array<char, 256>& ByteMap(CodePage from, CodePage to) {
    static std::once_flag once;
    static std::array<std::array<char, 256>, 9> maps;
    std::call_once(once, [] {
        const CodePage pages[] = {CodePage::Cp852, CodePage::Cp1250, CodePage::Cp1251};
        for (int f = 0; f < 3; ++f)
            for (int t = 0; t < 3; ++t)
                for (int b = 0; b < 256; ++b)
                    maps[static_cast<size_t>(f * 3 + t)][static_cast<size_t>(b)] =
                        PlaceOf(TableFor(pages[t]), TableFor(pages[f]).toUni[static_cast<size_t>(b)], true);
    });
    // The index relies on the enumerators being 0, 1 and 2 in the order of `pages` above: from 1
    // to 2 gives map 5. A new or moved code page must be changed in both places, and UTF-8 must
    // not get here.
    return maps[static_cast<size_t>(static_cast<int>(from) * 3 + static_cast<int>(to))];
}

}  // namespace

std::string Convert(const std::string& text, CodePage from, CodePage to) {
    // Equal pages return the text untouched, so malformed UTF-8 is not replaced on this way.
    if (from == to) return text;
    if (from != CodePage::Utf8 && to != CodePage::Utf8) {
        const std::array<char, 256>& map = ByteMap(from, to);
        std::string out(text.size(), '\0');
        for (size_t i = 0; i < text.size(); ++i) out[i] = map[static_cast<unsigned char>(text[i])];
        return out;
    }
    if (to == CodePage::Utf8) {
        // Byte by byte, without a text of code points four times the size
        // (a request's whole content is bound to the database this way).
        const Table& t = TableFor(from);
        size_t wide = 0;
        // A byte from 0x80 up takes at most three bytes in UTF-8, hence two extra for each, and
        // the string need not grow while it is filled.
        for (unsigned char c : text) wide += c >= 0x80;
        std::string out;
        out.reserve(text.size() + 2 * wide);
        for (unsigned char c : text) AppendUtf8(out, t.toUni[c]);
        return out;
    }
    return Encode(Decode(text, from), to, true);
}


std::u32string ToCodePoints(const std::string& text, CodePage cp) { return Decode(text, cp); }
// Uses no look-alikes, unlike Convert: a character missing from the page becomes "?" even if it
// has a base letter.
std::string FromCodePoints(const std::u32string& points, CodePage cp) { return Encode(points, cp, false); }

char32_t ByteToUnicode(unsigned char byte, CodePage cp) {
    // A byte from 0x80 up is only a piece of a UTF-8 sequence and has no code point alone.
    if (cp == CodePage::Utf8) return byte < 0x80 ? byte : 0xFFFD;
    return TableFor(cp).toUni[byte];
}

namespace {

// The base letters of U+00C0 to U+017F, in order ("?" for a letter of its
// own, such as the thorn).
constexpr char kLatinBases[] =
    "AAAAAAACEEEEIIIIDNOOOOOxOUUUUY?saaaaaaaceeeeiiiidnooooo/ouuuuy?y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// One letter for each of the 192 code points plus the closing zero; a letter too many or too few
// would shift all those after it.
static_assert(sizeof kLatinBases == 0x180 - 0xC0 + 1);

struct Sign {
    char32_t c;
    char plain;
};
// Signs of the Windows and DOS sets (and the usual typed ones) with a plain
// twin in ASCII.
constexpr Sign kSigns[] = {
    {0x00A0, ' '},  {0x00A6, '|'},  {0x00A8, '"'},  {0x00A9, 'C'},  {0x00AB, '"'},  {0x00AC, '-'},
    {0x00AD, '-'},  {0x00AE, 'R'},  {0x00B0, 'o'},  {0x00B1, '+'},  {0x00B4, '\''}, {0x00B5, 'u'},
    {0x00B7, '.'},  {0x00B8, ','},  {0x00BB, '"'},  {0x02C7, '\''}, {0x02D8, '\''}, {0x02D9, '\''},
    {0x02DB, ','},  {0x02DD, '"'},  {0x2002, ' '},  {0x2003, ' '},  {0x2009, ' '},  {0x2010, '-'},
    {0x2011, '-'},  {0x2012, '-'},  {0x2013, '-'},  {0x2014, '-'},  {0x2015, '-'},  {0x2018, '\''},
    {0x2019, '\''}, {0x201A, '\''}, {0x201B, '\''}, {0x201C, '"'},  {0x201D, '"'},  {0x201E, '"'},
    {0x201F, '"'},  {0x2020, '+'},  {0x2021, '+'},  {0x2022, '.'},  {0x2026, '.'},  {0x202F, ' '},
    {0x2030, '%'},  {0x2032, '\''}, {0x2033, '"'},  {0x2039, '\''}, {0x203A, '\''}, {0x2044, '/'},
    {0x20AC, 'E'},  {0x2116, 'N'},  {0x2122, 'T'},  {0x2212, '-'},
};

// Č Ć Đ Š Ž and č ć đ š ž in code page 852.
bool SerbianLetter852(unsigned char b) {
    switch (b) {
        case 0xAC: case 0x9F: case 0x8F: case 0x86: case 0xD1:
        case 0xD0: case 0xE6: case 0xE7: case 0xA6: case 0xA7: return true;
        default: return false;
    }
}

}  // namespace

// Returns 0 when there is no twin, also for ASCII itself, so callers look for the character's own
// place first. U+0160 is entry 0xA0 of the letters and gives "S".
char LookAlike(char32_t c) {
    if (c >= 0xC0 && c < 0x180) return kLatinBases[c - 0xC0] == '?' ? 0 : kLatinBases[c - 0xC0];
    for (const Sign& s : kSigns)
        if (s.c == c) return s.plain;
    return 0;
}

// Takes code page 852 text and keeps its length, as each byte is replaced by one byte. The map is
// filled on the first call.
std::string SerbianLatin(const std::string& text) {
    static const std::array<char, 256> plain = [] {
        std::array<char, 256> m{};
        for (int b = 0; b < 256; ++b) {
            const auto u = static_cast<unsigned char>(b);
            // ASCII and the ten Serbian letters keep their byte, the others go through their code
            // point: 0x84 is U+00E4 and becomes "a".
            const char look = b < 0x80 || SerbianLetter852(u) ? static_cast<char>(b) : LookAlike(ByteToUnicode(u, CodePage::Cp852));
            // A zero, the sign for no look-alike, is stored as "?", so no zero byte gets into the
            // result.
            m[static_cast<size_t>(b)] = look ? look : '?';
        }
        return m;
    }();
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = plain[static_cast<unsigned char>(text[i])];
    return out;
}

}  // namespace tervan
