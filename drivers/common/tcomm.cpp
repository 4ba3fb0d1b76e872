// The serial port on POSIX termios.
//
// The port is opened non-blocking and kept so: Read() and Write() wait with
// poll() and never spin.  Exclusive use takes two locks, since neither is
// enough alone: TIOCEXCL refuses further opens of the tty except to root,
// and flock() refuses a second open by anyone (tests and services run as
// root) that plays by the same rule.
#include "drivers/common/tcomm.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/codepage.h"
#include "base/log.h"
#include "base/stop.h"
#include "core/registry.h"
#include "drivers/common/tcomm_termios.h"

namespace tervan {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                             {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// Speeds the settings offer that the table lacks: set through termios2.
constexpr int kOtherSpeeds[] = {14400};

bool SpeedCode(int baud, speed_t& code) {
    for (const Speed& s : kSpeeds)
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    // Until SetOtherSpeed sets the speed itself, the port is given one of
    // the table (nothing is sent before that).
    if (OtherSpeed(baud)) {
        code = B38400;
        return true;
    }
    return false;
}

// The group that owns the device at `path` (the group whose members may use
// the port), "dialout" when it cannot be told.
std::string PortGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "dialout";
    std::vector<char> buf(16384);
    group g {};
    group* found = nullptr;
    if (getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) != 0 || !found || !found->gr_name)
        return std::to_string(st.st_gid);
    return Utf8ToCp852(found->gr_name);
}

// ---- The UUCP lock file -------------------------------------------------
//
// Programs that open serial ports without flock() (terminal programs such
// as minicom and cu, modem probers) look for a lock file before they open
// one: /run/lock/LCK..<device name>, holding the process id of the program
// that uses the port as ten characters and a line end.  The program takes
// it for as long as it holds the port, and keeps off a port another
// program holds that way.

const char* const kLockFolder = "/run/lock";

// The lock file of the device at `path` (UTF-8): named after the device the
// path leads to (a /dev/serial/by-id link names /dev/ttyUSB0), its folders
// below /dev joined by "_" ("pts_3").  "" when there is no such device.
std::string LockFileOf(const std::string& path) {
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return "";
    std::string name = real;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else
        name.erase(0, name.rfind('/') + 1);
    std::replace(name.begin(), name.end(), '/', '_');
    return name.empty() ? "" : std::string(kLockFolder) + "/LCK.." + name;
}

// The process that holds the lock file, 0 when none does: no file, a file
// that names no process that still runs, or one written before the device
// was made (its node changed after it: a pseudo-terminal or an adapter
// made again, whose lock a killed program left).
pid_t LockHolder(const std::string& lockFile, const std::string& devicePath) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    struct stat lock {};
    const bool dated = ::fstat(fd, &lock) == 0;
    ::close(fd);
    if (n <= 0) return 0;
    pid_t pid = 0;
    if (n == sizeof(int32_t)) {
        // The binary form of older programs.
        int32_t binary = 0;
        std::memcpy(&binary, buf, sizeof binary);
        pid = binary;
    } else {
        buf[n] = '\0';
        pid = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
    }
    if (pid <= 0) return 0;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return 0;
    struct stat device {};
    if (dated && ::stat(devicePath.c_str(), &device) == 0) {
        const auto older = [](const timespec& a, const timespec& b) {
            return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
        };
        if (older(lock.st_mtim, device.st_ctim)) return 0;
    }
    return pid;
}

// Writes the lock file with this process's id; false when another process
// holds it.  A folder without room for it (none, or no right to write
// there) leaves the port without one: flock() and TIOCEXCL still hold.
bool TakeLockFile(const std::string& lockFile, const std::string& devicePath, pid_t& holder) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    static std::atomic<unsigned> sequence{0};
    const std::string tmp =
        std::string(kLockFolder) + "/LTMP." + std::to_string(::getpid()) + "." + std::to_string(++sequence);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return true;
    const bool written = ::write(fd, text, 11) == 11;
    ::fchmod(fd, 0644);  // readable by every program that checks it, whatever the umask
    ::close(fd);
    bool taken = !written;  // nothing to put in place: go on without
    for (int attempt = 0; written && attempt < 2 && !taken; ++attempt) {
        if (::link(tmp.c_str(), lockFile.c_str()) == 0) {
            taken = true;
            break;
        }
        if (errno != EEXIST) {
            taken = true;  // no lock file here
            break;
        }
        holder = LockHolder(lockFile, devicePath);
        if (holder != 0 && holder != ::getpid()) break;
        // Left by a program that ended, or by this one (no part of it
        // holds the port: its flock was free): replaced.
        if (holder == ::getpid()) {
            taken = ::rename(tmp.c_str(), lockFile.c_str()) == 0;
            break;
        }
        ::unlink(lockFile.c_str());
    }
    ::unlink(tmp.c_str());
    return taken;
}

