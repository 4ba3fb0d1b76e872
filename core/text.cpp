#include "core/text.h"

#include <algorithm>
#include <initializer_list>

#include "base/settings.h"

namespace tervan {

namespace {

// Replaces every occurrence of `from` by `to`, left to right; inserted text
// is not searched again.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out += to;
    }
    out.append(s, pos, std::string::npos);
    return out;
}

// The reserved characters of URI syntax and their percent codes, in the
// order in which both directions replace them.
struct UrlCode {
    const char* ch;
    const char* code;
};
constexpr UrlCode kUrlCodes[] = {
    {"!", "%21"}, {"#", "%23"}, {"$", "%24"}, {"&", "%26"}, {"'", "%27"}, {"(", "%28"},
    {")", "%29"}, {"*", "%2A"}, {"+", "%2B"}, {",", "%2C"}, {"/", "%2F"}, {":", "%3A"},
    {";", "%3B"}, {"=", "%3D"}, {"?", "%3F"}, {"@", "%40"}, {"[", "%5B"}, {"]", "%5D"},
};

// A width argument as a count of characters: NIL, a fraction's sign or a
// negative number all end at 0.
size_t WidthOf(const Value& w) {
    int64_t n = w.Int();
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string QUOTELITERAL(const std::string& text) { return "'" + text + "'"; }

std::string QUOTEDOUBLE(const std::string& text) { return "\"" + text + "\""; }

namespace {

// FPNAZIV of the pieces joined, read where they lie, and only as far as the
// width takes them: blanks before the first character are left out, runs
// of blanks made single, and a blank at the end dropped before the text is
// filled (with blanks) to the width.
std::string FitName(std::initializer_list<std::string_view> parts, const Value& width) {
    const size_t w = WidthOf(width);
    size_t whole = 0;
    for (std::string_view part : parts) whole += part.size();
    std::string out;
    out.reserve(w > 0 ? w : whole);
    for (std::string_view part : parts)
        for (size_t i = 0; i < part.size() && (w == 0 || out.size() < w); ++i)
            if (part[i] != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(part[i]);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    if (w > 0) out.resize(w, ' ');
    return out;
}

}  // namespace

std::string FPNAZIV(const std::string& name, const Value& width) { return FitName({name}, width); }

std::string FPNAZIV(std::string_view code, std::string_view name, const Value& width) {
    return FitName({code, " ", name}, width);
}

std::string URLESCAPE(const std::string& text) {
    std::string out = text;
    for (const UrlCode& u : kUrlCodes) out = ReplaceAll(out, u.ch, u.code);
    return out;
}

std::string URLUNESCAPE(const std::string& text) {
    std::string out = text;
    for (const UrlCode& u : kUrlCodes) out = ReplaceAll(out, u.code, u.ch);
    return out;
}

namespace {

// The value of a literal written as the run-time language writes one:
// a number (12, -1.50), a quoted text ("a", 'a', [a]), a logical (.T. .F.
// .Y. .N.), a date (0d20241231 or {^2024-12-31}) or NIL.  Anything else is
// not a literal and gives NIL: no text is ever run as code.
Value LiteralValue(const std::string& item) {
    const std::string t = TrimBlanks(item);
    if (t.empty()) return Value();
    const std::string up = Upper(t);
    if (up == "NIL") return Value();
    if (up == ".T." || up == ".Y.") return Value(true);
    if (up == ".F." || up == ".N.") return Value(false);
    const char q = t.front();
    const char close = q == '[' ? ']' : q;
    if ((q == '"' || q == '\'' || q == '[') && t.size() >= 2 && t.back() == close &&
        t.find(close, 1) == t.size() - 1)
        return Value(t.substr(1, t.size() - 2));
    auto digitsOnly = [](const std::string& d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (up.size() == 10 && up.compare(0, 2, "0D") == 0 && digitsOnly(up.substr(2))) {
        const Date d = Stod(up.substr(2));
        return d.Blank() ? Value() : Value(d);
    }
    if (up.size() == 13 && up.compare(0, 2, "{^") == 0 && up.back() == '}' && (up[6] == '-' || up[6] == '/') &&
        up[9] == up[6]) {
        const std::string ymd = up.substr(2, 4) + up.substr(7, 2) + up.substr(10, 2);
        if (!digitsOnly(ymd)) return Value();
        const Date d = Stod(ymd);
        return d.Blank() ? Value() : Value(d);
    }
    // A number is the whole item: sign, digits, and a point with digits.
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    const size_t intStart = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    bool digits = i > intStart;
    if (i < t.size() && t[i] == '.') {
        const size_t f = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        digits = digits || i > f;
    }
    if (digits && i == t.size()) return ParseNumber(t);
    return Value();
}

}  // namespace

std::vector<std::string_view> SplitItems(std::string_view text, std::string_view delimiter) {
    std::vector<std::string_view> items;
    size_t pos = 0;
    for (;;) {
        size_t hit = delimiter.empty() ? std::string_view::npos : text.find(delimiter, pos);
        if (hit == std::string_view::npos) {
            items.push_back(text.substr(pos));
            break;
        }
        size_t from = pos, to = hit;
        while (from < to && text[from] == ' ') ++from;
        while (to > from && text[to - 1] == ' ') --to;
        items.push_back(text.substr(from, to - from));
        pos = hit + delimiter.size();
        if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), IsWhiteSpace)) {
            items.emplace_back();
            break;
        }
    }
    return items;
}

