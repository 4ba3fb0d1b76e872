// Tervan: watches the exchange folder and lets the configured fiscal device
// carry out every exchange file dropped there.
//
// With a display the program opens its main window (supervision starts at
// once with "/S").  Without a window the program supervises when started with "/S" and ends
// on SIGTERM or SIGINT: the file in hand is finished, the device is closed
// and destroyed, and the database is disconnected.
//
// The file is built twice: as "Tervan", which links no window toolkit, and
// as "Tervan-prozor" (TERVAN_WITH_WINDOW), the same program with the main
// window.  "Tervan" started with a display replaces itself with
// "Tervan-prozor" beside it, with the same arguments and process id, so the
// program without a display never loads Qt.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/headless.h"
#include "app/lock.h"
#include "app/startup.h"
#include "base/codepage.h"
#include "base/log.h"
#ifdef TERVAN_WITH_WINDOW
#include "app/window/tmain.h"
#endif

namespace {

// APPEXIT runs however MAIN ends.
struct AtExit {
    ~AtExit() { tervan::APPEXIT(); }
};

// The program's file: the one that was started, also when "Tervan" made
// way for the program with the window (the arguments stay those it got).
std::string ProgramName(char** argv) {
    std::string exe = tervan::ProgramFile();
#ifdef TERVAN_WITH_WINDOW
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string started = std::filesystem::path(argv[0] ? argv[0] : "").filename().string();
    if (!ec && !started.empty() && std::filesystem::exists(self.parent_path() / started, ec)) exe = started;
#else
    (void)argv;
#endif
    return exe;
}

#ifndef TERVAN_WITH_WINDOW
// The program with the window, beside this one.
const char* const kWindowProgram = "Tervan-prozor";

// Replaces the process with the program with the window; returns only
// when that cannot be done, with the reason.
std::string RunWithWindow(char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "/proc/self/exe: " + ec.message();
    const std::string file = (self.parent_path() / kWindowProgram).string();
    execv(file.c_str(), argv);
    return file + ": " + std::strerror(errno);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace tervan;
#ifndef TERVAN_WITH_WINDOW
    // Before anything is made: the program with the window starts afresh.
    std::string noWindow;
    if (HasDisplay()) noWindow = RunWithWindow(argv);
#endif
    // Before anything else: no other thread exists yet, so the two signals
    // stay blocked everywhere and are read as events of the loop.
    SignalHost host;
    const std::string folder = ProgramFolder();
    SetLogFile(folder + "/Tervan.log");

#ifdef TERVAN_WITH_WINDOW
    // With a display the toolkit comes first: every box from here on, those
    // of the start-up too, is a window (and is logged).
    std::unique_ptr<WindowToolkit> toolkit;
    if (HasDisplay()) toolkit = std::make_unique<WindowToolkit>();
#else
    if (!noWindow.empty()) LogLine("Glavni prozor se ne mo\xA7" "e otvoriti: " + Utf8ToCp852(noWindow));
#endif

    // One copy per program folder, checked before anything is loaded or opened.
    InstanceLock lock;
    if (!TakeProgramLock(lock, folder)) return 1;

    APPSYS(folder, ProgramName(argv));
    DBESYS();
    AtExit atExit;
    // The window when there is a display to show it on; else the run
    // without a window, which supervises with "/S" only.
    WindowRun window;
#ifdef TERVAN_WITH_WINDOW
    if (toolkit) window = &RunMainWindow;
#endif
    return MAIN(argc > 1 ? argv[1] : "", host, window);
}
