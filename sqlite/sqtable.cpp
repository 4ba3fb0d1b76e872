/*
 * Loads the whole result of one SQL query into `Data` and walks it with the cursor `cur_`, counted
 * from 1, with `rows_` as the true row count. Create fixes the column names and letters, then
 * fills the rows; column reads, sorting and seeking work on that memory without going back to the
 * database. The editing methods write to the table by the current row's "oid", read the changed
 * row again through the query, and then tell the listeners. Create has to run first, since it sets
 * up the columns that the others look up. Call offers the same operations by name, for callers
 * that hold the object without its type.
 */
#include "sqlite/sqtable.h"

#include <algorithm>

#include "base/codepage.h"
#include "base/message.h"
#include "base/settings.h"
#include "sqlite/sqcall.h"

namespace tervan {

namespace {

// Titles and texts are written here in UTF-8 and shown in code page 852.
std::string Title(const char* utf8) { return Utf8ToCp852(utf8); }

// A value that reads as "nothing": NIL, a text of only blanks, tabs, CR and
// LF, the number 0, false, the blank date, an empty array.
bool IsEmptyValue(const Value& v) {
    // Get uses this to decide when a cell reads as its column's blank: a text of three spaces
    // comes out as "". Kinds not listed count as filled.
    switch (v.kind()) {
        case Value::Kind::Nil: return true;
        case Value::Kind::Text: return v.Str().find_first_not_of(" \t\r\n") == std::string::npos;
        case Value::Kind::Number: return v.Num() == 0;
        case Value::Kind::Logical: return !v.Log();
        case Value::Kind::Date: return v.Dt().Blank();
        case Value::Kind::Array: return v.Len() == 0;
        default: return false;
    }
}

// The column letter a declared type implies, for a result without rows.
char LetterOfDeclType(const std::string& declared) {
    // "INT" is looked for first, so a type that holds both "INT" and "CHAR" is numeric.
    // "VARCHAR(20)" gives 'C' and "DECIMAL(10,2)" falls through to 'N'. An empty type, as the
    // engine reports for an expression, gives 'C'.
    const std::string t = Upper(declared);
    if (t.find("INT") != std::string::npos) return 'N';
    if (t.empty() || t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
        t.find("TEXT") != std::string::npos || t.find("BLOB") != std::string::npos)
        return 'C';
    return 'N';  // REAL, FLOAT, DOUBLE, NUMERIC and the like
}

// Places values of different kinds in a fixed order, so that a column of mixed kinds can still be
// sorted. Kinds that share rank 5 count as equal in Less.
int KindRank(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil: return 0;
        case Value::Kind::Number: return 1;
        case Value::Kind::Date: return 2;
        case Value::Kind::Logical: return 3;
        case Value::Kind::Text: return 4;
        default: return 5;
    }
}

// Order of the index sort: NIL first, numbers by value, texts by the
// installed collation, dates by day, false before true.
bool Less(const Value& a, const Value& b) {
    // Values are compared only within one rank; otherwise the rank decides, so NIL comes before
    // -5, and any number before any text. Equal values must give false both ways round, which the
    // sort relies on.
    const int ra = KindRank(a), rb = KindRank(b);
    if (ra != rb) return ra < rb;
    switch (a.kind()) {
        case Value::Kind::Number: return a.Num() < b.Num();
        case Value::Kind::Date: return a.Dt() < b.Dt();
        case Value::Kind::Logical: return !a.Log() && b.Log();
        case Value::Kind::Text: return CompareCollated(a.Str(), b.Str()) < 0;
        default: return false;
    }
}

}  // namespace

// `edit_` is set from `Table`, which is declared earlier in the class and is therefore already
// built here. An empty table name means view mode.
TSqTable::TSqTable(SqLiteRef db, const Value& query, const Value& table)
    : Query(query.IsNil() ? Value("") : query), Table(table.Str()), db_(std::move(db)), edit_(!Table.empty()) {}

// Leaves the blank row in `Data` while `rows_` is 0, so the size of `Data` does not tell whether
// there are rows. `blank_` must already hold the columns' blanks. `found_` is not touched here;
// the callers run GoTop afterwards, which sets it.
void TSqTable::ClearRows() {
    Data->clear();
    Data->push_back(Value(blank_));
    cur_ = 0;
    rows_ = 0;
    eof_ = true;
    bof_ = true;
}

