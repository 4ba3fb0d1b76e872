// The serial port against a pseudo-terminal: the terminal settings each
// port setting makes, exclusive use, reading and writing every byte value,
// and the end of the line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "base/log.h"
#include "drivers/common/tcomm.h"
#include "drivers/common/tcomm_termios.h"
#include "drivers/common/tcomm_speed.h"
#include "serial/pty.h"
#include "support/other_user.h"
#include "support/tempdir.h"

namespace tervan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Gather;
using test::Pty;

std::string FileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long Msec(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TEST(PortPath, NumbersPathsAndNothing) {
    unsetenv("TERVAN_PORT_PATTERN");
    const struct {
        const char* port;
        const char* path;
    } cases[] = {
        {"1", "/dev/ttyS0"},       {"4", "/dev/ttyS3"},        {" 2 ", "/dev/ttyS1"},
        {"101", "/dev/ttyUSB0"},   {"201", "/dev/ttyACM0"},    {"/dev/ttyUSB3", "/dev/ttyUSB3"},
        {"/dev/serial/by-id/usb-FTDI_x-if00-port0", "/dev/serial/by-id/usb-FTDI_x-if00-port0"},
        {"0", ""},                 {"", ""},                   {"abc", ""},
        {"-1", ""},                {"1.5", ""},                {"301", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TCOMM::PortPath(c.port), c.path) << '"' << c.port << '"';

    setenv("TERVAN_PORT_PATTERN", "/dev/ttyUSB{n-1}", 1);
    EXPECT_EQ(TCOMM::PortPath("1"), "/dev/ttyUSB0");
    setenv("TERVAN_PORT_PATTERN", "/dev/ttyMX{n}", 1);
    EXPECT_EQ(TCOMM::PortPath("7"), "/dev/ttyMX7");
    EXPECT_EQ(TCOMM::PortPath("/dev/pts/4"), "/dev/pts/4");
    unsetenv("TERVAN_PORT_PATTERN");
}

TEST(PortPath, TextOfADriversPortValue) {
    EXPECT_EQ(TCOMM::PortText(Value(3)), "3");
    EXPECT_EQ(TCOMM::PortText(Value(" /dev/ttyUSB0 ")), "/dev/ttyUSB0");
    EXPECT_EQ(TCOMM::PortText(Value::Number(2.5, 1)), "");
    EXPECT_EQ(TCOMM::PortText(Value(0)), "");
    EXPECT_EQ(TCOMM::PortText(Value()), "");
    EXPECT_EQ(TCOMM::PortText(Value(true)), "");
}

struct SettingsCase {
    int baud;
    char parity;
    int data;
    int stop;
    bool hard;
    bool soft;
    bool dtr;
    bool rts;
    speed_t speed;
    tcflag_t size;
};

TEST(TCOMM, EachSettingMakesItsTerminalFlags) {
    const SettingsCase cases[] = {
        {9600, 'N', 8, 1, false, false, false, false, B9600, CS8},
        {19200, 'N', 8, 1, true, false, false, false, B19200, CS8},   // framed printers: hardware flow
        {38400, 'E', 7, 1, false, false, true, false, B38400, CS7},   // HCP: DTR on
        {57600, 'O', 8, 2, false, true, false, true, B57600, CS8},
        {115200, 'N', 6, 1, false, false, true, true, B115200, CS6},
        {4800, 'e', 5, 2, true, true, false, false, B4800, CS5},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << c.parity << c.data << c.stop << " hard " << c.hard << " soft "
                                        << c.soft);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        TCOMM port;
        port.Port = pty.path();
        port.Baud = c.baud;
        port.Parity = c.parity;
        port.Data = c.data;
        port.Stop = c.stop;
        port.Hard = c.hard;
        port.Soft = c.soft;
        port.Dtr = c.dtr;  // a pseudo-terminal refuses the modem lines: no failure
        port.Rts = c.rts;
        ASSERT_TRUE(port.Create()) << port.LastError();
        ASSERT_TRUE(port.Connect()) << port.LastError();
        // A pseudo-terminal always keeps 8 bits without parity: those two
        // are read from the settings the port hands the terminal.
        termios made = pty.Settings();
        std::string why;
        ASSERT_TRUE(TermiosOf(port, made, why)) << why;
        EXPECT_EQ(made.c_cflag & CSIZE, c.size);
        EXPECT_EQ((made.c_cflag & PARENB) != 0, c.parity != 'N');
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 'O');
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == 2);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.hard);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.soft);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.soft);
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        // Raw: no echo, no line editing, no signals, no translation either way.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | BRKINT | PARMRK), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_TRUE(port.DisConnect());
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(TCOMM, SettingsItCannotMakeAreRefusedWithTheReason) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const struct {
        int baud;
        char parity;
        int data;
        int stop;
        const char* says;
    } cases[] = {
        {12345, 'N', 8, 1, "brzina 12345"},
        {9600, 'X', 8, 1, "parnost"},
        {9600, 'N', 9, 1, "bitova podatka 9"},
        {9600, 'N', 8, 3, "stop bitova 3"},
    };
    for (const auto& c : cases) {
        TCOMM port;
        port.Port = pty.path();
        port.Baud = c.baud;
        port.Parity = c.parity;
        port.Data = c.data;
        port.Stop = c.stop;
        EXPECT_FALSE(port.Connect());
        EXPECT_FALSE(port.IsOpen());
        EXPECT_NE(port.LastError().find(c.says), std::string::npos) << port.LastError();
    }
}

