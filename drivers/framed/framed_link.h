// The framed link: the port a driver of the framed family talks through,
// and what the link keeps from one exchange to the next: the sequence
// number of the request in hand and its frame (a repeat sends that very
// frame again), the answer read to it, what the line brought behind that
// answer, when the line last brought a byte, the answers taken last (one
// that comes again answers no later question), and whether the last
// exchange ended in NAKs alone.  The link reads the line around an
// exchange (Drain, NakAlone); the driver (FramedDriver) opens the port,
// sends the request and reads its answer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "drivers/common/tcomm.h"
#include "drivers/framed/framed_frame.h"

namespace tervan {

// Serial settings of the port, as the factory's arguments and the model give them.
struct PortSettings {
    std::string port = "1";  // port number or device path
    int baud = 19200;
    char parity = 'N';
    int data = 8;
    int stop = 1;
    bool hard = true;
    bool soft = false;
    bool dtr = false;
    bool rts = false;
};

// The port a driver talks through, and how to read from it with a wait of
// one's own: the bytes that arrive within the wait (none: only those there
// now), handed over as soon as some came.  Empty: the line's Read(), and no
// wait for the rest of a frame begun.
struct PortLink {
    std::unique_ptr<SerialLine> line;
    std::function<std::string(std::chrono::microseconds)> readFor;
};
using PortMaker = std::function<PortLink(const PortSettings&)>;

}  // namespace tervan

namespace tervan::framed {

class Link {
public:
    // How often the very frame of a spoiled answer is sent again on a
    // device that tells repeats.
    static constexpr int kSpoiledRepeats = 2;
    // How often the very frame the device refused with a NAK is sent again.
    static constexpr int kNakRepeats = 2;
    // The longest the line may stand still inside a frame begun.
    static constexpr Millis kFrameRest = Millis(200);
    // How many of the last answers taken are known again when they come twice.
    static constexpr std::size_t kRecentAnswers = 8;

    // The longest past its time a frame begun is read for: the longest
    // answer's time on the wire at `baud` and one rest of the line
    // (kFrameRest).  However often a frame seems to begin (a line of
    // noise), no wait grows past it.
    static std::chrono::microseconds FrameOverrun(int baud);

    // Before the first request: sequence number 31 (the first request goes
    // out with 32) and no answer read.
    void ResetSequence() {
        nSEQ = 31;
        cBuffer.clear();
    }
    // The next request's frame: the sequence number moved on (32 to 127,
    // then round again), the frame kept as the one a repeat sends.
    std::string NextFrame(int cmd, std::string_view data) {
        nSEQ = nSEQ + 1 > kLastSeq ? kFirstSeq : nSEQ + 1;
        lastFrame_ = PackRequest(nSEQ, cmd, data);
        return lastFrame_;
    }
    // The sequence number of the request in hand.
    int Sequence() const { return nSEQ; }
    // The last request frame sent ("" before the first).
    const std::string& LastFrame() const { return lastFrame_; }

    // Whether `frame` is one of the answers taken last.
    bool TakenBefore(const std::string& frame) const {
        return std::find(recentAnswers_.begin(), recentAnswers_.end(), frame) != recentAnswers_.end();
    }
    // `frame` taken as the answer of the request in hand.
    void Took(const std::string& frame) {
        recentAnswers_.insert(recentAnswers_.begin(), frame);
        if (recentAnswers_.size() > kRecentAnswers) recentAnswers_.pop_back();
    }

    // What the line brought behind the answer just taken, in the same read
    // (the head of a copy of it, say): the next Drain goes on from there.
    void LeaveUnread(std::string bytes) { unread_ = std::move(bytes); }
    // When the line last brought a byte, in real time (bytes travel in real
    // time, whatever the program's clock).
    void MarkHeard() { heard_ = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point LastHeard() const { return heard_; }

    // Reads what arrives within `wait` (at once when 0); a line that cannot
    // wait gives what its Read() does; no port, nothing.
    std::string ReadFor(std::chrono::microseconds wait);
    // Drops whatever waits unread on the line, and a frame begun (the rest
    // of a copy of the last answer) read to its end first, for at most
    // FrameOverrun(baud): no part of it is left to pass for the next answer.
    void Drain(int baud);
    // Whether the NAK just read came alone: no byte but NAKs behind it in
    // its read and, when `listen`, none on the line for kFrameRest after
    // it.  A NAK with bytes behind it may be the first byte of an answer
    // spoiled on the way (the rest of it follows): the device may have
    // carried the request out.  What came is left to the next Drain.
    bool NakAlone(bool listen);

    // The last exchange ended in NAKs the device sent alone to every
    // sending of its frame: nothing of it was carried out.
    bool NakRefused() const { return nakRefused_; }
    void SetNakRefused(bool refused) { nakRefused_ = refused; }

protected:
    PortLink oComm;       // the port, made by the driver's Create
    int nSEQ = 31;
    std::string cBuffer;  // the last answer as read, without filler

private:
    std::string lastFrame_;
    std::string unread_;
    std::chrono::steady_clock::time_point heard_{};
    std::vector<std::string> recentAnswers_;
    bool nakRefused_ = false;
};

}  // namespace tervan::framed
