// What storing a device's whole article table in the mirror costs, per
// article: the table read in through one MirrorWriter (statements prepared
// once) against the same articles stored one DBARTIKAL call each, both
// inside one transaction so that the disk's syncs do not hide the
// statements' own cost.  Each way runs twice on a fresh database: the first
// pass appends every article, the second rewrites them.
// Usage: bench_article_mirror [articles] [database folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/articles.h"
#include "store/dbutil.h"
#include "store/store.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

using StoreAll = std::function<void(int articles, int pass)>;

Value Name(int i, int pass) { return Value("Artikal " + std::to_string(i) + (pass ? " novi" : "")); }

// Microseconds per article of each pass.
void Measure(const fs::path& folder, const char* way, int articles, const StoreAll& storeAll) {
    const fs::path file = folder / ("mirror-" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    auto db = TSqLite::New();
    if (!db->Connect(file.string())) return;
    SetOSq(db);
    DBCHECK();
    for (int pass = 0; pass < 2; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        {
            store::SqTransaction tx(db);
            storeAll(articles, pass);
            tx.Commit();
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / articles;
        std::printf("%-14s %-9s %8.2f us per article\n", way, pass ? "rewrite" : "append", us);
    }
    SetOSq(nullptr);
    db->DisConnect();
    fs::remove(file);
    fs::remove(fs::path(file.string() + "-wal"));
    fs::remove(fs::path(file.string() + "-shm"));
}

}  // namespace

int main(int argc, char** argv) {
    const int articles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    std::printf("%d articles\n", articles);
    Measure(folder, "MirrorWriter", articles, [](int n, int pass) {
        MirrorWriter w;
        for (int i = 1; i <= n; ++i) w.Store(Value(i), Name(i, pass), Value(i % 9), Value::Number(i / 100.0, 2));
    });
    Measure(folder, "DBARTIKAL", articles, [](int n, int pass) {
        for (int i = 1; i <= n; ++i) DBARTIKAL(Value(i), Name(i, pass), Value(i % 9), Value::Number(i / 100.0, 2));
    });
    return 0;
}
