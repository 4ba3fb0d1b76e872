#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "base/log.h"
#include "fixture.h"
#include "store/articles.h"
#include "store/dbutil.h"

namespace tervan::test {

namespace {

class SchemaTest : public StoreTest {
protected:
    SchemaTest() { createSchema = false; }
};

// What the engine keeps of each statement: the lines joined by CR LF up to
// the closing parenthesis.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"artikli",
     "CREATE TABLE \"artikli\" (\r\n\"naziv\" TEXT PRIMARY KEY NOT NULL,\r\n\"plu\" INTEGER NOT NULL DEFAULT (0),\r\n"
     "\"sifra\" TEXT NOT NULL,\r\n\"tarifa\" INTEGER NOT NULL DEFAULT (0),\r\n\"cena\" REAL NOT NULL DEFAULT (0)\r\n)"},
    {"file_in",
     "CREATE TABLE \"file_in\" (\r\n\"trs_id\" INTEGER PRIMARY KEY NOT NULL,\r\n\"trs_driver\" TEXT,\r\n"
     "\"trs_type\" TEXT,\r\n\"file_name\" TEXT,\r\n\"file_content\" BLOB,\r\n\"file_stamp\" TEXT,\r\n"
     "\"sys_stamp\" TEXT\r\n)"},
    {"file_out",
     "CREATE TABLE \"file_out\" (\r\n\"trs_id\" INTEGER PRIMARY KEY NOT NULL,\r\n\"trs_driver\" TEXT,\r\n"
     "\"trs_type\" TEXT,\r\n\"file_name\" TEXT,\r\n\"file_content\" BLOB,\r\n\"file_stamp\" TEXT,\r\n"
     "\"sys_stamp\" TEXT\r\n)"},
    {"izv",
     "CREATE TABLE \"izv\" (\r\n\"broj\" INTEGER PRIMARY KEY NOT NULL,\r\n\"trs_id\" INTEGER NOT NULL,\r\n"
     "\"tip\" TEXT NOT NULL,\r\n\"bi\" INTEGER NOT NULL,\r\n\"datum\" TEXT NOT NULL,\r\n\"vreme\" TEXT NOT NULL,\r\n"
     "\"iznos\" REAL DEFAULT 0,\r\n\"napomena\" TEXT\r\n)"},
    {"izv_artikli",
     "CREATE TABLE \"izv_artikli\" (\r\n\"broj\" INTEGER NOT NULL,\r\n\"sifra\" INTEGER NOT NULL,\r\n"
     "\"naziv\" TEXT,\r\n\"tarifa\" INTEGER DEFAULT 0,\r\n\"kolicina\" REAL DEFAULT 0,\r\n"
     "CONSTRAINT \"izv_artikli_pkey\" PRIMARY KEY (\"broj\",\"sifra\")\r\n)"},
    {"izv_placanja",
     "CREATE TABLE \"izv_placanja\" (\r\n\"broj\" INTEGER NOT NULL,\r\n\"sifra\" INTEGER NOT NULL,\r\n"
     "\"iznos\" REAL DEFAULT 0,\r\nCONSTRAINT \"izv_placanja_pkey\" PRIMARY KEY (\"broj\",\"sifra\")\r\n)"},
    {"izv_promet",
     "CREATE TABLE \"izv_promet\" (\r\n\"broj\" INTEGER NOT NULL,\r\n\"sifra\" INTEGER NOT NULL,\r\n"
     "\"iznos\" REAL DEFAULT 0,\r\nCONSTRAINT \"izv_promet_pkey\" PRIMARY KEY (\"broj\",\"sifra\")\r\n)"},
    {"racun",
     "CREATE TABLE \"racun\" (\r\n\"broj\" INTEGER PRIMARY KEY NOT NULL,\r\n\"trs_id\" INTEGER NOT NULL,\r\n"
     "\"datum\" TEXT NOT NULL,\r\n\"vreme\" TEXT NOT NULL,\r\n\"iznos\" REAL DEFAULT 0,\r\n"
     "\"gotovina\" REAL DEFAULT 0,\r\n\"cek\" REAL DEFAULT 0,\r\n\"kartica\" REAL DEFAULT 0,\r\n\"info\" TEXT,\r\n"
     "\"napomena\" TEXT\r\n)"},
    {"racun_stav",
     "CREATE TABLE \"racun_stav\" (\r\n\"broj\" INTEGER NOT NULL,\r\n\"stav\" INTEGER NOT NULL,\r\n"
     "\"sifra\" TEXT,\r\n\"naziv\" TEXT,\r\n\"tarifa\"  INTEGER DEFAULT 0,\r\n\"kolicina\" REAL DEFAULT 0,\r\n"
     "\"cena\" REAL DEFAULT 0,\r\n\"iznos\" REAL DEFAULT 0,\r\n\"fp_plu\" INTEGER DEFAULT 0,\r\n"
     "\"fp_cena\" REAL DEFAULT 0,\r\n\"napomena\" TEXT,\r\n"
     "CONSTRAINT \"racun_stav_pkey\" PRIMARY KEY (\"broj\",\"stav\")\r\n)"},
};

}  // namespace

