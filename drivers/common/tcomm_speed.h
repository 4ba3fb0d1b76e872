// Serial speeds outside the terminal's table of standard speeds, through
// the kernel's termios2 (tcomm_speed.cpp).  No terminal header here: the
// kernel's structures and the C library's <termios.h> cannot meet.
#pragma once

namespace tervan {

// Sets the open terminal `fd` to run at `baud` in both directions, a speed
// outside the standard table; `taken` is the speed the port runs at then
// (a port whose clock cannot make it exactly takes the nearest).  False
// when the terminal refuses.
bool SetOtherSpeed(int fd, int baud, int& taken);
// The speed the terminal `fd` runs at now, any speed; 0 when it cannot tell.
int TerminalSpeed(int fd);

}  // namespace tervan
