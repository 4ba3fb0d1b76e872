// Helpers of the serial-line tests: a bare pseudo-terminal pair standing in
// for a device, and reads that gather bytes under a limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "drivers/common/tcomm.h"

namespace tervan::test {

// A pseudo-terminal pair.  The test holds the master (the "device"); it
// also keeps a descriptor of the slave open to look at the terminal
// settings a port applied.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        path_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~Pty() {
        CloseMaster();
        if (slave_ >= 0) close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return path_; }
    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    // The test's own descriptor of the terminal (for what termios cannot tell).
    int SlaveFd() const { return slave_; }

    termios Settings() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Bytes from the port until `count` arrived or `limit` passed.
    std::string Take(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // The device goes away: every descriptor of the slave sees a hang-up.
    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// What the port brings until `count` bytes arrived or `limit` passed,
// read the way the drivers read: Read() in a loop, without pauses.
inline std::string Gather(SerialLine& line, size_t count,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < count && std::chrono::steady_clock::now() < end) out += line.Read();
    return out;
}

}  // namespace tervan::test