// Removes the lock file when it still holds this process's id.
void ReleaseLockFile(const std::string& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return;
    buf[n] = '\0';
    if (std::strtol(buf, nullptr, 10) == ::getpid()) ::unlink(lockFile.c_str());
}

// Milliseconds left until `end`, rounded up so a wait never ends early.
int Remaining(SteadyClock::time_point end) {
    auto left = std::chrono::ceil<milliseconds>(end - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sleeps for the time left until `end`, interruptions included; a stop
// request ends the sleep at once.
void SleepUntil(SteadyClock::time_point end) {
    const int stop = StopFd();
    for (;;) {
        if (StopRequested()) return;
        auto left = end - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) return;
        if (stop >= 0) {
            pollfd p{stop, POLLIN, 0};
            poll(&p, 1, Remaining(end));
            continue;
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
    }
}

// poll() of one descriptor that also wakes on a stop request; the stop's
// descriptor takes the second place (its events are not reported).
int PollOrStop(pollfd& p, int timeoutMs) {
    if (StopRequested()) return 0;
    pollfd both[2] = {p, {StopFd(), POLLIN, 0}};
    const int n = poll(both, both[1].fd >= 0 ? 2 : 1, timeoutMs);
    p.revents = both[0].revents;
    if (n > 0 && p.revents == 0) return 0;  // only the stop
    return n;
}

// The same for at most `left`, to the nanosecond (ppoll), for waits shorter
// than a millisecond or not a whole number of them.
int PollOrStopFor(pollfd& p, SteadyClock::duration left) {
    if (StopRequested()) return 0;
    pollfd both[2] = {p, {StopFd(), POLLIN, 0}};
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(left, SteadyClock::duration::zero())).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int n = ppoll(both, both[1].fd >= 0 ? 2 : 1, &wait, nullptr);
    p.revents = both[0].revents;
    if (n > 0 && p.revents == 0) return 0;  // only the stop
    return n;
}

// Why a port whose path names no device cannot be opened.
std::string MissingText(const std::string& path) {
    return "Serijski port " + path +
           " ne postoji: proverite broj porta i da li je ure\xD0" "aj (USB adapter) priklju\x9F" "en";
}

// A read or write error that means the device is no longer there.
bool GoneError(int e) { return e == EIO || e == ENXIO || e == ENODEV; }

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

}  // namespace

bool OtherSpeed(int baud) {
    return std::find(std::begin(kOtherSpeeds), std::end(kOtherSpeeds), baud) != std::end(kOtherSpeeds);
}

bool TermiosOf(const TCOMM& port, termios& t, std::string& error) {
    speed_t speed;
    if (!SpeedCode(port.Baud, speed)) {
        error = "brzina " + std::to_string(port.Baud) + " nije podr\xA7" "ana";
        return false;
    }
    tcflag_t size;
    switch (port.Data) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: error = "broj bitova podatka " + std::to_string(port.Data) + " nije podr\xA7" "an"; return false;
    }
    const char p = port.Parity;
    const char parity = static_cast<char>(p >= 'a' && p <= 'z' ? p - 'a' + 'A' : p);
    if (parity != 'N' && parity != 'E' && parity != 'O') {
        error = "parnost \"" + std::string(1, p) + "\" nije podr\xA7" "ana";
        return false;
    }
    if (port.Stop != 1 && port.Stop != 2) {
        error = "broj stop bitova " + std::to_string(port.Stop) + " nije podr\xA7" "an";
        return false;
    }
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    t.c_iflag |= IGNBRK;
    if (port.Soft) t.c_iflag |= IXON | IXOFF;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= size | CLOCAL | CREAD;
    if (parity != 'N') t.c_cflag |= PARENB;
    if (parity == 'O') t.c_cflag |= PARODD;
    if (port.Stop == 2) t.c_cflag |= CSTOPB;
    if (port.Hard) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return true;
}

