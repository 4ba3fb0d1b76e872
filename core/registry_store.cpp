// The key store: keys and values in an SQLite file, one transaction per
// operation.  Two tables: regkey (one row per key, the roots included) and
// regvalue (one row per value).  Names are kept as given and found by their
// folded form, so case is kept but ignored.
#include "core/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/settings.h"
#include "core/registry.h"

namespace tervan::reg {

namespace {

using R = TRegistry;

constexpr int kSchemaVersion = 1;
constexpr Millis kBusyLimit{10000};
constexpr int64_t kFileTimeEpoch = 11644473600LL;  // seconds from 1601 to 1970

// Upper case of a Latin code point, for the letters code page 852 holds.
char32_t UpperLatin(char32_t c) {
    // Returns the code point unchanged when it has no upper case here. The ranges differ in
    // parity: from 0x100 to 0x137 capitals are even, so 0x10D gives 0x10C, while from 0x139 to
    // 0x148 they are odd, so 0x13E gives 0x13D. 0xF7 is left out because it is the division sign,
    // not a letter.
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c >= 0x100 && c <= 0x137) return (c & 1) ? c - 1 : c;
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177) return (c & 1) ? c - 1 : c;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : c - 1;
    return c;
}

// Maps each code page 852 byte to the byte of its capital, built once on first use. The results
// are stored in the fold columns, so a change to this mapping would leave names in existing files
// that can no longer be found.
const std::array<unsigned char, 256>& FoldTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        std::array<char32_t, 256> uni{};
        for (int b = 0; b < 256; ++b) {
            t[b] = static_cast<unsigned char>(b);
            uni[b] = ByteToUnicode(static_cast<unsigned char>(b), CodePage::Cp852);
        }
        for (int b = 0; b < 256; ++b) {
            char32_t up = UpperLatin(uni[b]);
            if (up == uni[b]) continue;
            // Looks for the byte that holds the capital: 0x9F is U+010D, its capital U+010C sits
            // at 0xAC, so t[0x9F] becomes 0xAC. A letter whose capital the code page lacks finds
            // no match and stays itself.
            for (int u = 0; u < 256; ++u)
                if (uni[u] == up) {
                    t[b] = static_cast<unsigned char>(u);
                    break;
                }
        }
        return t;
    }();
    return table;
}

// The seeded regional settings of HKEY_CURRENT_USER.
const std::pair<const char*, const char*> kInternational[] = {
    {"sDate", "."},         {"sTime", ":"},          {"sDecimal", "."},          {"sThousand", ","},
    {"sList", ";"},         {"sShortDate", "dd.MM.yyyy"}, {"sLongDate", "dd.MM.yyyy"}, {"sTimeFormat", "HH:mm:ss"},
};

// sqlite3_close refuses a connection that still has open statements. The Stmt objects are locals
// of the Store methods, so they are finalized before the connection goes.
struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// Names and data are bound as blobs, so SQLite compares them byte for byte and takes any bytes,
// zeros included. SQLITE_TRANSIENT makes it copy them at once, which lets callers pass temporaries
// such as Fold(p). Parameter positions count from 1.
void BindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Column positions count from 0. SQLite returns a null pointer for a zero-length blob, so that
// case becomes an empty string; zero bytes inside the data are kept.
std::string ColumnBytes(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Creates the missing folders of a path, private to the user.
void MakeFolders(const std::string& path) {
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        // For "/home/u/.config" this tries "/home", "/home/u" and "/home/u/.config" in turn. The
        // result is ignored because a folder that exists also reports an error; a folder that
        // could not be made shows up when the file is opened.
        if (!cur.empty()) ::mkdir(cur.c_str(), 0700);
        pos = next + 1;
    }
}

