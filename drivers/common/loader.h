// Finding device drivers at run time.
//
// The program keeps its driver libraries beside itself (and in its program
// folder when that is elsewhere).  DriverLoader opens
// them with dlopen, asks each for its table (drivers/common/driver_abi.h) and
// collects the factories by model name.  A file that cannot be loaded, that
// is no driver, or that was built for another ABI version is skipped: the
// reason is kept in Skipped() and logged (except for a library the process
// had loaded already, such as the program's own core libraries).
//
// Model names are compared without regard to case.  A configured model such
// as "Galeb_Fp550" names its factory by the part after "_".  Asking for a
// model that no loaded library offers throws DriverNotFound.
//
// A driver library, once taken, stays in memory until the process ends, so
// device objects and factories stay valid whatever happens to the loader.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/device.h"

namespace tervan {

// An error of creating a device object.
class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No loaded library offers the model.
class DriverNotFound : public DriverError {
public:
    explicit DriverNotFound(const std::string& model);
    // The model name as it was asked for.
    const std::string& Model() const { return model_; }

private:
    std::string model_;
};

struct SkippedLibrary {
    std::filesystem::path path;
    std::string reason;
};

// The factory name of a configured model: the part after the first "_",
// trimmed of blanks; "" when there is no "_".
std::string FactoryNameOf(const std::string& configuredModel);

class DriverLoader {
public:
    DriverLoader() = default;
    ~DriverLoader();
    DriverLoader(const DriverLoader&) = delete;
    DriverLoader& operator=(const DriverLoader&) = delete;

    // Opens every "lib*.so" file of the folder, in name order; returns how
    // many of them were taken as driver libraries.  A file named like a
    // library taken before (from another folder) is left alone: each
    // driver is loaded once, from the first folder that has it.
    size_t LoadFolder(const std::filesystem::path& folder);
    // LoadFolder for each folder in turn; a folder that is one named before
    // is not read again.
    size_t LoadFolders(const std::vector<std::filesystem::path>& folders);
    // Opens one library file; true when it was taken (or had been already).
    // On false, `reason` (when given) tells why.
    bool LoadLibrary(const std::filesystem::path& file, std::string* reason = nullptr);

    // The factory of a model name, case ignored; nullptr when none.
    DriverFactory Find(const std::string& model) const;
    // As Find, but a model without a factory throws DriverNotFound.
    DriverFactory Factory(const std::string& model) const;
    // A new device object of a configured model ("Maker_Model") made by its
    // factory with the four settings; throws DriverNotFound, or DriverError
    // when the factory makes nothing.
    DriverRef Create(const std::string& configuredModel, const Value& port, const Value& speed,
                     const Value& cyrillic, const Value& nameMode) const;

    // Upper-case model names, sorted.
    std::vector<std::string> Models() const;
    // Paths of the driver libraries taken, in loading order.
    std::vector<std::filesystem::path> Libraries() const;
    const std::vector<SkippedLibrary>& Skipped() const { return skipped_; }

private:
    struct Library {
        std::filesystem::path path;
        void* handle = nullptr;
    };
    void Skip(const std::filesystem::path& file, const std::string& reason, std::string* out, bool log = true);

    std::vector<Library> libraries_;
    std::map<std::string, DriverFactory> factories_;  // upper-case model -> factory
    std::vector<SkippedLibrary> skipped_;
};

}  // namespace tervan
