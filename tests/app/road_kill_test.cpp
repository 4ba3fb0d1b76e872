// The road killed at random moments over a backlog, with the simulated
// device (its memory is in the road's database, so it outlives each kill as
// a device does); each step of its receipts takes a moment, as printing
// does, so that kills land inside receipts too.
#include "app/kill_support.h"
#include "emulators/bench.h"
#include "emulators/framed.h"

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
class RereadKilled : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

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
