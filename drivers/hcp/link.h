// The HCP link layer: one exchange of a request frame and its reply over a
// serial line, with acknowledgements both ways.
//
//   driver  -> request frame
//   device  -> ACK (06h), or NAK (0Fh): the request is sent again, at most
//              three times in all; 09h: the request arrived damaged
//   device  -> reply frame, or 07h + status byte (00h: done, but a paper
//              or printer problem -- the operator is told and the reply is
//              still awaited; anything else: a device error), or 09h
//   driver  -> ACK for a good reply; NAK for a bad checksum (the device
//              repeats the reply, at most three bad ones in all)
//
// A reply is read from its own first byte: bytes before it that cannot
// begin a reply are dropped, and once a frame has begun every byte up to
// its length (a 02h inside the data included) belongs to it.  The frame is
// complete at its own length; bytes after it are never taken as part of it.
// A status byte after 07h may come in a later read.  The reply's command
// byte is not compared with the request's: the frame after the request's
// 06h is its reply (a frame of command 7Fh with one data byte is the error
// reply).
//
// What the line repeats.  A faulty adapter may deliver every answer twice
// (06 06, the reply twice), or loop the driver's own bytes back to it (the
// request, the driver's ACK and NAK) ahead of the device's answer.  So the
// acknowledgement is looked for unit by unit, never inside a frame: a whole
// frame with a good checksum before the ACK is an earlier reply repeated,
// or this request coming back; a status pair (07h xx) answers an earlier
// request.  Once this request has come back (the line echoes, and the link
// remembers it), nothing before it can answer it: an ACK or NAK before it
// is the driver's own of an earlier exchange.  Should the echo not come,
// the line has stopped echoing and the ACK counts once the line is quiet.
//
// Replies carry no sequence number.  A request whose answer was not read
// (no answer, a reply damaged three times, the program told to end) stays
// owed: the device may still answer it -- a device that froze takes in what
// is sent, and when it wakes carries it all out and sends every answer in
// one burst.  While requests are owed, the exchange reads the line as a
// small state machine:
//
//   Drain    before the request: the line is read until it is quiet; each
//            answer that comes is counted off against the oldest request
//            owed.  A device that answered and fell quiet owes nothing more.
//            With nothing owed, what the line holds is dropped unread.
//   CatchUp  after the request, while earlier requests are still owed: an
//            answer (06h and its reply, 07h xx, 09h, 0Fh) is theirs, oldest
//            first; a second 06h means the one before lost its reply; a
//            reply frame goes to the oldest owed request of its command
//            byte (those before it were never heard), or to the oldest.
//            A request of the driver's coming back is no answer; on a line
//            that repeats answers, a unit repeated right after itself (06
//            06, a frame twice) is one answer.
//            Counted-off replies are acknowledged, never taken.  Once no
//            earlier request is owed, what follows is this request's.  When
//            the device answers earlier requests and then falls quiet, the
//            answer that came may have been this one: the exchange ends
//            uncertain, and nothing is owed any more.
//   Ack      the request's acknowledgement: an ACK anywhere accepts it (what
//            follows it is the beginning of the reply), a NAK asks for it
//            again.
//   Reply    the reply's first byte: 02h/03h a frame, 07h a status, 09h.
//   Frame    the reply frame up to its own length; a bad checksum is
//            answered NAK and the frame read again.
//
// Each phase (acknowledgement, reply) gives up after 20 reads that bring
// nothing (a read waits the line's read wait), or once `phaseLimit` has
// passed on the monotonic clock, whichever comes first: a line that keeps
// sending bytes that are no answer ends at the limit too.  A paper problem
// (07h 00h) starts the phase afresh.  Once the program is to end (SIGTERM)
// an answer on its way is still awaited half a second, a silent device is
// not waited for, and no box is shown.
//
// A port that goes away (a USB adapter pulled) takes the answer on its way
// with it: the exchange ends at once, uncertain, and the owner is asked for
// the port at once (so that it lets go of the dead descriptor).  Before a request a port
// that went away is opened again as soon as it is back, awaited at most one
// phase; one that is not back by then fails the exchange (21) without
// sending anything.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/message.h"
#include "drivers/common/outcome.h"
#include "drivers/common/tcomm.h"
#include "drivers/hcp/frame.h"
#include "drivers/hcp/tables.h"

namespace tervan::hcp {

// What one exchange came to.
struct Reply {
    int nError = 0;    // 0: the reply was read
    int nErrSub = 0;   // the device's error code with nError 51
    std::string data;  // the reply's data bytes
    // The answer was lost, garbled, late or another request's: the device
    // may or may not have carried the request out.
    bool uncertain = false;

