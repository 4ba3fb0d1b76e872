// DRAVEL converters: fixed-width receipt files and named command files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/settings.h"
#include "core/files.h"
#include "core/text.h"
#include "store/formats.h"
#include "store/store.h"

namespace tervan {

namespace {

// Fixed fields of the records; the name ("200") and the amount ("300")
// take whatever the line holds beyond them.
constexpr size_t kArticleFixed = 36;  // 3 + 8 + 8 + 2 + 13 + 2
constexpr size_t kPaymentFixed = 5;   // 3 + 2
constexpr size_t kCodeWidth = 6;
constexpr size_t kNameWidth = 30;

// A whole number of hundredths or thousandths as a text with exactly
// `places` decimals.
std::string Scaled(int64_t v, int places) {
    std::string sign = v < 0 ? "-" : "";
    uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    uint64_t unit = 1;
    for (int i = 0; i < places; ++i) unit *= 10;
    std::string frac = std::to_string(a % unit);
    frac.insert(0, static_cast<size_t>(places) - frac.size(), '0');
    return sign + std::to_string(a / unit) + "." + frac;
}

// The blanks at both ends of line[from, to) left out.
void TrimSpan(const std::string& line, size_t& from, size_t& to) {
    while (from < to && line[from] == ' ') ++from;
    while (to > from && line[to - 1] == ' ') --to;
}

// What a number field of a record says.
enum class Field { Whole, NoNumber, TooLarge };

// A number field of a record: a whole number written to the right of its
// field, blanks only before it (a sign may lead its digits).  A blank field,
// a point, a blank after the digits or any other character is no number of
// this format: a field that held one of the next field's characters (a code
// longer than its field moves every field before it) is caught so.
Field WholeAt(const std::string& line, size_t from, size_t width, int64_t& out) {
    size_t i = from;
    const size_t end = from + width;
    while (i < end && line[i] == ' ') ++i;
    const bool negative = i < end && line[i] == '-';
    if (i < end && (line[i] == '-' || line[i] == '+')) ++i;
    if (i == end) return Field::NoNumber;
    int64_t v = 0;
    bool tooLarge = false;
    for (; i < end; ++i) {
        if (line[i] < '0' || line[i] > '9') return Field::NoNumber;
        if (!tooLarge && (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, line[i] - '0', &v)))
            tooLarge = true;
    }
    if (tooLarge) return Field::TooLarge;
    out = negative ? -v : v;
    return Field::Whole;
}

[[noreturn]] void Refuse(const char* why, size_t at, const std::string& line) {
    throw FormatError(std::string(why) + " u redu " + std::to_string(at) + ": " + line);
}

// A whole number field of record `at`, refused when it holds none.
int64_t NeedWhole(const std::string& line, size_t at, size_t from, size_t width) {
    int64_t v = 0;
    switch (WholeAt(line, from, width, v)) {
        case Field::Whole: return v;
        case Field::NoNumber: Refuse("Nevalidan broj", at, line);
        case Field::TooLarge: break;
    }
    Refuse("Nevalidan iznos", at, line);
}

// A "200" record of L characters: 200 | name (L - 36) | price in hundredths
// (8) | quantity in thousandths (8) | void (2) | code (13) | tax group (2).
// The fields are read where they lie: of a long name only the characters
// the line keeps are copied.  Price and quantity are whole numbers, the
// void mark 1 (void) or 0 (sale) or blank (sale), the tax group a known one.
std::string ArticleLine(const std::string& line, size_t at) {
    const size_t l = line.size();
    const int64_t price = NeedWhole(line, at, l - 33, 8);
    int64_t kol = NeedWhole(line, at, l - 25, 8);
    const std::string mark = line.substr(l - 17, 2);
    if (mark != "  " && mark != " 0" && mark != "00" && mark != " 1" && mark != "01")
        Refuse("Nevalidna oznaka storna", at, line);
    const std::string tax = line.substr(l - 2, 2);
    if (!IsTaxGroupText(tax)) Refuse("Nevalidna tarifa", at, line);

    size_t from = l - 15, to = l - 2;
    TrimSpan(line, from, to);
    std::string code = line.substr(from, to - from);
    code = code.size() < kCodeWidth ? std::string(kCodeWidth - code.size(), '0') + code : code.substr(0, kCodeWidth);
    from = 3, to = l - 33;
    TrimSpan(line, from, to);
    std::string name = line.substr(from, std::min(to - from, kNameWidth));
    name.resize(kNameWidth, ' ');
    // A voided line is a negative quantity; a void mark on a quantity that
    // is already negative must not turn into "--".
    if (mark[1] == '1' && kol > 0) kol = -kol;
    return "PRO;" + code + ";" + name + ";" + std::to_string(std::stoi(TrimBlanks(tax))) + ";" + Scaled(kol, 3) +
           ";" + Scaled(price, 2) + "\r\n";
}

std::string DateLine(const std::string& line) { return TextToDate(line).Dtos(); }

// Command files by name and the command word each gives ("" for the names
// that give an empty command text).
struct SysCommand {
    const char* name;
    const char* word;
};
constexpr SysCommand kSysCommands[] = {
    {"ik.sys", "ABS"},  {"of.sys", "OTF"}, {"pd0.sys", "EKR"}, {"pd1.sys", "EKR"}, {"pd2.sys", "EKR"},
    {"di.sys", "IZD"},  {"ps.sys", "IZP"}, {"pi.sys", "IZR"},  {"ai.sys", "IZA"},  {"aib.sys", "IZA"},
    {"oi.sys", ""},     {"ki.sys", ""},
};

std::string SysName(const std::string& name) { return Lower(TrimBlanks(name)); }

// The command word of a command file name (as SysName gives it); nullptr
// when the name is no command.
const char* SysWord(const std::string& name) {
    for (const SysCommand& c : kSysCommands)
        if (name == c.name) return c.word;
    return nullptr;
}

// The name in the archive of the day: every "." becomes `dot`.
std::string ArchiveName(const std::string& name, const std::string& dot) {
    std::string out;
    for (char c : name) out += c == '.' ? dot : std::string(1, c);
    return out;
}

// The command line of a command file (DRAVELSYS), made from the content
// where it lies; none for a name that is no command.
std::optional<std::string> SysCommandLine(const std::string& fileName, const std::string& content) {
    const std::string n = SysName(fileName);
    const char* word = SysWord(n);
    if (!word) return std::nullopt;
    if (n == "pd0.sys") return "EKR;_;_";
    if (n == "pd1.sys" || n == "pd2.sys") {
        std::string line;
        line.reserve(content.size() + 6);
        line += n == "pd1.sys" ? "EKR;" : "EKR;_;";
        line += content;
        if (n == "pd1.sys") line += ";_";
        return line;
    }
    if (n == "pi.sys") {
        std::vector<std::string> dates;
        ForEachLine(content, [&dates](std::string& line) {
            dates.push_back(std::move(line));
            return dates.size() < 2;
        });
        if (dates.size() < 2) throw FormatError("Datoteka " + fileName + " nema oba datuma");
        return "IZR;" + DateLine(dates[0]) + ";" + DateLine(dates[1]);
    }
    return std::string(word);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(NativePath(path), ec);
}

// DRAVELBON on the text where it lies.
std::string DravelReceipt(const std::string& text) {
    int64_t sums[3] = {0, 0, 0};
    bool paid[3] = {false, false, false};
    std::string out;
    size_t i = 0;
    // One line at a time: the lines are not all held beside the text.
    ForEachLine(text, [&](std::string& line) {
        ++i;
        const std::string type = line.substr(0, 3);
        if (type == "200") {
            if (line.size() < kArticleFixed)
                throw FormatError("Slog artikla u redu " + std::to_string(i) + " je prekratak");
            out += ArticleLine(line, i);
        } else if (type == "300") {
            // 300 | amount in hundredths (L - 5) | kind of payment (2)
            if (line.size() < kPaymentFixed)
                throw FormatError("Slog placanja u redu " + std::to_string(i) + " je prekratak");
            const size_t l = line.size();
            const int64_t amount = NeedWhole(line, i, 3, l - kPaymentFixed);
            const int64_t kind = NeedWhole(line, i, l - 2, 2);
            if (kind >= 0 && kind < 3) {
                // Sums that would wrap are refused, not carried.
                if (__builtin_add_overflow(sums[kind], amount, &sums[kind])) Refuse("Nevalidan iznos", i, line);
                paid[kind] = true;
            }
        }
        return true;
    });
    out += "UPL";
    for (int k = 0; k < 3; ++k) out += ";" + (paid[k] ? Scaled(sums[k], 2) : std::string("0"));
    return out;
}

}  // namespace

