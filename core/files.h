// Whole-file helpers: a file's content travels as a text of bytes, exactly
// as stored (no code-page conversion, no change of line ends).  A "\" in a
// file name is a folder separator, as in the folder texts of the system.
//
// File names are texts of the system (code page 852); the file system
// speaks UTF-8.  NativePath and SystemName are the one place where names
// cross between the two.
#pragma once

#include <cstdint>
#include <string>

#include "core/folder.h"

namespace tervan {

// The file name as the system call takes it: every "\" turned into "/",
// the text converted from code page 852 to UTF-8.
std::string NativePath(const std::string& name);
// A path of the system as the operator reads it in a box or the log: the
// same text with every "\" turned into "/".
std::string ShownPath(std::string name);
// A name listed by the file system (UTF-8) as a text of the system; false
// when it has no exact form in code page 852 (it could not be named again).
bool SystemName(const std::string& native, std::string& name);

// The folder of the running program file as the file system names it
// (UTF-8, not a text of the system); "" when it cannot be told.
std::string ExecutableFolder();

// The whole content of the file; the empty text when it cannot be read.
std::string FILELOAD(const std::string& name);
// Creates or truncates the file and writes the text.  Nothing is shown or
// raised; the result tells whether every byte reached the file.
bool FILESAVE(const std::string& name, const std::string& text);
// True when the file was deleted; false for a missing or protected file.
bool FILEDELETE(const std::string& name);
// Copies the source over the target, replacing a target that exists.  The
// target appears whole or not at all: the bytes go to a temporary file in
// the target's folder that is then renamed.  True on success.
bool FILECOPY(const std::string& source, const std::string& target);

// The steps below work in folders opened through core/folder.h: `name` is
// one name in the folder (no "/" or "\\", not "." or ".."), a text of the
// system.  Nothing is written through a symbolic link, and a folder swapped
// after it was opened redirects nothing.

// Writes the text to a new file in the folder and renames it over `name`, so
// that the file appears whole or not at all; with `sync` the bytes are on
// the disk before the rename.  The new file gets a fresh name and is
// created new, so nothing another program put in the folder (a symbolic
// link above all) is written through, and the rename replaces a symbolic
// link at the name itself.  Its mode is 0666 less the umask.  On failure
// nothing is left behind and errno tells why.
bool SaveReplacing(const Folder& dir, const std::string& name, const std::string& text, bool sync = false);
// The same for a file the operator or the administrator named (the
// configuration, an export): the system resolves its folder.
bool SaveReplacing(const std::string& target, const std::string& text, bool sync = false);
// Puts the file `source` of `from`, which holds `text`, at `target` of `to`
// as a second name of the same file (a hard link, renamed over the target):
// no file is made and the bytes are on the disk when the source's are.
// Where the file system cannot (the target on another disk, a file system
// without hard links) `text` is written as SaveReplacing writes it,
// unsynced.  Both names then share one file: a program that writes into
// one changes the other.  True on success; errno tells why not.
bool LinkReplacing(const Folder& from, const std::string& source, const Folder& to, const std::string& target,
                   const std::string& text);
// Renames the file over the target.  Across file systems (where a rename
// cannot be done) the content is written to the target with a sync and the
// source deleted.  True on success; errno tells why not.
bool MoveFile(const Folder& from, const std::string& source, const Folder& to, const std::string& target);
// Deletes the file (never a folder).  True when it was deleted.
bool RemoveFile(const Folder& dir, const std::string& name);
// True only when the folder surely holds nothing under the name.
bool Absent(const Folder& dir, const std::string& name);
// Deletes the temporary files SaveReplacing, LinkReplacing, FILECOPY and MoveFile
// leave in the folder when the process ends between making and renaming one (a
// kill, a power cut); for a folder only this process writes such files in.
// The number deleted.
int RemoveTemporaries(const Folder& dir);
// A name for `wanted` in the folder.  The first (attempt 0) is `wanted`
// itself where the folder's file system takes a name that long; otherwise,
// and for every further attempt (a folder has taken the name), a name made
// from it: as much of its front as fits, "~", eight hexadecimal digits of
// its digest (and "-" and the attempt), and its ending (from the last ".",
// when that is short).  The same wanted name always gives the same names,
// and two wanted names give different ones.
std::string FittingName(const Folder& dir, const std::string& wanted, int attempt = 0);

// Whether another program may still be writing a file, and its content.
enum class Written {
    Complete,  // nobody holds it open for writing or locked: `content` is the whole file
    Writing,   // another process holds it open for writing, or holds a lock on it
    Unknown,   // the system cannot tell (no lease here): `content`, size and stamp
               // are read, and the caller decides by a quiet period
    Missing,   // it is gone
    Unreadable,
    Refused,   // not an ordinary file (a symbolic link, a pipe, a device, a
               // folder), an ordinary file with more than one name (a hard
               // link), or larger than allowed: `why` tells which; not read
};
struct WrittenFile {
    Written state = Written::Missing;
    std::string content;
    int64_t size = 0;
    int64_t stampNs = 0;  // last-write time in nanoseconds
    std::string why;      // for Refused
};
// The largest request file the road reads (it is held whole in memory and
// logged whole in the database).
inline constexpr int64_t kLargestRequest = int64_t{256} << 20;
// Loads a file only when its writer is done.  The file is opened once,
// never through a symbolic link; only an ordinary file of at most `largest`
// bytes is read, from that one descriptor, so the name cannot be switched
// to another file between the checks and the read.  A read lease tells on
// a local file system whether any other process holds the file open for
// writing; it is held while the file is read, so a writer that opens it
// meanwhile is seen too (the writer waits only for the read to end).
// Locks taken by other processes (flock, POSIX locks) also count as a
// writer.  A file with more than one name is not read: it may be a hard
// link to a file its writer may not read.
WrittenFile LoadWritten(const Folder& dir, const std::string& name, int64_t largest = kLargestRequest);
// The same for a path whose folder the system resolves.
WrittenFile LoadWritten(const std::string& path, int64_t largest = kLargestRequest);

}  // namespace tervan
