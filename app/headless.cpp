#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace tervan {

SignalHost::SignalHost() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) LogLine(std::string("signalfd: ") + std::strerror(errno));
}

SignalHost::~SignalHost() {
    if (fd_ >= 0) close(fd_);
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
    LogLine(std::string("Signal ") + strsignal(signal_) + ": nadzor se zavr\xE7" "ava");
    Stop();
    return true;
}

}  // namespace tervan
