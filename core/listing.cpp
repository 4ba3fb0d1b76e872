/*
 * Reads a folder through one opened descriptor: the names come from it, and each status is asked
 * relative to it. A name goes from UTF-8 to code page 852, through the mask, then through checks
 * on its form and file type. What passes becomes a row; what fails a check goes, with a reason, to
 * the caller's refusals if wanted. Rows come back sorted, refusals in the order the folder gave
 * them.
 */
#include "core/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "base/codepage.h"
#include "core/files.h"
#include "core/folder.h"

namespace tervan {

namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// On a mismatch the last "*" takes one more character and matching resumes just after it. For
// "A*B" against "AXBB" the star grows from nothing to "X", then to "XB" when the mask ends too
// early, and the last "B" matches.
bool Match(const char* m, const char* n) {
    // Iterative wildcard match with one back-tracking point for the last "*".
    const char* starM = nullptr;
    const char* starN = nullptr;
    while (*n) {
        if (*m == '*') {
            starM = m++;
            starN = n;
        } else if (*m == '?' || (*m && Fold(*m) == Fold(*n))) {
            ++m;
            ++n;
        } else if (starM) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (*m == '*') ++m;
    return *m == '\0';
}

// The date and time are those of the machine's local zone. The tm structure counts years from 1900
// and months from 0, hence the additions.
void SplitStamp(int64_t seconds, Date& date, std::string& time) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    date = Date::FromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    time = buf;
}

// A name that could not be named again safely in a folder text of the system.
bool Unsafe(const std::string& name) {
    // Unsigned, because a code page 852 letter above 0x7F could be negative as a plain char and
    // fall under 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return true;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool MaskMatch(const std::string& mask, const std::string& name) {
    if (Match(mask.c_str(), name.c_str())) return true;
    // "P*.*" fails on "POS" above for want of a dot; cut to "P*" it matches.
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos) {
        return Match(mask.substr(0, mask.size() - 2).c_str(), name.c_str());
    }
    return false;
}

// A refused name as it can be shown in the log.
static std::string Shown(const std::string& native) {
    std::string s = Utf8ToCp852(native);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

// Why an entry that is no ordinary file with one name is not listed.
static std::string NotListed(mode_t mode, nlink_t links) {
    if (S_ISLNK(mode)) return "simbolicka veza";
    if (S_ISDIR(mode)) return "folder";
    if (S_ISFIFO(mode)) return "imenovana cev";
    if (!S_ISREG(mode)) return "nije obican fajl";
    // Links are counted only past the folder test, since a folder commonly has several of its own.
    return links > 1 ? "fajl ima vise imena (tvrda veza)" : "";
}

std::vector<DirEntry> ListFolder(const std::string& folder, const std::string& mask, std::vector<Refusal>* refused) {
    std::vector<DirEntry> rows;
    const Folder opened = Folder::Open(folder.empty() ? "." : folder);
    if (!Usable(folder, opened)) return rows;
    // The stream closes the descriptor it is given and the Folder closes its own, so the stream
    // gets a duplicate.
    const int fd = ::fcntl(opened.Fd(), F_DUPFD_CLOEXEC, 0);
    std::unique_ptr<DIR, DirCloser> dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return rows;
    }
    const int dfd = opened.Fd();
    while (dirent* e = readdir(dir.get())) {
        const std::string native = e->d_name;
        if (native == "." || native == "..") continue;
        std::string name;
        const bool named = SystemName(native, name);
        // Tested before the checks, so a name outside the mask is never reported as refused. A
        // name without a code page 852 form is matched by its UTF-8 bytes.
        if (!MaskMatch(mask, named ? name : native)) continue;
        struct statx sx {};
        if (statx(dfd, native.c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME,
                  &sx) != 0) {
            continue;  // vanished meanwhile
        }
        std::string why = !named || Unsafe(name)
                              ? "ime sadrzi \"\\\", \"/\", kontrolni znak ili slovo van kodne strane 852"
                              : NotListed(sx.stx_mode, sx.stx_nlink);
        if (!why.empty()) {
            if (refused) refused->push_back({Shown(native), std::move(why)});
            continue;
        }
        DirEntry row;
        row.name = name;
        row.size = static_cast<int64_t>(sx.stx_size);
        SplitStamp(sx.stx_mtime.tv_sec, row.writeDate, row.writeTime);
        row.attributes = (sx.stx_mode & S_IWUSR) ? "A" : "RA";
        std::string accessTime;
        SplitStamp(sx.stx_atime.tv_sec, row.accessDate, accessTime);
        // The mask bit tells whether a creation time was supplied; zero seconds also count as
        // none.
        bool born = (sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0;
        SplitStamp(born ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec, row.creationDate, row.creationTime);
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return rows;
}

std::vector<DirEntry> ListFolder(const std::string& pattern, std::vector<Refusal>* refused) {
    size_t cut = pattern.find_last_of("\\/");
    if (cut == std::string::npos) return ListFolder(".", pattern, refused);
    // A separator at position 0 is kept as the root: "\P*.DAT" gives "\" and "P*.DAT", while
    // "Pos\P*.DAT" gives "Pos" and "P*.DAT".
    return ListFolder(pattern.substr(0, cut == 0 ? 1 : cut), pattern.substr(cut + 1), refused);
}

}  // namespace tervan
