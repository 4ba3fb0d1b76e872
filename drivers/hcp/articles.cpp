// The device's article table and its mirror in table artikli.
//
//   0Ch  program an article   PLU(4) name(as long as it is) tax(1) price in para(4)
//   0Bh  change a price (long) PLU(4) price(4)
//   0Dh  delete an article     PLU(4)
//   13h  read (long)           PLU(4); reply: records from that PLU (or the next
//                              one the device has) on, each
//                              n(1) PLU(4) name(n-9) tax(1) price(4)
//
// Sample reply record: 0E 05 00 00 00 'M' 'L' 'E' 'K' 'O' 03 2C 01 00 00 is
// PLU 5 "MLEKO", tax group 3, price 3.00.
#include <algorithm>
#include <map>

#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/hcp/tables.h"
#include "drivers/hcp/tp2ds.h"
#include "store/articles.h"
#include "store/receipt_lines.h"

namespace tervan {

using namespace hcp;

namespace {

struct Record {
    int64_t plu = 0;
    std::string name;  // device letters
    int tax = 0;
    Value price;
};

// The record at the start of a page and its length with the length byte;
// nothing when the page holds no whole record.
std::optional<std::pair<Record, size_t>> FirstRecord(const std::string& page) {
    if (page.empty()) return std::nullopt;
    const size_t n = static_cast<unsigned char>(page[0]);
    if (n < 9 || page.size() < n + 1) return std::nullopt;
    const std::string r = page.substr(1, n);
    Record rec;
    rec.plu = static_cast<int64_t>(UnpackUnsigned(r.substr(0, 4)));
    rec.name = r.substr(4, n - 9);
    rec.tax = static_cast<unsigned char>(r[n - 5]);
    rec.price = Round(Value::Number(static_cast<double>(UnpackUnsigned(r.substr(n - 4, 4))) / 100.0, 2), 2);
    return std::make_pair(rec, n + 1);
}

// A name read from the device in code page 852, padded with blanks or cut
// to `width`.  Blanks inside it stay as the device holds them.
std::string Fit(const std::string& deviceName, int width) {
    std::string s = FromDevice(deviceName);
    s.resize(static_cast<size_t>(width), ' ');
    return s;
}

// The device letters of a name without the 00h or blank padding around it.
std::string Bare(const std::string& deviceName) {
    std::string s = deviceName;
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == '\0' || s[i] == ' ')) ++i;
    return s.substr(i);
}

// More articles than any device table holds.
constexpr int64_t kArticlesAtMost = 100000;

// A device error that says there are no more articles to read.
bool EndOfTable(const Link& link) {
    return link.nError == kDeviceError &&
           (link.nErrSub == kLastArticle || link.nErrSub == kEmptyBase || link.nErrSub == kNoSuchArticle);
}

}  // namespace

int64_t TP2DS::PluOf(const Value& ref) {
    const std::string r = TrimBlanks(ref.IsNil() ? std::string("0") : FieldText(ref));
    if (!r.empty() && r[0] == '#') {
        const Value plu = ParseNumber(r.substr(1));
        return plu.Num() >= 1 && plu.Num() < 4294967296.0 ? plu.Int() : 0;
    }
    const Value plu = MirrorPluOfCode(r);
    return plu.IsNumber() && plu.Num() > 0 ? plu.Int() : 0;
}

bool TP2DS::PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
    auto p = PackScaled(plu, 0, 4);
    auto t = PackScaled(tax, 0, 1);
    auto c = PackScaled(price, 2, 4);
    // A negative price, or a number its field cannot hold, is refused before anything is sent.
    if (!p || !t || !c) return false;
    if (!Message(0x0C, {*p, TrimBlanks(DeviceText(FieldText(name), 0)), *t, *c})) return false;
    MirrorAppend(plu, code, name, tax, price);
    return true;
}

bool TP2DS::PluPrc(const Value& plu, const Value& price) {
    auto p = PackScaled(plu, 0, 4);
    auto c = PackScaled(price, 2, 4);
    if (!p || !c) return false;
    if (!Message(0x0B, {*p, *c}, Form::Long)) return false;
    MirrorSetPrice(plu, price);
    return true;
}

