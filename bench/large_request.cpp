// What one large request costs in memory, in every format and kind: a file
// of the given size (100 MB by default) goes from the exchange folder through
// the file log and its format's conversion to the simulated device, and on
// to its answer and the archive.  Each case runs in a process of its own, so
// that each peak is its own; printed is the growth of the process's peak
// resident memory over the scan, as a multiple of the file's size, and the
// time the scan took.  The shapes are those that make the road copy the
// whole text: one long line (a receipt's INF line, a command's display text,
// a record with a long name), a text of many short lines, a table of many
// records.
// Usage: bench_large_request [megabytes] [ANSI] [case number]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/road.h"

using namespace tervan;
using namespace tervan::bench;
namespace fs = std::filesystem;

extern char** environ;

namespace {

long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// `bytes` characters "x", written in pieces.
void Fill(std::ostream& out, size_t bytes, char c = 'x') {
    const std::string piece(1 << 16, c);
    for (; bytes >= piece.size(); bytes -= piece.size()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.write(piece.data(), static_cast<std::streamsize>(bytes));
}

// Lines of 78 characters and CR LF, `bytes` in all.
void Lines(std::ostream& out, size_t bytes) {
    std::string block;
    for (int i = 0; i < 800; ++i) block += std::string(78, 'x') + "\r\n";
    for (; bytes >= block.size(); bytes -= block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    for (; bytes >= 80; bytes -= 80) out << std::string(78, 'x') << "\r\n";
}

std::string Padded(const std::string& s, size_t width) {
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}

void Le(std::ostream& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct DbfColumn {
    const char* name;
    char type;
    int length, decimals;
};

// A dBase III table: the header, then `count` records made by `record`.
template <class Record>
void Dbf(std::ostream& out, const std::vector<DbfColumn>& columns, uint32_t count, Record record) {
    int recordLength = 1;
    for (const DbfColumn& c : columns) recordLength += c.length;
    out.put(0x03);
    out.put(124), out.put(3), out.put(15);
    Le(out, count, 4);
    Le(out, static_cast<uint32_t>(32 + 32 * columns.size() + 1), 2);
    Le(out, static_cast<uint32_t>(recordLength), 2);
    out << std::string(20, '\0');
    for (const DbfColumn& c : columns) {
        std::string name(c.name);
        name.resize(11, '\0');
        out << name;
        out.put(c.type);
        out << std::string(4, '\0');
        out.put(static_cast<char>(c.length));
        out.put(static_cast<char>(c.decimals));
        out << std::string(14, '\0');
    }
    out.put(0x0D);
    for (uint32_t r = 0; r < count; ++r) out << ' ' << record(r);
    out.put(0x1A);
}

struct Case {
    const char* what;
    const char* format;
    const char* folder;  // below the exchange folder
    const char* file;
    void (*write)(std::ostream& out, size_t bytes);
    const char* answers;  // the answer folder below the exchange folder
    const char* naming = "NAZIV";  // the article-name mode
};

const Case kCases[] = {
    {"TERVAN receipt, one long INF line", "TERVAN", "", "PF1.DAT",
     [](std::ostream& o, size_t n) {
         o << "INF;";
         Fill(o, n);
         o << "\r\nPRO;1;Artikal;2;1;10.00\r\nUPL;10;0;0\r\n";
     },
     "Odgovor"},
    {"TERVAN receipt, one long article name, code and name", "TERVAN", "", "PF2.DAT",
     [](std::ostream& o, size_t n) {
         o << "PRO;1234;";
         Fill(o, n);
         o << ";2;1;10.00\r\nUPL;10;0;0\r\n";
     },
     "Odgovor", "SIFRA NAZIV"},
    {"TERVAN non-fiscal text, lines of 80", "TERVAN", "", "PN1.DAT", Lines, "Odgovor"},
    {"TERVAN command, one long display line", "TERVAN", "", "PK1.DAT",
     [](std::ostream& o, size_t n) {
         o << "EKR;";
         Fill(o, n);
         o << ";_";
     },
     "Odgovor"},
    {"TERVAN unknown type, lines of 80", "TERVAN", "", "PX1.DAT", Lines, "Odgovor"},
    {"DRAVEL receipt, one record with a long name", "DRAVEL", "Bon", "1.BON",
     [](std::ostream& o, size_t n) {
         o << "200";
         Fill(o, n);
         o << "0000099000000500 0123          01\r\n300495 0\r\n";
     },
     "IzKase"},
    {"DRAVEL display command, one long text", "DRAVEL", "UKasu", "pd1.sys", [](std::ostream& o, size_t n) { Fill(o, n); },
     "IzKase"},
    {"DRAVEL non-fiscal text, lines of 80", "DRAVEL", "UKasu", "FT.SYS", Lines, "IzKase"},
    {"QUENOR TXT receipt, one long record", "QUENOR", "Exch/Link/To_FP", "ABC1.TXT",
     [](std::ostream& o, size_t n) {
         o << Padded("1234", 20) << "2" << Padded("MLEKO", 50) << Padded("120.50", 10) << Padded("2.000", 10);
         Fill(o, n, ' ');
         o << "\r\n" << Padded("PAY_CASH", 71) << Padded("241.00", 10) << "\r\nEND_OF_PAY\r\n";
     },
     "Exch/Link/From_FP"},
    {"QUENOR CSV receipt, one article with a long name", "QUENOR", "Exch/Link/To_FP", "ABC1.CSV",
     [](std::ostream& o, size_t n) {
         o << "A1,2,";
         Fill(o, n);
         o << ",99.90,1\r\nPAY_3,,,99.90\r\n";
     },
     "Exch/Link/From_FP"},
    {"QUENOR DBF receipt, many records", "QUENOR", "Exch/Link/To_FP", "ABC1.DBF",
     [](std::ostream& o, size_t n) {
         const std::vector<DbfColumn> columns = {
             {"ART_ID", 'C', 20, 0}, {"ART_DESC", 'C', 200, 0}, {"TAX_ID", 'C', 1, 0},
             {"SALE_QTY", 'N', 10, 3}, {"SALE_PRICE", 'N', 10, 2}};
         const uint32_t count = static_cast<uint32_t>(std::max<size_t>(3, n / 242));
         Dbf(o, columns, count, [count](uint32_t r) {
             if (r == 0) return Padded("1234", 20) + Padded("MLEKO", 200) + "2" + Padded("2.000", 10) + Padded("120.50", 10);
             if (r + 1 == count) return Padded("PAY_CASH", 20) + std::string(211, ' ') + Padded("241.00", 10);
             return Padded("USER_NAME", 20) + std::string(200, 'x') + std::string(21, ' ');
         });
     },
     "Exch/Link/From_FP"},
    {"QUENOR TXT non-fiscal text, lines of 80", "QUENOR", "Exch/Link/To_FP", "TXT1.TXT", Lines, "Exch/Link/From_FP"},
    {"QUENOR DBF non-fiscal text, many records", "QUENOR", "Exch/Link/To_FP", "TXT1.DBF",
     [](std::ostream& o, size_t n) {
         Dbf(o, {{"TEXT_DESC", 'C', 254, 0}}, static_cast<uint32_t>(n / 255),
             [](uint32_t) { return std::string(254, 'x'); });
     },
     "Exch/Link/From_FP"},
    {"QUENOR CSV command, one long display line", "QUENOR", "Exch/Link/To_FP", "CMD1.CSV",
     [](std::ostream& o, size_t n) {
         o << "DSP47,";
         Fill(o, n);
         o << "\r\n";
     },
     "Exch/Link/From_FP"},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

// One case in this process: prints one line; 0 when the file was answered.
int RunCase(const Case& c, size_t bytes, bool ansi) {
    SetLogCapture([](const std::string&) {});
    const fs::path root = fs::temp_directory_path() / ("tervan-bench-large-" + std::to_string(::getpid()));
    int rc = 2;
    {
        Road road(root, true);
        auto app = SysApp();
        app->Set("PosFormat", Value(c.format));
        app->Set("PosUCSet", Value(ansi ? "ANSI" : "OEM"));
        if (app->Get("PosNaziv").Str() != c.naming) {
            // The device takes the name mode when it is made.
            app->Set("PosNaziv", Value(c.naming));
            road.device->Close();
            road.device->Destroy();
            road.device = MakeConfiguredDevice();
            road.device->Create();
            road.device->Open();
        }
        for (const std::string& f : RunFolders(road.exchange, c.format)) fs::create_directories(NativePath(f));
        const fs::path in = fs::path(road.exchange) / c.folder / c.file;
        {
            std::ofstream out(in, std::ios::binary);
            c.write(out, bytes);
        }
        const auto size = static_cast<double>(fs::file_size(in));
        auto previous = Clock::Set(std::make_shared<NoPauseClock>());
        const long before = PeakKb();
        const auto start = std::chrono::steady_clock::now();
        ScanExchange(road.exchangeRoad, road.device, road.exchange, c.format);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long after = PeakKb();
        Clock::Set(previous);
        const fs::path answers = fs::path(road.exchange) / c.answers;
        const bool answered = !fs::exists(in) && !fs::is_empty(answers);
        std::printf("  %-50s %6.0f MB  peak +%6.0f MB  %5.2f x  %6.2f s  %s\n", c.what, size / 1048576,
                    (after - before) / 1024.0, (after - before) * 1024.0 / size, seconds,
                    answered ? "answered" : "NOT answered");
        rc = answered ? 0 : 2;
    }
    fs::remove_all(root);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    const bool ansi = argc > 2 && std::string(argv[2]) == "ANSI";
    const size_t bytes = static_cast<size_t>(megabytes) << 20;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 3) {
        const size_t n = std::strtoul(argv[3], nullptr, 10);
        return n < kCaseCount ? RunCase(kCases[n], bytes, ansi) : 1;
    }
    std::printf("one request of %ld MB%s through the road and the simulated device\n", megabytes,
                ansi ? " (ANSI files)" : "");
    int worst = 0;
    for (size_t n = 0; n < kCaseCount; ++n) {
        std::string mb = std::to_string(megabytes), mode = ansi ? "ANSI" : "OEM", which = std::to_string(n);
        char* args[] = {argv[0], mb.data(), mode.data(), which.data(), nullptr};
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args, environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("  %-50s failed\n", kCases[n].what);
            worst = 2;
        }
    }
    return worst;
}
