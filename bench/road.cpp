// The road of a receipt with the simulated device, measured in one run:
//   backlog  receipt files of 5 lines waiting in the exchange folder,
//            carried out by scans of the supervision (wall time, receipts/s);
//            once with the simulated device's pause of 10 ms per command
//            skipped (the program's own cost: CPU time and syncs per
//            receipt) and once with it;
//   floor    what a receipt's durability needs and no more, on the same
//            disk: per receipt the request, the receipt and the answer each
//            committed (one sync each), the answer file written with a sync
//            and renamed into the answer folder, the two archive copies
//            written, and the same device pause; the road against it as a
//            ratio;
//   lines    receipts of 20 lines against article tables of 10 and 50,000
//            rows, and receipts of 10,000 and 50,000 lines: cost per line;
//   latency  files dropped one at a time into a running supervision loop:
//            time from the file appearing to its answer existing.
// Usage: bench_road [backlog files] [latency files] [lines: 1 or 0]
//        bench_road floor [receipts]   (the floor alone, with the device
//        pause: its time per receipt, for bench/road_ratio.sh)
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/resource.h>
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

#include "base/log.h"
#include "bench/road.h"
#include "core/text.h"

using namespace tervan;
using namespace tervan::bench;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Every sync of the process is counted: the database's, the answer file's
// and the folders'.
std::atomic<long> g_fdatasync{0}, g_fsync{0};

extern "C" int fdatasync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    ++g_fdatasync;
    return real(fd);
}

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ++g_fsync;
    return real(fd);
}

namespace {

std::string Receipt(int n) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "PRO;%03d;Artikal %d;2;1;10.00\r\nPRO;101;Hleb;2;2;45.50\r\nPRO;102;Mleko;2;1;99.99\r\n"
                  "PRO;103;Sir;1;0.5;800.00\r\nUPL;600.99;0;0\r\n",
                  n % 50, n % 50);
    return buf;
}

