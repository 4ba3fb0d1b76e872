// The Bingo's link: one request frame out, one reply frame in, no
// acknowledgement, over a serial line (link.cpp says how a reply is told
// from what else the line brings).  The link keeps what it knows of the
// line and of the device on it from one exchange to the next: the request
// just sent, whether the line echoes, when bytes last came, what the last
// exchange took as its reply, bytes a frame begun left, and whether the
// device answered.  The driver (TBingo) owns the link and turns what it
// reads into its error codes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "drivers/common/tcomm.h"
#include "drivers/telefonia/frame.h"

namespace tervan {
struct BingoSettings;
}

namespace tervan::bingo {

// The device's refusal of a command while nobody (or another operator) is
// logged in, and of a log-in while an operator is.
inline constexpr int kNotLoggedIn = 254;

class Link {
public:
    // What the link needs of the driver that owns it.
    struct Owner {
        std::function<void(bool)> ledSend;  // true before and false after each write
        // The port before an exchange, or in a wait it went away under:
        // open, or opened again as soon as it is back within the
        // exchange's wait from `start` (false when it is not back).
        std::function<bool(MonoTime start)> portReady;
        std::function<bool()> held;  // the driver holds the port open
        // The question only the operator logged in for `command` may ask;
        // "" when nobody is to be logged in.
        std::function<std::string(const std::string& command)> question;
        // A status byte came only after it was asked again: an answer was
        // lost (to `name`, ENQ or DLE), and the device may have restarted.
        std::function<void(const char* name)> lost;
    };

    // What an exchange took as its reply, when its reply was the last thing
    // the line brought: a copy of that reply, delivered twice, could pass
    // only for the reply of a request that awaits the same kind.
    enum class ReplyKind { Unknown, Frame, Status };

    // What Capture came to: 0 the reply frame came (`frame`), 31 none came
    // (silence, the port gone, or lost while the device answers again), 43
    // broken (an end marker without a start, a line that never ends).
    struct Captured {
        int error = 31;
        std::string frame;
    };

    Link(const BingoSettings& settings, Owner owner) : settings_(&settings), owner_(std::move(owner)) {}

    // The line talked through, and the driver's own port (its timed reads
    // and speed are used while the line is that port).
    void SetLine(SerialLine* line) { line_ = line; }
    void SetPort(TCOMM* port) { port_ = port; }
    SerialLine* Line() const { return line_; }

    // A request begins: the device has not answered in it yet, nor shown a
    // restart.
    void NewRequest() { answered_ = restartSeen_ = false; }
    // The port was opened (again): another adapter may be in the way, and
    // the device behind it has not answered since.
    void PortOpened() {
        echoes_.reset();
        copies_.reset();
        lastTaken_.clear();
        present_ = false;
    }
    // A whole answer of the device came in this exchange.
    void Answered() { answered_ = present_ = true; }
    // The presence check is in hand: its own short wait (HelloWait).
    void SetBrief(bool brief) { brief_ = brief; }
    // How long a reply (or a status byte) may take.
    Millis Wait() const;

    // The last reply was lost while the device answered its status.
    bool AnswersAgain() const { return answersAgain_; }
    // ... once in this request: the device may have restarted.
    bool RestartSeen() const { return restartSeen_; }

