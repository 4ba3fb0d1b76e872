#include "app/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/md5.h"

namespace tervan {

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    file_.clear();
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
    file_ = file;
    // The holder's process id, for whoever looks.
    if (ftruncate(fd_, 0) == 0) {
        std::string pid = std::to_string(getpid()) + "\n";
        if (write(fd_, pid.data(), pid.size()) < 0) {
            // The lock stands without it.
        }
    }
    return true;
}

std::string InstanceLock::FolderLockFile(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) path = std::filesystem::absolute(folder, ec).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Every copy of the program names the same path the same way, whoever
    // runs it: a fixed folder, not $TMPDIR.
    return "/tmp/tervan-" + MD5(text).At(2).Str() + ".lock";
}

bool InstanceLock::AcquireFolder(const std::string& folder) {
    if (fd_ >= 0) return true;
    const std::string file = FolderLockFile(folder);
    // Read access is enough for flock; a file another user made stays usable.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        const mode_t mask = umask(0);
        fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        umask(mask);
    }
    if (!Lock(fd)) return false;
    file_ = file;
    return true;
}

bool InstanceLock::StillHeld() const {
    if (fd_ < 0) return false;
    struct stat held {}, now {};
    return fstat(fd_, &held) == 0 && stat(file_.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

}  // namespace tervan
