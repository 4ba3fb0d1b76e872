// Folders worked in through descriptors.  A folder is opened once; every
// file made, renamed, linked or removed in it is named relative to that
// descriptor (core/files.h), so a folder renamed or swapped for a symbolic
// link after it was opened redirects nothing.
//
// Open walks a path one part at a time and follows a symbolic link only when
// root or the program's own user made it (an administrator's archive on
// another disk); a link anyone else made ends the walk, and so does a part
// that is no folder.  Trusted opens a folder the operator or the
// administrator named (the program folder, a file chosen in a dialog) as the
// system resolves it.
//
// Paths and names are texts of the system: code page 852, "\" or "/"
// between the pieces (converted at the file-system edge, core/files.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tervan {

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at `path`, walked part by part from "/" (from the current
    // folder for a relative path).  With `make` the missing folders on the
    // way are made (mode 0777 less the umask; a set-group-ID parent passes
    // its group on); the target of a link is never made.  `made`, when
    // given, gets the folders the walk made, from the top (as the operator
    // reads them, code page 852).
    static Folder Open(const std::string& path, bool make = false, std::vector<std::string>* made = nullptr);
    // A folder named by the operator or the administrator: the system
    // resolves the path and follows every link in it.
    static Folder Trusted(const std::string& path);
    // The same for a path as the file system names it (UTF-8).
    static Folder TrustedNative(const std::string& native);
    // The folder `relative` below this one ("Arhiva\2024-03-15"), walked as
    // Open walks; "" opens this folder again.  A ".." part is refused.
    Folder Below(const std::string& relative, bool make = false) const;

    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Why the folder could not be opened: the part that failed and the
    // reason, as a text of the system.
    const std::string& Why() const { return why_; }
    // The folder's own status; false when it cannot be read.
    bool Stat(struct stat& st) const;
    // The longest name, in bytes as the file system stores it, that a file in
    // this folder may have.
    size_t NameMax() const;
    // Waits until the folder's entries (files made, renamed or deleted in it)
    // are on the disk.  A file system that cannot sync a folder (some network
    // shares) gives false; nothing better can be done there.
    bool Sync() const;

private:
    Folder(int fd, std::string where, std::string why)
        : fd_(fd), where_(std::move(where)), why_(std::move(why)) {}
    int fd_ = -1;
    std::string where_;  // the path as walked (UTF-8), for the reasons of later walks
    std::string why_;
};

// Logs a folder that cannot be used, with the reason, once for as long as
// that reason stays, and once more when it can be used again.  `folder` is
// the folder text it was opened for.  True when it can be used.
bool Usable(const std::string& folder, const Folder& opened);

// Whether a symbolic link owned by this user may be followed: root's and the
// program user's own links are the administrator's.
bool TrustedOwner(uid_t uid);

}  // namespace tervan
