// What a request costs over a shop's lifetime: the same requests carried
// out by the road with the simulated device (its pauses skipped), once on
// an empty database and once on one that holds a million earlier requests
// of the same name, a million receipts with their lines, the simulated
// device's million receipts and ten thousand reports; side by side.  The
// business program uses one name for every request (PF000001.DAT, and
// PK000001.DAT for an X report every tenth request), the worst case of the
// log's look-up by name.  Then the start's database steps (check, VACUUM
// or its skip, settle of the log) on both, timed.
//
// The big database is made quickly: one request and one report are carried
// out by the road, then their rows are copied by SQL.
//
// Usage: bench_lifetime [rows, default 1000000] [requests, default 200] [folder]
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/road.h"
#include "store/exchange.h"

using namespace tervan;
using namespace tervan::bench;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const char* const kReceipt =
    "PRO;001;Artikal 1;2;1;10.00\r\nPRO;101;Hleb;2;2;45.50\r\nPRO;102;Mleko;2;1;99.99\r\n"
    "PRO;103;Sir;1;0.5;800.00\r\nUPL;600.99;0;0\r\n";

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double Seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// One request under its fixed name, carried out by scans until its answer
// is there; the answer is taken away as the business program does.
struct Request {
    double wall = 0, cpu = 0;
    bool ok = false;
};

Request Carry(Road& road, const char* name, const char* answerName, const std::string& text, const char* good) {
    const fs::path answer = fs::path(road.exchange) / "Odgovor" / answerName;
    Request r;
    const double cpu0 = CpuSeconds();
    const auto t0 = Steady::now();
    Put(fs::path(road.exchange) / name, text);
    for (int scan = 0; scan < 20 && !fs::exists(answer); ++scan)
        ScanExchange(road.exchangeRoad, road.device, road.exchange, "TERVAN");
    r.wall = Seconds(t0);
    r.cpu = CpuSeconds() - cpu0;
    std::error_code ec;
    if (fs::exists(answer, ec)) {
        std::FILE* f = std::fopen(answer.c_str(), "rb");
        char buf[64] = {};
        if (f) {
            (void)!std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
        }
        r.ok = std::string(buf).rfind(good, 0) == 0;
        if (!r.ok) std::fprintf(stderr, "%s: %s\n", name, buf);
        fs::remove(answer, ec);
    } else {
        std::fprintf(stderr, "%s: no answer\n", name);
    }
    return r;
}

bool Sql(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s\n  %s\n", err ? err : "?", sql.c_str());
    sqlite3_free(err);
    return false;
}

// Copies of the rows of the one request, receipt and report carried out so
// far: `rows` requests of the same name before it, each with its answer,
// its finish and a receipt of its lines; the simulated device's receipt
// for each; a report every hundred receipts, counting them.
bool Fill(const fs::path& file, long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    const std::string n = std::to_string(rows), reports = std::to_string(std::max(1L, rows / 100));
    // Ids 1 and 2 are the request and the report carried out; the copies
    // take the numbers above them, the next request the one after.
    const std::string series = "with recursive k(x) as (select 1 union all select x+1 from k where x<" + n + ") ";
    const std::string reportSeries =
        "with recursive k(x) as (select 1 union all select x+1 from k where x<" + reports + ") ";
    const std::string offset = "1000";
    bool ok = Sql(db, "pragma journal_mode=WAL; pragma synchronous=OFF; begin;");
    for (const char* table : {"file_in", "file_out"})
        ok = ok && Sql(db, series + "insert into " + table +
                               " (trs_id, trs_driver, trs_type, file_name, file_content, file_stamp, sys_stamp) "
                               "select x+" + offset + ", trs_driver, trs_type, file_name, file_content, file_stamp, "
                               "sys_stamp from k, " + table + " where trs_id=1;");
    for (const char* table : {"file_done", "file_sent"})
        ok = ok && Sql(db, series + "insert into " + table + " select x+" + offset +
                               (std::string(table) == "file_sent" ? ", file_stamp" : "") + ", sys_stamp from k, " +
                               table + " where trs_id=1;");
    ok = ok && Sql(db, series +
                           "insert into racun (broj, trs_id, datum, vreme, iznos, gotovina, cek, kartica, info, napomena) "
                           "select x+" + offset + ", x+" + offset + ", datum, vreme, iznos, gotovina, cek, kartica, info, "
                           "napomena from k, racun where broj=1;");
    ok = ok && Sql(db, series +
                           "insert into racun_stav select x+" + offset + ", stav, sifra, naziv, tarifa, kolicina, cena, "
                           "iznos, fp_plu, fp_cena, napomena from k, racun_stav where broj=1;");
    ok = ok && Sql(db, series + "insert into test_fp select x+" + offset + ", x+" + offset +
                           ", upl, stavke, iznos, placeno, zatvoren from k, test_fp where fp_broj=1;");
    ok = ok && Sql(db, reportSeries + "insert into izv (broj, trs_id, tip, bi, datum, vreme, iznos, napomena) "
                                      "select x+" + offset + ", trs_id, tip, x+" + offset + ", datum, vreme, iznos, "
                                      "napomena from k, izv where broj=1;");
    for (const char* table : {"izv_artikli", "izv_placanja", "izv_promet"})
        ok = ok && Sql(db, reportSeries + "insert into " + table + " select x+" + offset + ", " +
                               (std::string(table) == "izv_artikli" ? "sifra, naziv, tarifa, kolicina"
                                                                    : "sifra, iznos") +
                               " from k, " + table + " where broj=1;");
    // Each report counted the receipts up to its own hundred; the last one
    // all of them.
    ok = ok && Sql(db, reportSeries + "insert into test_fp_izv select x+" + offset + ", min(x*100, " + n + ")+" +
                           offset + " from k;");
    ok = ok && Sql(db, "commit; pragma wal_checkpoint(truncate);");
    sqlite3_close(db);
    return ok;
}

