// The process-wide request to end.  SIGTERM and SIGINT set it as soon as
// they arrive, whatever thread is busy; every long wait (a device answer,
// paper, a status poll, a box) looks at it and gives up, so the program
// ends within seconds whatever it waits for.
#pragma once

namespace tervan {

// True once an end was asked for.
bool StopRequested();
// Asks for the end (the signal watcher, or a test).
void RequestStop();
// Forgets the request (tests that run several programs in one process).
void ResetStop();
// A descriptor that turns readable once an end is asked for, for waits
// made with poll(); -1 when it could not be made.
int StopFd();

}  // namespace tervan
