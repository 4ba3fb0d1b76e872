#include "app/nadzor.h"

#include "app/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "core/files.h"
#include "core/text.h"
#include "store/exchange.h"

namespace tervan {

namespace {

const char* const kGreska = "Gre\xE7ka";   // "Greška"

// Folder failures repeat at every scan: logged once per change.
LogOnce& FolderTroubles() {
    static LogOnce troubles;
    return troubles;
}

// The subject under which a folder lock that cannot be taken is logged.
std::string FolderLockKey(const std::string& folder) { return folder + " (lock)"; }

// Creates one folder level; an existing folder is left as it is.  During a
// run a failure is only logged: the processing that needs the folder
// reports it.  False, with the reason, when there is no folder afterwards.
bool MakeFolder(const std::string& folder, std::string* reason = nullptr) {
    std::error_code ec;
    std::filesystem::create_directory(NativePath(folder), ec);
    std::error_code there;
    if (ec || !std::filesystem::is_directory(NativePath(folder), there)) {
        const std::string why = ec ? Utf8ToCp852(ec.message()) : std::string("na tom mestu je fajl");
        FolderTroubles().Report(folder, "Folder " + ShownPath(folder) + ": " + why);
        if (reason) *reason = why;
        return false;
    }
    FolderTroubles().Clear(folder, "Folder " + ShownPath(folder) + " ponovo dostupan");
    return true;
}

// Whether a new file can be made in the folder: one is made under a name no
// mask of the formats lists, without following a link, and removed again.
// The folder's mode bits alone do not tell (root, read-only mounts, ACLs).
bool Writable(const std::string& folder, std::string& why) {
    const std::string probe = NativePath(folder) + "/.tervan-proba-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        why = Utf8ToCp852(std::strerror(errno));
        return false;
    }
    if (fd >= 0) ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// The exchange folder with the folders above it; an existing one is left as
// it is.  False, with the reason, when there is no folder there afterwards.
bool MakeExchangeFolder(const std::string& folder, std::string& why) {
    const std::filesystem::path path(NativePath(folder));
    std::error_code ec;
    if (folder.empty()) {
        why = "folder nije zadat";
        return false;
    }
    std::filesystem::create_directories(path, ec);
    std::error_code there;
    if (std::filesystem::is_directory(path, there)) return true;
    why = ec ? Utf8ToCp852(ec.message()) : std::string("na tom mestu je fajl");
    return false;
}

// Tells whether the folder at a path is still the one seen before: the
// folder is held open, and a folder that was deleted has no links left,
// even when a new one at the path got the same inode number.
class FolderWatch {
public:
    explicit FolderWatch(std::string folder) : folder_(std::move(folder)) { Open(); }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    enum class State { Same, Missing, Replaced };
    // The state now; after Replaced the new folder is the one watched.
    State Check() {
        struct stat held {}, now {};
        const bool there = ::stat(NativePath(folder_).c_str(), &now) == 0 && S_ISDIR(now.st_mode);
        if (fd_ >= 0 && ::fstat(fd_, &held) == 0 && held.st_nlink > 0 && there && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return State::Same;
        if (!there) return State::Missing;
        Open();
        return State::Replaced;
    }

private:
    void Open() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(NativePath(folder_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    std::string folder_;
    int fd_ = -1;
};

// Shows and logs an error of the run.
void Report(const std::string& what, const std::string& operation) {
    std::string text = what + "\r\n" + operation;
    LogLine("[" + std::string(kGreska) + "] " + what + " / " + operation);
    ShowBox({BoxKind::Alert, text, kGreska, 1});
}

}  // namespace

std::string Describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Nepoznata gre\xE7ka";
    }
}

namespace {

// Owns the device object of one run: Close when Open succeeded, Destroy in
// every case, each at most once and never throwing out of the destructor.
class DeviceRun {
public:
    explicit DeviceRun(DriverRef device) : device_(std::move(device)) {}
    ~DeviceRun() {
        try {
            Release();
        } catch (...) {
            LogLine("Zatvaranje ure\xD0" "aja nije uspelo");
        }
    }
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    const DriverRef& Device() const { return device_; }
    void MarkOpen() { open_ = true; }

