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
// "," so that the answer keeps its own ";" structure.
std::string JoinFields(const Value& fields) {
    std::string out;
    for (size_t i = 1; i <= fields.Len(); ++i) out += (i > 1 ? "," : "") + fields.At(i).Str();
    return out;
}

// A query of the receipt's lines with its $BROJ parameter set.
Value LinesQuery(const std::string& text, int64_t number) {
    auto q = TQuery::New(text);
    q->Set("BROJ", Value(static_cast<long long>(number)));
    return Value(q);
}

int64_t Count(const std::string& sql) {
    Value v = SQGET(oSq(), Value(sql));
    return v.IsNumber() ? v.Int() : 0;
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

// A number field: blank (0) or a number and nothing else.
bool NumberOrBlank(const Value& field) { return IsNumberOrBlank(field.Str()); }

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
    return out + "}";
}

namespace {

// Takes the receipt's lines one at a time.
class ReceiptReader {
public:
    ReceiptReader(const ArticleNamer& nameOf, ReceiptLines& out, const ReceiptRules& rules)
        : nameOf_(nameOf), out_(out), rules_(rules) {}

    // "" to go on, else the failure answer, which ends the reading.
    std::string Take(const std::string& line) {
        const auto render = [&](const Value& f) { return rules_.render ? rules_.render(f) : JoinFields(f); };
        Value f = PARSESTRING(Value(line));
        const std::string word = f.At(1).Str();
        const size_t n = f.Len();
        const bool inf = rules_.headerTexts && word == "INF", pro = word == "PRO", upl = word == "UPL";
        if (!inf && !pro && !upl) return "";
        if ((inf && (n < 2 || n > 5)) || (pro && n != 6) || (upl && n != 4))
            return "PFI;F;Nevalidan broj parametara:" + render(f);
        if (rules_.checkLine)
            if (std::string refused = rules_.checkLine(f); !refused.empty()) return refused;
        if (pro) {
            if (!NumberOrBlank(f.At(5)) || !NumberOrBlank(f.At(6))) return "PFI;F;Nevalidan broj:" + render(f);
            if (const std::string tax = f.At(4).Str(); !tax.empty() && !IsTaxGroupText(tax))
                return "PFI;F;Nevalidna tarifa:" + render(f);
            const double quantity = ParseNumber(f.At(5).Str()).Num(), price = ParseNumber(f.At(6).Str()).Num();
            if (!Fits(quantity) || !Fits(price) || !AddWithin(lineTotal_, quantity * price))
                return "PFI;F;Nevalidan iznos:" + render(f);
        } else if (upl && !out_.paid) {
            for (size_t j = 2; j <= 4; ++j)
                if (!NumberOrBlank(f.At(j))) return "PFI;F;Nevalidan broj:" + render(f);
            double paid = 0;
            for (size_t j = 2; j <= 4; ++j)
                if (!AddWithin(paid, ParseNumber(f.At(j).Str()).Num())) return "PFI;F;Nevalidan iznos:" + render(f);
        }
        if (inf) {
            for (size_t j = 2; j <= n; ++j) Push(out_.info, Value(Blanked(f.At(j).Str())));
        } else if (pro) {
            const std::string code = Blanked(f.At(2).Str());
            out_.items.Add(code, nameOf_(code, Blanked(f.At(3).Str())),
                           static_cast<int>(NUM2INT(ParseNumber(f.At(4).Str())).Int()),
                           Round(ParseNumber(f.At(5).Str()), 3).Num(), Round(ParseNumber(f.At(6).Str()), 2).Num());
        } else {
            for (size_t j = 2; j <= 4; ++j) Push(out_.payments, Round(ParseNumber(f.At(j).Str()), 2));
            out_.paid = true;
        }
        return "";
    }
    // The answer once every line was taken.
    std::string End() const { return out_.items.size() == 0 ? "PFI;F;Broj stavki na fiskalnom isecku je 0" : ""; }

private:
    const ArticleNamer& nameOf_;
    ReceiptLines& out_;
    const ReceiptRules& rules_;
    double lineTotal_ = 0;  // the sum of the lines' amounts, each taken positive
};

}  // namespace

std::string ParseReceiptText(std::string_view text, const ArticleNamer& nameOf, ReceiptLines& out,
                             const ReceiptRules& rules) {
    ReceiptReader reader(nameOf, out, rules);
    std::string answer;
    ForEachLine(text, [&](std::string& line) { return (answer = reader.Take(line)).empty(); });
    return answer.empty() ? reader.End() : answer;
}

std::string ParseReceiptLines(const Value& lines, const ArticleNamer& nameOf, ReceiptLines& out,
                              const ReceiptRules& rules) {
    ReceiptReader reader(nameOf, out, rules);
    std::string answer;
    for (size_t i = 1; i <= lines.Len() && answer.empty(); ++i) answer = reader.Take(lines.At(i).Str());
    return answer.empty() ? reader.End() : answer;
}

