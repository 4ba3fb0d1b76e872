// The database's write-ahead log on a small disk: the program started on it
// again and again and killed (SIGKILL) each time once it has answered a
// request.  A start that compacts the database writes all of it into the
// log; what a killed run leaves there must not pile up.  Skipped where
// no disk can be mounted.
#include <signal.h>
#include <sqlite3.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "app/nadzor.h"
#include "app/process_support.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/message.h"
#include "core/files.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"
#include "support/held_file.h"
#include "support/small_disk.h"

namespace tervan::test {
namespace {

// Makes the database hold a table of some `bytes` of data beside the
// program's own tables, and `freed` bytes of empty pages (written, then
// deleted).
void FillDatabase(const fs::path& db, int bytes, int freed = 0) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    std::string sql = "create table punjenje (podaci blob); insert into punjenje values (randomblob(" +
                      std::to_string(bytes) + "));";
    if (freed > 0)
        sql += "create table odbaceno (podaci blob); insert into odbaceno values (randomblob(" + std::to_string(freed) +
               ")); drop table odbaceno;";
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
}

int64_t FreePages(const fs::path& db) {
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return -1;
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(h, "pragma freelist_count;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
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
    ProgramDatabase(db);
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

// A scan that writes nothing, after one that did, empties the log; a file
// that waits in the folder (its writer holds it) does not keep it busy.
TEST(DatabaseLog, AQuietScanEmptiesTheLogTheWorkWrote) {
    TempDir home;
    const fs::path ex = home.path() / "Razmena", log = home.path() / "Tervan.db-wal";
    const auto app = SysApp();
    const auto connection = oSq();
    APPSYS(home.path().string(), "Tervan");
    SysApp()->Set("PosUCSet", Value("OEM"));
    SysApp()->Set("PosPath", Value(ex.string()));
    for (const std::string& f : RunFolders(ex.string(), "TERVAN")) fs::create_directories(NativePath(f));
    auto db = TSqLite::New();
    ASSERT_TRUE(db->Connect((home.path() / "Tervan.db").string()));
    SetOSq(db);
    ASSERT_TRUE(DBCHECK());
    if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
    DriverRef device = Drivers().Create("Test_Test", Value(), Value(19200), Value(false), Value("NAZIV"));
    device->Create();
    ASSERT_TRUE(device->Open());

    ExchangeRoad road;
    WriteFile(ex / "PF9.DAT", "PRO;1;Hleb;2;1;10\r\n");
    HeldFile writing(ex / "PF9.DAT", HeldFile::Lock::Flock);
    WriteFile(ex / "PF1.DAT", "PRO;1;Hleb;2;1;10\r\nUPL;10;0;0\r\n");
    EXPECT_EQ(ScanExchange(road, device, ex.string(), "TERVAN"), 2u);
    EXPECT_TRUE(fs::exists(ex / "Odgovor" / "VF1.DAT"));
    EXPECT_GT(SizeOr0(log), 0u);
    EXPECT_EQ(ScanExchange(road, device, ex.string(), "TERVAN"), 1u);
    EXPECT_EQ(SizeOr0(log), 0u);
    EXPECT_EQ(Rows(home.path() / "Tervan.db", "select count(*) from racun;"), std::vector<std::string>{"1"});

    device->Close();
    device->Destroy();
    SetOSq(connection);
    db->DisConnect();
    SetSysApp(app);
}

// Where the disk cannot hold the copy of the database that VACUUM writes
// into the log, the start's compaction leaves VACUUM out with a line in the
// log (no box waits for anyone) and the database goes on taking writes.
TEST(DatabaseLog, NoRoomForVacuumLeavesItOutAndTheDatabaseWorks) {
    TempDir base;
    const fs::path folder = base.path() / "program", file = folder / "Tervan.db";
    test::SmallDisk disk(folder, 2 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    FillDatabase(file, 500 * 1024, 200 * 1024);
    // All but some 300 KB of the disk taken.
    struct statvfs room {};
    ASSERT_EQ(statvfs(folder.c_str(), &room), 0);
    WriteFile(folder / "punjenje", std::string(room.f_bavail * room.f_frsize - 300 * 1024, 'x'));

    ScopedRecorder boxes;
    std::vector<std::string> lines;
    SetLogCapture([&lines](const std::string& line) { lines.push_back(line); });
    const auto connection = oSq();
    auto db = TSqLite::New();
    ASSERT_TRUE(db->Connect(file.string()));
    SetOSq(db);
    CompactDatabase(folder.string());
    SetLogCapture(nullptr);
    EXPECT_TRUE(boxes->Boxes().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(vacuum) preskoceno, nema mesta na disku"), std::string::npos) << lines[0];
    EXPECT_EQ(db->Exec(Value("insert into punjenje values (randomblob(1000));")), SQ_OK);
    SetOSq(connection);
    db->DisConnect();
}

// The start compacts only a database with a tenth of its pages or more
// empty; one with fewer is left as it is, with the reason in the log.
TEST(DatabaseLog, VacuumRunsOnlyWhereItReclaimsSpace) {
    struct Case {
        int freed;
        bool compacted;
    };
    for (const Case c : {Case{0, false}, Case{16 * 1024, false}, Case{300 * 1024, true}}) {
        SCOPED_TRACE(c.freed);
        TempDir base;
        const fs::path file = base.path() / "Tervan.db";
        FillDatabase(file, 400 * 1024, c.freed);
        const int64_t before = FreePages(file);
        ASSERT_EQ(before > 0, c.freed > 0);

        std::vector<std::string> lines;
        SetLogCapture([&lines](const std::string& line) { lines.push_back(line); });
        const auto connection = oSq();
        auto db = TSqLite::New();
        ASSERT_TRUE(db->Connect(file.string()));
        SetOSq(db);
        CompactDatabase(base.path().string());
        SetLogCapture(nullptr);
        SetOSq(connection);
        db->DisConnect();
        if (c.compacted) {
            EXPECT_TRUE(lines.empty()) << lines[0];
            EXPECT_EQ(FreePages(file), 0);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("(vacuum) preskoceno, malo praznih stranica (" + std::to_string(before) + " od "),
                      std::string::npos)
                << lines[0];
            EXPECT_EQ(FreePages(file), before);
        }
    }
}

// The room VACUUM needs: the compacted copy in the temporary folder and
// again in the log beside the database, both on one disk when they share it.
TEST(DatabaseLog, VacuumNeedsRoomForTheTemporaryCopyAndTheLog) {
    constexpr uint64_t kMB = 1 << 20;
    // 1000 pages of 4 KB, 400 empty: 600 pages (2.4 MB) in each copy.
    const auto figures = [&](uint64_t dbRoom, uint64_t tempRoom, bool same, bool inMemory) {
        CompactFigures f;
        f.pages = 1000;
        f.freePages = 400;
        f.pageSize = 4096;
        f.databaseRoom = dbRoom;
        f.tempRoom = tempRoom;
        f.sameDisk = same;
        f.tempInMemory = inMemory;
        f.tempFolder = "/var/tmp";
        return f;
    };
    struct Case {
        CompactFigures f;
        bool vacuum;
        const char* why;
    };
    const Case cases[] = {
        {figures(100 * kMB, 100 * kMB, false, false), true, ""},
        {figures(100 * kMB, 0, true, false), true, ""},
        {figures(4 * kMB, 4 * kMB, true, false), false, "nema mesta na disku (potrebno "},
        {figures(4 * kMB, 4 * kMB, false, false), true, ""},
        {figures(2 * kMB, 100 * kMB, false, false), false, "nema mesta na disku (potrebno "},
        {figures(100 * kMB, 2 * kMB, false, false), false, "nema mesta u privremenom folderu /var/tmp"},
        {figures(4 * kMB, 0, true, true), true, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const CompactPlan plan = PlanCompaction(cases[i].f);
        EXPECT_EQ(plan.vacuum, cases[i].vacuum) << plan.why;
        EXPECT_EQ(plan.why.rfind(cases[i].why, 0), 0u) << plan.why;
    }
    CompactFigures few = figures(100 * kMB, 100 * kMB, false, false);
    few.freePages = 99;
    EXPECT_EQ(PlanCompaction(few).why, "malo praznih stranica (99 od 1000)");
}

}  // namespace
}  // namespace tervan::test
