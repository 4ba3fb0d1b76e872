// A fault that fails every request until it passes: a serial port that
// cannot be used (it cannot be opened, or it went away and does not come
// back), or a device that has not answered since its port was opened.  The
// operator is told once per such fault: its first failure shows the
// driver's own error box with the reason (the port's words: missing device,
// busy, no permission) on a second line, and the box does not hold the
// work, so every request is answered at once; the failures after it go to
// the log, counted.  The fault ends when it passes (the port opens again,
// the device answers), logged with its count: the notice is taken back, and
// a new fault gets its box again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/message.h"

namespace tervan {

// Whether a driver error code says the port cannot be used: 12 (it cannot
// be opened), 13 (it cannot be set up), 21 (it is not open).  The codes are
// the same in every family.
bool IsPortFault(int code);

class LastingFault {
public:
    // What the log says when the fault ends: `ended` after failures of its
    // own, `endedElsewhere` when only another device object had them (each
    // panel operation makes its own), and `closing` when its notice goes.
    struct Words {
        const char* ended;
        const char* endedElsewhere;
        const char* closing;
    };
    // `notice`: the notice of this kind of fault that may be up.  The
    // program works one device at a time: whichever device object sees the
    // fault pass takes it down, and a new fault's notice takes the place of
    // an old one.
    LastingFault(const Words& words, std::atomic<uint64_t>& notice) : words_(words), notice_(notice) {}
    // One failure: `box` as the driver shows its error, `reason` the words
    // for its second line (may be empty).
    void Report(Box box, const std::string& reason);
    // The fault passed: a lasting fault ends and its notice is taken back.
    void End();
    // Failures of the fault that lasts; 0 when there is none.
    int Failures() const { return failures_; }

private:
    Words words_;
    std::atomic<uint64_t>& notice_;
    int failures_ = 0;
};

// The port cannot be used; it ends when the port is open.
class PortFault : public LastingFault {
public:
    PortFault();
};

// The device has not answered since its port was opened (its presence
// check failed); it ends when the device answers.
class SilentFault : public LastingFault {
public:
    SilentFault();
};

}  // namespace tervan