// One open store file with at most one transaction.  A file that does not
// exist and cannot be created reads as an empty store.
class Store {
public:
    explicit Store(int64_t root) : user_(root == kCurrentUser) {
        file_ = user_ ? UserRegistryFile() : MachineRegistryFile();
    }
    // A transaction that was not committed is undone here, so an early return after a failure
    // leaves the stored data as it was. Plain reads end this way too.
    ~Store() {
        if (db_ && inTxn_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The busy handler is given this object's address, so the object must stay where it is.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Must succeed before the other operations are used. On kOk with write true a writable
    // connection is open; on kOk with write false db_ may still be null, which the reading methods
    // treat as an empty store. kOk is 0, so the tests of the form "if (Code c = ...)" here and
    // below are entered on failure.
    Code Begin(bool write) {
        if (file_.empty()) return write ? R::kAccessDenied : R::kOk;
        if (user_) MakeFolders(file_.substr(0, file_.rfind('/')));
        if (Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK) {
            if (write) return R::kAccessDenied;
            if (Open(SQLITE_OPEN_READONLY) != SQLITE_OK) {
                db_.reset();  // nothing there yet: an empty store
                return R::kOk;
            }
        }
        // SQLite may open a write-protected file read-only even when asked for write access, so a
        // successful open does not prove that writing is possible.
        const bool readOnly = sqlite3_db_readonly(db_.get(), "main") == 1;
        if (write && readOnly) return R::kAccessDenied;
        sqlite3_busy_handler(db_.get(), &Store::BusyWait, this);
        // BEGIN IMMEDIATE takes the write lock before anything is read, so a change cannot find
        // its key and then lose the lock to another writer. A plain BEGIN takes no lock until the
        // first read, which is the version query below.
        if (Code c = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN")) return c;
        inTxn_ = true;
        int version = 0;
        if (Code c = Version(version)) return c;
        if (version == 0) {
            // The tables cannot be laid out in a read-only file, so it is read as an empty store
            // by dropping the connection.
            if (readOnly) {
                db_.reset();
                inTxn_ = false;
                return R::kOk;
            }
            if (!write) {
                // The first reader lays out the store (and seeds it) in a write transaction.
                if (Code c = Exec("ROLLBACK")) return c;
                inTxn_ = false;
                if (Code c = Exec("BEGIN IMMEDIATE")) return c;
                inTxn_ = true;
                // Between the ROLLBACK and the write lock another process may have laid out the
                // store, so the version is read again; creating the tables a second time would
                // fail.
                if (Code c = Version(version)) return c;
                if (version == 0) {
                    if (Code c = Schema()) return c;
                    version = kSchemaVersion;
                }
                // The layout is committed on its own, because a read is never committed by its
                // caller and the destructor would undo the new tables. The read then goes on in a
                // new transaction.
                if (Code c = Exec("COMMIT")) return c;
                inTxn_ = false;
                if (Code c = Exec("BEGIN")) return c;
                inTxn_ = true;
            } else {
                if (Code c = Schema()) return c;
                version = kSchemaVersion;
            }
        }
        if (version != kSchemaVersion) return Fail(SQLITE_NOTADB, "verzija " + std::to_string(version));
        return R::kOk;
    }

    // The whole file read through once (inside Begin's transaction).
    Code Check() {
        if (!db_) return R::kOk;
        // quick_check returns the single row "ok" for a sound file, otherwise rows describing
        // problems. The first row is enough, as it becomes the reason in the notice.
        Stmt s = Prepare("PRAGMA quick_check");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) return Fail(rc);
        const unsigned char* t = sqlite3_column_text(s.get(), 0);
        // The text belongs to the statement, so it is copied before use.
        const std::string result = t ? reinterpret_cast<const char*>(t) : "";
        return result == "ok" ? R::kOk : Fail(SQLITE_CORRUPT, result);
    }

    // When COMMIT fails inTxn_ stays true, so the destructor still rolls the change back.
    Code Commit() {
        if (!db_) return R::kOk;
        if (Code c = Exec("COMMIT")) return c;
        inTxn_ = false;
        return R::kOk;
    }

    // Id of an existing key.
    Code Find(int64_t root, const std::vector<std::string>& parts, int64_t& id) {
        // Without a file only the root itself exists; id is then left untouched.
        if (!db_) return parts.empty() ? R::kOk : R::kNotFound;
        // The walk starts at the root's row and goes down one name at a time, each child's id
        // becoming the parent for the next lookup. An empty path ends at the root.
        if (Code c = RootId(root, id)) return c;
        for (const std::string& p : parts) {
            int64_t child = 0;
            if (Code c = Child(root, id, p, child)) return c;
            if (child == 0) return R::kNotFound;
            id = child;
        }
        return R::kOk;
    }

    // Id of the key, creating it and every missing key above it.
    Code Make(int64_t root, const std::vector<std::string>& parts, int64_t& id) {
        // Needs an open connection, so it may run only after Begin(true) succeeded or from Schema.
        // Keys already on the path are reused, which makes it harmless when the whole key exists.
        if (Code c = RootId(root, id)) return c;
        const int64_t now = FileTimeNow();
        for (const std::string& p : parts) {
            int64_t child = 0;
            if (Code c = Child(root, id, p, child)) return c;
            if (child == 0) {
                Stmt s = Prepare("INSERT INTO regkey(root, parent, name, fold, written) VALUES(?, ?, ?, ?, ?)");
                if (!s) return Fail(sqlite3_errcode(db_.get()));
                sqlite3_bind_int64(s.get(), 1, root);
                sqlite3_bind_int64(s.get(), 2, id);
                BindText(s.get(), 3, p);
                BindText(s.get(), 4, Fold(p));
                sqlite3_bind_int64(s.get(), 5, now);
                if (Code c = Done(s.get())) return c;
                // Taken straight after the insert, since a later insert on the connection would
                // replace it. The Touch that follows is an update: a new subkey counts as a change
                // of the key above it.
                child = sqlite3_last_insert_rowid(db_.get());
                if (Code c = Touch(id, now)) return c;
            }
            id = child;
        }
        return R::kOk;
    }

    Code Children(int64_t root, int64_t id, std::vector<SubKey>& out) {
        if (!db_) return R::kOk;
        Stmt s = Prepare("SELECT name, written FROM regkey WHERE root = ? AND parent = ?");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, root);
        sqlite3_bind_int64(s.get(), 2, id);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            out.push_back({ColumnBytes(s.get(), 0), sqlite3_column_int64(s.get(), 1)});
        // The loop also ends on an error, so rows may already be in the list when a failure is
        // returned.
        return rc == SQLITE_DONE ? R::kOk : Fail(rc);
    }

    Code Entries(int64_t id, std::vector<Entry>& out) {
        if (!db_) return R::kOk;
        Stmt s = Prepare("SELECT name, kind, data FROM regvalue WHERE key = ?");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, id);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            out.push_back({ColumnBytes(s.get(), 0), static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1)),
                           ColumnBytes(s.get(), 2)});
        return rc == SQLITE_DONE ? R::kOk : Fail(rc);
    }

    Code Written(int64_t id, int64_t& written) {
        written = 0;
        if (!db_) return R::kOk;
        Stmt s = Prepare("SELECT written FROM regkey WHERE id = ?");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, id);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) written = sqlite3_column_int64(s.get(), 0);
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? R::kOk : Fail(rc);
    }

    // Writes a value; an existing value keeps the case of its name.
    Code Put(int64_t id, const Entry& e) {
        // The primary key is (key, fold), so writing "SDATE" over "sDate" meets the conflict and
        // replaces only kind and data.
        Stmt s = Prepare(
            "INSERT INTO regvalue(key, name, fold, kind, data) VALUES(?, ?, ?, ?, ?) "
            "ON CONFLICT(key, fold) DO UPDATE SET kind = excluded.kind, data = excluded.data");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, id);
        BindText(s.get(), 2, e.name);
        BindText(s.get(), 3, Fold(e.name));
        sqlite3_bind_int64(s.get(), 4, e.kind);
        BindText(s.get(), 5, e.data);
        if (Code c = Done(s.get())) return c;
        return Touch(id, FileTimeNow());
    }

    Code Drop(int64_t id, const std::string& name) {
        Stmt s = Prepare("DELETE FROM regvalue WHERE key = ? AND fold = ?");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, id);
        BindText(s.get(), 2, Fold(name));
        if (Code c = Done(s.get())) return c;
        // Read before Touch, whose own update would overwrite the count of deleted rows.
        if (sqlite3_changes(db_.get()) == 0) return R::kNotFound;
        return Touch(id, FileTimeNow());
    }

    // Deletes a key without subkeys, with its values.
    Code DropKey(int64_t root, int64_t id, int64_t parent) {
        // Only one level is deleted at a time: removing a key that still has children would leave
        // rows whose parent no longer exists.
        std::vector<SubKey> kids;
        if (Code c = Children(root, id, kids)) return c;
        if (!kids.empty()) return R::kAccessDenied;
        // Nothing in the tables ties values to their key, so they are deleted explicitly. SQLite
        // can give a freed id to a later key, which would otherwise inherit the values left
        // behind.
        for (const char* sql : {"DELETE FROM regvalue WHERE key = ?", "DELETE FROM regkey WHERE id = ?"}) {
            Stmt s = Prepare(sql);
            if (!s) return Fail(sqlite3_errcode(db_.get()));
            sqlite3_bind_int64(s.get(), 1, id);
            if (Code c = Done(s.get())) return c;
        }
        return Touch(parent, FileTimeNow());
    }

    // False after a Begin that settled for an empty store.
    bool Exists() const { return db_ != nullptr; }