// 14400 baud, which the settings offer and the standard table lacks, is
// set through termios2; a speed no serial line takes is still refused
// (SettingsItCannotMakeAreRefusedWithTheReason).
TEST(TCOMM, TheSpeedOutsideTheStandardTableIsSet) {
    for (const int baud : {14400, 19200, 14400}) {
        SCOPED_TRACE(baud);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        TCOMM port;
        port.Port = pty.path();
        port.Baud = baud;
        ASSERT_TRUE(port.Create()) << port.LastError();
        ASSERT_TRUE(port.Connect()) << port.LastError();
        EXPECT_EQ(TerminalSpeed(pty.SlaveFd()), baud);
        // Taken again by a second Create on the open port.
        ASSERT_TRUE(port.Create()) << port.LastError();
        EXPECT_EQ(TerminalSpeed(pty.SlaveFd()), baud);
        pty.Send("ok");
        EXPECT_EQ(Gather(port, 2), "ok");
    }
}

// The usual lock file of programs that open ports without flock() (a
// terminal program, a modem prober): /run/lock/LCK.. and the device's
// name.  A port another running program has locked so is not opened; the
// program's own lock holds its process id while the port is open and is
// gone when it closes; one left by a program that ended, or written
// before the device was made (the program that wrote it was killed and
// its process id went to another), is taken over.
TEST(TCOMM, TheUucpLockFileIsHonouredAndTaken) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(pty.path().rfind("/dev/pts/", 0), 0u) << pty.path();
    const std::string lock = "/run/lock/LCK..pts_" + pty.path().substr(9);
    if (access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock cannot be written here";
    struct Remove {
        std::string file;
        ~Remove() { unlink(file.c_str()); }
    } cleanup{lock};
    const auto put = [&](const std::string& text) {
        std::ofstream(lock, std::ios::binary | std::ios::trunc) << text;
    };
    const auto pidText = [](pid_t pid) {
        char t[16];
        std::snprintf(t, sizeof t, "%10d\n", static_cast<int>(pid));
        return std::string(t);
    };
    // Another program that holds the port for as long as the test says.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{other};

    TCOMM port;
    port.Port = pty.path();
    for (const std::string& held : {pidText(other), std::string(reinterpret_cast<const char*>(&other), sizeof(int32_t))}) {
        put(held);
        EXPECT_FALSE(port.Connect());
        EXPECT_NE(port.LastError().find("zauzet: koristi ga drugi program (proces " + std::to_string(other) + ", " +
                                        lock + ")"),
                  std::string::npos)
            << port.LastError();
        EXPECT_EQ(FileBytes(lock), held);
    }

    // Written before the device was made: left from an earlier device.
    put(pidText(other));
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);
    ASSERT_TRUE(port.Connect()) << port.LastError();
    EXPECT_EQ(FileBytes(lock), pidText(getpid()));
    port.DisConnect();
    EXPECT_NE(access(lock.c_str(), F_OK), 0);

    // Left by a program that has ended: taken over, and held while open.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    reap.pid = -1;
    put(pidText(other));
    ASSERT_TRUE(port.Connect()) << port.LastError();
    EXPECT_EQ(FileBytes(lock), pidText(getpid()));
    struct stat st {};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A second port of this program on the same device is refused by the
    // first one's flock, and leaves the lock alone.
    TCOMM second;
    second.Port = pty.path();
    EXPECT_FALSE(second.Connect());
    second.Destroy();
    EXPECT_EQ(FileBytes(lock), pidText(getpid()));
    port.DisConnect();
    EXPECT_NE(access(lock.c_str(), F_OK), 0);
}