TEST_F(SchemaTest, FreshDatabaseGetsTheNineTablesInOrder) {
    EXPECT_TRUE(DBCHECK());
    auto rows = Rows("select name, sql from sqlite_master where type='table' order by rowid;");
    // The exchange's records of finished deliveries and of answers handed
    // over, the journal of receipt openings, the owner of the article mirror
    // the journal of daily reports and the inputs set aside come after the
    // nine.
    ASSERT_EQ(rows.size(), kExpected.size() + 6);
    EXPECT_EQ(rows[kExpected.size()], (std::vector<std::string>{"file_done", "CREATE TABLE file_done (trs_id INTEGER PRIMARY KEY NOT NULL, sys_stamp TEXT)"}));
    EXPECT_EQ(rows[kExpected.size() + 1],
              (std::vector<std::string>{"file_sent", "CREATE TABLE file_sent (trs_id INTEGER PRIMARY KEY NOT NULL, "
                                                     "file_stamp TEXT, sys_stamp TEXT)"}));
    EXPECT_EQ(rows[kExpected.size() + 2],
              (std::vector<std::string>{"racun_open", "CREATE TABLE racun_open (broj INTEGER PRIMARY KEY NOT NULL, "
                                                      "trs_id INTEGER NOT NULL, fp_racun INTEGER, fp_z INTEGER, sys_stamp TEXT, fp_id TEXT, "
                                                      "fp_ispravka TEXT)"}));
    EXPECT_EQ(rows[kExpected.size() + 3][0], "artikli_owner");
    EXPECT_EQ(rows[kExpected.size() + 4][0], "izv_open");
    EXPECT_EQ(rows[kExpected.size() + 5][0], "file_held");
    rows.resize(kExpected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], kExpected[i].first);
        EXPECT_EQ(rows[i][1], kExpected[i].second) << kExpected[i].first;
    }
    EXPECT_TRUE(boxes->Boxes().empty());

    // A second check on a complete database changes nothing.
    auto before = Rows("select name, sql, rootpage from sqlite_master;");
    EXPECT_TRUE(DBCHECK());
    EXPECT_EQ(Rows("select name, sql, rootpage from sqlite_master;"), before);
    EXPECT_TRUE(boxes->Boxes().empty());
}