private:
    int Open(int flags) {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(file_.c_str(), &raw, flags, nullptr);
        // SQLite usually hands back a connection even when opening fails, and it has to be closed
        // as well, so db_ takes it before the result is examined.
        db_.reset(raw);
        if (rc != SQLITE_OK) db_.reset();
        return rc;
    }

    // SQLite calls this while another connection holds the lock, with count at 0 for the first
    // call of each wait. That call sets the deadline ten seconds ahead; the first 20 calls sleep 1
    // ms and later ones 5 ms. Returning 0 gives up, and the operation then ends as kStoreFailed.
    static int BusyWait(void* self, int count) {
        auto* store = static_cast<Store*>(self);
        Clock& clock = Clock::Get();
        if (count == 0) store->deadline_ = clock.Mono() + kBusyLimit;
        else if (clock.Mono() >= store->deadline_) return 0;
        clock.Sleep(Millis(count < 20 ? 1 : 5));
        return 1;
    }

    // `reason` names a fault the engine did not report (the store's layout).
    Code Fail(int rc, const std::string& reason = "") {
        // The low byte holds the primary result code and the higher bits the detail: 779, a
        // corrupt index, is 11 + 3 * 256 and is handled as SQLITE_CORRUPT, which is 11.
        switch (rc & 0xFF) {
            case SQLITE_READONLY:
            case SQLITE_PERM:
            case SQLITE_AUTH:
            case SQLITE_CANTOPEN: return R::kAccessDenied;
            case SQLITE_NOTADB:
            case SQLITE_CORRUPT: {
                // Said once per file: every later operation fails the same
                // way, and every setting it holds reads as missing, so the
                // drivers take their built-in values (a shop's own device
                // password among them): the operator is told which file.
                static std::mutex m;
                // Shared by all Store objects of the process, because each operation builds a new
                // one.
                static std::set<std::string> told;
                bool first;
                {
                    // The lock covers only the insertion and is released before the box is shown,
                    // so a thread failing meanwhile does not wait for the box.
                    std::lock_guard<std::mutex> l(m);
                    first = told.insert(file_).second;
                }
                if (first) {
                    const std::string why = reason.empty() && db_ ? std::string(sqlite3_errmsg(db_.get())) : reason;
                    // The text is in code page 852. The literals are split after an escape because
                    // a hex escape takes in every hex digit that follows: "\xE7" joined to
                    // "avanja" would swallow the "a".
                    ShowBox({BoxKind::Alert,
                             "Registar pode\xE7" "avanja " + Utf8ToCp852(file_) + " je o\xE7te\x86" "en (" +
                                 Utf8ToCp852(why) + ").\r\nPode\xE7" "avanja iz njega se ne \x9F" "itaju: va\xA7" "e "
                                 "ugra\xD0" "ene vrednosti (lozinke operatera, vremena \x9F" "ekanja ure\xD0" "aja).",
                             "Upozorenje", 1, false});
                }
                return R::kBadStore;
            }
            default: return R::kStoreFailed;
        }
    }

    // Runs all statements in the text, separated by semicolons, and stops at the first that fails;
    // Schema relies on this for its tables and index.
    Code Exec(const char* sql) {
        int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? R::kOk : Fail(rc);
    }

    // Gives an empty pointer when the SQL cannot be prepared. Callers must then read
    // sqlite3_errcode at once, before another call on the connection replaces it.
    Stmt Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr);
        return Stmt(s);
    }

    Code Done(sqlite3_stmt* s) {
        int rc = sqlite3_step(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? R::kOk : Fail(rc);
    }

    Code Version(int& version) {
        Stmt s = Prepare("PRAGMA user_version");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) return Fail(rc);
        version = sqlite3_column_int(s.get(), 0);
        return R::kOk;
    }

    // Runs inside the write transaction opened by Begin, so other processes see either no layout
    // or the complete one with its version.
    Code Schema() {
        if (Code c = Exec("CREATE TABLE regkey(id INTEGER PRIMARY KEY, root INTEGER NOT NULL, "
                          "parent INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL, written INTEGER NOT NULL);"
                          "CREATE UNIQUE INDEX regkey_name ON regkey(root, parent, fold);"
                          "CREATE TABLE regvalue(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL, "
                          "kind INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"))
            return c;
        const int64_t now = FileTimeNow();
        // Both files get a row for every root. Parent 0 marks them, and no key has that id because
        // SQLite numbers these rows from 1.
        for (int64_t root : {kLocalMachine, kClassesRoot, kUsers, kCurrentUser, kCurrentConfig, kDynData}) {
            Stmt s = Prepare("INSERT INTO regkey(root, parent, name, fold, written) VALUES(?, 0, '', '', ?)");
            if (!s) return Fail(sqlite3_errcode(db_.get()));
            sqlite3_bind_int64(s.get(), 1, root);
            sqlite3_bind_int64(s.get(), 2, now);
            if (Code c = Done(s.get())) return c;
        }
        if (user_) {
            int64_t id = 0;
            if (Code c = Make(kCurrentUser, {"Control Panel", "International"}, id)) return c;
            // Text data is stored with its closing zero byte, so "." takes two bytes.
            for (const auto& [name, text] : kInternational)
                if (Code c = Put(id, Entry{name, kText, std::string(text) + '\0'})) return c;
        }
        return Exec("PRAGMA user_version = 1");
    }

    // Id of the root's own row; the schema lays out a row for every root.
    Code RootId(int64_t root, int64_t& id) {
        Stmt s = Prepare("SELECT id FROM regkey WHERE root = ? AND parent = 0");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, root);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            id = sqlite3_column_int64(s.get(), 0);
            return R::kOk;
        }
        // A missing root row means the layout is broken, so it is reported as a damaged store and
        // not as a missing key.
        return rc == SQLITE_DONE ? Fail(SQLITE_CORRUPT) : Fail(rc);
    }

    // A name that is not there is no failure: the result is kOk with child set to 0, and the
    // caller decides between kNotFound and creating the key.
    Code Child(int64_t root, int64_t parent, const std::string& name, int64_t& child) {
        Stmt s = Prepare("SELECT id FROM regkey WHERE root = ? AND parent = ? AND fold = ?");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, root);
        sqlite3_bind_int64(s.get(), 2, parent);
        BindText(s.get(), 3, Fold(name));
        int rc = sqlite3_step(s.get());
        child = rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? R::kOk : Fail(rc);
    }

    Code Touch(int64_t id, int64_t when) {
        Stmt s = Prepare("UPDATE regkey SET written = ? WHERE id = ?");
        if (!s) return Fail(sqlite3_errcode(db_.get()));
        sqlite3_bind_int64(s.get(), 1, when);
        sqlite3_bind_int64(s.get(), 2, id);
        return Done(s.get());
    }

    bool user_;
    std::string file_;
    // Null before Begin, and also after it when the store is read as empty.
    std::unique_ptr<sqlite3, DbClose> db_;
    bool inTxn_ = false;
    MonoTime deadline_{};
};

