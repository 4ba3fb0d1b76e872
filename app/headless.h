// What the program needs when it runs without a window: the host that ends
// supervision on SIGTERM or SIGINT, and the lock that keeps a second copy
// from starting.
#pragma once

#include <string>

#include "app/nadzor.h"

namespace tervan {

// Supervision host without a window: its only events are SIGTERM and SIGINT,
// which end supervision.  The constructor blocks both signals in the calling
// thread and reads them through a descriptor, so it must run before any
// other thread starts; a signal that arrives while a file is processed
// takes effect at the next wait, when that file is done.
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

private:
    int fd_ = -1;
    bool running_ = false;
    int signal_ = 0;
};

// One copy of the program per program folder: an exclusive lock on a file
// there, held until the object is destroyed (or the process ends).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this object now holds the lock on `file`; false when another
    // process holds it or the file cannot be opened (`Error()` tells which).
    bool Acquire(const std::string& file);
    const std::string& Error() const { return error_; }
    // True when the refusal came from another holder of the lock.
    bool Busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    std::string error_;
};

}  // namespace tervan
