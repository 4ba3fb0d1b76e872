#include "core/files.h"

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
#include <filesystem>

#include "base/codepage.h"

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

// Makes a new entry beside `target` (UTF-8) under a fresh name: the folder,
// a dot and a short random tail, so that it fits whatever the target's
// name.  `make` makes the entry under the name it is given and fails with
// EEXIST when the name is taken, and another name is tried.  What `make`
// gives (-1 on failure, errno).
template <class Make>
int MakeBeside(const std::string& target, std::string& temp, Make&& make) {
    const size_t cut = target.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t tail = 0;
        if (::getrandom(&tail, sizeof tail, 0) != static_cast<ssize_t>(sizeof tail)) {
            static std::atomic<uint64_t> sequence{0};
            tail = (static_cast<uint64_t>(::getpid()) << 32) ^ ++sequence ^
                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s%016llx", kTemporary, static_cast<unsigned long long>(tail));
        temp = folder + name;
        const int fd = make(temp);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Makes a new file beside `target`: created new (O_EXCL), so nothing another
// program put there first, a symbolic link least of all, is opened or
// written through.  Its mode is 0666 less the umask.  The descriptor, -1 on
// failure (errno).
int CreateBeside(const std::string& target, std::string& temp) {
    return MakeBeside(target, temp, [](const std::string& name) {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
}

// Writes the text to a new file beside `to` (UTF-8) and renames it over
// `to`; the rename replaces the entry itself, a symbolic link too, never
// what it points to.  With `sync` the bytes are on the disk first.  On
// failure nothing is left behind and errno tells why.
bool WriteBeside(const std::string& to, const std::string& text, bool sync) {
    std::string temp;
    Fd out(CreateBeside(to, temp));
    if (!out.ok()) return false;
    bool ok = WriteAll(out.get(), text.data(), text.size()) && (!sync || ::fdatasync(out.get()) == 0);
    ok = out.Close() && ok;
    if (ok && ::rename(temp.c_str(), to.c_str()) == 0) return true;
    const int why = errno;
    ::unlink(temp.c_str());
    errno = why;
    return false;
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
    const std::string to = NativePath(target);
    Fd in(::open(NativePath(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    std::string temp;
    Fd out(CreateBeside(to, temp));
    if (!out.ok()) return false;
    bool ok = ReadAll(in.get(), [&out](const char* p, size_t n) { return WriteAll(out.get(), p, n); });
    ok = out.Close() && ok;
    if (ok && ::rename(temp.c_str(), to.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool SaveReplacing(const std::string& target, const std::string& text, bool sync) {
    return WriteBeside(NativePath(target), text, sync);
}

bool LinkReplacing(const std::string& source, const std::string& target, const std::string& text) {
    const std::string to = NativePath(target), from = NativePath(source);
    std::string temp;
    // link() does not follow a symbolic link at `from`; a name beside the
    // target, renamed over it, replaces whatever entry stands there.
    const auto second = [&from](const std::string& name) { return ::link(from.c_str(), name.c_str()); };
    if (MakeBeside(to, temp, second) == 0) {
        if (::rename(temp.c_str(), to.c_str()) == 0) return true;
        ::unlink(temp.c_str());
    }
    return WriteBeside(to, text, false);
}

bool MoveFile(const std::string& source, const std::string& target) {
    if (::rename(NativePath(source).c_str(), NativePath(target).c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    Fd in(::open(NativePath(source).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.ok()) return false;
    std::string content;
    if (!ReadAll(in.get(), [&content](const char* p, size_t n) {
            content.append(p, n);
            return true;
        }))
        return false;
    return SaveReplacing(target, content, true) && FILEDELETE(source);
}

int RemoveTemporaries(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(NativePath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kTemporary, 0) == 0 && !it->is_directory(ec) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

bool SyncFolder(const std::string& folder) {
    Fd fd(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.ok() && ::fsync(fd.get()) == 0;
}

}  // namespace tervan

namespace tervan {

WrittenFile LoadWritten(const std::string& name, int64_t largest) {
    WrittenFile out;
    // Opened once, never through a symbolic link, and without blocking on
    // a pipe or taking a terminal; everything below asks this descriptor,
    // so the name cannot be switched to another file meanwhile.
    Fd fd(::open(NativePath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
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
