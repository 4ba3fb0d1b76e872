/*
 * Turns program values into the device's byte layouts and back. Text passes through FormatTxt,
 * which settles the letter case and swaps codes through one letter table; ToDevice and FromDevice
 * wrap it for the two directions. Scaled numbers and dates are first brought to a whole number,
 * then packed low byte first like plain integers. Extract walks a reply field by field and hands
 * the bytes to the matching decoder. Option words are split and joined from one bit table, so both
 * directions agree on the layout.
 */
#include "drivers/hcp/convert.h"

#include <cmath>

#include "base/clock.h"
#include "base/codepage.h"
#include "drivers/hcp/tables.h"

namespace tervan::hcp {

namespace {

constexpr int64_t kMsDay = 86400000, kMsHour = 3600000, kMsMinute = 60000, kMsSecond = 1000;

std::string ApplyCase(const std::string& text, const std::string& option) {
    if (option == "A") return Upper(text);
    // The empty check matters because substr(1) throws on an empty string.
    if (option == "F" && !text.empty()) return Upper(text.substr(0, 1)) + Lower(text.substr(1));
    return text;
}

void ReplaceAll(std::string& s, const std::string& from, unsigned char to) {
    // The search resumes one past the byte just written, so a replacement is never matched again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
        s.replace(at, from.size(), 1, static_cast<char>(to));
}

// One byte towards the device: the first row holding it as an upper-case
// letter gives column `upper`, else the first holding it as a lower-case
// letter gives `upper + 1`; a control code (or a letter the set lacks,
// which the table holds as 0) goes out as a blank.
char DeviceByte(unsigned char c, size_t upper) {
    // A row is one letter: columns 0 and 1 hold its code page 852 codes in upper and lower case, 2
    // and 3 the Cyrillic ones, 4 and 5 the Latin ones.
    const auto& rows = LetterTable();
    unsigned char out = c;
    // A separate flag is kept because a letter could map to its own code, so an unchanged byte
    // does not prove that the search failed.
    bool found = false;
    for (const LetterRow& r : rows)
        if (r[0] == c) {
            out = r[upper];
            found = true;
            break;
        }
    if (!found)
        for (const LetterRow& r : rows)
            if (r[1] == c) {
                out = r[upper + 1];
                break;
            }
    return static_cast<char>(out < 0x20 ? ' ' : out);
}

// The date of the last Sunday of a month with 31 days.
Date LastSunday(int year, int month) {
    // 2 January 2000 was a Sunday, so a day whose distance from it divides by 7 is one too. The
    // walk back takes at most six steps: from 31 March 2025, a Monday, it stops at the 30th.
    static const Date aSunday = Date::FromYmd(2000, 1, 2);
    Date d = Date::FromYmd(year, month, 31);
    while (((d.DayNumber() - aSunday.DayNumber()) % 7 + 7) % 7 != 0) d = d + -1;
    return d;
}

std::string Two(int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string DeviceLetters(const std::string& text) {
    std::string out = SerbianLatin(text);
    for (char& c : out) switch (c) {
            case '[': case '{': c = '('; break;
            case ']': case '}': c = ')'; break;
            case '\\': c = '/'; break;
            case '~': c = '-'; break;
            case '\x7F': c = ' '; break;
            default: break;
        }
    return out;
}

std::string FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                      const std::string& caseOption) {
    const auto& rows = LetterTable();
    if (from == "CP_852" && to == "CP_FPR_LAT") {
        std::string in = DeviceLetters(ApplyCase(text, caseOption)), out;
        for (unsigned char c : in) out += DeviceByte(c, 4);
        return out;
    }
    if (from == "CP_852" && to == "CP_FPR_CYR") {
        std::string in = DeviceLetters(ApplyCase(text, caseOption)), out;
        // Digraphs are merged after the case option, which decides their code, and before the byte
        // loop, while the text still holds 852 codes.
        ReplaceAll(in, "LJ", 250);
        ReplaceAll(in, "Lj", 250);
        ReplaceAll(in, "lJ", 253);
        ReplaceAll(in, "lj", 253);
        ReplaceAll(in, "NJ", 251);
        ReplaceAll(in, "Nj", 251);
        ReplaceAll(in, "nJ", 254);
        ReplaceAll(in, "nj", 254);
        ReplaceAll(in, "D\xA6", 252);
        ReplaceAll(in, "D\xA7", 252);
        ReplaceAll(in, "d\xA6", 255);
        ReplaceAll(in, "d\xA7", 255);
        for (unsigned char c : in) out += DeviceByte(c, 2);
        return out;
    }
    if (from == "CP_FPR" && to == "CP_852") {
        std::string out;
        for (unsigned char b : text) {
            if (b == 0) continue;  // padding
            unsigned char c = b;
            bool found = false;
            // The source name does not tell which set a byte belongs to, so both are searched,
            // upper-case columns first. A byte found in no row keeps its value.
            for (const LetterRow& r : rows)
                if (r[4] == b || r[2] == b) {
                    c = r[0];
                    found = true;
                    break;
                }
            if (!found)
                for (const LetterRow& r : rows)
                    if (r[5] == b || r[3] == b) {
                        c = r[1];
                        break;
                    }
            switch (c) {
                case 250: out += "LJ"; break;
                case 253: out += "lj"; break;
                case 251: out += "NJ"; break;
                case 254: out += "nj"; break;
                case 252: out += "D\xA6"; break;
                case 255: out += "d\xA7"; break;
                default: out += static_cast<char>(c);
            }
        }
        // Case comes last, when padding is gone and the letters are 852 codes, so option F acts on
        // the first real character.
        return ApplyCase(out, caseOption);
    }
    return "";
}

std::string ToDevice(const std::string& text, bool cyrillic, size_t width) {
    std::string s = FormatTxt(text, "CP_852", cyrillic ? "CP_FPR_CYR" : "CP_FPR_LAT");
    // Padding follows the conversion because merged digraphs shorten the text: Ljubljana takes 7
    // bytes in Cyrillic, so width 10 adds three blanks.
    if (width > 0) s.resize(width, ' ');
    return s;
}

std::string FromDevice(const std::string& bytes) { return FormatTxt(bytes, "CP_FPR", "CP_852"); }

std::optional<std::string> PackUnsigned(uint64_t value, int width) {
    // Eight bytes hold any uint64_t, and a shift by 64 bits would be undefined, so the check
    // covers narrower fields. 300 gives 2C 01 in two bytes but nothing in one, as 300 >> 8 is 1.
    if (width < 8 && value >> (8 * width) != 0) return std::nullopt;
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::optional<std::string> PackScaled(const Value& number, int places, int width) {
    if (!number.IsNumber()) return std::nullopt;
    const double v = number.Num();
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    // The limit keeps the scaled number below the signed 64-bit maximum, about 9.22e18. Within it,
    // 12.5 with 2 places becomes 1250, packed in two bytes as E2 04.
    if (v * std::pow(10.0, places) >= 9.2e18) return std::nullopt;
    return PackUnsigned(static_cast<uint64_t>(ToScaled(v, places)), width);
}

uint64_t UnpackUnsigned(const std::string& bytes) {
    uint64_t v = 0;
    // Starts at the last, highest byte; empty input gives 0, and beyond eight bytes only the
    // lowest eight count.
    for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

std::vector<Value> Extract(const std::string& data, const std::vector<Field>& fields) {
    std::vector<Value> out;
    size_t at = 0;
    for (const Field& f : fields) {
        // substr throws when its start lies past the end, hence the test; a field cut off midway
        // is decoded from the bytes that did arrive.
        const std::string bytes = at < data.size() ? data.substr(at, f.width) : std::string();
        at += f.width;
        switch (f.type) {
            case 'C': out.emplace_back(bytes); break;
            case 'N': {
                const double n = static_cast<double>(UnpackUnsigned(bytes)) / std::pow(10.0, f.places);
                out.push_back(f.places == 0 ? Value::Number(n, 0) : Round(Value::Number(n, f.places), f.places));
                break;
            }
            case 'D': {
                DateTime dt = ByteToDate(bytes);
                out.push_back(Value::NewArray({Value(dt.date), Value(dt.time)}));
                break;
            }
            // Nothing is added here, so results after an unknown type sit at a lower index than
            // their field.
            default: break;
        }
    }
    return out;
}

size_t Width(const std::vector<Field>& fields) {
    size_t w = 0;
    for (const Field& f : fields) w += static_cast<size_t>(f.width);
    return w;
}

DateTime ByteToDate(const std::string& bytes) {
    const Date today = Clock::Get().Wall().date;
    const int year = today.Year();
    const uint64_t stamp = UnpackUnsigned(bytes);
    // A clock value past the last day of year 9999 is no time the device can
    // hold (its dates are answered with four-digit years): no date, and no
    // sum that could overflow.
    const Date epoch = Date::FromYmd(2000, 1, 1);
    // The last millisecond of 9999, less both hours that may be added below, so that the corrected
    // time cannot pass into year 10000.
    const auto lastStamp = static_cast<uint64_t>(Date::FromYmd(9999, 12, 31).DayNumber() - epoch.DayNumber() + 1) *
                               static_cast<uint64_t>(kMsDay) -
                           1 - 2 * static_cast<uint64_t>(kMsHour);
    if (stamp > lastStamp) return {Date(), "__:__:__"};
    int64_t ms = static_cast<int64_t>(stamp) + kMsHour;
    // The season is judged by the PC's date, not by the stamp. In winter, stamp 0 reads as 1
    // January 2000, 01:00:00.
    if (!today.Blank() && !(today < LastSunday(year, 3)) && today < LastSunday(year, 10)) ms += kMsHour;
    const int64_t days = ms / kMsDay;
    ms -= days * kMsDay;
    const int64_t hours = ms / kMsHour;
    ms -= hours * kMsHour;
    const int64_t minutes = ms / kMsMinute;
    ms -= minutes * kMsMinute;
    const int64_t seconds = ms / kMsSecond;
    return {epoch + days, Two(hours) + ":" + Two(minutes) + ":" + Two(seconds)};
}

std::optional<std::string> DateToByte(const Date& date, int width) {
    const Date epoch = Date::FromYmd(2000, 1, 1);
    if (date.Blank() || date < epoch) return std::nullopt;
    // 2 January 2000 is one day, 86400000 ms, packed in four bytes as 00 5C 26 05.
    return PackUnsigned(static_cast<uint64_t>(date.DayNumber() - epoch.DayNumber()) * kMsDay, width);
}

namespace {

struct OptionField {
    int first;  // lowest bit
    int width;
    bool reversed;  // the lowest bit is the value's most significant one
};
// The entries cover bits 0 to 31 without gap or overlap; their order is the field order of
// OptionList.
constexpr std::array<OptionField, 11> kOptionFields = {{
    {0, 3, false}, {3, 3, false}, {6, 3, false}, {9, 1, false}, {10, 1, false}, {11, 1, false},
    {12, 4, true}, {16, 4, true}, {20, 4, true}, {24, 1, false}, {25, 7, true},
}};

}  // namespace

OptionList SplitOptions(uint32_t word) {
    OptionList out{};
    for (size_t i = 0; i < kOptionFields.size(); ++i) {
        const OptionField& f = kOptionFields[i];
        uint32_t v = 0;
        for (int k = 0; k < f.width; ++k) {
            const uint32_t bit = (word >> (f.first + k)) & 1u;
            // In a reversed field bit k lands at width - 1 - k: word 1000h sets only bit 12, the
            // first of a four-bit field, and gives 8 there.
            v |= bit << (f.reversed ? f.width - 1 - k : k);
        }
        out[i] = v;
    }
    return out;
}

std::optional<uint32_t> JoinOptions(const OptionList& fields) {
    uint32_t word = 0;
    for (size_t i = 0; i < kOptionFields.size(); ++i) {
        const OptionField& f = kOptionFields[i];
        // Without this check the excess high bits would be lost silently; 8 in a three-bit field
        // is refused because 8 >> 3 is 1.
        if (fields[i] >> f.width != 0) return std::nullopt;
        for (int k = 0; k < f.width; ++k) {
            const uint32_t bit = (fields[i] >> (f.reversed ? f.width - 1 - k : k)) & 1u;
            word |= bit << (f.first + k);
        }
    }
    return word;
}

}  // namespace tervan::hcp
