// Tervan: watches the exchange folder and lets the configured fiscal device
// carry out every exchange file dropped there.
//
// With a display the program opens its main window (supervision starts at
// once with "/S").  Without a window the program supervises when started with "/S" and ends
// on SIGTERM or SIGINT: the file in hand is finished, the device is closed
// and destroyed, and the database is disconnected.
#include <memory>
#include <string>

#include "app/headless.h"
#include "app/lock.h"
#include "app/startup.h"
#include "app/window/tmain.h"
#include "base/log.h"

namespace {

// APPEXIT runs however MAIN ends.
struct AtExit {
    ~AtExit() { tervan::APPEXIT(); }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tervan;
    // Before anything else: no other thread exists yet, so the two signals
    // stay blocked everywhere and are read as events of the loop.
    SignalHost host;
    const std::string folder = ProgramFolder();
    SetLogFile(folder + "/Tervan.log");

    // With a display the toolkit comes first: every box from here on, those
    // of the start-up too, is a window (and is logged).
    std::unique_ptr<WindowToolkit> toolkit;
    if (HasDisplay()) toolkit = std::make_unique<WindowToolkit>();

    // One copy per program folder, checked before anything is loaded or opened.
    InstanceLock lock;
    if (!TakeProgramLock(lock, folder)) return 1;

    APPSYS(folder, ProgramFile());
    DBESYS();
    AtExit atExit;
    // The window when there is a display to show it on; else the run
    // without a window, which supervises with "/S" only.
    WindowRun window;
    if (toolkit) window = &RunMainWindow;
    return MAIN(argc > 1 ? argv[1] : "", host, window);
}