// Everything known about one key.
struct Loaded {
    int64_t id = 0;
    // Also true for a root when there is no file, so Load asks store.Exists() as well before it
    // queries rows.
    bool stored = false;
    std::vector<SubKey> subs;
    std::vector<Entry> entries;
    int64_t written = 0;
};

template <class T>
void SortByName(std::vector<T>& v) {
    std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return CompareCollated(Fold(a.name), Fold(b.name)) < 0; });
}

// Merges what the file holds with what the system answers. It works inside the caller's
// transaction, so the writing functions can call it before Commit and see their own change.
Code Load(Store& store, const KeyPath& key, Loaded& out) {
    Code c = store.Find(key.root, key.parts, out.id);
    if (c != R::kOk && c != R::kNotFound) return c;
    out.stored = c == R::kOk;
    // A key missing from the file is still found when the system answers it, and a root always
    // counts as present.
    if (!out.stored && !SystemKey(key) && !key.parts.empty()) return R::kNotFound;
    if (out.stored && store.Exists()) {
        if (Code e = store.Children(key.root, out.id, out.subs)) return e;
        if (Code e = store.Entries(out.id, out.entries)) return e;
        if (Code e = store.Written(out.id, out.written)) return e;
    }
    if (!out.stored || !store.Exists()) out.written = FileTimeNow();
    for (const std::string& name : SystemChildren(key)) {
        // A system key may also be stored, perhaps in another case, so names are compared folded
        // to list it once.
        const std::string f = Fold(name);
        if (std::none_of(out.subs.begin(), out.subs.end(), [&](const SubKey& s) { return Fold(s.name) == f; }))
            out.subs.push_back({name, FileTimeNow()});
    }
    // For the keys the system backs, the live values replace stored ones instead of being added to
    // them.
    switch (BackedKey(key)) {
        case Backed::SerialPorts: out.entries = SerialPortEntries(); break;
        case Backed::Autostart: {
            int64_t newest = 0;
            out.entries.clear();
            if (Code e = AutostartList(out.entries, newest)) return e;
            out.written = std::max(out.written, newest);
            break;
        }
        case Backed::None: break;
    }
    SortByName(out.subs);
    SortByName(out.entries);
    return R::kOk;
}

