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
#include "base/stop.h"
#include "core/files.h"
#include "core/text.h"
#include "store/exchange.h"

namespace tervan {

namespace {

const char* const kGreskaNadzor = "Gre\xE7ka";   // "Greška"

// The subject under which a folder lock that cannot be taken is logged.
std::string FolderLockKey(const std::string& folder) { return folder + " (lock)"; }

// A folder of the run (RunFolders) below the exchange folder, made when
// missing; one that cannot be used is logged once.
Folder RunFolder(const Folder& root, const std::string& exchangeFolder, const std::string& folder) {
    Folder f = root.Below(folder.size() > exchangeFolder.size() ? folder.substr(exchangeFolder.size() + 1) : "", true);
    Usable(folder, f);
    return f;
}

// Whether a new file can be made in the folder: one is made under a name no
// mask of the formats lists, without following a link, and removed again.
// The folder's mode bits alone do not tell (root, read-only mounts, ACLs).
bool Writable(const Folder& folder, std::string& why) {
    const std::string probe = ".tervan-proba-" + std::to_string(::getpid());
    const int fd = ::openat(folder.Fd(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        why = Utf8ToCp852(std::strerror(errno));
        return false;
    }
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder.Fd(), probe.c_str(), 0);
    return true;
}

// Whether `now` is the folder `held` was opened for: the same device and
// inode, and `held` not deleted meanwhile (a folder made again may get the
// inode number of one deleted).
bool SameFolder(const Folder& held, const Folder& now) {
    struct stat a {}, b {};
    return held.Stat(a) && now.Stat(b) && a.st_nlink > 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Shows and logs an error of the run.
void Report(const std::string& what, const std::string& operation) {
    std::string text = what + "\r\n" + operation;
    LogLine("[" + std::string(kGreskaNadzor) + "] " + what + " / " + operation);
    ShowBox({BoxKind::Alert, text, kGreskaNadzor, 1});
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
        LogLine("[" + std::string(kGreskaNadzor) + "] " + Describe(std::current_exception()) +
                " / Nadzor: prekinuti ra\x9Funi");
    }
    // A receipt left in flight by a wait the end cut short is not closed
    // in cash: the next start finishes it with its own lines.
    if (StopRequested()) return;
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
    // The device's waits let the host turn its events, and STOP end them.
    ScopedWorkPause pause([&host](Millis d) { return host.Pause(d); });
    const std::string& exchange = setup.exchangeFolder;
    const auto refuse = [&](const std::string& what, const std::string& folder) {
        Report(what, "Nadzor: " + ShownPath(folder));
        host.Stop();
        return SupervisionEnd::NotStarted;
    };
    if (!setup.refusal.empty()) {
        Report(setup.refusal, "Nadzor");
        host.Stop();
        return SupervisionEnd::NotStarted;
    }
    // The exchange folder is made with every folder above it that is
    // missing; without it nothing can be watched, and the operator is told.
    // It is reached without following a link another user made, and so is
    // every folder below it.
    std::vector<std::string> made;
    Folder root = Folder::Open(exchange, true, &made);
    if (!root.Ok()) return refuse("Folder razmene se ne mo\xA7" "e napraviti: " + root.Why(), exchange);
    // Folders above the exchange folder that had to be made too are likely
    // a mistyped path: requests put in the intended folder would never be
    // answered.  Said once, when they are made.
    if (made.size() > 1)
        ShowBox({BoxKind::Alert,
                 "Folder razmene " + ShownPath(exchange) + " nije postojao, ni folder " + made.front() +
                     " iznad njega: napravljeni su.\r\nProverite da li je to folder u koji program za prodaju upisuje "
                     "zahteve.",
                 "Upozorenje", 1, false});
    // Every folder of the run must be there and take new files: a request
    // could be read but never answered or archived otherwise.
    for (const std::string& f : RunFolders(exchange, setup.format)) {
        const Folder made = RunFolder(root, exchange, f);
        std::string why;
        if (!made.Ok()) return refuse("Folder razmene se ne mo\xA7" "e napraviti: " + made.Why(), f);
        if (!Writable(made, why)) return refuse("U folder razmene se ne mo\xA7" "e pisati: " + why, f);
    }

    // A second copy must not watch the same folder, whoever runs it and
    // however it reaches the folder: the lock is a file in the folder.
    InstanceLock watch;
    // Folder failures repeat at every scan: logged once per change in a run.
    LogOnce folderTroubles;
    if (!watch.AcquireFolder(root)) {
        if (watch.Busy()) return refuse("Folder razmene ve\x86 nadgleda druga kopija programa", exchange);
        // Taken again before each scan: no file is touched while another
        // copy could be watching the same folder.
        folderTroubles.Report(FolderLockKey(exchange), "Folder " + ShownPath(exchange) + ": " + watch.Error());
    }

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

        // What only paced the road's log in an earlier run starts anew.
        if (setup.road) setup.road->BeginRun();
        const bool scans = !LayoutOf(setup.format).masks.empty();
        MonoTime mark = clock.Mono();
        while (host.Running()) {
            operation = "Obrada doga\xD0" "aja";
            bool event = host.WaitEvent(kEventWait);
            if (event || !scans) continue;
            if (clock.Mono() - mark < kScanInterval) continue;
            // The folder at the exchange folder's path, reached as at the
            // start.  One that is gone, or that is now a link another user
            // made, is not scanned.
            Folder now = Folder::Open(exchange);
            if (!Usable(exchange, now)) {
                mark = clock.Mono();
                continue;
            }
            // A folder deleted and made again, or replaced, is watched only
            // with its own lock: when another copy holds that, this one stops.
            const bool replaced = !SameFolder(root, now);
            if (replaced) {
                root = std::move(now);
                watch.Release();
                LogLine("Folder razmene " + ShownPath(exchange) + " je zamenjen; njegovi folderi se prave ponovo");
            }
            device->Idle();  // e.g. a port whose device went away is let go at once
            // A lock file a cleaner removed is taken again too.
            if (watch.Held() && !watch.StillHeld()) watch.Release();
            if (!watch.Held()) {
                if (!watch.AcquireFolder(root)) {
                    if (watch.Busy()) {
                        Report("Folder razmene ve\x86 nadgleda druga kopija programa", "Nadzor: " + ShownPath(exchange));
                        host.Stop();
                        run.Release();
                        return SupervisionEnd::Failed;
                    }
                    // Without the lock no file is carried out.
                    folderTroubles.Report(FolderLockKey(exchange), "Folder " + ShownPath(exchange) + ": " + watch.Error());
                    mark = clock.Mono();
                    continue;
                }
                folderTroubles.Clear(FolderLockKey(exchange));
            }
            // The folders of the run, the archive of the current day among
            // them (also after midnight), made again where missing.
            for (const std::string& f : RunFolders(exchange, setup.format)) RunFolder(root, exchange, f);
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
