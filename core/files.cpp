#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/codepage.h"
#include "core/md5.h"

namespace tervan {

namespace {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads the file to its end, handing each piece to `sink`; false when a
// read fails or the sink refuses a piece.
template <class Sink>
bool ReadAll(int fd, Sink&& sink) {
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        if (!sink(buf, static_cast<size_t>(r))) return false;
    }
}

bool Ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The names of temporary files begin with this.
const char* const kTemporary = ".~tv";

// One name in a folder as the system call takes it; "" (errno EINVAL) for a
// text that is no single name.
std::string Leaf(const std::string& name) {
    std::string native = NativePath(name);
    if (native.empty() || native == "." || native == ".." || native.find('/') != std::string::npos ||
        native.find('\0') != std::string::npos) {
        errno = EINVAL;
        return "";
    }
    return native;
}

// Makes a new entry under a fresh name: a dot and a short random tail, so
// that it fits whatever the target's name.  `make` makes the entry under the
// name it is given and fails with EEXIST when the name is taken, and another
// name is tried.  What `make` gives (-1 on failure, errno).
template <class Make>
int MakeFresh(std::string& temp, Make&& make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t tail = 0;
        if (::getrandom(&tail, sizeof tail, 0) != static_cast<ssize_t>(sizeof tail)) {
            static std::atomic<uint64_t> sequence{0};
            tail = (static_cast<uint64_t>(::getpid()) << 32) ^ ++sequence ^
                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s%016llx", kTemporary, static_cast<unsigned long long>(tail));
        temp = name;
        const int fd = make(temp);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes a new file in the folder `dir` (`fill` writes its bytes) and
// renames it over `to`; the rename replaces the entry itself, a symbolic
// link too, never what it points to.  The new file is created new (O_EXCL),
// so nothing another program put there first is opened or written through;
// its mode is 0666 less the umask.  With `sync` the bytes are on the disk
// first.  On failure nothing is left behind and errno tells why.
template <class Fill>
bool WriteIn(int dir, const std::string& to, bool sync, Fill&& fill) {
    std::string temp;
    Fd out(MakeFresh(temp, [dir](const std::string& name) {
        return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (!out.ok()) return false;
    bool ok = fill(out.get()) && (!sync || ::fdatasync(out.get()) == 0);
    ok = out.Close() && ok;
    if (ok && ::renameat(dir, temp.c_str(), dir, to.c_str()) == 0) return true;
    const int why = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    errno = why;
    return false;
}

// Writes the whole text.
auto TextFill(const std::string& text) {
    return [&text](int fd) { return WriteAll(fd, text.data(), text.size()); };
}

// Copies what is left to read of `in`.
auto CopyFill(int in) {
    return [in](int fd) { return ReadAll(in, [fd](const char* p, size_t n) { return WriteAll(fd, p, n); }); };
}

// A path the operator or the administrator named: its folder, resolved by
// the system, and the file's name in it.
std::pair<Folder, std::string> Place(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return {Folder::Trusted("."), path};
    return {Folder::Trusted(cut == 0 ? path.substr(0, 1) : path.substr(0, cut)), path.substr(cut + 1)};
}

}  // namespace

std::string ShownPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string NativePath(const std::string& name) {
    const std::string p = ShownPath(name);
    return Ascii(p) ? p : Cp852ToUtf8(p);
}

bool SystemName(const std::string& native, std::string& name) {
    if (Ascii(native)) {
        name = native;
        return true;
    }
    name = Utf8ToCp852(native);
    return Cp852ToUtf8(name) == native;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string FILELOAD(const std::string& name) {
    Fd fd(::open(NativePath(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return "";
    struct stat st {};
    std::string out;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    ReadAll(fd.get(), [&out](const char* p, size_t n) {
        out.append(p, n);
        return true;
    });
    return out;
}

bool FILESAVE(const std::string& name, const std::string& text) {
    Fd fd(::open(NativePath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.ok()) return false;
    bool written = WriteAll(fd.get(), text.data(), text.size());
    return fd.Close() && written;
}

bool FILEDELETE(const std::string& name) { return ::unlink(NativePath(name).c_str()) == 0; }

bool FILECOPY(const std::string& source, const std::string& target) {
    Fd in(::open(NativePath(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto [dir, name] = Place(target);
    const std::string to = Leaf(name);
    return dir.Ok() && !to.empty() && WriteIn(dir.Fd(), to, false, CopyFill(in.get()));
}

bool SaveReplacing(const Folder& dir, const std::string& name, const std::string& text, bool sync) {
    const std::string to = Leaf(name);
    return !to.empty() && dir.Ok() && WriteIn(dir.Fd(), to, sync, TextFill(text));
}

bool SaveReplacing(const std::string& target, const std::string& text, bool sync) {
    auto [dir, name] = Place(target);
    return dir.Ok() && SaveReplacing(dir, name, text, sync);
}

bool LinkReplacing(const Folder& from, const std::string& source, const Folder& to, const std::string& target,
                   const std::string& text) {
    const std::string src = Leaf(source), dst = Leaf(target);
    if (src.empty() || dst.empty() || !from.Ok() || !to.Ok()) return false;
    // linkat() does not follow a symbolic link at the source; a fresh name,
    // renamed over the target, replaces whatever entry stands there.
    std::string temp;
    const auto second = [&](const std::string& name) {
        return ::linkat(from.Fd(), src.c_str(), to.Fd(), name.c_str(), 0);
    };
    if (MakeFresh(temp, second) == 0) {
        if (::renameat(to.Fd(), temp.c_str(), to.Fd(), dst.c_str()) == 0) return true;
        const int why = errno;
        ::unlinkat(to.Fd(), temp.c_str(), 0);
        errno = why;
        return false;
    }
    return WriteIn(to.Fd(), dst, false, TextFill(text));
}

bool MoveFile(const Folder& from, const std::string& source, const Folder& to, const std::string& target) {
    const std::string src = Leaf(source), dst = Leaf(target);
    if (src.empty() || dst.empty() || !from.Ok() || !to.Ok()) return false;
    if (::renameat(from.Fd(), src.c_str(), to.Fd(), dst.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    Fd in(::openat(from.Fd(), src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return WriteIn(to.Fd(), dst, true, CopyFill(in.get())) && ::unlinkat(from.Fd(), src.c_str(), 0) == 0;
}

bool RemoveFile(const Folder& dir, const std::string& name) {
    const std::string leaf = Leaf(name);
    return !leaf.empty() && dir.Ok() && ::unlinkat(dir.Fd(), leaf.c_str(), 0) == 0;
}

bool Absent(const Folder& dir, const std::string& name) {
    const std::string leaf = Leaf(name);
    struct stat st {};
    return !leaf.empty() && dir.Ok() && ::fstatat(dir.Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

int RemoveTemporaries(const Folder& dir) {
    if (!dir.Ok()) return 0;
    const int fd = ::fcntl(dir.Fd(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(listing)) {
        struct stat st {};
        if (std::strncmp(e->d_name, kTemporary, std::strlen(kTemporary)) == 0 &&
            ::fstatat(dir.Fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
            ::unlinkat(dir.Fd(), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

std::string FittingName(const Folder& dir, const std::string& wanted, int attempt) {
    const size_t limit = dir.NameMax();
    if (attempt == 0 && NativePath(wanted).size() <= limit) return wanted;
    const std::string tag = "~" + MD5(wanted).At(2).Str().substr(0, 8) +
                            (attempt > 0 ? "-" + std::to_string(attempt) : std::string());
    const size_t dot = wanted.rfind('.');
    const std::string ending = dot != std::string::npos && dot > 0 && wanted.size() - dot <= 16 ? wanted.substr(dot) : "";
    std::string front = wanted.substr(0, wanted.size() - ending.size());
    while (!front.empty() && NativePath(front + tag + ending).size() > limit) front.pop_back();
    return front + tag + ending;
}

}  // namespace tervan

namespace tervan {

WrittenFile LoadWritten(const std::string& path, int64_t largest) {
    auto [dir, name] = Place(path);
    return LoadWritten(dir, name, largest);
}

WrittenFile LoadWritten(const Folder& dir, const std::string& name, int64_t largest) {
    WrittenFile out;
    // Opened once in its folder, never through a symbolic link, and without
    // blocking on a pipe or taking a terminal; everything below asks this
    // descriptor, so the name cannot be switched to another file meanwhile.
    const std::string leaf = Leaf(name);
    Fd fd(leaf.empty() || !dir.Ok()
              ? -1
              : ::openat(dir.Fd(), leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!fd.ok()) {
        if (errno == ELOOP) {
            out.state = Written::Refused;
            out.why = "simbolicka veza";
        } else {
            out.state = errno == ENOENT || errno == ENOTDIR ? Written::Missing : Written::Unreadable;
        }
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.state = Written::Unreadable;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.state = Written::Refused;
        out.why = "nije obican fajl";
        return out;
    }
    if (st.st_nlink > 1) {
        out.state = Written::Refused;
        out.why = "fajl ima vise imena (tvrda veza)";
        return out;
    }
    if (st.st_size > largest) {
        out.state = Written::Refused;
        out.why = "prevelik fajl (" + std::to_string(st.st_size) + " bajtova)";
        return out;
    }
    // A lock another program holds (flock, or a POSIX lock that keeps
    // readers out) marks a writer at work, as dBase programs do.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            out.state = Written::Writing;
            return out;
        }
    } else {
        ::flock(fd.get(), LOCK_UN);
    }
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        out.state = Written::Writing;
        return out;
    }
    // A read lease is refused while any other process has the file open for
    // writing.  When a writer opens it while the lease is held, the kernel
    // signals the holder: SIGURG, which is ignored unless a handler is set,
    // never the default SIGIO that would end the process.
    bool leased = false;
    if (::fcntl(fd.get(), F_SETSIG, SIGURG) == 0 && ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        leased = true;
    } else if (errno == EAGAIN) {
        out.state = Written::Writing;
        return out;
    }
    // One copy of the content: as large as the file, and no larger than
    // allowed even when the file grows while it is read.
    out.content.reserve(static_cast<size_t>(st.st_size));
    bool tooLarge = false;
    bool read = ReadAll(fd.get(), [&](const char* p, size_t n) {
        if (static_cast<int64_t>(out.content.size() + n) > largest) return !(tooLarge = true);
        out.content.append(p, n);
        return true;
    });
    read = read && ::fstat(fd.get(), &st) == 0;
    if (leased) {
        // A writer that opened the file while it was read broke the lease.
        const bool kept = ::fcntl(fd.get(), F_GETLEASE) == F_RDLCK;
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        if (!kept) {
            out.content.clear();
            out.state = Written::Writing;
            return out;
        }
    }
    if (!read) {
        out.content.clear();
        out.content.shrink_to_fit();
        out.state = tooLarge ? Written::Refused : Written::Unreadable;
        if (tooLarge) out.why = "prevelik fajl";
        return out;
    }
    out.size = static_cast<int64_t>(st.st_size);
    out.stampNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.state = leased ? Written::Complete : Written::Unknown;
    return out;
}

}  // namespace tervan
