#include "app/startup.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/config.h"
#include "app/lock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/settings.h"
#include "core/collation.h"
#include "core/files.h"
#include "core/listing.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/formats.h"
#include "store/store.h"

namespace tervan {

namespace {

const char* const kPaznja = "Pa\xA7nja";  // "Pažnja"
const char* const kInternational = "HKEY_CURRENT_USER\\Control Panel\\International";
// Room left on the disk beside each copy of the compacted database (in the
// log, in the temporary file), for the log file and the first writes after it.
constexpr uint64_t kCompactMargin = 256 * 1024;
// The start compacts the database once at least one page in this many is
// empty: below that, VACUUM would rewrite the whole file for little.
constexpr int64_t kCompactShare = 10;

// The regional settings the program works with, in the order they are written.
const std::pair<const char*, const char*> kRegional[] = {
    {"sDate", "."},          {"sTime", ":"},          {"sDecimal", "."},         {"sThousand", ","},
    {"sList", ";"},          {"sShortDate", "dd.MM.yyyy"}, {"sLongDate", "dd.MM.yyyy"}, {"sTimeFormat", "HH:mm:ss"},
};

Value Texts(std::initializer_list<const char*> items) {
    Array a;
    for (const char* s : items) a.push_back(Value(s));
    return Value::NewArray(std::move(a));
}

// The maker and model table: {maker, {models}}, in the order the settings list them.
Value DriverTable() {
    return Value::NewArray({
        Value::NewArray({"Test", Texts({"Test"})}),
        Value::NewArray({"Galeb", Texts({"Fp550", "Gp100", "Gp350", "Gp550"})}),
        Value::NewArray({"IntRaster", Texts({"Dp25", "Dp35", "Fp600"})}),
        Value::NewArray({"Hcp", Texts({"Flexi", "P2DS", "Secunda", "Prima"})}),
        Value::NewArray({"Geneko", Texts({"Fp200", "SuperCash"})}),
        Value::NewArray({"Telefonia", Texts({"Bingo", "Termal"})}),
    });
}

using Processor = void (*)(ExchangeRoad&, FiscalDriver&, const std::vector<DirEntry>&);

Processor ProcessorOf(const std::string& format) {
    if (format == "TERVAN") return &TERVANOBRADA;
    if (format == "DRAVEL") return &DRAVELOBRADA;
    if (format == "QUENOR") return &QUENOROBRADA;
    return nullptr;
}

// A number the connection reads with one statement; -1 when it cannot.
int64_t PragmaNumber(const char* sql) {
    SqStatement st(*oSq(), sql);
    return st.Ok() && st.Step() == SQ_ROW ? st.ColInt(0) : -1;
}

// The folder SQLite puts its temporary files in (VACUUM's copy of the
// database among them), as its Unix layer picks it: $SQLITE_TMPDIR,
// $TMPDIR, /var/tmp, /usr/tmp, /tmp, the current folder; the first that
// is a folder it may write into.
std::string SqliteTempFolder() {
    std::vector<std::string> candidates;
    for (const char* name : {"SQLITE_TMPDIR", "TMPDIR"})
        if (const char* v = std::getenv(name); v && *v) candidates.emplace_back(v);
    for (const char* f : {"/var/tmp", "/usr/tmp", "/tmp", "."}) candidates.emplace_back(f);
    for (const std::string& f : candidates) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(f.c_str(), W_OK | X_OK) == 0) return f;
    }
    return ".";
}

// "u folder programa ... se ne može pisati (why)" when the program folder
// (a text of the system) takes no new file; "" when it does.
std::string UnwritableProgramFolder(const std::string& folder) {
    if (::access(NativePath(folder).c_str(), W_OK | X_OK) == 0) return "";
    const std::string why = Utf8ToCp852(std::strerror(errno));
    return "u folder programa " + folder + " se ne mo\xA7" "e pisati (" + why + ")";
}

// The cause of a database fault with the folder's part in it: where the
// program folder takes no new file, the database cannot keep its log
// beside it, whatever SQLite says.
// Texts of the system (code page 852).
std::string DatabaseFolderFault(const std::string& folder, const std::string& engine) {
    const std::string unwritable = UnwritableProgramFolder(folder);
    if (unwritable.empty()) return engine;
    return unwritable + ", a baza pored sebe pravi svoj dnevnik (Tervan.db-wal, Tervan.db-shm)" +
           (engine.empty() ? std::string() : "; SQLite: " + engine);
}

}  // namespace

