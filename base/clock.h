// Replaceable clocks: every time limit runs on the monotonic clock, dates
// and stamps come from the wall clock.  Tests install a FakeClock so that
// no test waits for a real time limit.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "value.h"

namespace tervan {

using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

struct WallTime {
    Date date;
    int hour = 0, minute = 0, second = 0, millis = 0;
    std::string TimeText() const;  // "hh:mm:ss"
    std::string Stamp() const;     // "yyyy-mm-dd hh:mm:ss"
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime Mono() = 0;
    virtual WallTime Wall() = 0;
    // Sleeps on this clock (a fake clock advances instead of waiting).
    virtual void Sleep(Millis d) = 0;

    static Clock& Get();
    // Installs a clock; nullptr restores the system clock.  Returns the previous one.
    static std::shared_ptr<Clock> Set(std::shared_ptr<Clock> clock);
};

class SystemClock : public Clock {
public:
    MonoTime Mono() override;
    WallTime Wall() override;
    void Sleep(Millis d) override;
};

// A clock that moves only when told to (or when something sleeps on it).
class FakeClock : public Clock {
public:
    FakeClock();
    MonoTime Mono() override;
    WallTime Wall() override;
    void Sleep(Millis d) override { Advance(d); }
    void Advance(Millis d);
    void SetWall(Date date, int hour, int minute, int second);

private:
    std::mutex m_;
    MonoTime mono_;
    int64_t wallMs_;  // milliseconds since 1970-01-01 local
};

}  // namespace tervan
