#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/codepage.h"
#include "base/log.h"
#include "core/files.h"
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

struct TableDef {
    const char* name;
    std::vector<const char*> lines;
};

// The statement of each table, line by line; every line is ended by CR LF
// when the statement is built.
const std::array<TableDef, 9>& Tables() {
    static const std::array<TableDef, 9> tables{{
        // One row per article name; the PLU is not unique.
        {"artikli",
         {R"(CREATE TABLE "artikli" ()", R"("naziv" TEXT PRIMARY KEY NOT NULL,)",
          R"("plu" INTEGER NOT NULL DEFAULT (0),)", R"("sifra" TEXT NOT NULL,)",
          R"("tarifa" INTEGER NOT NULL DEFAULT (0),)", R"("cena" REAL NOT NULL DEFAULT (0))", ");"}},
        {"file_in",
         {R"(CREATE TABLE "file_in" ()", R"("trs_id" INTEGER PRIMARY KEY NOT NULL,)", R"("trs_driver" TEXT,)",
          R"("trs_type" TEXT,)", R"("file_name" TEXT,)", R"("file_content" BLOB,)", R"("file_stamp" TEXT,)",
          R"("sys_stamp" TEXT)", ");"}},
        {"file_out",
         {R"(CREATE TABLE "file_out" ()", R"("trs_id" INTEGER PRIMARY KEY NOT NULL,)", R"("trs_driver" TEXT,)",
          R"("trs_type" TEXT,)", R"("file_name" TEXT,)", R"("file_content" BLOB,)", R"("file_stamp" TEXT,)",
          R"("sys_stamp" TEXT)", ");"}},
        {"izv",
         {R"(CREATE TABLE "izv" ()", R"("broj" INTEGER PRIMARY KEY NOT NULL,)", R"("trs_id" INTEGER NOT NULL,)",
          R"("tip" TEXT NOT NULL,)", R"("bi" INTEGER NOT NULL,)", R"("datum" TEXT NOT NULL,)",
          R"("vreme" TEXT NOT NULL,)", R"("iznos" REAL DEFAULT 0,)", R"("napomena" TEXT)", ");"}},
        {"izv_artikli",
         {R"(CREATE TABLE "izv_artikli" ()", R"("broj" INTEGER NOT NULL,)", R"("sifra" INTEGER NOT NULL,)",
          R"("naziv" TEXT,)", R"("tarifa" INTEGER DEFAULT 0,)", R"("kolicina" REAL DEFAULT 0,)",
          R"(CONSTRAINT "izv_artikli_pkey" PRIMARY KEY ("broj","sifra"))", ");"}},
        {"izv_placanja",
         {R"(CREATE TABLE "izv_placanja" ()", R"("broj" INTEGER NOT NULL,)", R"("sifra" INTEGER NOT NULL,)",
          R"("iznos" REAL DEFAULT 0,)", R"(CONSTRAINT "izv_placanja_pkey" PRIMARY KEY ("broj","sifra"))", ");"}},
        {"izv_promet",
         {R"(CREATE TABLE "izv_promet" ()", R"("broj" INTEGER NOT NULL,)", R"("sifra" INTEGER NOT NULL,)",
          R"("iznos" REAL DEFAULT 0,)", R"(CONSTRAINT "izv_promet_pkey" PRIMARY KEY ("broj","sifra"))", ");"}},
        {"racun",
         {R"(CREATE TABLE "racun" ()", R"("broj" INTEGER PRIMARY KEY NOT NULL,)", R"("trs_id" INTEGER NOT NULL,)",
          R"("datum" TEXT NOT NULL,)", R"("vreme" TEXT NOT NULL,)", R"("iznos" REAL DEFAULT 0,)",
          R"("gotovina" REAL DEFAULT 0,)", R"("cek" REAL DEFAULT 0,)", R"("kartica" REAL DEFAULT 0,)",
          R"("info" TEXT,)", R"("napomena" TEXT)", ");"}},
        {"racun_stav",
         {R"(CREATE TABLE "racun_stav" ()", R"("broj" INTEGER NOT NULL,)", R"("stav" INTEGER NOT NULL,)",
          R"("sifra" TEXT,)", R"("naziv" TEXT,)", R"("tarifa"  INTEGER DEFAULT 0,)", R"("kolicina" REAL DEFAULT 0,)",
          R"("cena" REAL DEFAULT 0,)", R"("iznos" REAL DEFAULT 0,)", R"("fp_plu" INTEGER DEFAULT 0,)",
          R"("fp_cena" REAL DEFAULT 0,)", R"("napomena" TEXT,)",
          R"(CONSTRAINT "racun_stav_pkey" PRIMARY KEY ("broj","stav"))", ");"}},
    }};
    return tables;
}

