// Supervision (NADZOR): one run from START to STOP.  It prepares the
// exchange folders of the configured format, creates and opens the device
// of the configured model, closes a receipt a previous run left open, and
// then, whenever the event loop is idle, scans the exchange folder every
// half second and hands what it found to the format's processing.
//
// The run is written against small interfaces so that the main window can
// drive it and tests can drive it with a fake clock and scripted events:
// the host (event wait and the START/STOP state), the device factory and
// the scan of one format.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/value.h"
#include "core/device.h"

namespace tervan {

class ExchangeRoad;

// What supervision knows of one exchange format: the folders it creates
// below the exchange folder (after the common ones) and the masks it lists
// at each scan, in order.  Both are written as the system writes folders,
// with "\" as separator.
struct ExchangeLayout {
    std::string format;
    std::vector<std::string> folders;
    std::vector<std::string> masks;
};

// The layout of "TERVAN", "DRAVEL" or "QUENOR"; an empty layout (no folders,
// no masks) for any other value.
ExchangeLayout LayoutOf(const std::string& format);

// The folders of one run in the order they are made: the exchange folder,
// "\Arhiva", the archive folder of the current day, "\Temp", then the
// format's own.
std::vector<std::string> RunFolders(const std::string& exchangeFolder, const std::string& format);

// The side of the program that owns the event loop: the main window, or the
// signal watcher when there is no window.
class SupervisionHost {
public:
    virtual ~SupervisionHost() = default;
    // True while supervision is to run (the main window's State).
    virtual bool Running() = 0;
    // Puts the host back into the stopped state (the main window's Nadzor()).
    virtual void Stop() = 0;
    // Waits at most `limit` for one event and handles it; true when one came.
    virtual bool WaitEvent(Millis limit) = 0;
    // A pause of the work in hand while it waits for the device (PauseWork,
    // base/stop.h): at most `limit`, the host's events handled meanwhile
    // where it has an event loop.  False once supervision is to stop (the
    // wait then ends and the request in hand stays in flight).  By default
    // the program clock sleeps.
    virtual bool Pause(Millis limit) {
        Clock::Get().Sleep(limit);
        return Running();
    }
};

struct SupervisionSetup {
    std::string exchangeFolder;  // SysApp:PosPath
    std::string format;          // SysApp:PosFormat
    std::string model;           // SysApp:PosModel, named in the creation error box
    // Why no run may start ("" when one may): the settings file start-up
    // read is wrong (SettingsFault).  Shown, and the host stopped.
    std::string refusal;
    // Makes the device object of the configured model; throws when it cannot.
    std::function<DriverRef()> makeDevice;
    // The exchange road the scans take (it outlives the run: what the file
    // log does not hold yet is carried into the next run); each run begins
    // it anew (ExchangeRoad::BeginRun).  None where the scans take no road.
    ExchangeRoad* road = nullptr;
    // Lists the exchange files of the format once and hands a non-empty list
    // to the format's processing; returns the number of files listed.
    std::function<size_t(const DriverRef&)> scan;
};

enum class SupervisionEnd {
    Stopped,     // the host asked to stop
    NotStarted,  // the device could not be created or opened
    Failed,      // an error ended the run after the device was created
};

// The text of a caught error: its message, or "Nepoznata greška" for one
// that carries none.
std::string Describe(const std::exception_ptr& e);

// The start of a run with an open device: the requests whose run was cut
// short are settled from the device (SettleInterrupted; an error is logged;
// a receipt the device may still finish is waited for), then a receipt the
// device still holds open is closed in cash (the device's CloseHeldReceipt:
// the box, the payment of the amount due), unless the program or the work
// is to end meanwhile: a receipt left in flight is the next start's.
void SettleAtStart(FiscalDriver& device);

// One run of supervision.  While it runs, the device's waits pause through
// the host (SupervisionHost::Pause), so that STOP ends a wait too.  Returns
// when the host stops, or at once when the
// exchange folder cannot be made (it is made with the folders above it),
// the device cannot be created or opened, or another process watches the
// same exchange folder (supervision holds a lock on the folder while it runs).  Every error is shown and logged; the
// device is closed (when it was opened) and destroyed in every case.
SupervisionEnd NADZOR(SupervisionHost& host, const SupervisionSetup& setup);

// Timing of the loop: the longest wait for an event, and the least time
// from the end of one scan to the start of the next.
inline constexpr Millis kEventWait{250};
inline constexpr Millis kScanInterval{500};

}  // namespace tervan