// The column's letter, not the type of the single cell, picks the reading, so a column is read the
// same way in each row. NULL becomes NIL on both paths.
Value TSqTable::ReadValue(const SqStatement& st, int col, char letter) const {
    return letter == 'N' ? st.ColNumber(col) : st.ColString(col);
}

TSqTable& TSqTable::Create(SqLiteRef db, const Value& query, const Value& table) {
    if (db) db_ = std::move(db);
    if (!query.IsNil()) Query = query;
    if (!table.IsNil()) Table = table.Str();
    // The mode is settled here, so a name put straight into the public `Table` takes effect at the
    // next Create.
    edit_ = !Table.empty();
    destroyed_ = false;
    // A second Create starts afresh.
    column_.clear();
    blank_ = std::make_shared<Array>();
    const std::string title = Title("Greška [SqTable:Create]");

    // A query object is let through untested, as its text comes from its "RESULT" member; if that
    // is empty, the statement check below catches it.
    if (!Query.IsObject() && Query.Str().empty()) {
        ClearRows();
        Alert("Prazan SQL Query", title);
    } else {
        const std::string sql = SqlText(Query);
        std::unique_ptr<SqStatement> st;
        if (db_) st = std::make_unique<SqStatement>(*db_, sql);
        if (!st || !st->Ok()) {
            ClearRows();
            Alert("Neispravan SQL Query\r\n" + SqlText(Query), title);
        } else {
            const int n = st->ColCount();
            // The first step comes before the columns are described, because the engine can tell a
            // value's type only while it stands on a row.
            const bool any = st->Step() == SQ_ROW;
            for (int i = 0; i < n; ++i) {
                // The first row's value decides the letter; without rows the
                // declared type does, so the columns still read as "" or 0.
                char letter = 'C';
                if (any) {
                    const int type = st->ColType(i);
                    // NULL, text and blob in the first row all give 'C', and that holds for the
                    // whole column: numbers in later rows are then read as texts.
                    letter = (type == SQ_INTEGER || type == SQ_FLOAT) ? 'N' : 'C';
                } else {
                    letter = LetterOfDeclType(st->ColDeclType(i));
                }
                column_.push_back({st->ColName(i), letter});
                // `blank_` grows in step with `column_`, so that the blank row has one cell per
                // column when ClearRows puts it into `Data`.
                blank_->push_back(letter == 'N' ? Value(0) : Value(""));
            }
            if (!any) {
                ClearRows();
            } else {
                Data->clear();
                // The statement already stands on the first row, so the row is read before the
                // next step; stepping first would lose it.
                do {
                    Array row;
                    row.reserve(static_cast<size_t>(n));
                    for (int i = 0; i < n; ++i) row.push_back(ReadValue(*st, i, column_[static_cast<size_t>(i)].letter));
                    Data->push_back(Value::NewArray(std::move(row)));
                } while (st->Step() == SQ_ROW);
                rows_ = static_cast<int64_t>(Data->size());
                cur_ = 1;
                eof_ = bof_ = false;
            }
        }
    }
    GoTop();
    // Set after a refused query too: it tells that Create has run, not that the query succeeded.
    created_ = true;
    return *this;
}

void TSqTable::Destroy() {
    // A new array takes the place of the old one, so a holder of the former `Data` keeps its rows.
    // Create, in contrast, clears and refills the array in place.
    Data = std::make_shared<Array>();
    Query = Value();
    Table.clear();
    RegisterEvent.clear();
    // Gives up this object's share of the connection. As the query is gone too, a later Create
    // needs both passed again.
    db_.reset();
    column_.clear();
    blank_ = std::make_shared<Array>();
    edit_ = false;
    cur_ = rows_ = 0;
    eof_ = bof_ = found_ = false;
    created_ = false;
    destroyed_ = true;
}

// Three answers: NIL after Destroy, false before the first Create, true after it.
Value TSqTable::IsCreated() const { return destroyed_ ? Value() : Value(created_); }

// ---- cursor -----------------------------------------------------------------