std::string ParseReceipt(const Value& lines, const ArticleNamer& nameOf, ReceiptText& out,
                         const ReceiptRules& rules) {
    ReceiptLines read;
    const std::string answer = ParseReceiptLines(lines, nameOf, read, rules);
    // The lines as arrays of values: {0, code, name, tax group, quantity, price}.
    for (const Value& v : *read.info.Arr()) Push(out.info, v);
    for (const ReceiptItems::Line& l : read.items.lines)
        Push(out.items, Value::NewArray({Value(0), Value(std::string(read.items.Code(l))),
                                         Value(std::string(read.items.Name(l))), Value(static_cast<long long>(l.tax)),
                                         Value::Number(l.quantity, 3), Value::Number(l.price, 2)}));
    for (const Value& v : *read.payments.Arr()) Push(out.payments, v);
    out.paid = out.paid || read.paid;
    return answer;
}

std::string CheckStoredReceipt(int64_t number, const std::string& twoPrices) {
    const std::string prefix = "PFI;F;" + std::to_string(number) + ";";
    auto t = SQUSE(oSq(), LinesQuery("select count(r1.br_stav) as br_stav, case when r2.br_naziv is null then 0 "
                                     "else r2.br_naziv end as br_naziv\r\n"
                                     "from (select naziv, cena, count(*) as br_stav\r\n"
                                     "from racun_stav\r\n"
                                     "where broj=$BROJ\r\n"
                                     "group by naziv, cena) as r1,\r\n"
                                     "(select count(distinct naziv) as br_naziv\r\n"
                                     "from racun_stav\r\n"
                                     "where broj=$BROJ) as r2\r\n",
                                     number));
    std::string answer;
    if (t->Empty()) {
        answer = prefix + "Fiskalni blok prazan";
    } else {
        const int64_t lines = t->Get(Value("br_stav")).Int();
        const int64_t names = t->Get(Value("br_naziv")).Int();
        if (lines == 0)
            answer = prefix + "Fiskalni blok nema stavke";
        else if (lines != names)
            answer = prefix + twoPrices;
    }
    SQCLOSE(t);
    if (!answer.empty()) return answer;

    // One name is one article of the device: it cannot carry two codes or
    // two tax groups.
    const std::string n = std::to_string(number);
    if (Count("select count(*) from (select trim(naziv) from racun_stav where broj=" + n +
              " group by trim(naziv) having count(distinct sifra)>1 or count(distinct tarifa)>1);") > 0)
        return prefix + "Fiskalni blok sadrzi iste artikle sa razlicitim siframa ili tarifama";
    return "";
}

int64_t NextPlu() {
    const Value top = MirrorTopPlu();
    return top.IsNumber() && top.Num() >= 1 ? static_cast<int64_t>(top.Num()) + 1 : 2;
}

std::string SyncReceiptArticles(int64_t number, const ArticleWriter& writer) {
    std::string refused;
    const std::string n = std::to_string(number);
    // A line whose PLU the mirror no longer gives to its name, or a line
    // without a PLU whose name the mirror now holds, was linked before the
    // mirror was read from the device now attached: the receipt is linked
    // again, so that article is found by name or programmed anew (never
    // sold, or repriced, under another article's PLU, nor programmed twice).
    if (Count("select count(*) from racun_stav where broj=" + n +
              " and ((fp_plu>0 and not exists (select 1 from artikli where artikli.plu=racun_stav.fp_plu"
              " and trim(artikli.naziv)=trim(racun_stav.naziv)))"
              " or (fp_plu=0 and exists (select 1 from artikli where trim(artikli.naziv)=trim(racun_stav.naziv))));") > 0)
        RelinkReceiptLines(number);
    auto fresh = SQUSE(oSq(), LinesQuery("select distinct sifra, naziv, tarifa, cena\r\n"
                                         "from racun_stav\r\n"
                                         "where broj=$BROJ and fp_plu=0;\r\n",
                                         number));
    for (; !fresh->Empty() && !fresh->Eof(); fresh->Skip()) {
        // The article's row and the lines' note land together.
        store::SqTransaction together(oSq());
        const Value name = fresh->Get(Value("naziv"));
        const Value price = fresh->Get(Value("cena"));
        const Value plu(static_cast<long long>(NextPlu()));
        const std::string which = " where broj=" + n + " and trim(naziv)=trim(" + SQQUOTELITERAL(name.Str()) + ");";
        if (writer.add(plu, fresh->Get(Value("sifra")), name, fresh->Get(Value("tarifa")), Round(price, 2)))
            oSq()->Exec(Value("update racun_stav set fp_plu=" + SQDATA(plu) + ", fp_cena=" + SQDATA(price) +
                              ", napomena='FpPluAdd = OK'" + which));
        else {
            oSq()->Exec(Value("update racun_stav set napomena='FpPluAdd = ERROR'" + which));
            if (refused.empty()) {
                const Value article = Value::NewArray({fresh->Get(Value("sifra")), name,
                                                       Value(NTRIM(fresh->Get(Value("tarifa")))), Value(NTRIM(price))});
                refused = writer.render ? writer.render(article) : JoinFields(article);
            }
            together.Commit();
            if (writer.stopAtRefusedAdd) break;
            continue;
        }
        together.Commit();
    }
    SQCLOSE(fresh);
    if (!refused.empty() && writer.stopAtRefusedAdd) return refused;

    // One row per article whose price differs, all read before any is
    // changed: its price is set once and its lines noted once, whatever the
    // number of its lines.
    auto changed = SQUSE(oSq(), LinesQuery("select distinct fp_plu, cena\r\n"
                                           "from racun_stav\r\n"
                                           "where broj=$BROJ and (fp_plu>0 and fp_cena<>cena);\r\n",
                                           number));
    for (; !changed->Empty() && !changed->Eof(); changed->Skip()) {
        const Value plu = changed->Get(Value("fp_plu"));
        const Value price = changed->Get(Value("cena"));
        const std::string which = " where broj=" + n + " and fp_plu=" + SQDATA(plu) + ";";
        if (writer.price(plu, Round(price, 2)))
            oSq()->Exec(Value("update racun_stav set fp_cena=" + SQDATA(price) +
                              ", napomena=napomena||' FpPluPrice = OK'" + which));
        else
            oSq()->Exec(Value("update racun_stav set napomena=napomena||' FpPluPrice = ERROR'" + which));
    }
    SQCLOSE(changed);
    return refused;
}

