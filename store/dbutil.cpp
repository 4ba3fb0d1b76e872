#include "store/dbutil.h"

#include "sqlite/sqcall.h"

namespace tervan::store {

SqTransaction::SqTransaction(const SqLiteRef& db) : db_(db) {
    begun_ = db_ && db_->Exec("savepoint dbstore;") == SQ_OK;
}

SqTransaction::~SqTransaction() {
    if (begun_) db_->Exec("rollback to dbstore;\r\nrelease dbstore;");
}

bool SqTransaction::Commit() {
    if (!begun_) return false;
    if (db_->Exec("release dbstore;") != SQ_OK) return false;  // the destructor rolls back
    begun_ = false;
    return true;
}

int64_t NextNumber(const SqLiteRef& db, const std::string& maxQuery) {
    Value top = SQGET(db, maxQuery);
    if (top.IsNumber()) return top.Int() + 1;
    if (top.IsNil()) return 1;  // an empty table: max() is NULL
    return 0;                   // the query failed
}

Value NumberOr0(const Value& v) { return v.IsNumber() ? v : Value(0); }

}  // namespace tervan::store
