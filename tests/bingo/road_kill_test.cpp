// The road killed at random moments over a backlog with model
// Telefonia_Bingo on the Bingo emulator: the emulator runs in this process
// and outlives every kill, as a device does; each run opens its
// pseudo-terminal afresh, settles what the device holds and goes on.
#include "app/kill_support.h"
#include "core/registry.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"

using namespace tervan;
using namespace tervan::test;

TEST(KilledRoad, BingoOverABacklogTellsWhatTheDeviceClosed) {
    emu::BingoEmulator device;
    device.SetClock(Date::FromYmd(2026, 12, 17), 10, 0);
    emu::Bench bench(device);
    // The driver's waits of the runs, short: a folder of their own as the
    // program folder, whose registry holds them.
    TempDir settings;
    SetRegistryPlaces({settings.path().string(), (settings.path() / "config").string(), "", ""});
    auto key = TRegistry::New(Value(kBingoSettingsKey), Value(true));
    ASSERT_TRUE(key->Status());
    key->SetValue(Value("ReplyWait"), Value(1));
    key->SetValue(Value("HelloWait"), Value(1));
    key->SetValue(Value("PaperWait"), Value(2));
    key->Destroy();
    SetRegistryPlaces({});

    KilledRoad setup;
    setup.model = "Telefonia_Bingo";
    setup.port = bench.SlavePath();
    setup.env["TERVAN_HOME"] = settings.path().string();
    setup.files = 16;
    setup.kills = 4;
    setup.latest = 120;
    setup.printed = [&device](const fs::path&) {
        std::vector<PrintedReceipt> out;
        for (const emu::BingoReceipt& r : device.Receipts())
            out.push_back({r.total, static_cast<int64_t>(r.lines.size()), r.closed});
        if (const auto open = device.OpenReceipt())
            out.push_back({open->total, static_cast<int64_t>(open->lines.size()), false});
        return out;
    };
    RunKilledRoad(setup);
    // The till was not blocked: most requests were printed whole.
    size_t whole = 0;
    for (const emu::BingoReceipt& r : device.Receipts()) whole += r.lines.size() == kKilledRoadLines;
    EXPECT_GE(whole, static_cast<size_t>(setup.files - setup.kills)) << device.Receipts().size();
    // Every request was answered, and nothing is left open.
    EXPECT_FALSE(device.OpenReceipt());
    EXPECT_EQ(device.LoggedIn(), "");
}
