// One receipt's whole road with the real Fennick library: exchange file ->
// TERVANOBRADA -> Exec -> answer file, with the rows the device stores.
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/listing.h"
#include "sim_fixture.h"
#include "store/exchange.h"

// What a power cut would leave of each file: its size at its last sync;
// and of each folder: its entries at its last sync.  Every sync of the
// process passes here on its way to the system.
namespace {
std::mutex g_syncedMutex;
std::map<std::string, off_t> g_synced;
std::map<std::string, std::set<std::string>> g_syncedEntries;

std::string PathOf(int fd) {
    char path[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void NoteSync(int fd) {
    const std::string path = PathOf(fd);
    struct stat st {};
    if (path.empty() || fstat(fd, &st) != 0) return;
    std::set<std::string> entries;
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) entries.insert(e.path().filename().string());
    }
    std::lock_guard lock(g_syncedMutex);
    g_synced[path] = st.st_size;
    if (S_ISDIR(st.st_mode)) g_syncedEntries[path] = std::move(entries);
}

// Called at each rename of the process, before it is made: the folder, the
// name and the folder it goes to.
std::function<void(const std::string&, const std::string&, const std::string&)> g_onRename;
}  // namespace

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    static auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
    if (g_onRename) g_onRename(PathOf(olddirfd), oldpath, PathOf(newdirfd));
    return real(olddirfd, oldpath, newdirfd, newpath);
}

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
    ExchangeRoad road_;
};

TEST_F(Road, OneReceiptFromFileToAnswer) {
    std::ofstream(root_ / "PF0001.DAT", std::ios::binary) << "INF;Kasa 1\r\n"
                                                             "PRO;100;Hleb;2;2;45.5\r\n"
                                                             "PRO;200;Mleko;1;1;120\r\n"
                                                             "UPL;211;0;0\r\n";
    std::vector<DirEntry> rows = ListFolder(root_.string(), "P*.DAT");
    ASSERT_EQ(rows.size(), 1u);
    TERVANOBRADA(road_, *device_, rows);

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
    TERVANOBRADA(road_, *device_, ListFolder(root_.string(), "P*.DAT"));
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

// A backlog carried out in one scan: no input leaves the exchange folder
// before its answer's entry is on the disk, and no finish is on the disk
// before its input's leaving, however the syncs of the road are gathered.
// At each input's move into the archive, the answer folder as last synced
// holds its answer; when file_done takes its row, the exchange folder as
// last synced holds it neither under its name nor set aside.
void NoteFinish(void* arg, int op, const char*, const char* table, sqlite3_int64 rowid) {
    if (op != SQLITE_INSERT || std::string(table) != "file_done") return;
    auto* synced = static_cast<std::map<int64_t, std::set<std::string>>*>(arg);
    std::lock_guard lock(g_syncedMutex);
    for (const auto& [folder, entries] : g_syncedEntries)
        if (folder.size() > 9 && folder.compare(folder.size() - 9, 9, "/exchange") == 0) (*synced)[rowid] = entries;
}

TEST_F(Road, NoInputLeavesBeforeItsAnswerAndNoFinishIsRecordedBeforeTheInputLeft) {
    const int kReceipts = 40;  // more than the road archives at once
    for (int i = 1; i <= kReceipts; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "PF%04d.DAT", i);
        std::ofstream(root_ / name, std::ios::binary) << "PRO;100;Hleb;2;1;" << i << ".00\r\nUPL;" << i << ".00;0;0\r\n";
    }
    const std::string exchange = fs::canonical(root_).string(), answers = fs::canonical(root_ / "Odgovor").string();
    // The answer folder as last synced, when each input (by its held name)
    // left the exchange folder.
    std::map<std::string, std::set<std::string>> atLeaving;
    g_onRename = [&](const std::string& from, const std::string& name, const std::string& to) {
        if (from != exchange || to == exchange) return;
        std::lock_guard lock(g_syncedMutex);
        atLeaving[name] = g_syncedEntries[answers];
    };
    std::map<int64_t, std::set<std::string>> atFinish;
    sqlite3_update_hook(oSq()->connID(), &NoteFinish, &atFinish);
    TERVANOBRADA(road_, *device_, ListFolder(root_.string(), "P*.DAT"));
    sqlite3_update_hook(oSq()->connID(), nullptr, nullptr);
    g_onRename = nullptr;

    EXPECT_EQ(Get("select count(*) from file_done;").Int(), kReceipts);
    EXPECT_EQ(atLeaving.size(), static_cast<size_t>(kReceipts));
    EXPECT_EQ(atFinish.size(), static_cast<size_t>(kReceipts));
    for (int64_t trs = 1; trs <= kReceipts; ++trs) {
        const std::string logged = Get("select file_name from file_in where trs_id=" + std::to_string(trs) + ";").Str();
        const std::string name = logged.substr(logged.rfind('\\') + 1), answer = "V" + name.substr(1);
        SCOPED_TRACE(name);
        EXPECT_EQ(atLeaving[HeldInputName(trs)].count(answer), 1u) << "left before its answer was on the disk";
        EXPECT_EQ(atFinish[trs].count(name), 0u) << "finished while still under its name on the disk";
        EXPECT_EQ(atFinish[trs].count(HeldInputName(trs)), 0u) << "finished while still set aside on the disk";
        EXPECT_FALSE(atFinish[trs].empty()) << "finished before the exchange folder was ever synced";
    }
}

}  // namespace
}  // namespace tervan::simtest
