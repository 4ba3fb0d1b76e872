// Supervision driven by a fake clock and scripted events: the device's life
// in a run, the recovery of an open receipt, the folders, and the timing of
// the scans.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/lock.h"
#include "app/nadzor.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/clock.h"
#include "base/codepage.h"
#include "base/message.h"
#include "core/files.h"
#include "core/folder.h"
#include "store/exchange.h"
#include "app/app_support.h"
#include "support/other_user.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

// A device that records its calls and answers "FTS" as told.
class LogDevice : public FiscalDriver {
public:
    std::string ClassName() const override { return "TLog"; }
    void Init(const Value&, const Value&, const Value&, const Value&) override {}
    void Create() override { Call("Create"); }
    void Destroy() override { Call("Destroy"); }
    bool Open() override {
        Call("Open");
        return openOk;
    }
    bool Close() override {
        Call("Close");
        return true;
    }
    bool Hello() override { return true; }
    std::string Exec(const Value& trs, const std::string& kind, const std::string& text) override {
        Call("Exec " + std::to_string(trs.Int()) + " " + kind + " " + text);
        if (text == "FTS") return ftsAnswer;
        return text.substr(0, 3) + ";T";
    }

    void Call(const std::string& what) {
        calls.push_back(what);
        if (what == throwAt) throw std::runtime_error("disk je pun");
    }

    std::vector<std::string> calls;
    std::string throwAt;
    bool openOk = true;
    std::string ftsAnswer = "FTS;F;Nema otvorenih fiskalnih isecaka";
};

// Events by script: each step is either an event after the given time, or
// (nullopt) an idle wait of the whole limit.  When the script runs out the
// host stops, as a press of STOP would.
class ScriptHost : public SupervisionHost {
public:
    explicit ScriptHost(FakeClock& clock) : clock_(clock) {}
    bool Running() override { return running; }
    void Stop() override {
        running = false;
        ++stops;
    }
    bool WaitEvent(Millis limit) override {
        ++waits;
        if (script.empty()) {
            Stop();
            return true;
        }
        std::optional<Millis> step = script.front();
        script.pop_front();
        if (step) {
            clock_.Advance(*step);
            return true;
        }
        clock_.Advance(limit);
        return false;
    }
    void Idle(int waits) {
        for (int i = 0; i < waits; ++i) script.push_back(std::nullopt);
    }
    void Events(int count, Millis every) {
        for (int i = 0; i < count; ++i) script.push_back(every);
    }

    bool running = true;
    int stops = 0;
    int waits = 0;
    std::deque<std::optional<Millis>> script;

private:
    FakeClock& clock_;
};

class Nadzor : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<FakeClock>();
        prevClock = Clock::Set(clock);
        device = std::make_shared<LogDevice>();
        setup.exchangeFolder = tmp.path().string() + "/Razmena";
        setup.format = "TERVAN";
        setup.model = "Test_Test";
        setup.makeDevice = [this] { return device; };
        setup.scan = [this](const DriverRef&) {
            scans.push_back(Since());
            if (scanCost.count()) clock->Advance(scanCost);
            return size_t{0};
        };
        start = clock->Mono();
    }
    void TearDown() override { Clock::Set(prevClock); }
    long Since() const { return static_cast<long>(std::chrono::duration_cast<Millis>(clock->Mono() - start).count()); }

    test::TempDir tmp;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<Clock> prevClock;
    std::shared_ptr<LogDevice> device;
    SupervisionSetup setup;
    MonoTime start;
    std::vector<long> scans;
    Millis scanCost{0};
    ScopedRecorder boxes;
};

}  // namespace

