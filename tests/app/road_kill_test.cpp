// The road killed at random moments over a backlog, with the simulated
// device (its memory is in the road's database, so it outlives each kill as
// a device does); each step of its receipts takes a moment, as printing
// does, so that kills land inside receipts too.
#include "app/kill_support.h"
#include "emulators/bench.h"
#include "emulators/framed.h"

#include <atomic>
#include <mutex>

using namespace tervan;
using namespace tervan::test;

namespace {

std::vector<PrintedReceipt> SimPrinted(const fs::path& db) {
    std::vector<PrintedReceipt> out;
    for (const std::string& row : Rows(db, "select iznos, stavke, zatvoren from test_fp;")) {
        PrintedReceipt p;
        std::sscanf(row.c_str(), "%ld|%ld|", &p.cents, &p.lines);
        p.closed = row.size() >= 2 && row.substr(row.size() - 2) == "|1";
        out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(KilledRoad, RandomKillsOverABacklogLoseNothingRunNothingTwiceAndTellWhatTheDeviceClosed) {
    KilledRoad setup;
    setup.env["TERVAN_TEST_PRINT_MS"] = "5";
    setup.kills = 10;
    setup.printed = SimPrinted;
    RunKilledRoad(setup);
}

// A framed device (FP550, DP25) whose article memory was emptied under the
// same identity: the receipt that finds out reads the device's table again
// inside its open receipt, and the road is killed the moment it programs
// the first article anew, after the re-read left the receipt's lines
// without a PLU.  The next start finishes the receipt with every line of
// its request; no line is sold by a later request in its place.
class RereadKilled : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(RereadKilled, TheStartFinishesTheReceiptWithEveryLine) {
    auto profile = emu::framed::ProfileFor(GetParam().first);
    ASSERT_TRUE(profile);
    emu::framed::Device device(*profile);
    emu::Bench bench(device, 115200);
    KilledRoad setup;
    setup.model = GetParam().second;
    setup.port = bench.SlavePath();
    setup.speed = 115200;
    setup.files = 5;
    setup.kills = 1;
    setup.earliest = 5;
    setup.latest = 5000;
    // Two receipts close; then the memory is emptied, and the kill falls at
    // the first article programmed after the table was read again.
    std::size_t forgotAt = 0;
    bool killed = false;
    setup.killWhen = [&](int) {
        if (forgotAt == 0) {
            if (device.Receipts().size() < 2 || device.OpenReceipt()) return false;
            device.ForgetArticles();
            forgotAt = device.Journal().size();
            return false;
        }
        const auto journal = device.Journal();
        bool walked = false;
        for (std::size_t i = forgotAt; i < journal.size(); ++i) {
            if (journal[i].cmd != 107 || journal[i].data.empty()) continue;
            walked = walked || journal[i].data == "I";
            if (walked && journal[i].data[0] == 'P') return killed = true;
        }
        return false;
    };
    setup.printed = [&device](const fs::path&) {
        std::vector<PrintedReceipt> out;
        for (const emu::framed::Receipt& r : device.Receipts())
            if (r.fiscal) out.push_back({r.Total(), static_cast<int64_t>(r.lines.size()), r.closed});
        return out;
    };
    RunKilledRoad(setup);
    EXPECT_TRUE(killed);
    // Every receipt the device closed is one request's, whole.
    for (const emu::framed::Receipt& r : device.Receipts()) {
        if (!r.fiscal) continue;
        EXPECT_EQ(r.lines.size(), static_cast<size_t>(kKilledRoadLines)) << r.Total();
    }
    EXPECT_EQ(device.Receipts().size(), static_cast<size_t>(setup.files));
    EXPECT_FALSE(device.OpenReceipt());
}

INSTANTIATE_TEST_SUITE_P(Framed, RereadKilled,
                         ::testing::Values(std::make_pair("FP550", "Galeb_Fp550"), std::make_pair("DP25", "IntRaster_Dp25")),
                         [](const auto& info) { return std::string(info.param.first); });

// A business program that sends every request as PF0001.DAT and writes the
// next the moment it has read and deleted the answer of the last, while
// the road is killed at random moments (every other run; the others end
// once the folder is empty).  Every request is logged once, answered with
// its logged answer, and finished; no amount is closed twice, a request
// answered T has its whole receipt and one answered otherwise none.
TEST(KilledRoad, ANameTakenAgainTheMomentItsAnswerIsReadLosesNothingAndDoublesNothing) {
    constexpr int kRequests = 30;
    KilledRoad setup;
    setup.env["TERVAN_TEST_PRINT_MS"] = "2";
    TempDir home;
    const fs::path ex = home.path() / "Razmena", db = home.path() / "Tervan.db";
    const fs::path request = ex / "PF0001.DAT", answerFile = ex / "Odgovor" / "VF0001.DAT";
    APPSYS(home.path().string(), "Tervan");
    SysApp()->Set("PosUCSet", Value("OEM"));
    SysApp()->Set("PosPath", Value(ex.string()));
    for (const std::string& f : RunFolders(ex.string(), "TERVAN")) fs::create_directories(NativePath(f));
    if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
    // Written whole beside the folder and renamed into place.
    const auto put = [&](int i) {
        WriteFile(home.path() / ".w", KilledRoadReceipt(i));
        fs::rename(home.path() / ".w", request);
    };

    std::mutex lock;
    std::vector<std::string> answers;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        put(1);
        // A bound for a road that lost a request, not a pace.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < bound) {
            std::error_code ec;
            if (!fs::exists(answerFile, ec)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const std::string answer = ReadFile(answerFile);
            fs::remove(answerFile, ec);
            std::lock_guard<std::mutex> held(lock);
            answers.push_back(answer);
            if (answers.size() == static_cast<size_t>(kRequests)) break;
            put(static_cast<int>(answers.size()) + 1);
        }
        done = true;
    });

    std::random_device seed;
    const unsigned s = seed();
    SCOPED_TRACE("seed " + std::to_string(s));
    std::mt19937 random(s);
    std::uniform_int_distribution<int> moment(2, 60);
    int kills = 0;
    for (int run = 0; !done && run < 2000; ++run) {
        const pid_t pid = detail::StartRoad(setup, home.path(), ex);
        if (run % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            if (kill(pid, SIGKILL) == 0) ++kills;
        }
        waitpid(pid, nullptr, 0);
    }
    writer.join();
    // What the folders and the log hold, for a road that stalled.
    const auto state = [&] {
        std::string out;
        for (const fs::path& f : {ex, ex / "Temp", ex / "Odgovor"}) {
            out += f.filename().string() + ":";
            for (const std::string& n : Names(f)) out += " " + n;
            out += "\n";
        }
        for (const char* sql : {"select trs_id, length(file_content) from file_in order by trs_id desc limit 3;",
                                "select trs_id from file_done order by trs_id desc limit 3;",
                                "select trs_id from file_sent order by trs_id desc limit 3;",
                                "select trs_id from file_held;"})
            for (const std::string& row : Rows(db, sql)) out += std::string(sql).substr(0, 40) + ": " + row + "\n";
        return out + ReadFile(home.path() / "road.log");
    };
    ASSERT_EQ(answers.size(), static_cast<size_t>(kRequests)) << state();
    // What a killed run left set aside is finished by the next start.
    const pid_t last = detail::StartRoad(setup, home.path(), ex);
    int status = -1;
    ASSERT_EQ(waitpid(last, &status, 0), last);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Names(ex).empty());
    EXPECT_FALSE(fs::exists(answerFile));

    std::map<int64_t, std::vector<PrintedReceipt>> printed;
    for (const PrintedReceipt& p : SimPrinted(db))
        if (p.closed) printed[p.cents].push_back(p);
    for (const auto& [cents, receipts] : printed) EXPECT_EQ(receipts.size(), 1u) << "closed twice: " << cents;
    EXPECT_EQ(Rows(db, "select count(*) from file_in;"), std::vector<std::string>{std::to_string(kRequests)});
    EXPECT_EQ(Rows(db, "select count(*) from file_done;"), std::vector<std::string>{std::to_string(kRequests)});
    for (int i = 1; i <= kRequests; ++i) {
        SCOPED_TRACE(i);
        const auto trs = Rows(db, "select trs_id from file_in where cast(file_content as text)='" +
                                      KilledRoadReceipt(i) + "';");
        ASSERT_EQ(trs.size(), 1u) << state();
        const std::string& answer = answers[static_cast<size_t>(i - 1)];
        EXPECT_EQ(Rows(db, "select cast(file_content as text) from file_out where trs_id=" + trs[0] + ";"),
                  std::vector<std::string>{answer});
        ExpectKilledRoadVerdict(printed, i, answer);
    }
    ::testing::Test::RecordProperty("kills", kills);
}