bool TableExists(const SqLiteRef& db, const std::string& name) {
    Value found = SQGET(db, "select tbl_name as naziv from sqlite_master where type='table' and tbl_name='" + name +
                                "';");
    return found.IsText() && found.Str() == name;
}

// A table of the program and the columns it reads and writes there: a
// table of one of these names that lacks one of them is not the
// program's.  The nine with the columns of their statements, then the
// tables DBCHECK makes beside them (racun_open's fp_id is added where an
// earlier version made the table without it).
struct OwnTable {
    std::string name;
    std::vector<std::string> columns;
};
const std::vector<OwnTable>& ProgramTables() {
    static const std::vector<OwnTable> tables = [] {
        std::vector<OwnTable> out;
        for (const TableDef& t : Tables()) {
            OwnTable own{t.name, {}};
            // A column line begins with the quoted name ("naziv" TEXT ...).
            for (const std::string line : t.lines)
                if (line[0] == '"') own.columns.push_back(line.substr(1, line.find('"', 1) - 1));
            out.push_back(std::move(own));
        }
        out.push_back({"file_done", {"trs_id", "sys_stamp"}});
        out.push_back({"file_sent", {"trs_id", "file_stamp", "sys_stamp"}});
        out.push_back({"racun_open", {"broj", "trs_id", "fp_racun", "fp_z", "sys_stamp"}});
        out.push_back({"artikli_owner", {"id", "model", "pib", "fm", "sys_stamp"}});
        out.push_back({"izv_open", {"id", "trs_id", "rec", "tip", "podaci", "fp_z", "fp_dan", "odgovor", "sys_stamp"}});
        out.push_back({"file_held", {"trs_id", "sys_stamp"}});
        return out;
    }();
    return tables;
}

// A name the database holds (or SQLite's message, which may quote one),
// as a box shows it: code page 852, control characters blanked, one longer
// than `longest` bytes cut.
std::string ShownName(const std::string& utf8, size_t longest = 64) {
    std::string s = Utf8ToCp852(utf8.size() > longest ? utf8.substr(0, longest) : utf8);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return utf8.size() > longest ? s + "..." : s;
}

bool ColumnExists(const SqLiteRef& db, const std::string& table, const std::string& column) {
    SqStatement st(*db, "select count(*) from pragma_table_info(?) where name=?;\r\n");
    return st.Bind({Value(table), Value(column)}) == SQ_OK && st.Step() == SQ_ROW && st.ColNumber(0).Int() > 0;
}

}  // namespace