    bool Ok() const { return nError == 0; }
    // A request the port was not there for is not known refused either:
    // the device is asked once the port is back.
    tervan::Outcome Result() const {
        return Ok()                             ? tervan::Outcome::Done
               : uncertain || nError == kPortNotOpen ? tervan::Outcome::Unknown
                                                     : tervan::Outcome::Refused;
    }
};

class Link {
public:
    static constexpr int kMaxEmptyReads = 20;
    // Above the 20 empty reads of the line's usual read wait (3 s), so that
    // only a line that never falls silent meets it.
    static constexpr Millis kPhaseLimit{5000};
    // How long an answer is still awaited once the program is to end.
    static constexpr Millis kStopGrace{500};
    // Reads in a row that bring nothing after which a device that answered
    // is taken to have said all it had to say.
    static constexpr int kQuietReads = 3;
    // Requests kept owed at most; older ones are forgotten.
    static constexpr size_t kMaxOwed = 16;

    // The port as the owner finds it: open (opened again if it went away
    // and is back), away (not back yet: awaited), or closed by the owner
    // (nothing is awaited).
    enum class Port { Open, Away, Closed };

    // What the link needs of the device object that owns it.
    struct Owner {
        std::function<std::string()> className;  // for message-box titles
        std::function<void(bool)> ledSend;       // true before and false after each write
        std::function<void(bool)> ledReceive;    // true after the request, false at the end
        std::function<void()> flush;             // drops what the line holds unread, without waiting
        std::function<Port()> port;              // none: the line is used as it is
        // An exchange ended without its answer (lost, garbled, late, the
        // port gone under it): the device may have restarted meanwhile.
        std::function<void()> unanswered;
        // A whole reply frame of the device's own came (its checksum good).
        std::function<void()> heard;
    };

    explicit Link(SerialLine* line = nullptr, Owner owner = {}) : line_(line), owner_(std::move(owner)) {}
    // Another line: nothing sent on the one before is owed on it.
    void SetLine(SerialLine* line) {
        line_ = line;
        owed_.clear();
    }
    void SetOwner(Owner owner) { owner_ = std::move(owner); }
    // How the owner shows the error box of driver error `code` (with the
    // device's code `sub` of a device error); ShowBox when none is set.
    void SetShow(std::function<void(int code, int sub, const Box& box)> show) { show_ = std::move(show); }

    // One exchange of the command with its data fields (already encoded,
    // in wire order), leaving what came of it in nError, nErrSub and
    // cBuffer too.  A failure is shown in a message box first.
    Reply Exchange(unsigned char command, const std::vector<std::string>& fields = {}, Form form = Form::Short);
    // The same: true when it ended without error.
    bool Message(unsigned char command, const std::vector<std::string>& fields = {}, Form form = Form::Short);
    // One exchange of a whole request frame; `command` names it in the
    // paper-problem box.
    bool MsgSndRcv(const std::string& frame, unsigned char command);

    // The presence test: the request of command 65h, true when the device
    // acknowledges it within `limit` on the monotonic clock (counted from
    // before what the line holds unread is dropped).  The 06h is its whole
    // answer: a reply frame that follows is read and acknowledged, or
    // dropped, and none need come.  On false nError is 31, the box is shown
    // and the request stays owed.
    bool Hello(Millis limit);

    // Shows the box for nError (nothing when 0).
    void ErrDisplay() const;

    // True when the last exchange's answer was lost, garbled, late or
    // another command's: the device may or may not have carried it out;
    // only asking it tells.
    bool Uncertain() const { return uncertain_; }
    // Requests sent whose answers the device may still send.
    size_t Owed() const { return owed_.size(); }

    int nError = 0;
    int nErrSub = 0;
    // Device error codes that end an exchange without a box, because the
    // caller expects them; empty: every error is shown.
    std::vector<int> expectedErrors;
    std::string cBuffer;
    Millis phaseLimit = kPhaseLimit;
    // A device that does not answer (31) shows no box, only a log line: the
    // caller waits for a device it knows to be busy.
    bool quietSilence = false;

private:
    // A request sent whose answer was not read; `acked`: its 06h came.
    struct Owing {
        unsigned char command;
        bool acked;
        std::string frame;  // as sent, to know it when the line sends it back
    };
    enum class State { CatchUp, Ack, Reply, Done };
    // What the acknowledgement phase finds in the buffer.
    enum class Heard { Ack, Nak, Damaged, Nothing };

    // The exchange in hand: the request, what the line has brought of its
    // answer, and where the exchange stands.
    struct InFlight {
        InFlight(const std::string& request, unsigned char cmd) : frame(request), command(cmd) {}
        const std::string& frame;  // the request, as sent (and sent again)
        unsigned char command;
        std::string buf;  // read off the line, not yet looked at
        State state = State::Ack;
        Reply reply;
        int empty = 1;   // reads of this phase that brought nothing
        int repeat = 1;  // the request sent (or its reply read) this many times
        MonoTime start;  // when this phase began
        std::optional<MonoTime> stopBy;
        bool heard = false;  // an earlier request's answer came
        int quiet = 0;       // reads in a row that brought nothing
        bool started = false;  // the reply frame has begun
        // On a line that delivers answers twice: the NAK just obeyed, the
        // paper status just shown and the damaged reply just refused come
        // once more.
        bool nakDue = false, paperDue = false;
        std::string badFrame;
        bool fresh = false;  // nothing came since the ACK
        std::string last;    // the unit that ended the answer, as it came ("": none did)
        bool acked = false;  // the reply was acknowledged
    };