TEST_F(Nadzor, ScansEveryHalfSecondWhileIdle) {
    ScriptHost host(*clock);
    host.Idle(8);  // 2 s of idle waits
    EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Stopped);
    EXPECT_EQ(scans, (std::vector<long>{500, 1000, 1500, 2000}));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Create", "Open", "Exec 0 K FTS", "Close", "Destroy"}));
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(Nadzor, StreamOfEventsPostponesScans) {
    ScriptHost host(*clock);
    host.Events(30, Millis(100));  // 3 s of events, never idle
    host.Idle(3);
    NADZOR(host, setup);
    // The first idle wait after the stream scans at once: the interval has long passed.
    EXPECT_EQ(scans, (std::vector<long>{3250, 3750}));

    // One event inside an otherwise idle stretch only delays the scan to the next idle wait.
    scans.clear();
    ScriptHost again(*clock);
    start = clock->Mono();
    again.Idle(1);
    again.Events(1, Millis(300));
    again.Idle(2);
    NADZOR(again, setup);
    EXPECT_EQ(scans, (std::vector<long>{800}));
}

TEST_F(Nadzor, IntervalCountsFromTheEndOfTheScan) {
    scanCost = Millis(300);
    ScriptHost host(*clock);
    host.Idle(8);
    NADZOR(host, setup);
    // Scan at 500 ends at 800; the next may start 500 later, at the first idle wait from 1300 on.
    EXPECT_EQ(scans, (std::vector<long>{500, 1300, 2100, 2900}));

    // A scan that outlasts the interval still leaves a full interval after it.
    scans.clear();
    scanCost = Millis(2000);
    start = clock->Mono();
    ScriptHost slow(*clock);
    slow.Idle(6);
    NADZOR(slow, setup);
    EXPECT_EQ(scans, (std::vector<long>{500, 3000, 5500}));
}

TEST_F(Nadzor, RunsAcrossMidnightAndMakesTheNewDaysArchive) {
    clock->SetWall(Date::FromYmd(2024, 12, 31), 23, 59, 59);
    std::vector<bool> archiveOfNewDay;
    fs::path newDay = fs::path(NativePath(setup.exchangeFolder + "\\Arhiva\\2025-01-01"));
    setup.scan = [&](const DriverRef&) {
        scans.push_back(Since());
        archiveOfNewDay.push_back(fs::is_directory(newDay));
        return size_t{0};
    };
    ScriptHost host(*clock);
    host.Idle(8);
    NADZOR(host, setup);
    EXPECT_EQ(scans, (std::vector<long>{500, 1000, 1500, 2000}));
    // 23:59:59.5 still the old day; from 00:00:00.0 on the new day's folder is there.
    EXPECT_EQ(archiveOfNewDay, (std::vector<bool>{false, true, true, true}));
    EXPECT_TRUE(fs::is_directory(fs::path(NativePath(setup.exchangeFolder + "\\Arhiva\\2024-12-31"))));
}

