#include "app/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/codepage.h"
#include "core/files.h"

namespace tervan {

namespace {

// The mode of a lock file in a folder of mode `folder`: open to exactly
// those who may write the folder (root aside).
mode_t LockMode(mode_t folder) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if (folder & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (folder & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_ = Folder();
    name_.clear();
}

bool InstanceLock::LockIn(const Folder& folder, const std::string& name, bool writePid) {
    busy_ = false;
    struct stat dir {};
    if (!folder.Stat(dir)) {
        error_ = folder.Ok() ? Utf8ToCp852(std::strerror(errno)) : folder.Why();
        return false;
    }
    const std::string& native = name;
    const mode_t mode = LockMode(dir.st_mode);
    // Never through a symbolic link, never blocking on a pipe put there.
    const int common = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder.Fd(), native.c_str(), (writePid ? O_RDWR : O_RDONLY) | common, mode);
    if (fd < 0 && writePid && errno == EACCES) {
        // Another user's lock file that this one may read: locking needs no more.
        writePid = false;
        fd = ::openat(folder.Fd(), native.c_str(), O_RDONLY | common, mode);
    }
    if (fd < 0) {
        error_ = errno == ELOOP ? std::string("simbolicka veza") : Utf8ToCp852(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        error_ = S_ISREG(st.st_mode) ? "fajl ima vise imena (tvrda veza)" : "nije obican fajl";
        ::close(fd);
        return false;
    }
    // A file this user (or root) made gets the folder's owner and group and
    // the mode of its writers; another user's file is left as it is.
    if (TrustedOwner(st.st_uid)) {
        if (::geteuid() == 0) {
            if (::fchown(fd, dir.st_uid, dir.st_gid) != 0) {
                // The mode below still keeps readers out.
            }
        } else if (st.st_gid != dir.st_gid && ::fchown(fd, static_cast<uid_t>(-1), dir.st_gid) != 0) {
            // Not a member of the folder's group: the file keeps its own.
        }
        if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
            // Root's file as another user: left as it is.
        }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        error_ = busy_ ? "held by another process" : Utf8ToCp852(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // The holder's process id, for whoever looks.
    if (writePid && ::ftruncate(fd, 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::write(fd, pid.data(), pid.size()) < 0) {
            // The lock stands without it.
        }
    }
    error_.clear();
    fd_ = fd;
    folder_ = folder.Below("");
    name_ = name;
    return true;
}

bool InstanceLock::Acquire(const std::string& file) {
    if (fd_ >= 0) return true;
    const size_t cut = file.find_last_of('/');
    const Folder folder = Folder::TrustedNative(cut == std::string::npos ? "." : file.substr(0, cut == 0 ? 1 : cut));
    return LockIn(folder, cut == std::string::npos ? file : file.substr(cut + 1), true);
}

bool InstanceLock::AcquireFolder(const Folder& folder) {
    if (fd_ >= 0) return true;
    return LockIn(folder, kFolderLock, false);
}

bool InstanceLock::StillHeld() const {
    if (fd_ < 0 || !folder_.Ok()) return false;
    struct stat held {}, now {};
    return ::fstat(fd_, &held) == 0 &&
           ::fstatat(folder_.Fd(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

}  // namespace tervan
