#include "sqlite/sqconv.h"

#include "base/codepage.h"
#include "base/settings.h"

namespace tervan {

namespace {

// UTF-8 -> UTF-16LE.  Code points above the basic plane become surrogate
// pairs; a sequence that is no valid UTF-8 becomes "?".
std::string Utf8ToWide(const std::string& s) {
    std::string out;
    out.reserve(s.size() * 2);
    auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || cp > 0x10FFFF) {
            unit('?');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += static_cast<size_t>(len);
    }
    return out;
}

// UTF-16LE -> UTF-8.  A lone surrogate becomes "?"; an odd last byte is dropped.
std::string WideToUtf8(const std::string& w) {
    std::string out;
    out.reserve(w.size());
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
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
    };
    const size_t n = w.size() / 2;
    auto at = [&w](size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(w[2 * k]) |
                                     (static_cast<unsigned char>(w[2 * k + 1]) << 8));
    };
    for (size_t k = 0; k < n; ++k) {
        const char32_t u = at(k);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < n && at(k + 1) >= 0xDC00 && at(k + 1) < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (at(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u < 0xE000) {
            put('?');
        } else {
            put(u);
        }
    }
    return out;
}

std::string Widen(const std::string& s, CodePage cp) {
    if (s.empty()) return "";
    return Utf8ToWide(cp == CodePage::Utf8 ? s : Convert(s, cp, CodePage::Utf8));
}

std::string Narrow(const std::string& w, CodePage cp) {
    if (w.size() < 2) return "";
    const std::string u8 = WideToUtf8(w);
    return cp == CodePage::Utf8 ? u8 : Convert(u8, CodePage::Utf8, cp);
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
