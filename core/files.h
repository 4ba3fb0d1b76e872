// Whole-file helpers: a file's content travels as a text of bytes, exactly
// as stored (no code-page conversion, no change of line ends).  A "\" in a
// file name is a folder separator, as in the folder texts of the system.
#pragma once

#include <string>

namespace tervan {

// The file name with every "\" turned into "/".
std::string NativePath(const std::string& name);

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

}  // namespace tervan
