// The road killed (SIGKILL) at random moments while it works through a
// backlog of receipts, for any model and port: each run is a child process
// that starts as the program does (database, finishes settled, the device
// opened, interrupted requests settled from the device and a receipt left
// open closed, then scans until the folder is empty), killed after a random
// moment, and started again; a last run finishes the folder.  Then:
//   every file is logged once (handed to the device once), answered,
//   archived and finished; the answer delivered is the one logged, and the
//   note of its receipt when its run got that far;
//   against what the device printed (the caller reads it from its device):
//   no amount closed twice (nothing sold twice), every request answered T
//   has a closed receipt of its amount and lines, and no request answered
//   otherwise has one (in particular none answered "ishod nepoznat").
// Each request's receipt has an amount no other has, so that a printed
// receipt names its request.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/nadzor.h"
#include "app/process_support.h"
#include "app/startup.h"
#include "base/log.h"
#include "core/files.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"

namespace tervan::test {

// A fiscal receipt the device printed.
struct PrintedReceipt {
    int64_t cents = 0;  // amount sold
    int64_t lines = 0;  // sale lines
    bool closed = false;
};

struct KilledRoad {
    std::string model = "Test_Test";
    std::string port;  // a device path; "" gives the driver no port
    int speed = 19200;
    int files = 24;
    int kills = 6;
    // Each run is killed after a random moment in this range (ms).
    int earliest = 2, latest = 150;
    // When set, a run is killed instead as soon as this holds of the device
    // (asked every 0.2 ms from `earliest` on, for run 0, 1, ...), or at
    // `latest` when it never does: so kills fall at chosen moments inside
    // receipts.
    std::function<bool(int run)> killWhen;
    // Environment of the road's runs (e.g. a device setting).
    std::map<std::string, std::string> env;
    // What the device printed, read after the last run.  `db` is the
    // road's database (a device that keeps its memory there reads it).
    std::function<std::vector<PrintedReceipt>(const fs::path& db)> printed;
};

// Request i: three lines whose total, (i + 13).00, no other request has.
inline std::string KilledRoadReceipt(int i) {
    return "PRO;" + std::to_string(100 + i) + ";Artikal " + std::to_string(i) + ";2;1;" + std::to_string(10 + i) +
           ".00\r\nPRO;1;Hleb;2;1;1.00\r\nPRO;2;Mleko;2;1;2.00\r\nUPL;" + std::to_string(13 + i) + ";0;0\r\n";
}
inline int64_t KilledRoadCents(int i) { return (13 + i) * 100; }
inline constexpr int64_t kKilledRoadLines = 3;

// Request i's answer says what the device holds: T exactly when it printed
// and closed the receipt with all its lines (`printed`: closed receipts by
// their amount).
inline void ExpectKilledRoadVerdict(const std::map<int64_t, std::vector<PrintedReceipt>>& printed, int i,
                                    const std::string& answer) {
    const auto found = printed.find(KilledRoadCents(i));
    const bool whole = found != printed.end() && found->second.front().lines == kKilledRoadLines;
    if (answer.rfind("PFI;T;", 0) == 0)
        EXPECT_TRUE(whole) << answer;
    else
        EXPECT_FALSE(whole) << "the device closed it whole, answered " << answer;
}

namespace detail {

inline std::string KillName(const char* prefix, int i) {
    std::string digits = std::to_string(i);
    return prefix + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits + ".DAT";
}

// One run of the road in a child process; nothing of the parent's
// connection is used.
inline pid_t StartRoad(const KilledRoad& setup, const fs::path& home, const fs::path& exchange) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
    // The runs' log lines, for a failure to be looked into.
    const std::string log = (home / "road.log").string();
    SetLogCapture([log](const std::string& line) {
        if (FILE* f = std::fopen(log.c_str(), "a")) {
            std::fputs((line + "\n").c_str(), f);
            std::fclose(f);
        }
    });
    DBESYS();
    ExchangeRoad road;
    if (!oSq()->Connect((home / "Tervan.db").string()) || !DBCHECK() || !SettleFileLog(road)) _exit(2);
    DriverRef device = Drivers().Create(setup.model, setup.port.empty() ? Value() : Value(setup.port),
                                        Value(setup.speed), Value(false), Value("NAZIV"));
    device->Create();
    if (!device->Open()) _exit(3);
    SettleAtStart(*device);
    // Until the folder is empty, or a scan leaves as many files as the one before.
    for (size_t left = SIZE_MAX, now; (now = ScanExchange(road, device, exchange.string(), "TERVAN")) > 0 && now < left;)
        left = now;
    device->Close();
    device->Destroy();
    APPEXIT();
    _exit(0);
}

}  // namespace detail

