// QUENOR converters: receipts, non-fiscal texts and command files in the
// fixed-width, comma-separated and dBase forms.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/numconv.h"
#include "core/text.h"
#include "core/ttype.h"
#include "store/dbf.h"
#include "store/formats.h"
#include "store/store.h"

namespace tervan {

namespace {

// XML is a known form of which nothing is read; converters read nothing
// from any other ending either, and the processing refuses such a file.
enum class Form { Txt, Csv, Dbf, Xml, Other };

Form FormOf(const std::string& path) {
    std::string end = Upper(path.size() > 3 ? path.substr(path.size() - 3) : path);
    if (end == "TXT") return Form::Txt;
    if (end == "CSV") return Form::Csv;
    if (end == "DBF") return Form::Dbf;
    if (end == "XML") return Form::Xml;
    return Form::Other;
}

std::string Where(size_t line) { return "Slog u redu " + std::to_string(line); }

// Characters from a 1-based position, as many as there are up to `count`.
std::string Sub(const std::string& s, size_t from, size_t count) {
    return from - 1 < s.size() ? s.substr(from - 1, count) : std::string();
}

// A number field that holds other text refuses the file; a blank field
// keeps its meaning (0).
void NeedNumber(const std::string& field, size_t line, const std::string& record) {
    if (field.find_first_not_of(' ') != std::string::npos && !IsNumberText(field))
        throw FormatError("Nevalidan broj u redu " + std::to_string(line) + ": " + record);
}

void NeedTaxGroup(const std::string& field, size_t line, const std::string& record) {
    if (field.find_first_not_of(' ') != std::string::npos && !IsTaxGroupText(field))
        throw FormatError("Nevalidna tarifa u redu " + std::to_string(line) + ": " + record);
}

// A value taken from a comma-separated column or a table field: control
// characters and ";" become blanks, so that a value can add neither a line
// nor a field to the command text.
std::string FieldText(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == ';') c = ' ';
    return s;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// ---- tables ----

// The name of a file without its folder ("\" or "/" before it).
std::string FileName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A table read from its path, or from the bytes of its file when the
// caller has loaded them.
class Table {
public:
    Table(const Value& path, const Value& bytes)
        : name_("Tabela " + FileName(path.Str())) {
        const bool read = bytes.IsText() ? table_.Read(bytes.Str(), FileName(path.Str()))
                                         : table_.Open(NativePath(path.Str()));
        if (!read) throw FormatError(table_.Error());
    }
    size_t Size() const { return table_.Size(); }
    const DbfField& Text(const char* name) const { return Need(name, "C", "tekstualno"); }
    const DbfField& Number(const char* name) const { return Need(name, "NF", "numericko"); }
    std::string Raw(size_t r, const DbfField& f) const { return FieldText(table_.Raw(r, f)); }
    Value Num(size_t r, const DbfField& f) const {
        Value v = table_.Get(r, f);
        if (v.IsNil())
            throw FormatError("Nevalidan broj: " + name_ + ", polje " + f.name + ", slog " + std::to_string(r + 1));
        return v;
    }
    // A text field that holds a tax group: as stored, and known to the system.
    std::string Tax(size_t r, const DbfField& f) const {
        std::string raw = Raw(r, f);
        if (!IsBlank(raw) && !IsTaxGroupText(raw))
            throw FormatError("Nevalidna tarifa: " + name_ + ", polje " + f.name + ", slog " + std::to_string(r + 1));
        return raw;
    }

private:
    const DbfField& Need(const char* name, const std::string& types, const char* what) const {
        const DbfField* f = table_.Find(name);
        if (!f) throw FormatError(name_ + ": nema polje " + name);
        if (types.find(f->type) == std::string::npos)
            throw FormatError(name_ + ": polje " + name + " nije " + what);
        return *f;
    }
    std::string name_;
    DbfTable table_;
};

// ---- receipts ----

enum class Key { None, Cheque, Card, Cash, Footer, Article };

// The key is trimmed and upper-cased already.  The comma-separated form
// knows a few more keys.
Key Classify(const std::string& key, bool csv) {
    if (key == "END_OF_SALE" || key == "END_OF_PAY" || key == "USER_ID" || key == "USER_NAME") return Key::None;
    if (key == "PAY_CHEQUE") return Key::Cheque;
    if (key == "PAY_DEBIT") return Key::Card;
    if (key == "PAY_CASH") return Key::Cash;
    if (key == "FOOTER_1" || key == "FOOTER_2" || key == "FOOTER_3" || key == "FOOTER_4") return Key::Footer;
    if (csv) {
        if (key.empty() || key == "KRAJBONA") return Key::None;
        if (key == "PAY_1") return Key::Cheque;
        if (key == "PAY_2") return Key::Card;
        if (key == "PAY_3") return Key::Cash;
    }
    return Key::Article;
}

class Receipt {
public:
    void Footer(const std::string& text) {
        footers_ += ";" + text;
        hasFooter_ = true;
    }
    void Article(const std::string& code, const std::string& name, const std::string& tax,
                 const std::string& quantity, const std::string& price) {
        articles_ += "PRO;" + code + ";" + name + ";" + tax + ";" + quantity + ";" + price + "\r\n";
    }
    void Pay(Key key, const Value& amount) {
        Value& total = key == Key::Cheque ? cheque_ : key == Key::Card ? card_ : cash_;
        total = total + amount;
    }
    std::string Text() const {
        return (hasFooter_ ? "INF" + footers_ + "\r\n" : std::string()) + articles_ + "UPL;" + NTRIM(cash_) +
               ";" + NTRIM(cheque_) + ";" + NTRIM(card_);
    }

private:
    Value cash_ = Value(0), cheque_ = Value(0), card_ = Value(0);
    std::string footers_, articles_;
    bool hasFooter_ = false;
};

bool IsPay(Key k) { return k == Key::Cheque || k == Key::Card || k == Key::Cash; }

// Fixed-width record: code or key | tax index | name or text | price or amount | quantity
Value ReceiptRecordTable() {
    auto field = [](const char* name, int width, const char* type) {
        return Value::NewArray({Value(name), Value(width), Value(type)});
    };
    return Value::NewArray({field("Sifra", 20, "C"), field("Tarifa", 1, "N"), field("Naziv", 50, "C"),
                            field("Cena", 10, "N"), field("Kolicina", 10, "N")});
}

void ReceiptFromTxt(const Value& content, Receipt& receipt) {
    Value lines = TEXTTOARRAY(content);
    Value table = ReceiptRecordTable();
    TType rec;
    for (size_t i = 1; i <= lines.Len(); ++i) {
        std::string line = lines.At(i).Str();
        if (IsBlank(line)) continue;  // would be an article without code, name or price
        rec.SetData(EXTRACTSTRING(Value(line), table));
        std::string code = TrimBlanks(rec.Get("Sifra").Str());
        Key key = Classify(Upper(code), false);
        if (key == Key::Article) {
            NeedTaxGroup(Sub(line, 21, 1), i, line);
            NeedNumber(Sub(line, 82, 10), i, line);
        }
        if (key == Key::Article || IsPay(key)) NeedNumber(Sub(line, 72, 10), i, line);
        if (key == Key::Footer) {
            receipt.Footer(TrimBlanks(rec.Get("Naziv").Str()));
        } else if (IsPay(key)) {
            receipt.Pay(key, rec.Get("Cena"));
        } else if (key == Key::Article) {
            receipt.Article(code, TrimBlanks(rec.Get("Naziv").Str()), NTRIM(rec.Get("Tarifa")),
                            NTRIM(rec.Get("Kolicina")), NTRIM(rec.Get("Cena")));
        }
    }
}

// Columns: key or code, tax index, name or text, price or amount, quantity.
void ReceiptFromCsv(const Value& content, Receipt& receipt) {
    std::string text = content.Str();
    std::erase(text, '"');
    Value lines = TEXTTOARRAY(Value(text));
    for (size_t i = 1; i <= lines.Len(); ++i) {
        Value cols = PARSESTRING(lines.At(i), Value(","));
        auto col = [&](size_t n) { return FieldText(cols.At(n).Str()); };
        Key key = Classify(Upper(TrimBlanks(col(1))), true);
        size_t need = key == Key::Article ? 5 : IsPay(key) ? 4 : key == Key::Footer ? 3 : 0;
        if (cols.Len() < need)
            throw FormatError(Where(i) + " ima " + std::to_string(cols.Len()) + " kolona, potrebno je " +
                              std::to_string(need));
        const std::string record = lines.At(i).Str();
        if (key == Key::Article) {
            NeedTaxGroup(col(2), i, record);
            NeedNumber(col(5), i, record);
        }
        if (key == Key::Article || IsPay(key)) NeedNumber(col(4), i, record);
        if (key == Key::Footer)
            receipt.Footer(col(3));
        else if (IsPay(key))
            receipt.Pay(key, ParseNumber(col(4)));
        else if (key == Key::Article)
            receipt.Article(col(1), col(3), col(2), col(5), col(4));
    }
}

void ReceiptFromDbf(const Value& path, const Value& bytes, Receipt& receipt) {
    Table t(path, bytes);
    const DbfField& id = t.Text("ART_ID");
    const DbfField& desc = t.Text("ART_DESC");
    const DbfField& tax = t.Text("TAX_ID");
    const DbfField& qty = t.Number("SALE_QTY");
    const DbfField& price = t.Number("SALE_PRICE");
    for (size_t r = 0; r < t.Size(); ++r) {
        std::string code = TrimBlanks(t.Raw(r, id));
        Key key = Classify(Upper(code), false);
        if (key == Key::Footer)
            receipt.Footer(TrimBlanks(t.Raw(r, desc)));
        else if (IsPay(key))
            receipt.Pay(key, t.Num(r, price));
        else if (key == Key::Article)
            receipt.Article(code, TrimBlanks(t.Raw(r, desc)), t.Tax(r, tax), NTRIM(t.Num(r, qty)),
                            NTRIM(t.Num(r, price)));
    }
}

// ---- commands ----

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// Words whose device line is fixed; BEEP, ZETS-BACK, REP50 and unknown
// words give no line.
struct FixedCommand {
    const char* word;
    const char* line;
};
constexpr FixedCommand kFixedCommands[] = {
    {"CMD106", "OTF"}, {"DEL-ART", "ABS"}, {"STATUS", "SFP"}, {"SUMMER", "VRE;L"}, {"WINTER", "VRE;Z"},
    {"REP-X", "IZP"},  {"REP-Z", "IZD"},   {"REP111", "IZA"},
};

// Appends the device line of one command record to `out` (each line ends
// with CR LF); the two customer-display records meet in one "EKR" line
// through the place-holders ekr1 and ekr2.
void ApplyCommand(const std::string& word, const std::string& p, std::string& out) {
    auto line = [&](const std::string& l) { out += l + "\r\n"; };
    if (word == "DSP47") {
        if (out.find("ekr1") != std::string::npos)
            ReplaceAll(out, "ekr1", p);
        else
            line("EKR;" + p + ";ekr2");
    } else if (word == "DSP35") {
        if (out.find("ekr2") != std::string::npos)
            ReplaceAll(out, "ekr2", p);
        else
            line("EKR;ekr1;" + p);
    } else if (word == "CMD70P" || word == "CMD70M") {
        line(std::string("DEP;") + (word == "CMD70P" ? "+" : "-") + p);
    } else if (word == "REP79") {
        // DDMMYY?DDMMYY -> IZR;20YYMMDD;20YYMMDD
        line("IZR;20" + Sub(p, 5, 2) + Sub(p, 3, 2) + Sub(p, 1, 2) + ";20" + Sub(p, 12, 2) + Sub(p, 10, 2) +
             Sub(p, 8, 2));
    } else {
        for (const FixedCommand& c : kFixedCommands)
            if (word == c.word) line(c.line);
    }
}

// One command record: the word, its parameter and where it stands (the
// line of a text form, the record of a table), counted from 1.
struct CommandRecord {
    std::string word, parameter;
    size_t line;
};

std::vector<CommandRecord> CommandRecords(const Value& path, const Value& content) {
    std::vector<CommandRecord> records;
    switch (FormOf(path.Str())) {
        case Form::Txt: {
            Value lines = TEXTTOARRAY(content);
            for (size_t i = 1; i <= lines.Len(); ++i) {
                std::string line = lines.At(i).Str();
                records.push_back({TrimBlanks(Sub(line, 1, 10)), TrimBlanks(Sub(line, 11, 30)), i});
            }
            break;
        }
        case Form::Csv: {
            Value lines = TEXTTOARRAY(content);
            for (size_t i = 1; i <= lines.Len(); ++i) {
                if (IsBlank(lines.At(i).Str())) continue;
                Value cols = PARSESTRING(lines.At(i), Value(","));
                if (cols.Len() < 2) throw FormatError(Where(i) + " nema parametar komande");
                records.push_back({TrimBlanks(FieldText(cols.At(1).Str())), TrimBlanks(FieldText(cols.At(2).Str())), i});
            }
            break;
        }
        case Form::Dbf: {
            Table t(path, content);
            const DbfField& id = t.Text("CMD_ID");
            const DbfField& desc = t.Text("CMD_DESC");
            for (size_t r = 0; r < t.Size(); ++r)
                records.push_back({TrimBlanks(t.Raw(r, id)), TrimBlanks(t.Raw(r, desc)), r + 1});
            break;
        }
        case Form::Xml:
        case Form::Other:
            break;
    }
    return records;
}

Value TextOf(const Value& content) { return content.IsText() ? content : Value(""); }

// ---- processing ----

// A device answer of success: "T" for a non-fiscal text, otherwise a
// three-letter word followed by ";T" and the end or further fields
// ("PFI;T;12", "IZD;T").
bool Succeeded(const std::string& kind, const std::string& answer) {
    if (kind == "N") return answer == "T";
    return answer.size() >= 5 && answer[3] == ';' && answer[4] == 'T' && (answer.size() == 5 || answer[5] == ';');
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}

// Every request of the file succeeded: each line of the answer of a
// command file, the whole answer otherwise.
bool AllSucceeded(const ExchangeItem& item, const std::string& answer) {
    if (!item.known) return false;
    if (item.execKind != "K") return Succeeded(item.execKind, answer);
    for (const std::string& line : SplitLines(answer))
        if (!Succeeded("K", line)) return false;
    return true;
}

// A command file: each command line goes to the device on its own; an
// error raised for one line makes its answer line a failure and the next
// lines still run.
std::string ExecuteCommands(FiscalDriver& device, const ExchangeItem& item, const Value& trsId,
                            const std::string& command) {
    std::string answer;
    bool first = true;
    for (const std::string& line : SplitLines(command)) {
        if (!first) answer += "\r\n";
        first = false;
        std::string one;
        try {
            one = device.Exec(trsId, item.execKind, line);
        } catch (const std::exception& ex) {
            one = FailureAnswer(item, line, ex.what());
        } catch (...) {
            one = FailureAnswer(item, line, "Nepoznata greska");
        }
        answer += one;
    }
    return answer;
}

}  // namespace

std::string QUENORBON(const Value& path, const Value& content) {
    Receipt receipt;
    switch (FormOf(path.Str())) {
        case Form::Txt: ReceiptFromTxt(TextOf(content), receipt); break;
        case Form::Csv: ReceiptFromCsv(TextOf(content), receipt); break;
        case Form::Dbf: ReceiptFromDbf(path, content, receipt); break;
        case Form::Xml:
        case Form::Other: break;
    }
    return receipt.Text();
}

std::string QUENORTXT(const Value& path, const Value& content) {
    switch (FormOf(path.Str())) {
        case Form::Txt:
        case Form::Csv: return TextOf(content).Str();
        case Form::Dbf: {
            Table t(path, content);
            const DbfField& text = t.Text("TEXT_DESC");
            std::string out;
            for (size_t r = 0; r < t.Size(); ++r) out += t.Raw(r, text);
            return out;
        }
        case Form::Xml:
        case Form::Other: break;
    }
    return std::string();
}

std::string QUENORCMD(const Value& path, const Value& content) {
    std::string out;
    for (const CommandRecord& r : CommandRecords(path, FormOf(path.Str()) == Form::Dbf ? content : TextOf(content))) {
        // An amount paid in or out must be a number.
        if (r.word == "CMD70P" || r.word == "CMD70M") NeedNumber(r.parameter, r.line, r.word + " " + r.parameter);
        ApplyCommand(r.word, r.parameter, out);
    }
    ReplaceAll(out, "ekr1", "_");
    ReplaceAll(out, "ekr2", "_");
    if (!out.empty()) out.resize(out.size() - 2);
    return out;
}

const ExchangeFormat& QuenorFormat() {
    static const ExchangeFormat format = [] {
        ExchangeFormat f;
        f.word = "QUENOR";
        f.classify = [](ExchangeItem& item) {
            item.folder = item.root + "\\Exch\\Link\\To_FP";
            const std::string prefix = Upper(item.name.substr(0, 3));
            item.logKind = prefix == "ABC" ? "F" : prefix == "CMD" ? "K" : prefix == "TXT" ? "N" : "";
            item.execKind = item.logKind;
            const Form form = FormOf(item.name);
            item.known = !item.logKind.empty() && form != Form::Other;
            item.convertCodePage = form == Form::Txt || form == Form::Csv;
        };
        f.convert = [](const ExchangeItem& item, const std::string& path, const std::string& content) {
            // A table is read from the bytes the road loaded (and logged),
            // not from the path a second time.
            const Value text(content);
            if (item.execKind == "F") return QUENORBON(Value(path), text);
            if (item.execKind == "K") return QUENORCMD(Value(path), text);
            return QUENORTXT(Value(path), text);
        };
        f.execute = [](FiscalDriver& device, const ExchangeItem& item, const Value& trsId, const std::string& command) {
            return item.execKind == "K" ? ExecuteCommands(device, item, trsId, command)
                                        : device.Exec(trsId, item.execKind, command);
        };
        // A refused file has no one command word, and its content is not
        // echoed (a table is binary).
        f.failure = [](const ExchangeItem& item, const std::string&, const std::string& reason) {
            return FailureAnswer(item, "", reason);
        };
        // A table whose header counts more records than its file holds is
        // still being written.
        f.complete = [](const ExchangeItem& item, const std::string& content) {
            if (FormOf(item.name) != Form::Dbf) return true;
            DbfTable table;
            return table.Read(content, item.name) || !table.Short();
        };
        f.answerFolder = [](const std::string& root) { return root + "\\Exch\\Link\\From_FP"; };
        f.answerName = [](const ExchangeItem& item, const std::string& answer) {
            const std::string& n = item.name;
            return n.substr(0, n.size() > 3 ? n.size() - 3 : 0) + (AllSucceeded(item, answer) ? "OK" : "ERR");
        };
        return f;
    }();
    return format;
}

void QUENOROBRADA(FiscalDriver& device, const std::vector<DirEntry>& rows) {
    ProcessExchange(device, rows, QuenorFormat());
}

}  // namespace tervan
