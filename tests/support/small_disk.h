// A small disk for a test: a tmpfs of a given size mounted on a folder,
// filled with a filler file until it refuses a byte and freed again.
//
// Mounting needs root, or a user and mount namespace of one's own (run the
// test under `unshare -Urm`); where neither is at hand Mounted() is false
// and Why() tells what failed, for the test to skip with.  The mount is
// made in a mount namespace of the test process when one can be had, so
// that no other process sees it and it goes with the process however that
// ends; the destructor unmounts it in any case.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tervan::test {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, size_t bytes) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        PrivateMounts();
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tervan-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = "a tmpfs cannot be mounted on " + folder_.string() + " (" + std::strerror(errno) +
                   "); run the test as root or under `unshare -Urm`";
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::filesystem::path& Folder() const { return folder_; }

    // Writes the filler until the disk takes no more; true when it did
    // refuse (it is full).
    bool Fill() {
        const int fd = ::open((folder_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const std::string block(64 * 1024, 'x');
        size_t chunk = block.size();
        bool full = false;
        while (!full) {
            const ssize_t n = ::write(fd, block.data(), chunk);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (chunk > 1) {
                chunk /= 2;  // the last pages, down to the last byte
                continue;
            }
            full = n < 0 && errno == ENOSPC;
        }
        ::close(fd);
        return full;
    }
    void Free() { ::unlink((folder_ / kFiller).c_str()); }

private:
    static constexpr const char* kFiller = ".filler";

    // A mount namespace of the process's own, once, where it may have one;
    // its mounts then reach no one else.
    static void PrivateMounts() {
        static const bool once = [] {
            if (::unshare(CLONE_NEWNS) != 0) return false;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        (void)once;
    }

    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace tervan::test