bool DBCHECK() {
    SqLiteRef db = oSq();
    if (!db) return false;
    bool complete = true;
    for (const TableDef& t : Tables()) {
        if (TableExists(db, t.name)) continue;
        std::string sql;
        for (const char* line : t.lines) sql += std::string(line) + "\r\n";
        if (db->Exec(sql) != SQ_OK) complete = false;
    }
    // The exchange looks every file up in the log by its name, the latest
    // row first; the index holds the rows of a name in their transaction
    // order, so the look-up reads one entry however many requests the name
    // carried (an index by name and stamp still sorted every row of the
    // name: the one of earlier versions is dropped).  The start's settle of
    // the latest row of each name walks the same index.  A log of another
    // layout is left as it is, without a box.
    for (const char* sql : {"drop index if exists file_in_name;\r\n",
                            "create index if not exists file_in_name_trs on file_in (file_name, trs_id);\r\n",
                            // The final note of a request's receipt, and the
                            // receipts still without one at the start.
                            "create index if not exists racun_trs on racun (trs_id);\r\n",
                            "create index if not exists racun_bez_napomene on racun (broj)"
                            " where coalesce(napomena,'')='';\r\n",
                            // The simulated device's latest report of a kind
                            // and its highest number.
                            "create index if not exists izv_tip on izv (tip, broj);\r\n",
                            "create index if not exists izv_tip_bi on izv (tip, bi);\r\n"}) {
        SqStatement st(*db, sql);
        if (st.Ok()) st.Step();
    }
    // A receipt's lines are matched to the device articles by trimmed name
    // and new articles numbered after the highest PLU; the receipt's own
    // lines are found by trimmed name and by PLU.  Without these indexes
    // each such look-up reads the whole table, and a receipt's cost grows
    // with the article table and with the square of its length.  The two
    // on the lines are partial (lines with a name, lines with a PLU): a
    // look-up by name or PLU is one of those, while a statement over all
    // of a receipt's lines cannot use them and reads the lines by the key,
    // in their order.  Through a full index it would visit them in name or
    // PLU order, a seek for each line, and a long receipt's checks would
    // cost more per line the longer it is.  The full indexes of earlier
    // versions are dropped.
    for (const char* sql : {"create index if not exists artikli_naziv on artikli (trim(naziv));\r\n",
                            "create index if not exists artikli_plu on artikli (plu);\r\n",
                            "drop index if exists racun_stav_naziv;\r\n",
                            "drop index if exists racun_stav_plu;\r\n",
                            "create index if not exists racun_stav_naziv_set on racun_stav (broj, trim(naziv))"
                            " where trim(naziv) is not null;\r\n",
                            "create index if not exists racun_stav_plu_set on racun_stav (broj, fp_plu)"
                            " where fp_plu is not null;\r\n"}) {
        SqStatement st(*db, sql);
        if (st.Ok()) st.Step();
    }
    // The finish of each delivery (answer and archive copies written, input
    // deleted), kept beside the nine tables so that their texts stay as
    // they are: a file whose run finished may come again as a new request.
    SqStatement done(*db, "create table if not exists file_done (trs_id INTEGER PRIMARY KEY NOT NULL, sys_stamp TEXT);\r\n");
    if (!done.Ok() || done.Step() != SQ_DONE) complete = false;
    // Each answer handed over to the business program, with the write stamp
    // of the input it answered: an input that stays (its archive step
    // failed) is only archived later, and its answer not handed over again.
    SqStatement sent(*db, "create table if not exists file_sent (trs_id INTEGER PRIMARY KEY NOT NULL, "
                          "file_stamp TEXT, sys_stamp TEXT);\r\n");
    if (!sent.Ok() || sent.Step() != SQ_DONE) complete = false;
    // The journal of receipt openings: a row is on the disk before the
    // device is asked to open the receipt, so that a run cut short can be
    // settled from the device at the next start.  Receipts left without a
    // final note by a version that kept no journal get a row of unknown
    // device numbers when the table is made: that their receipt was never
    // opened cannot be told.
    if (!TableExists(db, "racun_open")) {
        store::SqTransaction tx(db);
        SqStatement journal(*db, "create table racun_open (broj INTEGER PRIMARY KEY NOT NULL, trs_id INTEGER NOT NULL, "
                                 "fp_racun INTEGER, fp_z INTEGER, sys_stamp TEXT, fp_id TEXT, fp_ispravka TEXT);\r\n");
        if (!tx.Begun() || !journal.Ok() || journal.Step() != SQ_DONE) {
            complete = false;
        } else {
            // A receipt table of another layout leaves nothing to carry over.
            SqStatement earlier(*db, "insert into racun_open (broj, trs_id, fp_racun, fp_z, sys_stamp)\r\n"
                                     "select broj, trs_id, null, null, '' from racun where coalesce(napomena,'')='';\r\n");
            if (earlier.Ok()) earlier.Step();
            if (!tx.Commit()) complete = false;
        }
    }
    // The device each receipt was opened on (its identity as it told it),
    // journalled with the opening: a journal of an earlier version gets the
    // column, its rows naming no device.
    if (TableExists(db, "racun_open") && !ColumnExists(db, "racun_open", "fp_id")) {
        SqStatement column(*db, "alter table racun_open add column fp_id TEXT;\r\n");
        if (!column.Ok() || column.Step() != SQ_DONE) complete = false;
    }
    // The lines of a receipt a framed driver began to put right (an article
    // changed on the device's keyboard), journalled before it voids any.
    if (TableExists(db, "racun_open") && !ColumnExists(db, "racun_open", "fp_ispravka")) {
        SqStatement column(*db, "alter table racun_open add column fp_ispravka TEXT;\r\n");
        if (!column.Ok() || column.Step() != SQ_DONE) complete = false;
    }
    // The device the article mirror was read from (one row).
    SqStatement owner(*db, "create table if not exists artikli_owner (id INTEGER PRIMARY KEY NOT NULL, model TEXT, "
                           "pib TEXT, fm TEXT, sys_stamp TEXT);\r\n");
    if (!owner.Ok() || owner.Step() != SQ_DONE) complete = false;
    // The journal of daily reports asked of the device: a row is open
    // (odgovor NULL) from right before the report command until the report
    // is stored or known not to have run.
    SqStatement reports(*db, "create table if not exists izv_open (id INTEGER PRIMARY KEY NOT NULL, "
                             "trs_id INTEGER NOT NULL, rec TEXT, tip TEXT, podaci TEXT, fp_z INTEGER, "
                             "fp_dan INTEGER, odgovor TEXT, sys_stamp TEXT);\r\n");
    if (!reports.Ok() || reports.Step() != SQ_DONE) complete = false;
    // Each input set aside under its held name (HeldInputName) whose
    // delivery has not finished: the start finds what a run cut short left
    // there, also when a later request took the name.
    SqStatement held(*db, "create table if not exists file_held (trs_id INTEGER PRIMARY KEY NOT NULL, "
                          "sys_stamp TEXT);\r\n");
    if (!held.Ok() || held.Step() != SQ_DONE) complete = false;
    // The journal's open reports are looked up before requests, and a
    // request's report answer by its transaction.
    for (const char* sql : {"create index if not exists izv_open_trs on izv_open (trs_id);\r\n",
                            "create index if not exists izv_open_otvoren on izv_open (id) where odgovor is null;\r\n"}) {
        SqStatement st(*db, sql);
        if (st.Ok()) st.Step();
    }
    return complete;
}

