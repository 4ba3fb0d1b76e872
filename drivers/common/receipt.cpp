#include "drivers/common/receipt.h"

#include <cmath>

#include "base/log.h"
#include "base/message.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "core/tquery.h"
#include "sqlite/sqcall.h"
#include "store/articles.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

void Push(const Value& array, const Value& v) { array.Arr()->push_back(v); }

// The fields of a refused line, in order, as one text.  They are joined by
// "," so that the answer keeps its own ";" structure, and a control
// character in them is a blank, so that it stays one line.
std::string JoinFields(const Value& fields) {
    std::string out;
    for (size_t i = 1; i <= fields.Len(); ++i) out += (i > 1 ? "," : "") + fields.At(i).Str();
    return EchoedText(std::move(out));
}

// Amounts are kept in hundredths with at most 15 digits: beyond that the
// number texts lose digits and the sums of hundredths may overflow.
constexpr double kAmountLimit = 1e13;

// A value of endless digits is not finite and never fits.
bool Fits(double v) { return std::isfinite(v) && std::fabs(v) < kAmountLimit; }

// Texts go to the database and to the device: a control character (a NUL
// among them) becomes a blank.
std::string Blanked(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return s;
}

// A header text is kept to this length: no device prints more than a line
// of some 48 characters of it, and a longer text would only be held, stored
// and copied whole (the request itself stays whole in the file log).
constexpr size_t kHeaderTextKept = 256;
// The most fields of a line that its refusal shows: far more than any line
// has (a "PRO" line has six).
constexpr size_t kFieldsShown = 32;

// A quantity, price or payment: a number, a control character after it
// (a line break or an end-of-file byte) counted as a blank.  An empty field
// is no number: it would sell or pay 0 where the request named nothing.
bool IsNumberField(const std::string& s) { return IsNumberText(Blanked(s)); }

// Adds |v| to a running total; false when v or the total reaches the limit.
bool AddWithin(double& total, double v) {
    if (!Fits(v)) return false;
    total += std::fabs(v);
    return total < kAmountLimit;
}

}  // namespace

std::string RenderList(const Value& values) {
    std::string out = "{";
    for (size_t i = 1; i <= values.Len(); ++i) {
        const Value v = values.At(i);
        out += (i > 1 ? ", " : "") + (v.IsNumber() ? NTRIM(v) : v.Str());
    }
    return EchoedText(out + "}");
}

