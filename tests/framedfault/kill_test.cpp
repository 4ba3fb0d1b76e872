// The road killed (SIGKILL) inside receipts over a backlog of receipts,
// with a framed device (FP550, DP25) on a pseudo-terminal in this process:
// the emulated device outlives every kill, as a device does, and what it
// printed is read from it.  Besides the road's own checks (nothing lost or
// doubled, T exactly for a receipt the device closed whole), no receipt
// the device closed holds only part of its request's lines: one left open
// by a kill is finished at the next start with the rest of its lines.
#include "app/kill_support.h"
#include "emulators/bench.h"
#include "emulators/framed.h"

namespace tervan::framedfault {
namespace {

using namespace tervan::test;

struct KillModel {
    const char* profile;  // the emulator's profile
    const char* model;    // the driver's model name
};
void PrintTo(const KillModel& m, std::ostream* os) { *os << m.profile; }

class FramedKilledRoad : public ::testing::TestWithParam<KillModel> {};

TEST_P(FramedKilledRoad, KillsInsideReceiptsOverABacklogLoseNothingSplitNothingAndTellWhatTheDeviceClosed) {
    auto profile = emu::framed::ProfileFor(GetParam().profile);
    ASSERT_TRUE(profile);
    emu::framed::Device device(*profile);
    emu::Bench bench(device, 115200);
    KilledRoad setup;
    setup.model = GetParam().model;
    setup.port = bench.SlavePath();
    setup.speed = 115200;
    setup.files = 10;
    setup.kills = 4;
    // Kill k falls in a receipt the device holds open with k % 4 of its
    // three lines sold, the fourth once it is paid, before its close; each
    // after 2k receipts were closed, so that each falls in another receipt.
    int inside = 0;
    setup.earliest = 5;
    setup.latest = 1500;
    setup.killWhen = [&device, &inside](int run) {
        const auto open = device.OpenReceipt();
        if (!open || !open->fiscal || device.Receipts().size() < static_cast<size_t>(2 * run)) return false;
        const size_t stage = static_cast<size_t>(run % 4);
        const bool now = stage < 3 ? open->lines.size() == stage : open->lines.size() == 3 && !open->payments.empty();
        inside += now;
        return now;
    };
    setup.printed = [&device](const fs::path&) {
        std::vector<PrintedReceipt> out;
        for (const emu::framed::Receipt& r : device.Receipts())
            if (r.fiscal) out.push_back({r.Total(), static_cast<int64_t>(r.lines.size()), r.closed});
        return out;
    };
    RunKilledRoad(setup);

    // Every receipt the device closed is one request's, whole; none is left open.
    for (const emu::framed::Receipt& r : device.Receipts()) {
        if (!r.fiscal) continue;
        EXPECT_EQ(r.lines.size(), static_cast<size_t>(kKilledRoadLines)) << r.Total();
    }
    EXPECT_FALSE(device.OpenReceipt());
    EXPECT_GE(inside, 1);
    ::testing::Test::RecordProperty("inside", inside);
}

INSTANTIATE_TEST_SUITE_P(Framed, FramedKilledRoad,
                         ::testing::Values(KillModel{"FP550", "Galeb_Fp550"}, KillModel{"DP25", "IntRaster_Dp25"}),
                         [](const auto& info) { return std::string(info.param.profile); });

}  // namespace
}  // namespace tervan::framedfault
