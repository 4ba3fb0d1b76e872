// TSqLite: the connection to the system's SQLite database, and SqStatement,
// one prepared statement: read once, or prepared once and run again and
// again (bind, step, reset) for each row of a loop.
//
// Texts handed in (SQL, file names, bound values) are the program's own code
// page and reach the engine as UTF-8 (sqlite/sqconv.h).  A statement that
// fails in Exec or ExecBound shows exactly one box titled
// "Greška [SqWrap:Exec]" holding the engine's message and the SQL text.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tervan {

// Result codes of the engine that callers look at.
constexpr int SQ_OK = 0;
constexpr int SQ_ERROR = 1;
constexpr int SQ_MISUSE = 21;
constexpr int SQ_ROW = 100;
constexpr int SQ_DONE = 101;

// Value types the engine reports for a column value.
constexpr int SQ_INTEGER = 1;
constexpr int SQ_FLOAT = 2;
constexpr int SQ_TEXT = 3;
constexpr int SQ_BLOB = 4;
constexpr int SQ_NULL = 5;

// One value bound to a "?" of a statement run by ExecBound.
//   NIL -> NULL; text -> TEXT converted to UTF-8 (or the bytes unchanged as
//   a BLOB when made by Blob()); whole number -> INTEGER; other number ->
//   REAL; date -> 'yyyy-mm-dd' text (NULL when blank); logical -> 1 / 0.
struct SqParam {
    SqParam(Value v = Value()) : value(std::move(v)) {}
    SqParam(const char* s) : value(s) {}
    SqParam(std::string s) : value(std::move(s)) {}
    SqParam(int n) : value(n) {}
    SqParam(long long n) : value(n) {}
    SqParam(long n) : value(n) {}
    SqParam(bool b) : value(b) {}
    SqParam(Date d) : value(d) {}
    static SqParam Blob(std::string bytes) {
        SqParam p{Value(std::move(bytes))};
        p.blob = true;
        return p;
    }
    // The bytes as a BLOB, not copied: they must stay unchanged until the
    // statement has run (a whole file's content, held once).
    static SqParam BlobOf(const std::string& bytes) {
        SqParam p;
        p.blob = true;
        p.bytes = &bytes;
        return p;
    }
    Value value;
    bool blob = false;
    const std::string* bytes = nullptr;
};

// The statements a connection has prepared, kept by their SQL text for the
// next SqStatement of the same text: a statement run for every receipt or
// line is prepared once per connection and then only reset.  At most
// kKept statements are kept; the one used longest ago goes first.  They are
// finished before the connection closes.  Safe to use from several threads,
// as the connection is.
class SqStatementCache {
public:
    static constexpr size_t kKept = 256;
    explicit SqStatementCache(sqlite3* db) : db_(db) {}
    ~SqStatementCache() { Clear(); }
    SqStatementCache(const SqStatementCache&) = delete;
    SqStatementCache& operator=(const SqStatementCache&) = delete;

    // A statement of this text ready to run, or nullptr when none is kept.
    sqlite3_stmt* Take(const std::string& sql);
    // Back from its user: reset, its bindings cleared, and kept (or
    // finished when the connection is gone).
    void Give(const std::string& sql, sqlite3_stmt* stmt);
    // Finishes every statement kept; none is kept afterwards.
    void Close();
    sqlite3* Db() const { return db_; }

private:
    void Clear();
    std::mutex mutex_;  // the window's work thread may use the connection too
    sqlite3* db_;
    std::list<std::pair<std::string, sqlite3_stmt*>> kept_;  // the latest used first
    std::unordered_multimap<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> byText_;
};

class TSqLite : public Object {
public:
    // What the write-ahead log file keeps of its size once it starts over
    // (after every page in it reached the database file).
    static constexpr long long kLogKeptBytes = 1 << 20;

    TSqLite() = default;
    ~TSqLite() override;
    TSqLite(const TSqLite&) = delete;
    TSqLite& operator=(const TSqLite&) = delete;
    static std::shared_ptr<TSqLite> New() { return std::make_shared<TSqLite>(); }

    std::string ClassName() const override { return "TSqLite"; }
    // The members "Handle", "connID" and "Connected" by name: 0 / 0 / false
    // when created, 1 / a non-zero number / true when open, NIL after
    // DisConnect.
    Value GetNoIVar(const std::string& name) override;

    // Opens the file read-write, creating it when missing, in the engine's
    // serialized mode, with a write-ahead log and full syncing (each commit
    // is on disk when it returns); the log file is cut back to
    // kLogKeptBytes whenever it starts over.  An open connection is closed
    // first.  No message.
    bool Connect(const std::string& file);
    // Closes the database; true when the engine's close succeeded.  The
    // connection is released either way.
    bool DisConnect();
    bool Connected() const { return db_ != nullptr; }
    // The engine's reason when the last Connect failed ("" after one that worked).
    const std::string& OpenError() const { return openError_; }