std::optional<MirroredArticle> MirrorArticle(const Value& plu) {
    if (!plu.IsWhole() || plu.Int() <= 0) return std::nullopt;
    const auto row = MirrorRowOf(plu);
    if (!row) return std::nullopt;
    return MirroredArticle{row->plu, row->name, row->tax, row->price};
}

bool TableReadWhole(const Value& all) {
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

int64_t UnsyncedLines(int64_t number) {
    return Count("select count(*) from racun_stav where broj=" + std::to_string(number) +
                 " and (fp_plu=0 or fp_cena<>cena);");
}

StoredPay PaymentsOf(const ReceiptText& receipt) {
    StoredPay pay;
    pay.given = receipt.paid;
    if (receipt.paid) {
        pay.cash = ToCents(receipt.payments.At(1));
        pay.cheque = ToCents(receipt.payments.At(2));
        pay.card = ToCents(receipt.payments.At(3));
    }
    return pay;
}

std::vector<StoredLine> StoredLinesAfter(int64_t number, int64_t after) {
    std::vector<StoredLine> lines;
    auto t = SQUSE(oSq(), Value("select stav, fp_plu, fp_cena, kolicina from racun_stav where broj=" +
                                std::to_string(number) + " and stav>" + std::to_string(after) + " order by stav;"));
    for (; !t->Empty() && !t->Eof(); t->Skip())
        lines.push_back({t->Get(Value("stav")), t->Get(Value("fp_plu")), Round(t->Get(Value("fp_cena")), 2),
                         Round(t->Get(Value("kolicina")), 3)});
    SQCLOSE(t);
    return lines;
}

std::string SaleNote(int64_t number, const Value& stav, bool sold) {
    return std::string("update racun_stav set napomena=napomena||' Prodaja = ") + (sold ? "OK" : "ERROR") +
           "' where broj=" + std::to_string(number) + " and stav=" + NTRIM(stav) + ";";
}

StoredPay StoredPayments(int64_t number) {
    StoredPay pay;
    auto t = SQUSE(oSq(), Value("select gotovina, cek, kartica from racun where broj=" + std::to_string(number) + ";"));
    if (!t->Empty()) {
        pay.cash = ToCents(t->Get(Value("gotovina")));
        pay.cheque = ToCents(t->Get(Value("cek")));
        pay.card = ToCents(t->Get(Value("kartica")));
        pay.given = pay.cash + pay.cheque + pay.card > 0;
    }
    SQCLOSE(t);
    return pay;
}

int64_t LinesMakingAmount(int64_t number, int64_t soldCents) {
    if (soldCents < 0) return -1;
    auto t = SQUSE(oSq(), LinesQuery("select iznos from racun_stav where broj=$BROJ order by stav;", number));
    int64_t found = -1, sum = 0, k = 0;
    bool twice = false;
    if (sum == soldCents) found = 0;  // no line at all
    for (; !t->Empty() && !t->Eof(); t->Skip()) {
        sum += ToCents(t->Get(Value("iznos")));
        ++k;
        if (sum != soldCents) continue;
        if (found >= 0) twice = true;
        found = k;
    }
    SQCLOSE(t);
    return twice ? -1 : found;
}

void NoteNothingSold(int64_t number) {
    oSq()->Exec(Value("update racun_stav set napomena=napomena||' Prodaja = ERROR' where broj=" +
                      std::to_string(number) + ";"));
}

void NoteReceipt(int64_t number, const std::string& answer) {
    oSq()->Exec(Value("update racun set napomena=" + SQQUOTELITERAL(answer.size() > 4 ? answer.substr(4) : "") +
                      " where broj=" + std::to_string(number) + ";"));
}

}  // namespace tervan