TSqTable& TSqTable::GoTop() {
    // `bof_` is set while the cursor stands on the first row. Without rows both end flags are true
    // and `cur_` is 0, though RecNo still yields 1.
    if (rows_ > 0) {
        cur_ = 1;
        bof_ = true;
        eof_ = false;
        found_ = true;
    } else {
        cur_ = 0;
        bof_ = eof_ = true;
        found_ = false;
    }
    return *this;
}

// There is no position past the last row: `eof_` is true while the cursor stands on it and its
// cells can still be read.
TSqTable& TSqTable::GoBottom() {
    if (rows_ == 0) return GoTop();
    cur_ = rows_;
    bof_ = false;
    eof_ = true;
    found_ = true;
    return *this;
}

// A number outside the result goes to the nearer end and sets that end's flag; one inside clears
// both. With 4 rows, GoTo(9) stands on row 4 with `eof_` true, GoTo(4) on the same row with `eof_`
// false.
void TSqTable::GoTo(int64_t row) {
    if (row < 1) {
        GoTop();
    } else if (row > rows_) {
        GoBottom();
    } else {
        cur_ = row;
        bof_ = eof_ = false;
        found_ = true;
    }
}

// Yields the steps really made, with their sign. From row 8 of 10, Skip(5) aims at 13, stops on
// row 10, sets `eof_` and yields 2; Skip(-9) aims at -1, stops on row 1, sets `bof_` and yields
// -7. Reaching an end exactly sets no flag.
int64_t TSqTable::Skip(int64_t count) {
    if (rows_ == 0) return 0;
    const int64_t t = cur_ + count;
    int64_t moved = count;
    if (t < 1) {
        moved = 1 - cur_;
        cur_ = 1;
        bof_ = true;
        eof_ = false;
    } else if (t > rows_) {
        moved = rows_ - cur_;
        cur_ = rows_;
        bof_ = false;
        eof_ = true;
    } else {
        cur_ = t;
        bof_ = eof_ = false;
    }
    found_ = true;
    return moved;
}

int64_t TSqTable::Skipper(int64_t count) {
    // Also guards the division below. With 50 rows a count of 3 becomes 3 * 100 / 50 = 6 rows.
    if (rows_ == 0) return 0;
    return Skip(count * 100 / rows_);
}

// A whole percentage, rounded down: row 1 of 300 gives 0, the last row 100. Because of the
// rounding, GoPosition need not lead back to the same row: row 2 of 3 gives 66, and 3 * 66 / 100
// is row 1.
int64_t TSqTable::Position() const { return rows_ > 0 ? RecNo() * 100 / rows_ : 0; }

int64_t TSqTable::GoPosition(int64_t percent) {
    // The empty result has to leave here, as std::clamp needs a lower bound no greater than the
    // upper one, and the bounds would be 1 and 0.
    if (rows_ == 0) {
        cur_ = 0;
        return cur_;
    }
    // A position below the first row stands on the first row.
    cur_ = std::clamp<int64_t>(rows_ * percent / 100, 1, rows_);
    return cur_;
}

// ---- columns ----------------------------------------------------------------

const Value* TSqTable::CurrentCell(int n) const {
    // Testing `rows_` keeps the blank row from being handed out as a real one; the size of `Data`
    // is tested as well because that member is public. The pointer leads into the row itself and
    // holds until the row or `Data` changes.
    if (rows_ < 1 || cur_ < 1 || cur_ > rows_ || static_cast<size_t>(cur_) > Data->size()) return nullptr;
    const Value& row = (*Data)[static_cast<size_t>(cur_ - 1)];
    if (!row.IsArray() || n < 1 || static_cast<size_t>(n) > row.Arr()->size()) return nullptr;
    return &(*row.Arr())[static_cast<size_t>(n - 1)];
}

Value TSqTable::Get(const Value& column) const {
    int idx = 0;
    if (column.IsText()) {
        const std::string key = Lower(column.Str());
        // Stops at the first match, so of two columns with the same name the left one is read.
        for (size_t i = 0; i < column_.size() && idx == 0; ++i)
            if (column_[i].name == key) idx = static_cast<int>(i) + 1;
    } else if (column.IsNumber() && column.Num() >= 1 && column.Num() <= ColCount()) {
        idx = static_cast<int>(column.Int());
    }
    if (idx == 0) return Value("NIL");
    const Value blank = column_[static_cast<size_t>(idx - 1)].letter == 'N' ? Value(0) : Value("");
    const Value* cell = CurrentCell(idx);
    // No current row, NIL and an empty value all read as the column's blank, so a caller cannot
    // tell NULL from "" or 0 here; GetRow keeps the difference.
    return cell == nullptr || IsEmptyValue(*cell) ? blank : *cell;
}

