// What the road benchmarks share: a fresh program folder with its database,
// the settings and the simulated device, files that appear whole in the
// exchange folder, and scans of the supervision until they are answered.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/nadzor.h"
#include "app/startup.h"
#include "base/clock.h"
#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"

namespace tervan::bench {

namespace fs = std::filesystem;

// The system clock without the simulated device's pauses.
class NoPauseClock : public SystemClock {
public:
    void Sleep(Millis) override {}
};

inline void Put(const fs::path& p, const std::string& text) {
    fs::path tmp = p;
    tmp += ".tmp";
    { std::ofstream(tmp, std::ios::binary) << text; }
    fs::rename(tmp, p);  // appears whole
}

inline size_t Count(const fs::path& folder, const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

inline std::string Name(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06d.DAT", prefix, i);
    return name;
}

// A fresh program folder with its database, SysApp and the simulated device.
struct Road {
    Road(const fs::path& root, bool withDevice) : root(root), exchange((root / "Razmena").string()) {
        fs::remove_all(root);
        fs::create_directories(root);
        APPSYS(root.string(), "Tervan");
        DBESYS();
        auto app = SysApp();
        app->Set("PosModel", Value("Test_Test"));
        app->Set("PosUCSet", Value("OEM"));
        app->Set("PosICSet", Value("LAT"));
        app->Set("PosNaziv", Value("NAZIV"));
        app->Set("PosFormat", Value("TERVAN"));
        app->Set("PosPath", Value(exchange));
        oSq()->Connect((root / "Tervan.db").string());
        DBCHECK();
        if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
        for (const std::string& f : RunFolders(exchange, "TERVAN")) fs::create_directory(NativePath(f));
        if (!withDevice) return;
        device = MakeConfiguredDevice();
        device->Create();
        device->Open();
    }
    ~Road() {
        if (device) {
            device->Close();
            device->Destroy();
        }
        APPEXIT();
    }
    fs::path root;
    std::string exchange;
    DriverRef device;
    ExchangeRoad exchangeRoad;  // the program's, for the scans
};

// Articles "Artikal 1" .. "Artikal <count>" (PLU 2 and up, code the
// number, tax group 2, price 10) in the device's table.
inline void AddArticles(int count) {
    auto db = oSq();
    db->Exec(Value("begin;"));
    SqStatement insert(*db, "insert into artikli (plu, sifra, naziv, tarifa, cena) values (?, ?, ?, 2, 10);");
    for (int a = 1; a <= count; ++a)
        insert.Exec({Value(a + 1), Value(std::to_string(a)), Value(FPNAZIV("Artikal " + std::to_string(a), 30))});
    db->Exec(Value("commit;"));
}

// Scans until the folder is empty, or until a scan leaves as many files as
// the one before; complains when not every file got its answer.
inline void Drain(Road& road, size_t files) {
    const size_t before = Count(fs::path(road.exchange) / "Odgovor", "VF");
    for (size_t left = files + 1, now;
         (now = ScanExchange(road.exchangeRoad, road.device, road.exchange, "TERVAN")) > 0 && now < left;)
        left = now;
    const size_t answered = Count(fs::path(road.exchange) / "Odgovor", "VF") - before;
    if (answered != files) std::fprintf(stderr, "only %zu of %zu answered\n", answered, files);
}

}  // namespace tervan::bench
