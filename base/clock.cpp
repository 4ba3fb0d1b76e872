/*
 * Gives the program its current time through one shared clock, kept behind a mutex and made as a
 * system clock on first use. The system clock reads real time, while the fake one counts a
 * monotonic point and a wall time in milliseconds and turns the latter into a date when asked.
 * Sleeping on the fake clock moves both at once.
 */
#include "clock.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace tervan {

namespace {

std::mutex g_clockMutex;
std::shared_ptr<Clock> g_clock;

WallTime FromMillis(int64_t ms) {
    WallTime w;
    // Rounds down for times before 1970, so that the rest stays within 0 to 86399999: -1 ms gives
    // day -1 and rest 86399999, that is 1969-12-31 23:59:59.999.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    w.date = Date::FromYmd(1970, 1, 1) + days;
    w.hour = static_cast<int>(rest / 3600000);
    w.minute = static_cast<int>(rest / 60000 % 60);
    w.second = static_cast<int>(rest / 1000 % 60);
    w.millis = static_cast<int>(rest % 1000);
    return w;
}

}  // namespace

std::string WallTime::TimeText() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
    return buf;
}

std::string WallTime::Stamp() const { return date.Iso() + " " + TimeText(); }

Clock& Clock::Get() {
    std::lock_guard<std::mutex> l(g_clockMutex);
    if (!g_clock) g_clock = std::make_shared<SystemClock>();
    return *g_clock;
}

std::shared_ptr<Clock> Clock::Set(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> l(g_clockMutex);
    // After the swap the parameter holds the old clock, null if none was made yet. References from
    // Get to the old clock stay valid only while a pointer to it is kept.
    std::swap(g_clock, clock);
    return clock;
}

MonoTime SystemClock::Mono() { return std::chrono::steady_clock::now(); }

WallTime SystemClock::Wall() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    WallTime w;
    w.date = Date::FromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    w.hour = tm.tm_hour;
    w.minute = tm.tm_min;
    w.second = tm.tm_sec;
    w.millis = static_cast<int>(std::chrono::duration_cast<Millis>(now.time_since_epoch()).count() % 1000);
    return w;
}

void SystemClock::Sleep(Millis d) { std::this_thread::sleep_for(d); }

FakeClock::FakeClock() : mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {
    // 2024-03-15 10:00:00
    wallMs_ = (Date::FromYmd(2024, 3, 15).DayNumber() - Date::FromYmd(1970, 1, 1).DayNumber()) * 86400000LL +
              10LL * 3600000;
}

MonoTime FakeClock::Mono() {
    std::lock_guard<std::mutex> l(m_);
    return mono_;
}

WallTime FakeClock::Wall() {
    std::lock_guard<std::mutex> l(m_);
    return FromMillis(wallMs_);
}

void FakeClock::Advance(Millis d) {
    std::lock_guard<std::mutex> l(m_);
    mono_ += d;
    wallMs_ += d.count();
}

// Moves the wall time alone; the monotonic time stays, so running time limits are not touched.
void FakeClock::SetWall(Date date, int hour, int minute, int second) {
    std::lock_guard<std::mutex> l(m_);
    wallMs_ = (date.DayNumber() - Date::FromYmd(1970, 1, 1).DayNumber()) * 86400000LL +
              ((hour * 60LL + minute) * 60 + second) * 1000;
}

}  // namespace tervan
