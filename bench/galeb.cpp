// A 20-line receipt through a Galeb driver against the framed emulator at
// 19200 baud, both directions paced (10 bits a byte): the ratio of the wall
// time of the receipt to the wire time of every byte it moved.  A ratio of 1
// means the driver, the database and the line together add nothing to the
// time the bytes need on the wire.
//
// The first receipt also programs its 20 articles into the device; the
// following ones find them.  The database lives in memory-backed /dev/shm
// unless a folder is given: on a disk each receipt adds the time of its two
// commits (the stored receipt before printing, the notes and outcome after).
// GAPS=1 also shows how the time splits between the driver (from the end of
// an answer to the next request) and the device (request to answer).
// Usage: bench_galeb [receipts after the first] [model] [database folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/message.h"
#include "core/process.h"
#include "drivers/galeb/galeb.h"
#include "emulators/bench.h"
#include "emulators/framed.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

using namespace tervan;
namespace fs = std::filesystem;
namespace fe = tervan::emu::framed;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kBaud = 19200;
constexpr std::chrono::nanoseconds kByteTime(10'000'000'000L / kBaud);

// The device sees the driver's bytes only once they have crossed the wire:
// the bench paces what the device sends, this paces what it receives.
class PacedInput : public emu::Protocol {
public:
    explicit PacedInput(emu::Protocol& device) : device_(device) {}
    void OnBytes(std::string_view in, std::vector<emu::Unit>& out) override {
        const auto now = Steady::now();
        wireFree_ = std::max(wireFree_, now) + kByteTime * static_cast<long>(in.size());
        std::this_thread::sleep_until(wireFree_);
        device_.OnBytes(in, out);
    }

private:
    emu::Protocol& device_;
    Steady::time_point wireFree_{};
};

std::string Receipt(int n) {
    std::string text = "INF;Kasa 1;Racun " + std::to_string(n) + "\r\n";
    for (int i = 1; i <= 20; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "PRO;%03d;Artikal broj %d;%d;%d;%d.%02d\r\n", i, i, i % 5, 1 + i % 3,
                      10 + i, i);
        text += line;
    }
    return text + "UPL;10000;0;0\r\n";
}

struct Measure {
    double wall = 0;  // seconds
    double wire = 0;  // seconds
    size_t bytes = 0;
    std::string answer;
};

Measure One(DriverRef& driver, emu::Bench& bench, int n) {
    bench.ClearJournal();
    const auto start = Steady::now();
    Measure m;
    m.answer = driver->Exec(Value(n), "F", Receipt(n));
    m.wall = std::chrono::duration<double>(Steady::now() - start).count();
    bench.WaitIdle(std::chrono::milliseconds(1000));
    m.bytes = bench.Received().size() + bench.Sent().size();
    m.wire = static_cast<double>(m.bytes) * 10.0 / kBaud;
    if (getenv("GAPS")) {
        const auto j = bench.Journal();
        double think = 0, dev = 0;
        for (size_t i = 1; i < j.size(); ++i) {
            const double gap = std::chrono::duration<double>(j[i].at - j[i - 1].at).count();
            if (j[i].dir == emu::Dir::In && j[i - 1].dir == emu::Dir::Out) think += gap;
            if (j[i].dir == emu::Dir::Out && j[i - 1].dir == emu::Dir::In) dev += gap;
        }
        std::printf("  entries %zu, driver think %.3f s, request to first answer byte %.3f s\n", j.size(), think, dev);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int more = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string model = argc > 2 ? argv[2] : "FP550";
    SetLogCapture([](const std::string&) {});
    auto recorder = std::make_shared<Recorder>();
    SetMessageSink(recorder);
    const fs::path base = argc > 3 ? fs::path(argv[3])
                          : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
    const fs::path root = base / ("tervan-bench-galeb-" + std::to_string(getpid()));
    fs::create_directories(root);

    auto db = TSqLite::New();
    if (!db->Connect((root / "Tervan.db").string())) return 1;
    SetOSq(db);
    DBCHECK();

    auto profile = fe::ProfileFor(model);
    if (!profile) return 1;
    fe::Device device(*profile);
    PacedInput paced(device);
    emu::Bench bench(paced, kBaud);
    DriverRef driver = model == "FP550"   ? FP550(Value(bench.SlavePath()), Value(kBaud), Value(false), Value("NAZIV"))
                       : model == "GP550" ? GP550(Value(bench.SlavePath()), Value(kBaud), Value(false), Value("NAZIV"))
                       : model == "GP350" ? GP350(Value(bench.SlavePath()), Value(kBaud), Value(false), Value("NAZIV"))
                                          : GP100(Value(bench.SlavePath()), Value(kBaud), Value(false), Value("NAZIV"));
    driver->Create();
    if (!driver->Open()) return 1;

    const Measure first = One(driver, bench, 1);
    std::printf("database in %s\n", base.c_str());
    std::printf("%s, 20-line receipt programming its articles: %s\n", model.c_str(), first.answer.c_str());
    std::printf("  %zu bytes, wire %.3f s, wall %.3f s, ratio %.3f\n", first.bytes, first.wire, first.wall,
                first.wall / first.wire);
    double wall = 0, wire = 0, worst = 0;
    size_t bytes = 0;
    for (int i = 0; i < more; ++i) {
        const Measure m = One(driver, bench, i + 2);
        wall += m.wall;
        wire += m.wire;
        bytes += m.bytes;
        worst = std::max(worst, m.wall / m.wire);
        if (m.answer.rfind("PFI;T;", 0) != 0) std::printf("  receipt %d: %s\n", i + 2, m.answer.c_str());
    }
    if (more > 0)
        std::printf("%d more 20-line receipts, articles known: %zu bytes, wire %.3f s, wall %.3f s, ratio %.3f "
                    "(worst %.3f)\n",
                    more, bytes, wire, wall, wall / wire, worst);
    std::printf("message boxes: %zu\n", recorder->Boxes().size());

    driver->Close();
    driver->Destroy();
    SetOSq(nullptr);
    db->DisConnect();
    fs::remove_all(root);
    return 0;
}
