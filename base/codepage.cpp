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
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 4) {
                cpnt = static_cast<char32_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
                                             (static_cast<unsigned char>(out[2]) << 16) |
                                             (static_cast<unsigned char>(out[3]) << 24));
            }
        } else if (b < 128) {
            cpnt = static_cast<char32_t>(b);
        }
        t.toUni[static_cast<size_t>(b)] = cpnt;
        if (cpnt != 0xFFFD && !t.fromUni.count(cpnt)) t.fromUni[cpnt] = static_cast<unsigned char>(b);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return t;
}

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
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cpnt = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cpnt = (cpnt << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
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

std::string Encode(const std::u32string& u, CodePage cp) {
    std::string out;
    out.reserve(u.size());
    if (cp != CodePage::Utf8) {
        const Table& t = TableFor(cp);
        for (char32_t c : u) {
            auto it = t.fromUni.find(c);
            out.push_back(it == t.fromUni.end() ? '?' : static_cast<char>(it->second));
        }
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
                for (int b = 0; b < 256; ++b) {
                    const Table& target = TableFor(pages[t]);
                    const auto it = target.fromUni.find(TableFor(pages[f]).toUni[static_cast<size_t>(b)]);
                    maps[static_cast<size_t>(f * 3 + t)][static_cast<size_t>(b)] =
                        it == target.fromUni.end() ? '?' : static_cast<char>(it->second);
                }
    });
    return maps[static_cast<size_t>(static_cast<int>(from) * 3 + static_cast<int>(to))];
}

}  // namespace

std::string Convert(const std::string& text, CodePage from, CodePage to) {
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
        for (unsigned char c : text) wide += c >= 0x80;
        std::string out;
        out.reserve(text.size() + 2 * wide);
        for (unsigned char c : text) AppendUtf8(out, t.toUni[c]);
        return out;
    }
    return Encode(Decode(text, from), to);
}


std::u32string ToCodePoints(const std::string& text, CodePage cp) { return Decode(text, cp); }
std::string FromCodePoints(const std::u32string& points, CodePage cp) { return Encode(points, cp); }

char32_t ByteToUnicode(unsigned char byte, CodePage cp) {
    if (cp == CodePage::Utf8) return byte < 0x80 ? byte : 0xFFFD;
    return TableFor(cp).toUni[byte];
}

}  // namespace tervan
