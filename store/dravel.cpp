// DRAVEL converters: fixed-width receipt files and named command files.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/settings.h"
#include "core/files.h"
#include "core/text.h"
#include "core/ttype.h"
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

Value Field(const char* name, size_t width, const char* type) {
    return Value::NewArray({Value(name), Value(static_cast<long long>(width)), Value(type)});
}

// 200 | name | price in hundredths | quantity in thousandths | void | code | tax group
Value ArticleTable(size_t lineLength) {
    return Value::NewArray({Field("Red", 3, "C"), Field("Naziv", lineLength - kArticleFixed, "C"),
                            Field("Cena", 8, "N"), Field("Kol", 8, "N"), Field("Storno", 2, "N"),
                            Field("Sifra", 13, "C"), Field("Tarifa", 2, "N")});
}

// 300 | amount in hundredths | kind of payment
Value PaymentTable(size_t lineLength) {
    return Value::NewArray({Field("Red", 3, "C"), Field("Iznos", lineLength - kPaymentFixed, "N"),
                            Field("Vrsta", 2, "N")});
}

// Whole hundredths as a text with exactly two decimals.
std::string Hundredths(int64_t cents) {
    std::string sign = cents < 0 ? "-" : "";
    uint64_t a = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    std::string frac = std::to_string(a % 100);
    if (frac.size() < 2) frac.insert(0, "0");
    return sign + std::to_string(a / 100) + "." + frac;
}

std::string ArticleLine(TType& rec) {
    std::string code = TrimBlanks(rec.Get("Sifra").Str());
    code = code.size() < kCodeWidth ? std::string(kCodeWidth - code.size(), '0') + code : code.substr(0, kCodeWidth);
    std::string name = TrimBlanks(rec.Get("Naziv").Str());
    name.resize(kNameWidth, ' ');
    // A voided line is a negative quantity; a void mark on a quantity that
    // is already negative must not turn into "--".
    double kol = rec.Get("Kol").Num() / 1000;
    if (rec.Get("Storno").Num() == 1) kol = -std::fabs(kol);
    std::string quantity = FormatNumber(kol, 3);
    std::string price = FormatNumber(rec.Get("Cena").Num() / 100, 2);
    return "PRO;" + code + ";" + name + ";" + std::to_string(rec.Get("Tarifa").Int()) + ";" + quantity + ";" +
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

bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(NativePath(path), ec);
}

}  // namespace

std::string DRAVELBON(const Value& text) {
    Value lines = TEXTTOARRAY(text.IsText() ? text : Value(""));
    TType article, payment;
    int64_t sums[3] = {0, 0, 0};
    bool paid[3] = {false, false, false};
    std::string out;
    for (size_t i = 1; i <= lines.Len(); ++i) {
        std::string line = lines.At(i).Str();
        std::string type = line.substr(0, 3);
        if (type == "200") {
            if (line.size() < kArticleFixed)
                throw FormatError("Slog artikla u redu " + std::to_string(i) + " je prekratak");
            // price, quantity and void mark after the name; the tax group at the end
            const size_t l = line.size();
            CheckNumbers(line, i, {{l - 33, 8, false}, {l - 25, 8, false}, {l - 17, 2, false}, {l - 2, 2, true}});
            article.SetData(EXTRACTSTRING(line, ArticleTable(line.size())));
            out += ArticleLine(article);
        } else if (type == "300") {
            if (line.size() < kPaymentFixed)
                throw FormatError("Slog placanja u redu " + std::to_string(i) + " je prekratak");
            CheckNumbers(line, i, {{3, line.size() - kPaymentFixed, false}, {line.size() - 2, 2, false}});
            payment.SetData(EXTRACTSTRING(line, PaymentTable(line.size())));
            double kind = payment.Get("Vrsta").Num();
            for (int k = 0; k < 3; ++k) {
                if (kind == k) {
                    sums[k] += ToScaled(payment.Get("Iznos").Num(), 0);
                    paid[k] = true;
                }
            }
        }
    }
    out += "UPL";
    for (int k = 0; k < 3; ++k) out += ";" + (paid[k] ? Hundredths(sums[k]) : std::string("0"));
    return out;
}

Value DRAVELSYS(const Value& name, const Value& content) {
    const std::string n = SysName(name.Str());
    const char* word = SysWord(n);
    if (!word) return Value();
    const std::string& c = content.Str();
    if (n == "pd0.sys") return Value("EKR;_;_");
    if (n == "pd1.sys") return Value("EKR;" + c + ";_");
    if (n == "pd2.sys") return Value("EKR;_;" + c);
    if (n == "pi.sys") {
        Value lines = TEXTTOARRAY(Value(c));
        if (lines.Len() < 2) throw FormatError("Datoteka " + name.Str() + " nema oba datuma");
        return Value("IZR;" + DateLine(lines.At(1).Str()) + ";" + DateLine(lines.At(2).Str()));
    }
    return Value(word);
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
        f.convert = [](const ExchangeItem& item, const std::string&, const std::string& content) {
            if (item.execKind == "F") return DRAVELBON(Value(content));
            if (item.execKind == "K") return DRAVELSYS(Value(item.name), Value(content)).Str();
            return content;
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
