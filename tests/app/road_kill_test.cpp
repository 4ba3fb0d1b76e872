// The road killed at random moments over a backlog, with the simulated
// device (its memory is in the road's database, so it outlives each kill as
// a device does); each step of its receipts takes a moment, as printing
// does, so that kills land inside receipts too.
#include "app/kill_support.h"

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
