#include "app/headless.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/stop.h"

namespace tervan {

SignalHost::SignalHost() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) LogLine(std::string("signalfd: ") + std::strerror(errno));
    // A watcher sees the signal arrive while this thread is busy (a device
    // wait, a box) and asks every wait to give up; the signal itself stays
    // pending for WaitEvent, which ends supervision.
    quit_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ >= 0 && quit_ >= 0) watcher_ = std::thread([this] { Watch(); });
}

SignalHost::~SignalHost() {
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(quit_, &one, sizeof one);
        watcher_.join();
    }
    if (quit_ >= 0) close(quit_);
    if (fd_ >= 0) close(fd_);
}

void SignalHost::Watch() {
    pollfd p[2] = {{fd_, POLLIN, 0}, {quit_, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        if (p[0].revents != 0) {
            RequestStop();
            return;
        }
    }
}

bool SignalHost::WaitEvent(Millis limit) {
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, fd_ >= 0 ? 1 : 0, static_cast<int>(limit.count()));
    if (n <= 0) return false;
    signalfd_siginfo info{};
    bool got = false;
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        signal_ = static_cast<int>(info.ssi_signo);
        got = true;
    }
    if (!got) return false;
    // The watcher may not have seen it (the signal is read here first): every
    // wait, a box's too, is to give up all the same.
    RequestStop();
    LogLine(std::string("Signal ") + strsignal(signal_) + ": nadzor se zavr\xE7" "ava");
    Stop();
    return true;
}

}  // namespace tervan
