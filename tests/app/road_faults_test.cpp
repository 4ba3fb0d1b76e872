// Faults of the exchange road seen through the real program: requests that
// repeat, files still being written, runs stopped mid-receipt.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <thread>

#include "app/process_support.h"
#include "formats/dbf_fixture.h"
#include "store/exchange.h"

using namespace tervan;
using namespace tervan::test;

namespace {

std::string One(const fs::path& db, const std::string& sql) {
    auto r = Rows(db, sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
}

// The program's database after a first start, so that rows can be put in
// before the second.
void MakeDatabase(const ProgramHome& home) {
    Program first(home);
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(home.Exchange() / "Odgovor"); }, &first)) << home.Log();
    ASSERT_EQ(first.Stop(), 0);
}

void Exec(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    sqlite3_free(err);
    sqlite3_close(h);
}

// The write stamp of a file as the file log keeps it.
std::string Stamp(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

// Fixed-name command files repeat by design: copied with their stamp kept
// (cp -p) and written twice within one second, each drop runs.
TEST(RunningRoad, FixedNameCommandFileRunsEachTimeItIsDropped) {
    ProgramHome home;
    home.Configure("Test_Test", "DRAVEL");
    const fs::path ex = home.Exchange();
    Program tervan(home);
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(ex / "IzKase"); }, &tervan)) << home.Log();
    const fs::path db = home.Home() / "Tervan.db";
    WriteFile(home.Home() / "ps.sys", "");
    auto drop = [&](bool keepStamp, int reports) {
        if (keepStamp)
            ASSERT_EQ(std::system(("cp -p '" + (home.Home() / "ps.sys").string() + "' '" + (ex / "UKasu").string() + "/'").c_str()), 0);
        else
            WriteFile(ex / "UKasu" / "ps.sys", "");
        ASSERT_TRUE(WaitFor({ex / "UKasu", ex / "IzKase"},
                            [&] {
                                // The finish is recorded after the delete (a read of this test may
                                // keep it for the next scan).
                                return !fs::exists(ex / "UKasu" / "ps.sys") &&
                                       One(db, "select count(*) from izv") == std::to_string(reports) &&
                                       One(db, "select count(*) from file_done") == std::to_string(reports);
                            },
                            &tervan))
            << home.Log();
    };
    drop(true, 1);
    drop(true, 2);
    drop(false, 3);
    drop(false, 4);  // within a second of the one before, same content
    EXPECT_EQ(tervan.Stop(), 0);
    EXPECT_EQ(Rows(db, "select count(*), count(distinct trs_id) from file_in"), (std::vector<std::string>{"4|4"}));
    EXPECT_EQ(Rows(db, "select count(*) from file_out o join file_done d on d.trs_id=o.trs_id"),
              (std::vector<std::string>{"4"}));
    EXPECT_EQ(ReadFile(ex / "IzKase" / "ps.sys").rfind("IZP;T", 0), 0u);
}

