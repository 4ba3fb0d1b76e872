// The program's log: one line per event, stamped with the wall clock.
// Lines go to standard error unless a file or a capture is installed.
#pragma once

#include <functional>
#include <string>

namespace tervan {

// Writes one line (code page 852 text; converted to UTF-8 on the way out).
void LogLine(const std::string& text);
// Appends log lines to this file as well ("" to stop).
void SetLogFile(const std::string& path);
// Hands every line to this function instead of standard error (nullptr restores).
void SetLogCapture(std::function<void(const std::string&)> capture);

}  // namespace tervan
