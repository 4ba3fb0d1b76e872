// Inside of the registry: the key store in SQLite files and the keys that
// the system answers (serial ports, autostart entries).  TRegistry talks to
// the functions at the end of this header; each one is a whole operation in
// its own transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervan::reg {

using Code = int64_t;

// Root handle values.
constexpr int64_t kClassesRoot = 0x80000000LL;
constexpr int64_t kCurrentUser = 0x80000001LL;
constexpr int64_t kLocalMachine = 0x80000002LL;
constexpr int64_t kUsers = 0x80000003LL;
constexpr int64_t kCurrentConfig = 0x80000005LL;
constexpr int64_t kDynData = 0x80000006LL;

// Value kinds.
constexpr uint32_t kNone = 0;
constexpr uint32_t kText = 1;
constexpr uint32_t kExpandText = 2;
constexpr uint32_t kBinary = 3;
constexpr uint32_t kNumber32 = 4;
constexpr uint32_t kMultiText = 7;

// Longest key name and value name kept.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

struct Entry {
    std::string name;
    uint32_t kind = 0;
    std::string data;
};

struct SubKey {
    std::string name;
    int64_t written = 0;
};

struct KeyInfo {
    int64_t subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
    int64_t written = 0;  // file time
};

struct KeyPath {
    int64_t root = 0;
    std::vector<std::string> parts;
};

// Splits a subkey path at "\"; false on an empty component or a name too long.
bool SplitPath(const std::string& sub, std::vector<std::string>& parts);

// The form under which names are compared: upper case, code page 852
// letters included.
std::string Fold(const std::string& name);

// The wall clock as a file time (100 ns since 1601-01-01 UTC).
int64_t FileTimeNow();

// --- whole operations (result: 0 or a TRegistry::Code) ---
// The key's information; kNotFound when it does not exist.
Code QueryKey(const KeyPath& key, KeyInfo& info);
// Creates the key and every missing key above it.
Code CreateKey(const KeyPath& key, KeyInfo& info);
// The value when `found`; the result tells whether the key could be opened.
Code GetEntry(const KeyPath& key, const std::string& name, Entry& out, bool& found, KeyInfo& info);
Code SetEntry(const KeyPath& key, const Entry& entry, KeyInfo& info);
Code DeleteEntry(const KeyPath& key, const std::string& name, KeyInfo& info);
// Deletes the subkey at `sub` below the key; refused while it has subkeys.
Code DeleteSubKey(const KeyPath& key, const std::vector<std::string>& sub, KeyInfo& info);
// Subkeys and values in enumeration order (sorted by folded name).
Code ListSubKeys(const KeyPath& key, std::vector<SubKey>& out, KeyInfo& info);
Code ListEntries(const KeyPath& key, std::vector<Entry>& out, KeyInfo& info);

// --- keys the system answers ---
enum class Backed { None, SerialPorts, Autostart };
// What backs this key, when anything does.
Backed BackedKey(const KeyPath& key);
// True for a backed key and every key above one: they always exist and
// cannot be deleted.
bool SystemKey(const KeyPath& key);
// Names of the system keys directly below this key.
std::vector<std::string> SystemChildren(const KeyPath& key);

// Serial ports found in the tty class folder: "\Device\<tty>" = "COM<n>".
std::vector<Entry> SerialPortEntries();
// Autostart entries written by this program.
Code AutostartList(std::vector<Entry>& out, int64_t& newest);
Code AutostartSet(const Entry& entry);
Code AutostartDelete(const std::string& name);

}  // namespace tervan::reg