struct TCOMM::Impl {
    int fd = -1;
    std::string error;
    // The device the descriptor was opened on, and whether it went away.
    dev_t rdev = 0;
    ino_t ino = 0;
    dev_t fsdev = 0;
    bool gone = false;
    // The same failure again (a port looked for while it stays away) is
    // not logged again until the port works.
    LogOnce log;

    void Fail(const std::string& text) {
        error = text;
        log.Report("port", text);
    }

    // The UUCP lock file this port took ("" for none).
    std::string lockFile;

    void CloseFd() {
        if (fd < 0) return;
        ioctl(fd, TIOCNXCL);
        if (!lockFile.empty()) ReleaseLockFile(lockFile);
        lockFile.clear();
        flock(fd, LOCK_UN);
        close(fd);  // the descriptor is gone even when close reports EINTR
        fd = -1;
        gone = false;
    }
};

TCOMM::TCOMM() : impl_(new Impl) {}

TCOMM::~TCOMM() {
    impl_->CloseFd();
    delete impl_;
}

std::string TCOMM::PortPath(std::string_view port) {
    std::string text = Trim(port);
    if (text.find('/') != std::string::npos) return text;
    if (!AllDigits(text) || text.size() > 6) return std::string();
    const int n = std::atoi(text.c_str());
    if (n <= 0) return std::string();
    const char* pattern = std::getenv("TERVAN_PORT_PATTERN");
    if (pattern && *pattern) {
        std::string path = ReplaceAll(pattern, "{n-1}", std::to_string(n - 1));
        return ReplaceAll(path, "{n}", std::to_string(n));
    }
    return SerialPortDevice(n);
}

std::string TCOMM::PortText(const Value& port) {
    if (port.IsNumber()) {
        const double n = port.Num();
        if (n < 1 || n > 999999 || n != static_cast<double>(port.Int())) return std::string();
        return std::to_string(port.Int());
    }
    if (port.IsText()) return Trim(port.Str());
    return std::string();
}

std::string TCOMM::DevicePath() const { return PortPath(Port); }

const std::string& SerialLine::LastError() const {
    static const std::string none;
    return none;
}

const std::string& TCOMM::LastError() const { return impl_->error; }

bool TCOMM::IsOpen() const { return impl_->fd >= 0; }