    // Sends a request frame, once the line holds nothing stale.
    void Send(const std::string& frame);
    // Waits for the reply frame to the request just sent.  Bytes outside
    // frames before it are noise, or answers to the status requests sent
    // while the device was quiet; the request itself come back (a line
    // that echoes) is not the reply.
    Captured Capture();
    // One raw status byte for ENQ or DLE; nothing when none came in time.
    // A frame that arrives meanwhile (a reply late or twice) is no status
    // byte, nor is the request come back; a device quiet for HelloWait is
    // asked again.  The wait runs from `start` (before the port was
    // readied).
    std::optional<uint8_t> StatusByte(char request, MonoTime start);

private:
    // Status requests (ENQ, DLE) sent while an answer is awaited, and what
    // came back for them.
    struct Asked {
        char request;
        int sent = 0, echoes = 0, answers = 0;
        // Echoes and answers still on their way.
        int Due(bool echoing) const { return (sent - answers) + (echoing ? sent - echoes : 0); }
    };
    // One wait for an answer, as the step that reads it sees it.
    struct Listening {
        MonoTime start;  // when the wait began
        MonoTime quiet;  // nothing came and nothing was asked since
        MonoTime now;    // when the last read ended
        std::string part;  // what the last read brought
    };
    // What the step made of a read: the answer is not in yet (Wait), the
    // step acted on it and the wait's own checks skip this turn (Acted), or
    // the wait is over (Done).
    enum class Turn { Wait, Acted, Done };
    // The read loop every wait for an answer runs: reads the line into
    // `in` and hands each read to `step`; a device quiet for HelloWait (one
    // that answered) is asked `asked` again.  False when the wait ran out,
    // the program is to end, or the port went away (awaited back within
    // the wait); what came is traced under `label` at the end.
    bool Listen(const char* label, MonoTime start, Asked& asked, Incoming& in,
                const std::function<Turn(Listening&)>& step);
    // The wait for the reply to one request, as Capture and TakeFrame
    // share it.
    struct Awaiting {
        std::string request;                  // the command of the request just sent
        std::string question, questionFrame;  // what only the operator logged in may ask ("" nothing)
        bool asking = false;  // the question is out and its answer has not come
        // The first frame after the question (the reply, or the question's
        // answer), while a second one may follow, and when it came.
        std::optional<std::string> first;
        MonoTime firstAt{};
        Captured got{-1, {}};  // -1 while nothing decided the wait
    };
    // One frame (come at `now`) while the reply is awaited: the request or
    // the question come back, or the reply; once the question is out, the
    // first frame is the reply when a second follows it, else the
    // question's answer (QuestionAnswered).
    void TakeFrame(Awaiting& w, const std::string& frame, MonoTime now);
    // `frame` is the reply.
    void Took(Awaiting& w, const std::string& frame);
    // The one frame after the question was the question's answer: the reply
    // is lost (refused as nobody logged in: the device restarted).
    void QuestionAnswered(Awaiting& w);
    // Throws away whatever waits on the line before a request awaiting a
    // reply of kind `next`; where a copy of the last reply could pass for
    // that reply (the same kind, or the kind not known), also what follows
    // until the line has been quiet for three character times.  Bytes that
    // end inside a frame are followed to the frame's end.
    void Flush(ReplyKind next);
    void Ask(Asked& asked);
    // A byte outside frames while `asked` is out: the echo of a request (on
    // a line that echoes), an answer, or a blank.
    void Heard(Asked& asked, char byte) const;
    // Takes in the next frame still on its way (bounded by HelloWait).
    void DrainFrame(Incoming& in);
    // Takes in the copy of `unit` (a reply frame or a status byte) when it
    // comes next, on a line that delivers everything twice; false when
    // something else comes first, or nothing soon enough.
    bool TakeCopy(Incoming& in, const std::string& unit);
    // The first unit after the last one taken, come while an answer of
    // kind `awaited` is awaited (Unknown: thrown away before a request):
    // the same one, where it cannot be that answer, tells a line that
    // delivers twice.
    void Follows(const Incoming::Piece& p, ReplyKind awaited);
    // Takes in what is still on its way for `asked`, so that none of it
    // answers a later question (bounded: stops at the first quiet read).
    void Drain(Asked& asked, Incoming& in);
    // The request frame just sent come back as it went: an echo when it
    // carries fields or asks for some (a reply never carries the request's
    // own bytes then), or when the line is known to echo.
    bool EchoOfRequest(const std::string& frame);
    // How long the device may be quiet before it is asked whether it
    // answers; 0: not asked (a device that has not answered since the port
    // was opened, or the presence check's own short wait).
    Millis ProbeEvery() const;
    void Trace(const char* dir, const std::string& bytes) const;
    void MarkHeard() { heard_ = std::chrono::steady_clock::now(); }
    bool OnPort() const { return port_ && line_ == port_; }

    const BingoSettings* settings_;
    Owner owner_;
    SerialLine* line_ = nullptr;
    TCOMM* port_ = nullptr;
    std::string sent_;            // the request frame just sent, until a frame came back
    std::optional<bool> echoes_;  // the line brings back what is sent (nothing: not known yet)
    // The line delivers what the device sends twice (nothing: not known
    // yet): seen when the unit that follows the last reply or status byte
    // taken is the same, until a copy fails to follow.
    std::optional<bool> copies_;
    std::string lastTaken_;  // the last reply frame or status byte taken, until a unit follows it
    std::chrono::steady_clock::time_point heard_{};  // when bytes last came (on the wire's own clock)
    ReplyKind lastReply_ = ReplyKind::Unknown;       // the last thing heard, when it was a reply taken
    std::string unread_;  // bytes an exchange took in and left (a frame begun), for the next Flush
    bool answersAgain_ = false;  // the last reply was lost while the device answered its status
    bool restartSeen_ = false;   // ... once in this request: it may have restarted
    bool answered_ = false;      // the device answered in this request
    bool present_ = false;       // ... or since the port was opened: it is there
    bool brief_ = false;         // the presence check is in hand: its own short wait
};

}  // namespace tervan::bingo