bool TP2DS::PluAddForReceipt(const Value& plu, const Value& code, const Value& name, const Value& tax,
                             const Value& price, bool& tookOther) {
    if (!PackScaled(plu, 0, 4) || !PackScaled(tax, 0, 1) || !PackScaled(price, 2, 4)) return false;  // never sent
    if (PluAdd(plu, code, name, tax, price)) return true;
    const bool taken = link_.nError == kDeviceError && link_.nErrSub == kPluExists;
    if (!taken && !link_.Uncertain()) return false;
    // What does the device hold under this PLU?
    const std::string p = *PackScaled(plu, 0, 4);
    const bool read = Message(0x13, {p}, Form::Long);
    if (!read && !EndOfTable(link_)) return false;
    auto first = read ? FirstRecord(link_.cBuffer) : std::nullopt;
    // Nothing under this PLU: the article was not programmed, so it is sent once more.
    if (!first || first->first.plu != plu.Int()) return !taken && PluAdd(plu, code, name, tax, price);
    const Record& r = first->first;
    if (Bare(r.name) == TrimBlanks(DeviceText(FieldText(name), 0)) && r.tax == tax.Int()) {
        // The same article; its price is set to the receipt's when it differs.
        if (ToCents(r.price) != ToCents(price) && !Message(0x0B, {p, *PackScaled(price, 2, 4)}, Form::Long))
            return false;
        MirrorAppend(plu, code, name, tax, price);
        return true;
    }
    MirrorWriter().Store(plu, Value(Fit(r.name, CpLen)), Value(r.tax), r.price);
    tookOther = true;
    return false;
}

Value TP2DS::PluGet(const Value& ref) {
    const int64_t plu = PluOf(ref);
    if (plu <= 0) return Value::NewArray();
    if (!Message(0x13, {*PackUnsigned(static_cast<uint64_t>(plu), 4)}, Form::Long)) return Value::NewArray();
    auto first = FirstRecord(link_.cBuffer);
    // The device answers from the next article it has: another PLU is no answer.
    if (!first || first->first.plu != plu) return Value::NewArray();
    const Record& r = first->first;
    const Value number(static_cast<long long>(plu));
    MirrorWriter().Store(number, Value(Fit(r.name, CpLen)), Value(r.tax), r.price);
    const auto row = MirrorRowOf(number);
    return row ? row->AsArray() : Value::NewArray();
}

Value TP2DS::PluGetAll() {
    // Every mirrored article is marked; each one the device still has is
    // rewritten (and so unmarked) as the pages come in.  Another device's
    // table is read into an empty mirror (ReadArticleTable).
    return ReloadMirror([&](MirrorWriter& mirror) {
        uint64_t next = 1;
        for (;;) {
            // The table read for a receipt expects its end: no box for it.
            if (quietTableEnd_) link_.expectedErrors = {kLastArticle, kEmptyBase, kNoSuchArticle};
            const bool read = Message(0x13, {*PackUnsigned(next, 4)}, Form::Long);
            link_.expectedErrors.clear();
            // A walk that breaks off leaves the mirror as it was.
            if (!read) return EndOfTable(link_);
            std::string page = link_.cBuffer;
            uint64_t last = 0;
            bool any = false;
            while (auto rec = FirstRecord(page)) {
                const Record& r = rec->first;
                mirror.Store(Value(static_cast<long long>(r.plu)), Value(Fit(r.name, CpLen)), Value(r.tax), r.price);
                last = static_cast<uint64_t>(r.plu);
                any = true;
                page.erase(0, rec->second);
            }
            // An empty page, or one that does not move on, is the end of the table.
            if (!any || last + 1 <= next || last >= 0xFFFFFFFFull) return true;
            next = last + 1;
        }
    }, MirrorReadStart());
}

std::optional<bool> TP2DS::HoldsPlu(int64_t plu) {
    const std::vector<int> expected = link_.expectedErrors;
    link_.expectedErrors = {kLastArticle, kEmptyBase, kNoSuchArticle};
    const bool read = Message(0x13, {*PackUnsigned(static_cast<uint64_t>(plu), 4)}, Form::Long);
    link_.expectedErrors = expected;
    if (!read) return EndOfTable(link_) ? std::optional<bool>(false) : std::nullopt;
    const auto first = FirstRecord(link_.cBuffer);
    if (!first) return std::nullopt;
    return first->first.plu == plu;
}

bool TP2DS::PluDel(const Value& ref, bool mirror) {
    const int64_t plu = PluOf(ref);
    if (plu <= 0) return false;
    // A delete whose answer went astray is settled by reading the PLU back:
    // an article no longer there was deleted; one still there is asked to
    // be deleted once more.
    for (int attempt = 0;; ++attempt) {
        if (Message(0x0D, {*PackUnsigned(static_cast<uint64_t>(plu), 4)})) break;
        if (!Unanswered() || StopRequested()) return false;
        const std::optional<bool> held = HoldsPlu(plu);
        if (!held) return false;  // the device does not tell
        if (!*held) break;
        if (attempt >= 1) return false;
    }
    if (mirror) MirrorDelete(Value(static_cast<long long>(plu)));
    return true;
}