void TSqTable::SetNoIVar(const std::string& name, const Value& value) {
    // Changes the row in memory only; the table is written by Update. An unknown name, or a result
    // without rows, is passed over silently, and the blank row stays as it is.
    const int n = ColPos(name);
    if (n > 0 && CurrentCell(n)) (*(*Data)[static_cast<size_t>(cur_ - 1)].Arr())[static_cast<size_t>(n - 1)] = value;
}

// The values go through Get, so NULL comes out as "" or 0, and without rows each pair still
// appears with its blank.
Value TSqTable::GetData(const std::string& prefix) const {
    Array out;
    for (int i = 1; i <= ColCount(); ++i)
        out.push_back(Value::NewArray({prefix + column_[static_cast<size_t>(i - 1)].name, Get(Value(i))}));
    return Value::NewArray(std::move(out));
}

Value TSqTable::GetRow() const {
    if (rows_ == 0 || cur_ < 1 || cur_ > rows_) return Value();
    return (*Data)[static_cast<size_t>(cur_ - 1)];
}

Value TSqTable::Block(int n) {
    // The block holds a weak reference, so it does not keep the table alive and yields NIL once
    // the table is gone. The object must be owned by a shared_ptr, as New makes it; otherwise the
    // reference is empty from the start.
    std::weak_ptr<Object> self = weak_from_this();
    return Value::Block([self, n](const std::vector<Value>&) -> Value {
        auto obj = self.lock();
        if (!obj) return Value();
        auto* t = static_cast<TSqTable*>(obj.get());
        // Without rows the blank row is read. `Data` is empty before Create and after Destroy,
        // when there is no front element to take.
        const Value row = t->RowCount() == 0 ? (t->Data->empty() ? Value() : t->Data->front())
                                             : t->Data->at(static_cast<size_t>(t->RecNo() - 1));
        // A negative number is raised to 0 first, as the cast would turn it into a huge index.
        return row.At(static_cast<size_t>(n > 0 ? n : 0));
    });
}

Value TSqTable::ImgBlock(int n, const Value& idle, const Value& yes, const Value& no) {
    std::weak_ptr<Object> self = weak_from_this();
    return Value::Block([self, n, idle, yes, no](const std::vector<Value>&) -> Value {
        auto obj = self.lock();
        if (!obj) return idle;
        auto* t = static_cast<TSqTable*>(obj.get());
        // The cell is taken raw instead of through Get, which would turn NIL into a blank and
        // leave no way to tell `idle` from `no`.
        const Value* cell = t->CurrentCell(n);
        if (cell == nullptr || cell->IsNil()) return idle;
        return cell->Log() ? yes : no;
    });
}

std::string TSqTable::ColName(int n) const {
    return n >= 1 && n <= ColCount() ? column_[static_cast<size_t>(n - 1)].name : "";
}

// Both names are lowered, so case does not matter. 0 means no such column, which SetNoIVar relies
// on.
int TSqTable::ColPos(const std::string& name) const {
    const std::string key = Lower(name);
    for (size_t i = 0; i < column_.size(); ++i)
        if (Lower(column_[i].name) == key) return static_cast<int>(i) + 1;
    return 0;
}

Value TSqTable::Structure() const {
    Array out;
    for (const Col& c : column_) out.push_back(Value::NewArray({c.name, std::string(1, c.letter), 0, 0}));
    return Value::NewArray(std::move(out));
}

// ---- index and seek ---------------------------------------------------------

