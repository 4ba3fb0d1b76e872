// The device bench: pseudo-terminal master, pump thread, pacing, journal and
// fault switches.
//
// The bench keeps a descriptor of the slave side open itself, so the pair
// lives on while a driver closes and re-opens its port; the master would
// otherwise report a hang-up (POLLHUP, EIO) until the next open.  That case
// is still handled without spinning, should the slave be closed under it.
// Bytes the bench sends while no driver holds the port wait in the slave's
// input queue, and a driver's Connect flushes them, as at a real port.
//
// A pulled USB adapter: the pump closes both sides of the pair (a driver's
// descriptor of the slave is hung up) and removes the link the adapter was
// named by; put back, it opens a new pair and points a link at it: the
// first name ("ttyUSB0", "ttyUSB1", ...) whose hung-up terminal no
// descriptor of this process holds any more, as the kernel numbers a USB
// adapter's device node.
//
// The device behind the port can change (Replace, or a Line handing over
// to its successor); only the pump thread changes it, so the pump uses it
// without the lock, and other threads only under it.
#include "emulators/bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tervan::emu {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One piece of an answer on its way out.  The first piece of an answer may
// start at `notBefore` (when the answer was made, plus any lateness); a
// later piece of a split answer waits `delay` after the previous piece left.
struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};
    bool afterPrevious = false;
    SteadyClock::time_point notBefore{};
};

struct ArmedFault {
    Fault fault;
    int count;
    int skip;
};

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

void Protocol::DropUnheard() {
    std::function<void()> drop;
    {
        std::lock_guard l(nudgeMutex_);
        drop = dropUnheard_;
    }
    // Outside nudgeMutex_: the bench takes its own lock, under which it
    // takes this one.
    if (drop) drop();
}

void Protocol::Nudge() {
    std::lock_guard l(nudgeMutex_);
    if (nudgeFd_ < 0) return;
    uint64_t one = 1;
    if (::write(nudgeFd_, &one, sizeof one) < 0) {
        // The bench's counter cannot overflow in practice; nothing to do.
    }
}

// How long, in real time, an adapter put back waits for the driver to let
// go of the terminal it hung up under its name.
constexpr std::chrono::milliseconds kReleaseGrace{300};

// True while a descriptor of this process still names the hung-up
// terminal `slavePath` (its node is gone, so the link reads "... (deleted)").
bool HeldOpen(const std::string& slavePath) {
    if (slavePath.empty()) return false;
    const std::string dead = slavePath + " (deleted)";
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return false;
    bool held = false;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[256];
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (dead == target) {
            held = true;
            break;
        }
    }
    closedir(dir);
    return held;
}

struct Bench::Impl {
    Protocol* device;
    int master = -1;  // -1 while the adapter is pulled
    int slave = -1;
    int wake = -1;  // eventfd: stop, or a change the pump must look at
    std::string slavePath;
    std::string folder;  // the bench's own folder, holding the links
    std::vector<std::string> hungUp;  // per name: the terminal last hung up under it
    std::size_t name = 0;             // the name the adapter has (AdapterPath)
    std::thread pump;

    mutable std::mutex m;
    std::condition_variable idle;
    std::condition_variable swapped;
    int baud = 0;
    bool stop = false;
    bool echo = false;                            // EchoRequests
    std::vector<std::unique_ptr<Protocol>> owned;  // devices put in by Replace or a hand-over
    Protocol* replaceWith = nullptr;               // Replace: the pump puts it in
    std::vector<ArmedFault> faults;
    std::vector<JournalEntry> journal;
    std::string written;  // every byte the driver wrote (Written)
    // Output on its way, guarded by `m` like everything above.
    std::deque<Piece> pending;
    bool headStarted = false;
    SteadyClock::time_point headStart{};  // when the head piece may start
    SteadyClock::time_point wireFree{};   // when the last paced byte left the wire
    std::chrono::nanoseconds longestStall{0};  // TakeLongestStall
    std::string unwritten;          // due bytes the master could not take yet
    bool busy = false;              // bytes read from the driver (or the device's own work), answers not queued yet

