// The device test bench: a pseudo-terminal pair whose slave side a driver
// opens as its serial port (through TCOMM, by path), and on the master side
// a pump that feeds an emulated device and sends its answers back, paced at
// a baud rate, journalled, and bent by fault switches.
//
// Every family's emulator implements `Protocol`; the bench knows no frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervan::emu {

// One unit of answer: a whole frame, or a single byte (ACK, NAK, SYN).
// Faults apply per unit.
using Unit = std::string;

using TimePoint = std::chrono::steady_clock::time_point;

class Protocol {
public:
    Protocol() = default;
    virtual ~Protocol() = default;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Bytes from the driver as they arrive, split anyhow; the protocol keeps
    // its own partial frame.  Appends its answer units to `out`, in order.
    // Called on the bench's thread only.
    virtual void OnBytes(std::string_view in, std::vector<Unit>& out) = 0;

    // Units the device sends at a time of its own rather than at once: an
    // answer held back, the bytes of a line that babbles.  Appends those due
    // by `now` to `out` and returns when the next one falls due (nullopt:
    // none waits).  The bench sends them as they are, past its faults.
    virtual std::optional<TimePoint> Due(TimePoint now, std::vector<Unit>& out) {
        (void)now;
        (void)out;
        return std::nullopt;
    }
    // True while the device holds back an answer to a request (WaitIdle
    // waits for it; a babbling line is no answer).
    virtual bool Holding() const { return false; }
    // False while the cable is pulled: the bench then hands the device
    // nothing it receives and sends nothing that is on its way.
    virtual bool Plugged() const { return true; }
    // False while the USB adapter the port lives on is pulled: the bench
    // then takes the port itself away (see Bench::PortPath).
    virtual bool AdapterIn() const { return true; }
    // The device that takes this one's place on the port, once this one
    // was taken off it (Line's ReplaceOn); the bench asks after every call
    // into the device and puts the successor behind the same port.
    virtual std::unique_ptr<Protocol> TakeSuccessor() { return nullptr; }

protected:
    // Tells the bench serving this device to look at Due() and Plugged()
    // again; a device calls it when a test changed either.
    void Nudge();
    // Drops what the driver wrote that the bench has not handed to the
    // device yet, the bytes the terminal still has on their way included
    // (the kernel hands a write over a moment later, later still on a busy
    // machine).  A device calls it, with none of its own locks held, before
    // its cable goes back in: what was written while the cable was out
    // never reaches it, however late the bench comes to read it.
    void DropUnheard();

private:
    friend class Bench;
    std::mutex nudgeMutex_;
    int nudgeFd_ = -1;                  // the bench's wake-up descriptor, -1 with no bench
    std::function<void()> dropUnheard_;  // the bench's DropUnheard, empty with no bench
};

// How an answer to a request the device carried out goes astray on the
// line.  The same names serve every family's emulator.
struct AnswerFault {
    enum class Kind {
        Lost,           // nothing of the answer is sent
        Garbled,        // one byte of the answer frame damaged: its check fails
        OtherSequence,  // a well-formed answer with another sequence number
        Late,           // the answer is sent after `pause`
        Twice,          // the answer is sent twice, back to back (a faulty adapter)
    };
    Kind kind = Kind::Lost;
    std::chrono::milliseconds pause{0};

    static const AnswerFault Lost, Garbled, OtherSequence, Twice;
    static AnswerFault Late(std::chrono::milliseconds pause) { return {Kind::Late, pause}; }
};
inline const AnswerFault AnswerFault::Lost{AnswerFault::Kind::Lost, {}};
inline const AnswerFault AnswerFault::Garbled{AnswerFault::Kind::Garbled, {}};
inline const AnswerFault AnswerFault::OtherSequence{AnswerFault::Kind::OtherSequence, {}};
inline const AnswerFault AnswerFault::Twice{AnswerFault::Kind::Twice, {}};

enum class Dir { In, Out };  // In: driver -> device; Out: device -> driver

struct JournalEntry {
    std::chrono::steady_clock::time_point at;
    Dir dir;
    std::string bytes;
};

