/*
 * Opens SQLite connections, prepares and steps statements and reads their columns, with a number
 * standing for each engine pointer. One table, shared by all threads and guarded by one mutex,
 * maps the numbers to pointers; calls on a handle check the library number, then look their own
 * number up, and a failed check reaches no connection or statement. A statement's way is
 * SQPREPARE, SQSTEP, the column readers, SQFINALIZE. The text readers also note the address of
 * what they hand out, and stepping or finalizing strikes those addresses out before the engine
 * drops the texts.
 */
#include "sqlite/bindings.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>

#include "base/codepage.h"
#include "base/message.h"
#include "sqlite/sqconv.h"

namespace tervan {

namespace {

// Live handles by number.  Numbers are never reused within a run.
struct Handles {
    // Not recursive: Conn, Stmt, ForgetTexts and Remember take it themselves, so none of them may
    // be called while it is held.
    std::mutex mu;
    // Shared by connections and statements, so a number never names one of each; 0 stays free to
    // mean no handle.
    int64_t next = 1;
    std::map<int64_t, sqlite3*> connections;
    std::map<int64_t, sqlite3_stmt*> statements;
    // Texts the engine handed out, by address, with their statement: valid
    // until that statement is stepped or finished.
    std::map<uintptr_t, int64_t> texts;
    uintptr_t lastText = 0;
};

Handles& H() {
    static Handles h;
    return h;
}

bool IsEngine(const Value& library) { return library.IsNumber() && library.Int() == SQ_ENGINE; }

// The lock covers the lookup alone; the pointer is used after it is released, so the connection
// must not be closed on another thread meanwhile.
sqlite3* Conn(const Value& v) {
    if (!v.IsNumber()) return nullptr;
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().connections.find(v.Int());
    return it == H().connections.end() ? nullptr : it->second;
}

sqlite3_stmt* Stmt(const Value& v) {
    if (!v.IsNumber()) return nullptr;
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().statements.find(v.Int());
    return it == H().statements.end() ? nullptr : it->second;
}

void ForgetTexts(int64_t statement) {
    std::lock_guard<std::mutex> lock(H().mu);
    for (auto it = H().texts.begin(); it != H().texts.end();)
        it = it->second == statement ? H().texts.erase(it) : std::next(it);
}

// A null text, which is how the engine gives SQL NULL, yields NIL and is not noted. The copy ends
// at the first zero byte.
Value Remember(const unsigned char* text, int64_t statement) {
    if (!text) return Value();
    std::lock_guard<std::mutex> lock(H().mu);
    const auto addr = reinterpret_cast<uintptr_t>(text);
    H().texts[addr] = statement;
    H().lastText = addr;
    return Value(std::string(reinterpret_cast<const char*>(text)));
}

bool ColumnOk(sqlite3_stmt* st, const Value& column) {
    return column.IsNumber() && column.Int() >= 0 && column.Int() < sqlite3_column_count(st);
}

}  // namespace

int64_t SqRegisterConnection(sqlite3* db) {
    if (!db) return 0;
    std::lock_guard<std::mutex> lock(H().mu);
    for (auto& [id, c] : H().connections)
        if (c == db) return id;
    const int64_t id = H().next++;
    H().connections[id] = db;
    return id;
}

// Only strikes the number out; closing is the caller's part. A leftover entry would matter: the
// engine may place a later connection at the same address, and SqRegisterConnection would then
// give it the old number.
void SqForgetConnection(sqlite3* db) {
    std::lock_guard<std::mutex> lock(H().mu);
    for (auto it = H().connections.begin(); it != H().connections.end();)
        it = it->second == db ? H().connections.erase(it) : std::next(it);
}

void SqShowExecError(const std::string& sql, const std::string& engineMessageUtf8) {
    static const std::string first = Utf8ToCp852("Greška pri izvršavanju SQL-a");
    static const std::string title = Utf8ToCp852("Greška [SqWrap:Exec]");
    Alert(first + "\r\n" + SqFromUtf8(engineMessageUtf8) + "\r\n" + sql, title);
}

// Runs the statements in order and stops at the first that fails; those before it keep their
// effect unless a transaction around them is rolled back.
int SqExecOn(sqlite3* db, const std::string& sql) {
    if (!db) {
        SqShowExecError(sql, sqlite3_errstr(SQLITE_MISUSE));
        return SQLITE_MISUSE;
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(db, SqToUtf8(sql).c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) SqShowExecError(sql, err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return rc;
}

int APISQOPEN(const Value& library, const std::string& fileUtf8, Value& connection) {
    connection = Value(0);
    if (!IsEngine(library)) return SQLITE_MISUSE;
    sqlite3* db = nullptr;
    // 65542 is 65536 (full mutex) + 4 (create) + 2 (read-write), so a file that does not exist is
    // created.
    const int rc = sqlite3_open_v2(fileUtf8.c_str(), &db, 65542, nullptr);
    if (rc != SQLITE_OK) {
        // The engine hands out a connection even when the open fails; it
        // only carries the error.
        if (db) sqlite3_close_v2(db);
        return rc;
    }
    connection = Value(static_cast<long long>(SqRegisterConnection(db)));
    return rc;
}

int APISQCLOSE(const Value& library, const Value& connection) {
    sqlite3* db = IsEngine(library) ? Conn(connection) : nullptr;
    if (!db) return SQLITE_MISUSE;
    // Refused while statements are unfinished: the connection stays open
    // and keeps its number.
    const int rc = sqlite3_close(db);
    if (rc == SQLITE_OK) SqForgetConnection(db);
    return rc;
}

int APISQEXEC(const Value& library, const Value& connection, const std::string& sql) {
    return SqExecOn(IsEngine(library) ? Conn(connection) : nullptr, sql);
}

int SQPREPARE(const Value& library, const Value& connection, const std::string& sql, Value& statement) {
    statement = Value(0);
    sqlite3* db = IsEngine(library) ? Conn(connection) : nullptr;
    if (!db) return SQLITE_MISUSE;
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db, SqToUtf8(sql).c_str(), -1, &st, nullptr);
    // Text that is empty or only a comment compiles to no statement with SQLITE_OK, so the caller
    // must look at the number, still 0, as well as the code.
    if (rc != SQLITE_OK || !st) return rc;
    std::lock_guard<std::mutex> lock(H().mu);
    const int64_t id = H().next++;
    H().statements[id] = st;
    statement = Value(static_cast<long long>(id));
    return rc;
}

int SQCOLCOUNT(const Value& library, const Value& statement) {
    sqlite3_stmt* st = IsEngine(library) ? Stmt(statement) : nullptr;
    return st ? sqlite3_column_count(st) : 0;
}

Value SQCOLTEXT(const Value& library, const Value& statement, const Value& column) {
    sqlite3_stmt* st = IsEngine(library) ? Stmt(statement) : nullptr;
    if (!st || !ColumnOk(st, column)) return Value();
    return Remember(sqlite3_column_text(st, static_cast<int>(column.Int())), statement.Int());
}

Value SQCOLNAME(const Value& library, const Value& statement, const Value& column) {
    sqlite3_stmt* st = IsEngine(library) ? Stmt(statement) : nullptr;
    if (!st || !ColumnOk(st, column)) return Value();
    return Remember(reinterpret_cast<const unsigned char*>(sqlite3_column_name(st, static_cast<int>(column.Int()))),
                    statement.Int());
}

// Ask for the type before SQCOLTEXT: reading a number as text may convert the column in place,
// after which the engine's type is undefined.
int SQCOLTYPE(const Value& library, const Value& statement, const Value& column) {
    sqlite3_stmt* st = IsEngine(library) ? Stmt(statement) : nullptr;
    if (!st || !ColumnOk(st, column)) return SQLITE_MISUSE;
    return sqlite3_column_type(st, static_cast<int>(column.Int()));
}

int SQSTEP(const Value& library, const Value& statement) {
    sqlite3_stmt* st = IsEngine(library) ? Stmt(statement) : nullptr;
    if (!st) return SQLITE_MISUSE;
    ForgetTexts(statement.Int());
    return sqlite3_step(st);
}

int SQFINALIZE(const Value& library, const Value& statement) {
    sqlite3_stmt* st = IsEngine(library) ? Stmt(statement) : nullptr;
    if (!st) return SQLITE_MISUSE;
    ForgetTexts(statement.Int());
    {
        // The number goes before the statement does, so a later lookup cannot yield a freed
        // pointer. The handle is gone whatever sqlite3_finalize returns: its code repeats the
        // error of the last step.
        std::lock_guard<std::mutex> lock(H().mu);
        H().statements.erase(statement.Int());
    }
    return sqlite3_finalize(st);
}

Value SQOID(const Value& library, const Value& connection) {
    sqlite3* db = IsEngine(library) ? Conn(connection) : nullptr;
    return Value(static_cast<long long>(db ? sqlite3_last_insert_rowid(db) : 0));
}

Value SQPEEKTEXT(const Value& address) {
    if (!address.IsNumber()) return Value();
    // Only an exact start address matches. The copy is made under the lock, so ForgetTexts, and
    // the step or finalize after it, waits until the read is done.
    std::lock_guard<std::mutex> lock(H().mu);
    const auto addr = static_cast<uintptr_t>(address.Int());
    if (H().texts.find(addr) == H().texts.end()) return Value();
    return Value(std::string(reinterpret_cast<const char*>(addr)));
}

Value SQLASTTEXTADDRESS() {
    std::lock_guard<std::mutex> lock(H().mu);
    // lastText outlives its text, so it is given out only while texts still holds it.
    const bool live = H().texts.count(H().lastText) != 0;
    return Value(static_cast<long long>(live ? H().lastText : 0));
}

}  // namespace tervan
