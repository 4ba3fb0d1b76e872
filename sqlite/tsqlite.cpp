#include "sqlite/tsqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/codepage.h"
#include "base/message.h"
#include "sqlite/bindings.h"
#include "sqlite/sqconv.h"

namespace tervan {

namespace {

bool Ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Binds one value.  A text is bound without a copy of the engine's: when
// `lasting` (the values outlive the run) a text whose UTF-8 is its own bytes,
// and a blob, straight from the value; otherwise its UTF-8 (or its bytes) is
// kept in `held` until the statement is bound again or goes.  `held` has room
// for every value, so that no text kept there moves.
int BindOne(sqlite3_stmt* st, int index, const SqParam& p, bool lasting, std::vector<std::string>& held) {
    if (p.bytes) return sqlite3_bind_blob64(st, index, p.bytes->data(), p.bytes->size(), SQLITE_STATIC);
    const Value& v = p.value;
    switch (v.kind()) {
        case Value::Kind::Text: {
            const std::string& s = v.Str();
            if (p.blob) {
                if (!lasting) held.push_back(s);
                const std::string& b = lasting ? s : held.back();
                return sqlite3_bind_blob64(st, index, b.data(), b.size(), SQLITE_STATIC);
            }
            if (lasting && Ascii(s)) return sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
            held.push_back(SqToUtf8(s));
            return sqlite3_bind_text64(st, index, held.back().data(), held.back().size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        case Value::Kind::Number:
            if (v.IsWhole()) return sqlite3_bind_int64(st, index, v.Int());
            return sqlite3_bind_double(st, index, v.Num());
        case Value::Kind::Date: {
            if (v.Dt().Blank()) return sqlite3_bind_null(st, index);
            const std::string iso = v.Dt().Iso();
            return sqlite3_bind_text(st, index, iso.c_str(), -1, SQLITE_TRANSIENT);
        }
        case Value::Kind::Logical: return sqlite3_bind_int(st, index, v.Log() ? 1 : 0);
        default: return sqlite3_bind_null(st, index);
    }
}

}  // namespace

std::string SqlText(const Value& statement) {
    if (statement.IsObject()) return statement.Obj()->GetNoIVar("RESULT").Str();
    return statement.Str();
}

sqlite3_stmt* SqStatementCache::Take(const std::string& sql) {
    std::lock_guard lock(mutex_);
    auto it = byText_.find(sql);
    if (it == byText_.end()) return nullptr;
    sqlite3_stmt* stmt = it->second->second;
    kept_.erase(it->second);
    byText_.erase(it);
    return stmt;
}

void SqStatementCache::Give(const std::string& sql, sqlite3_stmt* stmt) {
    std::lock_guard lock(mutex_);
    if (!db_ || sqlite3_db_handle(stmt) != db_) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    kept_.emplace_front(sql, stmt);
    byText_.emplace(sql, kept_.begin());
    if (kept_.size() <= kKept) return;
    auto last = std::prev(kept_.end());
    auto range = byText_.equal_range(last->first);
    for (auto i = range.first; i != range.second; ++i)
        if (i->second == last) {
            byText_.erase(i);
            break;
        }
    sqlite3_finalize(last->second);
    kept_.pop_back();
}

void SqStatementCache::Clear() {
    for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    kept_.clear();
    byText_.clear();
}

void SqStatementCache::Close() {
    std::lock_guard lock(mutex_);
    Clear();
    db_ = nullptr;
}

void TSqLite::Close() {
    // The kept statements are finished first: a connection closes only
    // once none of its statements is left.  One still in use is finished
    // by its user.
    if (statements_) statements_->Close();
    statements_.reset();
}

TSqLite::~TSqLite() {
    if (!db_) return;
    Close();
    SqForgetConnection(db_);
    sqlite3_close_v2(db_);
}

Value TSqLite::GetNoIVar(const std::string& name) {
    const std::string key = Upper(name);
    if (key != "HANDLE" && key != "CONNID" && key != "CONNECTED") return Value();
    if (closed_) return Value();
    if (key == "CONNECTED") return Value(db_ != nullptr);
    if (key == "HANDLE") return Value(opened_ ? 1 : 0);
    return Value(static_cast<long long>(SqRegisterConnection(db_)));
}

namespace {

// Engine settings for the whole process, made when this library is loaded,
// before any connection: no bulk allocation of page-cache memory for each
// cache.  Every temporary table a query sorts or groups through (a
// receipt's checks make several) has a cache of its own, and a bulk of some
// 80 KB allocated, touched and released for each of them cost more than the
// query itself.  Pages are then taken one by one as needed.  Without effect
// (and harmless) when the engine was started before.
const bool kEngineConfigured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;

}  // namespace

bool TSqLite::Connect(const std::string& file) {
    if (db_) {
        Close();
        SqForgetConnection(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    closed_ = false;
    opened_ = true;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(SqToUtf8(file).c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The engine hands out a connection even when the open fails; it
        // only carries the error and is released here.
        openError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return false;
    }
    openError_.clear();
    db_ = db;
    statements_ = std::make_shared<SqStatementCache>(db_);
    // A write-ahead log: a commit is one append to the log and one sync of
    // it (the database file is brought up to date later, in checkpoints),
    // and readers on other connections never wait for the writer.  Full
    // syncing makes every commit durable once it returns; a caller may
    // defer the sync of commits that a later synced commit covers.  A
    // database that cannot switch (read-only, in memory) keeps its mode.
    sqlite3_exec(db_, "pragma journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "pragma synchronous=FULL;", nullptr, nullptr, nullptr);
    // The log grows to hold the largest transaction (a start's VACUUM writes
    // the whole database into it, a large request its whole content) and
    // would keep that size on the disk: when it starts over, it is cut back.
    sqlite3_exec(db_, ("pragma journal_size_limit=" + std::to_string(kLogKeptBytes) + ";").c_str(), nullptr, nullptr,
                 nullptr);
    // Pages enough in memory for the lines of a very large receipt, which
    // its checks read over several times: with fewer, each pass reads them
    // from the file again, and a receipt's cost per line grows with its
    // length.  Memory is taken only as pages are read.
    sqlite3_exec(db_, "pragma cache_size=-16384;", nullptr, nullptr, nullptr);
    return true;
}

bool TSqLite::DisConnect() {
    // sqlite3_close_v2 releases the connection even while statements are
    // unfinished, so nothing stays behind; its result tells what happened.
    Close();
    const int rc = db_ ? sqlite3_close_v2(db_) : SQLITE_OK;
    SqForgetConnection(db_);
    db_ = nullptr;
    closed_ = true;
    opened_ = false;
    return rc == SQLITE_OK;
}

int TSqLite::Exec(const Value& statement) {
    const std::string sql = SqlText(statement);
    if (db_) {
        SqStatement st(*this, sql);
        if (st.Ok() && st.Whole()) {
            // Run to its end, as a script's statement is.
            int rc;
            while ((rc = st.Step()) == SQLITE_ROW) {
            }
            if (rc == SQLITE_DONE) {
                st.Reset();
                return SQLITE_OK;
            }
            const std::string msg = sqlite3_errmsg(db_);
            st.Reset();
            SqShowExecError(sql, msg);
            return rc;
        }
    }
    return SqExecOn(db_, sql);
}

int TSqLite::ExecBound(const std::string& sql, const std::vector<SqParam>& params) {
    SqStatement st(*this, sql);
    return st.Exec(params);
}

bool TSqLite::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool TSqLite::LeaveTransaction() {
    if (!InTransaction()) return true;
    // A rollback writes nothing in a write-ahead log, so a full disk does
    // not stop it; statements still reading are ended by it.
    sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr);
    return !InTransaction();
}

bool TSqLite::Checkpoint() {
    if (!db_ || InTransaction()) return false;
    int logFrames = -1, copied = -1;
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied) == SQLITE_OK;
}

int64_t TSqLite::Changes() const { return db_ ? sqlite3_total_changes64(db_) : 0; }

int64_t TSqLite::LastRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

SqStatement::SqStatement(const TSqLite& db, const std::string& sql) : db_(db.connID()), sql_(sql) {
    if (!db_) return;
    const std::shared_ptr<SqStatementCache>& cache = db.Statements();
    if (cache && (stmt_ = cache->Take(sql))) {
        code_ = SQLITE_OK;
        cache_ = cache;
        return;
    }
    const std::string u8 = SqToUtf8(sql);
    const char* tail = nullptr;
    code_ = sqlite3_prepare_v2(db_, u8.c_str(), static_cast<int>(u8.size()), &stmt_, &tail);
    if (code_ == SQLITE_OK && !stmt_) code_ = SQLITE_MISUSE;  // nothing but blanks or comments
    if (!stmt_) return;
    for (; tail && *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') {
            whole_ = false;
            break;
        }
    // Only a statement that is all of its text is kept for that text.
    if (code_ == SQLITE_OK && whole_) cache_ = cache;
}

SqStatement::~SqStatement() {
    if (!stmt_) return;
    if (const auto cache = cache_.lock()) cache->Give(sql_, stmt_);
    else sqlite3_finalize(stmt_);
}

int SqStatement::Bind(const std::vector<SqParam>& params) { return BindAll(params, false); }

int SqStatement::BindAll(const std::vector<SqParam>& params, bool lasting) {
    if (!Ok()) return stmt_ ? code_ : SQLITE_MISUSE;
    if (sqlite3_bind_parameter_count(stmt_) != static_cast<int>(params.size())) return SQLITE_RANGE;
    // The texts of the bindings before stay until every value is bound anew.
    std::vector<std::string> held;
    held.reserve(params.size());
    int rc = SQLITE_OK;
    for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i)
        rc = BindOne(stmt_, static_cast<int>(i) + 1, params[i], lasting, held);
    held_.swap(held);
    return rc;
}

int SqStatement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void SqStatement::Reset() {
    if (stmt_) sqlite3_reset(stmt_);
}

int SqStatement::Exec(const std::vector<SqParam>& params) {
    if (!db_) {
        SqShowExecError(sql_, sqlite3_errstr(SQLITE_MISUSE));
        return SQLITE_MISUSE;
    }
    // The values outlive this run: texts and blobs are bound where they lie.
    int rc = Ok() ? BindAll(params, true) : code_;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
    }
    // The engine's message is read before the reset, which may replace it.
    const std::string msg = rc == SQLITE_OK                      ? std::string()
                            : (rc == SQLITE_RANGE || !stmt_) ? std::string(sqlite3_errstr(rc))
                                                             : std::string(sqlite3_errmsg(db_));
    Reset();
    // Nothing stays bound to the caller's values once they may be gone.
    if (stmt_) sqlite3_clear_bindings(stmt_);
    held_.clear();
    if (rc != SQLITE_OK) SqShowExecError(sql_, msg);
    return rc;
}

int SqStatement::ColCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

int SqStatement::ColType(int col) const { return stmt_ ? sqlite3_column_type(stmt_, col) : SQLITE_NULL; }

Value SqStatement::ColText(int col) const {
    if (!stmt_) return Value();
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    if (!t) return Value();
    return Value(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, col))));
}