struct Cost {
    double seconds = 0;
    double cpu = 0;  // user + system, seconds
    long fdatasyncs = 0;
    long fsyncs = 0;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Measures what `work` costs.
template <class Work>
Cost Measure(Work work) {
    Cost c;
    const long d0 = g_fdatasync, f0 = g_fsync;
    const double cpu0 = CpuSeconds();
    auto t0 = Steady::now();
    work();
    c.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
    c.cpu = CpuSeconds() - cpu0;
    c.fdatasyncs = g_fdatasync - d0;
    c.fsyncs = g_fsync - f0;
    return c;
}

Cost& operator+=(Cost& a, const Cost& b) {
    a.seconds += b.seconds;
    a.cpu += b.cpu;
    a.fdatasyncs += b.fdatasyncs;
    a.fsyncs += b.fsyncs;
    return a;
}

// Receipts i..j dropped at once and carried out by the road.
Cost Backlog(Road& road, int from, int to) {
    for (int i = from; i <= to; ++i) Put(fs::path(road.exchange) / Name("PF", i), Receipt(i));
    return Measure([&] { Drain(road, static_cast<size_t>(to - from + 1)); });
}

// The floor: per receipt the three commits, the answer file written with a
// sync and renamed, two archive copies written, and the device pause.
class Floor {
public:
    explicit Floor(const fs::path& root)
        : exchange_(root / "Razmena"), temp_(exchange_ / "Temp"), answers_(exchange_ / "Odgovor"),
          archive_(exchange_ / "Arhiva" / "2024-03-15") {
        fs::remove_all(root);
        for (const fs::path& f : {temp_, answers_, archive_}) fs::create_directories(f);
        {
            // The schema of the program's own database.
            APPSYS(root.string(), "Tervan");
            DBESYS();
            oSq()->Connect((root / "Tervan.db").string());
            DBCHECK();
            APPEXIT();
        }
        sqlite3_open((root / "Tervan.db").c_str(), &db_);
        sqlite3_exec(db_, "pragma journal_mode=WAL; pragma synchronous=FULL;", nullptr, nullptr, nullptr);
        for (auto [table, stmt] : {std::pair{"file_in", &in_}, std::pair{"file_out", &out_}})
            sqlite3_prepare_v2(db_,
                               (std::string("insert into ") + table +
                                " (trs_id, trs_driver, trs_type, file_name, file_content, file_stamp, sys_stamp) "
                                "values (?, 'TERVAN', 'F', ?, ?, '2024-03-15 10:00:00', '2024-03-15 10:00:00')")
                                   .c_str(),
                               -1, stmt, nullptr);
        sqlite3_prepare_v2(db_,
                           "insert into racun (broj, trs_id, datum, vreme, iznos, gotovina, cek, kartica, info, napomena) "
                           "values (?, ?, '2024-03-15', '10:00:00', 600.99, 600.99, 0, 0, '', 'T;1')",
                           -1, &rac_, nullptr);
        sqlite3_prepare_v2(db_,
                           "insert into racun_stav (broj, stav, sifra, naziv, tarifa, kolicina, cena, iznos, fp_plu, "
                           "fp_cena, napomena) values (?, ?, '101', 'Hleb', 2, 2, 45.5, 91, 2, 45.5, ' Prodaja = OK')",
                           -1, &stav_, nullptr);
    }
    ~Floor() {
        for (sqlite3_stmt* st : {in_, out_, rac_, stav_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }

    Cost Run(int from, int to, bool pause) {
        return Measure([&] {
            for (int i = from; i <= to; ++i) {
                const std::string text = Receipt(i), name = Name("PF", i), answerName = Name("VF", i),
                                  answer = "PFI;T;" + std::to_string(i);
                Log(in_, i, (exchange_ / name).string(), text);
                if (pause) std::this_thread::sleep_for(Millis(10));
                sqlite3_exec(db_, "begin", nullptr, nullptr, nullptr);
                sqlite3_bind_int(rac_, 1, i);
                sqlite3_bind_int(rac_, 2, i);
                sqlite3_step(rac_);
                sqlite3_reset(rac_);
                for (int s = 1; s <= 4; ++s) {
                    sqlite3_bind_int(stav_, 1, i);
                    sqlite3_bind_int(stav_, 2, s);
                    sqlite3_step(stav_);
                    sqlite3_reset(stav_);
                }
                sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr);
                Log(out_, i, (answers_ / answerName).string(), answer);
                Write(temp_ / answerName, answer, true);
                fs::rename(temp_ / answerName, answers_ / answerName);
                Write(archive_ / name, text, false);
                Write(archive_ / answerName, answer, false);
            }
        });
    }

private:
    static void Log(sqlite3_stmt* st, int trs, const std::string& name, const std::string& bytes) {
        sqlite3_bind_int(st, 1, trs);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    static void Write(const fs::path& p, const std::string& text, bool sync) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        (void)!::write(fd, text.data(), text.size());
        if (sync) ::fdatasync(fd);
        ::close(fd);
    }

    fs::path exchange_, temp_, answers_, archive_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt *in_ = nullptr, *out_ = nullptr, *rac_ = nullptr, *stav_ = nullptr;
};

// Receipts of `lines` lines each: `known` lines of articles the table
// holds, the others of articles new to it (or all of one article with
// `same`); the article table holds `articles` rows first.
Cost Lines(const fs::path& root, int articles, int receipts, int lines, int known, bool same) {
    Road road(root, true);
    AddArticles(articles);
    int fresh = 0;
    for (int r = 1; r <= receipts; ++r) {
        std::string text;
        for (int l = 1; l <= lines; ++l) {
            const std::string name = same                          ? std::string("Isti artikal")
                                     : l <= known && articles > 0 ? "Artikal " + std::to_string((l * 7919 + r) % articles + 1)
                                                                   : "Novi " + std::to_string(++fresh);
            text += "PRO;" + std::to_string(l) + ";" + name + ";2;1;10.00\r\n";
        }
        Put(fs::path(road.exchange) / Name("PF", r), text);
    }
    return Measure([&] { Drain(road, static_cast<size_t>(receipts)); });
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
    SupervisionSetup setup = ConfiguredSupervision(road.exchangeRoad);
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

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "floor") {
        const int receipts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
        SetLogCapture([](const std::string&) {});
        const fs::path root = fs::temp_directory_path() / ("tervan-floor-" + std::to_string(getpid()));
        Cost floor;
        {
            Floor floorRun(root);
            floor = floorRun.Run(1, receipts, true);
        }
        fs::remove_all(root);
        std::printf("floor: %.3f ms per receipt (CPU %.2f ms)\n", 1e3 * floor.seconds / receipts,
                    1e3 * floor.cpu / receipts);
        return 0;
    }
    const int backlog = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int latency = argc > 2 ? std::atoi(argv[2]) : 200;
    const bool lines = argc > 3 ? std::atoi(argv[3]) != 0 : true;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    SetLogCapture([](const std::string&) {});
    const fs::path root = fs::temp_directory_path() / ("tervan-bench-" + std::to_string(getpid()));

