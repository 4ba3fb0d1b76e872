// Folder listing: the rows the supervision loop hands to the exchange
// processors.  Only ordinary files with one name are listed (no folders,
// symbolic links, pipes or devices, no file with a second name: a hard link
// may name a file its writer may not read); masks ("P*.DAT", "ABC*.*")
// match without regard to case; the creation date and time come from statx,
// the last-write time where the file system keeps no creation time.  Names
// come from the file system in UTF-8 and are handed on in code page 852.  A
// name that holds "/", "\" or a control character, or that has no form in
// code page 852, is left out: it could not be named again safely.  The
// folder is reached as core/folder.h's Open reaches it (no link another
// user made is followed); one that cannot be used is logged once (Usable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value.h"

namespace tervan {

// One listed file.  The fields are in the order of the platform listing the
// processors were written against (the system numbers them 1 to 8).
struct DirEntry {
    std::string name;          // 1 file name without folder, code page 852
    int64_t size = 0;          // 2 size in bytes (carried, not read)
    Date writeDate;            // 3 last-write date
    std::string writeTime;     // 4 last-write time "hh:mm:ss"
    std::string attributes;    // 5 attributes, "A" for an ordinary file, "RA" when read-only (carried, not read)
    Date accessDate;           // 6 last-access date (carried, read by nobody)
    Date creationDate;         // 7 creation date
    std::string creationTime;  // 8 creation time "hh:mm:ss"
};

// A name matching the mask that the listing left out.
struct Refusal {
    std::string name;  // as a text that can be shown ("?" for what has no safe form)
    std::string why;   // e.g. "simbolicka veza"
    bool operator<(const Refusal& o) const { return name != o.name ? name < o.name : why < o.why; }
    bool operator==(const Refusal& o) const = default;
};

// Lists the ordinary files of `folder` whose names match `mask`, sorted by
// name.  `folder` is a folder text of the system (code page 852, "\" or "/"
// as separators).  A folder that cannot be read gives an empty list.  The
// matching names that were left out go to `refused` when it is given.
std::vector<DirEntry> ListFolder(const std::string& folder, const std::string& mask,
                                 std::vector<Refusal>* refused = nullptr);

// The same for a folder and mask given as one text, e.g. PosPath + "\P*.DAT".
std::vector<DirEntry> ListFolder(const std::string& pattern, std::vector<Refusal>* refused = nullptr);

// Mask matching as the listing does it: "*" any run, "?" one character,
// ASCII letters without regard to case; a mask ending in ".*" also matches a
// name without a dot ("*.*" matches every name).
bool MaskMatch(const std::string& mask, const std::string& name);

}  // namespace tervan
