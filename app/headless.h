// The supervision host of the program when it runs without a window.
#pragma once

#include <thread>

#include "app/nadzor.h"

namespace tervan {

// Supervision host without a window: its only events are SIGTERM and SIGINT,
// which end supervision.  The constructor blocks both signals in the calling
// thread and reads them through a descriptor, so it must run before any
// other thread starts; a signal that arrives while a file is processed
// takes effect at the next wait, when that file is done.  A watcher thread
// raises the process-wide stop request (base/stop.h) the moment a signal
// arrives, so that a device wait in the file in hand gives up at once.
class SignalHost : public SupervisionHost {
public:
    SignalHost();
    ~SignalHost() override;
    SignalHost(const SignalHost&) = delete;
    SignalHost& operator=(const SignalHost&) = delete;

    bool Running() override { return running_; }
    void Stop() override { running_ = false; }
    bool WaitEvent(Millis limit) override;

    // Starts the running state (the "/S" switch).
    void Start() { running_ = true; }
    // The number of the signal that ended supervision, 0 when none came.
    int Signal() const { return signal_; }
    // The descriptor the two signals are read from (-1 when there is none);
    // the main window watches it in its own event loop.
    int Fd() const { return fd_; }

private:
    void Watch();

    int fd_ = -1;
    int quit_ = -1;
    std::thread watcher_;
    bool running_ = false;
    int signal_ = 0;
};

}  // namespace tervan
