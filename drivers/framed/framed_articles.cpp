// The device's article table (command 107) and its mirror, table artikli.
//
//   107 P<tax letter><plu>,<price>,<name of CpLen>   program an article -> status
//   107 C<plu>,<price>                              new price          -> status
//   107 D<plu>                                      delete             -> status
//   107 R<plu>                                      read one     -> status,plu,tax letter,price,n,name
//   107 I                                           start a walk of the table
//   107 F / 107 N                                   first / next article, as R;
//                                                   status "F" at the end of the table
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "drivers/framed/framed.h"
#include "drivers/framed/framed_text.h"
#include "store/articles.h"
#include "store/receipt_lines.h"

namespace tervan {

namespace {

// More answers than any device table holds: the walk has no end.
constexpr std::size_t kWalkLimit = 100000;

bool PositiveWhole(const Value& v) { return v.IsWhole() && v.Int() > 0; }

bool FitsPrice(const Value& v) { return v.IsNumber() && std::isfinite(v.Num()) && std::fabs(v.Num()) < 1e13; }


}  // namespace

std::vector<std::string> FramedDriver::ArticleTypes() const {
    // status, PLU, tax letter, price, numbers up to the name, the name
    std::vector<std::string> t{"L", "N", "C", "N"};
    while (t.size() + 1 < model_.articleNameField) t.emplace_back("N");
    t.emplace_back("C");
    return t;
}

Value FramedDriver::PluOf(const Value& ref) {
    const std::string r = TrimBlanks(ref.IsNil() ? std::string("0") : ref.Str());
    if (!r.empty() && r[0] == '#') {
        const Value plu = ParseNumber(r.substr(1));
        return PositiveWhole(plu) ? plu : Value(0);
    }
    // An article code: the PLU of the one article that has it.
    const Value plu = MirrorPluOfCode(r);
    return PositiveWhole(plu) ? plu : Value(0);
}

bool FramedDriver::PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax,
                          const Value& price) {
    if (!PositiveWhole(plu) || !tax.IsWhole() || tax.Int() < 0 || tax.Int() >= framed::kTaxGroups ||
        !FitsPrice(price) || aTar.size() != framed::kTaxGroups)
        return false;
    const std::string shown = framed::PadCut(PrintText(name.Str()), static_cast<std::size_t>(CpLen));
    const std::string data =
        "P" + aTar[static_cast<std::size_t>(tax.Int())] + NUM2STR(plu, 0).Str() + "," + NUM2STR(price, 2).Str() + "," + shown;
    // An article programmed twice with the same figures is the same
    // article: an answer gone astray is settled by reading the PLU back,
    // and the article is sent once more when the device does not hold it.
    // An answer carrying a condition of the device (paper out) may come
    // with the article programmed all the same: the device is asked too,
    // but such an article is never sent again.
    for (int attempt = 0;; ++attempt) {
        if (Message("107", data)) {
            if (!Extract({"L"}).At(1).Log()) return false;
            break;
        }
        const bool condition = AnsweredWithCondition();
        if (!(Uncertain() || condition) || StopRequested()) return false;
        const std::optional<bool> holds = HoldsArticle(plu, tax, price, shown);
        if (!holds) return false;  // the device does not tell
        if (*holds) break;
        if (condition || attempt >= 1) return false;
    }
    // A name the mirror already holds keeps its row (the name is its key).
    if (!MirrorHoldsName(Value(name.Str()))) MirrorAppend(plu, code, name, tax, price);
    return true;
}

std::optional<bool> FramedDriver::HoldsArticle(const Value& plu, const Value& tax, const Value& price,
                                               const std::string& shown) {
    const std::optional<DeviceArticle> a = ReadDeviceArticle(plu);
    if (!a) return std::nullopt;
    return SameArticle(*a, plu, tax, price, shown);
}

bool FramedDriver::SameArticle(const DeviceArticle& a, const Value& plu, const Value& tax, const Value& price,
                               const std::string& shown) {
    return a.held && a.plu == plu.Int() && a.tax == tax.Int() && a.cents == ToCents(price) &&
           TrimBlanks(a.name) == TrimBlanks(shown);
}

std::optional<FramedDriver::DeviceArticle> FramedDriver::ReadDeviceArticle(const Value& plu) {
    // An answer with a status condition (paper out) still tells the article.
    if (!Ask("107", "R" + NTRIM(plu)) && !AnsweredWithCondition()) return std::nullopt;
    const Value f = Extract(ArticleTypes());
    DeviceArticle a;
    if (!f.At(1).Log()) return a;  // no article under the PLU
    if (f.Len() < model_.articleNameField || !f.At(2).IsWhole() || !f.At(4).IsNumber()) return std::nullopt;
    a.held = true;
    a.plu = f.At(2).Int();
    a.tax = framed::TaxGroupOf(f.At(3).Str());
    a.cents = ToCents(f.At(4));
    a.name = f.At(model_.articleNameField).Str();
    return a;
}

