// The road of a receipt with the simulated device, measured three ways:
//   backlog  1000 receipt files of 5 lines waiting in the exchange folder,
//            carried out by scans of the supervision (wall time, receipts/s);
//            once with the simulated device's pause of 10 ms per command
//            skipped (the program's own cost) and once with it;
//   latency  200 files dropped one at a time into a running supervision
//            loop: time from the file appearing to its answer existing;
//   floor    the same database rows written straight into SQLite in one
//            transaction.
// Usage: bench_road [backlog files] [latency files]
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/nadzor.h"
#include "app/startup.h"
#include "base/clock.h"
#include "base/log.h"
#include "core/files.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

using namespace tervan;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// The system clock without the simulated device's pauses.
class NoPauseClock : public SystemClock {
public:
    void Sleep(Millis) override {}
};

std::string Receipt(int n) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "PRO;%03d;Artikal %d;2;1;10.00\r\nPRO;101;Hleb;2;2;45.50\r\nPRO;102;Mleko;2;1;99.99\r\n"
                  "PRO;103;Sir;1;0.5;800.00\r\nUPL;600.99;0;0\r\n",
                  n % 50, n % 50);
    return buf;
}

void Put(const fs::path& p, const std::string& text) {
    fs::path tmp = p;
    tmp += ".tmp";
    { std::ofstream(tmp, std::ios::binary) << text; }
    fs::rename(tmp, p);  // appears whole
}

size_t Count(const fs::path& folder, const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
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
};

double Backlog(const fs::path& root, int files) {
    Road road(root, true);
    for (int i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "PF%06d.DAT", i);
        Put(fs::path(road.exchange) / name, Receipt(i));
    }
    auto t0 = Steady::now();
    // Scans until the folder is empty, or until a scan leaves as many files as the one before.
    for (size_t left = files + 1, now; (now = ScanExchange(road.device, road.exchange, "TERVAN")) > 0 && now < left;)
        left = now;
    double s = std::chrono::duration<double>(Steady::now() - t0).count();
    size_t answered = Count(fs::path(road.exchange) / "Odgovor", "VF");
    if (answered != static_cast<size_t>(files)) std::fprintf(stderr, "only %zu of %d answered\n", answered, files);
    return s;
}

// Supervision on the real clock in a thread of its own; this thread drops
// files and waits for their answers.
class IdleHost : public SupervisionHost {
public:
    bool Running() override { return run.load(); }
    void Stop() override { run = false; }
    bool WaitEvent(Millis limit) override {
        std::this_thread::sleep_for(limit);  // a window with no events
        return false;
    }
    std::atomic<bool> run{true};
};

std::vector<double> Latency(const fs::path& root, int files) {
    Road road(root, false);
    IdleHost host;
    SupervisionSetup setup = ConfiguredSupervision();
    std::thread loop([&] { NADZOR(host, setup); });

    const fs::path answers = fs::path(road.exchange) / "Odgovor";
    int fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd, answers.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    std::vector<double> ms;
    // Files arrive at any moment of the scan cycle: a pause of 0 to 600 ms before each.
    std::mt19937 random(8);
    std::uniform_int_distribution<int> pause(0, 600);
    for (int i = 1; i <= files; ++i) {
        std::this_thread::sleep_for(Millis(pause(random)));
        char name[32], answer[32];
        std::snprintf(name, sizeof name, "PF%06d.DAT", i);
        std::snprintf(answer, sizeof answer, "VF%06d.DAT", i);
        auto t0 = Steady::now();
        Put(fs::path(road.exchange) / name, Receipt(i));
        while (!fs::exists(answers / answer)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) {
                char buf[4096];
                (void)!read(fd, buf, sizeof buf);
            }
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }
    close(fd);
    host.Stop();
    loop.join();
    return ms;
}

