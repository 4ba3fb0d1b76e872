#include "app/config.h"

#include <pwd.h>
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

namespace tervan {

namespace {

const char* const kGreska = "Gre\xE7ka";  // "Greška"

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

int ClampPosition(long long v) { return static_cast<int>(std::clamp<long long>(v, kAlphaMin, kAlphaMax)); }

}  // namespace

std::string DefaultExchangeFolder() {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) h = "/tmp";
    // The home comes from the system in UTF-8; the folder is a text of the system.
    return Utf8ToCp852(h) + "/Tervan";
}

std::string PostavkaFile(const std::string& programFolder) { return programFolder + "/Postavka.cfg"; }

std::string PostavkaMissing(const std::string& file) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(NativePath(file), ec)) return "";
    return "Nema fajla pode\xE7" "avanja " + file;
}

DriverRef MakeNamingPostavka(const std::function<DriverRef()>& make, const std::string& programFolder) {
    try {
        return make();
    } catch (const std::exception& e) {
        const std::string missing = PostavkaMissing(PostavkaFile(programFolder));
        if (missing.empty()) throw;
        throw std::runtime_error(std::string(e.what()) + "\r\n" + missing);
    }
}

Postavka PanelDefaults() {
    return {"Test_Test", "ANSI", "LAT", "NAZIV", "", "1200", "TERVAN", DefaultExchangeFolder(), kAlphaMin};
}

Postavka StartupDefaults() { return {"", "", "", "", "0", "0", "TERVAN", DefaultExchangeFolder(), kAlphaMin}; }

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
    errno = 0;
    if (SaveReplacing(file, OemToAnsi(PostavkaLine(p)))) return true;
    const std::string reason = std::strerror(errno ? errno : EIO);
    ShowBox({BoxKind::Alert, "Postavke nije mogu\x86" "e snimiti u " + file + "\r\n" + Utf8ToCp852(reason), kGreska, 1});
    return false;
}

namespace {

// The settings are one line of a few hundred bytes; of a file that is
// something else, no more than its first kLargestSettings bytes are read.
constexpr std::streamsize kLargestSettings = 64 * 1024;
std::string SettingsText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(kLargestSettings), '\0');
    in.read(text.data(), kLargestSettings);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

Postavka PostavkaRead(const std::string& file, const Postavka& defaults) {
    Postavka p = defaults;
    const std::filesystem::path path = NativePath(file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return p;
    std::string text = ReplaceAll(SettingsText(path), "\r\n", "\r");
    std::replace(text.begin(), text.end(), '\r', ';');
    text = AnsiToOem(text);
    if (text.empty()) return p;

    Value items = PARSESTRING(Value(text));
    std::string* fields[] = {&p.model, &p.ucset, &p.icset, &p.naziv, &p.port, &p.speed, &p.format, &p.folder};
    const size_t n = items.Len();
    for (size_t i = 0; i < 8 && i < n; ++i) *fields[i] = TrimBlanks(items.At(i + 1).Str());
    if (n >= 9) p.position = ClampPosition(ParseNumber(items.At(9).Str()).Int());
    p.position = ClampPosition(p.position);
    return p;
}

Value PortSetting(const std::string& port) {
    return port.find('/') != std::string::npos ? Value(port) : ParseNumber(port);
}

int AlphaOf(int position) { return kAlphaMax - ClampPosition(position) + kAlphaMin; }

void PostavkaApply(const std::string& file, TType& sysApp) {
    if (const std::string missing = PostavkaMissing(file); !missing.empty())
        LogLine(missing + ": model ure\xD0" "aja nije zadat");
    PostavkaToSysApp(PostavkaRead(file, StartupDefaults()), sysApp);
}

void PostavkaToSysApp(const Postavka& p, TType& sysApp) {
    sysApp.Set("PosModel", Value(p.model));
    sysApp.Set("PosUCSet", Value(p.ucset));
    sysApp.Set("PosICSet", Value(p.icset));
    sysApp.Set("PosNaziv", Value(p.naziv));
    sysApp.Set("PosPort", PortSetting(p.port));
    sysApp.Set("PosSpeed", ParseNumber(p.speed));
    sysApp.Set("PosFormat", Value(p.format));
    sysApp.Set("PosPath", Value(p.folder));
    sysApp.Set("Alpha", Value(AlphaOf(p.position)));
}

}  // namespace tervan
