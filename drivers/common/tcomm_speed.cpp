// Serial speeds outside the terminal's table of standard speeds (14400
// baud), set through termios2 with BOTHER.  Kept apart from tcomm.cpp: the
// kernel's terminal structures cannot be declared beside the C library's
// <termios.h>.
// Built on its own: <asm/termbits.h> cannot stand beside <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "drivers/common/tcomm_speed.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace tervan {

bool SetOtherSpeed(int fd, int baud, int& taken) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &t) != 0) return false;
    // The port may run at the nearest speed its clock makes.
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    taken = static_cast<int>(t.c_ospeed);
    return true;
}

int TerminalSpeed(int fd) {
    struct termios2 t {};
    return ioctl(fd, TCGETS2, &t) == 0 ? static_cast<int>(t.c_ospeed) : 0;
}

}  // namespace tervan
