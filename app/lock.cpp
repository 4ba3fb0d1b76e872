#include "app/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tervan {

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool InstanceLock::Lock(int fd) {
    busy_ = false;
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        error_ = busy_ ? "held by another process" : std::strerror(errno);
        close(fd);
        return false;
    }
    error_.clear();
    fd_ = fd;
    return true;
}

bool InstanceLock::Acquire(const std::string& file) {
    if (fd_ >= 0) return true;
    if (!Lock(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))) return false;
    // The holder's process id, for whoever looks.
    if (ftruncate(fd_, 0) == 0) {
        std::string pid = std::to_string(getpid()) + "\n";
        if (write(fd_, pid.data(), pid.size()) < 0) {
            // The lock stands without it.
        }
    }
    return true;
}

bool InstanceLock::AcquireFolder(const std::string& folder) {
    if (fd_ >= 0) return true;
    return Lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace tervan