// A database of a version without the journal: its receipts without a
// final note may have been opened on the device, so they are journalled
// with unknown device numbers (never taken as "not started").
TEST_F(SchemaTest, JournalMadeLaterHoldsTheReceiptsLeftWithoutANote) {
    ASSERT_TRUE(DBCHECK());
    Sql("drop table racun_open;"
        "insert into racun (broj, trs_id, datum, vreme, napomena) values (1, 5, 'd', 't', 'T;1');"
        "insert into racun (broj, trs_id, datum, vreme, napomena) values (2, 6, 'd', 't', '');"
        "insert into racun (broj, trs_id, datum, vreme) values (3, 7, 'd', 't');");
    EXPECT_TRUE(DBCHECK());
    EXPECT_EQ(Rows("select broj, trs_id, coalesce(fp_racun, 'x'), coalesce(fp_z, 'x') from racun_open order by broj;"),
              (std::vector<std::vector<std::string>>{{"2", "6", "x", "x"}, {"3", "7", "x", "x"}}));
    // Made once: a second check adds nothing.
    Sql("insert into racun (broj, trs_id, datum, vreme) values (4, 8, 'd', 't');");
    EXPECT_TRUE(DBCHECK());
    EXPECT_EQ(One("select count(*) from racun_open;"), "2");
}

// A journal of an earlier version, without the device each receipt was
// opened on, gets the column; its rows keep their numbers and name no
// device, and new openings are journalled with theirs.  So it gets the
// column of the lines put right: none for its rows, and a put-right
// journalled later is read back in its order.
TEST_F(SchemaTest, AnEarlierJournalGetsTheOpeningsDevice) {
    Sql("create table racun_open (broj INTEGER PRIMARY KEY NOT NULL, trs_id INTEGER NOT NULL, "
        "fp_racun INTEGER, fp_z INTEGER, sys_stamp TEXT);"
        "insert into racun_open (broj, trs_id, fp_racun, fp_z, sys_stamp) values (1, 5, 7, 2, '');");
    ASSERT_TRUE(DBCHECK());
    ReceiptOpening old;
    ASSERT_TRUE(DBOPENINGOF(1, old));
    EXPECT_EQ(old.lastReceipt, 7);
    EXPECT_EQ(old.device, "");
    ASSERT_TRUE(DBOPENING(ReceiptOpening{2, 6, 8, 2, "FP550/100200300/TV1", {}}));
    ReceiptOpening now;
    ASSERT_TRUE(DBOPENINGOF(2, now));
    EXPECT_EQ(now.device, "FP550/100200300/TV1");
    EXPECT_TRUE(now.putRight.empty());
    EXPECT_TRUE(old.putRight.empty());
    const std::vector<PutRightLine> lines{{3, 12}, {1, 12}, {2, 13}};
    ASSERT_TRUE(DBPUTRIGHT(2, lines));
    ASSERT_TRUE(DBOPENINGOF(2, now));
    EXPECT_EQ(now.putRight, lines);
    EXPECT_FALSE(DBPUTRIGHT(9, lines));  // no such opening
    EXPECT_TRUE(DBCHECK());
}

// The article mirror as one earlier version made it and made over every
// mirror it found: keyed by name and PLU.
const char* const kMirrorByNameAndPlu =
    "CREATE TABLE \"artikli\" (\r\n\"naziv\" TEXT NOT NULL,\r\n\"plu\" INTEGER NOT NULL DEFAULT (0),\r\n"
    "\"sifra\" TEXT NOT NULL,\r\n\"tarifa\" INTEGER NOT NULL DEFAULT (0),\r\n\"cena\" REAL NOT NULL DEFAULT (0),\r\n"
    "CONSTRAINT \"artikli_pkey\" PRIMARY KEY (\"naziv\",\"plu\")\r\n);\r\n";

using Rows2 = std::vector<std::vector<std::string>>;

