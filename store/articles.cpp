#include "store/articles.h"

#include <initializer_list>
#include <limits>
#include <vector>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "core/numconv.h"
#include "core/process.h"
#include "store/dbutil.h"

namespace tervan {

namespace {

const char* const kRowOfPlu = "select plu, sifra, naziv, tarifa, cena from artikli where plu=? limit 1;";
const char* const kAllRows = "select plu, sifra, naziv, tarifa, cena from artikli order by plu;";
const char* const kMarkStale = "update artikli set naziv='#DEL#'||naziv where substr(naziv,1,5)<>'#DEL#';";
const char* const kDropStale = "delete from artikli where substr(naziv,1,5)='#DEL#';";
const char* const kDropAll = "delete from artikli;";
const char* const kUnmarkStale =
    "update or ignore artikli set naziv=substr(naziv,6) where substr(naziv,1,5)='#DEL#';";

// A number as its SQL text would give it: rounded to its own places.
Value WrittenValue(const Value& v) { return v.IsNumber() && !v.IsWhole() ? Round(v, v.Places()) : v; }

std::vector<SqParam> Params(std::initializer_list<Value> values) {
    std::vector<SqParam> out;
    for (const Value& v : values) out.emplace_back(WrittenValue(v));
    return out;
}

bool Run(const char* sql, std::initializer_list<Value> values = {}) {
    const SqLiteRef db = oSq();
    return db && db->ExecBound(sql, Params(values)) == SQ_OK;
}

// The rows of a query, at most `most`, each column numeric or text by its
// value in the first row.  A query that cannot be prepared shows the box of
// a result set that cannot load when `box` is set, and gives no rows.
std::vector<std::vector<Value>> Rows(const char* sql, std::initializer_list<Value> values, bool box,
                                     size_t most = std::numeric_limits<size_t>::max()) {
    std::vector<std::vector<Value>> rows;
    const SqLiteRef db = oSq();
    std::unique_ptr<SqStatement> st;
    if (db) st = std::make_unique<SqStatement>(*db, sql);
    if (!st || !st->Ok() || st->Bind(Params(values)) != SQ_OK) {
        if (box) Alert(std::string("Neispravan SQL Query\r\n") + sql, Utf8ToCp852("Greška [SqTable:Create]"));
        return rows;
    }
    std::vector<bool> numeric;
    while (rows.size() < most && st->Step() == SQ_ROW) {
        const int n = st->ColCount();
        if (numeric.empty())
            for (int i = 0; i < n; ++i) numeric.push_back(st->ColType(i) == SQ_INTEGER || st->ColType(i) == SQ_FLOAT);
        std::vector<Value> row;
        for (int i = 0; i < n; ++i) {
            if (numeric[static_cast<size_t>(i)]) {
                const Value v = st->ColNumber(i);
                row.push_back(v.IsNumber() && v.Num() != 0 ? v : Value(0));
            } else {
                const Value v = st->ColString(i);
                row.push_back(v.IsText() && v.Str().find_first_not_of(" \t\r\n") != std::string::npos ? v : Value(""));
            }
        }
        rows.push_back(std::move(row));
    }
    st->Reset();
    return rows;
}

// The first column of a query that yields exactly one row, when it is a
// number; NIL otherwise.  No box.
Value OneNumber(const char* sql, std::initializer_list<Value> values = {}) {
    const Value v = store::OneValue(sql, Params(values));
    return v.IsNumber() ? v : Value();
}

MirrorRow RowOf(const std::vector<Value>& r) { return MirrorRow{r[0], r[1], r[2], r[3], r[4]}; }

// The row (other than row id `except`, when given) that already carries a
// name: the table keeps one row per name.
const char* const kHolderOfName = "select plu from artikli where naziv=? and rowid is not ? limit 1;";

// The PLU of the row `st` (kHolderOfName) finds for `name`; NIL for none.
Value HolderOfName(SqStatement& st, const Value& name, const Value& except) {
    Value plu;
    if (st.Ok() && st.Bind({WrittenValue(name), WrittenValue(except)}) == SQ_OK && st.Step() == SQ_ROW)
        plu = st.ColType(0) == SQ_NULL ? Value(0) : st.ColNumber(0);
    st.Reset();
    return plu;
}

// A device article the mirror does not take: its name is another row's.
void LogNameHeld(const Value& plu, const Value& name, const Value& holder) {
    std::string shown = TrimBlanks(name.IsText() ? name.Str() : std::string());
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    LogLine("Tabela artikala: artikal PLU " + NTRIM(plu) + " \"" + shown +
            "\" se ne upisuje, isti naziv ima PLU " + NTRIM(holder));
}

}  // namespace

Value MirrorRow::AsArray() const { return Value::NewArray({plu, code, name, tax, price}); }

Value MirrorPluOfCode(const std::string& code) {
    return OneNumber("select plu from artikli where sifra=?;", {Value(code)});
}

std::optional<MirrorRow> MirrorRowOf(const Value& plu, bool box) {
    const auto rows = Rows(kRowOfPlu, {plu}, box, 1);
    if (rows.empty()) return std::nullopt;
    return RowOf(rows.front());
}

Value MirrorRows() {
    Value all = Value::NewArray();
    for (const auto& r : Rows(kAllRows, {}, true)) all.Arr()->push_back(RowOf(r).AsArray());
    return all;
}

Value MirrorTopPlu() { return OneNumber("select max(plu) from artikli;"); }

int64_t MirrorCount() {
    const Value n = OneNumber("select count(*) from artikli;");
    return n.IsNumber() ? n.Int() : -1;
}

bool MirrorHoldsName(const Value& name) {
    const Value n = OneNumber("select count(*) from artikli where naziv=?;", {name});
    return n.IsNumber() && n.Int() > 0;
}

bool MirrorHolds(const Value& plu, const Value& name) {
    const Value n = OneNumber("select count(*) from artikli where plu=? and naziv=?;", {plu, name});
    return n.IsNumber() && n.Int() > 0;
}

int64_t MirrorAppend(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
    const SqLiteRef db = oSq();
    if (!db) return 0;
    SqStatement held(*db, kHolderOfName);
    if (const Value holder = HolderOfName(held, name, Value()); !holder.IsNil()) {
        LogNameHeld(plu, name, holder);
        return 0;
    }
    if (!Run("insert into artikli (plu,sifra,naziv,tarifa,cena) values (?,?,?,?,?);", {plu, code, name, tax, price}))
        return 0;
    return oSq()->LastRowId();
}

bool MirrorSetPrice(const Value& plu, const Value& price) {
    return Run("update artikli set cena=? where plu=?;", {price, plu});
}

bool MirrorDelete(const Value& plu) { return Run("delete from artikli where plu=?;", {plu}); }

bool MirrorDeleteAllButTest() { return Run("delete from artikli where plu>1 or plu=0;"); }

std::map<int64_t, std::string> MirrorNamesByPlu() {
    std::map<int64_t, std::string> names;
    for (const auto& r : Rows("select plu, naziv from artikli where substr(naziv,1,5)<>'#DEL#';", {}, true))
        names.emplace(r[0].Int(), r[1].Str());
    return names;
}

MirrorWriter::MirrorWriter(NameHeld held) : db_(oSq()), held_(held) {
    if (!db_) return;
    find_ = std::make_unique<SqStatement>(*db_, "select rowid from artikli where plu=? limit 1;");
    holder_ = std::make_unique<SqStatement>(*db_, kHolderOfName);
    drop_ = std::make_unique<SqStatement>(*db_, "delete from artikli where rowid=?;");
    update_ = std::make_unique<SqStatement>(*db_, "update artikli set naziv=?,tarifa=?,cena=? where rowid=?;");
    insert_ = std::make_unique<SqStatement>(*db_, "insert into artikli (plu,sifra,naziv,tarifa,cena) values (?,'',?,?,?);");
}

MirrorWriter::~MirrorWriter() = default;

bool MirrorWriter::Store(const Value& plu, const Value& name, const Value& tax, const Value& price) {
    if (!db_) return false;
    const Value number = store::NumberOr0(plu);
    // The first row of this PLU that the database yields.
    Value rowId;
    if (find_->Ok() && find_->Bind({WrittenValue(number)}) == SQ_OK && find_->Step() == SQ_ROW &&
        (find_->ColType(0) == SQ_INTEGER || find_->ColType(0) == SQ_FLOAT))
        rowId = find_->ColNumber(0);
    find_->Reset();
    if (held_ == NameHeld::Skipped) {
        if (const Value holder = HolderOfName(*holder_, name, rowId); !holder.IsNil()) {
            // Not mirrored; nor is what the PLU's row said it held.
            if (rowId.IsNumber()) drop_->Exec({rowId});
            if (logged_.insert(number.Int()).second) LogNameHeld(number, name, holder);
            return false;
        }
    }
    if (rowId.IsNumber())
        return update_->Exec({name, store::NumberOr0(tax), store::NumberOr0(price), rowId}) == SQ_OK;
    return insert_->Exec({number, name, store::NumberOr0(tax), store::NumberOr0(price)}) == SQ_OK;
}

Value ReloadMirror(const std::function<bool(MirrorWriter&)>& read, MirrorStart start) {
    // The whole reload lands at once: a run cut short in the middle (a
    // kill) leaves the mirror as it was, never half marked.
    store::SqTransaction whole(oSq());
    Run(start == MirrorStart::Empty ? kDropAll : kMarkStale);
    bool complete = false;
    {
        MirrorWriter writer;
        complete = read(writer);
    }
    if (!complete) {
        // Undone as a whole when the transaction began (the destructor);
        // without one the marks are taken off again.
        if (!whole.Begun() && start == MirrorStart::Kept) Run(kUnmarkStale);
        return Value();
    }
    Run(kDropStale);
    if (whole.Begun() && !whole.Commit()) return Value();
    return MirrorRows();
}

bool DeleteMirroredArticles(const std::function<DeviceDeletion(const Value& plu)>& remove, DeletedRows rows,
                            const std::function<bool()>& begin) {
    const auto held = Rows("select plu, rowid from artikli where plu>1 order by plu;", {}, true);
    if (begin && !begin()) return false;
    bool all = true;
    {
        const SqLiteRef db = oSq();
        std::unique_ptr<SqStatement> zero;
        if (db)
            zero = std::make_unique<SqStatement>(*db, rows == DeletedRows::OfPlu
                                                          ? "update artikli set plu=0 where plu=?;"
                                                          : "update artikli set plu=0 where rowid=?;");
        for (const auto& r : held) {
            const DeviceDeletion done = remove(r[0]);
            if (done == DeviceDeletion::Deleted) {
                if (zero) zero->Exec({WrittenValue(rows == DeletedRows::OfPlu ? r[0] : r[1])});
                continue;
            }
            all = false;
            if (done == DeviceDeletion::Silent) break;
        }
    }
    Run("delete from artikli where plu=0;");
    return all;
}

}  // namespace tervan
