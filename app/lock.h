// Exclusive locks that keep two copies of the program apart: one on a file
// in the program folder (taken before anything else at start), one in the
// exchange folder for as long as supervision watches it.  The locks are
// advisory (flock) and go with the process however it ends.
//
// Each lock is a file in the folder it guards, made by the program and
// opened through the folder's descriptor, never through a symbolic link,
// and used only when it is an ordinary file with one name.  Whatever path
// reaches the folder (another path, a link, a bind mount), whoever runs
// the program and in whatever environment, it is the same file, so a
// second copy finds it taken.  Only those who may write the folder can
// open it, so nobody else can take it first and keep the program from its
// work: a file the program's user (or root) made is given the folder's
// owner and group and is readable and writable by the owner, by the group
// when the group may write the folder, and by others only when they may
// write it too.  Who cannot write the folder cannot make the file either.
#pragma once

#include <string>

#include "core/folder.h"

namespace tervan {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock file of an exchange folder, in the folder itself.
    static constexpr const char* kFolderLock = ".Tervan.lock";

    // Locks `file`, creating it when missing, and writes the process id into
    // it (where this user may write it).  Its folder is the one the system
    // resolves.  True when this object now holds the lock; false when
    // another holder has it (Busy()) or the file cannot be used (Error()
    // tells).
    bool Acquire(const std::string& file);
    // Locks the folder: its lock file kFolderLock, made when missing.
    bool AcquireFolder(const Folder& folder);
    // True while the file this object locked is still the one at its name
    // in its folder (someone may have deleted or replaced it meanwhile).
    bool StillHeld() const;
    void Release();

    bool Held() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }
    // True when the refusal came from another holder of the lock.
    bool Busy() const { return busy_; }

private:
    // `name` as the file system names it.
    bool LockIn(const Folder& folder, const std::string& name, bool writePid);

    int fd_ = -1;
    Folder folder_;  // the folder the lock file lies in
    std::string name_;  // as the file system names it
    bool busy_ = false;
    std::string error_;
};

}  // namespace tervan