CompactPlan PlanCompaction(const CompactFigures& f) {
    CompactPlan plan;
    const auto kb = [](uint64_t bytes) { return std::to_string(bytes / 1024) + " KB"; };
    if (f.freePages <= 0 || f.freePages * kCompactShare < f.pages) {
        plan.why = "malo praznih stranica (" + std::to_string(std::max<int64_t>(f.freePages, 0)) + " od " +
                   std::to_string(f.pages) + ")";
        return plan;
    }
    // VACUUM builds the compacted database in a temporary file, then writes
    // every page of it into the write-ahead log (a frame of 24 bytes and
    // the page each) before any of it reaches the database file.
    const uint64_t used = static_cast<uint64_t>(f.pages - f.freePages);
    const uint64_t log = used * static_cast<uint64_t>(f.pageSize + 24) + 32 + kCompactMargin;
    const uint64_t copy = f.tempInMemory ? 0 : used * static_cast<uint64_t>(f.pageSize) + kCompactMargin;
    if (!f.tempInMemory && f.sameDisk) {
        if (f.databaseRoom < log + copy) {
            plan.why = "nema mesta na disku (potrebno " + kb(log + copy) + " za dnevnik i privremenu kopiju, slobodno " +
                       kb(f.databaseRoom) + ")";
            return plan;
        }
    } else {
        if (f.databaseRoom < log) {
            plan.why = "nema mesta na disku (potrebno " + kb(log) + " za dnevnik, slobodno " + kb(f.databaseRoom) + ")";
            return plan;
        }
        if (f.tempRoom < copy) {
            plan.why = "nema mesta u privremenom folderu " + f.tempFolder + " (potrebno " + kb(copy) + ", slobodno " +
                       kb(f.tempRoom) + ")";
            return plan;
        }
    }
    plan.vacuum = true;
    return plan;
}

void CompactDatabase(const std::string& folder) {
    // What a run that was killed left in the log is moved into the database
    // first: VACUUM would otherwise write after it, and the log would grow by
    // the whole database at every start that is not ended in order.
    oSq()->Checkpoint();
    CompactFigures f;
    f.pages = PragmaNumber("pragma page_count;");
    f.freePages = PragmaNumber("pragma freelist_count;");
    f.pageSize = PragmaNumber("pragma page_size;");
    f.tempInMemory = PragmaNumber("pragma temp_store;") == 2;
    f.tempFolder = SqliteTempFolder();
    struct statvfs disk {}, temp {};
    struct stat diskId {}, tempId {};
    const std::string native = NativePath(folder);
    std::string why;
    if (f.pages < 0 || f.freePages < 0 || f.pageSize <= 0) {
        why = "velicina baze nije poznata";
    } else if (::statvfs(native.c_str(), &disk) != 0 || ::stat(native.c_str(), &diskId) != 0) {
        why = "slobodan prostor na disku nije poznat";
    } else if (!f.tempInMemory &&
               (::statvfs(f.tempFolder.c_str(), &temp) != 0 || ::stat(f.tempFolder.c_str(), &tempId) != 0)) {
        why = "slobodan prostor u privremenom folderu " + f.tempFolder + " nije poznat";
    } else {
        f.databaseRoom = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
        f.tempRoom = static_cast<uint64_t>(temp.f_bavail) * temp.f_frsize;
        f.sameDisk = !f.tempInMemory && diskId.st_dev == tempId.st_dev;
        const CompactPlan plan = PlanCompaction(f);
        if (plan.vacuum)
            oSq()->Exec(Value("vacuum;"));
        else
            why = plan.why;
    }
    if (!why.empty()) LogLine("Baza " + folder + "/Tervan.db: sazimanje (vacuum) preskoceno, " + why);
    oSq()->Checkpoint();
}