// A mirror keyed by the name alone is the table's own form: the check
// leaves it as it is, the very table (its pages), its rows and row ids.
TEST_F(SchemaTest, AMirrorKeyedByNameIsLeftAsItIs) {
    Sql(kExpected[0].second + ";\r\n"
        "insert into artikli (rowid,naziv,plu,sifra,tarifa,cena) values (7,'Sok',3,'S1',1,20),(4,'Hleb',2,'H1',0,10);");
    const Rows2 table = Rows("select sql, rootpage from sqlite_master where name='artikli';");
    ASSERT_TRUE(DBCHECK());
    EXPECT_EQ(Rows("select sql, rootpage from sqlite_master where name='artikli';"), table);
    EXPECT_EQ(Rows("select rowid,plu,sifra,naziv,tarifa,cena from artikli order by rowid;"),
              (Rows2{{"4", "2", "H1", "Hleb", "0", "10.0"}, {"7", "3", "S1", "Sok", "1", "20.0"}}));
    EXPECT_TRUE(boxes->Boxes().empty());
}

// A database the earlier version made, its mirror keyed by name and PLU,
// opens and works, the table left as it is: a receipt line of a name that
// has two rows takes PLU and price of one and the same row, no second row
// of a name is written, and a reading of the device's table leaves one row
// per name.
TEST_F(SchemaTest, AMirrorTheEarlierVersionKeyedByNameAndPluOpensAndWorks) {
    // The table is left with the key it has (a table that exists is never
    // made again); it works with one row per name and with a name twice.
    struct Case {
        const char* what;
        const char* rows;  // inserted in this order
        bool twice;        // a name has two rows
    };
    for (const Case& c : {Case{"one row per name", "(5,'Sok',3,'S1',1,20),(9,'Hleb',2,'H1',0,10)", false},
                          Case{"Kafa twice, the lower PLU first", "(5,'Kafa',2,'',0,80),(9,'Kafa',3,'K',0,95)", true},
                          Case{"Kafa twice, the higher PLU first", "(5,'Kafa',3,'K',0,95),(9,'Kafa',2,'',0,80)", true}}) {
        SCOPED_TRACE(c.what);
        Sql("drop table if exists artikli;");
        Sql(std::string(kMirrorByNameAndPlu) + "insert into artikli (rowid,naziv,plu,sifra,tarifa,cena) values " + c.rows +
            ";");
        const Rows2 rows = Rows("select rowid,plu,sifra,naziv,tarifa,cena from artikli order by rowid;");
        ASSERT_TRUE(DBCHECK());
        Sql("delete from racun_stav; delete from racun;");
        EXPECT_EQ(DBINSPECT((root / "Tervan.db").string()).state, DatabaseFile::State::Ours);
        EXPECT_EQ(Rows("select rowid,plu,sifra,naziv,tarifa,cena from artikli order by rowid;"), rows);
        EXPECT_EQ(One("select count(*) from sqlite_master where name in ('artikli_naziv','artikli_plu');"), "2");
        EXPECT_TRUE(boxes->Boxes().empty());
        EXPECT_EQ(One("select sql from sqlite_master where name='artikli';") + ";\r\n", kMirrorByNameAndPlu);
        if (!c.twice) continue;

        // A line of the name takes one row's PLU with that row's price.
        const int64_t n = DBRACUN(Value(1), Value::NewArray(),
                                  Value::NewArray({Value::NewArray({Value(0), Value("K"), Value("Kafa "), Value(0),
                                                                    Value::Number(1, 3), Value::Number(70, 2)})}),
                                  Value::NewArray());
        ASSERT_GT(n, 0);
        const Rows2 linked = Rows("select fp_plu, fp_cena from racun_stav where broj=" + std::to_string(n) + ";");
        EXPECT_TRUE(linked == (Rows2{{"2", "80.0"}}) || linked == (Rows2{{"3", "95.0"}})) << linked[0][0];

        // No second row of a name, whichever way it comes.
        EXPECT_EQ(MirrorAppend(Value(4), Value(""), Value("Kafa"), Value(0), Value(1)), 0);
        EXPECT_FALSE(MirrorWriter().Store(Value(6), Value("Kafa"), Value(0), Value(1)));
        EXPECT_EQ(One("select count(*) from artikli;"), "2");

        // The device's table read again: one row of Kafa, as the device's
        // first article of the name, and Sok.
        const Value all = ReloadMirror([](MirrorWriter& w) {
            w.Store(Value(2), Value("Kafa"), Value(0), Value(80));
            w.Store(Value(3), Value("Kafa"), Value(0), Value(95));
            w.Store(Value(4), Value("Sok"), Value(1), Value(30));
            return true;
        });
        EXPECT_EQ(all.Len(), 2u);
        EXPECT_EQ(Rows("select plu,naziv,cena from artikli order by plu;"), (Rows2{{"2", "Kafa", "80.0"}, {"4", "Sok", "30.0"}}));
        const Rows2 after = Rows("select rowid,plu,sifra,naziv,tarifa,cena from artikli order by rowid;");
        ASSERT_TRUE(DBCHECK());
        EXPECT_EQ(One("select sql from sqlite_master where name='artikli';") + ";\r\n", kMirrorByNameAndPlu);
        EXPECT_EQ(Rows("select rowid,plu,sifra,naziv,tarifa,cena from artikli order by rowid;"), after);
        EXPECT_EQ(One("select count(*) from sqlite_master where name in ('artikli_naziv','artikli_plu');"), "2");
        EXPECT_TRUE(boxes->Boxes().empty());
    }
}

