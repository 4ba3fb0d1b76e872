// TSqTable: the result of one query held wholly in memory, walked with a
// cursor, its columns read and written as members of the object; with a
// table name it also appends, updates and deletes rows of that table by row
// id (the query selects "rowid as oid") and re-reads the changed row through
// its query (a TQuery with the marker "#OID", narrowed by its "OID" member).
//
// The query is an SQL text or an object whose member "RESULT" gives one.
// Rows are arrays of values in column order: numbers for "N" columns, code
// page 852 texts (NIL for NULL) for "C" columns.  Without rows, `Data` holds
// the blank row (one "" or 0 per column) as its only element.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "sqlite/tsqlite.h"

namespace tervan {

class TSqTable : public Object {
public:
    // The event number listeners receive with each event code.
    static constexpr int kEventNumber = 134217828;
    enum EventCode { EvAppend = 1, EvUpdate = 2, EvDelete = 3, EvRefresh = 6 };

    // Init: nothing is read until Create.  A NIL query or table is "".
    TSqTable(SqLiteRef db, const Value& query = Value(), const Value& table = Value());
    static std::shared_ptr<TSqTable> New(SqLiteRef db, const Value& query = Value(), const Value& table = Value()) {
        return std::make_shared<TSqTable>(std::move(db), query, table);
    }
    std::string ClassName() const override { return "TSqTable"; }

    // Runs the query and loads every row; each NIL / null argument keeps the
    // current member.  An empty query shows "Prazan SQL Query", one the
    // engine refuses "Neispravan SQL Query" and the SQL, both titled
    // "Greška [SqTable:Create]"; the result then holds no rows.
    TSqTable& Create(SqLiteRef db = nullptr, const Value& query = Value(), const Value& table = Value());
    // Releases the rows; IsCreated() is NIL afterwards.
    void Destroy();
    bool Empty() const { return rows_ == 0; }
    TSqTable& ReFresh() { return *this; }

    // Editing (refused with a box in view mode, i.e. without a table name).
    // Names with values, or a TType record whose pairs give both.
    bool Append(const std::vector<std::string>& names, const std::vector<Value>& values);
    bool Append(const ObjectRef& record);
    bool Update(const std::vector<std::string>& names, const std::vector<Value>& values);
    bool Update(const ObjectRef& record);
    bool Delete();
    bool RefreshCurrent();

    // Cursor.
    TSqTable& GoTop();
    TSqTable& GoBottom();
    void GoTo(int64_t row);
    int64_t Skip(int64_t count = 1);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool Found() const { return found_; }
    int64_t RecNo() const { return rows_ > 0 ? cur_ : 1; }
    int64_t RowCount() const { return rows_; }
    int64_t Skipper(int64_t count);
    int64_t Position() const;
    int64_t GoPosition(int64_t percent);

    // Columns.  Get takes a name (matched against the lower-case form of the
    // given name) or a 1-based number; the text "NIL" when there is no such
    // column; an empty value reads as "" for a "C" column and 0 for an "N".
    Value Get(const Value& column) const;
    Value GetField(const Value& column) const { return Get(column); }
    // {prefix + name, Get(i)} for every column.
    Value GetData(const std::string& prefix = "") const;
    // The current row array itself; NIL without rows.
    Value GetRow() const;
    // Code blocks that read element n of the current row when called.
    Value Block(int n);
    Value ImgBlock(int n, const Value& idle = Value(22), const Value& yes = Value(21), const Value& no = Value(20));
    int ColCount() const { return static_cast<int>(column_.size()); }
    std::string ColName(int n) const;
    int ColPos(const std::string& name) const;
    // {name, "N" or "C", 0, 0} per column.
    Value Structure() const;

    // Sorts the rows by one column ("DES..." in any case: descending) and
    // goes to the top; yields the column number, 0 when none was found.
    int IndexOn(const Value& column, const std::string& order = "ASCENDING");
    // Finds the first row whose index column equals the value exactly.
    bool Seek(const Value& value);

    // Kept for callers of the exported interface: both change nothing.
    Value Zap() { return Value(); }
    Value Export(const Value&, const Value&, const Value&) { return Value(); }

    // Calls HandleEvent(kEventNumber, code) on each listener in order.
    void SendEvent(int code);
    Value IsCreated() const;

    Value GetNoIVar(const std::string& name) override { return Get(Value(name)); }
    void SetNoIVar(const std::string& name, const Value& value) override;
    // Every operation by its name (any case), with its arguments as above;
    // NIL for a name the class does not have.
    Value Call(const std::string& method, const std::vector<Value>& args) override;

    // Exported members.
    ArrayRef Data = std::make_shared<Array>();
    Value Query;
    std::string Table;
    int Idx = 1;
    std::vector<ObjectRef> RegisterEvent;

private:
    struct Col {
        std::string name;
        char letter;  // 'N' or 'C'
    };
    void ClearRows();
    Value ReadValue(const SqStatement& st, int col, char letter) const;
    bool ViewRefused(const std::string& title) const;
    // Reads row `rowId` again through the query; false when none came.
    bool ReRead(const Value& rowId, Array& row);
    // The names (lower case) and values of a TType record's pairs; none for
    // any other object.
    struct Fields {
        std::vector<std::string> names;
        std::vector<Value> values;
    };
    static Fields FieldsOf(const ObjectRef& record);
    const Value* CurrentCell(int n) const;

    SqLiteRef db_;
    std::vector<Col> column_;
    ArrayRef blank_ = std::make_shared<Array>();
    bool edit_ = true;
    bool created_ = false;
    bool destroyed_ = false;
    int64_t cur_ = 0;
    int64_t rows_ = 0;
    bool eof_ = false;
    bool bof_ = false;
    bool found_ = false;
};

using SqTableRef = std::shared_ptr<TSqTable>;

}  // namespace tervan