// A user who may not use the port is told the group the port belongs to
// (a pseudo-terminal's is "tty", a serial adapter's most often "dialout").
TEST(TCOMM, NoPermissionNamesThePortsGroup) {
    if (*test::NoOtherUser()) GTEST_SKIP() << test::NoOtherUser();
    Pty pty;
    ASSERT_TRUE(pty.ok());
    struct stat st {};
    ASSERT_EQ(stat(pty.path().c_str(), &st), 0);
    const group* g = getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    const std::string says = std::string("grupe ") + g->gr_name + " (usermod -aG " + g->gr_name + " KORISNIK";
    const std::string path = pty.path();
    EXPECT_TRUE(test::AsOtherUser([&] {
        TCOMM port;
        port.Port = path;
        return !port.Connect() && port.LastError().find("Nema dozvole za serijski port " + path) == 0 &&
               port.LastError().find(says) != std::string::npos;
    }));
}

TEST(TCOMM, OpeningFailuresSayWhatToDo) {
    test::TempDir dir;
    const std::string plain = (dir / "not-a-port").string();
    std::ofstream(plain) << "x";
    const struct {
        std::string port;
        const char* says;
    } cases[] = {
        {(dir / "ttyUSB9").string(), "ne postoji"},
        {plain, "nije serijski"},
        {"0", "nije izabran"},
        {"abc", "nije izabran"},
    };
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) { log.push_back(line); });
    for (const auto& c : cases) {
        TCOMM port;
        port.Port = c.port;
        log.clear();
        EXPECT_FALSE(port.Connect());
        EXPECT_FALSE(port.IsOpen());
        EXPECT_NE(port.LastError().find(c.says), std::string::npos) << c.port << ": " << port.LastError();
        ASSERT_EQ(log.size(), 1u);  // the shop reads it in the log
        EXPECT_NE(log[0].find(c.says), std::string::npos) << log[0];
    }
    SetLogCapture(nullptr);
}

TEST(TCOMM, SecondOpenIsRefusedUntilTheFirstCloses) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM first, second;
    first.Port = second.Port = pty.path();
    ASSERT_TRUE(first.Connect()) << first.LastError();
    EXPECT_FALSE(second.Connect());
    EXPECT_NE(second.LastError().find("zauzet"), std::string::npos) << second.LastError();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(first.DisConnect());
    EXPECT_TRUE(second.Connect()) << second.LastError();
}

