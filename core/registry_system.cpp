// The pieces of the registry that the system answers: where the store files
// live, the serial ports found in the tty class folder and the
// start-with-the-session entries kept as XDG autostart files.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/codepage.h"
#include "core/files.h"
#include "core/registry.h"
#include "core/registry_store.h"

namespace tervan {

namespace fs = std::filesystem;

namespace {

// Answers registry questions from the live system: folder contents are read again on each call, so
// a change on disk shows at the next one. CurrentRegistryPlaces takes a copy of the shared
// settings and fills the gaps from the environment and fixed defaults, and the other functions get
// their folders from it. Serial device names and COM numbers are converted through one table, in
// both directions. Autostart entries pass through ScanRun, which reads the marked desktop files,
// and FindRun, which picks one by folded name. Writing goes to a temporary file that is then
// renamed or linked into place.
std::mutex g_placesMutex;
// Read and written under g_placesMutex only; an empty field means that the default applies.
RegistryPlaces g_places;

// An unset variable and an empty one give the same result, so callers need test only for empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buf[4096];
    // The passwd strings lie in buf, so pw_dir must be copied into the returned string before buf
    // goes out of scope.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return std::string();
}

std::string ConfigHome() {
    std::string x = Env("XDG_CONFIG_HOME");
    // A relative path is ignored here, since its meaning would change with the working directory.
    if (!x.empty() && x[0] == '/') return x;
    std::string home = HomeFolder();
    // An unknown home stays empty instead of turning into "/.config" at the root of the file
    // system.
    return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

void SetRegistryPlaces(const RegistryPlaces& places) {
    std::lock_guard<std::mutex> l(g_placesMutex);
    g_places = places;
}

RegistryPlaces CurrentRegistryPlaces() {
    RegistryPlaces p;
    {
        // The lock covers just the copy; the environment and folder lookups below work on the
        // local p.
        std::lock_guard<std::mutex> l(g_placesMutex);
        p = g_places;
    }
    if (p.programFolder.empty()) {
        p.programFolder = Env("TERVAN_HOME");
        if (p.programFolder.empty()) p.programFolder = ExecutableFolder();
    }
    if (p.configHome.empty()) p.configHome = ConfigHome();
    if (p.sysClassTty.empty()) p.sysClassTty = "/sys/class/tty";
    // Derived from configHome, so it must come after the line that fills that in. With neither
    // known it stays empty, which ScanRun takes as no entries and AutostartSet refuses.
    if (p.autostartFolder.empty() && !p.configHome.empty()) p.autostartFolder = p.configHome + "/autostart";
    if (p.serialById.empty()) p.serialById = "/dev/serial/by-id";
    return p;
}

std::string UserRegistryFile() {
    std::string home = CurrentRegistryPlaces().configHome;
    return home.empty() ? std::string() : home + "/Tervan/Registry.db";
}

std::string MachineRegistryFile() {
    std::string folder = CurrentRegistryPlaces().programFolder;
    return folder.empty() ? std::string() : folder + "/Registry.db";
}

namespace {

// One kind of tty; `first` is the COM number of its unit 0. So ttyS0 is COM1, ttyUSB3 is COM104
// and ttyACM12 is COM213.
struct PortFamily {
    const char* prefix;
    int first;
};
constexpr PortFamily kPortFamilies[] = {{"ttyS", 1}, {"ttyUSB", 101}, {"ttyACM", 201}};
// Must agree with the `first` values and the two-digit limit in SerialPortNumber: ttyS99 gives
// COM100, and the next family starts at COM101, so the ranges touch but never overlap.
constexpr int kPortsPerFamily = 100;

}  // namespace

int SerialPortNumber(const std::string& ttyName) {
    for (const PortFamily& f : kPortFamilies) {
        const std::string prefix = f.prefix;
        if (ttyName.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = ttyName.substr(prefix.size());
        // Two digits at most keep the number inside its family's range and std::stoi free of
        // overflow. A leading zero is refused so that ttyS01 cannot claim the same COM2 as ttyS1.
        if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0') ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        return f.first + std::stoi(digits);
    }
    return 0;
}

// The inverse of SerialPortNumber: 104 falls in the range from 101 to 200 and gives /dev/ttyUSB3.
// Numbers below 1 or above 300 give an empty string; whether the device exists is not checked.
std::string SerialPortDevice(int number) {
    for (const PortFamily& f : kPortFamilies)
        if (number >= f.first && number < f.first + kPortsPerFamily)
            return std::string("/dev/") + f.prefix + std::to_string(number - f.first);
    return std::string();
}

std::vector<std::string> SerialPortLinks() {
    std::vector<std::string> out;
    const std::string dir = CurrentRegistryPlaces().serialById;
    std::error_code ec;
    // With the error_code forms a missing folder, usual when no such device is plugged in, ends
    // the loop at once and gives an empty list instead of an exception.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name;
        if (SystemName(it->path().string(), name)) out.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the list stable between calls.
    std::sort(out.begin(), out.end());
    return out;
}

namespace reg {

namespace {

using R = TRegistry;

struct SystemPath {
    Backed what;
    std::vector<std::string> parts;
};

// Built once, on first use. Matching folds the case, but the spelling here is what SystemChildren
// hands out.
const std::vector<SystemPath>& SystemPaths() {
    static const std::vector<SystemPath> paths = {
        {Backed::SerialPorts, {"HARDWARE", "DEVICEMAP", "SERIALCOMM"}},
        {Backed::Autostart, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Run"}},
    };
    return paths;
}

// Does `key` lie on the way to (or at) the system path; how many parts match.
bool OnPath(const KeyPath& key, const SystemPath& sp) {
    // A key shorter than the path matches as a prefix, and one without parts matches too, so
    // kLocalMachine itself counts as being on each path.
    if (key.root != kLocalMachine || key.parts.size() > sp.parts.size()) return false;
    for (size_t i = 0; i < key.parts.size(); ++i)
        if (Fold(key.parts[i]) != Fold(sp.parts[i])) return false;
    return true;
}

constexpr size_t kMaxDesktopFile = 64 * 1024;
constexpr int kMaxNameTries = 100;
const char kMarkName[] = "X-Tervan-Value";
const char kMarkCommand[] = "X-Tervan-Command";

int64_t FileTimeOf(const struct stat& st) {
    // 11644473600 is the number of seconds from 1601 to 1970. A time of 1 s and 500 ns after 1970
    // gives 11644473601 * 10000000 + 5 = 116444736010000005.
    return (static_cast<int64_t>(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100;
}

// String values of a desktop file: backslash escapes, and blanks at either
// end written as \s so that no reader trims them.
std::string EscapeDesktop(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only the outer blanks need the escape: " a b " becomes "\sa b\s".
            case ' ': out += (i == 0 || i + 1 == s.size()) ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeDesktop(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash as the last character has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        switch (n) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps both its characters, so no text is lost.
            default: out += '\\'; out += n;
        }
    }
    return out;
}

// One argument of an Exec line, in double quotes with its reserved
// characters escaped and "%" doubled.
std::string QuoteExecArg(const std::string& arg) {
    // For example, 50%"x becomes "50%%\"x" with the outer quotes included. This is the Exec
    // quoting alone; DesktopText puts the string escapes on top of it.
    std::string q = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
        if (c == '%') q += '%';
        q += c;
    }
    return q + "\"";
}

bool IsFile(const std::string& cp852Path) {
    std::error_code ec;
    return fs::is_regular_file(Cp852ToUtf8(cp852Path), ec);
}

std::string Slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Splits a command line into the program and its arguments.  The program
// is the quoted first part, else the shortest blank-ended start that names
// an existing file, else the first word; "\" in it is a folder separator.
std::vector<std::string> SplitCommand(const std::string& line) {
    std::vector<std::string> out;
    // A line of blanks gives an empty list, which AutostartSet uses to refuse the command.
    const size_t begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) return out;
    std::string s = line.substr(begin);
    size_t restAt;
    if (s[0] == '"') {
        size_t end = s.find('"', 1);
        // Without a closing quote the whole rest of the line is the program and no arguments
        // follow.
        out.push_back(Slashes(s.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
        restAt = end == std::string::npos ? s.size() : end + 1;
    } else {
        size_t firstBlank = s.find(' ');
        restAt = firstBlank == std::string::npos ? s.size() : firstBlank;
        // Tries ever longer starts, each ending before a blank. For "/opt/my app/run -q" it tests
        // "/opt/my", then "/opt/my app/run"; if the second is the first to exist, "-q" is left as
        // the argument.
        for (size_t i = firstBlank; i != std::string::npos; i = s.find(' ', i + 1))
            if (IsFile(Slashes(s.substr(0, i)))) {
                restAt = i;
                break;
            }
        out.push_back(Slashes(s.substr(0, restAt)));
    }
    std::string cur;
    bool inQuote = false, have = false;
    for (size_t i = restAt; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            // Quotes are dropped and only switch the meaning of blanks, so a"b c"d is the single
            // argument "ab cd".
            inQuote = !inQuote;
            // Set even when nothing stands between the quotes, so that "" gives an empty argument
            // instead of vanishing.
            have = true;
        } else if (c == ' ' && !inQuote) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

// A file name made of the value name: letters, digits, "_" and "-".
std::string FileStem(const std::string& name) {
    // The caller passes UTF-8 and the test goes byte by byte, so a letter of two bytes becomes
    // "__". Different names can share a stem, as "a b" and "a_b" do; AutostartSet tells them apart
    // by a number.
    std::string stem;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        stem += ok ? c : '_';
    }
    return stem.empty() ? std::string("_") : stem;
}

struct RunFile {
    fs::path path;
    std::string name;     // code page 852
    std::string command;  // code page 852
    int64_t written = 0;
};

// Reads one autostart file; false when it is not one of ours.
bool ReadRunFile(const fs::path& path, RunFile& out) {
    struct stat st{};
    // Checked before opening: a pipe could block the read, and a huge file would be read in full.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxDesktopFile))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line, group;
    bool haveName = false, haveCommand = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            group = line;
            continue;
        }
        // Keys before the first group header, or in other groups such as desktop actions, do not
        // count.
        if (group != "[Desktop Entry]") continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        // Plain blanks after "=" are layout. A blank that belongs to the value was written as \s
        // and is restored only by the unescaping below.
        value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
        if (key == kMarkName) {
            out.name = Utf8ToCp852(UnescapeDesktop(value));
            haveName = true;
        } else if (key == kMarkCommand) {
            out.command = Utf8ToCp852(UnescapeDesktop(value));
            haveCommand = true;
        }
    }
    out.path = path;
    out.written = FileTimeOf(st);
    // Both marks are needed for a file to count as ours. On false, `out` may be partly filled and
    // must not be used.
    return haveName && haveCommand;
}

// Our autostart files, one per name (the first in file-name order wins).
std::vector<RunFile> ScanRun() {
    std::vector<RunFile> found;
    const std::string dir = CurrentRegistryPlaces().autostartFolder;
    if (dir.empty()) return found;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".desktop") files.push_back(it->path());
    // Sorted before duplicates are dropped, so that the same file wins on each scan whatever the
    // directory order.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        RunFile r;
        if (!ReadRunFile(f, r)) continue;
        const std::string fold = Fold(r.name);
        if (std::none_of(found.begin(), found.end(), [&](const RunFile& x) { return Fold(x.name) == fold; }))
            found.push_back(std::move(r));
    }
    return found;
}

// The result points into `files`, so the vector must outlive it and stay unchanged.
const RunFile* FindRun(const std::vector<RunFile>& files, const std::string& name) {
    const std::string fold = Fold(name);
    for (const RunFile& r : files)
        if (Fold(r.name) == fold) return &r;
    return nullptr;
}

std::string DesktopText(const std::string& name, const std::string& command) {
    // Exec is what the session runs; the marked lines keep name and command for ReadRunFile, which
    // therefore never has to undo the Exec quoting. Exec is escaped twice, so a quote inside an
    // argument stands in the file as \\".
    std::string exec;
    for (const std::string& arg : SplitCommand(command)) {
        if (!exec.empty()) exec += ' ';
        exec += QuoteExecArg(Cp852ToUtf8(arg));
    }
    std::ostringstream o;
    o << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << EscapeDesktop(Cp852ToUtf8(name)) << "\n"
      << "Exec=" << EscapeDesktop(exec) << "\n"
      << "Terminal=false\n"
      << kMarkName << "=" << EscapeDesktop(Cp852ToUtf8(name)) << "\n"
      << kMarkCommand << "=" << EscapeDesktop(Cp852ToUtf8(command)) << "\n";
    return o.str();
}

}  // namespace

Backed BackedKey(const KeyPath& key) {
    // Equal length turns OnPath's prefix test into an exact match; keys above a backed one give
    // None here but still count in SystemKey.
    for (const SystemPath& sp : SystemPaths())
        if (key.parts.size() == sp.parts.size() && OnPath(key, sp)) return sp.what;
    return Backed::None;
}

bool SystemKey(const KeyPath& key) {
    return std::any_of(SystemPaths().begin(), SystemPaths().end(), [&](const SystemPath& sp) { return OnPath(key, sp); });
}

std::vector<std::string> SystemChildren(const KeyPath& key) {
    std::vector<std::string> out;
    for (const SystemPath& sp : SystemPaths())
        if (key.parts.size() < sp.parts.size() && OnPath(key, sp)) {
            // The component right after the key: SOFTWARE gives "Microsoft", and the bare root
            // gives "HARDWARE" and "SOFTWARE".
            const std::string& name = sp.parts[key.parts.size()];
            // Paths that share their next component would otherwise list it twice.
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    return out;
}

std::vector<Entry> SerialPortEntries() {
    std::vector<Entry> out;
    const std::string dir = CurrentRegistryPlaces().sysClassTty;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int number = SerialPortNumber(name);
        // Other terminals in the folder, such as tty0 or console, belong to no family and are
        // skipped.
        if (number == 0) continue;
        if (name.compare(0, 4, "ttyS") == 0) {
            // A registered UART slot without hardware reports port type 0.
            std::ifstream type(it->path() / "type");
            std::string t;
            // Only a readable "0" drops the port; a missing or empty type file leaves it listed.
            if (type && std::getline(type, t) && t == "0") continue;
        }
        // Text data carries its ending zero byte: ttyUSB0 gives "COM101" and a zero, 7 bytes in
        // all.
        out.push_back({"\\Device\\" + name, kText, "COM" + std::to_string(number) + '\0'});
    }
    return out;
}

Code AutostartList(std::vector<Entry>& out, int64_t& newest) {
    // Stays 0 when there are no entries. Entries are appended to `out`, which is not cleared.
    newest = 0;
    for (const RunFile& r : ScanRun()) {
        out.push_back({r.name, kText, r.command + '\0'});
        newest = std::max(newest, r.written);
    }
    return R::kOk;
}

Code AutostartSet(const Entry& entry) {
    if (entry.kind != kText) return R::kInvalidParameter;
    // Cuts at the first zero byte, the one AutostartList adds again; data without one is taken
    // whole.
    const std::string command = entry.data.substr(0, entry.data.find('\0'));
    if (SplitCommand(command).empty()) return R::kInvalidParameter;
    const std::string dir = CurrentRegistryPlaces().autostartFolder;
    if (dir.empty()) return R::kAccessDenied;
    std::error_code ec;
    // The error is not tested here: if the folder cannot be made, opening the temporary file fails
    // and gives kAccessDenied.
    fs::create_directories(dir, ec);
    const std::vector<RunFile> files = ScanRun();
    const RunFile* existing = FindRun(files, entry.name);
    // Names match without regard to case, and an existing entry keeps the spelling it was first
    // stored under.
    const std::string name = existing ? existing->name : entry.name;

    // Together with the process id this keeps the temporary names of parallel calls apart. The
    // file lies in the target folder so that rename and link stay within one file system, and its
    // ".tmp" ending hides it from ScanRun.
    static std::atomic<unsigned> sequence{0};
    const fs::path tmp =
        fs::path(dir) / (".tervan-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << DesktopText(name, command);
        // Closed before the test, since buffered text may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            return R::kAccessDenied;
        }
    }
    if (existing) {
        // The rename swaps the complete file in as one step, so a reader sees the old or the new
        // text but never half of it.
        fs::rename(tmp, existing->path, ec);
        if (ec) fs::remove(tmp, ec);
        return ec ? R::kAccessDenied : R::kOk;
    }
    // A new file never replaces one that is not ours.
    const std::string stem = FileStem(Cp852ToUtf8(entry.name));
    // For the stem "Tool" the names tried are Tool.desktop, Tool-2.desktop and so on up to
    // Tool-100.desktop.
    for (int i = 1; i <= kMaxNameTries; ++i) {
        fs::path target = fs::path(dir) / (stem + (i == 1 ? std::string() : "-" + std::to_string(i)) + ".desktop");
        // link fails when the target exists, so test and creation are one step, where a rename
        // would overwrite. On success both names refer to the same file, and removing the
        // temporary one leaves the entry in place.
        if (::link(tmp.c_str(), target.c_str()) == 0) {
            fs::remove(tmp, ec);
            return R::kOk;
        }
        // Only a taken name is worth another number; other errors would repeat for each name.
        if (errno != EEXIST) break;
    }
    fs::remove(tmp, ec);
    return R::kAccessDenied;
}

Code AutostartDelete(const std::string& name) {
    const std::vector<RunFile> files = ScanRun();
    const RunFile* r = FindRun(files, name);
    if (!r) return R::kNotFound;
    std::error_code ec;
    // A file that vanished after the scan still counts as deleted, since remove reports no error
    // for a missing path.
    fs::remove(r->path, ec);
    return ec ? R::kAccessDenied : R::kOk;
}

}  // namespace reg

}  // namespace tervan