struct Lifetime {
    std::vector<double> receiptWall, receiptCpu, reportWall, reportCpu;
    double check = 0, compact = 0, settle = 0;
    long failed = 0;
    std::string startLog;
};

Lifetime Run(const fs::path& root, long rows, int requests) {
    Lifetime out;
    const fs::path file = root / "Tervan.db";
    {
        Road road(root, true);
        // Warm-up: one receipt and one report, the rows the copies are made of.
        out.failed += !Carry(road, "PF000001.DAT", "VF000001.DAT", kReceipt, "PFI;T;").ok;
        out.failed += !Carry(road, "PK000001.DAT", "VK000001.DAT", "IZD", "IZD;T").ok;
        if (rows > 0) {
            road.device->Close();
            road.device->Destroy();
            road.device = nullptr;
            oSq()->DisConnect();
            const auto t0 = Steady::now();
            if (!Fill(file, rows)) std::fprintf(stderr, "filling the database failed\n");
            // The copies written without syncs reach the disk before the
            // measured requests, whose first sync would wait for them all.
            if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
            std::printf("  %ld rows copied in %.1f s, database %.0f MB\n", rows, Seconds(t0),
                        static_cast<double>(fs::file_size(file)) / 1e6);
            oSq()->Connect(file.string());
            road.device = MakeConfiguredDevice();
            road.device->Create();
            road.device->Open();
        }
        for (int i = 1; i <= requests; ++i) {
            if (i % 10 == 0) {
                const Request r = Carry(road, "PK000001.DAT", "VK000001.DAT", "IZD", "IZD;T");
                out.reportWall.push_back(r.wall);
                out.reportCpu.push_back(r.cpu);
                out.failed += !r.ok;
            } else {
                const Request r = Carry(road, "PF000001.DAT", "VF000001.DAT", kReceipt, "PFI;T;");
                out.receiptWall.push_back(r.wall);
                out.receiptCpu.push_back(r.cpu);
                out.failed += !r.ok;
            }
        }
    }
    // The start's database steps on what the run left.
    oSq()->Connect(file.string());
    SetLogCapture([&](const std::string& line) { out.startLog += line + "\n"; });
    auto t0 = Steady::now();
    const std::string fault = DBFAULT();
    out.check = Seconds(t0);
    t0 = Steady::now();
    CompactDatabase(root.string());
    out.compact = Seconds(t0);
    t0 = Steady::now();
    ExchangeRoad exchangeRoad;
    SettleFileLog(exchangeRoad);
    out.settle = Seconds(t0);
    SetLogCapture(nullptr);
    if (!fault.empty()) std::fprintf(stderr, "database: %s\n", fault.c_str());
    oSq()->DisConnect();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 200;
    const fs::path base = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) / "tervan-bench-lifetime";
    auto previous = Clock::Set(std::make_shared<NoPauseClock>());

    std::printf("%d requests (a tenth X reports) under one name each, simulated device, its pauses skipped\n",
                requests);
    std::printf("empty database\n");
    const Lifetime empty = Run(base / "empty", 0, requests);
    std::printf("database of %ld earlier requests, receipts and device receipts, %ld reports\n", rows,
                std::max(1L, rows / 100));
    const Lifetime full = Run(base / "full", rows, requests);
    Clock::Set(previous);

    const auto ms = [](double s) { return 1e3 * s; };
    std::printf("\n%-36s %14s %14s %8s\n", "per request", "empty", std::to_string(rows).c_str(), "ratio");
    const auto line = [&](const char* what, double a, double b) {
        std::printf("%-36s %11.2f ms %11.2f ms %8.2f\n", what, ms(a), ms(b), a > 0 ? b / a : 0);
    };
    line("receipt, wall, median", Median(empty.receiptWall), Median(full.receiptWall));
    line("receipt, wall, mean", Mean(empty.receiptWall), Mean(full.receiptWall));
    line("receipt, wall, 90th percentile", Percentile(empty.receiptWall, 0.9), Percentile(full.receiptWall, 0.9));
    line("receipt, wall, max", Percentile(empty.receiptWall, 1), Percentile(full.receiptWall, 1));
    line("first receipt after the fill, wall", empty.receiptWall.at(0), full.receiptWall.at(0));
    line("receipt, CPU, mean", Mean(empty.receiptCpu), Mean(full.receiptCpu));
    line("X report, wall, median", Median(empty.reportWall), Median(full.reportWall));
    line("X report, CPU, mean", Mean(empty.reportCpu), Mean(full.reportCpu));
    const auto seconds = [&](const char* what, double a, double b) {
        std::printf("%-36s %11.3f s  %11.3f s\n", what, a, b);
    };
    seconds("start: check (quick_check, tables)", empty.check, full.check);
    seconds("start: compaction (or its skip)", empty.compact, full.compact);
    seconds("start: settle of the file log", empty.settle, full.settle);
    std::printf("start's log, %ld rows:\n%s", rows, full.startLog.c_str());
    if (empty.failed + full.failed > 0)
        std::printf("FAILED: %ld requests not answered T\n", empty.failed + full.failed);
    std::error_code ec;
    fs::remove_all(base, ec);
    return empty.failed + full.failed > 0 ? 1 : 0;
}