TEST_F(Nadzor, FoldersOfEachFormat) {
    struct Case {
        std::string format;
        std::vector<std::string> own;
        std::vector<std::string> masks;
    } cases[] = {
        {"TERVAN", {"Odgovor"}, {"\\P*.DAT"}},
        {"DRAVEL", {"Bon", "UKasu", "IzKase"}, {"\\Bon\\*.BON", "\\UKasu\\*.SYS"}},
        {"QUENOR",
         {"Exch", "Exch/Link", "Exch/Link/To_FP", "Exch/Link/From_FP"},
         {"\\Exch\\Link\\To_FP\\ABC*.*", "\\Exch\\Link\\To_FP\\TXT*.*", "\\Exch\\Link\\To_FP\\CMD*.*"}},
        {"", {}, {}},
        {"tervan", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        fs::remove_all(tmp.path() / "Razmena");
        setup.format = c.format;
        int scanned = 0;
        setup.scan = [&](const DriverRef&) {
            ++scanned;
            return size_t{0};
        };
        ScriptHost host(*clock);
        host.Idle(4);
        NADZOR(host, setup);
        EXPECT_EQ(LayoutOf(c.format).masks, c.masks);
        EXPECT_EQ(scanned, c.masks.empty() ? 0 : 2);
        std::vector<std::string> expected = {"", "Arhiva", "Arhiva/2024-03-15", "Temp"};
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        std::vector<std::string> made;
        for (const std::string& f : RunFolders(setup.exchangeFolder, c.format)) {
            fs::path p = fs::path(NativePath(f));
            EXPECT_TRUE(fs::is_directory(p)) << p;
            made.push_back(fs::relative(p, tmp.path() / "Razmena").generic_string());
        }
        for (std::string& m : made)
            if (m == ".") m.clear();
        EXPECT_EQ(made, expected);
    }
}

TEST_F(Nadzor, DeviceThatCannotBeMadeStopsWithTheErrorBox) {
    setup.makeDevice = []() -> DriverRef { throw std::runtime_error("Model HCP_PRIMA nema fabriku"); };
    ScriptHost host(*clock);
    host.Idle(4);
    EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::NotStarted);
    EXPECT_FALSE(host.running);
    EXPECT_EQ(host.waits, 0);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].title, "Gre\xE7ka");
    EXPECT_EQ(boxes->Boxes()[0].text.rfind("Model HCP_PRIMA nema fabriku\r\n", 0), 0u);
    EXPECT_NE(boxes->Boxes()[0].text.find("Test_Test"), std::string::npos);
    // The folders are made all the same.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Razmena" / "Odgovor"));

    setup.makeDevice = []() -> DriverRef { return nullptr; };
    ScriptHost none(*clock);
    EXPECT_EQ(NADZOR(none, setup), SupervisionEnd::NotStarted);
}

TEST_F(Nadzor, ExchangeFolderIsMadeWithTheFoldersAboveItOrTheRunDoesNotStart) {
    // Missing folders above the exchange folder are made, as its own are,
    // and a notice (nobody waits for it) says which were made: the path
    // may be mistyped.  Once: the next run finds them; an exchange folder
    // made alone (its parent is there) is no news.
    const std::string razmena = tmp.path().string() + "/kasa/nova/Razmena";
    const struct {
        std::string folder;
        bool told;
    } runs[] = {{razmena, true}, {razmena, false}, {tmp.path().string() + "/Druga", false}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.folder);
        boxes->Clear();
        scans.clear();
        setup.exchangeFolder = run.folder;
        ScriptHost host(*clock);
        host.Idle(2);
        EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Stopped);
        EXPECT_TRUE(fs::is_directory(fs::path(run.folder) / "Odgovor"));
        EXPECT_EQ(scans.size(), 1u);
        ASSERT_EQ(boxes->Boxes().size(), run.told ? 1u : 0u);
        if (!run.told) continue;
        const Box told = boxes->Boxes()[0];
        EXPECT_FALSE(told.wait);
        EXPECT_NE(told.text.find("Folder razmene " + razmena + " nije postojao, ni folder " + tmp.path().string() +
                                 "/kasa iznad njega"),
                  std::string::npos)
            << told.text;
    }

    // A file in the way (or no folder named at all): the box says why, the
    // device is not touched and the host goes back to the stopped state.
    test::WriteFile(tmp.path() / "fajl", "x");
    for (const std::string& folder : {tmp.path().string() + "/fajl/Razmena", std::string()}) {
        SCOPED_TRACE(folder);
        boxes->Clear();
        setup.exchangeFolder = folder;
        ScriptHost refused(*clock);
        refused.Idle(2);
        EXPECT_EQ(NADZOR(refused, setup), SupervisionEnd::NotStarted);
        EXPECT_FALSE(refused.running);
        EXPECT_EQ(refused.waits, 0);
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        EXPECT_EQ(boxes->Boxes()[0].title, "Gre\xE7ka");
        EXPECT_EQ(boxes->Boxes()[0].text.rfind("Folder razmene se ne mo\xA7" "e napraviti: ", 0), 0u)
            << boxes->Boxes()[0].text;
    }
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "Open"), 3);
}