// A business program that writes a receipt in two parts, 2 s apart, gets it
// printed once and whole.
TEST(RunningRoad, ReceiptWrittenInTwoPartsPrintsOnceWhole) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    const fs::path ex = home.Exchange();
    Program tervan(home);
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(ex / "Odgovor"); }, &tervan)) << home.Log();
    {
        std::ofstream out(ex / "PF0001.DAT", std::ios::binary);
        out << "PRO;001;Hleb;2;1;45.50\r\n" << std::flush;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        out << "PRO;002;Mleko;2;2;100.00\r\nUPL;245.50;0;0\r\n";
    }
    ASSERT_TRUE(WaitFor({ex, ex / "Odgovor"}, [&] { return fs::exists(ex / "Odgovor" / "VF0001.DAT") && Names(ex).empty(); }, &tervan))
        << home.Log();
    EXPECT_EQ(tervan.Stop(), 0);
    EXPECT_EQ(ReadFile(ex / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
    const fs::path db = home.Home() / "Tervan.db";
    EXPECT_EQ(Rows(db, "select broj, iznos from racun"), (std::vector<std::string>{"1|245.5"}));
    EXPECT_EQ(One(db, "select count(*) from racun_stav"), "2");
    EXPECT_EQ(One(db, "select count(*) from file_in"), "1");
}

// A table its writer keeps locked waits untouched; let go with a header
// that counts more records than it holds, it is answered with a failure at
// once, not waited for; complete and free, it runs.
TEST(RunningRoad, DbfTableUnderWriteLockWaitsThenRuns) {
    ProgramHome home;
    home.Configure("Test_Test", "QUENOR");
    const fs::path ex = home.Exchange();
    const fs::path in = ex / "Exch" / "Link" / "To_FP";
    Program tervan(home);
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(ex / "Exch" / "Link" / "From_FP"); }, &tervan)) << home.Log();
    const std::vector<DbfColumn> cols = {{"ART_ID", 'C', 12}, {"ART_DESC", 'C', 20}, {"TAX_ID", 'C', 2},
                                         {"SALE_QTY", 'N', 9, 3}, {"SALE_PRICE", 'N', 10, 2}};
    const std::string table = DbfBytes(cols, {{{"7", "CAJ", "1", "1.000", "80.00"}}, {{"PAY_CASH", "", "", "", "80.00"}}});
    const fs::path db = home.Home() / "Tervan.db";
    auto untouched = [&] {
        // Three scans and more.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        EXPECT_TRUE(fs::exists(in / "ABC0001.DBF"));
        EXPECT_TRUE(Names(ex / "Exch" / "Link" / "From_FP").empty());
        EXPECT_EQ(One(db, "select count(*) from file_in"), "0");
    };
    {
        // Written whole but under a write lock of its writer.
        WriteFile(in / "ABC0001.DBF", table);
        int fd = open((in / "ABC0001.DBF").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
        untouched();
        // Then truncated to its header and first record, and let go.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(table.size() - 60)), 0);
        close(fd);
    }
    const fs::path refused = ex / "Exch" / "Link" / "From_FP" / "ABC0001.ERR";
    ASSERT_TRUE(WaitFor({in, ex / "Exch" / "Link" / "From_FP"},
                        [&] { return !fs::exists(in / "ABC0001.DBF") && fs::exists(refused); }, &tervan))
        << home.Log();
    EXPECT_EQ(ReadFile(refused).rfind("PFI;F;Tabela ABC0001.DBF", 0), 0u) << ReadFile(refused);
    EXPECT_EQ(One(db, "select count(*) from racun"), "0");
    WriteFile(in / "ABC0001.DBF", table);
    ASSERT_TRUE(WaitFor({in, ex / "Exch" / "Link" / "From_FP"}, [&] { return !fs::exists(in / "ABC0001.DBF"); }, &tervan))
        << home.Log();
    EXPECT_EQ(tervan.Stop(), 0);
    EXPECT_EQ(ReadFile(ex / "Exch" / "Link" / "From_FP" / "ABC0001.OK"), "PFI;T;1");
    EXPECT_EQ(One(db, "select count(*) from file_in"), "2");
}

// The program was killed while the device worked on a receipt: at the next
// start the file is not printed again; it is answered with the result the
// driver noted on the receipt, or settled at the start from the device:
// never opened (no opening journalled) is a failure; journalled while the
// device cannot tell (its number before the open unknown) stays "outcome
// unknown".
TEST(RunningRoad, ReceiptOfAKilledRunIsAnsweredFromTheStore) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    const fs::path ex = home.Exchange();
    MakeDatabase(home);
    const fs::path db = home.Home() / "Tervan.db";
    const std::string noted = "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n";
    const std::string open = "PRO;002;Mleko;2;1;99.00\r\n";
    WriteFile(ex / "PF0001.DAT", noted);
    WriteFile(ex / "PF0002.DAT", open);
    WriteFile(ex / "PF0003.DAT", open);
    Exec(db, "insert into file_in values (7, 'TERVAN', 'F', '" + ex.string() + "\\PF0001.DAT', cast('" + noted +
                 "' as blob), '" + Stamp(ex / "PF0001.DAT") + "', '2024-03-15 10:00:00');"
             "insert into file_in values (8, 'TERVAN', 'F', '" + ex.string() + "\\PF0002.DAT', cast('" + open +
                 "' as blob), '" + Stamp(ex / "PF0002.DAT") + "', '2024-03-15 10:00:01');"
             "insert into file_in values (9, 'TERVAN', 'F', '" + ex.string() + "\\PF0003.DAT', cast('" + open +
                 "' as blob), '" + Stamp(ex / "PF0003.DAT") + "', '2024-03-15 10:00:02');"
             "insert into racun (broj, trs_id, datum, vreme, iznos, napomena) values (3, 7, '2024-03-15', '10:00:00', 45.5, 'T;3');"
             "insert into racun (broj, trs_id, datum, vreme, iznos) values (4, 8, '2024-03-15', '10:00:01', 99);"
             "insert into racun_open (broj, trs_id) values (4, 8);"
             "insert into racun (broj, trs_id, datum, vreme, iznos) values (5, 9, '2024-03-15', '10:00:02', 99);");
    Program tervan(home);
    ASSERT_TRUE(WaitFor({ex, ex / "Odgovor"}, [&] { return Names(ex).empty(); }, &tervan)) << home.Log();
    EXPECT_EQ(tervan.Stop(), 0);
    EXPECT_EQ(ReadFile(ex / "Odgovor" / "VF0001.DAT"), "PFI;T;3");
    EXPECT_EQ(ReadFile(ex / "Odgovor" / "VF0002.DAT"), "PFI;F;Obrada prekinuta, ishod nepoznat");
    EXPECT_EQ(ReadFile(ex / "Odgovor" / "VF0003.DAT"), "PFI;F;5;Fiskalni isecak nije zapocet");
    EXPECT_EQ(One(db, "select count(*) from racun"), "3");
    EXPECT_EQ(Rows(db, "select trs_id from file_out order by 1"), (std::vector<std::string>{"7", "8", "9"}));
}

