// QUENOR converters: receipts, non-fiscal texts and command files in the
// fixed-width, comma-separated and dBase forms.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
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

// A number field that holds other text, or nothing, refuses the file: an
// empty price, quantity or amount would sell or pay 0 where the request
// named nothing.
void NeedNumber(const std::string& field, size_t line, const std::string& record) {
    if (!IsNumberText(field)) throw FormatError("Nevalidan broj u redu " + std::to_string(line) + ": " + record);
}

// A tax group is a whole number the system knows (not blank, not "2.7").
void NeedTaxGroup(const std::string& field, size_t line, const std::string& record) {
    if (!IsTaxGroupText(field)) throw FormatError("Nevalidna tarifa u redu " + std::to_string(line) + ": " + record);
}

// A value taken from a comma-separated column or a table field: control
// characters and ";" become blanks, so that a value can add neither a line
// nor a field to the command text.
bool Blanked(char c) { return static_cast<unsigned char>(c) < 32 || c == ';'; }
std::string FieldText(std::string s) {
    for (char& c : s)
        if (Blanked(c)) c = ' ';
    return s;
}
// Appends the value as FieldText gives it, without a copy of it.
void AppendField(std::string& out, const std::string& s) {
    const size_t at = out.size();
    out += s;
    for (size_t i = at; i < out.size(); ++i)
        if (Blanked(out[i])) out[i] = ' ';
}
// FieldText with the blanks at both ends trimmed, in one copy.
std::string TrimmedField(const std::string& s) {
    size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || Blanked(s[from]))) ++from;
    while (to > from && (s[to - 1] == ' ' || Blanked(s[to - 1]))) --to;
    return FieldText(s.substr(from, to - from));
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The text of item n (from 1) of split items, where it lies; "" beyond them.
const std::string& Item(const Value& items, size_t n) {
    static const std::string none;
    const ArrayRef& all = items.Arr();
    return all && n >= 1 && n <= all->size() ? (*all)[n - 1].Str() : none;
}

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
    // `bytes` (nullptr: the table is read from its path) must stay while
    // the table is read.
    Table(const std::string& path, const std::string* bytes) : name_("Tabela " + FileName(path)) {
        const bool read = bytes ? table_.Read(*bytes, FileName(path)) : table_.Open(NativePath(path));
        if (!read) throw FormatError(table_.Error());
    }
    size_t Size() const { return table_.Size(); }
    const DbfField& Text(const char* name) const { return Need(name, "C", "tekstualno"); }
    const DbfField& Number(const char* name) const { return Need(name, "NF", "numericko"); }
    std::string Raw(size_t r, const DbfField& f) const { return FieldText(table_.Raw(r, f)); }
    // A number field's value; one that is blank, holds no number or more
    // decimals than the field declares refuses the file.
    Value Num(size_t r, const DbfField& f) const {
        Value v = IsBlank(table_.Raw(r, f)) ? Value() : table_.Get(r, f);
        if (v.IsNil())
            throw FormatError("Nevalidan broj: " + name_ + ", polje " + f.name + ", slog " + std::to_string(r + 1));
        return v;
    }
    // A text field that holds a tax group: as stored, and known to the system.
    std::string Tax(size_t r, const DbfField& f) const {
        std::string raw = Raw(r, f);
        if (!IsTaxGroupText(raw))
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

// The texts are written straight into the lines, each once; `fields` (a
// comma-separated record's columns) lose control characters and ";" as
// they are written.
class Receipt {
public:
    void Footer(const std::string& text, bool fields = false) {
        footers_ += ";";
        Put(footers_, text, fields);
        hasFooter_ = true;
    }
    void Article(const std::string& code, const std::string& name, const std::string& tax,
                 const std::string& quantity, const std::string& price, bool fields = false) {
        articles_.reserve(articles_.size() + code.size() + name.size() + tax.size() + quantity.size() +
                          price.size() + 10);
        articles_ += "PRO;";
        for (const std::string* part : {&code, &name, &tax, &quantity}) {
            Put(articles_, *part, fields);
            articles_ += ';';
        }
        Put(articles_, price, fields);
        articles_ += "\r\n";
    }
    void Pay(Key key, const Value& amount) {
        Value& total = key == Key::Cheque ? cheque_ : key == Key::Card ? card_ : cash_;
        total = total + amount;
    }
    std::string Text() const {
        const std::string pay = "UPL;" + NTRIM(cash_) + ";" + NTRIM(cheque_) + ";" + NTRIM(card_);
        std::string text;
        text.reserve(footers_.size() + articles_.size() + pay.size() + 5);
        if (hasFooter_) text.append("INF").append(footers_).append("\r\n");
        text.append(articles_).append(pay);
        return text;
    }

private:
    static void Put(std::string& out, const std::string& text, bool fields) {
        if (fields)
            AppendField(out, text);
        else
            out += text;
    }
    Value cash_ = Value(0), cheque_ = Value(0), card_ = Value(0);
    std::string footers_, articles_;
    bool hasFooter_ = false;
};

bool IsPay(Key k) { return k == Key::Cheque || k == Key::Card || k == Key::Cash; }

// Fixed-width record: code or key | tax index | name or text | price or amount | quantity
constexpr size_t kRecordWidth = 91;
Value ReceiptRecordTable() {
    auto field = [](const char* name, int width, const char* type) {
        return Value::NewArray({Value(name), Value(width), Value(type)});
    };
    return Value::NewArray({field("Sifra", 20, "C"), field("Tarifa", 1, "N"), field("Naziv", 50, "C"),
                            field("Cena", 10, "N"), field("Kolicina", 10, "N")});
}

// One line at a time (the lines are not all held beside the text), each
// cut to the 91 characters of a record.
void ReceiptFromTxt(const std::string& content, Receipt& receipt) {
    const Value table = ReceiptRecordTable();
    TType rec;
    size_t i = 0;
    ForEachLine(content, [&](std::string& line) {
        StopConversionOnRequest();
        ++i;
        if (IsBlank(line)) return true;  // would be an article without code, name or price
        rec.SetData(EXTRACTSTRING(Value(Sub(line, 1, kRecordWidth)), table));
        std::string code = TrimBlanks(rec.Get("Sifra").Str());
        Key key = Classify(Upper(code), false);
        // What stands past the record's last field belongs to no field: a
        // price or quantity wider than its field would be read cut.
        if ((key == Key::Article || IsPay(key)) && line.size() > kRecordWidth &&
            !IsBlank(line.substr(kRecordWidth)))
            throw FormatError(Where(i) + " je duzi od " + std::to_string(kRecordWidth) + " znakova: " + line);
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
        return true;
    });
}

// Columns: key or code, tax index, name or text, price or amount, quantity.
constexpr size_t kCsvColumns = 5;
// One line at a time; the double quotes of a line are dropped before it is
// split (as if dropped from the whole text: none stands in a line break).
void ReceiptFromCsv(const std::string& content, Receipt& receipt) {
    size_t i = 0;
    ForEachLine(content, [&](std::string& line) {
        StopConversionOnRequest();
        ++i;
        std::erase(line, '"');
        // A column more than the record has (a comma inside a quoted price,
        // which the dropped quotes no longer protect) would move every value
        // after it.  Counted before the line is split, so that a line of
        // commas is not made into as many columns.
        if (const size_t n = static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1; n > kCsvColumns)
            throw FormatError(Where(i) + " ima " + std::to_string(n) + " kolona, najvise je " +
                              std::to_string(kCsvColumns));
        Value cols;
        Key key;
        {
            // The record is kept for what its checks tell, then let go: the
            // columns are written into the lines from where they lie.
            const Value record(std::move(line));
            cols = PARSESTRING(record, Value(","));
            const size_t n = cols.Len();
            key = Classify(Upper(TrimBlanks(FieldText(Item(cols, 1)))), true);
            size_t need = key == Key::Article ? 5 : IsPay(key) ? 4 : key == Key::Footer ? 3 : 0;
            if (n < need)
                throw FormatError(Where(i) + " ima " + std::to_string(n) + " kolona, potrebno je " +
                                  std::to_string(need));
            if (key == Key::Article) {
                NeedTaxGroup(FieldText(Item(cols, 2)), i, record.Str());
                NeedNumber(FieldText(Item(cols, 5)), i, record.Str());
            }
            if (key == Key::Article || IsPay(key)) NeedNumber(FieldText(Item(cols, 4)), i, record.Str());
        }
        auto col = [&cols](size_t n) -> const std::string& { return Item(cols, n); };
        if (key == Key::Footer)
            receipt.Footer(col(3), true);
        else if (IsPay(key))
            receipt.Pay(key, ParseNumber(FieldText(col(4))));
        else if (key == Key::Article)
            receipt.Article(col(1), col(3), col(2), col(5), col(4), true);
        return true;
    });
}

void ReceiptFromDbf(const std::string& path, const std::string* bytes, Receipt& receipt) {
    Table t(path, bytes);
    const DbfField& id = t.Text("ART_ID");
    const DbfField& desc = t.Text("ART_DESC");
    const DbfField& tax = t.Text("TAX_ID");
    const DbfField& qty = t.Number("SALE_QTY");
    const DbfField& price = t.Number("SALE_PRICE");
    for (size_t r = 0; r < t.Size(); ++r) {
        StopConversionOnRequest();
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

// The command text of a command file as it is built: runs of text and the
// display place-holders "ekr1" and "ekr2" that stand in the lines appended
// so far, each place-holder a piece of its own.  A display record fills
// every place-holder of its line that is still open, once: the text put in
// is never searched again, so no record can multiply the text of earlier
// ones, and the whole text stays within kLargestCommandText.
class CommandText {
public:
    // Appends a line (its CR LF added); the place-holders written in it,
    // by the conversion or within a parameter, stay open.
    void Line(std::initializer_list<const std::string*> parts) {
        size_t size = 2;
        for (const std::string* part : parts) size += part->size();
        Grow(size);
        std::string line;
        line.reserve(size);
        for (const std::string* part : parts) line += *part;
        line += "\r\n";
        Add(line);
    }
    // Fills every open place-holder `which` (0: ekr1, 1: ekr2) with `with`;
    // false when none is open.
    bool Fill(int which, const std::string& with) {
        std::vector<size_t>& open = open_[which];
        if (open.empty()) return false;
        Grow(open.size() * with.size(), open.size() * kHolder);
        for (size_t piece : open) pieces_[piece] = with;
        open.clear();
        return true;
    }
    // The text with the place-holders left open as "_", its last CR LF cut.
    std::string Text() {
        for (std::vector<size_t>& open : open_) {
            for (size_t piece : open) pieces_[piece] = "_";
            open.clear();
        }
        std::string out;
        out.reserve(size_);
        for (const std::string& piece : pieces_) out += piece;
        if (out.size() >= 2) out.resize(out.size() - 2);
        return out;
    }

private:
    static constexpr size_t kHolder = 4;  // "ekr1", "ekr2"
    void Grow(size_t more, size_t less = 0) {
        if (size_ - less + more > kLargestCommandText)
            throw FormatError("Komandni tekst je veci od " + std::to_string(kLargestCommandText) + " bajtova");
        size_ = size_ - less + more;
    }
    void Add(const std::string& text) {
        size_t from = 0;
        for (size_t at = text.find("ekr"); at != std::string::npos && at + kHolder <= text.size();
             at = text.find("ekr", at + 1)) {
            const char n = text[at + 3];
            if (n != '1' && n != '2') continue;
            Literal(text, from, at - from);
            open_[n - '1'].push_back(pieces_.size());
            pieces_.push_back(text.substr(at, kHolder));
            textLast_ = false;
            from = at + kHolder;
        }
        Literal(text, from, text.size() - from);
    }
    // Text between place-holders joins the piece before it when that is
    // text too, so that a long file is not a piece per line.
    void Literal(const std::string& text, size_t from, size_t count) {
        if (count == 0) return;
        if (textLast_) {
            pieces_.back().append(text, from, count);
        } else {
            pieces_.push_back(text.substr(from, count));
            textLast_ = true;
        }
    }
    std::vector<std::string> pieces_;
    std::vector<size_t> open_[2];
    size_t size_ = 0;
    bool textLast_ = false;
};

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

// Appends the device line of one command record to `out`; the two
// customer-display records meet in one "EKR" line through the
// place-holders ekr1 and ekr2.
void ApplyCommand(const std::string& word, const std::string& p, CommandText& out) {
    auto line = [&](std::initializer_list<const std::string*> parts) { out.Line(parts); };
    static const std::string ekr = "EKR;", ekr1 = "EKR;ekr1;", ekr2 = ";ekr2", in = "DEP;+", away = "DEP;-";
    if (word == "DSP47") {
        if (!out.Fill(0, p)) line({&ekr, &p, &ekr2});
    } else if (word == "DSP35") {
        if (!out.Fill(1, p)) line({&ekr1, &p});
    } else if (word == "CMD70P" || word == "CMD70M") {
        line({word == "CMD70P" ? &in : &away, &p});
    } else if (word == "REP79") {
        // DDMMYY?DDMMYY -> IZR;20YYMMDD;20YYMMDD
        const std::string dates = "IZR;20" + Sub(p, 5, 2) + Sub(p, 3, 2) + Sub(p, 1, 2) + ";20" + Sub(p, 12, 2) +
                                  Sub(p, 10, 2) + Sub(p, 8, 2);
        line({&dates});
    } else {
        for (const FixedCommand& c : kFixedCommands)
            if (word == c.word) {
                const std::string fixed = c.line;
                line({&fixed});
            }
    }
}

// The command records of a file, one at a time, each as its word, its
// parameter and where it stands (the line of a text form, the record of a
// table), counted from 1.  `content` is the file's text (nullptr: a table
// is read from its path).
void ForEachCommand(const std::string& path, const std::string* content,
                    const std::function<void(const std::string& word, const std::string& parameter, size_t at)>& take) {
    static const std::string empty;
    const std::string& text = content ? *content : empty;
    size_t i = 0;
    switch (FormOf(path)) {
        case Form::Txt:
            ForEachLine(text, [&](std::string& line) {
                take(TrimBlanks(Sub(line, 1, 10)), TrimBlanks(Sub(line, 11, 30)), ++i);
                return true;
            });
            break;
        case Form::Csv:
            ForEachLine(text, [&](std::string& line) {
                ++i;
                if (IsBlank(line)) return true;
                std::string word, parameter;
                {
                    // The columns after the second are not read: the line is
                    // split no further than its second comma.
                    if (const size_t first = line.find(','); first != std::string::npos)
                        if (const size_t second = line.find(',', first + 1); second != std::string::npos)
                            line.resize(second);
                    const Value cols = PARSESTRING(Value(std::move(line)), Value(","));
                    if (cols.Len() < 2) throw FormatError(Where(i) + " nema parametar komande");
                    word = TrimmedField(Item(cols, 1));
                    parameter = TrimmedField(Item(cols, 2));
                }
                take(word, parameter, i);
                return true;
            });
            break;
        case Form::Dbf: {
            Table t(path, content);
            const DbfField& id = t.Text("CMD_ID");
            const DbfField& desc = t.Text("CMD_DESC");
            for (size_t r = 0; r < t.Size(); ++r) take(TrimBlanks(t.Raw(r, id)), TrimBlanks(t.Raw(r, desc)), r + 1);
            break;
        }
        case Form::Xml:
        case Form::Other:
            break;
    }
}

// The text a Value holds, where it lies; nullptr when it holds none.
const std::string* TextIn(const Value& v) { return v.IsText() ? &v.Str() : nullptr; }

// QUENORBON, QUENORTXT and QUENORCMD on the content where it lies
// (nullptr: none; a table is then read from its path).
std::string ReceiptCommands(const std::string& path, const std::string* content) {
    static const std::string empty;
    Receipt receipt;
    switch (FormOf(path)) {
        case Form::Txt: ReceiptFromTxt(content ? *content : empty, receipt); break;
        case Form::Csv: ReceiptFromCsv(content ? *content : empty, receipt); break;
        case Form::Dbf: ReceiptFromDbf(path, content, receipt); break;
        case Form::Xml:
        case Form::Other: break;
    }
    return receipt.Text();
}

std::string TextJob(const std::string& path, const std::string* content) {
    switch (FormOf(path)) {
        case Form::Txt:
        case Form::Csv: return content ? *content : std::string();
        case Form::Dbf: {
            Table t(path, content);
            const DbfField& text = t.Text("TEXT_DESC");
            std::string out;
            out.reserve(t.Size() * text.length);
            for (size_t r = 0; r < t.Size(); ++r) out += t.Raw(r, text);
            return out;
        }
        case Form::Xml:
        case Form::Other: break;
    }
    return std::string();
}

std::string Commands(const std::string& path, const std::string* content) {
    CommandText out;
    ForEachCommand(path, content, [&out](const std::string& word, const std::string& parameter, size_t at) {
        StopConversionOnRequest();
        // An amount paid in or out must be a number.
        if (word == "CMD70P" || word == "CMD70M") NeedNumber(parameter, at, word + " " + parameter);
        ApplyCommand(word, parameter, out);
    });
    return out.Text();
}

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
    auto run = [&](const std::string& line) {
        try {
            return device.Exec(trsId, item.execKind, line);
        } catch (const std::exception& ex) {
            return FailureAnswer(item, line, ex.what());
        } catch (...) {
            return FailureAnswer(item, line, "Nepoznata greska");
        }
    };
    // A file of one command, as most are, is handed on as it is.
    if (command.find("\r\n") == std::string::npos) return run(command);
    std::string answer;
    size_t from = 0;
    for (size_t at;; from = at + 2) {
        at = command.find("\r\n", from);
        if (from > 0) answer += "\r\n";
        answer += run(command.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
    }
    return answer;
}

}  // namespace

std::string QUENORBON(const Value& path, const Value& content) { return ReceiptCommands(path.Str(), TextIn(content)); }

std::string QUENORTXT(const Value& path, const Value& content) { return TextJob(path.Str(), TextIn(content)); }

std::string QUENORCMD(const Value& path, const Value& content) { return Commands(path.Str(), TextIn(content)); }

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
        f.convert = [](const ExchangeItem& item, const std::string& path,
                       const std::string& content) -> std::optional<std::string> {
            // A table is read from the bytes the road loaded (and logged),
            // not from the path a second time.
            if (item.execKind == "F") return ReceiptCommands(path, &content);
            if (item.execKind == "K") return Commands(path, &content);
            // A text job in text form is its content as it stands.
            if (FormOf(path) == Form::Txt || FormOf(path) == Form::Csv) return std::nullopt;
            return TextJob(path, &content);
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
        // A table whose header disagrees with its size is refused at once
        // (by the reader): the road has already waited out a file that its
        // writer holds or changed a moment ago.
        f.answerFolder = [](const std::string& root) { return root + "\\Exch\\Link\\From_FP"; };
        f.answerName = [](const ExchangeItem& item, const std::string& answer) {
            const std::string& n = item.name;
            return n.substr(0, n.size() > 3 ? n.size() - 3 : 0) + (AllSucceeded(item, answer) ? "OK" : "ERR");
        };
        return f;
    }();
    return format;
}

void QUENOROBRADA(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows) {
    ProcessExchange(road, device, rows, QuenorFormat());
}

}  // namespace tervan
