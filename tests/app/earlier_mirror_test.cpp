// The real program on a database an earlier version left with its article
// mirror keyed by name and PLU (one name under two PLUs): it starts, sells
// and answers as on any other, and the table stays as it is, with one row
// per name or with a name under two PLUs.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process_support.h"

using namespace tervan;
using namespace tervan::test;

namespace {

// What the earlier version made of the article mirror.
const char* const kMirrorByNameAndPlu =
    "CREATE TABLE \"artikli\" (\r\n\"naziv\" TEXT NOT NULL,\r\n\"plu\" INTEGER NOT NULL DEFAULT (0),\r\n"
    "\"sifra\" TEXT NOT NULL,\r\n\"tarifa\" INTEGER NOT NULL DEFAULT (0),\r\n\"cena\" REAL NOT NULL DEFAULT (0),\r\n"
    "CONSTRAINT \"artikli_pkey\" PRIMARY KEY (\"naziv\",\"plu\")\r\n);\r\n";

// Runs SQL on a database file as another program would.
void Exec(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

// Each row of a query on a database file, its columns joined by "|".
std::vector<std::string> Query(const fs::path& db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char* t = sqlite3_column_text(st, c);
            row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

TEST(EarlierMirror, ADatabaseWithTheMirrorKeyedByNameAndPluStartsAndSells) {
    struct Case {
        const char* what;
        const char* rows;
    };
    for (const Case& c : {Case{"one row per name", "('Hleb',2,'001',2,45.5),('Sok',3,'002',2,99)"},
                          Case{"Kafa under two PLUs", "('Hleb',2,'001',2,45.5),('Kafa',3,'',2,80),('Kafa',4,'',2,95)"}}) {
        SCOPED_TRACE(c.what);
        ProgramHome home;
        home.Configure("Test_Test", "TERVAN");
        const fs::path db = home.Home() / "Tervan.db";
        Exec(db, std::string(kMirrorByNameAndPlu) + "insert into artikli (naziv,plu,sifra,tarifa,cena) values " + c.rows +
                     ";");
        const std::vector<std::string> rows = Query(db, "select rowid,naziv,plu,sifra,tarifa,cena from artikli order by rowid;");
        const fs::path ex = home.Exchange();
        fs::create_directories(ex);
        WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nPRO;009;Mleko;2;1;100.00\r\nUPL;145.50;0;0\r\n");

        Program tervan(home);
        const fs::path answer = ex / "Odgovor" / "VF0001.DAT";
        ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(answer); }, &tervan)) << home.Log();
        EXPECT_EQ(ReadFile(answer), "PFI;T;1");
        EXPECT_EQ(tervan.Stop(), 0) << home.Log();

        // The table keeps the key it has: a table that exists is never made again.
        const std::vector<std::string> table = Query(db, "select sql from sqlite_master where name='artikli';");
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0] + ";\r\n", kMirrorByNameAndPlu);
        // Every row kept with its row id; the new article added under its own name.
        std::vector<std::string> now = Query(db, "select rowid,naziv,plu,sifra,tarifa,cena from artikli order by rowid;");
        ASSERT_EQ(now.size(), rows.size() + 1);
        EXPECT_EQ(std::vector<std::string>(now.begin(), now.end() - 1), rows);
        EXPECT_NE(now.back().find("|Mleko "), std::string::npos) << now.back();
    }
}

}  // namespace