std::string DBFAULT() {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return "nije otvorena";
    // The engine's words and the check's, as a box shows them.
    auto why = [&] { return ShownName(sqlite3_errmsg(db->connID()), 200); };
    // The first value of a statement's first row into `out`; the engine's code.
    auto first = [&](const std::string& sql, std::string& out) {
        SqStatement st(*db, sql);
        if (!st.Ok()) return st.Code();
        const int rc = st.Step();
        if (rc == SQ_ROW) out = st.ColString(0).Str();
        return rc == SQ_ROW || rc == SQ_DONE ? SQ_OK : rc;
    };
    const std::string fault = [&]() -> std::string {
        std::string check;
        if (int rc = first("pragma quick_check;", check); rc != SQ_OK) return why();
        if (check != "ok") return "o\xE7te\x86" "ena (" + ShownName(check, 200) + ")";
        if (!DBCHECK()) return "tabele nije mogu\x86" "e napraviti (" + why() + ")";
        // Every run writes: a database opened read-only shows it here.
        std::string ignored;
        if (first("begin immediate;", ignored) != SQ_OK) return why();
        std::string refused;
        if (first("insert into file_done (trs_id, sys_stamp) values (-1, '');", ignored) != SQ_OK) refused = why();
        first("rollback;", ignored);
        return refused;
    }();
    // What the log holds stays there: the last connection's close would
    // otherwise write it into the database the program refuses.
    if (!fault.empty()) sqlite3_db_config(db->connID(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return fault;
}

DatabaseFile DBINSPECT(const std::string& file) {
    using State = DatabaseFile::State;
    const std::string native = NativePath(file);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        const int e = errno;
        struct stat link {};
        if (e == ENOENT && ::lstat(native.c_str(), &link) == 0)
            return {State::Unopenable, "simboli\x9F" "ka veza pokazuje na fajl koji ne postoji"};
        if (e == ENOENT) return {State::Fresh, ""};
        return {State::Unopenable, Utf8ToCp852(std::strerror(e))};
    }
    if (S_ISDIR(st.st_mode)) return {State::Unopenable, "to je folder, a ne fajl baze"};
    if (!S_ISREG(st.st_mode)) return {State::Unopenable, "to nije obi\x9F" "an fajl"};
    // The program's database is never empty once it was opened (its first
    // page says how the log is kept): an empty file is what is left of one,
    // and a new database in its place would number receipts from 1 again.
    if (st.st_size == 0)
        return {State::Refused, "fajl je prazan (0 bajtova): nova baza bi brojeve ra\x9F" "una po\x9F" "ela ispo\x9F"
                                "etka. Vratite bazu iz rezervne kopije ili obri\xE7" "ite fajl da bi program napravio novu"};

    // Read-only: nothing is written into the file, nor is a journal rolled
    // back or a log moved into it.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(native.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close_v2);
    // SQLite's words may quote the file's own text (a damaged schema's).
    const auto engine = [&] { return ShownName(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened), 200); };
    if (opened != SQLITE_OK) return {State::Refused, engine()};
    struct Object {
        std::string type, name;
    };
    std::vector<Object> objects;
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, "select type, name from sqlite_master where name not like 'sqlite\\_%' escape '\\';",
                               -1, &st, nullptr) != SQLITE_OK)
            return {State::Refused, engine()};
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto text = [&](int i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            objects.push_back({text(0), text(1)});
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return {State::Refused, engine()};
    }
    if (objects.empty()) return {State::Fresh, ""};

    bool ours = false;
    for (const OwnTable& t : ProgramTables()) {
        const auto found = std::find_if(objects.begin(), objects.end(),
                                        [&](const Object& o) { return Lower(o.name) == t.name; });
        if (found == objects.end()) continue;
        if (found->type != "table")
            return {State::Refused, "\"" + ShownName(found->name) + "\" u njoj nije tabela nego " + ShownName(found->type)};
        ours = true;
        struct Column {
            std::string name;
            bool required = false;  // NOT NULL without a default, not the key
        };
        std::vector<Column> columns;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, "select name, \"notnull\", dflt_value is null, pk from pragma_table_info(?);", -1,
                               &st, nullptr) != SQLITE_OK)
            return {State::Refused, engine()};
        sqlite3_bind_text(st, 1, found->name.c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* n = sqlite3_column_text(st, 0);
            columns.push_back({n ? reinterpret_cast<const char*>(n) : "",
                               sqlite3_column_int(st, 1) != 0 && sqlite3_column_int(st, 2) != 0 &&
                                   sqlite3_column_int(st, 3) == 0});
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return {State::Refused, engine()};
        for (const std::string& c : t.columns)
            if (std::none_of(columns.begin(), columns.end(), [&](const Column& have) { return Lower(have.name) == c; }))
                return {State::Refused, "tabela " + t.name + " nema kolonu " + c + ": to nije baza ovog programa"};
        for (const Column& have : columns)
            if (have.required && std::find(t.columns.begin(), t.columns.end(), Lower(have.name)) == t.columns.end())
                return {State::Refused, "tabela " + t.name + " ima kolonu " + ShownName(have.name) +
                                            " koja mora imati vrednost, a program je ne upisuje: to nije baza ovog programa"};
    }
    if (!ours) {
        std::string names;
        size_t listed = 0;
        for (const Object& o : objects) {
            if (o.type != "table") continue;
            if (++listed > 5) {
                names += ", ...";
                break;
            }
            names += (names.empty() ? "" : ", ") + ShownName(o.name);
        }
        return {State::Refused, "u njoj nema nijedne tabele ovog programa (ima: " + names + "): to je baza drugog programa"};
    }
    // A database that does not keep a write-ahead log is switched to one
    // when the program opens it, which writes its first page: a damaged
    // one is found here, before that.  (The program's own keep the log.)
    std::string mode, check;
    for (auto [sql, out] : {std::pair{"pragma journal_mode;", &mode}, std::pair{"pragma quick_check;", &check}}) {
        if (out == &check && mode == "wal") break;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) != SQLITE_OK) return {State::Refused, engine()};
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            *out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW) return {State::Refused, engine()};
    }
    if (mode != "wal" && check != "ok") return {State::Refused, "o\xE7te\x86" "ena (" + ShownName(check) + ")"};
    return {State::Ours, ""};
}

}  // namespace tervan
