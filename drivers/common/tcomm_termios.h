// The terminal settings a serial port's settings make, apart from opening
// the port: raw mode, speed, character size, parity, stop bits and flow
// control.  TCOMM applies them; tests check them directly, since a
// pseudo-terminal keeps neither character size nor parity.
#pragma once

#include <termios.h>

#include <string>

#include "drivers/common/tcomm.h"
#include "drivers/common/tcomm_speed.h"

namespace tervan {

// Changes `t` (the port's current settings) to the port's settings; false
// with the reason in `error` for a setting no serial line can take.  A
// speed the standard table lacks (14400) is left for SetOtherSpeed.
bool TermiosOf(const TCOMM& port, termios& t, std::string& error);
// True for a speed that TermiosOf leaves to SetOtherSpeed.
bool OtherSpeed(int baud);


}  // namespace tervan