double Floor(const fs::path& root, int files) {
    fs::remove_all(root);
    fs::create_directories(root);
    {
        APPSYS(root.string(), "Tervan");
        DBESYS();
        oSq()->Connect((root / "Tervan.db").string());
        DBCHECK();
        APPEXIT();
    }
    sqlite3* db = nullptr;
    sqlite3_open((root / "Tervan.db").c_str(), &db);
    auto t0 = Steady::now();
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt *in, *out, *rac, *stav;
    for (auto [table, stmt] : {std::pair{"file_in", &in}, std::pair{"file_out", &out}})
        sqlite3_prepare_v2(db,
                           (std::string("insert into ") + table +
                            " (trs_id, trs_driver, trs_type, file_name, file_content, file_stamp, sys_stamp) "
                            "values (?, 'TERVAN', 'F', ?, ?, '2024-03-15 10:00:00', '2024-03-15 10:00:00')")
                               .c_str(),
                           -1, stmt, nullptr);
    auto log = [](sqlite3_stmt* st, int trs, const char* name, const std::string& bytes) {
        sqlite3_bind_int(st, 1, trs);
        sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    };
    sqlite3_prepare_v2(db,
                       "insert into racun (broj, trs_id, datum, vreme, iznos, gotovina, cek, kartica, info, napomena) "
                       "values (?, ?, '2024-03-15', '10:00:00', 600.99, 600.99, 0, 0, '', 'T;1')",
                       -1, &rac, nullptr);
    sqlite3_prepare_v2(db,
                       "insert into racun_stav (broj, stav, sifra, naziv, tarifa, kolicina, cena, iznos, fp_plu, "
                       "fp_cena, napomena) values (?, ?, '101', 'Hleb', 2, 2, 45.5, 91, 2, 45.5, ' Prodaja = OK')",
                       -1, &stav, nullptr);
    for (int i = 1; i <= files; ++i) {
        std::string text = Receipt(i);
        char name[64];
        std::snprintf(name, sizeof name, "/x/Razmena\\PF%06d.DAT", i);
        log(in, i, name, text);
        log(out, i, name, "PFI;T;1");
        sqlite3_bind_int(rac, 1, i);
        sqlite3_bind_int(rac, 2, i);
        sqlite3_step(rac);
        sqlite3_reset(rac);
        for (int s = 1; s <= 4; ++s) {
            sqlite3_bind_int(stav, 1, i);
            sqlite3_bind_int(stav, 2, s);
            sqlite3_step(stav);
            sqlite3_reset(stav);
        }
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    double s = std::chrono::duration<double>(Steady::now() - t0).count();
    for (sqlite3_stmt* st : {in, out, rac, stav}) sqlite3_finalize(st);
    sqlite3_close(db);
    return s;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int backlog = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int latency = argc > 2 ? std::atoi(argv[2]) : 200;
    SetLogCapture([](const std::string&) {});
    const fs::path root = fs::temp_directory_path() / ("tervan-bench-" + std::to_string(getpid()));

    auto previous = Clock::Set(std::make_shared<NoPauseClock>());
    double own = Backlog(root, backlog);
    Clock::Set(previous);
    std::printf("backlog %d receipts, device pause skipped: %.2f s, %.0f receipts/s\n", backlog, own, backlog / own);
    double paced = Backlog(root, backlog);
    std::printf("backlog %d receipts, device pause of 10 ms per command: %.2f s, %.0f receipts/s\n", backlog, paced,
                backlog / paced);

    double floor = Floor(root, backlog);
    std::printf("floor: the same rows straight into SQLite, one transaction: %.3f s, %.0f receipts/s\n", floor,
                backlog / floor);

    if (latency > 0) {
        std::vector<double> ms = Latency(root, latency);
        std::printf("latency over %d files dropped one at a time: median %.0f ms, p99 %.0f ms, max %.0f ms\n", latency,
                    Percentile(ms, 0.5), Percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
    }
    fs::remove_all(root);
    return 0;
}