TEST(TCOMM, DestroyReleasesAnOpenPort) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM first, second;
    first.Port = second.Port = pty.path();
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(first.Connect());
    first.Destroy();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.Connect()) << second.LastError();
    second.Destroy();
    {
        TCOMM third;  // and so does dropping the object
        third.Port = pty.path();
        ASSERT_TRUE(third.Connect());
    }
    TCOMM fourth;
    fourth.Port = pty.path();
    EXPECT_TRUE(fourth.Connect()) << fourth.LastError();
}

TEST(TCOMM, SecondCreateLeavesThePortReady) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM port;
    port.Port = pty.path();
    port.Baud = 9600;
    EXPECT_TRUE(port.Create());
    port.Baud = 57600;
    EXPECT_TRUE(port.Create());
    ASSERT_TRUE(port.Connect()) << port.LastError();
    termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), B57600);
    // On an open port a Create applies the settings at once.
    port.Baud = 115200;
    EXPECT_TRUE(port.Create());
    EXPECT_TRUE(port.IsOpen());
    t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    ASSERT_TRUE(port.Write("ok"));
    EXPECT_EQ(pty.Take(2), "ok");
}

TEST(TCOMM, EveryByteValuePassesUnchangedBothWays) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string twice = all + all;
    TCOMM port;
    port.Port = pty.path();
    ASSERT_TRUE(port.Connect()) << port.LastError();
    ASSERT_TRUE(port.Write(twice));
    EXPECT_EQ(pty.Take(twice.size()), twice);
    pty.Send(twice);
    EXPECT_EQ(Gather(port, twice.size()), twice);
}

TEST(TCOMM, WriteHandsOverEveryByteToASlowReader) {
    // Far more than the terminal buffers hold: the port must wait and go on
    // after each partial write.
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM port;
    port.Port = pty.path();
    port.Baud = 115200;
    ASSERT_TRUE(port.Connect());
    std::string big;
    for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 + i / 256);
    std::string got;
    std::thread device([&] {
        while (got.size() < big.size()) {
            std::string part = pty.Take(1, 3000ms);
            if (part.empty()) break;
            got += part;
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(port.Write(big)) << port.LastError();
    device.join();
    EXPECT_TRUE(got == big) << got.size() << " of " << big.size() << " bytes";
}

TEST(TCOMM, ReadGathersSplitInputAndReturnsAtOnceWithWhatCame) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM port;
    port.Port = pty.path();
    port.ReadWait = 1000ms;
    ASSERT_TRUE(port.Connect());
    std::thread device([&] {
        pty.Send("\x01\x25");
        std::this_thread::sleep_for(30ms);
        pty.Send(" J");
        std::this_thread::sleep_for(30ms);
        pty.Send("X\x05\x03");
    });
    std::string got;
    int reads = 0;
    const auto start = Clock::now();
    while (got.size() < 7 && Clock::now() - start < 3s) {
        int count = -1;
        std::string part = port.Read(count);
        EXPECT_EQ(count, static_cast<int>(part.size()));
        got += part;
        ++reads;
    }
    device.join();
    EXPECT_EQ(got, std::string("\x01\x25 JX\x05\x03"));
    EXPECT_GE(reads, 2);
    // The bytes were handed over as they came, not after the read wait.
    EXPECT_LT(Msec(Clock::now() - start), 900);
}

TEST(TCOMM, ReadWaitsItsWaitWhenNothingComes) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM port;
    port.Port = pty.path();
    port.ReadWait = 60ms;
    ASSERT_TRUE(port.Connect());
    const auto start = Clock::now();
    int count = -1;
    EXPECT_EQ(port.Read(count), "");
    EXPECT_EQ(count, 0);
    const long took = Msec(Clock::now() - start);
    EXPECT_GE(took, 59);
    EXPECT_LT(took, 1000);
}