// Lengths are in bytes, and text data counts its closing zero. The seeded International key gives
// 8 values, a longest name of 11 ("sTimeFormat") and a longest value of 11 ("dd.MM.yyyy" plus the
// zero).
KeyInfo InfoOf(const Loaded& l) {
    KeyInfo i;
    i.subKeys = static_cast<int64_t>(l.subs.size());
    for (const SubKey& s : l.subs) i.maxSubKeyLen = std::max<int64_t>(i.maxSubKeyLen, static_cast<int64_t>(s.name.size()));
    i.values = static_cast<int64_t>(l.entries.size());
    for (const Entry& e : l.entries) {
        i.maxValueNameLen = std::max<int64_t>(i.maxValueNameLen, static_cast<int64_t>(e.name.size()));
        i.maxValueLen = std::max<int64_t>(i.maxValueLen, static_cast<int64_t>(e.data.size()));
    }
    i.written = l.written;
    return i;
}

// Runs a read of one key in its own transaction.
Code Read(const KeyPath& key, Loaded& out, KeyInfo& info) {
    Store store(key.root);
    if (Code c = store.Begin(false)) return c;
    if (Code c = Load(store, key, out)) return c;
    info = InfoOf(out);
    return R::kOk;
}

// Runs a change of one stored key in a write transaction: `change` gets the
// key's id (the key made first when only the system knew it).
template <class F>
Code Write(const KeyPath& key, KeyInfo& info, F change) {
    Store store(key.root);
    if (Code c = store.Begin(true)) return c;
    int64_t id = 0;
    Code c = store.Find(key.root, key.parts, id);
    // A system key may have no row yet, and values need a key id to hang on. Any other missing key
    // stays kNotFound, so writing a value does not create its key.
    if (c == R::kNotFound && SystemKey(key)) c = store.Make(key.root, key.parts, id);
    if (c) return c;
    if (Code e = change(store, id)) return e;
    Loaded after;
    // The key is read back before the commit, so info shows the change, and a failure here still
    // undoes it.
    if (Code e = Load(store, key, after)) return e;
    info = InfoOf(after);
    return store.Commit();
}

