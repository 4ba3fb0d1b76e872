// Registry access.  A TRegistry object stands for one key named by a path
// such as "HKEY_CURRENT_USER\Control Panel\International".  The keys live in
// a store of our own (SQLite files): HKEY_CURRENT_USER in a per-user file
// under the user's configuration folder, the other roots in a file in the
// program folder.  Three keys are answered by the system itself:
//   HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM lists the serial ports,
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run holds
//     start-with-the-session entries (XDG autostart files),
//   HKEY_CURRENT_USER\Control Panel\International is seeded with the
//     regional settings the program works with.
// No key is kept open between operations: every operation opens the store,
// does its work in one transaction and closes it, so changes made by other
// objects or processes are seen at the next call.  Nothing raises or shows
// a message; failures come back as the operation's result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/value.h"

namespace tervan {

namespace reg {
struct KeyInfo;
struct KeyPath;
}

// Where the registry keeps and finds things.  Empty members take their
// defaults: the program folder is $TERVAN_HOME, else the folder of the
// executable; the configuration home is $XDG_CONFIG_HOME, else ~/.config;
// the tty class folder is /sys/class/tty; the autostart folder is
// <configuration home>/autostart; the stable serial names are in
// /dev/serial/by-id.
struct RegistryPlaces {
    std::string programFolder;
    std::string configHome;
    std::string sysClassTty;
    std::string autostartFolder;
    std::string serialById = {};
};
// Installs the places (tests point them at temporary folders).
void SetRegistryPlaces(const RegistryPlaces& places);
// The places in force, defaults filled in.
RegistryPlaces CurrentRegistryPlaces();
// The store files of HKEY_CURRENT_USER and of the other roots.
std::string UserRegistryFile();
std::string MachineRegistryFile();
// Reads each store file that is there through once.  A damaged one (here
// or at any later read) is told once, in a notice that names the file and
// says that the settings it holds fell back to the built-in values (a
// device password among them); the store itself is left as it is.
void CheckRegistryStores();

// Serial port numbers as the port list shows them: ttyS<k> is k + 1,
// ttyUSB<k> is 101 + k, ttyACM<k> is 201 + k (k from 0 to 99).
// 0 for a name outside these ranges.
int SerialPortNumber(const std::string& ttyName);
// The device path of a port number ("/dev/ttyUSB0" for 101); "" when the
// number is outside the ranges above.
std::string SerialPortDevice(int number);

// The stable names of the serial devices plugged in (the links in
// /dev/serial/by-id, e.g. "/dev/serial/by-id/usb-FTDI_..._A50285BI-if00-port0"),
// as texts of the system, in name order; a name with no form in code page
// 852 is left out.  They stay the same whatever ttyUSB number the adapter
// gets.
std::vector<std::string> SerialPortLinks();

// Position (from 1) of the given occurrence of `search` in `text`,
// overlapping occurrences counted; 0 when there are fewer (always for
// occurrence 0 or an empty search text); -1 for a negative occurrence.
int64_t ATNUM(const std::string& search, const std::string& text, int64_t occurrence);

// The self-describing byte form of a Value kept in binary values: NIL,
// texts, numbers (with their places), dates, logicals and arrays of them.
// Serialize fails (false) on objects, code blocks, arrays nested deeper
// than 64 levels or holding themselves, and forms longer than 1 MiB.
// Deserialize checks every length and tag and refuses anything but one
// whole well-formed value.
bool SerializeValue(const Value& v, std::string& out);
bool DeserializeValue(const std::string& bytes, Value& out);

class TRegistry : public Object {
public:
    // Result codes kept in CallSuccess (the numbers of the platform this
    // interface comes from).
    enum Code : int64_t {
        kOk = 0,
        kNotFound = 2,
        kAccessDenied = 5,
        kInvalidHandle = 6,
        kInvalidParameter = 87,
        kBadStore = 1009,
        kStoreFailed = 1016,
    };

    TRegistry() = default;
    // A new object on which Init has run with the same arguments.
    static std::shared_ptr<TRegistry> New(const Value& path = Value(), const Value& create = Value(),
                                          const Value& keepModes = Value());

    std::string ClassName() const override { return "TRegistry"; }
    // Status, KeyName, Standard, ReadBinType, SaveStringType.
    Value GetNoIVar(const std::string& name) override;
    void SetNoIVar(const std::string& name, const Value& value) override;
    // Every public operation and property by name.
    Value Call(const std::string& method, const std::vector<Value>& args) override;

    // Puts the object on a key path (default empty), creating the key when
    // `create` is true; `keepModes` true keeps the read and write modes.
    TRegistry& Init(const Value& path = Value(), const Value& create = Value(), const Value& keepModes = Value());
    // Creates the key when Status is false.
    TRegistry& Create();
    Value Destroy();

    bool NewKey(const Value& name = Value(), const Value& returnBack = Value());
    bool DelKey(const Value& name);
    Value GetValue(const Value& name);
    bool SetValue(const Value& name, const Value& value);
    bool DelValue(const Value& name);
    Value KeyList();
    bool MoveUp();
    bool MoveDown(const Value& name = Value());
    Value ValueList(const Value& withData = Value());

    // Properties: NIL reads, another Value sets first.
    Value Standard(const Value& set = Value());
    Value ReadBinType(const Value& set = Value());
    Value SaveStringType(const Value& set = Value());
    bool Status() const { return status_; }
    std::string KeyName() const;

    // Key information as the last successful query left it.
    int64_t CallSuccess() const { return callSuccess_; }
    int64_t SubKeys() const { return subKeys_; }
    int64_t MaxSubKeyLen() const { return maxSubKeyLen_; }
    int64_t Values() const { return values_; }
    int64_t MaxValueNameLen() const { return maxValueNameLen_; }
    int64_t MaxValueLen() const { return maxValueLen_; }
    // 100-nanosecond intervals since 1601-01-01 UTC, and its 8 little-endian bytes.
    int64_t LastWriteTime() const { return lastWriteTime_; }
    const std::string& LastWriteTimeBytes() const { return lastWriteBytes_; }
    int64_t Root() const { return hkey_; }
    const std::string& SubPath() const { return key_; }

private:
    // Runs one operation on the object's key: refused when the object has no
    // usable key; the code lands in CallSuccess, the key's information is
    // taken on success.
    bool Operate(const std::function<int64_t(const reg::KeyPath&, reg::KeyInfo&)>& op);
    void ResetInfo();
    void TakeInfo(const reg::KeyInfo& info);
    void SetWriteTime(int64_t filetime);
    Value Convert(uint32_t kind, const std::string& data) const;
    bool Ready() const { return loaded_ && hkey_ != 0; }

    int64_t hkey_ = 0;
    std::string key_;
    bool status_ = false;
    bool loaded_ = false;
    int64_t callSuccess_ = 0;
    int64_t subKeys_ = 0, maxSubKeyLen_ = 0, values_ = 0, maxValueNameLen_ = 0, maxValueLen_ = 0;
    int64_t lastWriteTime_ = 0;
    std::string lastWriteBytes_;
    std::string readMode_;
    std::string writeMode_;
};

// One-call access to one value of the key at `path`; a missing key is
// created first.  REGREADENTRY gives "" where GetValue gives NIL.
Value REGREADENTRY(const Value& path, const Value& name);
Value REGWRITEENTRY(const Value& path, const Value& name, const Value& value);
Value REGDELETEENTRY(const Value& path, const Value& name);

}  // namespace tervan
