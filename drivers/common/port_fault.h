// A serial port that cannot be used (it cannot be opened, or it went away
// and does not come back) fails every request until it is there again.  The
// operator is told once per such fault: its first failure shows the
// driver's own error box with the port's reason (missing device, busy, no
// permission) on a second line, and the box does not hold the work, so
// every request is answered at once; the failures after it go to the log,
// counted.  The fault ends when the port opens again (logged with its
// count): the notice is taken back, and a new fault gets its box again.
#pragma once

#include <string>

#include "base/message.h"

namespace tervan {

// Whether a driver error code says the port cannot be used: 12 (it cannot
// be opened), 13 (it cannot be set up), 21 (it is not open).  The codes are
// the same in every family.
bool IsPortFault(int code);

class PortFault {
public:
    // One failure of the port: `box` as the driver shows its error,
    // `reason` the port's own words (may be empty).
    void Report(Box box, const std::string& reason);
    // The port is open: a lasting fault ends and its notice is taken back.
    void End();
    // Failures of the fault that lasts; 0 when there is none.
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
};

}  // namespace tervan
