// Exclusive locks that keep two copies of the program apart: one on a file
// in the program folder (taken before anything else at start), one on the
// exchange folder for as long as supervision watches it.  The locks are
// advisory (flock) and go with the process however it ends.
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
    // The same for an existing folder; nothing is written into it.
    bool AcquireFolder(const std::string& folder);
    void Release();

    bool Held() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }
    // True when the refusal came from another holder of the lock.
    bool Busy() const { return busy_; }

private:
    bool Lock(int fd);

    int fd_ = -1;
    bool busy_ = false;
    std::string error_;
};

}  // namespace tervan