int TSqTable::IndexOn(const Value& column, const std::string& order) {
    // Cleared before the search, so a failed lookup leaves no index behind and the next Seek shows
    // its message.
    Idx = 0;
    if (column.IsText()) {
        const std::string key = Upper(column.Str());
        for (size_t i = 0; i < column_.size() && Idx == 0; ++i)
            if (Upper(column_[i].name) == key) Idx = static_cast<int>(i) + 1;
    } else if (column.IsNumber() && column.Num() >= 1 && column.Num() <= ColCount()) {
        Idx = static_cast<int>(column.Int());
    }
    if (Idx == 0) return 0;
    const bool descending = Upper(order.substr(0, 3)) == "DES";
    const size_t k = static_cast<size_t>(Idx);
    if (rows_ > 0) {
        std::stable_sort(Data->begin(), Data->end(), [k, descending](const Value& a, const Value& b) {
            // Descending order swaps the two rows instead of negating the result: a negated Less
            // would call equal rows smaller both ways, which the sort does not allow. Equal rows
            // thus keep their order in both directions. NIL cells come first ascending and last
            // descending.
            return descending ? Less(b.At(k), a.At(k)) : Less(a.At(k), b.At(k));
        });
    }
    // The old row number would now point at some other row, so the cursor starts again from the
    // top.
    GoTop();
    return Idx;
}

bool TSqTable::Seek(const Value& value) {
    if (Idx <= 0) {
        Alert("Nema aktivnog indeksa u DataSet-u.", Title("Greška [SqTable:Seek]"));
        return found_;
    }
    // Walks the rows from the first one without relying on their sorted order, so a row appended
    // after the sort is found too. Without a match the cursor stays where it was.
    for (int64_t i = 1; i <= rows_; ++i) {
        if ((*Data)[static_cast<size_t>(i - 1)].At(static_cast<size_t>(Idx)) == value) {
            cur_ = i;
            found_ = true;
            return true;
        }
    }
    found_ = false;
    return false;
}

void TSqTable::SendEvent(int code) {
    // Works on a copy, so a listener may add or remove listeners while it handles the event
    // without upsetting this loop.
    const std::vector<ObjectRef> listeners = RegisterEvent;
    for (const ObjectRef& l : listeners)
        if (l) l->Call("HandleEvent", {Value(kEventNumber), Value(code)});
}

// ---- editing ----------------------------------------------------------------

bool TSqTable::ViewRefused(const std::string& title) const {
    // Shows the message itself, so the editing methods just return false.
    if (edit_) return false;
    Alert("Operacija nije dozvoljena u View modu !", title);
    return true;
}

// Takes the first row the query yields, so the query object has to narrow itself by the "OID" set
// here. On failure `row` is left as it was.
bool TSqTable::ReRead(const Value& rowId, Array& row) {
    if (!db_) return false;
    const bool templ = Query.IsObject();
    if (templ) Query.Obj()->SetNoIVar("OID", rowId);
    bool got = false;
    {
        // The inner block ends the statement, and with it its read of the database, before the
        // method goes on.
        SqStatement st(*db_, SqlText(Query));
        if (st.Ok() && st.Step() == SQ_ROW) {
            // The new row gets exactly ColCount() cells, read by the letters Create settled:
            // surplus columns are ignored and lacking ones become NIL.
            const int n = std::min(ColCount(), st.ColCount());
            row.clear();
            for (int i = 0; i < ColCount(); ++i)
                row.push_back(i < n ? ReadValue(st, i, column_[static_cast<size_t>(i)].letter) : Value());
            got = true;
        }
    }
    // Put back whether or not a row came, so the query object is not left narrowed to this one
    // row.
    if (templ) Query.Obj()->SetNoIVar("OID", Value(0));
    return got;
}

TSqTable::Fields TSqTable::FieldsOf(const ObjectRef& record) {
    Fields f;
    // A null reference or an object of another class gives empty lists, which the callers pass on
    // as they are.
    if (!record || record->ClassName() != "TType") return f;
    const Value pairs = record->Call("GetData", {});
    for (size_t i = 1; i <= pairs.Len(); ++i) {
        f.names.push_back(Lower(pairs.At(i).At(1).Str()));
        f.values.push_back(pairs.At(i).At(2));
    }
    return f;
}