    // Runs a statement text (several separated by ";" run in order up to the
    // first failure), or an object whose member "RESULT" gives the text,
    // such as a TQuery.  Yields the engine's result code, SQ_OK on success.
    // A text of one statement is run as a kept statement (SqStatement).
    int Exec(const Value& statement);
    // Runs one statement whose "?" placeholders take the given values.  For
    // outside data and whole files: nothing in a value can change the SQL.
    int ExecBound(const std::string& sql, const std::vector<SqParam>& params);

    // True while the engine holds a transaction open on this connection.
    bool InTransaction() const;
    // Ends a transaction the engine still holds open (a commit or a
    // rollback of a savepoint that failed, a disk that filled meanwhile)
    // with a plain rollback, without a message: whatever it held is undone,
    // the locks are released, and later statements commit again.  True when
    // the connection is out of any transaction afterwards.
    bool LeaveTransaction();

    // Copies the write-ahead log into the database file and empties the log
    // file (a checkpoint that truncates it), so that the log does not keep
    // the disk space of its largest moment.  Nothing committed is lost: the
    // database file is synced before the log is cut.  Waits for no one:
    // false, without a message, when it could not be done whole (inside a
    // transaction, another connection reading or writing, a full disk).
    bool Checkpoint();

    // How many rows statements of this connection have inserted, changed
    // or deleted since it was opened.
    int64_t Changes() const;

    // Row id of the last row inserted on this connection; 0 when none.
    int64_t LastRowId() const;
    // The engine's connection, nullptr when not open.
    sqlite3* connID() const { return db_; }
    // The statements kept for this connection; nullptr when not open.
    const std::shared_ptr<SqStatementCache>& Statements() const { return statements_; }

private:
    void Close();
    sqlite3* db_ = nullptr;
    std::shared_ptr<SqStatementCache> statements_;
    bool opened_ = false;  // Connect ran since creation or the last DisConnect
    bool closed_ = false;  // DisConnect ran: the members read as NIL
    std::string openError_;
};

using SqLiteRef = std::shared_ptr<TSqLite>;

// One prepared statement, reset and handed back to its connection's
// SqStatementCache when the object goes (its bindings cleared), so that the
// next statement of the same text is not prepared again.  Preparing shows
// no message; Code() tells whether it worked.  A statement run once per row
// of a loop is prepared once and run with Exec (or Bind, Step, Reset) for
// each row.  One that outlives its connection is finished instead.
class SqStatement {
public:
    SqStatement(const TSqLite& db, const std::string& sql);
    ~SqStatement();
    SqStatement(const SqStatement&) = delete;
    SqStatement& operator=(const SqStatement&) = delete;

    int Code() const { return code_; }
    bool Ok() const { return stmt_ != nullptr && code_ == SQ_OK; }
    // Binds the values to the "?" placeholders in order, by the rules of
    // ExecBound; SQ_OK, or the engine's code (SQLITE_RANGE when the count
    // differs from the placeholders').
    int Bind(const std::vector<SqParam>& params);
    // SQ_ROW when a row is ready.
    int Step();
    // Makes the statement ready to run again; the bindings stay.
    void Reset();
    // One run of a statement that returns no rows: binds, steps, resets;
    // the values are bound where they lie and unbound after the run.
    // SQ_OK, or the engine's code after the box "Greška [SqWrap:Exec]"
    // (as ExecBound shows it).
    int Exec(const std::vector<SqParam>& params);
    int ColCount() const;
    int ColType(int col) const;  // SQ_INTEGER .. SQ_NULL
    // The value as the engine's UTF-8 text, unconverted; NIL for NULL.
    Value ColText(int col) const;
    // The raw bytes of a value (for blobs).
    std::string ColBytes(int col) const;
    // The value as a number: the leading decimal number of its text (0 when
    // there is none); NIL for NULL.
    Value ColNumber(int col) const;
    // The value as an integer and as a double, straight from the engine
    // (0 for NULL), for loops over many rows.
    int64_t ColInt(int col) const;
    double ColDouble(int col) const;
    // The value as program text: converted from UTF-8 by the character-set
    // setting; a blob's bytes unchanged; NIL for NULL.
    Value ColString(int col) const;
    std::string ColName(int col) const;  // as the engine reports it (UTF-8)
    // The declared type of a result column that comes straight from a table
    // column; "" for expressions.
    std::string ColDeclType(int col) const;

    // Whether the text held one statement and nothing after it but blanks
    // and ";" (a text of several runs only its first here).
    bool Whole() const { return whole_; }

private:
    // Binds the values; `lasting` when they outlive the run (Exec): then
    // texts and blobs are bound where they lie, without a copy.
    int BindAll(const std::vector<SqParam>& params, bool lasting);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int code_ = SQ_MISUSE;
    bool whole_ = true;
    std::vector<std::string> held_;  // bound texts in UTF-8, kept while bound
    std::string sql_;  // as the caller gave it, for the error box
    std::weak_ptr<SqStatementCache> cache_;
};

// The SQL text of a statement argument: the text itself, or the member
// "RESULT" of an object (a TQuery).
std::string SqlText(const Value& statement);

}  // namespace tervan
