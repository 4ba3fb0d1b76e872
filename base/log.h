// The program's log: one line per event, stamped with the wall clock.
// Lines go to standard error unless a file or a capture is installed.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace tervan {

// Writes one line (code page 852 text; converted to UTF-8 on the way out).
void LogLine(const std::string& text);
// Appends log lines to this file as well ("" to stop).
void SetLogFile(const std::string& path);
// Hands every line to this function instead of standard error (nullptr restores).
void SetLogCapture(std::function<void(const std::string&)> capture);

// Keeps a condition that a loop meets again and again to one log line per
// change: a subject's text is logged when it first appears or changes, and
// `cleared` (when given) once the subject is reported clear.
class LogOnce {
public:
    // True when the line was written (the text is new for the subject).
    bool Report(const std::string& subject, const std::string& text);
    void Clear(const std::string& subject, const std::string& cleared = "");
    bool Active(const std::string& subject) const { return last_.count(subject) > 0; }

private:
    std::map<std::string, std::string> last_;
};

}  // namespace tervan