std::optional<int64_t> FramedDriver::FirstPluThat(int64_t from, int64_t look,
                                                  const std::function<bool(int64_t, const DeviceArticle&)>& takes,
                                                  std::map<int64_t, DeviceArticle>* seen) {
    for (int64_t plu = std::max<int64_t>(from, 1), end = plu + look; plu < end && !StopRequested(); ++plu) {
        std::optional<DeviceArticle> held;
        if (seen)
            if (const auto at = seen->find(plu); at != seen->end()) held = at->second;
        if (!held) {
            held = ReadDeviceArticle(Value(plu));
            if (!held) return std::nullopt;  // the device does not tell
            if (seen) seen->emplace(plu, *held);
        }
        if (takes(plu, *held)) return plu;
    }
    return std::nullopt;
}

bool FramedDriver::PluPrc(const Value& plu, const Value& price) {
    if (!PositiveWhole(plu) || !FitsPrice(price)) return false;
    if (!Message("107", "C" + NUM2STR(plu, 0).Str() + "," + NUM2STR(price, 2).Str())) return false;
    if (!Extract({"L"}).At(1).Log()) return false;
    MirrorSetPrice(plu, price);
    return true;
}

bool FramedDriver::PluDel(const Value& ref) { return PluDel(ref, true); }

bool FramedDriver::PluDel(const Value& ref, bool fromTable) {
    const Value plu = PluOf(ref);
    if (!PositiveWhole(plu)) return false;
    // A delete whose answer went astray is settled by reading the PLU back:
    // an article no longer there was deleted; one still there is asked to
    // be deleted once more.
    for (int attempt = 0;; ++attempt) {
        if (Message("107", "D" + NTRIM(plu))) {
            if (!Extract({"L"}).At(1).Log()) return false;
            break;
        }
        if (!(Uncertain() || AnsweredWithCondition()) || StopRequested()) return false;
        const std::optional<DeviceArticle> held = ReadDeviceArticle(plu);
        if (!held) return false;  // the device does not tell
        if (!held->held) break;
        if (attempt >= 1) return false;
    }
    if (fromTable) MirrorDelete(plu);
    return true;
}

std::optional<int64_t> FramedDriver::FirstFreePlu(int64_t from, const ReceiptArticle* mine) {
    MirrorWriter mirror;
    return FirstPluThat(from, static_cast<int64_t>(kWalkLimit), [&](int64_t plu, const DeviceArticle& a) {
        if (!a.held) return true;
        const Value number(static_cast<long long>(plu));
        if (mine && mine->tax.IsWhole() &&
            SameArticle(a, number, mine->tax, Round(mine->price, 2),
                        framed::PadCut(PrintText(mine->name.Str()), static_cast<std::size_t>(CpLen))))
            return true;
        // An article programmed on the device's keyboard or by another
        // program: never taken as free; the mirror takes it unless a row
        // already carries its name.
        const std::string name =
            framed::PadCut(FormatTxt(a.name, "CP_FPR", "CP_852", "*"), static_cast<std::size_t>(CpLen));
        mirror.Store(number, Value(name), Value(static_cast<long long>(a.tax)), Money(a.cents));
        LogLine(ClassName() + ": PLU " + std::to_string(plu) + " na uredjaju ima artikal koji tabela artikala nije imala");
        return false;
    });
}

bool FramedDriver::PluDelAll() {
    return DeleteMirroredArticles(
        [this](const Value& plu) {
            return PluDel(Value("#" + NTRIM(plu)), false) ? DeviceDeletion::Deleted : DeviceDeletion::Refused;
        },
        DeletedRows::OfPlu);
}

void FramedDriver::StoreDeviceArticle(const Value& f, MirrorWriter& mirror) {
    const std::string name =
        framed::PadCut(FormatTxt(f.At(model_.articleNameField).Str(), "CP_FPR", "CP_852", "*"), static_cast<std::size_t>(CpLen));
    mirror.Store(f.At(2), Value(name), Value(framed::TaxGroupOf(f.At(3).Str())), f.At(4));
}

Value FramedDriver::PluGet(const Value& ref) {
    Value article = Value::NewArray();
    const Value plu = PluOf(ref);
    if (!PositiveWhole(plu)) return article;
    if (!Message("107", "R" + NTRIM(plu))) return article;
    const Value f = Extract(ArticleTypes());
    if (!f.At(1).Log() || f.Len() < model_.articleNameField) return article;
    {
        MirrorWriter mirror;
        StoreDeviceArticle(f, mirror);
    }
    if (const auto row = MirrorRowOf(f.At(2))) article = row->AsArray();
    return article;
}

Value FramedDriver::PluGetAll() {
    if (!Message("107", "I")) return Value();
    // The whole table is read before artikli changes: only the device's
    // own end-of-table answer makes the walk complete.  A walk that breaks
    // off leaves artikli as it was.
    // A device that never sends its end-of-table (the same article again,
    // or more articles than a table holds) breaks the walk off.
    std::vector<Value> read;
    std::set<int64_t> seen;
    bool complete = false;
    for (const char* step = "F"; read.size() < kWalkLimit && Message("107", step); step = "N") {
        const Value f = Extract(ArticleTypes());
        if (!f.At(1).Log()) {
            complete = true;
            break;
        }
        if (f.Len() < model_.articleNameField) break;  // an article without all its fields: not the end either
        if (!f.At(2).IsWhole() || !seen.insert(f.At(2).Int()).second) break;
        read.push_back(f);
    }
    if (!complete) return Value();
    return ReloadMirror(
        [&](MirrorWriter& mirror) {
            for (const Value& f : read) StoreDeviceArticle(f, mirror);
            return true;
        },
        MirrorReadStart());
}

}  // namespace tervan