bool NameFits(const std::string& name) { return name.size() <= kMaxValueName; }

}  // namespace

// Works byte by byte, so the length stays the same. Lookups and stored fold columns must both go
// through it.
std::string Fold(const std::string& name) {
    const auto& t = FoldTable();
    std::string out(name);
    for (char& c : out) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
    return out;
}

// "A\B" gives {"A", "B"} and an empty path gives no parts, meaning the root. A leading, trailing
// or doubled backslash makes an empty part and is refused; parts may then hold the pieces before
// it.
bool SplitPath(const std::string& sub, std::vector<std::string>& parts) {
    parts.clear();
    if (sub.empty()) return true;
    size_t pos = 0;
    while (true) {
        size_t next = sub.find('\\', pos);
        std::string part = sub.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (part.empty() || part.size() > kMaxKeyName) return false;
        parts.push_back(std::move(part));
        if (next == std::string::npos) return true;
        pos = next + 1;
    }
}

int64_t FileTimeNow() {
    WallTime w = Clock::Get().Wall();
    std::tm t{};
    t.tm_year = w.date.Year() - 1900;
    t.tm_mon = w.date.Month() - 1;
    t.tm_mday = w.date.Day();
    t.tm_hour = w.hour;
    t.tm_min = w.minute;
    t.tm_sec = w.second;
    // mktime reads the fields as local time, and -1 lets it work out itself whether summer time
    // applies.
    t.tm_isdst = -1;
    const int64_t secs = static_cast<int64_t>(std::mktime(&t));
    // Counts in units of 100 ns: a second is 10,000,000 and a millisecond 10,000. The start of
    // 1970 thus gives 116444736000000000.
    return (secs + kFileTimeEpoch) * 10000000LL + static_cast<int64_t>(w.millis) * 10000LL;
}

