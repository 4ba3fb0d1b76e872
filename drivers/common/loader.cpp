/*
 * Driver libraries are opened here, checked and turned into a table from upper-case model name to
 * factory function. LoadFolders passes folders to LoadFolder, which gathers candidate names and
 * hands them in sorted order to LoadLibrary, where a file is either taken or recorded through
 * Skip. Create then cuts the factory name out of a configured model, looks it up and calls the
 * factory. Lookups see just what was loaded before them, so loading comes first.
 */
#include "drivers/common/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "drivers/common/driver_abi.h"

namespace tervan {

namespace fs = std::filesystem;

DriverNotFound::DriverNotFound(const std::string& model)
    : DriverError("Nema drajvera za model \"" + model + "\""), model_(model) {}

// The part ends at a second "_" when there is one: "Galeb_Fp550" and "Galeb_Fp550_X" both give
// "Fp550". With first at 5 and second at 11, the length is 11 - 5 - 1 = 5.
std::string FactoryNameOf(const std::string& configuredModel) {
    size_t first = configuredModel.find('_');
    if (first == std::string::npos) return "";
    size_t second = configuredModel.find('_', first + 1);
    std::string part = configuredModel.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return TrimBlanks(part);
}

// This gives back the one reference held per library. The code stays mapped all the same, because
// LoadLibrary marked it RTLD_NODELETE, so factories handed out earlier can still be called.
DriverLoader::~DriverLoader() {
    for (auto& lib : libraries_) dlclose(lib.handle);
}

// Names are gathered first and loaded afterwards, since a directory is read in no fixed order and
// the order decides which library wins a model name offered twice. A read error ends the gathering
// and is logged, but files found before it are still loaded.
size_t DriverLoader::LoadFolder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool taken = std::any_of(libraries_.begin(), libraries_.end(),
                                       [&](const Library& lib) { return lib.path.filename() == name; });
        // "lib.so" itself has 6 characters, so a longer name is asked for: something must stand
        // between "lib" and ".so". The size test also comes before the subtraction of 3, which
        // would wrap around for a shorter name.
        if (!taken && name.size() > 6 && name.rfind("lib", 0) == 0 && name.compare(name.size() - 3, 3, ".so") == 0 &&
            it->is_regular_file(ec))
            files.push_back(it->path());
    }
    if (ec) LogLine("Drajveri: folder " + folder.string() + " se ne moze procitati: " + ec.message());
    std::sort(files.begin(), files.end());
    size_t taken = 0;
    for (const auto& f : files)
        if (LoadLibrary(f)) ++taken;
    return taken;
}

size_t DriverLoader::LoadFolders(const std::vector<fs::path>& folders) {
    size_t taken = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].empty()) continue;
        std::error_code ec;
        // Folders are compared as file system entries, not as text, so two spellings of one folder
        // match. When the comparison fails, for instance because a folder does not exist, it
        // counts as different and LoadFolder reports the trouble.
        const bool again = std::any_of(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](const fs::path& before) { return fs::equivalent(before, folders[i], ec); });
        if (!again) taken += LoadFolder(folders[i]);
    }
    return taken;
}

// The skip is recorded even when `log` is false; the flag silences just the log line.
void DriverLoader::Skip(const fs::path& file, const std::string& reason, std::string* out, bool log) {
    if (log) LogLine("Drajveri: biblioteka " + file.string() + " preskocena: " + reason);
    skipped_.push_back({file, reason});
    if (out) *out = reason;
}