// An exchange folder with letters beyond ASCII, written in "Postavka.cfg" in
// Windows-1250, is the folder watched; names beyond ASCII and of 250 bytes
// are answered; a name the road will not touch is logged once.
TEST(RunningRoad, FolderAndNamesBeyondAscii) {
    ProgramHome home;
    const fs::path ex = home.Home() / "Ra\xC4\x8Duni";  // "Računi"
    WriteFile(home.Home() / "Postavka.cfg",
              "Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;" + home.Home().string() + "/Ra\xE8uni;55");  // č in 1250
    Program tervan(home);
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(ex / "Odgovor"); }, &tervan)) << home.Log();
    const std::string longName = "PF" + std::string(244, '7') + ".DAT";  // 250 bytes
    WriteFile(ex / "PF\xC4\x8C" "1.DAT", "PRO;001;Hleb;2;1;45.50\r\n");
    WriteFile(ex / longName, "PRO;002;Mleko;2;1;99.00\r\n");
    WriteFile(ex / "PF\x01.DAT", "PRO;003;Sir;2;1;1\r\n");
    ASSERT_TRUE(WaitFor({ex, ex / "Odgovor"}, [&] { return Names(ex).size() == 1; }, &tervan)) << home.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // more scans meet the refused name
    EXPECT_EQ(tervan.Stop(), 0);
    EXPECT_EQ(ReadFile(ex / "Odgovor" / "VF\xC4\x8C" "1.DAT").rfind("PFI;T;", 0), 0u);
    EXPECT_EQ(ReadFile(ex / "Odgovor" / ("V" + longName.substr(1))).rfind("PFI;T;", 0), 0u);
    EXPECT_TRUE(fs::exists(ex / "PF\x01.DAT"));
    const std::string log = home.Log();
    const std::string told = "fajl \"PF?.DAT\" se ne obra";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told)) << log;
    EXPECT_EQ(Rows(home.Home() / "Tervan.db", "select file_name from file_in where trs_type='F' order by file_name desc limit 1"),
              (std::vector<std::string>{ex.string() + "\\PF\xC4\x8C" "1.DAT"}));
}

// The exchange folder deleted and made again while one copy supervises it:
// the copy takes the new folder's lock at its next scan, a second copy is
// then refused, and the first goes on in the new folder.  The old folder is
// put aside first and removed once the copy watches the new one: removed in
// place, it could get a file of the running copy between the listing and
// the removal.
TEST(RunningRoad, FolderMadeAgainKeepsASecondCopyOut) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    const fs::path ex = home.Exchange();
    Program first(home);
    // A first file answered: supervision watches the folder it made.
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(ex / "Odgovor"); }, &first)) << home.Log();
    WriteFile(ex / "PF0000.DAT", "PRO;001;Hleb;2;1;45.50\r\n");
    ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(ex / "Odgovor" / "VF0000.DAT"); }, &first)) << home.Log();
    const fs::path aside = home.Home() / "Razmena.obrisana";
    fs::rename(ex, aside);
    fs::create_directories(ex);
    ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(ex / InstanceLock::kFolderLock); }, &first)) << home.Log();
    std::error_code ec;
    fs::remove_all(aside, ec);

    ProgramHome other;
    WriteFile(other.Home() / "Postavka.cfg", ReadFile(home.Home() / "Postavka.cfg"));
    Program second(other);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(other.Log().find("Folder razmene ve"), std::string::npos) << other.Log();

    WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\n");
    ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(ex / "Odgovor" / "VF0001.DAT"); }, &first)) << home.Log();
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_NE(home.Log().find("je zamenjen"), std::string::npos) << home.Log();
}

