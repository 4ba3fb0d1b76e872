#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace

std::string NativePath(const std::string& name) {
    std::string p = name;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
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

    const std::string temp = to + ".~" + std::to_string(::getpid());
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.ok()) return false;
    bool ok = ReadAll(in.get(), [&out](const char* p, size_t n) { return WriteAll(out.get(), p, n); });
    ok = out.Close() && ok;
    if (ok && ::rename(temp.c_str(), to.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace tervan
