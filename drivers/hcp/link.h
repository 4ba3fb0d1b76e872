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
// Before each request whatever is still on the line (a late reply, stray
// bytes) is dropped.  A status byte after 07h may
// come in a later read.
//
// Each phase (acknowledgement, reply) gives up after 20 reads that bring
// nothing (a read waits the line's read wait), or once `phaseLimit` has
// passed on the monotonic clock, whichever comes first: a line that keeps
// sending bytes that are no answer ends at the limit too.  A paper problem
// (07h 00h) starts the phase afresh.  Once the program is to end (SIGTERM)
// an answer on its way is still awaited half a second, a silent device is
// not waited for, and no box is shown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "drivers/common/tcomm.h"
#include "drivers/hcp/frame.h"

namespace tervan::hcp {

class Link {
public:
    static constexpr int kMaxEmptyReads = 20;
    // Above the 20 empty reads of the line's usual read wait (3 s), so that
    // only a line that never falls silent meets it.
    static constexpr Millis kPhaseLimit{5000};
    // How long an answer is still awaited once the program is to end.
    static constexpr Millis kStopGrace{500};

    // What the link needs of the device object that owns it.
    struct Owner {
        std::function<std::string()> className;  // for message-box titles
        std::function<void(bool)> ledSend;       // true before and false after each write
        std::function<void(bool)> ledReceive;    // true after the request, false at the end
        std::function<void()> flush;             // drops what the line holds unread, without waiting
    };

    explicit Link(SerialLine* line = nullptr, Owner owner = {}) : line_(line), owner_(std::move(owner)) {}
    void SetLine(SerialLine* line) { line_ = line; }
    void SetOwner(Owner owner) { owner_ = std::move(owner); }

    // One exchange of the command with its data fields (already encoded,
    // in wire order).  True when it ended without error; the reply's data
    // is then in cBuffer.  A failure is shown in a message box first.
    bool Message(unsigned char command, const std::vector<std::string>& fields = {}, Form form = Form::Short);
    // One exchange of a whole request frame; `command` names it in the
    // paper-problem box.
    bool MsgSndRcv(const std::string& frame, unsigned char command);

    // The presence test: the request of command 65h, true when the device
    // acknowledges it within `limit` on the monotonic clock.  A reply that
    // follows is read and acknowledged, or dropped.  On false nError is 31
    // and the box is shown.
    bool Hello(Millis limit);

    // Shows the box for nError (nothing when 0).
    void ErrDisplay() const;

    // True when the last exchange's outcome on the device is unknown: no
    // answer, or a reply damaged three times.  The device may have carried
    // the request out; only asking it tells.
    bool Unanswered() const { return nError == 31 || nError == 43; }

    int nError = 0;
    int nErrSub = 0;
    // Device error codes that end an exchange without a box, because the
    // caller expects them; empty: every error is shown.
    std::vector<int> expectedErrors;
    std::string cBuffer;
    Millis phaseLimit = kPhaseLimit;

private:
    void Send(std::string_view bytes);
    // Appends what one read brought; counts a read that brought nothing.
    void Take(std::string& buffer, int& emptyReads);
    // The phase that began at `start` has waited long enough: 20 empty
    // reads, its elapsed limit, or the grace after a stop request (`stopBy`,
    // set when the request is first seen).
    bool PhaseOver(int emptyReads, MonoTime start, std::optional<MonoTime>& stopBy) const;
    void PaperBox(unsigned char command) const;
    std::string ClassName() const { return owner_.className ? owner_.className() : "TP2DS"; }
    void LedReceive(bool on) const {
        if (owner_.ledReceive) owner_.ledReceive(on);
    }

    SerialLine* line_;
    Owner owner_;
};

}  // namespace tervan::hcp
