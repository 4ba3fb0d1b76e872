// Exclusive locks that keep two copies of the program apart: one on a file
// in the program folder (taken before anything else at start), one on the
// exchange folder's path for as long as supervision watches it.  The locks
// are advisory (flock) and go with the process however it ends.  Their
// files lie where no other user can make names (another user could
// otherwise take a lock's name first and keep the program from its work)
// and are never opened through a symbolic link.
#pragma once

#include <string>

namespace tervan {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Locks `file`, creating it when missing, and writes the process id into
    // it.  True when this object now holds the lock; false when another
    // holder has it (Busy()) or the file cannot be opened (Error() tells).
    bool Acquire(const std::string& file);
    // Locks the path of a folder (given as the system takes it): a lock file
    // named after the folder's absolute path in the user's runtime folder
    // ($XDG_RUNTIME_DIR or /run/user/<uid>; /run for root; the program
    // folder where there is none), so that the lock stays with the path when
    // the folder is deleted and made again.
    bool AcquireFolder(const std::string& folder);
    // True while the file this object locked is still the one at its path
    // (someone may have deleted it meanwhile).
    bool StillHeld() const;
    void Release();

    // The lock file of a folder's path.
    static std::string FolderLockFile(const std::string& folder);

    bool Held() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }
    // True when the refusal came from another holder of the lock.
    bool Busy() const { return busy_; }

private:
    bool Lock(int fd);

    int fd_ = -1;
    std::string file_;
    bool busy_ = false;
    std::string error_;
};

}  // namespace tervan
