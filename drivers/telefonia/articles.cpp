// The device's article table and its mirror, table artikli.  Articles are
// programmed ("#r"), deleted ("#d") and read ("$b") as "ADMIN".
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "drivers/common/receipt.h"
#include "drivers/telefonia/bingo.h"
#include "sqlite/sqcall.h"
#include "store/articles.h"

namespace tervan {

using bingo::Fields;

namespace {

constexpr int64_t kPluLimit = 99999999;
// The device's refusal of a reading past its last article.
constexpr int kLastRecord = 33;

bool WholeIn(const Value& v, double low, double high) {
    return v.IsNumber() && std::isfinite(v.Num()) && v.Num() == std::trunc(v.Num()) && v.Num() >= low &&
           v.Num() <= high;
}

// The device keeps LJ, NJ and DŽ as one letter and reads it back with two
// capitals: names that differ only in the case of a digraph's second letter
// are the same device name.
std::string DigraphKey(const std::string& name) {
    std::string key = TrimBlanks(name);
    for (size_t i = 0; i + 1 < key.size(); ++i) {
        const char a = key[i];
        char& b = key[i + 1];
        if ((a == 'L' || a == 'l' || a == 'N' || a == 'n') && (b == 'J' || b == 'j'))
            b = 'j';
        else if ((a == 'D' || a == 'd') && (b == '\xA6' || b == '\xA7'))
            b = '\xA7';
        else
            continue;
        ++i;
    }
    return key;
}

}  // namespace

int64_t TBingo::PluOf(const Value& ref) const {
    const std::string r = TrimBlanks(ref.IsNil() ? std::string("0") : FieldText(ref));
    if (!r.empty() && r[0] == '#') {
        const Value plu = ParseNumber(r.substr(1));
        return WholeIn(plu, 1, kPluLimit) ? static_cast<int64_t>(plu.Num()) : 0;
    }
    // An article code names the one row that holds it; none or several name nothing.
    const Value plu = MirrorPluOfCode(r);
    return WholeIn(plu, 1, kPluLimit) ? static_cast<int64_t>(plu.Num()) : 0;
}

std::optional<Fields> TBingo::ArticleFields(bool priceChange, const Value& plu, const std::string& name,
                                            const Value& tax, const Value& price) const {
    const auto para = bingo::ToPrice(price);
    if (!para || !WholeIn(plu, 1, kPluLimit) || !WholeIn(tax, 0, 999)) return std::nullopt;
    std::string shown = FormatTxt(name, "CP_852", "CP_FPR_CYR", "*");
    shown.resize(static_cast<size_t>(CpLen), ' ');
    Fields f = {{'^', "5"},          {'^', priceChange ? "1" : "0"}, {'@', NTRIM(plu)}, {'*', shown},
                {'*', "0"},          {'@', *para},                   {'^', NTRIM(tax)}};
    for (int i = 0; i < 6; ++i) f.push_back({'^', "0"});
    f.push_back({'@', "0"});
    f.push_back({'@', "0"});
    return f;
}

bool TBingo::PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price,
                    bool login) {
    const auto f = ArticleFields(false, plu, name.Str(), tax, price);
    if (!f) return false;
    Session s(*this, "ADMIN", login);
    if (!s.ok() || !Message("#r", *f)) return false;
    // The test article programmed again keeps its one row.
    if (!MirrorHolds(plu, Value(name.Str()))) MirrorAppend(plu, code, name, tax, price);
    return true;
}

bool TBingo::PluPrc(const Value& plu, const Value& price, bool login) {
    if (!WholeIn(plu, 1, kPluLimit)) return false;
    std::optional<Fields> f;
    // An article the mirror does not hold would go out without its name.
    if (const auto row = MirrorRowOf(plu)) f = ArticleFields(true, plu, row->name.Str(), row->tax, price);
    if (!f) return false;
    Session s(*this, "ADMIN", login);
    if (!s.ok() || !Message("#r", *f)) return false;
    MirrorSetPrice(plu, price);
    return true;
}

bool TBingo::PluDel(const Value& ref, bool deleteRow, bool login) {
    const int64_t plu = PluOf(ref);
    if (plu <= 0) return false;
    Session s(*this, "ADMIN", login);
    if (!s.ok()) return false;
    // A delete whose reply was lost or broken is settled by reading the PLU
    // back: an article no longer there was deleted; one still there is
    // asked to be deleted once more.
    for (int attempt = 0;; ++attempt) {
        if (Message("#d", {{'^', "5"}, {'@', std::to_string(plu)}})) break;
        if (!Uncertain() || StopRequested()) return false;
        const auto held = ReadArticle(plu);
        if (!held) return false;  // the device does not tell
        if (held->plu != plu) break;
        if (attempt >= 1) return false;
    }
    if (deleteRow) MirrorDelete(Value(static_cast<long long>(plu)));
    return true;
}

std::optional<int64_t> TBingo::FirstFreePlu(int64_t from, const ReceiptArticle* mine) {
    MirrorWriter mirror;
    for (int64_t plu = std::max<int64_t>(from, 1); plu <= kPluLimit && plu < from + kPluLimit && !StopRequested();
         ++plu) {
        const auto a = ReadArticle(plu);
        if (!a) return std::nullopt;
        if (a->plu != plu) return plu;
        if (mine && SameAsSent(*a, mine->name.Str(), mine->tax, mine->price)) return plu;
        // An article programmed on the device's keyboard or by another
        // program: never taken as free; the mirror takes it unless a row
        // already carries its name.
        StoreArticle(*a, "", mirror);
        LogLine("[" + ClassName() + "] PLU " + std::to_string(plu) +
                " na uredjaju ima artikal koji tabela artikala nije imala");
    }
    return std::nullopt;
}