TEST_F(SchemaTest, OnlyMissingTablesAreCreatedAndExistingOnesKept) {
    ASSERT_TRUE(DBCHECK());
    Sql("insert into izv_placanja (broj,sifra,iznos) values (1,0,5);");
    Sql("drop table izv_promet;");
    Sql("drop table artikli;");
    Sql("create table artikli (naziv text);");  // fewer columns: left alone
    EXPECT_TRUE(DBCHECK());
    EXPECT_EQ(One("select sql from sqlite_master where name='izv_promet';"), kExpected[6].second);
    EXPECT_EQ(One("select sql from sqlite_master where name='artikli';"), "CREATE TABLE artikli (naziv text)");
    EXPECT_EQ(One("select count(*) from izv_placanja;"), "1");
}

// Every file of every scan is looked up in the file log by its name and
// write stamp.  The log keeps every file ever taken, so the look-up must not
// read the whole table; a log of another layout is left as it is.
TEST_F(SchemaTest, FileLogIsIndexedByNameAndStamp) {
    ASSERT_TRUE(DBCHECK());
    bool indexed = false;
    for (const auto& row : Rows("explain query plan select trs_id from file_in where file_name='a' and "
                                "file_stamp='b' order by trs_id desc;")) {
        indexed = indexed || row.back().rfind("SEARCH file_in USING", 0) == 0;
    }
    EXPECT_TRUE(indexed);

    Sql("drop table file_in;");
    Sql("create table file_in (trs_id integer);");
    EXPECT_TRUE(DBCHECK());
    EXPECT_TRUE(boxes->Boxes().empty());
}