    // Close (when open) and Destroy; an error of Close does not skip Destroy.
    void Release() {
        if (!device_) return;
        DriverRef device = std::move(device_);
        std::exception_ptr failure;
        if (open_) {
            open_ = false;
            try {
                device->Close();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        device->Destroy();
        if (failure) std::rethrow_exception(failure);
    }

private:
    DriverRef device_;
    bool open_ = false;
};

}  // namespace

void SettleAtStart(FiscalDriver& device) {
    // Requests whose run was cut short are settled from the device before
    // a receipt it holds open is closed in cash: one that is theirs is
    // finished, or closed and answered with what it holds.
    try {
        device.SettleInterrupted();
    } catch (...) {
        LogLine("[" + std::string(kGreska) + "] " + Describe(std::current_exception()) +
                " / Nadzor: prekinuti ra\x9Funi");
    }
    device.CloseHeldReceipt();
}

ExchangeLayout LayoutOf(const std::string& format) {
    if (format == "TERVAN") return {format, {"\\Odgovor"}, {"\\P*.DAT"}};
    if (format == "DRAVEL") return {format, {"\\Bon", "\\UKasu", "\\IzKase"}, {"\\Bon\\*.BON", "\\UKasu\\*.SYS"}};
    if (format == "QUENOR")
        return {format,
                {"\\Exch", "\\Exch\\Link", "\\Exch\\Link\\To_FP", "\\Exch\\Link\\From_FP"},
                {"\\Exch\\Link\\To_FP\\ABC*.*", "\\Exch\\Link\\To_FP\\TXT*.*", "\\Exch\\Link\\To_FP\\CMD*.*"}};
    return {format, {}, {}};
}

std::vector<std::string> RunFolders(const std::string& exchangeFolder, const std::string& format) {
    std::vector<std::string> out = {exchangeFolder, exchangeFolder + "\\Arhiva", ArchiveFolder(exchangeFolder),
                                    exchangeFolder + "\\Temp"};
    for (const std::string& f : LayoutOf(format).folders) out.push_back(exchangeFolder + f);
    return out;
}

SupervisionEnd NADZOR(SupervisionHost& host, const SupervisionSetup& setup) {
    Clock& clock = Clock::Get();
    // The exchange folder is made with every folder above it that is
    // missing; without it nothing can be watched, and the operator is told.
    if (std::string why; !MakeExchangeFolder(setup.exchangeFolder, why)) {
        Report("Folder razmene se ne mo\xA7" "e napraviti: " + why, "Nadzor: " + ShownPath(setup.exchangeFolder));
        host.Stop();
        return SupervisionEnd::NotStarted;
    }
    // Every folder of the run must be there and take new files: a request
    // could be read but never answered or archived otherwise.
    for (const std::string& f : RunFolders(setup.exchangeFolder, setup.format)) {
        std::string why;
        if (!MakeFolder(f, &why)) {
            Report("Folder razmene se ne mo\xA7" "e napraviti: " + why, "Nadzor: " + ShownPath(f));
            host.Stop();
            return SupervisionEnd::NotStarted;
        }
        if (!Writable(f, why)) {
            Report("U folder razmene se ne mo\xA7" "e pisati: " + why, "Nadzor: " + ShownPath(f));
            host.Stop();
            return SupervisionEnd::NotStarted;
        }
    }

    // A second copy must not watch the same folder, whatever its program
    // folder; the lock follows the folder's path.
    InstanceLock watch;
    if (!watch.AcquireFolder(NativePath(setup.exchangeFolder))) {
        if (watch.Busy()) {
            Report("Folder razmene ve\x86 nadgleda druga kopija programa", "Nadzor: " + ShownPath(setup.exchangeFolder));
            host.Stop();
            return SupervisionEnd::NotStarted;
        }
        // Taken again before each scan: no file is touched while another
        // copy could be watching the same folder.
        FolderTroubles().Report(FolderLockKey(setup.exchangeFolder), "Folder " + ShownPath(setup.exchangeFolder) + ": " + watch.Error());
    }
    FolderWatch folder(setup.exchangeFolder);

    DriverRef device;
    try {
        device = setup.makeDevice();
        if (!device) throw std::runtime_error("Fabrika modela nije vratila objekat ure\xD0" "aja");
    } catch (...) {
        Report(Describe(std::current_exception()), "Kreiranje objekta ure\xD0" "aja za model \"" + setup.model + "\"");
        host.Stop();
        return SupervisionEnd::NotStarted;
    }

    DeviceRun run(device);
    std::string operation = "Create";
    try {
        device->Create();
        operation = "Open";
        if (!device->Open()) {
            // The driver has shown its own error box.
            host.Stop();
            run.Release();
            return SupervisionEnd::NotStarted;
        }
        run.MarkOpen();

        operation = "FTS";
        SettleAtStart(*device);

        const bool scans = !LayoutOf(setup.format).masks.empty();
        MonoTime mark = clock.Mono();
        while (host.Running()) {
            operation = "Obrada doga\xD0" "aja";
            bool event = host.WaitEvent(kEventWait);
            if (event || !scans) continue;
            if (clock.Mono() - mark < kScanInterval) continue;
            device->Idle();  // e.g. a port whose device went away is let go at once
            // A lock file a cleaner removed is taken again; when another copy
            // got in meanwhile, this one stops.
            if (watch.Held() && !watch.StillHeld()) watch.Release();
            if (!watch.Held()) {
                if (!watch.AcquireFolder(NativePath(setup.exchangeFolder))) {
                    if (watch.Busy()) {
                        Report("Folder razmene ve\x86 nadgleda druga kopija programa", "Nadzor: " + ShownPath(setup.exchangeFolder));
                        host.Stop();
                        run.Release();
                        return SupervisionEnd::Failed;
                    }
                    // Without the lock no file is carried out.
                    FolderTroubles().Report(FolderLockKey(setup.exchangeFolder),
                                            "Folder " + ShownPath(setup.exchangeFolder) + ": " + watch.Error());
                    mark = clock.Mono();
                    continue;
                }
                FolderTroubles().Clear(FolderLockKey(setup.exchangeFolder));
            }
            // A folder deleted and made again (or still missing) gets its
            // folders again.
            switch (folder.Check()) {
                case FolderWatch::State::Same:
                    break;
                case FolderWatch::State::Missing:
                    FolderTroubles().Report(setup.exchangeFolder, "Folder razmene " + ShownPath(setup.exchangeFolder) + " ne postoji");
                    break;
                case FolderWatch::State::Replaced:
                    FolderTroubles().Clear(setup.exchangeFolder);
                    LogLine("Folder razmene " + ShownPath(setup.exchangeFolder) + " je zamenjen; njegovi folderi se prave ponovo");
                    for (const std::string& f : RunFolders(setup.exchangeFolder, setup.format)) MakeFolder(f);
                    break;
            }
            // The archive of the current day, also after midnight.
            MakeFolder(ArchiveFolder(setup.exchangeFolder));
            operation = "Obrada fajlova razmene (" + setup.format + ")";
            setup.scan(device);
            mark = clock.Mono();
        }
        operation = "Close";
        run.Release();
        return SupervisionEnd::Stopped;
    } catch (...) {
        Report(Describe(std::current_exception()), "Nadzor: " + operation);
        try {
            run.Release();
        } catch (...) {
            Report(Describe(std::current_exception()), "Nadzor: Close/Destroy");
        }
        if (host.Running()) host.Stop();
        return SupervisionEnd::Failed;
    }
}

}  // namespace tervan