std::string ProgramFolder() {
    std::string folder;
    if (const char* home = std::getenv("TERVAN_HOME"); home && *home) {
        folder = home;
    } else {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        folder = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string ProgramFile() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("Tervan") : exe.filename().string();
}

bool TakeProgramLock(InstanceLock& lock, const std::string& programFolder) {
    if (lock.Acquire(programFolder + "/Tervan.lock")) return true;
    const std::string folder = Utf8ToCp852(programFolder);
    if (lock.Busy()) {
        Alert("Aplikacija ve\x86 podignuta", kPaznja);
    } else if (std::string unwritable = UnwritableProgramFolder(folder); !unwritable.empty()) {
        // The lock file could not be made: the folder is what to put right.
        unwritable[0] = 'U';
        Alert(unwritable + ": program u njemu dr\xA7i Tervan.lock, bazu Tervan.db, dnevnik Tervan.log i "
                           "Postavka.cfg.\r\nDajte korisniku programa pravo pisanja u taj folder ili zadajte "
                           "drugi (TERVAN_HOME).",
              "Gre\xE7ka");
    } else {
        Alert(folder + "/Tervan.lock: " + lock.Error(), "Gre\xE7ka");
    }
    return false;
}

void APPSYS(const std::string& programFolder, const std::string& exe) {
    RunSettings& s = Settings();
    s.ansi = false;  // text is held in code page 852
    s.defaultFolder = programFolder;
    InstallCollation852();
    s.epoch = 1991;
    s.dateFormat = "dd.mm.yyyy";
    s.decimalPoint = '.';
    s.thousandsSeparator = ',';
    std::error_code ec;
    std::filesystem::current_path(programFolder, ec);

    auto app = TType::New();
    app->Set("DeskTop", Value());
    app->Set("App", Value());
    app->Set("Alpha", Value(255));
    app->Set("Ident", Texts({"HLV", "Tervan", "1.5"}));
    // The folder and the file name come from the system in UTF-8; SysApp
    // holds code page 852.
    app->Set("Path", Value(Utf8ToCp852(programFolder)));
    app->Set("Exe", Value(Utf8ToCp852(exe)));
    app->Set("Drivers", DriverTable());
    app->Set("Pib", Value(std::string(9, ' ')));
    app->Set("PosModel", Value(""));
    app->Set("PosUCSet", Value(""));
    app->Set("PosICSet", Value(""));
    app->Set("PosNaziv", Value(""));
    app->Set("PosPort", Value(0));
    app->Set("PosSpeed", Value(0));
    app->Set("PosFormat", Value(""));
    app->Set("PosPath", Value(""));
    SetSysApp(app);
}

void DBESYS() { SetOSq(TSqLite::New()); }

void APPEXIT() {
    if (auto sq = oSq(); sq && sq->Connected()) sq->DisConnect();
}

DriverLoader& Drivers() {
    static DriverLoader loader;
    return loader;
}

void DRIVERLOAD() {
    DriverLoader& loader = Drivers();
    // Beside the executable too: the program folder may be set elsewhere
    // (TERVAN_HOME) and hold only the settings and the database.
    loader.LoadFolders({NativePath(SysApp()->Get("Path").Str()), ExecutableFolder()});
}

void APPINIT() {
    // A damaged store of settings is told before anything relies on it.
    CheckRegistryStores();
    auto key = TRegistry::New(Value(kInternational));
    int mismatches = 0;
    for (const auto& [name, expected] : kRegional) {
        Value v = key->GetValue(Value(name));
        if (!v.IsText() || v.Str() != expected) ++mismatches;
    }
    key->Destroy();
    if (mismatches > 0 &&
        YesNo("Va\xE7" "a regionalna pode\xE7" "avanja ne odgovaraju zahtevima aplikacije.\r\n"
              "\xA6" "elite li da aplikacija podesi paramere?",
              kPaznja) == 2) {
        auto w = TRegistry::New(Value(kInternational));
        for (const auto& [name, expected] : kRegional) w->SetValue(Value(name), Value(expected));
        w->Destroy();
    }
    const std::string settings = PostavkaFile(SysApp()->Get("Path").Str());
    SetSettingsFault(PostavkaFault(settings, SysApp()->Get("Drivers")));
    PostavkaApply(settings, *SysApp());
}

bool SupervisionSwitch(const std::string& argument) { return Upper(TrimBlanks(argument)) == "/S"; }

DriverRef MakeConfiguredDevice() {
    auto app = SysApp();
    return Drivers().Create(app->Get("PosModel").Str(), app->Get("PosPort"), app->Get("PosSpeed"),
                            Value(app->Get("PosICSet").Str() == "CYR"), app->Get("PosNaziv"));
}

size_t ScanExchange(ExchangeRoad& road, const DriverRef& device, const std::string& exchangeFolder,
                    const std::string& format) {
    Processor process = ProcessorOf(format);
    if (!process) return 0;
    std::vector<DirEntry> rows;
    std::vector<Refusal> refused;
    for (const std::string& mask : LayoutOf(format).masks) {
        std::vector<DirEntry> part = ListFolder(exchangeFolder + mask, &refused);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    // A name the road will not touch is logged once, for as long as it lies there.
    std::set<Refusal>& told = road.ScanPacing().told;
    std::set<Refusal> now(refused.begin(), refused.end());
    for (const Refusal& r : now)
        if (!told.count(r)) LogLine(format + ": fajl \"" + r.name + "\" se ne obra\xD0" "uje (" + r.why + ")");
    told = std::move(now);
    // A scan that writes nothing, after scans that wrote, is a quiet moment:
    // what they wrote into the log is moved into the database and the log
    // emptied.  (A file that waits in the folder does not make it busy.)
    int64_t& emptiedAt = road.ScanPacing().emptiedAt;
    const auto db = oSq();
    const int64_t before = db ? db->Changes() : 0;
    RecordPendingFinishes(road);
    if (!rows.empty() || InputsHeld(road)) process(road, *device, rows);
    if (!db) return rows.size();
    const int64_t after = db->Changes();
    if (after == before && after != emptiedAt && db->Checkpoint()) emptiedAt = after;
    return rows.size();
}

SupervisionSetup ConfiguredSupervision(ExchangeRoad& road) {
    auto app = SysApp();
    SupervisionSetup s;
    s.exchangeFolder = app->Get("PosPath").Str();
    s.format = app->Get("PosFormat").Str();
    s.model = app->Get("PosModel").Str();
    s.refusal = SettingsFault();
    s.makeDevice = &MakeConfiguredDevice;
    s.road = &road;
    s.scan = [&road, folder = s.exchangeFolder, format = s.format](const DriverRef& device) {
        return ScanExchange(road, device, folder, format);
    };
    return s;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

int MAIN(const std::string& argument, SignalHost& host, const WindowRun& window) {
    const bool supervise = SupervisionSwitch(argument);
    DRIVERLOAD();
    APPINIT();
    // Settings that cannot be read or hold what no run can use: without a
    // window the program ends; the window opens, so that the settings panel
    // can put them right, but supervision does not start.
    if (const std::string& fault = SettingsFault(); !fault.empty()) {
        Alert(fault, kPaznja);
        if (!window) return 1;
    }
    // Without a window nothing can put the settings right, and only "/S"
    // runs: what cannot run ends before the database or any folder is made.
    if (!window && !supervise) {
        LogLine("Nema ekrana za glavni prozor: program bez prozora radi samo sa prekida\x9F" "em /S.");
        return 1;
    }
    if (const std::string missing = PostavkaMissing(PostavkaFile(SysApp()->Get("Path").Str()));
        !window && !missing.empty()) {
        Alert(missing + ": model ure\xD0" "aja nije zadat, program bez prozora ne mo\xA7" "e da nadgleda.\r\n"
                        "Podesite program u prozoru (dugme Postavka) ili upi\xE7" "ite fajl: jedan red od devet polja "
                        "odvojenih znakom \";\", na primer Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;/srv/razmena;55",
              kPaznja);
        return 1;
    }

    const std::string folder = SysApp()->Get("Path").Str();
    const std::string file = folder + "/Tervan.db";
    // What is there is looked at before anything writes into it: a file the
    // program refuses stays as it was.
    const DatabaseFile found = DBINSPECT(file);
    if (found.state == DatabaseFile::State::Unopenable) {
        LogLine("Baza " + file + ": " + found.why);
        Alert("Inicijalizacija baze nije mogu\x86" "a !\r\n" + file + ": " + found.why, kPaznja);
        return 1;
    }
    const auto refuse = [&](const std::string& why) {
        const std::string cause = DatabaseFolderFault(folder, why);
        LogLine("Baza " + file + ": " + cause);
        Alert("Baza podataka nije ispravna ili se ne mo\xA7" "e menjati:\r\n" + file + "\r\n" + cause, kPaznja);
        return 1;
    };
    if (found.state == DatabaseFile::State::Refused) return refuse(found.why);
    // The connection converts the name from code page 852.
    if (!oSq()->Connect(file)) {
        const std::string cause = DatabaseFolderFault(folder, Utf8ToCp852(oSq()->OpenError()));
        LogLine("Baza " + file + ": " + cause);
        Alert("Inicijalizacija baze nije mogu\x86" "a !\r\n" + file + ": " + cause, kPaznja);
        return 1;
    }
    // A database that cannot be written (read-only, damaged, not a
    // database) would refuse every file: supervision does not start.
    if (std::string why = DBFAULT(); !why.empty()) return refuse(why);
    // A new database starts the numbers of receipts and reports from 1:
    // said once, where it was made.
    if (found.state == DatabaseFile::State::Fresh)
        ShowBox({BoxKind::Alert, "Napravljena je nova baza podataka:\r\n" + file, "Baza podataka", 1, false});
    CompactDatabase(folder);
    // What the road knows that the file log does not hold yet lives as long
    // as the program: each supervision run takes it over from the one before.
    ExchangeRoad road;
    SettleFileLog(road);

    if (window) return window(supervise, host, road);
    SupervisionSetup setup = ConfiguredSupervision(road);
    LogLine("Nadzor: model " + BlankControls(setup.model) + ", format " + BlankControls(setup.format) + ", folder " +
            BlankControls(setup.exchangeFolder, 256));
    host.Start();
    SupervisionEnd end = NADZOR(host, setup);
    LogLine("Nadzor zavr\xE7" "en.");
    return end == SupervisionEnd::Stopped ? 0 : 1;
}

}  // namespace tervan
