#include "store/dbutil.h"

#include <sqlite3.h>

#include <map>
#include <mutex>

#include "sqlite/sqcall.h"

namespace tervan::store {

namespace {

// The savepoints of SqTransaction open on each connection.
std::map<const TSqLite*, int>& OpenSavepoints() {
    static std::map<const TSqLite*, int> open;
    return open;
}
std::mutex& OpenSavepointsLock() {
    static std::mutex lock;
    return lock;
}
void CountSavepoint(const TSqLite* db, int by) {
    std::lock_guard<std::mutex> hold(OpenSavepointsLock());
    auto& open = OpenSavepoints();
    if ((open[db] += by) <= 0) open.erase(db);
}

}  // namespace

SqTransaction::SqTransaction(const SqLiteRef& db) : db_(db) {
    begun_ = db_ && db_->Exec("savepoint dbstore;") == SQ_OK;
    if (begun_) CountSavepoint(db_.get(), 1);
}

SqTransaction::~SqTransaction() {
    if (!begun_) return;
    CountSavepoint(db_.get(), -1);
    db_->Exec("rollback to dbstore;\r\nrelease dbstore;");
}

bool SqTransaction::Commit() {
    if (!begun_) return false;
    if (db_->Exec("release dbstore;") != SQ_OK) return false;  // the destructor rolls back
    CountSavepoint(db_.get(), -1);
    begun_ = false;
    return true;
}

bool CommitInBetween(const SqLiteRef& db, const std::function<bool()>& write) {
    if (!db || !db->Connected()) return false;
    if (sqlite3_get_autocommit(db->connID())) return write();
    int depth = 0;
    {
        std::lock_guard<std::mutex> hold(OpenSavepointsLock());
        auto at = OpenSavepoints().find(db.get());
        depth = at == OpenSavepoints().end() ? 0 : at->second;
    }
    int released = 0;
    while (released < depth && db->Exec("release dbstore;") == SQ_OK) ++released;
    bool ok = false;
    if (released == depth && sqlite3_get_autocommit(db->connID())) ok = write();
    // Begun again, each as it was.
    for (int i = 0; i < released; ++i) db->Exec("savepoint dbstore;");
    return ok;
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

}  // namespace tervan::store