TEST(TCOMM, ReadAfterThePeerClosedWaitsAndBringsNothing) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TCOMM port;
    port.Port = pty.path();
    port.ReadWait = 20ms;
    ASSERT_TRUE(port.Connect());
    pty.Send("last");
    EXPECT_EQ(Gather(port, 4), "last");
    pty.CloseMaster();
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(port.Read(), "");
    const long took = Msec(Clock::now() - start);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    // Ten reads of 20 ms: a read loop on a dead line waits, it does not spin.
    EXPECT_GE(took, 190);
    EXPECT_LT(took, 2000);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 100.0);
    EXPECT_TRUE(port.DisConnect());
}

// A USB adapter pulled and put back: the device behind the path goes away
// (the pseudo-terminal's master closes) and another comes under the same
// path (the link names a new one).  The port tells it is gone, and is
// opened again before the next request; a path that names nothing fails
// at once with the reason.
TEST(TCOMM, PortGoneAndBackUnderItsPathIsOpenedAgain) {
    test::TempDir dir;
    const std::string link = (dir / "ttyUSB0").string();
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->ok());
    ASSERT_EQ(symlink(first->path().c_str(), link.c_str()), 0);
    TCOMM port;
    port.Port = link;
    port.ReadWait = 20ms;
    ASSERT_TRUE(EnsureConnected(port));
    EXPECT_FALSE(port.Gone());
    EXPECT_TRUE(EnsureConnected(port));  // still the same: nothing happens
    ASSERT_TRUE(port.Write("a"));
    EXPECT_EQ(first->Take(1), "a");

    // Pulled: a read sees the line hung up.
    first->CloseMaster();
    EXPECT_EQ(port.Read(), "");
    EXPECT_TRUE(port.Gone());
    first.reset();
    // Gone from its path too: opening fails at once, saying why.
    unlink(link.c_str());
    auto start = Clock::now();
    EXPECT_FALSE(EnsureConnected(port));
    EXPECT_LT(Msec(Clock::now() - start), 500);
    EXPECT_NE(port.LastError().find("ne postoji"), std::string::npos) << port.LastError();
    EXPECT_FALSE(port.Write("b"));

    // Back under the same path.
    Pty second;
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(symlink(second.path().c_str(), link.c_str()), 0);
    ASSERT_TRUE(EnsureConnected(port));
    EXPECT_FALSE(port.Gone());
    ASSERT_TRUE(port.Write("c"));
    EXPECT_EQ(second.Take(1), "c");

    // The path moved to another device while nothing was read: gone all the same.
    Pty third;
    ASSERT_TRUE(third.ok());
    unlink(link.c_str());
    ASSERT_EQ(symlink(third.path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(port.Gone());
    ASSERT_TRUE(EnsureConnected(port));
    ASSERT_TRUE(port.Write("d"));
    EXPECT_EQ(third.Take(1), "d");
    EXPECT_EQ(second.Take(1, 50ms), "");
}

// A port looked for again and again while it stays away logs its failure
// once, and once more after it worked in between.
TEST(TCOMM, APortThatStaysAwayIsLoggedOnce) {
    test::TempDir dir;
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) { log.push_back(line); });
    TCOMM port;
    port.Port = (dir / "ttyUSB0").string();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(port.Connect());
    EXPECT_EQ(log.size(), 1u);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(symlink(pty.path().c_str(), port.Port.c_str()), 0);
    ASSERT_TRUE(port.Connect());
    ASSERT_TRUE(port.DisConnect());
    unlink(port.Port.c_str());
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(port.Connect());
    SetLogCapture(nullptr);
    EXPECT_EQ(log.size(), 2u);
}

TEST(TCOMM, ClosedPortRefusesWritesAndReadsNothing) {
    TCOMM port;
    port.Port = "/dev/null-port";
    port.ReadWait = 10ms;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Write("x"));
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(), "");
    EXPECT_GE(Msec(Clock::now() - start), 9);
    EXPECT_TRUE(port.DisConnect());
    port.Destroy();
}

}  // namespace
}  // namespace tervan