std::string DRAVELBON(const Value& text) { return DravelReceipt(text.Str()); }

Value DRAVELSYS(const Value& name, const Value& content) {
    std::optional<std::string> line = SysCommandLine(name.Str(), content.Str());
    return line ? Value(std::move(*line)) : Value();
}

const ExchangeFormat& DravelFormat() {
    static const ExchangeFormat format = [] {
        ExchangeFormat f;
        f.word = "DRAVEL";
        f.classify = [](ExchangeItem& item) {
            const std::string receipts = item.root + "\\Bon", commands = item.root + "\\UKasu";
            const std::string& n = item.name;
            const std::string ending = Upper(n.size() > 3 ? n.substr(n.size() - 3) : n);
            item.known = ending == "BON" || ending == "SYS";
            if (ending == "BON") {
                item.folder = receipts;
                item.logKind = "F";
            } else if (ending == "SYS") {
                item.folder = commands;
                item.logKind = Upper(n) == "FT.SYS" ? "N" : "K";
            } else {
                // Not one of the listed endings: answered with a failure from
                // whichever input folder holds it.
                item.folder = IsFile(receipts + "\\" + n) ? receipts : commands;
            }
            item.execKind = item.logKind;
        };
        f.convert = [](const ExchangeItem& item, const std::string&,
                       const std::string& content) -> std::optional<std::string> {
            if (item.execKind == "F") return DravelReceipt(content);
            if (item.execKind == "K") return SysCommandLine(item.name, content).value_or(std::string());
            return std::nullopt;  // a text is printed as it stands
        };
        // A refused command file answers with the word of its command.
        f.failure = [](const ExchangeItem& item, const std::string&, const std::string& reason) {
            const char* word = item.known && item.execKind == "K" ? SysWord(SysName(item.name)) : nullptr;
            return FailureAnswer(item, word ? word : "", reason);
        };
        f.answerFolder = [](const std::string& root) { return root + "\\IzKase"; };
        f.answerName = [](const ExchangeItem& item, const std::string&) { return item.name; };
        f.archiveInName = [](const ExchangeItem& item) { return ArchiveName(item.name, "_In."); };
        f.archiveOutName = [](const ExchangeItem&, const std::string& answerName) {
            return ArchiveName(answerName, "_Out.");
        };
        return f;
    }();
    return format;
}

void DRAVELOBRADA(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows) {
    ProcessExchange(road, device, rows, DravelFormat());
}

}  // namespace tervan
