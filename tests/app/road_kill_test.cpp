// The road killed (SIGKILL) at random moments while it works through a
// backlog of receipts, and started again each time, as after a crash: in
// the end every receipt is answered, archived and finished, none is carried
// out twice, and a receipt that was stored gets the answer its run noted.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <thread>

#include "app/process_support.h"
#include "app/startup.h"
#include "base/log.h"
#include "core/files.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"

using namespace tervan;
using namespace tervan::test;

namespace {

// One run of the road in a child process, as the program starts it: the
// database, the finishes settled, the simulated device, then scans until
// the folder is empty.  Nothing of the parent's connection is used.
pid_t StartRoad(const fs::path& home, const fs::path& exchange) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    SetLogCapture([](const std::string&) {});
    DBESYS();
    if (!oSq()->Connect((home / "Tervan.db").string()) || !DBCHECK() || !SettleFileLog()) _exit(2);
    DriverRef device = Drivers().Create("Test_Test", Value(), Value(), Value(false), Value("NAZIV"));
    device->Create();
    device->Open();
    // Until the folder is empty, or a scan leaves as many files as the one before.
    for (size_t left = SIZE_MAX, now; (now = ScanExchange(device, exchange.string(), "TERVAN")) > 0 && now < left;)
        left = now;
    device->Close();
    device->Destroy();
    APPEXIT();
    _exit(0);
}

std::string Receipt(int i) {
    return "PRO;" + std::to_string(i % 7) + ";Artikal " + std::to_string(i % 7) + ";2;1;" + std::to_string(10 + i) +
           ".00\r\nUPL;" + std::to_string(10 + i) + ";0;0\r\n";
}

std::string Name(const char* prefix, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%04d.DAT", prefix, i);
    return name;
}

}  // namespace

TEST(KilledRoad, RandomKillsOverABacklogLoseNothingAndRunNothingTwice) {
    TempDir home;
    const fs::path ex = home.path() / "Razmena";
    const fs::path db = home.path() / "Tervan.db";
    APPSYS(home.path().string(), "Tervan");
    SysApp()->Set("PosUCSet", Value("OEM"));
    SysApp()->Set("PosPath", Value(ex.string()));
    for (const std::string& f : RunFolders(ex.string(), "TERVAN")) fs::create_directories(NativePath(f));
    if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
    const int files = 24;
    for (int i = 1; i <= files; ++i) WriteFile(ex / Name("PF", i), Receipt(i));

    // Each run is killed after a random moment of up to about ten receipts.
    std::random_device seed;
    const unsigned s = seed();
    SCOPED_TRACE("seed " + std::to_string(s));
    std::mt19937 random(s);
    std::uniform_int_distribution<int> moment(2, 150);
    for (int run = 0; run < 6 && !Names(ex).empty(); ++run) {
        const pid_t pid = StartRoad(home.path(), ex);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    const pid_t last = StartRoad(home.path(), ex);
    int status = -1;
    ASSERT_EQ(waitpid(last, &status, 0), last);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_TRUE(Names(ex).empty());
    EXPECT_TRUE(Names(ex / "Temp").empty());
    std::set<std::string> archived;
    for (const auto& day : fs::directory_iterator(ex / "Arhiva"))
        for (const std::string& n : Names(day.path())) archived.insert(n);
    for (int i = 1; i <= files; ++i) {
        SCOPED_TRACE(Name("PF", i));
        // Logged, and so handed to the device, exactly once; finished.
        const std::string logged = ex.string() + "\\" + Name("PF", i);
        const auto trs = Rows(db, "select trs_id from file_in where file_name='" + logged + "';");
        ASSERT_EQ(trs.size(), 1u);
        EXPECT_EQ(Rows(db, "select count(*) from file_done where trs_id=" + trs[0] + ";"),
                  std::vector<std::string>{"1"});
        // At most one receipt; the answer delivered is the one logged, and
        // the one the receipt noted when its run got that far.
        const auto notes = Rows(db, "select napomena from racun where trs_id=" + trs[0] + ";");
        ASSERT_LE(notes.size(), 1u);
        const std::string answer = ReadFile(ex / "Odgovor" / Name("VF", i));
        EXPECT_EQ(Rows(db, "select cast(file_content as text) from file_out where trs_id=" + trs[0] + ";"),
                  std::vector<std::string>{answer});
        if (notes.size() == 1 && !notes[0].empty() && notes[0] != "NULL")
            EXPECT_EQ(answer, "PFI;" + notes[0]);
        else
            EXPECT_EQ(answer, "PFI;F;Obrada prekinuta, ishod nepoznat");
        EXPECT_TRUE(archived.count(Name("PF", i)) && archived.count(Name("VF", i)));
    }
}