// A folder of the run that cannot be made, or that takes no new file: the
// run does not start, and the box says why and which folder (written with
// "/" like every path the operator reads).
TEST_F(Nadzor, AFolderOfTheRunThatCannotBeMadeOrWrittenStopsTheStart) {
    const fs::path razmena = tmp.path() / "Razmena";
    fs::create_directories(razmena);
    test::WriteFile(razmena / "Temp", "x");  // a file where the folder goes
    const auto refused = [&](const std::string& start, const fs::path& folder) {
        boxes->Clear();
        ScriptHost host(*clock);
        host.Idle(2);
        EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::NotStarted);
        EXPECT_FALSE(host.running);
        EXPECT_EQ(host.waits, 0);
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        const std::string text = boxes->Boxes()[0].text;
        EXPECT_EQ(boxes->Boxes()[0].title, "Gre\xE7ka");
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
        EXPECT_NE(text.find("\r\nNadzor: " + folder.string()), std::string::npos) << text;
        EXPECT_EQ(text.find('\\'), std::string::npos) << text;
    };
    refused("Folder razmene se ne mo\xA7" "e napraviti: ", razmena / "Temp");
    EXPECT_TRUE(device->calls.empty());

    // A folder that is there but takes no new file: immutable (root too
    // cannot write there), or without write permission for anyone else.
    fs::remove(razmena / "Temp");
    fs::create_directories(razmena / "Temp");
    const int fd = ::open((razmena / "Temp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (immutable) {
        flags |= FS_IMMUTABLE_FL;
        immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!immutable && geteuid() != 0) fs::permissions(razmena / "Temp", fs::perms::owner_read | fs::perms::owner_exec);
    if (immutable || geteuid() != 0) {
        refused("U folder razmene se ne mo\xA7" "e pisati: ", razmena / "Temp");
        EXPECT_TRUE(device->calls.empty());
    }
    if (immutable) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
    fs::permissions(razmena / "Temp", fs::perms::owner_all);
    if (!immutable && geteuid() == 0) GTEST_SKIP() << "no folder here refuses root's files";
}

TEST_F(Nadzor, ExchangeFolderWatchedElsewhereIsNotWatchedTwice) {
    fs::create_directories(tmp.path() / "Razmena");
    InstanceLock other;  // as another copy of the program holds it
    ASSERT_TRUE(other.AcquireFolder(Folder::Open((tmp.path() / "Razmena").string())));
    ScriptHost host(*clock);
    host.Idle(4);
    EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::NotStarted);
    EXPECT_FALSE(host.running);
    EXPECT_TRUE(device->calls.empty());
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].title, "Gre\xE7ka");

    // Released when the other run ends.
    other.Release();
    ScriptHost again(*clock);
    again.Idle(2);
    EXPECT_EQ(NADZOR(again, setup), SupervisionEnd::Stopped);
}

TEST_F(Nadzor, NoScanWhileTheFolderLockCannotBeTaken) {
    // The lock file cannot be used (a symbolic link stands at its name, not
    // followed): no file is carried out until it can be, then the scans
    // start in the same run.
    fs::create_directories(tmp.path() / "Razmena");
    const fs::path lockFile = tmp.path() / "Razmena" / InstanceLock::kFolderLock;
    fs::create_symlink(tmp.path() / "cilj", lockFile);
    struct Host : ScriptHost {
        using ScriptHost::ScriptHost;
        bool WaitEvent(Millis limit) override {
            if (waits == 4) fs::remove(link);
            return ScriptHost::WaitEvent(limit);
        }
        fs::path link;
    } host(*clock);
    host.link = lockFile;
    host.Idle(8);
    EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Stopped);
    EXPECT_EQ(scans, (std::vector<long>{1500, 2000}));
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "cilj")));
}

