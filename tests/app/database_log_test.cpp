// The database's write-ahead log on a small disk: the program started on it
// again and again and killed (SIGKILL) each time once it has answered a
// request.  Each start compacts the database, which writes all of it into
// the log; what a killed run leaves there must not pile up.  Skipped where
// no disk can be mounted.
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "app/process_support.h"
#include "support/small_disk.h"

namespace tervan::test {
namespace {

// Makes the database hold a table of some `bytes` of data beside the
// program's own tables.
void FillDatabase(const fs::path& db, int bytes) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           ("create table punjenje (podaci blob); insert into punjenje values (randomblob(" +
                            std::to_string(bytes) + "));")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
}

uintmax_t SizeOr0(const fs::path& p) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

TEST(DatabaseLog, TenKillsOnASmallDiskLeaveTheLogSmallAndTheProgramAnswering) {
    ProgramHome home;
    test::SmallDisk disk(home.Home(), 2 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    home.Furnish();
    home.Configure("Test_Test", "TERVAN");
    const fs::path db = home.Home() / "Tervan.db", log = home.Home() / "Tervan.db-wal";
    FillDatabase(db, 400 * 1024);
    const fs::path answers = home.Exchange() / "Odgovor";
    fs::create_directories(answers);

    for (int run = 1; run <= 11; ++run) {
        const std::string name = "PF" + std::to_string(run) + ".DAT";
        WriteFile(home.Exchange() / name, "PRO;1;Hleb;2;1;10\r\nUPL;10;0;0\r\n");
        Program program(home);
        const fs::path answer = answers / ("V" + name.substr(1));
        ASSERT_TRUE(WaitFor({answers}, [&] { return fs::exists(answer); }, &program, std::chrono::seconds(30)))
            << "run " << run << ":\n"
            << home.Log();
        EXPECT_EQ(ReadFile(answer).substr(0, 6), "PFI;T;") << "run " << run;
        if (run <= 10) {
            kill(program.Pid(), SIGKILL);
            program.Wait();
            // What the run left in the log is its own work, not a copy of
            // the database for each start.
            EXPECT_LT(SizeOr0(log), SizeOr0(db)) << "run " << run;
        } else {
            EXPECT_EQ(program.Stop(), 0);
        }
    }
    EXPECT_EQ(Rows(db, "select count(*) from racun;"), std::vector<std::string>{"11"});
}

}  // namespace
}  // namespace tervan::test
