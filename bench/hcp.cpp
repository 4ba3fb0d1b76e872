// A 20-line receipt through the HCP driver (the real Colvane library) to
// the emulated P2DS on a pseudo-terminal paced at 115200 baud: wall time
// of the receipt against the wire time of the bytes it moved both ways
// (10 bits a byte).  The first receipt programs the 20 articles and is
// reported apart; the others only sell.
// The bench paces only the device's output; what the driver writes reaches
// the device at once, so the wire time both ways is more than the line
// really takes here.  With BENCH_NOSYNC set the database does not wait for
// the disk (the driver's own cost, without SQLite's syncs).
// Usage: bench_hcp [receipts]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "drivers/common/loader.h"
#include "emulators/bench.h"
#include "emulators/hcp.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

using namespace tervan;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kBaud = 115200;

std::string Receipt() {
    std::string text = "INF;Benchmark\r\n";
    for (int i = 1; i <= 20; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "PRO;%03d;Artikal broj %d;%d;%d.%03d;%d.%02d\r\n", i, i, i % 3 + 1, 1 + i % 3,
                      i * 7 % 1000, 10 + i * 3, i % 100);
        text += line;
    }
    return text + "UPL;5000;0;0\r\n";
}

struct Run {
    double wall = 0;     // seconds
    size_t bytes = 0;    // both ways
    size_t out = 0;      // device to driver
    double wire = 0;     // seconds
    std::string answer;
};

}  // namespace

int main(int argc, char** argv) {
    const int receipts = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;

    char tmpl[] = "/tmp/tervan-bench-hcp-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    auto db = TSqLite::New();
    if (!db->Connect((dir / "Tervan.db").string())) return 1;
    SetOSq(db);
    if (!DBCHECK()) return 1;
    if (getenv("BENCH_NOSYNC")) db->Exec(Value("pragma synchronous=off;"));

    emu::HcpEmulator device(emu::HcpModel::P2DS());
    emu::Bench bench(device, kBaud);
    DriverLoader loader;
    loader.LoadLibrary(fs::path(TERVAN_BIN_DIR) / "libColvane.so");
    DriverRef driver = loader.Create("Hcp_P2ds", Value(bench.SlavePath()), Value(kBaud), Value(false), Value("NAZIV"));
    driver->Create();
    if (!driver->Open()) {
        std::fprintf(stderr, "cannot open %s\n", bench.SlavePath().c_str());
        return 1;
    }

    const std::string text = Receipt();
    std::vector<Run> runs;
    for (int i = 0; i < receipts; ++i) {
        bench.WaitIdle(std::chrono::milliseconds(1000));
        bench.ClearJournal();
        Run r;
        const auto start = Steady::now();
        r.answer = driver->Exec(Value(i + 1), "F", text);
        r.wall = std::chrono::duration<double>(Steady::now() - start).count();
        bench.WaitIdle(std::chrono::milliseconds(1000));
        r.out = bench.Sent().size();
        r.bytes = bench.Received().size() + r.out;
        r.wire = static_cast<double>(r.bytes) * 10.0 / kBaud;
        runs.push_back(r);
        if (r.answer.rfind("PFI;T;", 0) != 0) {
            std::fprintf(stderr, "receipt %d: %s\n", i + 1, r.answer.c_str());
            return 1;
        }
    }
    driver->Close();
    driver->Destroy();
    SetOSq(nullptr);
    db->DisConnect();
    std::error_code ec;
    fs::remove_all(dir, ec);

    const Run& first = runs[0];
    std::printf("first receipt (programs 20 articles): %zu bytes, wire %.1f ms, wall %.1f ms, ratio %.2f\n",
                first.bytes, first.wire * 1e3, first.wall * 1e3, first.wall / first.wire);
    std::vector<double> ratios;
    double wall = 0, wire = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        ratios.push_back(runs[i].wall / runs[i].wire);
        wall += runs[i].wall;
        wire += runs[i].wire;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%zu receipts of 20 lines (articles known): %zu bytes each (%zu from the device), wire %.1f ms, "
                "wall %.1f ms mean\n",
                ratios.size(), runs[1].bytes, runs[1].out, runs[1].wire * 1e3,
                wall / static_cast<double>(ratios.size()) * 1e3);
    std::printf("ratio wall/wire: overall %.2f, median %.2f, min %.2f, max %.2f\n", wall / wire,
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
    return 0;
}
