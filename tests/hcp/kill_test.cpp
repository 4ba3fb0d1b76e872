// The road killed (SIGKILL) at random moments over a backlog of receipts,
// with an HCP device on a pseudo-terminal in this process: the device
// outlives every kill, as a device does, and what it closed is read from it.
#include "app/kill_support.h"
#include "emulators/bench.h"
#include "emulators/hcp.h"

using namespace tervan;
using namespace tervan::test;

TEST(HcpKilledRoad, RandomKillsOverABacklogLoseNothingRunNothingTwiceAndTellWhatTheDeviceClosed) {
    emu::HcpEmulator device(emu::HcpModel::P2DS());
    emu::Bench bench(device, 115200);
    KilledRoad setup;
    setup.model = "Hcp_P2ds";
    setup.port = bench.SlavePath();
    setup.speed = 115200;
    setup.files = 12;
    setup.kills = 4;
    setup.earliest = 20;
    setup.latest = 400;
    setup.printed = [&device](const fs::path&) {
        std::vector<PrintedReceipt> out;
        for (const emu::HcpReceipt& r : device.Receipts())
            out.push_back({static_cast<int64_t>(r.total), static_cast<int64_t>(r.lines.size()), r.closed});
        return out;
    };
    RunKilledRoad(setup);
}
