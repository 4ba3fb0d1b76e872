/*
 * Keeps two stop flags, one for the program and one for the work in hand, beside an event
 * descriptor that poll() can watch. RequestStop raises the first; PauseWork raises the second when
 * the host's pause returns false. StopRequested() answers for both.
 */
#include "base/stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace tervan {

namespace {

std::atomic<bool> g_stop{false};
// The host stopped the work in hand (STOP) while it waited.
std::atomic<bool> g_workStop{false};

std::mutex g_pauseMutex;
std::function<bool(Millis)> g_pause;

// Made once, on the first call. Being non-blocking, it lets Drain return at once when nothing was
// signalled.
int Event() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

void Signal() {
    if (const int fd = Event(); fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
}

void Drain() {
    if (const int fd = Event(); fd >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
    }
}

}  // namespace

bool StopRequested() {
    return g_stop.load(std::memory_order_acquire) || g_workStop.load(std::memory_order_acquire);
}

void RequestStop() {
    // The flag goes up before the signal, so a waiter woken by the descriptor already finds it
    // set.
    g_stop.store(true, std::memory_order_release);
    Signal();
}

void ResetStop() {
    g_stop.store(false, std::memory_order_release);
    g_workStop.store(false, std::memory_order_release);
    Drain();
}

int StopFd() { return Event(); }

bool PauseWork(Millis d) {
    if (StopRequested()) return false;
    // Copied under the mutex but run outside it, so a long pause does not block installing or
    // removing one.
    std::function<bool(Millis)> pause;
    {
        std::lock_guard<std::mutex> l(g_pauseMutex);
        pause = g_pause;
    }
    if (!pause) {
        Clock::Get().Sleep(d);
        return !StopRequested();
    }
    // Only the call that turns the flag from false to true signals.
    if (!pause(d) && !g_workStop.exchange(true, std::memory_order_acq_rel)) Signal();
    return !StopRequested();
}

ScopedWorkPause::ScopedWorkPause(std::function<bool(Millis)> pause) {
    std::lock_guard<std::mutex> l(g_pauseMutex);
    g_pause = std::move(pause);
}

ScopedWorkPause::~ScopedWorkPause() {
    {
        std::lock_guard<std::mutex> l(g_pauseMutex);
        g_pause = nullptr;
    }
    // The stopped work is over: a later run waits as usual, unless the
    // program itself is to end.
    if (g_workStop.exchange(false, std::memory_order_acq_rel) && !g_stop.load(std::memory_order_acquire)) Drain();
}

}  // namespace tervan