std::optional<int64_t> TP2DS::FirstFreePlu(int64_t from, const ReceiptArticle* mine) {
    MirrorWriter mirror;
    int64_t plu = std::max<int64_t>(from, 1);
    const std::vector<int> expected = link_.expectedErrors;
    // A page holds the article asked for, or the next one the device has,
    // and those after it: the first PLU the records skip is free.
    for (int64_t seen = 0; seen < kArticlesAtMost && plu < 0xFFFFFFFFll && !StopRequested();) {
        link_.expectedErrors = {kLastArticle, kEmptyBase, kNoSuchArticle};
        const bool read = Message(0x13, {*PackUnsigned(static_cast<uint64_t>(plu), 4)}, Form::Long);
        link_.expectedErrors = expected;
        if (!read) return EndOfTable(link_) ? std::optional<int64_t>(plu) : std::nullopt;
        std::string page = link_.cBuffer;
        bool any = false;
        while (auto rec = FirstRecord(page)) {
            const Record& r = rec->first;
            any = true;
            ++seen;
            if (r.plu > plu) return plu;
            // The very article, left by a run cut short: programming it
            // again finds it there (PluAddForReceipt).
            if (r.plu == plu && mine && mine->tax.IsWhole() && r.tax == mine->tax.Int() &&
                Bare(r.name) == TrimBlanks(DeviceText(FieldText(mine->name), 0)))
                return plu;
            if (r.plu == plu) {
                // An article programmed on the device's keyboard or by
                // another program: never taken as free; the mirror takes
                // it unless a row already carries its name.
                mirror.Store(Value(static_cast<long long>(plu)), Value(Fit(r.name, CpLen)), Value(r.tax), r.price);
                LogLine("[" + ClassName() + "] PLU " + std::to_string(plu) +
                        " na uredjaju ima artikal koji tabela artikala nije imala");
                ++plu;
            }
            page.erase(0, rec->second);
        }
        if (!any) return std::nullopt;  // an answer without a record tells nothing
    }
    return std::nullopt;
}

bool TP2DS::PluDelAll() {
    // Every article but the test article (PLU 1); a row whose article was
    // deleted gets PLU 0 and goes at the end.
    return DeleteMirroredArticles(
        [this](const Value& plu) {
            return PluDel(Value("#" + NTRIM(plu)), false) ? DeviceDeletion::Deleted : DeviceDeletion::Refused;
        },
        DeletedRows::ThatRow);
}

}  // namespace tervan

namespace tervan {

int64_t TP2DS::PutArticlesRight(int64_t number) {
    // The price and tax group each PLU of the receipt is to be sold at.
    std::map<int64_t, std::pair<int64_t, int64_t>> want;  // PLU -> tax group, price in para
    ForEachStoredLine(number, 0, [&](const StoredLine& l) {
        if (!l.plu.IsWhole() || l.plu.Int() <= 0) return true;
        if (const auto a = MirrorArticle(l.plu)) want[l.plu.Int()] = {a->tax.Int(), ToCents(l.price)};
        return true;
    });
    std::map<int64_t, Record> held;  // what the device holds, page by page
    int64_t readTo = 0;              // the highest PLU of the pages read
    int64_t wrong = 0;
    const std::vector<int> expected = link_.expectedErrors;
    for (const auto& [plu, article] : want) {
        if (plu > readTo) {
            link_.expectedErrors = {kLastArticle, kEmptyBase, kNoSuchArticle};
            const bool read = Message(0x13, {*PackUnsigned(static_cast<uint64_t>(plu), 4)}, Form::Long);
            link_.expectedErrors = expected;
            if (!read) {
                if (link_.Uncertain() || PortGone()) return -1;
                readTo = plu;  // nothing at or after it
                continue;
            }
            std::string page = link_.cBuffer;
            while (auto r = FirstRecord(page)) {
                held[r->first.plu] = r->first;
                readTo = std::max(readTo, r->first.plu);
                page.erase(0, r->second);
            }
            readTo = std::max(readTo, plu);
        }
        const auto it = held.find(plu);
        // An article the device lacks is the sale's to find (the mirror is read again).
        if (it == held.end()) continue;
        const Record& r = it->second;
        const auto [tax, cents] = article;
        if (r.tax == tax && ToCents(r.price) == cents) continue;
        LogLine("Artikal PLU " + std::to_string(plu) + " promenjen na uredjaju, vraca se na cenu i tarifu racuna");
        const std::string p = *PackUnsigned(static_cast<uint64_t>(plu), 4);
        const auto price = PackUnsigned(static_cast<uint64_t>(cents), 4);
        bool right = false;
        if (r.tax == tax) {
            right = price && Message(0x0B, {p, *price}, Form::Long);
        } else if (price) {
            // A tax group is put right by programming the article again
            // under its PLU, with the name the device holds.
            right = Message(0x0D, {p}) &&
                    Message(0x0C, {p, Bare(r.name), std::string(1, static_cast<char>(tax)), *price});
        }
        if (!right && (link_.Uncertain() || PortGone())) return -1;
        if (!right) ++wrong;
    }
    return wrong;
}

}  // namespace tervan
