#include "app/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/startup.h"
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
    if (!Lock(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644))) return false;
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

namespace {

// A folder in which only this program's user can make names: owned by the
// user (or by root), written by nobody else.  A folder everybody may write,
// such as /tmp, would let another user take the lock's name first.
bool OnlyOurs(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           access(folder.c_str(), W_OK) == 0;
}

// Where the locks of exchange folders live: the user's runtime folder
// ($XDG_RUNTIME_DIR, else /run/user/<uid>), /run for root, else the
// program folder.
std::string LockFolder() {
    std::vector<std::string> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) candidates.emplace_back(runtime);
    candidates.push_back("/run/user/" + std::to_string(geteuid()));
    if (geteuid() == 0) candidates.emplace_back("/run");
    for (const std::string& folder : candidates)
        if (OnlyOurs(folder)) return folder;
    return ProgramFolder();
}

}  // namespace

std::string InstanceLock::FolderLockFile(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) path = std::filesystem::absolute(folder, ec).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Every copy of the program run by this user names the same path the
    // same way, whatever its program folder.
    return LockFolder() + "/tervan-" + MD5(text).At(2).Str() + ".lock";
}

bool InstanceLock::AcquireFolder(const std::string& folder) {
    if (fd_ >= 0) return true;
    const std::string file = FolderLockFile(folder);
    // Read access is enough for flock.  Never through a symbolic link; the
    // file's mode follows the umask.
    if (!Lock(open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644))) return false;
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
