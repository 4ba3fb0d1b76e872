#include "store/dbutil.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/process.h"
#include "sqlite/sqcall.h"

namespace tervan::store {

namespace {

// The savepoints of SqTransaction open on each connection, and the run they
// belong to: a rollback of the whole transaction starts a new run, and the
// savepoints of the runs before are gone.
struct Savepoints {
    int depth = 0;
    uint64_t epoch = 0;
};
std::map<const TSqLite*, Savepoints>& OpenSavepoints() {
    static std::map<const TSqLite*, Savepoints> open;
    return open;
}
std::mutex& OpenSavepointsLock() {
    static std::mutex lock;
    return lock;
}
// Counts one savepoint more (by 1) or less (by -1); the run it belongs to.
uint64_t CountSavepoint(const TSqLite* db, int by) {
    std::lock_guard<std::mutex> hold(OpenSavepointsLock());
    Savepoints& open = OpenSavepoints()[db];
    open.depth = std::max(0, open.depth + by);
    return open.epoch;
}
Savepoints SavepointsOf(const TSqLite* db) {
    std::lock_guard<std::mutex> hold(OpenSavepointsLock());
    return OpenSavepoints()[db];
}

// Rolls the connection's transaction back whole; the savepoints open on it
// are gone.
void Abandon(const SqLiteRef& db) {
    db->LeaveTransaction();
    std::lock_guard<std::mutex> hold(OpenSavepointsLock());
    Savepoints& open = OpenSavepoints()[db.get()];
    open.depth = 0;
    ++open.epoch;
}

}  // namespace

SqTransaction::SqTransaction(const SqLiteRef& db) : db_(db) {
    if (!db_ || !db_->Connected()) return;
    outermost_ = !db_->InTransaction();
    begun_ = db_->Exec("savepoint dbstore;") == SQ_OK;
    if (begun_) epoch_ = CountSavepoint(db_.get(), 1);
}

bool SqTransaction::Begun() const { return begun_ && SavepointsOf(db_.get()).epoch == epoch_; }

SqTransaction::~SqTransaction() {
    if (!Begun()) return;
    CountSavepoint(db_.get(), -1);
    Undo();
}

void SqTransaction::Undo() {
    begun_ = false;
    if (outermost_) {
        // The savepoint is the whole transaction: a rollback undoes it and
        // cannot fail on a full disk, as undoing and releasing it may.
        Abandon(db_);
        return;
    }
    // Undone inside the transaction around it.  Where even that fails, the
    // savepoint would stay open under the one around it, whose release
    // would then commit nothing: the whole transaction goes.
    if (db_->Exec("rollback to dbstore;\r\nrelease dbstore;") != SQ_OK) Abandon(db_);
}

bool SqTransaction::Commit() {
    if (!Begun()) return false;
    CountSavepoint(db_.get(), -1);
    if (db_->Exec("release dbstore;") == SQ_OK) {
        begun_ = false;
        if (!outermost_ || !db_->InTransaction()) return true;
        Abandon(db_);  // the release left a transaction open: nothing was committed
        return false;
    }
    Undo();
    return false;
}

bool CommitInBetween(const SqLiteRef& db, const std::function<bool()>& write) {
    if (!db || !db->Connected()) return false;
    if (!db->InTransaction()) return write();
    const int depth = SavepointsOf(db.get()).depth;
    int released = 0;
    while (released < depth && db->Exec("release dbstore;") == SQ_OK) ++released;
    if (released < depth) {
        // Their commit failed: nothing of theirs stays half done.
        Abandon(db);
        return false;
    }
    const bool ok = !db->InTransaction() && write();
    // Begun again, each as it was.
    for (int i = 0; i < released; ++i) {
        if (db->Exec("savepoint dbstore;") != SQ_OK) {
            Abandon(db);
            break;
        }
    }
    return ok;
}

bool EndStrayTransaction(const SqLiteRef& db) {
    if (!db || !db->InTransaction() || SavepointsOf(db.get()).depth > 0) return false;
    Abandon(db);
    return true;
}

namespace {

// The connection's synchronous level (1 normal, 2 full), -1 when unknown.
int ReadSync(const SqLiteRef& db) {
    SqStatement st(*db, "pragma synchronous;");
    return st.Ok() && st.Step() == SQ_ROW ? static_cast<int>(st.ColNumber(0).Int()) : -1;
}

void SetSync(const SqLiteRef& db, int level) {
    SqStatement st(*db, "pragma synchronous=" + std::to_string(level) + ";");
    if (st.Ok()) st.Step();
}

}  // namespace

SyncLevel::SyncLevel(const SqLiteRef& db, bool full) : db_(db) {
    if (!db_ || !db_->Connected()) return;
    previous_ = ReadSync(db_);
    const int wanted = full ? 2 : 1;
    if (previous_ < 0 || previous_ == wanted) {
        previous_ = -1;
        return;
    }
    SetSync(db_, wanted);
}

SyncLevel::~SyncLevel() {
    if (previous_ >= 0 && db_->Connected()) SetSync(db_, previous_);
}

int64_t NextNumber(const SqLiteRef& db, const std::string& maxQuery) {
    Value top = SQGET(db, maxQuery);
    if (top.IsNumber()) return top.Int() + 1;
    if (top.IsNil()) return 1;  // an empty table: max() is NULL
    return 0;                   // the query failed
}

Value NumberOr0(const Value& v) { return v.IsNumber() ? v : Value(0); }

Value ColumnValue(const SqStatement& st, int col) {
    const int type = st.ColType(col);
    return type == SQ_INTEGER || type == SQ_FLOAT ? st.ColNumber(col) : st.ColString(col);
}

Value OneValue(const std::string& sql, const std::vector<SqParam>& params) {
    const SqLiteRef db = oSq();
    if (!db || !db->Connected()) return Value();
    SqStatement st(*db, sql);
    if (!st.Ok() || st.Bind(params) != SQ_OK || st.Step() != SQ_ROW) return Value();
    const Value v = ColumnValue(st, 0);
    return st.Step() == SQ_ROW ? Value() : v;
}

}  // namespace tervan::store