bool TSqTable::Append(const std::vector<std::string>& names, const std::vector<Value>& values) {
    if (ViewRefused(Title("Greška [SqTable:Append]"))) return false;
    // The result is the new row's id, and 0 or less means that nothing was added. The id then
    // serves to read the row back.
    const int64_t r = SQAPPEND(db_, Table, names, values);
    if (r <= 0) return false;
    Array row;
    // If the query does not yield the new row, it is missing from `Data`, yet the table has it:
    // the event is still sent and the result is true.
    if (ReRead(Value(static_cast<long long>(r)), row)) {
        // The blank row of an empty result gives way to the first real one.
        if (rows_ == 0) Data->clear();
        Data->push_back(Value::NewArray(std::move(row)));
        // Must come before GoBottom, which takes the cursor from `rows_`. The new row goes to the
        // end even when the rows are sorted.
        ++rows_;
        GoBottom();
    }
    SendEvent(EvAppend);
    return true;
}

bool TSqTable::Append(const ObjectRef& record) {
    const Fields f = FieldsOf(record);
    return Append(f.names, f.values);
}

bool TSqTable::Update(const std::vector<std::string>& names, const std::vector<Value>& values) {
    if (ViewRefused(Title("Greška [SqTable:Update]"))) return false;
    // The row number and the id are taken before the write, and the row read back replaces the one
    // at that number, so the cursor and the order of rows stay as they were.
    const int64_t n = RecNo();
    const Value r = Get(Value("oid"));
    if (!SQUPDATE(db_, Table, r, names, values)) return false;
    Array row;
    if (ReRead(r, row) && n >= 1 && n <= rows_) (*Data)[static_cast<size_t>(n - 1)] = Value::NewArray(std::move(row));
    SendEvent(EvUpdate);
    return true;
}

bool TSqTable::Update(const ObjectRef& record) {
    const Fields f = FieldsOf(record);
    return Update(f.names, f.values);
}

bool TSqTable::Delete() {
    if (ViewRefused(Title("Greška [SqTable:Delete]"))) return false;
    if (rows_ < 1 || cur_ < 1 || cur_ > rows_) return false;
    if (!SQDELETE(db_, Table, Get(Value("oid")))) return false;
    // Removing the last remaining row brings back the blank row, as `Data` holds one whenever a
    // loaded result is empty.
    if (rows_ == 1) {
        ClearRows();
        GoTop();
    } else {
        Data->erase(Data->begin() + (cur_ - 1));
        --rows_;
        // The row after the deleted one has moved into its place, so the same number is kept.
        // Deleting row 5 of 5 leaves `rows_` at 4, and the cursor goes to row 4.
        GoTo(std::min(cur_, rows_));
    }
    SendEvent(EvDelete);
    return true;
}

bool TSqTable::RefreshCurrent() {
    if (ViewRefused("Paznja")) return false;
    const int64_t n = RecNo();
    // Without an "oid" column this is the text "NIL", and for an empty cell a blank; the number
    // test below turns both away before the query runs.
    const Value r = Get(Value("oid"));
    // Without a current row there is nothing to read again.
    if (rows_ < 1 || n < 1 || n > rows_ || !r.IsNumber() || r.Num() <= 0) return false;
    Array row;
    // Unlike in Update, a row that cannot be read back counts as failure: the old row stays and no
    // event is sent.
    if (!ReRead(r, row)) return false;
    (*Data)[static_cast<size_t>(n - 1)] = Value::NewArray(std::move(row));
    SendEvent(EvRefresh);
    return true;
}

namespace {

// Anything but a TSqLite object gives null, which Create takes as "keep the current connection",
// while "INIT" stores it as it is.
SqLiteRef ConnectionArg(const Value& v) {
    return v.IsObject() ? std::dynamic_pointer_cast<TSqLite>(v.Obj()) : nullptr;
}

// Names and values of an editing call: a TType record, or an array of names
// and an array of values.
bool EditArgs(const std::vector<Value>& args, std::vector<std::string>& names, std::vector<Value>& values) {
    if (args.size() < 2 || !args[0].IsArray() || !args[1].IsArray()) return false;
    for (const Value& n : *args[0].Arr()) names.push_back(n.Str());
    values.assign(args[1].Arr()->begin(), args[1].Arr()->end());
    return true;
}

}  // namespace