// A file passes a row of checks, and a failing one closes the handle before Skip notes the reason.
// Nothing is added to libraries_ or factories_ until the last check has passed, so a refused file
// leaves no factory behind.
bool DriverLoader::LoadLibrary(const fs::path& file, std::string* reason) {
    // The program's own libraries that are no drivers are never opened as
    // candidates: the window toolkit behind the dialog library, for one,
    // leaves memory behind when it is loaded and unloaded again.
    static const char* const programLibraries[] = {"libtvbase.so", "libDabrel.so", "libdovavov.so", "libtvui.so",
                                                   "libzodevu.so"};
    for (const char* own : programLibraries)
        if (file.filename() == own) {
            Skip(file, "nije drajver (biblioteka programa)", reason, false);
            return false;
        }
    // Clears an error left by an earlier call, so that the text read after a failed dlopen belongs
    // to this file.
    dlerror();
    // The program's own libraries (the core, the database layer) lie in the
    // same folder and are loaded already; they are no drivers and not worth
    // a line in the log.
    void* resident = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing but still adds a reference when the library is resident, so it is
    // given back at once. From here on `resident` serves as a yes or no and is not used as a
    // handle.
    if (resident) dlclose(resident);
    // RTLD_NOW resolves the functions at once, so a missing one fails here and not in the middle
    // of a device's work. RTLD_LOCAL keeps a driver's symbols, the equally named entry among them,
    // out of the lookups of libraries loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        Skip(file, std::string("ne moze se ucitati: ") + (err ? err : "nepoznata greska"), reason);
        return false;
    }
    for (const auto& lib : libraries_) {
        if (lib.handle == handle) {  // the same library under another name, or again
            // dlopen returns the same handle for a library already open and counts one more
            // reference; this drops the extra one and leaves the first in place. LoadFolder counts
            // such a file as taken too.
            dlclose(handle);
            return true;
        }
    }
    // The entry must be the library's own, not one of a library it depends on.
    void* sym = dlsym(handle, TERVAN_DRIVER_ENTRY_NAME);
    bool own = false;
    Dl_info info{};
    struct link_map* map = nullptr;
    if (sym && dladdr(sym, &info) && info.dli_fname && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        own = std::string(info.dli_fname) == map->l_name;
    if (!own) {
        dlclose(handle);
        Skip(file, "nije drajver (nema funkcije " TERVAN_DRIVER_ENTRY_NAME ")", reason, !resident);
        return false;
    }
    const TervanDriverTable* table = reinterpret_cast<TervanDriverEntryFn>(sym)();
    if (!table) {
        dlclose(handle);
        Skip(file, "drajver ne daje tabelu modela", reason);
        return false;
    }
    // The version is checked before count and models are read, as another ABI may lay out the rest
    // of the table differently.
    if (table->abi != TERVAN_DRIVER_ABI) {
        // The table lies in the library's own memory, so the number is copied before dlclose may
        // unmap it.
        int abi = table->abi;
        dlclose(handle);
        Skip(file, "drajver je preveden za ABI verziju " + std::to_string(abi) + ", program ocekuje " +
                       std::to_string(TERVAN_DRIVER_ABI), reason);
        return false;
    }
    // A table with count 0 and no models is accepted: the library is taken but adds no factory.
    if (table->count > 0 && !table->models) {
        dlclose(handle);
        Skip(file, "drajver ne daje tabelu modela", reason);
        return false;
    }
    // Taken: the library stays resident until the process ends.
    if (void* keep = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(keep);
    libraries_.push_back({file, handle});
    for (size_t i = 0; i < table->count; ++i) {
        const TervanDriverModel& m = table->models[i];
        if (!m.name || !m.factory) continue;
        std::string key = Upper(m.name);
        // emplace leaves an existing entry alone, so the first library to offer a model keeps it.
        if (!factories_.emplace(key, m.factory).second)
            LogLine("Drajveri: model " + key + " iz " + file.string() + " vec postoji; zadrzan je prvi");
    }
    return true;
}

DriverFactory DriverLoader::Find(const std::string& model) const {
    auto it = factories_.find(Upper(model));
    return it == factories_.end() ? nullptr : it->second;
}

DriverFactory DriverLoader::Factory(const std::string& model) const {
    DriverFactory f = Find(model);
    if (!f) throw DriverNotFound(model);
    return f;
}

// The error names the whole configured model and not the part looked up, which is why Find is used
// here and not Factory.
DriverRef DriverLoader::Create(const std::string& configuredModel, const Value& port, const Value& speed,
                               const Value& cyrillic, const Value& nameMode) const {
    std::string name = FactoryNameOf(configuredModel);
    DriverFactory f = Find(name);
    if (!f) throw DriverNotFound(configuredModel);
    DriverRef device = f(port, speed, cyrillic, nameMode);
    if (!device) throw DriverError("Drajver modela \"" + configuredModel + "\" nije napravio uredjaj");
    return device;
}

std::vector<std::string> DriverLoader::Models() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : factories_) out.push_back(k);
    return out;
}

std::vector<fs::path> DriverLoader::Libraries() const {
    std::vector<fs::path> out;
    for (const auto& lib : libraries_) out.push_back(lib.path);
    return out;
}

}  // namespace tervan