// What is looked up for every request and every receipt costs the same
// whatever the number of earlier rows: the latest log row of a name (the
// name may have carried a million requests), a request's receipt and report
// answers, the receipts and reports left open, the report rows without a
// report, and the simulated device's latest report, highest number and the
// receipts after its last report.  None reads a whole table or sorts rows.
TEST_F(SchemaTest, LookUpsPerRequestNeitherScanNorSort) {
    ASSERT_TRUE(DBCHECK());
    Sql("create table if not exists test_fp_izv (broj INTEGER PRIMARY KEY NOT NULL, racun INTEGER NOT NULL);");
    const char* const statements[] = {
        "select i.trs_id, i.file_stamp, length(i.file_content), o.trs_id, o.file_content, d.trs_id, s.file_stamp "
        "from file_in i left outer join file_out o on o.trs_id=i.trs_id "
        "left outer join file_done d on d.trs_id=i.trs_id left outer join file_sent s on s.trs_id=i.trs_id "
        "where i.file_name='a' order by i.trs_id desc limit 1;",
        "select napomena from racun where trs_id=3 and napomena is not null and napomena<>'' order by broj desc limit 1;",
        "select r.broj from racun r where coalesce(r.napomena,'')='' "
        "and not exists (select 1 from file_out o where o.trs_id=r.trs_id) order by r.broj;",
        "select odgovor from izv_open where trs_id=3 and coalesce(odgovor,'')<>'' order by id desc limit 1;",
        "select id, trs_id from izv_open where odgovor is null order by id;",
        "delete from izv_artikli  where broj > (select coalesce(max(broj),0) from izv);",
        "delete from izv_placanja where broj > (select coalesce(max(broj),0) from izv);",
        "delete from izv_promet   where broj > (select coalesce(max(broj),0) from izv);",
        "select bi, datum, vreme, broj from izv where tip='D' order by broj desc limit 1;",
        "select max(bi) from izv where tip='D';",
        "select racun from test_fp_izv where broj=3;",
        "select coalesce(max(broj),0) from racun;",
        "select sum(iznos), sum(iznos-cek-kartica), sum(cek), sum(kartica) from racun r where broj>3 and broj<=9;",
        "select tarifa, sum(kolicina*cena) from racun_stav where broj>3 and broj<=9 group by tarifa order by tarifa;",
    };
    for (const char* sql : statements) {
        for (const auto& row : Rows(std::string("explain query plan ") + sql)) {
            // A walk of a partial index reads only the rows it holds: the
            // ones still open.
            const bool partial = row.back().find("USING INDEX racun_bez_napomene") != std::string::npos ||
                                 row.back().find("USING INDEX izv_open_otvoren") != std::string::npos;
            if (!partial) {
                EXPECT_EQ(row.back().rfind("SCAN", 0), std::string::npos) << sql << "\n" << row.back();
            }
            EXPECT_EQ(row.back().find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << sql << "\n" << row.back();
        }
    }
}

// A receipt's lines are matched to the articles by trimmed name, new
// articles numbered after the highest PLU, prices set by PLU, and the
// receipt's own lines found by trimmed name and by PLU, once per article:
// none of these may read a whole table, or a receipt's cost grows with the
// article table and with the square of its length.
TEST_F(SchemaTest, ReceiptAndArticleLookUpsSearchIndexes) {
    ASSERT_TRUE(DBCHECK());
    const char* const statements[] = {
        "update racun_stav set fp_plu = (select plu from artikli where trim(artikli.naziv)=trim(racun_stav.naziv)), "
        "fp_cena = (select cena from artikli where trim(artikli.naziv)=trim(racun_stav.naziv)) where broj=5;",
        "update racun_stav set fp_plu=3, fp_cena=2, napomena='FpPluAdd = OK' where broj=5 and trim(naziv)=trim('a ');",
        "update racun_stav set napomena=napomena||' FpPluPrice = OK' where broj=5 and fp_plu=3;",
        "select max(plu) from artikli;",
        "update artikli set cena=1 where plu=3;",
        "select rowid from artikli where plu=3 limit 1;",
        "select plu from artikli where naziv='a' and rowid is not 4 limit 1;",
    };
    for (const char* sql : statements) {
        for (const auto& row : Rows(std::string("explain query plan ") + sql))
            EXPECT_EQ(row.back().rfind("SCAN", 0), std::string::npos) << sql << "\n" << row.back();
    }
}

// A statement over all of a receipt's lines reads them by the key, in their
// order, not through the name or PLU index (a seek for each line); the full
// indexes of an earlier version are replaced at the start.
TEST_F(SchemaTest, AReceiptsWholeLinesAreReadByTheKey) {
    ASSERT_TRUE(DBCHECK());
    Sql("drop index racun_stav_naziv_set; drop index racun_stav_plu_set;"
        "create index racun_stav_naziv on racun_stav (broj, trim(naziv));"
        "create index racun_stav_plu on racun_stav (broj, fp_plu);");
    ASSERT_TRUE(DBCHECK());
    const char* const statements[] = {
        "select coalesce(sum(iznos),0) from racun_stav where broj=5;",
        "update racun_stav set napomena=napomena||' Prodaja = OK' where broj=5;",
        "select count(*) from racun_stav where broj=5 and (fp_plu=0 or fp_cena<>cena);",
    };
    for (const char* sql : statements) {
        const auto rows = Rows(std::string("explain query plan ") + sql);
        ASSERT_FALSE(rows.empty()) << sql;
        EXPECT_NE(rows.front().back().find("sqlite_autoindex_racun_stav"), std::string::npos)
            << sql << "\n" << rows.front().back();
    }
    EXPECT_TRUE(Rows("select name from sqlite_master where name in ('racun_stav_naziv', 'racun_stav_plu');").empty());
}

// Every commit is synced (a write-ahead log, one sync each) unless a caller
// defers it; a durable section inside a deferred one syncs again, and each
// puts back the level it found.
TEST_F(SchemaTest, WriteAheadLogWithFullSyncsAndDeferredSections) {
    EXPECT_EQ(One("pragma journal_mode;"), "wal");
    EXPECT_EQ(One("pragma synchronous;"), "2");
    {
        store::DeferredSync deferred(db);
        EXPECT_EQ(One("pragma synchronous;"), "1");
        {
            store::DurableSync durable(db);
            EXPECT_EQ(One("pragma synchronous;"), "2");
        }
        EXPECT_EQ(One("pragma synchronous;"), "1");
    }
    EXPECT_EQ(One("pragma synchronous;"), "2");
}

TEST_F(SchemaTest, UnwritableDatabaseIsReported) {
    Sql("pragma query_only=1;");
    EXPECT_FALSE(DBCHECK());
    EXPECT_EQ(boxes->Boxes().size(), 9u);  // one box per refused statement, and the check goes on
}

}  // namespace tervan::test

