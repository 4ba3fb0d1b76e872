/*
 * Reads, checks and writes the settings line, and carries its fields into the application record.
 * Loading goes from the file's bytes through SettingsItems to a Postavka laid over the caller's
 * defaults, and from there into the record; saving builds the line and converts it before the file
 * is replaced. PostavkaRead and PostavkaFault share the same reading and splitting, so the check
 * judges the items that loading uses: the first falls back to defaults without a word, the second
 * says what is wrong. The fault found is kept in one process-wide string.
 */
#include "app/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/nadzor.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "core/files.h"
#include "core/numconv.h"
#include "core/text.h"
#include "drivers/common/tcomm.h"

namespace tervan {

namespace {

const char* const kGreska = "Gre\xE7ka";  // "Greška"

// `from` must not be empty: an empty text is found at every position and the loop would not end.
// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Clamped while still a long long: 5000000000 gives 255, where narrowing to int first could give
// any value in the range.
int ClampPosition(long long v) { return static_cast<int>(std::clamp<long long>(v, kAlphaMin, kAlphaMax)); }

}  // namespace

std::string DefaultExchangeFolder() {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        // An unset and an empty HOME are treated alike: the user's passwd entry is asked next, and
        // /tmp is the last resort.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) h = "/tmp";
    // The home comes from the system in UTF-8; the folder is a text of the system.
    return Utf8ToCp852(h) + "/Tervan";
}

std::string PostavkaFile(const std::string& programFolder) { return programFolder + "/Postavka.cfg"; }

std::string PostavkaMissing(const std::string& file) {
    std::error_code ec;
    // A folder at that name, or an error while looking, counts as missing too; the error_code
    // overload keeps such an error from throwing.
    if (std::filesystem::is_regular_file(NativePath(file), ec)) return "";
    // The literal is split because the "a" that follows is a hex digit and would be taken into the
    // \xE7 escape.
    return "Nema fajla pode\xE7" "avanja " + file;
}

DriverRef MakeNamingPostavka(const std::function<DriverRef()>& make, const std::string& programFolder) {
    try {
        return make();
    } catch (const std::exception& e) {
        const std::string missing = PostavkaMissing(PostavkaFile(programFolder));
        // The bare rethrow keeps the exception's own type; with the file missing, the caller gets
        // a std::runtime_error whatever the type was.
        if (missing.empty()) throw;
        throw std::runtime_error(std::string(e.what()) + "\r\n" + missing);
    }
}

Postavka PanelDefaults() {
    // The values are positional, in the order the members of Postavka are declared; reordering
    // those members would shift them silently.
    return {"Test_Test", "ANSI", "LAT", "NAZIV", "", "1200", "TERVAN", DefaultExchangeFolder(), kAlphaMin};
}

Postavka StartupDefaults() { return {"", "", "", "", "0", "0", "TERVAN", DefaultExchangeFolder(), kAlphaMin}; }

// The field order here must match the one PostavkaRead takes them in. The panel's defaults give
// "Test_Test;ANSI;LAT;NAZIV;0;1200;TERVAN;", then the folder and ";55": an empty port is written
// as "0".
std::string PostavkaLine(const Postavka& p) {
    std::string port = p.port.empty() ? "0" : p.port;
    return p.model + ";" + p.ucset + ";" + p.icset + ";" + p.naziv + ";" + port + ";" + p.speed + ";" + p.format +
           ";" + TrimBlanks(p.folder) + ";" + NTRIM(Value(ClampPosition(p.position)));
}

bool PostavkaSave(const std::string& file, const Postavka& p) {
    if (p.folder.find_first_of(";\r\n") != std::string::npos) {
        ShowBox({BoxKind::Alert, "Folder razmene ne sme da sadr\xA7i znak \";\" ni prelom reda:\r\n" + p.folder, kGreska, 1});
        return false;
    }
    // Cleared so that a code left by an earlier call is not shown as the reason; a failure that
    // sets none is reported as EIO.
    errno = 0;
    if (SaveReplacing(file, OemToAnsi(PostavkaLine(p)))) return true;
    const std::string reason = std::strerror(errno ? errno : EIO);
    ShowBox({BoxKind::Alert, "Postavke nije mogu\x86" "e snimiti u " + file + "\r\n" + Utf8ToCp852(reason), kGreska, 1});
    return false;
}

namespace {

// The settings are one line of a few hundred bytes; of a file that is
// something else, no more than its first kLargestSettings bytes are read.
constexpr size_t kLargestSettings = 64 * 1024;

// The file's bytes; false with the reason when it cannot be read.
bool SettingsText(const std::string& native, std::string& text, std::string& why) {
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        why = Utf8ToCp852(std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "to je folder";
        return false;
    }
    // The kind is checked before the open, because opening a named pipe for reading would wait for
    // a writer.
    if (!S_ISREG(st.st_mode)) {
        why = "to nije obi\x9F" "an fajl";
        return false;
    }
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = Utf8ToCp852(std::strerror(errno));
        return false;
    }
    // The buffer has its full size while reading and is cut to the bytes received at the end.
    // After a failed read it still holds filler, so callers use `text` only when the result is
    // true.
    text.assign(kLargestSettings, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The reason is taken before close, which may change errno.
            why = Utf8ToCp852(std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return true;
}

// The items of the file's text: line ends turned into separators, converted
// to code page 852, split at ";".  The line end an editor puts after the
// last field (LF; CR LF already reads as a separator) ends the line.
Value SettingsItems(std::string text) {
    if (!text.empty() && text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] != '\r')) text.pop_back();
    // The pair is reduced first so that CR LF gives one separator: "a\r\nb" becomes "a;b". Without
    // this step the LF would stay at the head of the next field.
    text = ReplaceAll(text, "\r\n", "\r");
    std::replace(text.begin(), text.end(), '\r', ';');
    return PARSESTRING(Value(AnsiToOem(text)));
}

// The fields by number, as the faults name them.
const char* const kFieldNames[] = {"model ure\xD0" "aja", "ulazni karakter set", "izlazni karakter set", "naziv",
                                   "serijski port", "brzina", "format razmene", "folder razmene", "transparentnost"};

// `i` counts from 1 to 9, as items do: FieldName(5) is "polje 5 (serijski port)".
std::string FieldName(size_t i) { return "polje " + std::to_string(i) + " (" + kFieldNames[i - 1] + ")"; }

bool HasControls(const std::string& s) {
    // The cast matters where char is signed: letters from 0x80 up would be negative there and pass
    // for control characters.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string g_settingsFault;

}  // namespace

std::string BlankControls(const std::string& text, size_t longest) {
    // The length counts bytes, and the dots come on top: 100 bytes with the default limit give 83.
    std::string s = text.size() > longest ? text.substr(0, longest) : text;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text.size() > longest ? s + "..." : s;
}

Postavka PostavkaRead(const std::string& file, const Postavka& defaults) {
    Postavka p = defaults;
    std::string text, why;
    // An unreadable or empty file gives the defaults unchanged; PostavkaFault is what reports the
    // reason.
    if (!SettingsText(NativePath(file), text, why) || text.empty()) return p;

    Value items = SettingsItems(text);
    // The order is that of the fields in the file. An item that is present but blank overwrites
    // the default with an empty text; only items beyond the end of a short file keep it.
    std::string* fields[] = {&p.model, &p.ucset, &p.icset, &p.naziv, &p.port, &p.speed, &p.format, &p.folder};
    const size_t n = items.Len();
    for (size_t i = 0; i < 8 && i < n; ++i) *fields[i] = TrimBlanks(items.At(i + 1).Str());
    if (n >= 9) p.position = ClampPosition(ParseNumber(items.At(9).Str()).Int());
    // Covers the default position as well, which a file without a ninth field leaves in place.
    p.position = ClampPosition(p.position);
    return p;
}

std::string PostavkaFault(const std::string& file, const Value& drivers) {
    const std::string native = NativePath(file);
    std::error_code ec;
    // The link itself is looked at, not its target, so a link that leads nowhere is reported as
    // unreadable instead of passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(native, ec))) return "";
    const std::string named = "Fajl pode\xE7" "avanja " + file;
    std::string text, why;
    if (!SettingsText(native, text, why)) return named + " se ne mo\xA7" "e pro\x9F" "itati: " + why;
    // Also true for a file of zero bytes, since all_of holds on an empty range.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        return named + " je prazan";
    const Value items = SettingsItems(text);
    // Items past the ninth are ignored, such as one a closing CR LF may add; the cap also keeps
    // FieldName within its table.
    const size_t n = std::min<size_t>(items.Len(), 9);
    for (size_t i = 1; i <= n; ++i)
        if (HasControls(items.At(i).Str()))
            return named + ": " + FieldName(i) + " sadr\xA7i kontrolne znakove: \"" + BlankControls(items.At(i).Str()) +
                   "\"";
    const std::string model = TrimBlanks(items.At(1).Str());
    if (model.empty()) return named + ": " + FieldName(1) + " je prazno";
    bool known = drivers.Len() == 0;  // no table to hold it against
    // Each row holds the maker at 1 and the list of its models at 2; "Galeb" with "Fp550" is
    // compared as "Galeb_Fp550", upper and lower case alike.
    for (size_t i = 1; i <= drivers.Len() && !known; ++i) {
        const Value models = drivers.At(i).At(2);
        for (size_t j = 1; j <= models.Len() && !known; ++j)
            known = Upper(drivers.At(i).At(1).Str() + "_" + models.At(j).Str()) == Upper(model);
    }
    if (!known)
        return named + ": " + FieldName(1) + " \"" + BlankControls(model) +
               "\" nije model sa spiska (na primer Test_Test, Galeb_Fp550)";
    // A field the file does not reach is not judged, as start-up takes its default.
    if (n >= 5) {
        if (const std::string why = PortFault(model, TrimBlanks(items.At(5).Str())); !why.empty())
            return named + ": " + FieldName(5) + " " + why;
    }
    if (n >= 7) {
        const std::string format = TrimBlanks(items.At(7).Str());
        // Compared exactly, unlike the model: "tervan" in small letters is a fault.
        if (format != "TERVAN" && format != "DRAVEL" && format != "QUENOR")
            return named + ": " + FieldName(7) + " \"" + BlankControls(format) +
                   "\" nije poznat format razmene: dozvoljeni su TERVAN, DRAVEL i QUENOR";
    }
    return "";
}

bool UsesPort(const std::string& model) {
    // Without "_" find gives npos and the whole text counts as the maker, so "Test" and
    // "Test_Test" both need no port, while an empty model does.
    return Upper(TrimBlanks(model.substr(0, model.find('_')))) != "TEST";
}

std::string PortFault(const std::string& model, const std::string& port) {
    // Tested ahead of the model, so a text that would break the line is refused even for the
    // simulated device.
    const bool splits = port.find(';') != std::string::npos || HasControls(port);
    if (!splits && (!UsesPort(model) || port.empty() || port == "0" || !TCOMM::PortPath(port).empty())) return "";
    return "\"" + BlankControls(port) + "\" nije broj porta ni putanja ure\xD0" "aja (na primer 1, 101 ili /dev/ttyUSB0)";
}

Value PortSetting(const std::string& port) {
    return port.find('/') != std::string::npos ? Value(port) : ParseNumber(port);
}

// The scale is reversed after clamping: 55 gives 255, 100 gives 210, and 400 is first held to 255
// and gives 55.
int AlphaOf(int position) { return kAlphaMax - ClampPosition(position) + kAlphaMin; }

void PostavkaApply(const std::string& file, TType& sysApp) {
    if (const std::string missing = PostavkaMissing(file); !missing.empty())
        LogLine(missing + ": model ure\xD0" "aja nije zadat");
    // Runs also when the file is missing; the record then gets the start-up defaults, with an
    // empty model.
    PostavkaToSysApp(PostavkaRead(file, StartupDefaults()), sysApp);
}

// Returns a reference to the shared string, so a caller that keeps it sees later changes by
// SetSettingsFault.
const std::string& SettingsFault() { return g_settingsFault; }

void SetSettingsFault(std::string fault) { g_settingsFault = std::move(fault); }

void PostavkaToSysApp(const Postavka& p, TType& sysApp) {
    sysApp.Set("PosModel", Value(p.model));
    sysApp.Set("PosUCSet", Value(p.ucset));
    sysApp.Set("PosICSet", Value(p.icset));
    sysApp.Set("PosNaziv", Value(p.naziv));
    sysApp.Set("PosPort", PortSetting(p.port));
    sysApp.Set("PosSpeed", ParseNumber(p.speed));
    sysApp.Set("PosFormat", Value(p.format));
    sysApp.Set("PosPath", Value(p.folder));
    // The record holds the opacity, not the scroll position that the file keeps.
    sysApp.Set("Alpha", Value(AlphaOf(p.position)));
}

}  // namespace tervan
