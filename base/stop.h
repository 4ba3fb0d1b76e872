// The process-wide request to end.  SIGTERM and SIGINT set it as soon as
// they arrive, whatever thread is busy; every long wait (a device answer,
// paper, a status poll, a box) looks at it and gives up, so the program
// ends within seconds whatever it waits for.
//
// The work in hand can be stopped too: the operator's STOP while a device
// wait lets the window turn (PauseWork).  Until the supervision that was
// stopped has ended (ScopedWorkPause), every wait gives up as it does at the
// program's end.
#pragma once

#include <chrono>
#include <functional>

namespace tervan {

// True once an end was asked for: the program's, or the work's (STOP).
bool StopRequested();
// Asks for the end (the signal watcher, or a test).
void RequestStop();
// Forgets the request (tests that run several programs in one process).
void ResetStop();
// A descriptor that turns readable once an end is asked for, for waits
// made with poll(); -1 when it could not be made.
int StopFd();

// A pause of the work in hand between two looks at the device (a receipt
// waiting for paper, for its port, for a device that fell silent): the host
// that owns the event loop turns it meanwhile, so that the window stays
// live and STOP can be pressed; without one the program clock sleeps.
// False once the wait is to end: the program is to end, or the host says
// the work is stopped (then StopRequested() holds until the host's pause
// is taken away).
bool PauseWork(std::chrono::milliseconds d);

// Installs the host's pause (true: the work goes on) for its lifetime; the
// work's stop ends with it.  One at a time.
class ScopedWorkPause {
public:
    explicit ScopedWorkPause(std::function<bool(std::chrono::milliseconds)> pause);
    ~ScopedWorkPause();
    ScopedWorkPause(const ScopedWorkPause&) = delete;
    ScopedWorkPause& operator=(const ScopedWorkPause&) = delete;
};

}  // namespace tervan