Value TSqTable::Call(const std::string& method, const std::vector<Value>& args) {
    const std::string m = Upper(method);
    // A missing argument reads as NIL, so the methods' own defaults apply to short argument lists
    // as well.
    auto arg = [&args](size_t i) { return i < args.size() ? args[i] : Value(); };
    // Throws if no shared_ptr owns the object, whichever method is asked for.
    const Value self(shared_from_this());
    // Replaces the connection, query and table even when they are NIL, where "CREATE" keeps the
    // current ones. Rows already loaded stay until "CREATE" runs.
    if (m == "INIT") {
        db_ = ConnectionArg(arg(0));
        Query = arg(1).IsNil() ? Value("") : arg(1);
        Table = arg(2).Str();
        edit_ = !Table.empty();
        return self;
    }
    if (m == "CREATE") {
        Create(ConnectionArg(arg(0)), arg(1), arg(2));
        return self;
    }
    if (m == "DESTROY") {
        Destroy();
        return Value();
    }
    if (m == "EMPTY") return Value(Empty());
    if (m == "REFRESH") return self;
    if (m == "APPEND" || m == "UPDATE") {
        const bool append = m == "APPEND";
        // An object as first argument is taken as a record; otherwise two arrays are expected, and
        // without them the result is false and no message is shown.
        if (arg(0).IsObject()) return Value(append ? Append(arg(0).Obj()) : Update(arg(0).Obj()));
        std::vector<std::string> names;
        std::vector<Value> values;
        if (!EditArgs(args, names, values)) return Value(false);
        return Value(append ? Append(names, values) : Update(names, values));
    }
    if (m == "DELETE") return Value(Delete());
    if (m == "REFRESHCURRENT") return Value(RefreshCurrent());
    if (m == "GOTOP") return Value(GoTop().shared_from_this());
    if (m == "GOBOTTOM") return Value(GoBottom().shared_from_this());
    if (m == "GOTO") {
        GoTo(arg(0).Int());
        return Value();
    }
    // Only a missing count means 1; a given 0 is passed on as 0.
    if (m == "SKIP") return Value(static_cast<long long>(Skip(arg(0).IsNil() ? 1 : arg(0).Int())));
    if (m == "EOF") return Value(Eof());
    if (m == "BOF") return Value(Bof());
    if (m == "FOUND") return Value(Found());
    if (m == "RECNO") return Value(static_cast<long long>(RecNo()));
    if (m == "ROWCOUNT") return Value(static_cast<long long>(RowCount()));
    if (m == "SKIPPER") return Value(static_cast<long long>(Skipper(arg(0).Int())));
    if (m == "POSITION") return Value(static_cast<long long>(Position()));
    if (m == "GOPOSITION") return Value(static_cast<long long>(GoPosition(arg(0).Int())));
    if (m == "GET" || m == "GETFIELD") return Get(arg(0));
    if (m == "GETNOIVAR") return GetNoIVar(arg(0).Str());
    if (m == "SETNOIVAR") {
        SetNoIVar(arg(0).Str(), arg(1));
        return Value();
    }
    if (m == "GETDATA") return GetData(arg(0).Str());
    if (m == "GETROW") return GetRow();
    if (m == "BLOCK") return Block(static_cast<int>(arg(0).Int()));
    // NIL arguments get the same numbers that ImgBlock has as its defaults, since passing NIL on
    // would override those defaults.
    if (m == "IMGBLOCK")
        return ImgBlock(static_cast<int>(arg(0).Int()), arg(1).IsNil() ? Value(22) : arg(1),
                        arg(2).IsNil() ? Value(21) : arg(2), arg(3).IsNil() ? Value(20) : arg(3));
    if (m == "COLCOUNT") return Value(ColCount());
    if (m == "COLNAME") return Value(ColName(static_cast<int>(arg(0).Int())));
    if (m == "COLPOS") return Value(ColPos(arg(0).Str()));
    if (m == "STRUCTURE") return Structure();
    if (m == "INDEXON") return Value(IndexOn(arg(0), arg(1).IsNil() ? "ASCENDING" : arg(1).Str()));
    if (m == "SEEK") return Value(Seek(arg(0)));
    if (m == "ZAP") return Zap();
    if (m == "EXPORT") return Export(arg(0), arg(1), arg(2));
    if (m == "SENDEVENT") {
        SendEvent(static_cast<int>(arg(0).Int()));
        return Value();
    }
    if (m == "ISCREATED") return IsCreated();
    return Value();
}

}  // namespace tervan
