#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// Report rows whose report record is missing would otherwise be taken over
// by the next report of that number.  The next report takes the number
// after the highest record, and a report is written whole or not at all,
// so only rows above the highest record can be taken over (a header
// refused by an older version, the highest record deleted by hand); rows
// below it belong to no number a report will take again.  Bounded by the
// highest record, each statement reads only the rows above it, whatever
// the number of reports.
// Run one by one, in this order, up to the first that fails.
const char* const kCleanUp[] = {
    "delete from izv_artikli  where broj > (select coalesce(max(broj),0) from izv);\r\n",
    "delete from izv_placanja where broj > (select coalesce(max(broj),0) from izv);\r\n",
    "delete from izv_promet   where broj > (select coalesce(max(broj),0) from izv);\r\n",
};

// Each line takes the PLU and price of the article of its trimmed name;
// where two rows carry the name (a mirror keyed by name and PLU), both
// values come from the first row the database yields, one plan serving both.
const char* const kLink =
    "update racun_stav\r\n"
    "set fp_plu  = (select plu  from artikli where trim(artikli.naziv)=trim(racun_stav.naziv)),\r\n"
    "fp_cena = (select cena from artikli where trim(artikli.naziv)=trim(racun_stav.naziv))\r\n"
    "where broj=?;\r\n";

const char* const kZero =
    "update racun_stav\r\n"
    "set fp_plu  = case when fp_plu  is null then 0 else fp_plu  end,\r\n"
    "fp_cena = case when fp_cena is null then 0 else fp_cena end\r\n"
    "where broj=?;\r\n";

// The lines of a receipt still without an article whose name holds a
// digraph (LJ, NJ, DŽ in any case).
const char* const kDigraphLines =
    "select stav, naziv from racun_stav where broj=? and fp_plu is null and "
    "(naziv like '%lj%' or naziv like '%nj%' or naziv like '%d\xA6%' or naziv like '%d\xA7%');";

// The names that differ from `name` only in the case of a digraph's second
// letter: a device that keeps LJ, NJ and DŽ as one letter reads "Ljubljana"
// back as "LJubljana".  The first 6 digraphs of a name are varied.
std::vector<std::string> DigraphVariants(const std::string& name) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < name.size() && at.size() < 6; ++i) {
        const char a = name[i], b = name[i + 1];
        if (((a == 'L' || a == 'l' || a == 'N' || a == 'n') && (b == 'J' || b == 'j')) ||
            ((a == 'D' || a == 'd') && (b == '\xA6' || b == '\xA7')))
            at.push_back(++i);
    }
    std::vector<std::string> out;
    for (size_t mask = 0; mask < (size_t{1} << at.size()); ++mask) {
        std::string v = name;
        for (size_t k = 0; k < at.size(); ++k) {
            char& c = v[at[k]];
            const bool upper = (mask >> k) & 1;
            if (c == 'J' || c == 'j') c = upper ? 'J' : 'j';
            else c = upper ? '\xA6' : '\xA7';
        }
        out.push_back(std::move(v));
    }
    return out;
}

// Lines the exact match left without an article take the article whose
// name differs only in the case of a digraph's second letter.
bool LinkDigraphNames(const SqLiteRef& db, int64_t broj) {
    std::vector<std::pair<Value, std::string>> lines;
    {
        SqStatement st(*db, kDigraphLines);
        if (st.Bind({Value(static_cast<long long>(broj))}) != SQ_OK) return false;
        while (st.Step() == SQ_ROW) lines.emplace_back(st.ColNumber(0), TrimBlanks(st.ColString(1).Str()));
    }
    for (const auto& [stav, name] : lines) {
        const std::vector<std::string> names = DigraphVariants(name);
        std::string in;
        std::vector<SqParam> params;
        for (const std::string& n : names) {
            in += in.empty() ? "?" : ",?";
            params.emplace_back(n);
        }
        std::vector<SqParam> all = params;
        all.insert(all.end(), params.begin(), params.end());
        all.emplace_back(Value(static_cast<long long>(broj)));
        all.emplace_back(stav);
        const std::string pick = "from artikli where trim(naziv) in (" + in + ") order by plu limit 1)";
        if (db->ExecBound("update racun_stav set fp_plu=(select plu " + pick + ", fp_cena=(select cena " + pick +
                              " where broj=? and stav=?;",
                          all) != SQ_OK)
            return false;
    }
    return true;
}

// Links each line of receipt `broj` to the artikli row of its name (exact
// trimmed name, then the digraph match); a line without one gets 0.
bool LinkLines(const SqLiteRef& db, int64_t broj) {
    const Value number(static_cast<long long>(broj));
    return db->ExecBound(kLink, {number}) == SQ_OK && LinkDigraphNames(db, broj) &&
           db->ExecBound(kZero, {number}) == SQ_OK;
}

// The header texts as one text: "{", each as an SQL literal, "," between, "}".
std::string InfoText(const Value& info) {
    std::string text = "{";
    for (size_t i = 1; i <= info.Len() && info.IsArray(); ++i) {
        if (i > 1) text += ",";
        text += SQDATA(info.At(i));
    }
    return text + "}";
}

// One sale line as it is bound: code, name, tax group, quantity, price.
struct LineValues {
    SqParam code, name;
    int64_t tax = 0;
    Value quantity, price;
};