// One copy per exchange folder however the folder is reached: through a
// link, with another runtime folder, through a bind mount in a mount
// namespace of its own, by another user who may write the folder.  The
// lock lies in the folder itself.
TEST_F(Nadzor, SecondCopyIsRefusedHoweverTheFolderIsReached) {
    const fs::path real = tmp.path() / "Razmena";
    fs::create_directories(real);
    InstanceLock first;  // the copy that watches the folder
    ASSERT_TRUE(first.AcquireFolder(Folder::Open(real.string())));
    const auto refused = [&](const std::string& folder) {
        setup.exchangeFolder = folder;
        ScriptHost host(*clock);
        host.Idle(2);
        return NADZOR(host, setup) == SupervisionEnd::NotStarted;
    };

    fs::create_directory_symlink(real, tmp.path() / "Precica");
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    const std::string kept = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    EXPECT_TRUE(refused((tmp.path() / "Precica").string()));
    EXPECT_TRUE(refused(real.string()));
    runtime ? ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(boxes->Boxes().size(), 2u);
    EXPECT_EQ(boxes->Boxes()[0].text.rfind("Folder razmene ve\x86 nadgleda druga kopija programa\r\n", 0), 0u);
    EXPECT_TRUE(device->calls.empty());

    if (*test::NoOtherUser()) GTEST_SKIP() << test::NoOtherUser() << "; a bind mount needs root too";
    const fs::path mounted = tmp.path() / "Montirano";
    fs::create_directories(mounted);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool bound = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount(real.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ::_exit(!bound ? 2 : refused(mounted.string()) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        std::cout << "no mount namespace here: the bind mount is not tried\n";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a copy on a bind mount of the folder was not refused";
    }

    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_TRUE(test::ShareWithOtherGroup(real));
    first.Release();
    ASSERT_TRUE(first.AcquireFolder(Folder::Open(real.string())));
    EXPECT_TRUE(test::AsOtherUser([&] { return refused(real.string()); }));
}

// The folder replaced while it is watched (deleted and made again, or put
// aside): watched on with the new folder's own lock, or, when another copy
// took that first, no more.
TEST_F(Nadzor, ReplacedFolderIsWatchedWithItsOwnLockOrNotAtAll) {
    const fs::path folder = tmp.path() / "Razmena";
    struct Host : ScriptHost {
        using ScriptHost::ScriptHost;
        bool WaitEvent(Millis limit) override {
            if (waits == 3) {
                fs::remove_all(folder.string() + ".stara");
                fs::rename(folder, folder.string() + ".stara");
                fs::create_directories(folder);
                if (otherCopy) otherCopy->AcquireFolder(Folder::Open(folder.string()));
            }
            return ScriptHost::WaitEvent(limit);
        }
        fs::path folder;
        InstanceLock* otherCopy = nullptr;
    };
    {
        Host host(*clock);
        host.folder = folder;
        host.Idle(8);
        EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Stopped);
        EXPECT_EQ(scans, (std::vector<long>{500, 1000, 1500, 2000}));
        EXPECT_TRUE(fs::is_directory(folder / "Odgovor"));
        InstanceLock after;  // released with the run
        EXPECT_TRUE(after.AcquireFolder(Folder::Open(folder.string())));
    }
    scans.clear();
    start = clock->Mono();
    InstanceLock other;
    Host host(*clock);
    host.folder = folder;
    host.otherCopy = &other;
    host.Idle(8);
    EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Failed);
    EXPECT_EQ(scans, (std::vector<long>{500}));
    EXPECT_TRUE(other.Held());
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].text.rfind("Folder razmene ve\x86 nadgleda druga kopija programa\r\n", 0), 0u);
    EXPECT_EQ(device->calls.back(), "Destroy");
}