// A fault bends one answer unit.
struct Fault {
    enum class Kind {
        Silent,   // the unit is not sent
        Late,     // sent after `pause`
        Split,    // sent in pieces of `size` bytes with `pause` between them
        Filler,   // `bytes` inserted at offset `at` (0: before the unit)
        Corrupt,  // the byte at offset `at` is XORed with 0xFF
        DropEnd,  // the last `size` bytes are not sent
        Replace,  // `bytes` (e.g. a single NAK) are sent instead of the unit
        Pause,    // the line stands still for `pause` once `at` bytes of the
                  // unit have left (0: between the unit ahead and this one),
                  // as a USB adapter hands bytes over in packets
    };
    Kind kind = Kind::Silent;
    std::chrono::milliseconds pause{0};
    std::size_t at = 0;
    std::size_t size = 1;
    std::string bytes;
};

class Bench {
public:
    // Opens the pseudo-terminal pair and starts the pump.  baud 0 sends at
    // full speed; otherwise every byte takes 10 bits of wire time.
    explicit Bench(Protocol& device, int baud = 0);
    ~Bench();  // stops the pump and closes the pair
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // What a driver opens as its port: the pseudo-terminal itself.
    std::string SlavePath() const;
    // The port as a USB adapter's path names it: a link to the
    // pseudo-terminal, in a folder of the bench's own ("ttyUSB0").  While
    // the device's adapter is pulled (Protocol::AdapterIn) the port is gone
    // as a pulled adapter's is: the terminal is hung up under a driver that
    // holds it open (its reads and writes fail, poll reports the hang-up),
    // and the path names nothing.  Put back, the adapter takes the first
    // name whose old terminal nobody holds any more, as a USB adapter's
    // device node does: when the driver released the hung-up terminal (no
    // descriptor of this process names it in /proc/self/fd), the path
    // names a new terminal, which a driver has to open again; while the
    // driver still holds the old one (a moment of real time after the
    // put-back, 300 ms, is given it to let go, however short the pull was
    // on the program clock), the name is taken, PortPath keeps
    // naming nothing and the adapter comes back under the next name
    // ("ttyUSB1"), which AdapterPath gives.  The device behind it is the
    // same, and nothing on its way at the pull arrives.
    std::string PortPath() const;
    // Where the adapter is now: PortPath until it came back under another
    // name.  While the adapter is out it names nothing.
    std::string AdapterPath() const;
    void SetBaud(int baud);

    // TX looped to RX (a faulty adapter): every byte the driver writes comes
    // back to it at once, ahead of any answer, whatever the device does; the
    // journal shows it among the bytes sent.
    void EchoRequests(bool on);

    // Puts another device behind the same port (a device of another model,
    // or another unit, plugged in where the first one was): from now on the
    // bench feeds `device` and sends its answers; nothing the first one had
    // on its way arrives, and the first one hears nothing more.  The bench
    // keeps `device` until it is destroyed; returns it.  A Line can also
    // hand over by itself at a request (Line::ReplaceOn).
    Protocol& Replace(std::unique_ptr<Protocol> device);

    // The next `count` answer units, after skipping `skip` units, get `f`.
    void Arm(const Fault& f, int count = 1, int skip = 0);
    void ClearFaults();

    std::vector<JournalEntry> Journal() const;
    std::string Received() const;  // every byte from the driver, in order
    // Every byte the driver wrote, also while the cable was out or the
    // device off (Received holds only what reached the device), but for
    // those still inside the terminal when the cable went back in.
    std::string Written() const;
    std::string Sent() const;      // every byte sent to the driver, in order
    void ClearJournal();

    // The longest the line stood still inside bytes the device sends one
    // right behind the other, since the last call: the pump thread came
    // late (a busy machine) and sent the bytes due meanwhile at once.  A
    // real line never pauses so; a test whose case rests on the line's
    // quiet moments can tell a run the machine did not pace as a line.
    std::chrono::nanoseconds TakeLongestStall();

    // Waits until every byte the driver wrote so far has been taken in and
    // every answer to it sent (or dropped by a fault).
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tervan::emu
