#include "sqlite/sqconv.h"

#include "base/codepage.h"
#include "base/settings.h"

namespace tervan {

namespace {

// Text of a code page -> UTF-16LE; code points above the basic plane
// become surrogate pairs.
std::string Widen(const std::string& s, CodePage cp) {
    std::string out;
    if (s.empty()) return out;
    const std::u32string points = ToCodePoints(s, cp);
    out.reserve(points.size() * 2);
    auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (char32_t p : points) {
        if (p >= 0x10000) {
            unit(0xD800 + ((p - 0x10000) >> 10));
            unit(0xDC00 + ((p - 0x10000) & 0x3FF));
        } else {
            unit(p);
        }
    }
    return out;
}

// UTF-16LE -> text of a code page.  A lone surrogate becomes "?"; an odd
// last byte is dropped.
std::string Narrow(const std::string& w, CodePage cp) {
    const size_t n = w.size() / 2;
    if (n == 0) return "";
    auto at = [&w](size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(w[2 * k]) |
                                     (static_cast<unsigned char>(w[2 * k + 1]) << 8));
    };
    std::u32string points;
    points.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const char32_t u = at(k);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < n && at(k + 1) >= 0xDC00 && at(k + 1) < 0xE000) {
            points.push_back(0x10000 + ((u - 0xD800) << 10) + (at(k + 1) - 0xDC00));
            ++k;
        } else {
            points.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return FromCodePoints(points, cp);
}

std::string Through(const std::string& s, CodePage from, CodePage to) {
    const std::string w = Widen(s, from);
    return w.empty() ? "" : Narrow(w, to);
}

}  // namespace

std::string SQOEMTOWIDE(const std::string& text) { return Widen(text, CodePage::Cp852); }
std::string SQANSITOWIDE(const std::string& text) { return Widen(text, CodePage::Cp1250); }
std::string SQUTF8TOWIDE(const std::string& text) { return Widen(text, CodePage::Utf8); }
std::string SQWIDETOOEM(const std::string& wide) { return Narrow(wide, CodePage::Cp852); }
std::string SQWIDETOANSI(const std::string& wide) { return Narrow(wide, CodePage::Cp1250); }
std::string SQWIDETOUTF8(const std::string& wide) { return Narrow(wide, CodePage::Utf8); }

std::string SQOEMTOANSI(const std::string& text) { return Through(text, CodePage::Cp852, CodePage::Cp1250); }
std::string SQOEMTOUTF8(const std::string& text) { return Through(text, CodePage::Cp852, CodePage::Utf8); }
std::string SQANSITOOEM(const std::string& text) { return Through(text, CodePage::Cp1250, CodePage::Cp852); }
std::string SQANSITOUTF8(const std::string& text) { return Through(text, CodePage::Cp1250, CodePage::Utf8); }
std::string SQUTF8TOOEM(const std::string& text) { return Through(text, CodePage::Utf8, CodePage::Cp852); }
std::string SQUTF8TOANSI(const std::string& text) { return Through(text, CodePage::Utf8, CodePage::Cp1250); }

std::string SqToUtf8(const std::string& text) {
    return Settings().ansi ? SQANSITOUTF8(text) : SQOEMTOUTF8(text);
}

std::string SqFromUtf8(const std::string& text) {
    return Settings().ansi ? SQUTF8TOANSI(text) : SQUTF8TOOEM(text);
}

}  // namespace tervan
