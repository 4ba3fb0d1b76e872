// One receipt's whole road with the real Fennick library: exchange file ->
// TERVANOBRADA -> Exec -> answer file, with the rows the device stores.
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/listing.h"
#include "sim_fixture.h"
#include "store/exchange.h"

// What a power cut would leave of each file: its size at its last sync.
// Every sync of the process passes here on its way to the system.
namespace {
std::mutex g_syncedMutex;
std::map<std::string, off_t> g_synced;

void NoteSync(int fd) {
    char path[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    struct stat st {};
    if (n <= 0 || fstat(fd, &st) != 0) return;
    std::lock_guard lock(g_syncedMutex);
    g_synced[std::string(path, static_cast<size_t>(n))] = st.st_size;
}
}  // namespace

extern "C" int fdatasync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    const int rc = real(fd);
    if (rc == 0) NoteSync(fd);
    return rc;
}

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const int rc = real(fd);
    if (rc == 0) NoteSync(fd);
    return rc;
}

namespace tervan::simtest {
namespace {

namespace fs = std::filesystem;

class Road : public SimDevice {
protected:
    void SetUp() override {
        SimDevice::SetUp();
        root_ = dir_ / "exchange";
        for (const char* sub : {"", "Odgovor", "Temp", "Arhiva"}) fs::create_directories(root_ / sub);
        prevApp_ = SysApp();
        auto app = TType::New();
        app->Set("PosPath", root_.string());
        app->Set("PosUCSet", "OEM");
        SetSysApp(app);
    }
    void TearDown() override {
        SetSysApp(prevApp_);
        SimDevice::TearDown();
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root_;
    std::shared_ptr<TType> prevApp_;
};

TEST_F(Road, OneReceiptFromFileToAnswer) {
    std::ofstream(root_ / "PF0001.DAT", std::ios::binary) << "INF;Kasa 1\r\n"
                                                             "PRO;100;Hleb;2;2;45.5\r\n"
                                                             "PRO;200;Mleko;1;1;120\r\n"
                                                             "UPL;211;0;0\r\n";
    std::vector<DirEntry> rows = ListFolder(root_.string(), "P*.DAT");
    ASSERT_EQ(rows.size(), 1u);
    TERVANOBRADA(*device_, rows);

    EXPECT_EQ(Read(root_ / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
    EXPECT_FALSE(fs::exists(root_ / "PF0001.DAT"));
    EXPECT_EQ(Get("select cast(file_content as text) from file_out;").Str(), "PFI;T;1");

    EXPECT_EQ(Column("select broj||'|'||trs_id||'|'||iznos||'|'||napomena from racun;"),
              std::vector<std::string>{"1|1|211.0|T;1"});
    EXPECT_EQ(Column("select stav||'|'||fp_plu||'|'||fp_cena||'|'||napomena from racun_stav order by stav;"),
              (std::vector<std::string>{"1|2|45.5|FpPluAdd = OK Prodaja = OK", "2|3|120.0|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Column("select plu||'|'||sifra||'|'||trim(naziv) from artikli order by plu;"),
              (std::vector<std::string>{"2|100|Hleb", "3|200|Mleko"}));
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// The moment the device opens a receipt, a power cut must leave the stored
// receipt and its opening on the disk, though the road defers the syncs of
// the device's work: the database file and the log up to its last sync,
// copied then, hold both.
struct PowerCut {
    std::filesystem::path from, to;
    bool taken = false;
};

void TakeAtOpening(void* arg, int op, const char*, const char* table, sqlite3_int64) {
    auto* cut = static_cast<PowerCut*>(arg);
    if (cut->taken || op != SQLITE_INSERT || std::string(table) != "test_fp") return;
    cut->taken = true;
    // Copied by a child process: closing a file of the database here would
    // drop the locks this process holds on it.
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        return;
    }
    std::filesystem::create_directories(cut->to);
    std::filesystem::copy_file(cut->from / "Tervan.db", cut->to / "Tervan.db");
    std::ifstream in(cut->from / "Tervan.db-wal", std::ios::binary);
    const std::string wal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    off_t synced = 0;
    {
        std::lock_guard lock(g_syncedMutex);
        const auto it = g_synced.find(std::filesystem::canonical(cut->from / "Tervan.db-wal").string());
        if (it != g_synced.end()) synced = it->second;
    }
    std::ofstream(cut->to / "Tervan.db-wal", std::ios::binary)
        << wal.substr(0, std::min(wal.size(), static_cast<size_t>(synced)));
    _exit(0);
}

TEST_F(Road, TheReceiptAndItsOpeningAreOnTheDiskBeforeTheDeviceOpensIt) {
    PowerCut cut{dir_, dir_ / "cut"};
    sqlite3_update_hook(oSq()->connID(), &TakeAtOpening, &cut);
    std::ofstream(root_ / "PF0001.DAT", std::ios::binary) << "PRO;100;Hleb;2;2;45.5\r\nUPL;91;0;0\r\n";
    TERVANOBRADA(*device_, ListFolder(root_.string(), "P*.DAT"));
    sqlite3_update_hook(oSq()->connID(), nullptr, nullptr);
    ASSERT_EQ(Read(root_ / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
    ASSERT_TRUE(cut.taken);

    sqlite3* left = nullptr;
    ASSERT_EQ(sqlite3_open((cut.to / "Tervan.db").c_str(), &left), SQLITE_OK);
    auto count = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(left, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    EXPECT_EQ(count("select count(*) from file_in;"), 1);
    EXPECT_EQ(count("select count(*) from racun where broj=1;"), 1);
    EXPECT_EQ(count("select count(*) from racun_stav where broj=1;"), 1);
    EXPECT_EQ(count("select count(*) from racun_open where broj=1;"), 1);
    sqlite3_close(left);
}

}  // namespace
}  // namespace tervan::simtest
