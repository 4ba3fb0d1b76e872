// The life of the program from start to end: the run-time settings and the
// process-wide objects (APPSYS, DBESYS), the driver libraries (DRIVERLOAD),
// the regional settings and the configuration (APPINIT), the database and
// the run itself (MAIN), and the end (APPEXIT).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/headless.h"
#include "app/nadzor.h"
#include "core/device.h"

namespace tervan {

class DriverLoader;
class ExchangeRoad;
class InstanceLock;

// The program folder: $TERVAN_HOME when it is set, else the folder of the
// executable; without a trailing "/".
std::string ProgramFolder();
// The file name of the executable, without its folder.
std::string ProgramFile();

// One copy per program folder: takes the lock file "Tervan.lock" there.  A
// copy already running is told with the box "Aplikacija već podignuta"
// ("Pažnja"), a program folder that takes no new file by naming the folder,
// any other failure with the file's error.  False when this copy must end.
bool TakeProgramLock(InstanceLock& lock, const std::string& programFolder);

// Run-time settings, then SysApp with its defaults (identity, program
// folder and file, the maker and model table, empty configuration).
void APPSYS(const std::string& programFolder, const std::string& exe);
// oSq: a new connection object, not yet connected.
void DBESYS();
// The registry's store files read through (a damaged one is told), the
// regional-settings check through the registry, then "Postavka.cfg" (what
// is wrong with it is kept as SettingsFault, app/config.h).
void APPINIT();
// Disconnects oSq when it is connected.  Safe to call more than once.
void APPEXIT();

// The process-wide driver loader; DRIVERLOAD fills it from the program folder,
// then from the folder of the executable (a library name is taken once).
DriverLoader& Drivers();
void DRIVERLOAD();

// True for "/S" in any case, with blanks around it.
bool SupervisionSwitch(const std::string& argument);

// The device object of the configured model (SysApp PosModel, PosPort,
// PosSpeed, PosICSet "CYR", PosNaziv); throws when it cannot be made.
DriverRef MakeConfiguredDevice();

// One scan of a format: the listings of its masks below the exchange
// folder, joined in order; a non-empty list goes to the format's
// processing.  A scan that writes nothing to the database, after scans
// that wrote, empties its log (TSqLite::Checkpoint).  Returns the number of
// files listed.  The road keeps what the scans leave for later ones.
size_t ScanExchange(ExchangeRoad& road, const DriverRef& device, const std::string& exchangeFolder,
                    const std::string& format);

// What supervision needs from SysApp at the start of a run; its scans take
// the road, which outlives the run.
SupervisionSetup ConfiguredSupervision(ExchangeRoad& road);

// True when a window can be shown: $DISPLAY or $WAYLAND_DISPLAY is set, or
// a Qt platform is named in $QT_QPA_PLATFORM.
bool HasDisplay();

// The start's compaction of the open database (oSq) in the program folder
// `folder`: the log emptied into the database, VACUUM, the log emptied again.
// VACUUM runs only where it reclaims something (a tenth of the pages or
// more empty) and the disks have room for what it writes: the compacted
// copy in SQLite's temporary folder and again in the log beside the
// database.  Otherwise it is left out with the reason in the log.
void CompactDatabase(const std::string& folder);

// What the decision rests on, and the decision.
struct CompactFigures {
    int64_t pages = 0, freePages = 0, pageSize = 0;
    uint64_t databaseRoom = 0;  // free bytes on the database's disk
    uint64_t tempRoom = 0;      // free bytes in the temporary folder
    bool sameDisk = false;      // both on one disk
    bool tempInMemory = false;  // pragma temp_store = memory: no temporary file
    std::string tempFolder;
};
struct CompactPlan {
    bool vacuum = false;
    std::string why;  // why not
};
CompactPlan PlanCompaction(const CompactFigures& figures);

// The windowed part of MAIN (the main window and its event loop); given the
// "/S" switch, the signal host and the program's exchange road (for every
// supervision run the window starts), returns the exit code.
using WindowRun = std::function<int(bool supervise, SignalHost& host, ExchangeRoad& road)>;

// MAIN up to the end of its run.  With a window run, the main window takes
// over after the database is ready.  Without one, supervision runs only with
// "/S", on the given host, until the host stops.  Returns the exit code of
// the process: 0 when the window was closed or supervision ran and was
// stopped, 1 otherwise.
int MAIN(const std::string& argument, SignalHost& host, const WindowRun& window = {});

}  // namespace tervan