// The receipt's rows, committed; its number, 0 when any step failed.
// `line(i)` gives line i (0-based) of `count`.
int64_t StoreReceipt(const SqLiteRef& db, const Value& trsId, const Value& info, size_t count,
                     const std::function<LineValues(size_t)>& line, const Value& pays) {
    // The commit follows the caller's sync: the road defers it, and the
    // opening journal, which every driver commits with a sync of its own
    // before the device opens the receipt, carries it to the disk (the log
    // is written in order); a failure answered earlier is carried by the
    // answer's commit.  Nothing of the receipt is printed before either.
    store::SqTransaction tx(db);
    if (!tx.Begun()) return 0;
    for (const char* cleanUp : kCleanUp)
        if (db->Exec(cleanUp) != SQ_OK) return 0;
    const int64_t broj = store::NextNumber(db, "select max(broj) from racun;");
    if (broj == 0) return 0;
    const Value number(static_cast<long long>(broj));

    // Line amounts as the device counts them; the total is their exact sum.
    int64_t totalCents = 0;
    SqStatement insert(*db,
                       "insert into racun_stav (broj,stav,sifra,naziv,tarifa,kolicina,cena,iznos,fp_plu,fp_cena,napomena)\r\n"
                       "values (?,?,?,?,?,?,?,?,0,0,'');\r\n");
    for (size_t i = 0; i < count; ++i) {
        LineValues l = line(i);
        const std::optional<int64_t> cents = SaleLineCents(l.quantity, l.price);
        if (!cents || __builtin_add_overflow(totalCents, *cents, &totalCents)) return 0;
        const Value amount = Value::Number(static_cast<double>(*cents) / 100.0, 2);
        if (insert.Exec({number, Value(static_cast<long long>(i + 1)), std::move(l.code), std::move(l.name),
                         Value(static_cast<long long>(l.tax)), std::move(l.quantity), std::move(l.price),
                         amount}) != SQ_OK)
            return 0;
    }
    const WallTime now = Clock::Get().Wall();
    const Value pay = pays.IsArray() ? pays : Value::NewArray();
    if (db->ExecBound("insert into racun (broj,trs_id,datum,vreme,iznos,gotovina,cek,kartica,info,napomena)\r\n"
                      "values (?,?,?,?,?,?,?,?,?,'');\r\n",
                      {number, store::NumberOr0(trsId), now.date.Iso(), now.TimeText(),
                       Value::Number(static_cast<double>(totalCents) / 100.0, 2), store::NumberOr0(pay.At(1)),
                       store::NumberOr0(pay.At(2)), store::NumberOr0(pay.At(3)), InfoText(info)}) != SQ_OK)
        return 0;
    if (!LinkLines(db, broj)) return 0;
    return tx.Commit() ? broj : 0;
}

int64_t Store(const Value& trsId, const Value& info, size_t count, const std::function<LineValues(size_t)>& line,
              const Value& pays) {
    SqLiteRef db = oSq();
    if (!db) return 0;
    // Also inside a caller's transaction the number is a committed fact
    // before it is handed out: what the caller holds is committed first.
    int64_t broj = 0;
    store::CommitInBetween(db, [&] { return (broj = StoreReceipt(db, trsId, info, count, line, pays)) != 0; });
    return broj;
}

}  // namespace

void ReceiptItems::Add(std::string_view code, std::string_view name, int tax, double quantity, double price) {
    Line l;
    l.code = static_cast<uint32_t>(texts.size());
    l.codeLen = static_cast<uint32_t>(code.size());
    texts.append(code);
    l.name = static_cast<uint32_t>(texts.size());
    l.nameLen = static_cast<uint32_t>(name.size());
    texts.append(name);
    l.tax = tax;
    l.quantity = quantity;
    l.price = price;
    lines.push_back(l);
}

int64_t DBRACUN(const Value& trsId, const Value& info, const Value& items, const Value& pays) {
    const size_t count = items.IsArray() ? items.Len() : 0;
    return Store(trsId, info, count,
                 [&items](size_t i) {
                     const Value item = items.At(i + 1);
                     return LineValues{item.At(2), item.At(3), item.At(4).Int(), store::NumberOr0(item.At(5)),
                                       store::NumberOr0(item.At(6))};
                 },
                 pays);
}

int64_t DBRACUN(const Value& trsId, const Value& info, const ReceiptItems& items, const Value& pays) {
    return Store(trsId, info, items.size(),
                 [&items](size_t i) {
                     const ReceiptItems::Line& l = items.lines[i];
                     return LineValues{std::string(items.Code(l)), std::string(items.Name(l)), l.tax,
                                       Value::Number(l.quantity, 3), Value::Number(l.price, 2)};
                 },
                 pays);
}

bool RelinkReceiptLines(int64_t number) {
    SqLiteRef db = oSq();
    if (!db) return false;
    store::SqTransaction tx(db);
    return tx.Begun() && LinkLines(db, number) && tx.Commit();
}

bool IsTaxGroupText(const std::string& s) {
    const size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
    if (from == std::string::npos) return false;
    int group = 0;
    for (size_t i = from; i <= to; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        group = group * 10 + (s[i] - '0');
        if (group >= kTaxGroups) return false;
    }
    return true;
}

std::optional<int64_t> SaleLineCents(const Value& quantity, const Value& price) {
    const int64_t milli = ToScaled(quantity.Num(), 3), cents = ToScaled(price.Num(), 2);
    // ToScaled gives the int64 limits for a value past them.
    constexpr int64_t kLow = std::numeric_limits<int64_t>::min(), kHigh = std::numeric_limits<int64_t>::max();
    if (milli == kLow || milli == kHigh || cents == kLow || cents == kHigh) return std::nullopt;
    return LineCents(milli, cents);
}

}  // namespace tervan
