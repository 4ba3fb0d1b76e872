// The frame of the receipt benchmarks: a device emulator behind the bench,
// paced at the baud rate in both directions (10 bits a byte), a database in
// a scratch folder, and a driver on the bench's pseudo-terminal.  Each
// receipt is measured as the ratio of the wall time of its `Exec` to the
// wire time of every byte it moved: 1 means the driver, the database and
// the line together add nothing to the time the bytes need on the wire.
// The first receipt, which programs its articles, is shown apart from the
// ones after it.
//
// The database lives in memory-backed /dev/shm unless a folder is given: on
// a disk each receipt adds the time of its commits.  GAPS=1 also shows how
// the time splits between the driver (from the end of an answer to the next
// request) and the device (request to answer).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/message.h"
#include "core/device.h"
#include "core/process.h"
#include "core/registry.h"
#include "emulators/bench.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

namespace tervan::bench {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The device sees the driver's bytes only once they have crossed the wire:
// the bench paces what the device sends, this paces what it receives.
class PacedInput : public emu::Protocol {
public:
    PacedInput(emu::Protocol& device, int baud) : device_(device), byte_(10'000'000'000L / baud) {}
    void OnBytes(std::string_view in, std::vector<emu::Unit>& out) override {
        const auto now = Steady::now();
        wireFree_ = std::max(wireFree_, now) + byte_ * static_cast<long>(in.size());
        std::this_thread::sleep_until(wireFree_);
        device_.OnBytes(in, out);
    }

private:
    emu::Protocol& device_;
    std::chrono::nanoseconds byte_;
    Steady::time_point wireFree_{};
};

struct ReceiptRun {
    std::string name;  // what the lines of the output are headed with
    int baud = 19200;
    int more = 5;      // receipts after the first
    fs::path base;     // the database's folder; empty: /dev/shm
    // The driver on `port`; nullptr when it cannot be made.
    std::function<DriverRef(const std::string& port, int baud)> driver;
    // The text of receipt `n` (1, 2, ..).
    std::function<std::string(int n)> receipt;
    // Optional: more to say about the bytes the driver sent for the receipts measured together.
    std::function<std::string(const std::string& sent)> detail;
};

struct Measure {
    double wall = 0;  // seconds
    double wire = 0;  // seconds
    size_t bytes = 0;
    std::string sent;  // the driver's bytes
    std::string answer;
};

inline Measure One(DriverRef& driver, emu::Bench& bench, const ReceiptRun& run, int n) {
    bench.WaitIdle(std::chrono::milliseconds(1000));
    bench.ClearJournal();
    const std::string text = run.receipt(n);
    const auto start = Steady::now();
    Measure m;
    m.answer = driver->Exec(Value(n), "F", text);
    const auto end = Steady::now();
    m.wall = std::chrono::duration<double>(end - start).count();
    bench.WaitIdle(std::chrono::milliseconds(1000));
    m.sent = bench.Received();
    m.bytes = m.sent.size() + bench.Sent().size();
    m.wire = static_cast<double>(m.bytes) * 10.0 / run.baud;
    if (getenv("GAPS")) {
        const auto j = bench.Journal();
        double think = 0, dev = 0;
        size_t turns = 0;
        for (size_t i = 1; i < j.size(); ++i) {
            const double gap = std::chrono::duration<double>(j[i].at - j[i - 1].at).count();
            if (j[i].dir == emu::Dir::In && j[i - 1].dir == emu::Dir::Out) think += gap;
            if (j[i].dir == emu::Dir::Out && j[i - 1].dir == emu::Dir::In) {
                dev += gap;
                ++turns;
            }
        }
        const double lead = j.empty() ? 0 : std::chrono::duration<double>(j.front().at - start).count();
        const double tail = j.empty() ? 0 : std::chrono::duration<double>(end - j.back().at).count();
        // Of the device's part, the wire time of the requests and of each
        // answer's first byte; the rest is the bench's own hops.
        const double onWire = (static_cast<double>(m.sent.size()) + static_cast<double>(turns)) * 10.0 / run.baud;
        std::printf("  entries %zu, driver think %.3f s, request to first answer byte %.3f s (wire %.3f s, bench "
                    "%.3f s), before the first request %.3f s, after the last answer %.3f s\n",
                    j.size(), think, dev, onWire, dev - onWire, lead, tail);
    }
    return m;
}

// Runs the receipts on `device` and prints the figures; the exit code.
inline int RunReceipts(emu::Protocol& device, const ReceiptRun& run) {
    SetLogCapture([](const std::string&) {});
    auto recorder = std::make_shared<Recorder>();
    SetMessageSink(recorder);
    const fs::path base = !run.base.empty()               ? run.base
                          : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
    const fs::path root = base / ("tervan-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    // The drivers' settings (none stored: their defaults) are looked up
    // here, not beside the benchmark.
    SetRegistryPlaces({root.string(), root.string(), "", ""});

    auto db = TSqLite::New();
    if (!db->Connect((root / "Tervan.db").string())) return 1;
    SetOSq(db);
    DBCHECK();

    int code = 0;
    {
        PacedInput paced(device, run.baud);
        emu::Bench bench(paced, run.baud);
        DriverRef driver = run.driver(bench.SlavePath(), run.baud);
        if (!driver) {
            code = 1;
        } else {
            driver->Create();
            if (!driver->Open()) {
                std::fprintf(stderr, "cannot open %s\n", bench.SlavePath().c_str());
                code = 1;
            }
        }
        if (code == 0) {
            const Measure first = One(driver, bench, run, 1);
            std::printf("database in %s\n", base.c_str());
            std::printf("%s, 20-line receipt programming its articles: %s\n", run.name.c_str(), first.answer.c_str());
            std::printf("  %s%zu bytes, wire %.3f s, wall %.3f s, ratio %.3f\n",
                        run.detail ? (run.detail(first.sent) + ", ").c_str() : "", first.bytes, first.wire, first.wall,
                        first.wall / first.wire);
            double wall = 0, wire = 0, worst = 0;
            size_t bytes = 0;
            std::string sent;
            for (int i = 0; i < run.more; ++i) {
                const Measure m = One(driver, bench, run, i + 2);
                wall += m.wall;
                wire += m.wire;
                bytes += m.bytes;
                sent += m.sent;
                worst = std::max(worst, m.wall / m.wire);
                if (m.answer.rfind("PFI;T;", 0) != 0) std::printf("  receipt %d: %s\n", i + 2, m.answer.c_str());
            }
            if (run.more > 0)
                std::printf("%d more 20-line receipts, articles known: %s%zu bytes, wire %.3f s, wall %.3f s, "
                            "ratio %.3f (worst %.3f)\n",
                            run.more, run.detail ? (run.detail(sent) + ", ").c_str() : "", bytes, wire, wall,
                            wall / wire, worst);
            std::printf("message boxes: %zu\n", recorder->Boxes().size());
        }
        if (driver) {
            if (driver->lConnected) driver->Close();
            driver->Destroy();
        }
    }
    SetOSq(nullptr);
    db->DisConnect();
    SetRegistryPlaces({});
    fs::remove_all(root);
    return code;
}

}  // namespace tervan::bench
