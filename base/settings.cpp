/*
 * Keeps the one settings object and the functions that read it: text comparison and the two date
 * conversions. Both conversions get the field positions from the same layout step, so a change of
 * the date format acts on writing and reading alike. No lock guards the object.
 */
#include "settings.h"

#include <cctype>
#include <algorithm>
#include <cstdio>

namespace tervan {

RunSettings& Settings() {
    static RunSettings s;
    return s;
}

void SetCollation(const std::array<uint8_t, 256>& weights) {
    Settings().weights = weights;
    Settings().collationSet = true;
}

// The first differing pair decides, by weight when a collation is set. If one text is the start of
// the other, the shorter sorts first: "AB" before "ABC".
int CompareCollated(const std::string& a, const std::string& b) {
    const RunSettings& s = Settings();
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned ca = static_cast<unsigned char>(a[i]);
        unsigned cb = static_cast<unsigned char>(b[i]);
        if (s.collationSet) {
            ca = s.weights[ca];
            cb = s.weights[cb];
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// Positions of the day, month and year fields in a format such as
// "dd.mm.yyyy" or "yyyy-mm-dd".
struct FormatLayout {
    size_t dPos = std::string::npos, mPos = std::string::npos, yPos = std::string::npos;
    size_t yLen = 0;
};

// Works on a lower-case copy, so "DD.MM.YYYY" is understood too. The long year is sought first
// because "yy" would also match inside "yyyy". A missing field keeps npos.
FormatLayout Layout(const std::string& fmt) {
    FormatLayout l;
    std::string f;
    for (char c : fmt) f.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    l.dPos = f.find("dd");
    l.mPos = f.find("mm");
    l.yPos = f.find("yyyy");
    l.yLen = 4;
    if (l.yPos == std::string::npos) {
        l.yPos = f.find("yy");
        l.yLen = 2;
    }
    return l;
}

}  // namespace

std::string DateToText(const Date& d) {
    const std::string& fmt = Settings().dateFormat;
    if (d.Blank()) return std::string(fmt.size(), ' ');
    FormatLayout l = Layout(fmt);
    std::string out = fmt;
    char buf[8];
    // Each replacement is as wide as the field it covers, so the positions stay valid for the
    // fields still to be filled.
    if (l.dPos != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%02d", d.Day());
        out.replace(l.dPos, 2, buf);
    }
    if (l.mPos != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%02d", d.Month());
        out.replace(l.mPos, 2, buf);
    }
    if (l.yPos != std::string::npos) {
        if (l.yLen == 4)
            std::snprintf(buf, sizeof buf, "%04d", d.Year());
        else
            std::snprintf(buf, sizeof buf, "%02d", d.Year() % 100);
        out.replace(l.yPos, l.yLen, buf);
    }
    return out;
}

Date TextToDate(const std::string& s) {
    // Fields are read in the order of the format, separated by any non-digit.
    const std::string& fmt = Settings().dateFormat;
    FormatLayout l = Layout(fmt);
    struct Field { size_t pos; char what; };
    Field order[3] = {{l.dPos, 'd'}, {l.mPos, 'm'}, {l.yPos, 'y'}};
    // For "yyyy-mm-dd" the positions are 8, 5 and 0, so the values arrive as year, month, day.
    std::sort(order, order + 3, [](const Field& a, const Field& b) { return a.pos < b.pos; });
    int vals[3] = {0, 0, 0};
    size_t lens[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t st = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // The limit of four digits also keeps stoi within range.
        if (i == st || i - st > 4) return Date();
        vals[k] = std::stoi(s.substr(st, i - st));
        lens[k] = i - st;
        if (k < 2) {
            if (i >= s.size() || std::isdigit(static_cast<unsigned char>(s[i]))) return Date();
            ++i;
        }
    }
    int d = 0, m = 0, y = 0;
    size_t ylen = 0;
    for (int k = 0; k < 3; ++k) {
        if (order[k].what == 'd') d = vals[k];
        if (order[k].what == 'm') m = vals[k];
        if (order[k].what == 'y') { y = vals[k]; ylen = lens[k]; }
    }
    // With the epoch 1991 the century is 1900: 95 becomes 1995, while 24 first becomes 1924, lies
    // below the epoch and ends as 2024.
    if (ylen <= 2) {
        int epoch = Settings().epoch;
        int century = epoch / 100 * 100;
        y += century;
        if (y < epoch) y += 100;
    }
    return Date::FromYmd(y, m, d);
}

}  // namespace tervan