inline void RunKilledRoad(const KilledRoad& setup) {
    using detail::KillName;
    TempDir home;
    const fs::path ex = home.path() / "Razmena";
    const fs::path db = home.path() / "Tervan.db";
    APPSYS(home.path().string(), "Tervan");
    SysApp()->Set("PosUCSet", Value("OEM"));
    SysApp()->Set("PosPath", Value(ex.string()));
    for (const std::string& f : RunFolders(ex.string(), "TERVAN")) fs::create_directories(NativePath(f));
    if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
    for (int i = 1; i <= setup.files; ++i) WriteFile(ex / KillName("PF", i), KilledRoadReceipt(i));

    std::random_device seed;
    const unsigned s = seed();
    SCOPED_TRACE(setup.model + " seed " + std::to_string(s));
    std::mt19937 random(s);
    std::uniform_int_distribution<int> moment(setup.earliest, setup.latest);
    for (int run = 0; run < setup.kills && !Names(ex).empty(); ++run) {
        const pid_t pid = detail::StartRoad(setup, home.path(), ex);
        if (setup.killWhen) {
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(setup.earliest));
            while (!setup.killWhen(run) &&
                   std::chrono::steady_clock::now() - start < std::chrono::milliseconds(setup.latest))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    const pid_t last = detail::StartRoad(setup, home.path(), ex);
    int status = -1;
    ASSERT_EQ(waitpid(last, &status, 0), last);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_TRUE(Names(ex).empty());
    EXPECT_TRUE(Names(ex / "Temp").empty());
    std::set<std::string> archived;
    for (const auto& day : fs::directory_iterator(ex / "Arhiva"))
        for (const std::string& n : Names(day.path())) archived.insert(n);

    // What the device printed, by amount.
    std::map<int64_t, std::vector<PrintedReceipt>> printed;
    if (setup.printed)
        for (const PrintedReceipt& p : setup.printed(db))
            if (p.closed) printed[p.cents].push_back(p);
    for (const auto& [cents, receipts] : printed) EXPECT_EQ(receipts.size(), 1u) << "closed twice: " << cents;

    int unknown = 0;
    for (int i = 1; i <= setup.files; ++i) {
        SCOPED_TRACE(KillName("PF", i));
        // Logged, and so handed to the device, exactly once; finished.
        const std::string logged = ex.string() + "\\" + KillName("PF", i);
        const auto trs = Rows(db, "select trs_id from file_in where file_name='" + logged + "';");
        ASSERT_EQ(trs.size(), 1u);
        EXPECT_EQ(Rows(db, "select count(*) from file_done where trs_id=" + trs[0] + ";"),
                  std::vector<std::string>{"1"});
        // At most one receipt; the answer delivered is the one logged, and
        // the one the receipt noted when its run (or the settling at the
        // next start) got that far.
        const auto notes = Rows(db, "select napomena from racun where trs_id=" + trs[0] + ";");
        ASSERT_LE(notes.size(), 1u);
        const std::string answer = ReadFile(ex / "Odgovor" / KillName("VF", i));
        EXPECT_EQ(Rows(db, "select cast(file_content as text) from file_out where trs_id=" + trs[0] + ";"),
                  std::vector<std::string>{answer});
        if (notes.size() == 1 && !notes[0].empty() && notes[0] != "NULL")
            EXPECT_EQ(answer, "PFI;" + notes[0]);
        else
            EXPECT_EQ(answer, "PFI;F;Obrada prekinuta, ishod nepoznat");
        EXPECT_TRUE(archived.count(KillName("PF", i)) && archived.count(KillName("VF", i)));
        if (answer.find("ishod nepoznat") != std::string::npos) ++unknown;

        if (!setup.printed) continue;
        ExpectKilledRoadVerdict(printed, i, answer);
    }
    // How the kills fell, for a person reading the test's output.
    const std::string log = ReadFile(home.path() / "road.log");
    int settled = 0;
    for (size_t at = log.find("Prekinuti ra"); at != std::string::npos; at = log.find("Prekinuti ra", at + 1)) ++settled;
    ::testing::Test::RecordProperty("settled", settled);
    ::testing::Test::RecordProperty("unknown", unknown);
}

}  // namespace tervan::test