std::string EchoedText(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

std::string ArticleNameForm(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool blank = false;
    for (char c : name) {
        if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

namespace {

// Takes the receipt's lines one at a time.
class ReceiptReader {
public:
    ReceiptReader(const ArticleNamer& nameOf, ReceiptLines& out, const ReceiptRules& rules)
        : nameOf_(nameOf), out_(out), rules_(rules) {}

    // "" to go on, else the failure answer, which ends the reading.  The
    // fields are read where they lie in the line: only what is kept of them
    // is copied, and the values of all of them are made only for a device's
    // own check of the line or the text of a refusal.
    std::string Take(const std::string& line) {
        // A line of more fields than any line has is refused; it is split
        // no further than its first kFieldsShown, which its refusal shows,
        // so that a line of separators is not made into as many fields.
        size_t n = 1, cut = std::string::npos;
        for (size_t at = line.find(';'); at != std::string::npos; at = line.find(';', at + 1))
            if (++n == kFieldsShown + 1) cut = at;
        const std::vector<std::string_view> f = SplitItems(std::string_view(line).substr(0, cut));
        const auto field = [&f](size_t i) { return std::string(f[i - 1]); };
        Value values;
        const auto fields = [&]() -> const Value& {
            if (values.IsNil()) {
                Array all;
                for (std::string_view item : f) all.emplace_back(std::string(item));
                values = Value::NewArray(std::move(all));
            }
            return values;
        };
        const auto refused = [&](const char* why) {
            return why + (rules_.render ? rules_.render(fields()) : JoinFields(fields()));
        };
        const std::string_view word = f[0];
        const bool inf = rules_.headerTexts && word == "INF", pro = word == "PRO", upl = word == "UPL";
        if (!inf && !pro && !upl) {
            if (word != "INF") Skipped(word);
            return "";
        }
        if ((inf && (n < 2 || n > 5)) || (pro && n != 6) || (upl && n != 4))
            return refused("PFI;F;Nevalidan broj parametara:");
        if (rules_.checkLine)
            if (std::string answer = rules_.checkLine(fields()); !answer.empty()) return answer;
        if (pro) {
            if (!IsNumberField(field(5)) || !IsNumberField(field(6))) return refused("PFI;F;Nevalidan broj:");
            if (!IsTaxGroupText(Blanked(field(4)))) return refused("PFI;F;Nevalidna tarifa:");
            const double quantity = ParseNumber(field(5)).Num(), price = ParseNumber(field(6)).Num();
            if (!Fits(quantity) || !Fits(price) || !AddWithin(lineTotal_, quantity * price))
                return refused("PFI;F;Nevalidan iznos:");
        } else if (upl && !out_.paid) {
            for (size_t j = 2; j <= 4; ++j)
                if (!IsNumberField(field(j))) return refused("PFI;F;Nevalidan broj:");
            double paid = 0;
            for (size_t j = 2; j <= 4; ++j)
                if (!AddWithin(paid, ParseNumber(field(j)).Num())) return refused("PFI;F;Nevalidan iznos:");
        }
        if (inf) {
            for (size_t j = 2; j <= n; ++j)
                Push(out_.info, Value(Blanked(std::string(f[j - 1].substr(0, kHeaderTextKept)))));
        } else if (pro) {
            const std::string code = Blanked(field(2));
            out_.items.Add(code, nameOf_(code, Blanked(field(3))), static_cast<int>(NUM2INT(ParseNumber(field(4))).Int()),
                           Round(ParseNumber(field(5)), 3).Num(), Round(ParseNumber(field(6)), 2).Num());
        } else {
            for (size_t j = 2; j <= 4; ++j) Push(out_.payments, Round(ParseNumber(field(j)), 2));
            out_.paid = true;
        }
        return "";
    }
    // The answer once every line was taken.
    std::string End() const { return out_.items.size() == 0 ? "PFI;F;Broj stavki na fiskalnom isecku je 0" : ""; }

    // Logs the lines passed over (none of INF, PRO, UPL) by their first
    // field, in one line: a receipt whose sale line lost its word (a mark
    // stuck to it, a typing error) shows there.
    void NoteSkipped() const {
        if (skipped_ == 0) return;
        std::string line = "Ra\x9F" "un: presko\x9F" "eno redova koji nisu INF, PRO ni UPL: " + std::to_string(skipped_) + " (";
        for (size_t i = 0; i < words_.size(); ++i) line += (i ? ", " : "") + words_[i];
        LogLine(line + (skipped_ > words_.size() ? ", ...)" : ")"));
    }

private:
    // The most first fields the log line shows, and the most of each.
    static constexpr size_t kWordsShown = 8, kWordShown = 24;
    void Skipped(std::string_view word) {
        const std::string shown = TrimBlanks(EchoedText(std::string(word.substr(0, kWordShown))));
        if (shown.empty()) return;  // an empty line
        if (++skipped_ <= kWordsShown) words_.push_back("\"" + shown + "\"");
    }

    const ArticleNamer& nameOf_;
    ReceiptLines& out_;
    const ReceiptRules& rules_;
    double lineTotal_ = 0;  // the sum of the lines' amounts, each taken positive
    size_t skipped_ = 0;    // lines passed over
    std::vector<std::string> words_;
};

}  // namespace

std::string ParseReceiptText(std::string_view text, const ArticleNamer& nameOf, ReceiptLines& out,
                             const ReceiptRules& rules) {
    ReceiptReader reader(nameOf, out, rules);
    std::string answer;
    ForEachLine(text, [&](std::string& line) { return (answer = reader.Take(line)).empty(); });
    reader.NoteSkipped();
    return answer.empty() ? reader.End() : answer;
}

std::string ParseReceiptLines(const Value& lines, const ArticleNamer& nameOf, ReceiptLines& out,
                              const ReceiptRules& rules) {
    ReceiptReader reader(nameOf, out, rules);
    std::string answer;
    if (const ArrayRef& all = lines.Arr())
        for (size_t i = 0; i < all->size() && answer.empty(); ++i) answer = reader.Take((*all)[i].Str());
    reader.NoteSkipped();
    return answer.empty() ? reader.End() : answer;
}

std::string RunSteps(std::initializer_list<std::function<std::string()>> steps) {
    for (const auto& step : steps)
        if (std::string answer = step(); !answer.empty()) return answer;
    return "";
}

std::string CheckStoredReceipt(int64_t number, const std::string& twoPrices) {
    const std::string prefix = "PFI;F;" + std::to_string(number) + ";";
    const std::optional<NamePriceCounts> counts = CountNamesAndPrices(number);
    if (!counts) return prefix + "Fiskalni blok prazan";
    if (counts->pairs == 0) return prefix + "Fiskalni blok nema stavke";
    if (counts->pairs != counts->names) return prefix + twoPrices;
    // One name is one article of the device: it cannot carry two codes or
    // two tax groups.
    if (NamesWithTwoCodesOrTaxes(number) > 0)
        return prefix + "Fiskalni blok sadrzi iste artikle sa razlicitim siframa ili tarifama";
    return "";
}

int64_t NextPlu() {
    const Value top = MirrorTopPlu();
    return top.IsNumber() && top.Num() >= 1 ? static_cast<int64_t>(top.Num()) + 1 : 2;
}

std::string SyncReceiptArticles(int64_t number, const ArticleWriter& writer) {
    std::string refused;
    // A line whose PLU the mirror no longer gives to its name, or a line
    // without a PLU whose name the mirror now holds, was linked before the
    // mirror was read from the device now attached: the receipt is linked
    // again, so that article is found by name or programmed anew (never
    // sold, or repriced, under another article's PLU, nor programmed twice).
    if (LinesLinkedAstray(number) > 0) RelinkReceiptLines(number);
    for (const ReceiptArticle& a : UnlinkedArticles(number)) {
        // The article's row and the lines' note land together.
        store::SqTransaction together(oSq());
        // A PLU the device holds is never taken as free (an article
        // programmed on its keyboard or by another program).
        std::optional<int64_t> free = NextPlu();
        if (writer.freePlu) free = writer.freePlu(*free, a);
        const Value plu(static_cast<long long>(free.value_or(0)));
        const bool added = free && writer.add(plu, a.code, a.name, a.tax, Round(a.price, 2));
        NoteArticleAdded(number, a.name, plu, a.price, added);
        if (!added && refused.empty()) {
            const Value article = Value::NewArray({a.code, a.name, Value(NTRIM(a.tax)), Value(NTRIM(a.price))});
            refused = writer.render ? writer.render(article) : JoinFields(article);
        }
        together.Commit();
        if (!added && writer.stopAtRefusedAdd) break;
    }
    if (!refused.empty() && writer.stopAtRefusedAdd) return refused;

    // One row per article whose price differs, all read before any is
    // changed: its price is set once and its lines noted once, whatever the
    // number of its lines.
    for (const PriceChange& c : PriceChanges(number))
        NotePriceSet(number, c.plu, c.price, writer.price(c.plu, Round(c.price, 2)));
    return refused;
}

std::optional<MirroredArticle> MirrorArticle(const Value& plu) {
    if (!plu.IsWhole() || plu.Int() <= 0) return std::nullopt;
    const auto row = MirrorRowOf(plu);
    if (!row) return std::nullopt;
    return MirroredArticle{row->plu, row->name, row->tax, row->price};
}

bool TableReadWhole(const Value& all) {
    if (!all.IsArray()) return false;  // the walk did not reach the device's end of table
    if (all.Len() > 0) return true;
    return MirrorCount() == 0;
}

bool RereadReceiptArticles(int64_t number, const std::function<Value()>& readAll,
                           const std::function<std::string()>& program, std::string& refused) {
    LogLine("Ra\x9Fun " + std::to_string(number) +
            ": ure\xD0" "aj nema artikal koji tabela artikala navodi, tabela artikala se \x9F" "ita iz ure\xD0" "aja");
    bool read = false;
    store::CommitInBetween(oSq(), [&] {
        read = TableReadWhole(readAll());
        if (!read) {
            LogLine("Tabela artikala nije pro\x9F" "itana iz ure\xD0" "aja");
            return false;
        }
        RelinkReceiptLines(number);
        if (program) refused = program();
        return true;
    });
    return read;
}

StoredPay PaymentsOf(const ReceiptLines& receipt) {
    StoredPay pay;
    pay.given = receipt.paid;
    if (receipt.paid) {
        pay.cash = ToCents(receipt.payments.At(1));
        pay.cheque = ToCents(receipt.payments.At(2));
        pay.card = ToCents(receipt.payments.At(3));
    }
    return pay;
}

int64_t LinesMakingAmount(int64_t number, int64_t soldCents) {
    if (soldCents < 0) return -1;
    int64_t found = -1, sum = 0, k = 0;
    bool twice = false;
    if (sum == soldCents) found = 0;  // no line at all
    ForEachLineAmount(number, 0, [&](double amount) {
        sum += ToScaled(amount, 2);
        ++k;
        if (sum == soldCents) {
            if (found >= 0) twice = true;
            found = k;
        }
        return true;
    });
    return twice ? -1 : found;
}

void NoteReceipt(int64_t number, const std::string& answer) {
    NoteReceiptText(number, answer.size() > 4 ? answer.substr(4) : "");
}

}  // namespace tervan