// Two copies, each on its own exchange folder; the first's folder is put
// aside and a link to the second's put in its place (by the administrator:
// it is followed).  The first finds its folder replaced and the new one
// watched, and stops; every request in the second's folder is carried out
// once.
TEST(RunningRoad, FolderSwappedForAnotherCopysFolderIsNotWatchedTwice) {
    ProgramHome one, two;
    one.Configure("Test_Test", "TERVAN");
    two.Configure("Test_Test", "TERVAN");
    Program first(one), second(two);
    for (const ProgramHome* h : {&one, &two})
        ASSERT_TRUE(WaitFor({h->Home()}, [&] { return fs::exists(h->Exchange() / InstanceLock::kFolderLock); }))
            << h->Log();
    fs::rename(one.Exchange(), one.Home() / "Razmena.stara");
    fs::create_directory_symlink(two.Exchange(), one.Exchange());
    EXPECT_EQ(first.Wait(), 1) << one.Log();
    EXPECT_NE(one.Log().find("Folder razmene ve"), std::string::npos) << one.Log();

    const fs::path ex = two.Exchange();
    for (int i = 1; i <= 5; ++i) WriteFile(ex / ("PF000" + std::to_string(i) + ".DAT"), "PRO;001;Hleb;2;1;45.50\r\n");
    ASSERT_TRUE(WaitFor({ex, ex / "Odgovor"}, [&] { return Names(ex / "Odgovor").size() == 5 && Names(ex).empty(); },
                        &second))
        << two.Log();
    EXPECT_EQ(second.Stop(), 0);
    EXPECT_EQ(One(two.Home() / "Tervan.db", "select count(*) from racun"), "5");
    EXPECT_EQ(One(one.Home() / "Tervan.db", "select count(*) from racun"), "0");
}

// A database that is none, or is damaged, is reported and nothing is
// supervised.
TEST(RunningRoad, DatabaseThatCannotServeStopsTheStart) {
    for (const std::string& bytes : {std::string(4096, 'x'), std::string("SQLite format 3") + std::string(1, '\0') + std::string(200, '\x7f')}) {
        ProgramHome home;
        home.Configure("Test_Test", "TERVAN");
        WriteFile(home.Home() / "Tervan.db", bytes);
        Program tervan(home);
        EXPECT_EQ(tervan.Wait(), 1);
        EXPECT_NE(home.Log().find("Baza "), std::string::npos) << home.Log();
        EXPECT_FALSE(fs::exists(home.Exchange() / "Odgovor"));
    }
}

// SIGTERM while the program converts the largest receipt it takes (a cash
// payment a line, comma-separated, a second or more of work): the program
// ends within seconds, and the request is answered once, by this run (its
// conversion given up, or carried out) or by the next start, never left to
// be converted for ever.
TEST(RunningRoad, StopInsideALongConversionEndsTheProgram) {
    ProgramHome home;
    home.Configure("Test_Test", "QUENOR");
    const fs::path ex = home.Exchange();
    const fs::path in = ex / "Exch" / "Link" / "To_FP", out = ex / "Exch" / "Link" / "From_FP";
    const fs::path db = home.Home() / "Tervan.db";
    const std::string line = "PAY_3,,,1\r\n";
    std::string file;
    while (file.size() + line.size() <= kLargestConversionInput) file += line;
    const auto started = [&](int runs) {
        size_t n = 0;
        for (size_t at = 0; (at = home.Log().find("Nadzor: model", at)) != std::string::npos; ++at) ++n;
        return n == static_cast<size_t>(runs);
    };
    {
        Program tervan(home);
        ASSERT_TRUE(WaitFor({home.Home()}, [&] { return fs::exists(out) && started(1); }, &tervan)) << home.Log();
        // Written beside the folder and moved in whole.
        WriteFile(ex / "ABC0001.CSV", file);
        fs::rename(ex / "ABC0001.CSV", in / "ABC0001.CSV");
        // The row is written just before the conversion starts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (One(db, "select count(*) from file_in") != "1" && tervan.Alive() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(One(db, "select count(*) from file_in"), "1") << home.Log();
        ::kill(tervan.Pid(), SIGTERM);
        EXPECT_EQ(tervan.Wait(std::chrono::seconds(20)), 0) << home.Log();
    }
    Program again(home);
    ASSERT_TRUE(WaitFor({home.Home(), in, out}, [&] { return started(2) && Names(in).empty() && Names(out).size() == 1; },
                        &again))
        << home.Log();
    EXPECT_EQ(again.Stop(), 0);
    const std::vector<std::string> answers = Names(out);
    ASSERT_EQ(answers.size(), 1u);
    const std::string answer = ReadFile(out / answers[0]);
    // Given up ("PFI;F;Obrada prekinuta"), or the device's own verdict when
    // the conversion ended before the signal came.
    EXPECT_TRUE(answer.starts_with("PFI;")) << answer.substr(0, 200);
    EXPECT_EQ(One(db, "select count(*) from file_in"), "1");
    EXPECT_EQ(One(db, "select count(*) from file_out"), "1");
}