    // Nothing waits: no input unread or in hand, no answer unsent or held
    // back by the device (with `m` held).
    bool Idle() const {
        int waiting = 0;
        if (ioctl(master, FIONREAD, &waiting) != 0) waiting = 0;
        return !busy && waiting == 0 && pending.empty() && unwritten.empty() && !device->Holding();
    }

    Impl(Protocol& d, int b) : device(&d), baud(b) {}

    std::string LinkOf(std::size_t k) const { return folder + "/ttyUSB" + std::to_string(k); }

    // Opens a pseudo-terminal pair, raw, and names its slave by the first
    // name nobody holds the old terminal of (with `m` held, or before the
    // pump runs); false with `error` set.
    bool OpenPair(std::string& error) {
        const int mfd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (mfd < 0) {
            error = Errno("posix_openpt");
            return false;
        }
        char path[128];
        if (grantpt(mfd) != 0 || unlockpt(mfd) != 0 || ptsname_r(mfd, path, sizeof path) != 0) {
            error = Errno("pseudo-terminal");
            close(mfd);
            return false;
        }
        const int sfd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (sfd < 0) {
            error = Errno("open slave");
            close(mfd);
            return false;
        }
        // Raw from the start: nothing sent before a driver sets its own mode
        // may be echoed or translated.
        termios t{};
        if (tcgetattr(sfd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(sfd, TCSANOW, &t);
        }
        master = mfd;
        slave = sfd;
        slavePath = path;
        // A driver lets go of a hung-up terminal as soon as it notices the
        // hang-up.  A pull of a second on the tests' quick program clock can
        // be over in a few milliseconds of real time, less than a busy
        // machine may take to run the driver's thread at all, so the adapter
        // gives its old name that long (in real time) to come free before it
        // takes the next one.
        const auto until = std::chrono::steady_clock::now() + kReleaseGrace;
        while (name < hungUp.size() && HeldOpen(hungUp[name]) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::size_t k = 0;
        while (k < hungUp.size() && HeldOpen(hungUp[k])) ++k;
        if (k >= hungUp.size()) hungUp.resize(k + 1);
        hungUp[k].clear();
        name = k;
        const std::string link = LinkOf(k);
        unlink(link.c_str());
        if (symlink(path, link.c_str()) != 0) fprintf(stderr, "bench: %s\n", Errno("symlink").c_str());
        return true;
    }

    // The adapter is pulled: both sides of the pair close, so a driver's
    // descriptor is hung up, and the path names nothing (with `m` held).
    void HangUp() {
        if (master < 0) return;
        unlink(LinkOf(name).c_str());
        if (name < hungUp.size()) hungUp[name] = slavePath;
        close(slave);
        close(master);
        master = slave = -1;
        pending.clear();
        unwritten.clear();
        headStarted = false;
    }

    // Follows the device's adapter: hung up while it is out, a new pair
    // once it is back (with `m` held).
    void FollowAdapter() {
        const bool in = device->AdapterIn();
        if (!in) {
            HangUp();
        } else if (master < 0) {
            std::string error;
            if (!OpenPair(error)) fprintf(stderr, "bench: the port cannot come back: %s\n", error.c_str());
        }
    }

    void Wake() {
        uint64_t one = 1;
        if (::write(wake, &one, sizeof one) < 0) {
            // The counter cannot overflow in practice; nothing to do.
        }
    }

    // Turns one answer unit into the pieces to send, under the armed faults
    // (called with `m` held).
    std::vector<Piece> Bend(const Unit& unit) {
        std::string bytes = unit;
        bool silent = false;
        std::chrono::milliseconds late{0};
        const Fault* split = nullptr;
        const Fault* still = nullptr;
        for (ArmedFault& a : faults) {
            if (a.count <= 0) continue;
            if (a.skip > 0) {
                --a.skip;
                continue;
            }
            --a.count;
            const Fault& f = a.fault;
            switch (f.kind) {
                case Fault::Kind::Silent: silent = true; break;
                case Fault::Kind::Late: late += f.pause; break;
                case Fault::Kind::Split: split = &f; break;
                case Fault::Kind::Filler: bytes.insert(std::min(f.at, bytes.size()), f.bytes); break;
                case Fault::Kind::Corrupt:
                    if (f.at < bytes.size()) bytes[f.at] = static_cast<char>(bytes[f.at] ^ 0xFF);
                    break;
                case Fault::Kind::DropEnd: bytes.resize(bytes.size() - std::min(f.size, bytes.size())); break;
                case Fault::Kind::Replace: bytes = f.bytes; break;
                case Fault::Kind::Pause: still = &f; break;
            }
        }
        std::vector<Piece> out;
        if (silent || bytes.empty()) return out;
        const auto now = SteadyClock::now();
        if (split && split->size > 0) {
            for (size_t i = 0; i < bytes.size(); i += split->size)
                out.push_back({bytes.substr(i, split->size), split->pause, i != 0, now + late});
        } else if (still) {
            // The bytes before the pause go as usual; the rest waits the
            // pause after they (or, at 0, the unit ahead) left the wire.
            const size_t at = std::min(still->at, bytes.size());
            if (at > 0) out.push_back({bytes.substr(0, at), {}, false, now + late});
            if (at < bytes.size()) out.push_back({bytes.substr(at), still->pause, true, now + late});
        } else {
            out.push_back({std::move(bytes), {}, false, now + late});
        }
        return out;
    }

    // Sends what is due (called with `m` held); returns how long until the
    // next byte is due, or -1 when nothing waits.  The pacing: a byte takes
    // 10 bits of wire time and reaches the driver when its last bit has, so
    // at 9600 baud 96 bytes take 100 ms.
    std::chrono::nanoseconds SendDue() {
        const auto now = SteadyClock::now();
        std::chrono::nanoseconds wait{-1};
        const std::chrono::nanoseconds byteTime(baud > 0 ? 10'000'000'000L / baud : 0);
        while (!pending.empty()) {
            Piece& head = pending.front();
            if (!headStarted) {
                headStart = head.afterPrevious ? std::max(wireFree + head.delay, head.notBefore) : head.notBefore;
                headStarted = true;
            }
            const auto start = std::max(wireFree, headStart);
            if (start + byteTime > now) {
                wait = start + byteTime - now;
                break;
            }
            size_t n = head.bytes.size();
            if (byteTime.count() > 0) n = std::min<size_t>(n, static_cast<size_t>((now - start) / byteTime));
            // Bytes that follow the last ones straight on the wire, sent
            // later than due: the line stood still that long meanwhile.
            if (byteTime.count() > 0 && start == wireFree)
                longestStall = std::max(longestStall, std::chrono::nanoseconds(now - (start + byteTime)));
            unwritten += head.bytes.substr(0, n);
            wireFree = byteTime.count() > 0 ? start + byteTime * static_cast<long>(n) : now;
            head.bytes.erase(0, n);
            if (head.bytes.empty()) {
                pending.pop_front();
                headStarted = false;
            }
        }
        Flush();
        if (Idle()) idle.notify_all();
        return wait;
    }

    // Writes the due bytes the master takes now; the rest waits for POLLOUT.
    void Flush() {
        while (!unwritten.empty()) {
            ssize_t n = ::write(master, unwritten.data(), unwritten.size());
            if (n > 0) {
                journal.push_back({SteadyClock::now(), Dir::Out, unwritten.substr(0, static_cast<size_t>(n))});
                unwritten.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // EIO: no slave side at the moment; the bytes are lost as on a
            // line with nobody listening.
            unwritten.clear();
            return;
        }
    }

    // Makes `d`'s nudges and drops reach this bench, or nothing any more
    // (with d's nudgeMutex_ held).
    void Link(Protocol& d) {
        d.nudgeFd_ = wake;
        d.dropUnheard_ = [this] { DropUnheard(); };
    }
    static void Unlink(Protocol& d) {
        d.nudgeFd_ = -1;
        d.dropUnheard_ = nullptr;
    }

    // Protocol::DropUnheard (without `m`): what the pump has not read yet,
    // in the master's input or still inside the terminal, goes.  A pump
    // that holds bytes already read handles them under `m`, as the cable
    // then stands.
    void DropUnheard() {
        std::lock_guard<std::mutex> l(m);
        if (master >= 0) tcflush(master, TCIFLUSH);
    }

    // Puts `d` behind the port (with `m` held, on the pump thread or before
    // it runs): its nudges wake the pump, the previous device's go nowhere.
    // `drop`: what the previous device had on its way is lost.
    void Attach(Protocol* d, bool drop) {
        if (d == device) return;
        {
            std::lock_guard n(device->nudgeMutex_);
            if (device->nudgeFd_ == wake) Unlink(*device);
        }
        device = d;
        {
            std::lock_guard n(device->nudgeMutex_);
            Link(*device);
        }
        if (drop) {
            pending.clear();
            unwritten.clear();
            headStarted = false;
        }
    }

    // The device asked for by Replace goes in (with `m` held).
    void SwapIfAsked() {
        if (!replaceWith) return;
        Attach(replaceWith, true);
        replaceWith = nullptr;
        swapped.notify_all();
    }

    // The successor of a device that took itself off the port goes in
    // (called on the pump thread without `m`).
    void FollowSuccessor(Protocol& d) {
        std::unique_ptr<Protocol> next = d.TakeSuccessor();
        if (!next) return;
        std::lock_guard<std::mutex> l(m);
        owned.push_back(std::move(next));
        Attach(owned.back().get(), false);
    }

    // Takes what the device sends at a time of its own, and drops what is
    // on its way while the cable is out (called without `m`); returns when
    // the device has more due.
    std::optional<TimePoint> TakeOwn() {
        std::vector<Unit> own;
        const auto now = SteadyClock::now();
        Protocol& d = *device;
        // While the device does work of its own (a device that woke carries
        // out what it took in) the bench is not idle: what it does is not
        // in its answers yet.
        {
            std::lock_guard<std::mutex> l(m);
            busy = true;
        }
        const std::optional<TimePoint> next = d.Due(now, own);
        FollowSuccessor(d);
        const bool plugged = device->Plugged();
        std::lock_guard<std::mutex> l(m);
        busy = false;
        if (!plugged) {
            pending.clear();
            unwritten.clear();
            headStarted = false;
        }
        for (Unit& u : own) pending.push_back({std::move(u), {}, false, now});
        return next;
    }

    void Run() {
        char buf[4096];
        for (;;) {
            std::chrono::nanoseconds wait;
            bool flushing;
            const std::optional<TimePoint> own = TakeOwn();
            {
                std::lock_guard<std::mutex> l(m);
                if (stop) return;
                SwapIfAsked();
                FollowAdapter();
                wait = SendDue();
                flushing = !unwritten.empty();
            }
            if (own) {
                const auto until = std::max(*own - SteadyClock::now(), SteadyClock::duration::zero());
                if (wait.count() < 0 || until < wait) wait = until;
            }
            pollfd fds[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
            if (flushing) fds[0].events |= POLLOUT;
            timespec ts{};
            timespec* tp = nullptr;
            if (wait.count() >= 0) {
                ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
                ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
                tp = &ts;
            }
            if (ppoll(fds, 2, tp, nullptr) < 0) continue;  // EINTR
            if (fds[1].revents & POLLIN) {
                uint64_t v;
                if (::read(wake, &v, sizeof v) < 0) {
                    // Already taken; the wake-up has done its work.
                }
            }
            if (fds[0].revents & POLLIN) {
                std::unique_lock<std::mutex> l(m);
                busy = true;
                const ssize_t n = ::read(master, buf, sizeof buf);
                // TX looped to RX comes back whatever the device does.
                if (n > 0 && echo)
                    pending.push_back({std::string(buf, static_cast<size_t>(n)), {}, false, SteadyClock::now()});
                if (n > 0) written.append(buf, static_cast<size_t>(n));
                Protocol& d = *device;
                if (n > 0 && !d.Plugged()) {
                    // The cable is out: the bytes reach nobody.
                } else if (n > 0) {
                    std::string in(buf, static_cast<size_t>(n));
                    journal.push_back({SteadyClock::now(), Dir::In, in});
                    l.unlock();
                    std::vector<Unit> units;
                    try {
                        d.OnBytes(in, units);
                    } catch (const std::exception& e) {
                        // An emulator fault must not end the test program.
                        fprintf(stderr, "bench: the emulated device failed: %s\n", e.what());
                    }
                    FollowSuccessor(d);
                    l.lock();
                    for (const Unit& u : units)
                        for (Piece& p : Bend(u)) pending.push_back(std::move(p));
                }
                busy = false;
                if (n > 0) continue;
            }
            if (master < 0) {
                // No port while the adapter is out: the device tells when
                // it is back (its Due, or a nudge).
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                // No slave side open (reads give EIO): wait a little instead
                // of spinning.
                pollfd w{wake, POLLIN, 0};
                poll(&w, 1, 10);
            }
        }
    }
};

Bench::Bench(Protocol& device, int baud) : impl_(std::make_unique<Impl>(device, baud)) {
    Impl& b = *impl_;
    char folder[] = "/tmp/tvbench.XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error(Errno("mkdtemp"));
    b.folder = folder;
    std::string error;
    if (!b.OpenPair(error)) {
        rmdir(folder);
        throw std::runtime_error(error);
    }
    b.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (b.wake < 0) {
        const std::string why = Errno("eventfd");
        b.HangUp();
        rmdir(folder);
        throw std::runtime_error(why);
    }
    {
        std::lock_guard l(device.nudgeMutex_);
        b.Link(device);
    }
    b.pump = std::thread([&b] { b.Run(); });
}

Bench::~Bench() {
    Impl& b = *impl_;
    {
        std::lock_guard<std::mutex> l(b.m);
        b.stop = true;
    }
    b.Wake();
    if (b.pump.joinable()) b.pump.join();
    {
        std::lock_guard l(b.device->nudgeMutex_);
        if (b.device->nudgeFd_ == b.wake) b.Unlink(*b.device);
    }
    close(b.wake);
    b.HangUp();
    rmdir(b.folder.c_str());
}

std::string Bench::SlavePath() const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->slavePath;
}

std::string Bench::PortPath() const { return impl_->LinkOf(0); }

std::string Bench::AdapterPath() const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->LinkOf(impl_->name);
}

void Bench::EchoRequests(bool on) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->echo = on;
}

Protocol& Bench::Replace(std::unique_ptr<Protocol> device) {
    Impl& b = *impl_;
    std::unique_lock<std::mutex> l(b.m);
    Protocol& d = *device;
    b.owned.push_back(std::move(device));
    if (std::this_thread::get_id() == b.pump.get_id()) {
        b.Attach(&d, true);
        return d;
    }
    b.replaceWith = &d;
    b.Wake();
    if (!b.swapped.wait_for(l, std::chrono::seconds(5), [&b] { return !b.replaceWith; }))
        throw std::runtime_error("bench: the pump did not take the new device");
    return d;
}

void Bench::SetBaud(int baud) {
    {
        std::lock_guard<std::mutex> l(impl_->m);
        impl_->baud = baud;
    }
    impl_->Wake();
}

void Bench::Arm(const Fault& f, int count, int skip) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->faults.push_back({f, count, skip});
}

void Bench::ClearFaults() {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->faults.clear();
}

std::vector<JournalEntry> Bench::Journal() const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->journal;
}

std::string Bench::Received() const {
    std::lock_guard<std::mutex> l(impl_->m);
    std::string all;
    for (const JournalEntry& e : impl_->journal)
        if (e.dir == Dir::In) all += e.bytes;
    return all;
}

std::string Bench::Sent() const {
    std::lock_guard<std::mutex> l(impl_->m);
    std::string all;
    for (const JournalEntry& e : impl_->journal)
        if (e.dir == Dir::Out) all += e.bytes;
    return all;
}

std::string Bench::Written() const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->written;
}

void Bench::ClearJournal() {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->journal.clear();
    impl_->written.clear();
}

std::chrono::nanoseconds Bench::TakeLongestStall() {
    std::lock_guard<std::mutex> l(impl_->m);
    return std::exchange(impl_->longestStall, std::chrono::nanoseconds{0});
}

bool Bench::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(impl_->m);
    return impl_->idle.wait_for(l, limit, [this] { return impl_->Idle(); });
}

}  // namespace tervan::emu
