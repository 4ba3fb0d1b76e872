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

// Whole hundredths as a text with exactly two decimals.
std::string Hundredths(int64_t cents) {
    std::string sign = cents < 0 ? "-" : "";
    uint64_t a = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    std::string frac = std::to_string(a % 100);
    if (frac.size() < 2) frac.insert(0, "0");
    return sign + std::to_string(a / 100) + "." + frac;
}

// The blanks at both ends of line[from, to) left out.
void TrimSpan(const std::string& line, size_t& from, size_t& to) {
    while (from < to && line[from] == ' ') ++from;
    while (to > from && line[to - 1] == ' ') --to;
}

// A number field of a record: the number its text holds (a blank field 0).
Value NumberAt(const std::string& line, size_t from, size_t width) { return ParseNumber(line.substr(from, width)); }

// A "200" record of L characters: 200 | name (L - 36) | price in hundredths
// (8) | quantity in thousandths (8) | void (2) | code (13) | tax group (2).
// The fields are read where they lie: of a long name only the characters
// the line keeps are copied.
std::string ArticleLine(const std::string& line) {
    const size_t l = line.size();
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
    double kol = NumberAt(line, l - 25, 8).Num() / 1000;
    if (NumberAt(line, l - 17, 2).Num() == 1) kol = -std::fabs(kol);
    std::string quantity = FormatNumber(kol, 3);
    std::string price = FormatNumber(NumberAt(line, l - 33, 8).Num() / 100, 2);
    return "PRO;" + code + ";" + name + ";" + std::to_string(NumberAt(line, l - 2, 2).Int()) + ";" + quantity + ";" +
           price + "\r\n";
}

std::string DateLine(const std::string& line) { return TextToDate(line).Dtos(); }

// The number fields of a record, by position and width: each must hold a
// number or be blank (0), else the receipt is refused naming the line.
struct NumberSpan {
    size_t from, width;
    bool tax;
};

void CheckNumbers(const std::string& line, size_t at, std::initializer_list<NumberSpan> spans) {
    for (const NumberSpan& n : spans) {
        const std::string field = line.substr(n.from, n.width);
        if (field.find_first_not_of(' ') == std::string::npos) continue;
        if (n.tax ? !IsTaxGroupText(field) : !IsNumberText(field))
            throw FormatError(std::string(n.tax ? "Nevalidna tarifa" : "Nevalidan broj") + " u redu " +
                              std::to_string(at) + ": " + line);
    }
}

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
            // price, quantity and void mark after the name; the tax group at the end
            const size_t l = line.size();
            CheckNumbers(line, i, {{l - 33, 8, false}, {l - 25, 8, false}, {l - 17, 2, false}, {l - 2, 2, true}});
            out += ArticleLine(line);
        } else if (type == "300") {
            // 300 | amount in hundredths (L - 5) | kind of payment (2)
            if (line.size() < kPaymentFixed)
                throw FormatError("Slog placanja u redu " + std::to_string(i) + " je prekratak");
            const size_t l = line.size();
            CheckNumbers(line, i, {{3, l - kPaymentFixed, false}, {l - 2, 2, false}});
            const double kind = NumberAt(line, l - 2, 2).Num();
            for (int k = 0; k < 3; ++k) {
                if (kind == k) {
                    // Payments that add up beyond any amount are refused,
                    // not wrapped round.
                    if (__builtin_add_overflow(sums[k], ToScaled(NumberAt(line, 3, l - kPaymentFixed).Num(), 0), &sums[k]))
                        throw FormatError("Iznos placanja u redu " + std::to_string(i) + " je prevelik");
                    paid[k] = true;
                }
            }
        }
        return true;
    });
    out += "UPL";
    for (int k = 0; k < 3; ++k) out += ";" + (paid[k] ? Hundredths(sums[k]) : std::string("0"));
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

void DRAVELOBRADA(FiscalDriver& device, const std::vector<DirEntry>& rows) {
    ProcessExchange(device, rows, DravelFormat());
}

}  // namespace tervan
