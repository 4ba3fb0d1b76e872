// What one large request costs the road in memory: a non-fiscal text of
// the given size (200 MB by default) goes from the exchange folder through
// the file log to a device that answers at once, and on to its answer and
// the archive.  Prints the growth of the process's peak resident memory as
// a multiple of the file's size (the road's own share: the device here
// keeps nothing), and the time it took.
// Usage: bench_large_request [megabytes] [ANSI]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/codepage.h"
#include "core/collation.h"
#include "core/listing.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

// Takes the text and keeps nothing of it.
class NullDevice : public FiscalDriver {
public:
    std::string ClassName() const override { return "TNull"; }
    void Init(const Value&, const Value&, const Value&, const Value&) override {}
    void Create() override {}
    void Destroy() override {}
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool Hello() override { return true; }
    std::string Exec(const Value&, const std::string&, const std::string& text) override {
        return text.empty() ? "F" : "T";
    }
};

long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const bool ansi = argc > 2 && std::string(argv[2]) == "ANSI";
    const fs::path root = fs::temp_directory_path() / ("tervan-bench-large-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* d : {"Odgovor", "Temp", "Arhiva"}) fs::create_directories(root / d);
    InstallCollation852();
    auto app = TType::New();
    app->Set("PosPath", root.string());
    app->Set("PosUCSet", ansi ? "ANSI" : "OEM");
    SetSysApp(app);
    auto db = TSqLite::New();
    if (!db->Connect((root / "Tervan.db").string())) return 1;
    SetOSq(db);
    DBCHECK();
    {
        std::ofstream out(root / "PN1.DAT", std::ios::binary);
        const std::string line = std::string(78, 'x') + "\r\n";
        for (long n = 0; n < megabytes * 1024 * 1024 / 80; ++n) out << line;
    }
    const auto size = static_cast<double>(fs::file_size(root / "PN1.DAT"));
    NullDevice device;
    const auto rows = ListFolder(root.string() + "\\P*.DAT");
    const long before = PeakKb();
    const auto start = std::chrono::steady_clock::now();
    TERVANOBRADA(device, rows);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = PeakKb();
    const bool answered = fs::exists(root / "Odgovor" / "VN1.DAT") && !fs::exists(root / "PN1.DAT");
    std::printf("request %.0f MB%s: peak memory grew by %.0f MB (%.2f times the file) in %.2f s; %s\n",
                size / 1048576, ansi ? " (ANSI)" : "", (after - before) / 1024.0, (after - before) * 1024.0 / size,
                seconds, answered ? "answered" : "NOT answered");
    SetOSq(nullptr);
    db->DisConnect();
    fs::remove_all(root);
    return answered ? 0 : 2;
}