Code QueryKey(const KeyPath& key, KeyInfo& info) {
    Loaded l;
    return Read(key, l, info);
}

Code CreateKey(const KeyPath& key, KeyInfo& info) {
    // An existing key is answered by a read alone, so this succeeds even where the store cannot be
    // written. If another process creates the key before the write lock is taken, Make simply
    // finds it.
    Code c = QueryKey(key, info);
    if (c != R::kNotFound) return c;
    Store store(key.root);
    if (Code e = store.Begin(true)) return e;
    int64_t id = 0;
    if (Code e = store.Make(key.root, key.parts, id)) return e;
    Loaded after;
    if (Code e = Load(store, key, after)) return e;
    info = InfoOf(after);
    return store.Commit();
}

Code GetEntry(const KeyPath& key, const std::string& name, Entry& out, bool& found, KeyInfo& info) {
    // A missing value is told through found with kOk as the result; kNotFound means the key itself
    // is missing.
    found = false;
    Loaded l;
    if (Code c = Read(key, l, info)) return c;
    const std::string f = Fold(name);
    for (Entry& e : l.entries)
        if (Fold(e.name) == f) {
            out = std::move(e);
            found = true;
            break;
        }
    return R::kOk;
}

Code SetEntry(const KeyPath& key, const Entry& entry, KeyInfo& info) {
    if (!NameFits(entry.name)) return R::kInvalidParameter;
    switch (BackedKey(key)) {
        case Backed::SerialPorts: return R::kAccessDenied;
        case Backed::Autostart:
            // These values live outside the store, so the change is made first and the key is then
            // read in a separate step. If that read fails, the value has still been set.
            if (Code c = AutostartSet(entry)) return c;
            return QueryKey(key, info);
        case Backed::None: break;
    }
    return Write(key, info, [&](Store& s, int64_t id) { return s.Put(id, entry); });
}

