#include "core/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/log.h"
#include "core/files.h"

namespace tervan {

namespace {

// A walk follows at most this many links, as the system itself does.
constexpr int kMostLinks = 40;

std::string Reason(int error) { return Utf8ToCp852(std::strerror(error)); }

// The pieces of a path as the file system takes it ("/" between them).
std::vector<std::string> Parts(const std::string& native) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= native.size()) {
        const size_t cut = std::min(native.find('/', from), native.size());
        std::string part = native.substr(from, cut - from);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        from = cut + 1;
    }
    return parts;
}

int OpenRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The folder a walk reached, opened for reading where this user may (its
// listing, its sync); else it stays a path, in which files can still be
// made, renamed and removed.
int Readable(int fd) {
    if (fd < 0) return fd;
    const int read = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (read < 0) return fd;
    ::close(fd);
    return read;
}

// One walk along a path, part by part, with the links it follows.
class Walk {
public:
    // Walks `native` from the folder `start` (taken over).  The folder
    // reached, or -1 with `why`.  `shown` is the path walked so far, as the
    // log names it (UTF-8).
    int From(int start, const std::string& native, std::string shown, bool make) {
        int at = start;
        for (const std::string& part : Parts(native)) {
            if (!shown.empty() && shown.back() != '/') shown += '/';
            shown += part;
            const int next = Step(at, part, shown, make);
            ::close(at);
            if (next < 0) return -1;
            at = next;
        }
        return at;
    }

    std::string why;
    std::vector<std::string> made;  // the folders made, from the top (code page 852)

private:
    // One part: opened as a path only (a folder on the way needs no more
    // than the right to pass through it), without following a link.
    int Step(int at, const std::string& part, const std::string& shown, bool make) {
        int fd = -1;
        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
            fd = ::openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 || errno != ENOENT || !make || part == "..") break;
            // Made here and opened without following a link: a folder
            // swapped for a link meanwhile is judged below like any other.
            if (::mkdirat(at, part.c_str(), 0777) == 0) {
                made.push_back(Utf8ToCp852(shown));
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) return Fail(shown, Reason(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int why = errno;
            ::close(fd);
            return Fail(shown, Reason(why));
        }
        if (S_ISDIR(st.st_mode)) return fd;
        // A link: the one held here, so its owner and its text are read from
        // one and the same link, whatever is put at its name meanwhile.
        std::string target(4096, '\0');
        ssize_t n = -1;
        if (S_ISLNK(st.st_mode) && TrustedOwner(st.st_uid)) n = ::readlinkat(fd, "", target.data(), target.size());
        ::close(fd);
        if (!S_ISLNK(st.st_mode)) return Fail(shown, "nije folder");
        if (!TrustedOwner(st.st_uid))
            return Fail(shown, "simbolicka veza korisnika " + std::to_string(st.st_uid) + " se ne prati");
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return Fail(shown, "simbolicka veza se ne moze procitati");
        if (++links_ > kMostLinks) return Fail(shown, "previse simbolickih veza");
        target.resize(static_cast<size_t>(n));
        const int start = target[0] == '/' ? OpenRoot() : ::fcntl(at, F_DUPFD_CLOEXEC, 0);
        if (start < 0) return Fail(shown, Reason(errno));
        // What an administrator's link names is theirs: it is not made.
        return From(start, target, shown + " -> " + (target[0] == '/' ? "/" : ""), false);
    }

    int Fail(const std::string& shown, const std::string& reason) {
        if (why.empty()) why = Utf8ToCp852(shown) + ": " + reason;
        return -1;
    }

    int links_ = 0;
};

}  // namespace

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool Usable(const std::string& folder, const Folder& opened) {
    static LogOnce reports;
    const std::string subject = "Folder " + ShownPath(folder);
    if (opened.Ok()) {
        reports.Clear(subject, subject + " ponovo se koristi");
        return true;
    }
    reports.Report(subject, subject + " se ne koristi: " + opened.Why());
    return false;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), where_(std::move(other.where_)), why_(std::move(other.why_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        where_ = std::move(other.where_);
        why_ = std::move(other.why_);
    }
    return *this;
}

Folder Folder::Open(const std::string& path, bool make, std::vector<std::string>* made) {
    if (made) made->clear();
    const std::string native = NativePath(path);
    if (native.empty()) return Folder(-1, "", "folder nije zadat");
    const bool absolute = native[0] == '/';
    const int start = absolute ? OpenRoot() : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) return Folder(-1, native, ShownPath(path) + ": " + Reason(errno));
    Walk walk;
    const int fd = Readable(walk.From(start, native, absolute ? "/" : "", make));
    if (made) *made = walk.made;
    return Folder(fd, native, walk.why);
}

Folder Folder::Trusted(const std::string& path) { return TrustedNative(NativePath(path)); }

Folder Folder::TrustedNative(const std::string& native) {
    const int fd = ::open(native.empty() ? "." : native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Folder(fd, native, fd < 0 ? Utf8ToCp852(native) + ": " + Reason(errno) : std::string());
}

Folder Folder::Below(const std::string& relative, bool make) const {
    const std::string native = NativePath(relative);
    const std::string where = where_ + (native.empty() || native[0] == '/' ? "" : "/") + native;
    if (fd_ < 0) return Folder(-1, where, why_);
    const std::vector<std::string> parts = Parts(native);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return Folder(-1, where, Utf8ToCp852(where) + ": nedozvoljen deo putanje");
    const int start = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (start < 0) return Folder(-1, where, Utf8ToCp852(where) + ": " + Reason(errno));
    Walk walk;
    const int fd = Readable(walk.From(start, native, where_, make));
    return Folder(fd, where, walk.why);
}

bool Folder::Stat(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

size_t Folder::NameMax() const {
    const long max = fd_ >= 0 ? ::fpathconf(fd_, _PC_NAME_MAX) : -1;
    return max > 0 ? static_cast<size_t>(max) : 255;
}

bool Folder::Sync() const { return fd_ >= 0 && ::fsync(fd_) == 0; }

}  // namespace tervan
