// The configuration file "Postavka.cfg" in the program folder: one line of
// nine ";"-separated fields (model, character set of the exchange files,
// character set of the device, article-name mode, serial port, speed,
// exchange format, exchange folder, transparency position 55..255).
//
// The file is kept in the Windows ANSI code page (1250) and converted to and
// from code page 852 both when it is written and when it is read.  Line ends
// between fields act as separators.  A file with fewer than nine fields takes
// the reader's defaults for the missing ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/ttype.h"

namespace tervan {

// The nine fields as text, as the settings panel shows and writes them.
struct Postavka {
    std::string model;    // maker "_" model, e.g. "Galeb_Fp550"
    std::string ucset;    // "ANSI" or "OEM"
    std::string icset;    // "LAT" or "CYR"
    std::string naziv;    // "NAZIV" or "SIFRA NAZIV"
    std::string port;     // port number as digits, or a device path; "" or "0" when none is chosen
    std::string speed;    // baud as digits
    std::string format;   // "TERVAN", "DRAVEL" or "QUENOR"
    std::string folder;   // the exchange folder
    int position = 55;    // transparency scroll position, 55 (opaque) .. 255

    bool operator==(const Postavka&) const = default;
};

inline constexpr int kAlphaMin = 55;
inline constexpr int kAlphaMax = 255;

// $HOME/Tervan (code page 852): the exchange folder when none is configured.
std::string DefaultExchangeFolder();

// The file in a program folder.
std::string PostavkaFile(const std::string& programFolder);

// When `file` does not exist: the line that names the file the program
// reads its settings from ("Nema fajla podešavanja /opt/tervan/Postavka.cfg");
// else empty.
std::string PostavkaMissing(const std::string& file);

// Makes a device with `make`.  When that fails while the program folder has
// no "Postavka.cfg" (no model was ever chosen), the error gets a second line
// that names the file and where it belongs.
DriverRef MakeNamingPostavka(const std::function<DriverRef()>& make, const std::string& programFolder);

// What the settings panel starts from when there is no file (its port is
// left empty: the panel then picks the lowest port it finds).
Postavka PanelDefaults();
// What start-up takes when there is no file: empty model, character sets
// and name mode, port and speed 0, "TERVAN", the default folder, opaque.
Postavka StartupDefaults();

// The one line the writer puts in the file (code page 852, before the
// conversion to the file's code page).
std::string PostavkaLine(const Postavka& p);

// Writes the file, replacing it whole (a new file is written beside it and
// renamed over it).  Refuses an exchange folder that holds ";" or a line
// end, which would split the field on reading.  Every failure is shown in a
// message box and returns false.
bool PostavkaSave(const std::string& file, const Postavka& p);

// The fields of the file: line ends turned into separators, converted to
// code page 852, split at ";", surrounding blanks removed; fields missing
// from a short file and the whole file when it does not exist come from
// `defaults`.  The transparency position is kept within 55..255.
Postavka PostavkaRead(const std::string& file, const Postavka& defaults);

// The port as the device is given it: a number, or a device path
// (/dev/ttyUSB0, /dev/serial/by-id/...) that stays text.
Value PortSetting(const std::string& port);

// Opacity of the main window from the transparency position: 310 - position.
int AlphaOf(int position);

// A value read from outside as a box or the log shows it: control
// characters blanked, at most `longest` bytes (then "...").
std::string BlankControls(const std::string& text, size_t longest = 80);

// What is wrong with the file as start-up reads it, "" when nothing is (a
// missing file is no fault): it cannot be read (and why), it is empty, a
// field holds control characters, the model is none of the maker table's
// (`drivers`, SysApp's Drivers), the port is no port (PortFault), or the
// exchange format is none of TERVAN, DRAVEL, QUENOR.  The text names the
// file and the field, and what it quotes of the file is cut short, its
// control characters blanked (BlankControls).  An empty `drivers` leaves
// the model unchecked.
std::string PostavkaFault(const std::string& file, const Value& drivers);

// Whether the model's device is reached over a serial port: every model
// but the simulated device (maker "Test").
bool UsesPort(const std::string& model);
// Why `port` (field 5, trimmed) is no port for `model`, "" when nothing is
// wrong: it holds ";" or a control character (it would not stay one field
// of the file), or, for a model that uses a port, it is neither a port
// number nor a device path.  No port chosen ("" or "0") is no fault here:
// the driver names it when the device is made.
std::string PortFault(const std::string& model, const std::string& port);

// Start-up's reading: fills PosModel, PosUCSet, PosICSet, PosNaziv,
// PosPort, PosSpeed (numbers; a port holding "/" is a device path and stays
// text), PosFormat, PosPath and Alpha of the record.  A missing file is
// logged with its full path.
void PostavkaApply(const std::string& file, TType& sysApp);
// The fault start-up (APPINIT) found in the settings file (PostavkaFault),
// "" for none.  No run of supervision starts while it stands; the settings
// panel clears it once it has written the file.
const std::string& SettingsFault();
void SetSettingsFault(std::string fault);
// The same members from fields already read (the settings panel on closing).
void PostavkaToSysApp(const Postavka& p, TType& sysApp);

}  // namespace tervan