Code DeleteEntry(const KeyPath& key, const std::string& name, KeyInfo& info) {
    switch (BackedKey(key)) {
        case Backed::SerialPorts: return R::kAccessDenied;
        case Backed::Autostart:
            if (Code c = AutostartDelete(name)) return c;
            return QueryKey(key, info);
        case Backed::None: break;
    }
    // A missing value makes Drop return kNotFound, and Write then rolls back and leaves info
    // unchanged.
    return Write(key, info, [&](Store& s, int64_t id) { return s.Drop(id, name); });
}

Code DeleteSubKey(const KeyPath& key, const std::vector<std::string>& sub, KeyInfo& info) {
    // An empty path would name the key itself, and for a root there would be no parent to take off
    // below.
    if (sub.empty()) return R::kInvalidParameter;
    KeyPath target = key;
    // The path may go down several levels: key {A} with sub {B, C} deletes {A, B, C}, whose parent
    // is {A, B}, while info afterwards describes {A}.
    target.parts.insert(target.parts.end(), sub.begin(), sub.end());
    // The system would go on answering such a key after its row was deleted.
    if (SystemKey(target)) return R::kAccessDenied;
    KeyPath parent = target;
    parent.parts.pop_back();
    Store store(key.root);
    if (Code c = store.Begin(true)) return c;
    Loaded self;
    if (Code c = Load(store, key, self)) return c;
    int64_t id = 0, parentId = 0;
    if (Code c = store.Find(target.root, target.parts, id)) return c;
    if (Code c = store.Find(parent.root, parent.parts, parentId)) return c;
    if (Code c = store.DropKey(target.root, id, parentId)) return c;
    Loaded after;
    if (Code c = Load(store, key, after)) return c;
    info = InfoOf(after);
    return store.Commit();
}

Code ListSubKeys(const KeyPath& key, std::vector<SubKey>& out, KeyInfo& info) {
    Loaded l;
    if (Code c = Read(key, l, info)) return c;
    // Safe to move out, because Read has already taken the counts and lengths into info.
    out = std::move(l.subs);
    return R::kOk;
}

Code ListEntries(const KeyPath& key, std::vector<Entry>& out, KeyInfo& info) {
    Loaded l;
    if (Code c = Read(key, l, info)) return c;
    out = std::move(l.entries);
    return R::kOk;
}

}  // namespace tervan::reg

namespace tervan {

void CheckRegistryStores() {
    for (const int64_t root : {reg::kCurrentUser, reg::kLocalMachine}) {
        const std::string file = root == reg::kCurrentUser ? UserRegistryFile() : MachineRegistryFile();
        struct stat st {};
        // Begin would create a missing file even for a read, so files that do not exist are
        // skipped before it is called.
        if (file.empty() || ::stat(file.c_str(), &st) != 0) continue;  // none yet: nothing to tell
        reg::Store store(root);
        // Results are not passed on: a damaged store has already been announced by Fail, whether
        // Begin or Check met it, and other failures stay silent.
        if (store.Begin(false) == TRegistry::kOk) store.Check();
    }
}

}  // namespace tervan