    // One exchange: the request sent, then its answer awaited state by
    // state (CatchUp, Ack, Reply) until it is Done and settled.
    Reply Run(const std::string& frame, unsigned char command);
    // CatchUp: the answers earlier requests still owe are counted off
    // until what follows is this request's.
    void CatchUpOnOwed(InFlight& x);
    // Ack: the request's acknowledgement, the request sent again on a NAK.
    void AwaitAck(InFlight& x);
    // After a NAK: the request sent once more, the phase begun afresh.
    void SendAgain(InFlight& x);
    // Reply: the reply's first byte, then its frame.
    void AwaitReply(InFlight& x);
    // The reply's first byte: a status, 09h, or the beginning of a frame.
    // False when the buffer is to be looked at again (or the exchange is
    // over); true to go on with the frame, or to read the line.
    bool ReplyBegins(InFlight& x);
    // The reply frame up to its own length, acknowledged once whole.  False
    // when the buffer is to be looked at again (or the exchange is over);
    // true to read the line for more.
    bool ReplyFrame(InFlight& x);
    // Done: what the line sends back of the exchange read off it, and what
    // is owed, the error box and the owner's lights as the answer leaves them.
    Reply Settle(InFlight& x);
    // Reads the line once for the exchange, counting reads in a row that
    // bring nothing.
    void ReadOn(InFlight& x);
    // Before this request's acknowledgement: false (the error set, the
    // exchange Done) once it is not to be awaited any more.
    bool AnswerStillDue(InFlight& x);
    // Ends the exchange with driver error `code`.
    static void Fail(InFlight& x, int code);
    // Leaves what came of an exchange in nError, nErrSub and cBuffer.
    Reply Keep(Reply r);
    // Before a request: Drain (see above), for one phase at most, or until
    // `until` when that comes first.
    void Drain(std::optional<MonoTime> until = std::nullopt);
    // Counts off the answers at the head of `buffer` against the requests
    // owed before the last `keep` ones (1 during an exchange: its own).
    // What it tells: CatchUp (more is to come for earlier requests), Ack
    // (they are all answered; the buffer goes on with this request's
    // answer), Reply (a reply frame of this request's command came while
    // its 06h was counted off: the buffer begins with it).  `heard` is set
    // when an answer was counted off.
    State CountOff(std::string& buffer, size_t keep, bool& heard);
    // The acknowledgement of `request` in `buffer`, looked for unit by unit
    // (see "What the line repeats"); the units before it are dropped, and
    // with Ack what follows it stays as the beginning of the reply.  A unit
    // not whole yet is awaited unless the line is `quiet` (it is then no
    // unit).
    Heard ScanForAck(std::string& buffer, const std::string& request, bool quiet);
    void Owe(unsigned char command, const std::string& frame);
    // After an answer, on a line that repeats answers or echoes the
    // driver's bytes: `unit` (the answer's last unit, or the driver's ACK)
    // is read off the line as it comes back.  False when it did not come
    // within a few quiet reads.
    bool TakeBack(std::string& buffer, const std::string& unit);
    // The error box of a failed exchange of `command`; none for an error the
    // caller expects, nor once the program is to end (a wait it cut short
    // goes to the log as such).
    void Show(const Reply& r, unsigned char command) const;
    std::string ErrorTitle() const;
    // The error box of driver error `code` (device code `sub`) with `text`,
    // through the owner.
    void ShowError(int code, int sub, const std::string& text) const;
    void Send(std::string_view bytes);
    // Appends what one read brought; counts a read that brought nothing
    // (and notes a port that went away).
    void Take(std::string& buffer, int& emptyReads);
    // The phase that began at `start` has waited long enough: 20 empty
    // reads, its elapsed limit, the grace after a stop request (`stopBy`,
    // set when the request is first seen), or the port went away.
    bool PhaseOver(int emptyReads, MonoTime start, std::optional<MonoTime>& stopBy) const;
    // Before a request: the port is open, or opened again once it is back
    // within one phase; false when it is not (or the owner closed it).
    bool PortReady();
    void PaperBox(unsigned char command) const;
    std::string ClassName() const { return owner_.className ? owner_.className() : "TP2DS"; }
    void LedReceive(bool on) const {
        if (owner_.ledReceive) owner_.ledReceive(on);
    }

    SerialLine* line_;
    Owner owner_;
    std::function<void(int code, int sub, const Box& box)> show_;
    std::deque<Owing> owed_;
    bool uncertain_ = false;
    bool gone_ = false;  // the port went away during this exchange
    bool echoes_ = false;  // the line sends the driver's own bytes back
    bool echoed_ = false;  // the request last sent has come back
    bool doubles_ = false;  // the line delivers the device's answers twice
    std::string lastReply_;  // the last reply frame taken, whole
    // CountOff: the unit counted off last, to know it repeated ("" none;
    // one 06h byte for an ACK).
    std::string lastUnit_;
};

}  // namespace tervan::hcp