namespace tervan::test {

namespace {

void SqliteFile(const fs::path& file, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// What start-up finds at the database's path, read without writing: the
// program's own database (a table missing from it is made later), nothing
// (a new one), or a file it must not use, each with its cause.
TEST_F(SchemaTest, WhatIsFoundAtTheDatabasesPathBeforeItIsOpened) {
    using State = DatabaseFile::State;
    ASSERT_TRUE(DBCHECK());
    ASSERT_TRUE(db->Checkpoint());  // the copies below take the file alone
    const fs::path own = root / "Tervan.db";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        State state;
        const char* why;  // the start of the cause (code page 852)
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&) {}, State::Fresh, ""},
        {"an SQLite file holding nothing", [](const fs::path& f) { SqliteFile(f, "create table t (x); drop table t;"); },
         State::Fresh, ""},
        {"the program's own", [&](const fs::path& f) { fs::copy_file(own, f); }, State::Ours, ""},
        {"the program's own without izv_promet, beside a table of the shop's",
         [&](const fs::path& f) {
             fs::copy_file(own, f);
             SqliteFile(f, "drop table izv_promet; create table izvoz (x);");
         },
         State::Ours, ""},
        {"the journal of an earlier version without fp_id",
         [&](const fs::path& f) {
             fs::copy_file(own, f);
             SqliteFile(f, "alter table racun_open drop column fp_id;");
         },
         State::Ours, ""},
        {"an empty file", [](const fs::path& f) { std::ofstream(f).flush(); }, State::Refused, "fajl je prazan (0 bajtova)"},
        {"no database", [](const fs::path& f) { std::ofstream(f) << std::string(8192, 'x'); }, State::Refused,
         "file is not a database"},
        {"a table of the program's name with other columns",
         [](const fs::path& f) { SqliteFile(f, "create table RACUN (broj integer primary key, iznos real);"); },
         State::Refused, "tabela racun nema kolonu trs_id"},
        {"a column the program never fills",
         [&](const fs::path& f) {
             fs::copy_file(own, f);
             // One with a default is the shop's own and harmless.
             SqliteFile(f, "alter table izv add column kasa text not null default 'x'; drop table file_done;"
                           "create table file_done (trs_id integer primary key, sys_stamp text, kasa text not null);");
         },
         State::Refused, "tabela file_done ima kolonu kasa koja mora imati vrednost"},
        {"a view in the place of a table",
         [](const fs::path& f) { SqliteFile(f, "create table t (broj); create view racun as select * from t;"); },
         State::Refused, "\"racun\" u njoj nije tabela nego view"},
        {"another program's", [](const fs::path& f) { SqliteFile(f, "create table kupci (id); create index k on kupci (id);"); },
         State::Refused, "u njoj nema nijedne tabele ovog programa (ima: kupci)"},
        // SQLite's words quote the damaged schema: shown without its
        // control characters, and cut short.
        {"a damaged schema that quotes a control character",
         [](const fs::path& f) {
             SqliteFile(f, "create table file_done (trs_id integer primary key, sys_stamp text);"
                           "pragma writable_schema=1; update sqlite_master set sql='create table file_done "
                           "(trs_id integer pr' || char(18) || 'imary key, sys_stamp text)';");
         },
         State::Refused, "malformed database schema (file_done) - unrecognized token: \" \""},
        {"a damaged schema of a long name",
         [](const fs::path& f) {
             SqliteFile(f, "create table file_done (trs_id integer primary key, sys_stamp text);"
                           "pragma writable_schema=1; update sqlite_master set name='" + std::string(3000, 'n') +
                               "', sql='create table x (' || char(18) || ')';");
         },
         State::Refused, "malformed database schema (nnnn"},
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, State::Unopenable, "to je folder"},
        {"a link to nothing", [&](const fs::path& f) { fs::create_symlink(root / "nema.db", f); }, State::Unopenable,
         "simboli\x9Fka veza"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root / "pregled" / "Tervan.db";
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        c.make(file);
        std::error_code ec;
        const std::string before = fs::is_regular_file(file, ec) ? Bytes(file) : "";
        const DatabaseFile found = DBINSPECT(file.string());
        EXPECT_EQ(found.state, c.state) << found.why;
        EXPECT_EQ(found.why.rfind(c.why, 0), 0u) << found.why;
        EXPECT_LT(found.why.size(), 300u);
        EXPECT_TRUE(std::none_of(found.why.begin(), found.why.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
            << found.why;
        if (fs::is_regular_file(file, ec)) {
            EXPECT_EQ(Bytes(file), before);
        }
    }
    EXPECT_TRUE(boxes->Boxes().empty());
}

}  // namespace tervan::test

namespace tervan::test {

// What the start tells of a database it opened and refuses quotes the
// engine's check, which may name a table of the file: its control
// characters are blanked, so the box and the log get none.
TEST_F(SchemaTest, ADamagedDatabaseIsToldWithoutItsControlCharacters) {
    ASSERT_TRUE(DBCHECK());
    const fs::path file = root / "Tervan.db";
    // Another program's table, declared NOT NULL over a row that has none.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "pragma schema_version;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    const std::string sql = "create table \"t\x01\" (a); insert into \"t\x01\" values (null);"
                            "pragma writable_schema=on;"
                            "update sqlite_master set sql='CREATE TABLE \"t\x01\" (a NOT NULL)' where name='t\x01';"
                            "pragma schema_version=" + std::to_string(version + 2) + "; pragma writable_schema=off;";
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);

    const std::string why = DBFAULT();
    EXPECT_NE(why.find("NULL value in t .a"), std::string::npos) << why;
    EXPECT_EQ(std::count_if(why.begin(), why.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }), 0);
}

}  // namespace tervan::test