std::string SqStatement::ColBytes(int col) const {
    if (!stmt_) return "";
    const void* b = sqlite3_column_blob(stmt_, col);
    if (!b) return "";
    return std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Value SqStatement::ColNumber(int col) const {
    if (!stmt_ || sqlite3_column_type(stmt_, col) == SQLITE_NULL) return Value();
    const Value text = ColText(col);
    const std::string& t = text.Str();
    const size_t e = t.find_first_of("eE");
    if (sqlite3_column_type(stmt_, col) != SQLITE_FLOAT || e == std::string::npos) return ParseNumber(t);
    // The engine writes very large and very small reals with an exponent
    // ("1.0e-05"); their places are the mantissa's less the exponent.
    const size_t point = t.find('.');
    const int mantissaPlaces = point != std::string::npos && point < e ? static_cast<int>(e - point - 1) : 0;
    const int places = std::clamp(mantissaPlaces - std::atoi(t.c_str() + e + 1), 0, 15);
    return Value::Number(sqlite3_column_double(stmt_, col), places);
}

int64_t SqStatement::ColInt(int col) const { return stmt_ ? sqlite3_column_int64(stmt_, col) : 0; }

double SqStatement::ColDouble(int col) const { return stmt_ ? sqlite3_column_double(stmt_, col) : 0.0; }

Value SqStatement::ColString(int col) const {
    if (!stmt_) return Value();
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL: return Value();
        case SQLITE_BLOB: return Value(ColBytes(col));
        default: return Value(SqFromUtf8(ColText(col).Str()));
    }
}

std::string SqStatement::ColName(int col) const {
    const char* n = stmt_ ? sqlite3_column_name(stmt_, col) : nullptr;
    return n ? n : "";
}

std::string SqStatement::ColDeclType(int col) const {
    const char* n = stmt_ ? sqlite3_column_decltype(stmt_, col) : nullptr;
    return n ? n : "";
}

}  // namespace tervan
