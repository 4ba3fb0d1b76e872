#include "base/stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tervan {

namespace {

std::atomic<bool> g_stop{false};

int Event() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace

bool StopRequested() { return g_stop.load(std::memory_order_acquire); }

void RequestStop() {
    g_stop.store(true, std::memory_order_release);
    if (const int fd = Event(); fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
}

void ResetStop() {
    g_stop.store(false, std::memory_order_release);
    if (const int fd = Event(); fd >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
    }
}

int StopFd() { return Event(); }

}  // namespace tervan