Value PARSESTRING(const Value& text, const Value& delimiter, const Value& evaluate) {
    const std::string_view by = delimiter.IsNil() ? std::string_view(";") : std::string_view(delimiter.Str());
    // In evaluate mode an item gives the value of the literal it holds;
    // nothing is ever run as code.
    if (!(evaluate.IsLogical() && evaluate.Log())) return SplitFields(text.Str(), by);
    const std::vector<std::string_view> split = SplitItems(text.Str(), by);
    Array items;
    items.reserve(split.size());
    for (size_t i = 0; i < split.size(); ++i) {
        std::string item(split[i]);
        // The empty item a delimiter at the end gives stays a text (a last
        // item after a delimiter is empty only then).
        const bool endMark = i > 0 && i + 1 == split.size() && split[i].empty();
        items.push_back(!endMark ? LiteralValue(item) : Value(std::move(item)));
    }
    return Value::NewArray(std::move(items));
}

Value SplitFields(std::string_view text, std::string_view delimiter) {
    const std::vector<std::string_view> split = SplitItems(text, delimiter);
    Array items;
    items.reserve(split.size());
    for (std::string_view item : split) items.emplace_back(std::string(item));
    return Value::NewArray(std::move(items));
}

void ForEachLine(std::string_view text, const std::function<bool(std::string& line)>& take) {
    std::string line;
    size_t pos = 0;
    auto cut = [&](size_t end) {
        line.clear();
        line.reserve(end - pos);  // no more than the line: it may be most of the text
        for (size_t i = pos; i < end; ++i)
            if (text[i] != '\t') line.push_back(text[i]);
    };
    for (size_t cr; (cr = text.find('\r', pos)) != std::string_view::npos;) {
        cut(cr);
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n') ++pos;  // CR LF ends one line
        if (!take(line)) return;
    }
    cut(text.size());
    if (!line.empty()) take(line);
}

Value TEXTTOARRAY(const Value& text) { return TextLines(text.Str()); }

Value TextLines(std::string_view t) {
    // Room for every line at once: an array grown step by step holds up to
    // twice its values, and the old and the new array at each step.
    Array lines;
    lines.reserve(static_cast<size_t>(std::count(t.begin(), t.end(), '\r')) + 1);
    ForEachLine(t, [&lines](std::string& line) {
        lines.emplace_back(std::move(line));
        return true;
    });
    return Value::NewArray(std::move(lines));
}

Value EXTRACTSTRING(const Value& line, const Value& table) {
    Array pairs;
    const ArrayRef& entries = table.Arr();
    if (!entries || entries->empty()) return Value::NewArray();

    // A field's width: its second element, 0 when missing or negative.
    auto widthOf = [](const Value& entry) { return WidthOf(entry.At(2)); };
    size_t total = 0;
    for (const Value& e : *entries) total += widthOf(e);
    // Only what the fields take of the line is copied.
    std::string record = line.Str().substr(0, total);
    record.resize(total, ' ');

    size_t pos = 0;
    for (const Value& e : *entries) {
        if (!e.IsArray()) continue;
        size_t w = widthOf(e);
        std::string field = record.substr(pos, w);
        pos += w;
        std::string type = e.Len() < 3 || e.At(3).IsNil() ? std::string("C") : Upper(e.At(3).Str());
        Value v;
        if (type == "C") {
            v = field;
        } else if (type == "N") {
            v = ParseNumber(field);
        } else if (type == "D") {
            v = field.find('.') != std::string::npos ? TextToDate(field) : Stod(TrimBlanks(field));
        } else if (type == "L") {
            v = !field.empty() && std::string("YDT1").find(field) != std::string::npos;
        } else {
            continue;
        }
        pairs.push_back(Value::NewArray({e.At(1), v}));
    }
    return Value::NewArray(std::move(pairs));
}

}  // namespace tervan
