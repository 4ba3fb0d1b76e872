// Small pieces the document store shares: a transaction that undoes itself
// unless committed, and the next record number of a table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sqlite/tsqlite.h"

namespace tervan::store {

// A savepoint on the connection: everything written while it is open lands
// together at Commit or not at all (released by the destructor).  Being a
// savepoint it also nests inside a transaction of the caller.  Whatever
// fails, the connection is never left inside a transaction that nothing
// will end: when the savepoint began the transaction and its release (the
// commit) or its undoing fails (a full disk), the transaction is rolled
// back whole.
class SqTransaction {
public:
    explicit SqTransaction(const SqLiteRef& db);
    ~SqTransaction();
    SqTransaction(const SqTransaction&) = delete;
    SqTransaction& operator=(const SqTransaction&) = delete;

    bool Begun() const;
    // True when the writes were kept (committed, when no transaction of a
    // caller holds them).
    bool Commit();

private:
    void Undo();

    SqLiteRef db_;
    bool begun_ = false;
    bool outermost_ = false;  // it began the connection's transaction
    uint64_t epoch_ = 0;      // which run of savepoints it belongs to
};

// Runs `write` as a commit of its own, on the disk when it returns, also
// while transactions of this kind are open on the connection: they are
// committed first (what they hold so far lands before `write`) and begun
// again afterwards, so that their holders go on as before.  False, without
// running it, when another kind of transaction is open (BEGIN).  When their
// commit fails, everything they held is rolled back and their holders find
// their savepoints gone (Commit gives false).
bool CommitInBetween(const SqLiteRef& db, const std::function<bool()>& write);

// Ends a transaction the connection holds that no SqTransaction holds (one
// a caller began and could not commit): it is rolled back.  True when one
// was ended.
bool EndStrayTransaction(const SqLiteRef& db);

// How commits reach the disk.  The connection syncs every commit (a
// write-ahead log: one sync each).  Inside a DeferredSync commits are not
// synced one by one; since the log is written in order, the next synced
// commit (or checkpoint) carries them to the disk too, and until then they
// survive the end of the process but not a power cut.  A DurableSync inside
// it syncs its commits all the same.  Both put back the level they found;
// neither can change it inside an open transaction (it then stays).
class SyncLevel {
public:
    SyncLevel(const SqLiteRef& db, bool full);
    ~SyncLevel();
    SyncLevel(const SyncLevel&) = delete;
    SyncLevel& operator=(const SyncLevel&) = delete;

private:
    SqLiteRef db_;
    int previous_ = -1;
};
struct DeferredSync : SyncLevel {
    explicit DeferredSync(const SqLiteRef& db) : SyncLevel(db, false) {}
};
struct DurableSync : SyncLevel {
    explicit DurableSync(const SqLiteRef& db) : SyncLevel(db, true) {}
};

// The highest value that `maxQuery` ("select max(x) from t;") reads plus 1,
// 1 for an empty table; 0 when the query failed.
int64_t NextNumber(const SqLiteRef& db, const std::string& maxQuery);

// A number argument as it is stored: the number itself, 0 for anything else.
Value NumberOr0(const Value& v);

// A column of the current row as the result tables read it: a number where
// the engine holds one, else the text (NIL for NULL).
Value ColumnValue(const SqStatement& st, int col);
// The first column of a query on the process's connection that yields
// exactly one row, with its "?" values bound; NIL when it yields none or
// several, or cannot run.  No box.
Value OneValue(const std::string& sql, const std::vector<SqParam>& params = {});

}  // namespace tervan::store
