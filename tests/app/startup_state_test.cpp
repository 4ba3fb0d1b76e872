// The program started on damaged or mistaken state, as a shop finds it
// after a disk fault, a bad restore or a mistyped setting: each start says
// which file and why, and a file the program refuses stays as it was, byte
// for byte.  A start on state the program can work with goes on, and what
// it had to make or leave aside is said once.
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/process_support.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

namespace tervan::test {
namespace {

// Runs SQL on a database file as another program would (SQLite's own
// journal, no log kept beside it).
void Sqlite(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

// A folder in which no file can be made, root's neither, for as long as
// the object lives (false from Set where the file system cannot do that).
class Immutable {
public:
    explicit Immutable(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Immutable() {
        if (set_) Flag(false);
        if (fd_ >= 0) ::close(fd_);
    }
    bool Set() { return set_ = Flag(true); }

private:
    bool Flag(bool on) {
        int flags = 0;
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd_;
    bool set_ = false;
};

std::string Settings(const std::string& format, const fs::path& folder) {
    return "Test_Test;OEM;LAT;NAZIV;0;19200;" + format + ";" + folder.string() + ";55";
}

struct Case {
    const char* name;
    std::function<void(ProgramHome&)> prepare;  // the state the start finds
    bool ends;                      // the program ends at once with 1; else it supervises until stopped
    std::vector<std::string> told;  // what the log holds (code page 852 texts in UTF-8)
    const char* refused;            // the file that stays as it was, in the program folder ("" none)
    std::vector<const char*> unmade = {};  // what the start must not have made in the program folder
};

TEST(StartupState, EachStartSaysWhichFileAndWhyAndChangesNothingItRefuses) {
    const auto none = [](ProgramHome&) {};
    const Case cases[] = {
        {"an empty database (truncated to 0 bytes after three receipts)",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Tervan.db", "");
         },
         true, {"/Tervan.db\nfajl je prazan (0 bajtova)"}, "Tervan.db"},
        {"tables of the program's names with other columns",
         [](ProgramHome& h) {
             Sqlite(h.Home() / "Tervan.db",
                    "create table racun (id integer primary key, opis text); insert into racun values (1, 'x');"
                    "create table artikli (sifra text, naziv text);");
         },
         true, {"/Tervan.db\ntabela artikli nema kolonu plu"}, "Tervan.db"},
        {"another program's database",
         [](ProgramHome& h) {
             Sqlite(h.Home() / "Tervan.db",
                    "create table kupci (id integer primary key, ime text); insert into kupci values (1, 'Petar');"
                    "create table narudzbe (id integer, kupac integer);");
         },
         true, {"u njoj nema nijedne tabele ovog programa (ima: kupci, narudzbe)"}, "Tervan.db"},
        {"a folder where the database should be",
         [](ProgramHome& h) {
             fs::create_directories(h.Home() / "Tervan.db");
         },
         true, {"Inicijalizacija baze nije moguća !\n", "/Tervan.db: to je folder, a ne fajl baze"}, ""},
        {"a program folder that takes no new file (the database could be written)",
         [](ProgramHome& h) {
             ProgramDatabase(h.Home() / "Tervan.db");
             for (const char* file : {"Tervan.lock", "Tervan.log", "stderr.txt"}) WriteFile(h.Home() / file, "");
         },
         true, {"u folder programa ", " se ne može pisati (", "pravi svoj dnevnik (Tervan.db-wal, Tervan.db-shm)"},
         "Tervan.db"},
        {"an unknown exchange format",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Postavka.cfg", Settings("FOO", h.Exchange()));
         },
         true,
         {"/Postavka.cfg: polje 7 (format razmene) \"FOO\" nije poznat format razmene: dozvoljeni su TERVAN, DRAVEL i "
          "QUENOR"},
         "Postavka.cfg"},
        {"an empty settings file",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Postavka.cfg", "\r\n");
         },
         true, {"/Postavka.cfg je prazan"}, "Postavka.cfg"},
        {"a settings file that cannot be read",
         [](ProgramHome& h) {
             fs::remove(h.Home() / "Postavka.cfg");
             fs::create_directories(h.Home() / "Postavka.cfg");
         },
         true, {"/Postavka.cfg se ne može pročitati: to je folder"}, ""},
        {"a settings file of garbage",
         [](ProgramHome& h) {
             static const char garbage[] = "\x7f" "ELF\x02\x01\x01\0\0\x1b[2J;\x01\x02\x03";
             WriteFile(h.Home() / "Postavka.cfg", std::string(garbage, sizeof garbage - 1));
         },
         true, {"/Postavka.cfg: polje 1 (model uređaja) sadrži kontrolne znakove: \" ELF      [2J\""}, "Postavka.cfg"},
        {"a model that is none of the list's",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Postavka.cfg", "Galeb_Fp555;OEM;LAT;NAZIV;0;19200;TERVAN;" + h.Exchange().string());
         },
         true, {"/Postavka.cfg: polje 1 (model uređaja) \"Galeb_Fp555\" nije model sa spiska"}, "Postavka.cfg"},
        {"a port that is no port",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Postavka.cfg", "Galeb_Fp550;OEM;LAT;NAZIV;abc;19200;TERVAN;" + h.Exchange().string());
         },
         true,
         {"/Postavka.cfg: polje 5 (serijski port) \"abc\" nije broj porta ni putanja uređaja (na primer 1, 101 ili "
          "/dev/ttyUSB0)"},
         "Postavka.cfg", {"Tervan.db"}},
        // Without a window nothing could write the settings: the start
        // says so before it makes the database or the default folder.
        {"no settings file",
         [](ProgramHome& h) {
             fs::remove(h.Home() / "Postavka.cfg");
         },
         true,
         {"[Pažnja] Nema fajla podešavanja ", "/Postavka.cfg: model uređaja nije zadat, program bez prozora ne može "
          "da nadgleda.\nPodesite program u prozoru (dugme Postavka) ili upišite fajl"},
         "", {"Tervan.db", "Tervan", "Postavka.cfg"}},
        {"a program folder that takes no new file, without a lock file yet",
         [](ProgramHome& h) {
             for (const char* file : {"Tervan.log", "stderr.txt"}) WriteFile(h.Home() / file, "");
         },
         true,
         {"[Greška] U folder programa ", " se ne može pisati (", "): program u njemu drži Tervan.lock"}, "",
         {"Tervan.lock", "Tervan.db"}},
        {"a damaged store of settings",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Registry.db", std::string(4096, 'r'));
         },
         false,
         {"[Upozorenje] Registar podešavanja ", "/Registry.db je oštećen (",
          "važe ugrađene vrednosti (lozinke operatera"},
         "Registry.db"},
        {"an exchange folder whose parents are missing",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Postavka.cfg", Settings("TERVAN", h.Home() / "kasa" / "nova" / "Razmena"));
         },
         false, {"/kasa/nova/Razmena nije postojao, ni folder ", "/kasa iznad njega: napravljeni su."}, ""},
        {"a new database", none, false, {"[Baza podataka] Napravljena je nova baza podataka:\n", "/Tervan.db\n"}, ""},
        {"a settings file ended by a line end (nano, vi)",
         [](ProgramHome& h) {
             WriteFile(h.Home() / "Postavka.cfg", Settings("TERVAN", h.Exchange()) + "\n");
         },
         false, {"Nadzor: model Test_Test, format TERVAN"}, "Postavka.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        home.Configure("Test_Test", "TERVAN");
        c.prepare(home);
        // The folder that takes no new file: set once everything is in it.
        Immutable fixed(home.Home());
        if (std::string(c.name).find("takes no new file") != std::string::npos && !fixed.Set()) {
            std::cout << "skipped (no immutable folders here): " << c.name << "\n";
            continue;
        }
        const std::string refused = *c.refused ? ReadFile(home.Home() / c.refused) : "";
        Program program(home);
        if (c.ends) {
            EXPECT_EQ(program.Wait(), 1) << home.Log();
        } else {
            ASSERT_TRUE(WaitFor({home.Home()}, [&] { return home.Log().find("Nadzor: model") != std::string::npos; },
                                &program))
                << home.Log();
            EXPECT_EQ(program.Stop(), 0) << home.Log();
        }
        // The texts of the boxes reach the log with their own line ends.
        std::string log = home.Log();
        std::erase(log, '\r');
        for (const std::string& text : c.told) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        if (*c.refused) {
            EXPECT_EQ(ReadFile(home.Home() / c.refused), refused) << c.refused;
        }
        // Nothing read from the files reaches the log as a control character.
        EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](char ch) { return ch == '\n' || static_cast<unsigned char>(ch) >= 0x20; }))
            << log;
        // A start that refuses its state ends before any exchange folder is made.
        if (c.ends) {
            EXPECT_FALSE(fs::exists(home.Exchange())) << c.name;
        }
        for (const char* file : c.unmade) EXPECT_FALSE(fs::exists(home.Home() / file)) << file;
    }
}

// What a start made is said by that start only: the next one finds it.
TEST(StartupState, ANewDatabaseAndTheFoldersMadeAreToldOnce) {
    ProgramHome home;
    WriteFile(home.Home() / "Postavka.cfg",
              "Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;" + (home.Home() / "kasa" / "Razmena").string() + ";55");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        fs::remove(home.Home() / "Tervan.log");
        Program program(home);
        ASSERT_TRUE(WaitFor({home.Home()}, [&] { return home.Log().find("Nadzor: model") != std::string::npos; },
                            &program))
            << home.Log();
        EXPECT_EQ(program.Stop(), 0);
        const std::string log = home.Log();
        EXPECT_EQ(log.find("Napravljena je nova baza") != std::string::npos, start == 1) << log;
        EXPECT_EQ(log.find("nije postojao") != std::string::npos, start == 1) << log;
    }
}

}  // namespace
}  // namespace tervan::test