bool TCOMM::Gone() const {
    if (impl_->fd < 0) return false;
    if (impl_->gone) return true;
    // A hang-up or error the line reports now.
    pollfd p{impl_->fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return impl_->gone = true;
    // The path names another device now (a pseudo-terminal or adapter
    // that came back under it), or none.
    struct stat now {};
    if (::stat(Cp852ToUtf8(DevicePath()).c_str(), &now) != 0) return impl_->gone = true;
    if (now.st_rdev != impl_->rdev || now.st_ino != impl_->ino || now.st_dev != impl_->fsdev)
        return impl_->gone = true;
    return false;
}

bool TCOMM::Present() const {
    struct stat now {};
    if (::stat(Cp852ToUtf8(DevicePath()).c_str(), &now) == 0) return true;
    // Why it is not tried, in the words Connect would use (not logged).
    impl_->error = MissingText(DevicePath());
    return false;
}

std::string TCOMM::AwayPath() const {
    const std::string path = Cp852ToUtf8(DevicePath());
    struct stat now {};
    if (path.empty() || ::stat(path.c_str(), &now) == 0) return "";
    return path;
}

bool TCOMM::Create() {
    // Settings are checked here so a wrong one is named before anything is
    // opened; they are applied by Connect.  An open port takes them at once.
    impl_->error.clear();
    if (DevicePath().empty()) {
        impl_->Fail("Serijski port \"" + Port + "\" nije izabran: upi\xE7" "ite broj porta ili putanju ure\xD0" "aja");
        return false;
    }
    termios t{};
    std::string why;
    if (!TermiosOf(*this, t, why)) {
        impl_->Fail("Serijski port " + DevicePath() + ": " + why);
        return false;
    }
    if (IsOpen()) return Connect();
    return true;
}

bool TCOMM::Connect() {
    impl_->error.clear();
    const std::string path = DevicePath();
    if (path.empty()) {
        impl_->Fail("Serijski port \"" + Port + "\" nije izabran: upi\xE7" "ite broj porta ili putanju ure\xD0" "aja");
        return false;
    }
    termios t{};
    std::string why;
    if (!TermiosOf(*this, t, why)) {  // checked before the port is touched
        impl_->Fail("Serijski port " + path + ": " + why);
        return false;
    }

    int fd = impl_->fd;
    const bool fresh = fd < 0;
    const std::string native = Cp852ToUtf8(path);
    const std::string lockFile = fresh ? LockFileOf(native) : std::string();
    const auto busy = [&](pid_t holder) {
        impl_->Fail("Serijski port " + path + " je zauzet: koristi ga drugi program (proces " + std::to_string(holder) +
                    ", " + lockFile + ")");
        return false;
    };
    // A program that keeps its lock file there is not disturbed, not even
    // by the open (which may raise the modem lines).
    if (const pid_t holder = lockFile.empty() ? 0 : LockHolder(lockFile, native); holder != 0 && holder != getpid())
        return busy(holder);
    if (fresh) {
        fd = open(native.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            switch (e) {
                case ENOENT:
                case ENODEV:
                case ENXIO:
                    impl_->Fail(MissingText(path));
                    break;
                case EACCES:
                case EPERM: {
                    const std::string group = PortGroup(native);
                    impl_->Fail("Nema dozvole za serijski port " + path + ": korisnik programa mora biti \x9F" "lan grupe " +
                                group + " (usermod -aG " + group + " KORISNIK, zatim ponovo prijavljivanje)");
                    break;
                }
                case EBUSY:
                    impl_->Fail("Serijski port " + path + " je zauzet: koristi ga drugi program");
                    break;
                default:
                    impl_->Fail("Serijski port " + path + " se ne mo\xA7" "e otvoriti: " + std::strerror(e));
            }
            return false;
        }
        if (!isatty(fd)) {
            close(fd);
            impl_->Fail("Serijski port " + path + " nije serijski ure\xD0" "aj: proverite putanju porta");
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            close(fd);
            if (e == EWOULDBLOCK)
                impl_->Fail("Serijski port " + path + " je zauzet: koristi ga drugi program");
            else
                impl_->Fail("Serijski port " + path + " se ne mo\xA7" "e zaklju\x9F" "ati: " + std::strerror(e));
            return false;
        }
        pid_t holder = 0;
        if (!lockFile.empty() && !TakeLockFile(lockFile, native, holder)) {
            flock(fd, LOCK_UN);
            close(fd);
            return busy(holder);
        }
        impl_->lockFile = lockFile;
        ioctl(fd, TIOCEXCL);
        struct stat opened {};
        if (fstat(fd, &opened) == 0) {
            impl_->rdev = opened.st_rdev;
            impl_->ino = opened.st_ino;
            impl_->fsdev = opened.st_dev;
        }
        impl_->gone = false;
    }

    std::string speedFault;
    if (tcgetattr(fd, &t) != 0 || !TermiosOf(*this, t, why) || tcsetattr(fd, TCSANOW, &t) != 0) {
        speedFault = "se ne mo\xA7" "e pode\xE7" "avati: " + std::string(std::strerror(errno));
    } else if (OtherSpeed(Baud)) {
        // A speed outside the standard table: termios2 sets it, and the
        // port tells the speed it runs at (within 2 %, as serial lines
        // take it, or the device would not understand it).
        int taken = 0;
        if (!SetOtherSpeed(fd, Baud, taken))
            speedFault = "brzina " + std::to_string(Baud) + " nije podr\xA7" "ana na ovom portu: " + std::strerror(errno);
        else if (std::abs(taken - Baud) * 50 > Baud)
            speedFault = "brzina " + std::to_string(Baud) + " nije podr\xA7" "ana na ovom portu (najbli\xA7" "a je " +
                         std::to_string(taken) + ")";
    }
    if (!speedFault.empty()) {
        if (fresh) {
            impl_->fd = fd;
            impl_->CloseFd();
        }
        impl_->Fail("Serijski port " + path + " " + speedFault);
        return false;
    }
    // Modem lines.  Under hardware flow control RTS belongs to the flow
    // control and is left alone.  A pseudo-terminal has no modem lines and
    // refuses these calls; that is no failure.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd, Dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    if (!Hard) ioctl(fd, Rts ? TIOCMBIS : TIOCMBIC, &rts);
    // What arrived before the port was opened belongs to nobody.
    if (fresh) tcflush(fd, TCIOFLUSH);
    impl_->fd = fd;
    impl_->log.Clear("port");
    return true;
}

bool TCOMM::DisConnect() {
    if (impl_->fd < 0) return true;
    // Let what was written reach the wire, within its wire time and a
    // margin: under hardware flow control a device that holds CTS down
    // would otherwise keep close() waiting for half a minute.
    int queued = 0;
    if (ioctl(impl_->fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        const auto end = SteadyClock::now() + milliseconds(500 + queued * 10000LL / std::max(Baud, 1));
        while (ioctl(impl_->fd, TIOCOUTQ, &queued) == 0 && queued > 0 && SteadyClock::now() < end && !StopRequested())
            SleepUntil(SteadyClock::now() + milliseconds(5));
        tcflush(impl_->fd, TCOFLUSH);
    }
    impl_->CloseFd();
    return true;
}

bool TCOMM::Write(std::string_view bytes) {
    impl_->error.clear();
    if (impl_->fd < 0) {
        impl_->error = "Serijski port " + DevicePath() + " nije otvoren";
        return false;
    }
    // The device may hold the line (flow control); give up after the wire
    // time of the bytes and two seconds more.
    const auto end =
        SteadyClock::now() + milliseconds(2000 + static_cast<long long>(bytes.size()) * 10000LL / std::max(Baud, 1));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(impl_->fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (GoneError(errno)) impl_->gone = true;
            impl_->Fail("Slanje na serijski port " + DevicePath() + " nije uspelo: " + std::strerror(errno));
            return false;
        }
        const int left = Remaining(end);
        if (left == 0 || StopRequested()) {
            impl_->Fail("Slanje na serijski port " + DevicePath() + " nije uspelo: ure\xD0" "aj ne prima podatke");
            return false;
        }
        pollfd p{impl_->fd, POLLOUT, 0};
        if (PollOrStop(p, left) < 0 && errno != EINTR) {
            impl_->Fail("Slanje na serijski port " + DevicePath() + " nije uspelo: " + std::strerror(errno));
            return false;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            impl_->gone = true;
            impl_->Fail("Slanje na serijski port " + DevicePath() + " nije uspelo: veza je prekinuta");
            return false;
        }
    }
    return true;
}

std::string TCOMM::Read() { return ReadFor(ReadWait); }

std::string TCOMM::ReadFor(std::chrono::microseconds wait) {
    std::string out;
    if (impl_->fd < 0) {
        SleepUntil(SteadyClock::now() + wait);  // a driver's loop must not spin on a closed port either
        return out;
    }
    const auto end = SteadyClock::now() + wait;
    bool hungUp = false;
    for (;;) {
        // Everything that has arrived, in one go.
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(impl_->fd, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                if (out.size() >= 65536) return out;  // a flood is handed over in parts
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // 0 is "nothing now" in raw mode (and also what a hung-up tty
            // gives: poll tells those apart below); EIO: the peer is gone.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                hungUp = true;
                if (GoneError(errno)) impl_->gone = true;
            }
            break;
        }
        if (!out.empty()) return out;
        if (hungUp) {
            // Nothing will come; wait the read wait all the same, so that a
            // caller reading in a loop does not spin.
            SleepUntil(end);
            return out;
        }
        const auto left = end - SteadyClock::now();
        if (left <= SteadyClock::duration::zero() || StopRequested()) return out;
        pollfd p{impl_->fd, POLLIN, 0};
        const int r = PollOrStopFor(p, left);
        if (r < 0 && errno != EINTR) {
            SleepUntil(end);
            return out;
        }
        // A hung-up line reports itself readable too, and then reads
        // nothing: what is left is read once more above, then the wait.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp = impl_->gone = true;
    }
}

std::string TCOMM::Read(int& count) {
    std::string out = Read();
    count = static_cast<int>(out.size());
    return out;
}

void TCOMM::Destroy() {
    if (impl_->fd >= 0) DisConnect();
    impl_->error.clear();
}

bool EnsureConnected(SerialLine& line) {
    if (line.IsOpen() && !line.Gone()) return true;
    if (line.IsOpen()) line.DisConnect();
    return line.Connect();
}

PortBack ReopenIfBack(SerialLine& line) {
    if (line.IsOpen() && !line.Gone()) return PortBack::Open;
    if (!line.Present()) {
        // The dead descriptor is let go at once.
        if (line.IsOpen()) line.DisConnect();
        return PortBack::Away;
    }
    return EnsureConnected(line) ? PortBack::Reopened : PortBack::Away;
}

}  // namespace tervan
