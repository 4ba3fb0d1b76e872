// Small pieces the document store shares: a transaction that undoes itself
// unless committed, and the next record number of a table.
#pragma once

#include <cstdint>
#include <string>

#include "sqlite/tsqlite.h"

namespace tervan::store {

// A savepoint on the connection: everything written while it is open lands
// together at Commit or not at all (released by the destructor).  Being a
// savepoint it also nests inside a transaction of the caller.
class SqTransaction {
public:
    explicit SqTransaction(const SqLiteRef& db);
    ~SqTransaction();
    SqTransaction(const SqTransaction&) = delete;
    SqTransaction& operator=(const SqTransaction&) = delete;

    bool Begun() const { return begun_; }
    // True when the writes were kept.
    bool Commit();

private:
    SqLiteRef db_;
    bool begun_ = false;
};

// The highest value that `maxQuery` ("select max(x) from t;") reads plus 1,
// 1 for an empty table; 0 when the query failed.
int64_t NextNumber(const SqLiteRef& db, const std::string& maxQuery);

// A number argument as it is stored: the number itself, 0 for anything else.
Value NumberOr0(const Value& v);

}  // namespace tervan::store