    // The road and the floor take turns in chunks, so that both meet the
    // same disk and the same load of the machine.
    Cost own, paced, floorOwn, floor;
    {
        Floor floorRun(root / "floor");
        Road road(root / "road", true);
        const int chunk = 50;
        auto previous = Clock::Set(std::make_shared<NoPauseClock>());
        for (int i = 1; i <= backlog; i += chunk) {
            const int last = std::min(backlog, i + chunk - 1);
            own += Backlog(road, i, last);
            floorOwn += floorRun.Run(i, last, false);
        }
        Clock::Set(previous);
        for (int i = backlog + 1; i <= 2 * backlog; i += chunk) {
            const int last = std::min(2 * backlog, i + chunk - 1);
            paced += Backlog(road, i, last);
            floor += floorRun.Run(i, last, true);
        }
    }
    auto per = [&](double v) { return v / backlog; };
    std::printf("backlog of %d five-line receipts (road and floor in turns of 50)\n", backlog);
    std::printf("  road, device pause skipped:     %6.0f receipts/s  (%.2f ms each)\n", backlog / own.seconds,
                1e3 * per(own.seconds));
    std::printf("  road, device pause 10 ms:       %6.0f receipts/s  (%.2f ms each)\n", backlog / paced.seconds,
                1e3 * per(paced.seconds));
    std::printf("  floor, device pause skipped:    %6.0f receipts/s  (%.2f ms each)\n", backlog / floorOwn.seconds,
                1e3 * per(floorOwn.seconds));
    std::printf("  floor, device pause 10 ms:      %6.0f receipts/s  (%.2f ms each)\n", backlog / floor.seconds,
                1e3 * per(floor.seconds));
    std::printf("  road / floor, device pause 10 ms: %.2f  (target: at most 1.12)\n", paced.seconds / floor.seconds);
    std::printf("  per receipt, road:  fdatasync %.2f, fsync %.2f, CPU %.2f ms\n", per(own.fdatasyncs),
                per(own.fsyncs), 1e3 * per(own.cpu));
    std::printf("  per receipt, floor: fdatasync %.2f, fsync %.2f, CPU %.2f ms\n", per(floorOwn.fdatasyncs),
                per(floorOwn.fsyncs), 1e3 * per(floorOwn.cpu));

    // Per-line cost, the device pause skipped.
    auto previous = Clock::Set(std::make_shared<NoPauseClock>());
    std::printf("lines (device pause skipped), cost per line\n");
    struct Case {
        const char* what;
        int articles, receipts, lines, known;
        bool same;
    };
    const Case cases[] = {
        {"20-line receipts, 10 known + 10 new articles, table of 10 articles", 10, 50, 20, 10, false},
        {"20-line receipts, 10 known + 10 new articles, table of 50,000 articles", 50000, 50, 20, 10, false},
        {"10,000 identical lines, empty table", 0, 1, 10000, 0, true},
        {"10,000 identical lines, table of 50,000 articles", 50000, 1, 10000, 0, true},
        {"10,000 lines of new articles, table of 50,000 articles", 50000, 1, 10000, 0, false},
        {"50,000 lines of new articles, table of 50,000 articles", 50000, 1, 50000, 0, false},
    };
    for (const Case& c : cases) {
        if (!lines) break;
        const Cost cost = Lines(root, c.articles, c.receipts, c.lines, c.known, c.same);
        std::printf("  %-72s %7.3f ms/line  (%.2f s)\n", c.what, 1e3 * cost.seconds / (c.receipts * c.lines),
                    cost.seconds);
    }
    Clock::Set(previous);

    if (latency > 0) {
        std::vector<double> ms = Latency(root, latency);
        std::printf("latency over %d files dropped one at a time: median %.0f ms, p99 %.0f ms, max %.0f ms\n", latency,
                    Percentile(ms, 0.5), Percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
    }
    fs::remove_all(root);
    return 0;
}
