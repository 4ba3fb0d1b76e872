// The serial line every hardware driver talks through.
//
// `SerialLine` is what a driver's link layer uses: write bytes, read what has
// arrived.  `TCOMM` is the real port (POSIX termios, raw mode); tests put a
// scripted line (tests/support/scripted_line.h) or the device bench's
// pseudo-terminal (emulators/bench.h, opened through TCOMM) in its place.
//
// Use, as every driver does: settings, Create(), Connect(), any number of
// Write()/Read(), DisConnect(), Destroy().
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/value.h"

namespace tervan {

class SerialLine {
public:
    virtual ~SerialLine() = default;
    virtual bool Connect() = 0;
    virtual bool DisConnect() = 0;
    // Sends every byte (any value 0..255); false when the line refused them.
    virtual bool Write(std::string_view bytes) = 0;
    // The bytes received since the previous call, possibly none.  Waits at
    // most the line's read wait for the first byte, never spins.
    virtual std::string Read() = 0;
    virtual bool IsOpen() const = 0;
    // True when the port went away under the open descriptor (a USB adapter
    // pulled): the line is of no use until it is opened again.
    virtual bool Gone() const { return false; }
    // Why the last open or write failed, in the operator's words; "" when
    // nothing failed or the line cannot tell.
    virtual const std::string& LastError() const;
    // True when the port's device is there to be opened (its path names a
    // device): a port that went away is tried again only then.
    virtual bool Present() const { return true; }
    // The path of the port's device while it is not there, as the file
    // system names it; "" when it is there or the line cannot tell.
    virtual std::string AwayPath() const { return ""; }
};

// Before a request: a line that is closed or gone is opened again (a port
// that came back under its path works again).  True when the line is open.
bool EnsureConnected(SerialLine& line);

// Inside a request: a line that went away, or that a failed reopen left
// closed, is opened again as soon as its device is back.  Open: it was open
// and usable; Reopened: it is open again now (the device behind it may be
// another one); Away: not back yet (nothing is tried while its path names
// no device, so a wait for it fills no log).
enum class PortBack { Open, Reopened, Away };
PortBack ReopenIfBack(SerialLine& line);

class TCOMM : public SerialLine {
public:
    TCOMM();
    ~TCOMM() override;  // closes an open port
    TCOMM(const TCOMM&) = delete;
    TCOMM& operator=(const TCOMM&) = delete;

    // Settings, assigned before Create().  `Port` is a port number "n"
    // (mapped to a device path, by default /dev/ttyS{n-1}) or a device path
    // used as it is (/dev/ttyUSB0, /dev/serial/by-id/..., a pseudo-terminal).
    std::string Port = "1";
    int Baud = 19200;
    char Parity = 'N';  // 'N', 'E', 'O'
    int Data = 8;       // 5..8
    int Stop = 1;       // 1 or 2
    bool Hard = false;  // RTS/CTS flow control
    bool Soft = false;  // XON/XOFF flow control
    bool Dtr = false;
    bool Rts = false;
    // How long Read() waits with poll() when nothing has arrived yet.  The
    // framed drivers measure their own limit and keep this default; a
    // driver that counts empty reads sets the wait that makes its count a
    // time-out (20 reads of 150 ms: 3 s).
    std::chrono::milliseconds ReadWait{50};

    // Prepares the port from the settings; a second call in a row leaves it ready too.
    bool Create();
    // Opens the port exclusively and applies the settings; false with
    // LastError() telling why (missing device, busy, no permission).
    bool Connect() override;
    bool DisConnect() override;
    bool Write(std::string_view bytes) override;
    std::string Read() override;
    std::string Read(int& count);  // also stores the number of bytes returned
    // Read() with a wait of its own, to the microsecond (a wait for a quiet
    // line of a few character times).
    std::string ReadFor(std::chrono::microseconds wait);
    // Releases the port, also while it is open.
    void Destroy();
    bool IsOpen() const override;
    // True once a read, write or poll of the open port reported the device
    // gone (EIO, ENXIO, ENODEV, a hang-up or error of the line), or when its
    // path no longer names the device that was opened (a link moved to
    // another, an adapter that came back as another device, no device).
    bool Gone() const override;
    // True when the device path names a device now.
    bool Present() const override;
    std::string AwayPath() const override;

    // The device path the settings name.
    std::string DevicePath() const;
    const std::string& LastError() const override;

    // The device path of a port number or path text.  A number n maps
    // through the pattern in $TERVAN_PORT_PATTERN when it is set ("{n}"
    // stands for n, "{n-1}" for n - 1, e.g. "/dev/ttyUSB{n-1}"), else as
    // the port list numbers the ports: 1..100 /dev/ttyS{n-1}, 101..200
    // /dev/ttyUSB{n-101}, 201..300 /dev/ttyACM{n-201}.  A text holding "/"
    // is a path used as it is.  "" for anything else (0, "abc").
    static std::string PortPath(std::string_view port);
    // The `Port` text of a driver's port value: a number as its whole
    // digits ("3"), a text (a device path) as it stands, blanks trimmed;
    // "" for anything else.
    static std::string PortText(const Value& port);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace tervan