bool TBingo::PluDelAll() {
    std::optional<Session> s;
    return DeleteMirroredArticles(
        [this](const Value& plu) {
            if (PluDel(Value("#" + std::to_string(plu.Int())), false, false)) return DeviceDeletion::Deleted;
            // The device went silent: no use asking on.
            return nError == 31 ? DeviceDeletion::Silent : DeviceDeletion::Refused;
        },
        DeletedRows::OfPlu,
        [&] {
            s.emplace(*this, "ADMIN", true);
            return s->ok();
        });
}

bool TBingo::SameAsSent(const DeviceArticle& a, const std::string& name, const Value& tax, const Value& price) const {
    std::string shown = FormatTxt(name, "CP_852", "CP_FPR_CYR", "*");
    shown.resize(static_cast<size_t>(CpLen), ' ');
    std::string held = a.name;
    held.resize(static_cast<size_t>(CpLen), ' ');
    const auto para = bingo::ToPrice(price);
    return held == shown && a.tax.IsNumber() && tax.IsNumber() && a.tax.Int() == tax.Int() && para &&
           a.price.IsNumber() && std::to_string(a.price.Int()) == *para;
}

std::optional<TBingo::DeviceArticle> TBingo::ReadArticle(int64_t plu) {
    // The reading of a PLU the table lacks is answered with the empty
    // record, with the next article the device holds (under its own PLU),
    // or, past the last one, with the device's "last record" refusal: no
    // article, as the empty record says.
    quietRefusal_ = kLastRecord;
    const bool read = Message("$b", {{'@', std::to_string(plu)}});
    quietRefusal_ = 0;
    if (!read) {
        if (nError == 51 && nErrSub == kLastRecord) return DeviceArticle{};
        return std::nullopt;
    }
    std::vector<std::string> kinds = {"C", "C"};
    kinds.resize(14, "N");
    const Value v = Extract(kinds);
    DeviceArticle a;
    a.name = v.At(1).Str();
    a.price = v.At(3);
    a.tax = v.At(4);
    a.plu = WholeIn(v.At(13), 0, kPluLimit) ? static_cast<int64_t>(v.At(13).Num()) : 0;
    a.next = WholeIn(v.At(14), 0, kPluLimit) ? static_cast<int64_t>(v.At(14).Num()) : 0;
    return a;
}

void TBingo::StoreArticle(const DeviceArticle& a, const std::string& held, MirrorWriter& mirror) {
    std::string name = FormatTxt(a.name, "CP_FPR", "CP_852", "*");
    name.resize(static_cast<size_t>(CpLen), ' ');
    // The name the mirror holds (as the business program wrote it) stays
    // where the device's reading differs from it only so.
    if (!held.empty() && TrimBlanks(held) != TrimBlanks(name) && DigraphKey(held) == DigraphKey(name)) name = held;
    mirror.Store(Value(static_cast<long long>(a.plu)), Value(name), a.tax, Round(a.price / Value(100), 2));
}

Value TBingo::PluGet(const Value& ref, bool login) {
    const int64_t plu = PluOf(ref);
    if (plu <= 0) return Value::NewArray();
    Session s(*this, "ADMIN", login);
    if (!s.ok()) return Value::NewArray();
    const auto a = ReadArticle(plu);
    if (!a || a->plu <= 0) return Value::NewArray();
    const Value number(static_cast<long long>(a->plu));
    const auto held = MirrorRowOf(number, false);
    {
        MirrorWriter mirror;
        StoreArticle(*a, held && held->name.IsText() ? held->name.Str() : std::string(), mirror);
    }
    const auto row = MirrorRowOf(number);
    return row ? row->AsArray() : Value::NewArray();
}

bool TBingo::LacksReceiptArticle(int64_t number) {
    std::vector<MirroredArticle> relied;
    for (const Value& plu : PlusTakenFromMirror(number))
        if (auto a = MirrorArticle(plu)) relied.push_back(*a);
    // The device's reading of a name differs from the mirror's in letters
    // (case, digraphs, Cyrillic): the PLU, tax group and price tell the
    // article.  A device that does not answer is not taken as lacking it.
    for (const MirroredArticle& m : relied) {
        const auto a = ReadArticle(m.plu.Int());
        if (!a) return false;
        if (a->plu != m.plu.Int() || !a->tax.IsNumber() || a->tax.Int() != m.tax.Int() || !a->price.IsNumber() ||
            static_cast<int64_t>(a->price.Num()) != ToCents(m.price))
            return true;
    }
    return false;
}

Value TBingo::ReadTable(bool login) {
    // The whole walk first: the mirror changes only after the device has
    // said where its table ends.
    std::vector<DeviceArticle> got;
    bool complete = false;
    {
        Session s(*this, "ADMIN", login);
        if (!s.ok()) return Value();
        std::set<int64_t> asked = {0};
        for (int64_t next = 0;;) {
            const auto a = ReadArticle(next);
            if (!a) break;
            if (a->plu > 0) got.push_back(*a);
            if (a->next <= 0) {
                complete = true;
                break;
            }
            if (!asked.insert(a->next).second) break;  // a walk that goes round in circles
            next = a->next;
        }
    }
    if (!complete) return Value();

    // The mirror's names before the walk is stored; none of another
    // device's mirror, which is read from empty.
    const MirrorStart start = MirrorReadStart();
    std::map<int64_t, std::string> held;
    if (start == MirrorStart::Kept) held = MirrorNamesByPlu();
    return ReloadMirror(
        [&](MirrorWriter& mirror) {
            for (const DeviceArticle& a : got) StoreArticle(a, held.count(a.plu) ? held[a.plu] : std::string(), mirror);
            return true;
        },
        start);
}

}  // namespace tervan