// What is named like a request but is no ordinary file with one name (a
// link, a pipe, a folder, a second name of a file) is logged once with the
// reason, not at every scan, and once more when it comes again.
TEST_F(Nadzor, EntriesNamedLikeRequestsAreLoggedOnceEach) {
    const fs::path folder = tmp.path() / "Razmena";
    fs::create_directories(folder / "PF3.DAT");
    test::WriteFile(tmp.path() / "tajna", "x");
    fs::create_symlink(tmp.path() / "tajna", folder / "PF1.DAT");
    ASSERT_EQ(::mkfifo((folder / "PF2.DAT").c_str(), 0666), 0);
    fs::create_hard_link(tmp.path() / "tajna", folder / "PF4.DAT");
    ExchangeRoad road;
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) { log.push_back(line); });
    for (int scan = 0; scan < 3; ++scan) EXPECT_EQ(ScanExchange(road, device, folder.string(), "TERVAN"), 0u);
    fs::remove(folder / "PF2.DAT");
    ScanExchange(road, device, folder.string(), "TERVAN");
    ASSERT_EQ(::mkfifo((folder / "PF2.DAT").c_str(), 0666), 0);
    ScanExchange(road, device, folder.string(), "TERVAN");
    SetLogCapture(nullptr);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "2024-03-15 10:00:00 TERVAN: fajl \"PF1.DAT\" se ne obra\xD0uje (simbolicka veza)",
                       "2024-03-15 10:00:00 TERVAN: fajl \"PF2.DAT\" se ne obra\xD0uje (imenovana cev)",
                       "2024-03-15 10:00:00 TERVAN: fajl \"PF2.DAT\" se ne obra\xD0uje (imenovana cev)",
                       "2024-03-15 10:00:00 TERVAN: fajl \"PF3.DAT\" se ne obra\xD0uje (folder)",
                       "2024-03-15 10:00:00 TERVAN: fajl \"PF4.DAT\" se ne obra\xD0uje (fajl ima vise imena (tvrda veza))",
                   }));
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(Nadzor, DeviceThatCannotBeOpenedIsDestroyedWithoutClose) {
    device->openOk = false;
    ScriptHost host(*clock);
    host.Idle(4);
    EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::NotStarted);
    EXPECT_FALSE(host.running);
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Create", "Open", "Destroy"}));
    EXPECT_TRUE(scans.empty());
}

TEST_F(Nadzor, OpenReceiptIsClosedInCash) {
    device->ftsAnswer = "FTS;T;1234.50";
    ScriptHost host(*clock);
    NADZOR(host, setup);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Create", "Open", "Exec 0 K FTS", "Exec 0 K FTP;1234.50;0;0",
                                                       "Close", "Destroy"}));
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].title, "Pa\xA7nja");
    EXPECT_EQ(boxes->Boxes()[0].text,
              "Zadnji fiskalni ra\x9Fun nije regularno zavr\xE7" "en\r\n"
              "Ra\x9Fun ce biti automatski zatvoren gotovinom\r\n"
              "u iznosu od 1234.50 dinara.");
}

TEST_F(Nadzor, ErrorDuringTheRunEndsItCleanly) {
    struct Case {
        const char* throwAt;
        std::vector<std::string> calls;
    } cases[] = {
        {"Create", {"Create", "Destroy"}},
        {"Exec 0 K FTS", {"Create", "Open", "Exec 0 K FTS", "Close", "Destroy"}},
        {"scan", {"Create", "Open", "Exec 0 K FTS", "Close", "Destroy"}},
        {"Close", {"Create", "Open", "Exec 0 K FTS", "Close", "Destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.throwAt);
        device = std::make_shared<LogDevice>();
        device->throwAt = c.throwAt;
        boxes->Clear();
        setup.scan = [&](const DriverRef&) -> size_t {
            if (std::string(c.throwAt) == "scan") throw std::runtime_error("disk je pun");
            return 0;
        };
        ScriptHost host(*clock);
        host.Idle(4);
        EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Failed);
        EXPECT_FALSE(host.running);
        EXPECT_EQ(device->calls, c.calls);
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        EXPECT_EQ(boxes->Boxes()[0].title, "Gre\xE7ka");
        EXPECT_EQ(boxes->Boxes()[0].text.rfind("disk je pun\r\n", 0), 0u);
    }
}
