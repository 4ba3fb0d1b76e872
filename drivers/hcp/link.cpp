#include "drivers/hcp/link.h"

#include <algorithm>
#include <cstdio>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "drivers/common/answers.h"
#include "drivers/hcp/tables.h"

namespace tervan::hcp {

namespace {

const std::string kReplyStarts = {static_cast<char>(kShort), static_cast<char>(kLong), static_cast<char>(kStatus),
                                  static_cast<char>(kDamaged)};

std::string Hex2(unsigned char b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

}  // namespace

Reply Link::Exchange(unsigned char command, const std::vector<std::string>& fields, Form form) {
    std::string data;
    for (const std::string& f : fields) data += f;
    auto frame = BuildFrame(command, data, form);
    if (!frame) {
        // Data longer than the frame can carry is refused, never sent cut.
        Reply r;
        r.nError = kRefused;
        uncertain_ = false;
        Show(r, command);
        return Keep(r);
    }
    return Keep(Run(*frame, command));
}

bool Link::Message(unsigned char command, const std::vector<std::string>& fields, Form form) {
    return Exchange(command, fields, form).Ok();
}

bool Link::MsgSndRcv(const std::string& frame, unsigned char command) { return Keep(Run(frame, command)).Ok(); }

Reply Link::Keep(Reply r) {
    if ((r.uncertain || r.nError == kPortNotOpen) && owner_.unanswered) owner_.unanswered();
    nError = r.nError;
    nErrSub = r.nErrSub;
    cBuffer = r.data;
    return r;
}

void Link::Send(std::string_view bytes) {
    if (owner_.ledSend) owner_.ledSend(true);
    if (line_) line_->Write(bytes);
    if (owner_.ledSend) owner_.ledSend(false);
}

void Link::Take(std::string& buffer, int& emptyReads) {
    std::string chunk = line_->Read();
    if (!chunk.empty()) {
        buffer += chunk;
        return;
    }
    ++emptyReads;
    // The port went away: nothing more comes on this descriptor, and the
    // owner lets go of it at once (a device node still held keeps the
    // adapter from coming back under its own name).
    if (owner_.port && !gone_ && line_->Gone()) {
        gone_ = true;
        owner_.port();
    }
}

bool Link::PhaseOver(int emptyReads, MonoTime start, std::optional<MonoTime>& stopBy) const {
    if (gone_) return true;
    const MonoTime now = Clock::Get().Mono();
    if (StopRequested()) {
        if (!stopBy) stopBy = now + kStopGrace;
        if (now > *stopBy) return true;
    }
    return emptyReads > kMaxEmptyReads || now - start > phaseLimit;
}

bool Link::PortReady() {
    if (!line_) return false;
    if (!owner_.port) return line_->IsOpen();
    gone_ = false;
    int empty = 1;
    const MonoTime start = Clock::Get().Mono();
    std::optional<MonoTime> stopBy;
    for (;;) {
        switch (owner_.port()) {
            case Port::Open: return true;
            case Port::Closed: return false;
            case Port::Away: break;
        }
        if (PhaseOver(empty, start, stopBy)) return false;
        line_->Read();  // a port that is not there reads nothing, after one read wait
        ++empty;
    }
}

void Link::Owe(unsigned char command, const std::string& frame) {
    owed_.push_back({command, false, frame});
    while (owed_.size() > kMaxOwed) owed_.pop_front();
}

Link::Heard Link::ScanForAck(std::string& b, const std::string& request, bool quiet) {
    bool damaged = false;
    size_t ack = std::string::npos, nak = std::string::npos;
    // A control byte held back as the driver's own (the request has not
    // come back yet on a line that echoes): where the first one stands.
    size_t held = std::string::npos;
    size_t i = 0;
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        const std::string_view rest = std::string_view(b).substr(i);
        if (c == kShort || c == kLong) {
            if (rest.substr(0, request.size()) == request) {
                // This request coming back: nothing before it answers it.
                echoes_ = echoed_ = true;
                b.erase(0, i + request.size());
                i = 0;
                nak = held = std::string::npos;
                damaged = false;
                continue;
            }
            const Scan s = ScanFrame(rest);
            const bool partOfRequest = rest.size() < request.size() && request.compare(0, rest.size(), rest) == 0;
            if ((s.state == Scan::NeedMore || partOfRequest) && !quiet) break;  // the rest is on its way
            if (s.state == Scan::Complete) {
                // A reply to an earlier request, repeated by the line.
                if (rest.substr(0, s.length) == lastReply_) doubles_ = true;
                i += s.length;
            } else {
                ++i;  // no frame began here
            }
            continue;
        }
        if (c == kStatus) {
            // The status an earlier request was answered with, repeated.
            if (i + 1 >= b.size() && !quiet) break;
            i += 2;
            continue;
        }
        if (c == kAck || c == kNak || c == kDamaged) {
            if (echoes_ && !echoed_) {
                if (held == std::string::npos) held = i;
            } else if (c == kAck) {
                ack = i;
                break;
            } else if (c == kDamaged) {
                damaged = true;
            } else if (nak == std::string::npos) {
                nak = i;
            }
        }
        ++i;  // noise
    }
    if (ack != std::string::npos) {
        b.erase(0, ack + 1);
        return Heard::Ack;
    }
    if (nak != std::string::npos) {
        // What follows the NAK stays: the caller looks for its repetition.
        b.erase(0, nak + 1);
        return Heard::Nak;
    }
    if (damaged) {
        b.clear();
        return Heard::Damaged;
    }
    if (held != std::string::npos) {
        if (quiet) {
            // The request never came back: the line echoes no more, and
            // what was held back is the device's.
            echoes_ = false;
            return ScanForAck(b, request, quiet);
        }
        b.erase(0, held);
        return Heard::Nothing;
    }
    b.erase(0, std::min(i, b.size()));
    return Heard::Nothing;
}

Link::State Link::CountOff(std::string& b, size_t keep, bool& heard) {
    while (owed_.size() > keep) {
        if (b.empty()) return State::CatchUp;
        const auto c = static_cast<unsigned char>(b[0]);
        // The unit at the head, whole: 06h, 0Fh, 09h, a status pair or a
        // frame; nothing while it is not all here.
        size_t length = 1;
        Scan s;
        if (c == kStatus) {
            if (b.size() < 2) return State::CatchUp;
            length = 2;
        } else if (c == kShort || c == kLong) {
            s = ScanFrame(b);
            if (s.state == Scan::NeedMore) return State::CatchUp;
            length = s.length;
        } else if (c != kAck && c != kNak && c != kDamaged) {
            b.erase(0, 1);  // noise
            continue;
        }
        const std::string unit = b.substr(0, length);
        // A request of the driver's coming back is no answer.
        if (std::any_of(owed_.begin(), owed_.end(), [&](const Owing& o) { return o.frame == unit; })) {
            echoes_ = true;
            if (unit == owed_.back().frame && keep > 0) echoed_ = true;
            b.erase(0, length);
            continue;
        }
        // On a line that delivers answers twice, the unit just counted off
        // once more.
        if (doubles_ && unit == lastUnit_) {
            lastUnit_.clear();
            b.erase(0, length);
            continue;
        }
        lastUnit_ = unit;
        heard = true;
        if (c == kAck) {
            if (owed_.front().acked) {
                // A second 06h: the request before it lost its reply.
                owed_.pop_front();
                if (owed_.size() <= keep) return State::Ack;  // the 06h is this request's
            }
            owed_.front().acked = true;
            b.erase(0, 1);
        } else if (c == kNak || c == kDamaged) {
            // The request was not carried out (sent damaged, or asked for again).
            owed_.pop_front();
            b.erase(0, 1);
        } else if (c == kStatus) {
            // 07h 00h: done, the printer needs the operator, the reply is
            // still to come; any other code ends the answer.
            if (b[1] != 0) owed_.pop_front();
            b.erase(0, 2);
        } else if (s.state == Scan::BadChecksum) {
            b.erase(0, length);
            owed_.pop_front();
        } else {
            // The oldest request of the reply's command (those before it
            // were never heard); an error reply, or a command none of them
            // has, is the oldest one's.
            size_t at = 0;
            while (at < owed_.size() && owed_[at].command != s.command) ++at;
            if (at == owed_.size() || IsErrorReply(s)) at = 0;
            if (at >= owed_.size() - keep) {
                // This request's own reply: its 06h was counted for an
                // earlier request that was never heard.
                owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(at));
                return State::Reply;
            }
            b.erase(0, length);
            Send(std::string(1, static_cast<char>(kAck)));
            owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
    }
    return State::Ack;
}

void Link::Drain(std::optional<MonoTime> until) {
    if (owed_.empty()) {
        if (owner_.flush) owner_.flush();
        return;
    }
    std::string buf;
    bool heard = false;
    int quiet = 0;
    const MonoTime start = Clock::Get().Mono();
    const MonoTime end = until ? std::min(*until, start + phaseLimit) : start + phaseLimit;
    while (quiet < kQuietReads && !StopRequested() && Clock::Get().Mono() <= end) {
        std::string chunk = line_->Read();
        if (chunk.empty()) {
            ++quiet;
            continue;
        }
        quiet = 0;
        buf += chunk;
        CountOff(buf, 0, heard);
    }
    // A device that answered and fell quiet has said all it will.
    if (heard) owed_.clear();
}

Reply Link::Run(const std::string& frame, unsigned char command) {
    uncertain_ = false;
    if (!PortReady()) {
        // Nothing was sent; what earlier requests owe stays owed.
        Reply r;
        r.nError = kPortNotOpen;
        Show(r, command);
        return r;
    }
    gone_ = false;
    Drain();
    InFlight x{frame, command};
    echoed_ = false;
    Send(frame);
    Owe(command, frame);
    LedReceive(true);
    x.start = Clock::Get().Mono();
    x.state = owed_.size() > 1 ? State::CatchUp : State::Ack;
    while (x.state != State::Done) {
        switch (x.state) {
        case State::CatchUp: CatchUpOnOwed(x); break;
        case State::Ack: AwaitAck(x); break;
        case State::Reply: AwaitReply(x); break;
        case State::Done: break;
        }
    }
    return Settle(x);
}

void Link::Fail(InFlight& x, int code) {
    x.reply.nError = code;
    x.state = State::Done;
}

void Link::ReadOn(InFlight& x) {
    const size_t before = x.buf.size();
    Take(x.buf, x.empty);
    x.quiet = x.buf.size() == before ? x.quiet + 1 : 0;
}

bool Link::AnswerStillDue(InFlight& x) {
    if (x.heard && x.quiet >= kQuietReads) {
        // The device is awake and answered earlier requests, but not this
        // one after them: an answer counted off as an earlier one's may
        // have been this one's.  It owes nothing now.
        owed_.clear();
        Fail(x, kNoAnswer);
        return false;
    }
    if (PhaseOver(x.empty, x.start, x.stopBy)) {
        Fail(x, kNoAnswer);
        return false;
    }
    return true;
}

void Link::CatchUpOnOwed(InFlight& x) {
    while (x.state == State::CatchUp) {
        ReadOn(x);
        x.state = CountOff(x.buf, 1, x.heard);
        if (x.state == State::CatchUp) AnswerStillDue(x);
    }
}

void Link::AwaitAck(InFlight& x) {
    while (x.state == State::Ack) {
        if (x.nakDue && !x.buf.empty()) {
            if (static_cast<unsigned char>(x.buf[0]) == kNak) x.buf.erase(0, 1);
            x.nakDue = false;
        }
        // An ACK outside any frame accepts the request (what follows it is
        // the beginning of the reply); a NAK asks for it again.
        switch (ScanForAck(x.buf, x.frame, x.quiet >= kQuietReads)) {
        case Heard::Ack:
            owed_.back().acked = true;
            x.empty = 1;
            x.repeat = 1;
            x.start = Clock::Get().Mono();
            x.fresh = true;
            x.state = State::Reply;
            return;
        case Heard::Nak:
            if (++x.repeat > 3) {
                // Its repetition, when it is not here already.
                if (x.buf.empty() || static_cast<unsigned char>(x.buf[0]) != kNak)
                    x.last = std::string(1, static_cast<char>(kNak));
                Fail(x, kRefused);
                return;
            }
            SendAgain(x);
            break;
        case Heard::Damaged:
            x.last = std::string(1, static_cast<char>(kDamaged));
            Fail(x, kRequestDamaged);
            return;
        case Heard::Nothing:
            if (!AnswerStillDue(x)) return;
            ReadOn(x);
            break;
        }
    }
}

void Link::SendAgain(InFlight& x) {
    // Nothing before the request goes out again answers it; on a line that
    // repeats answers, the NAK comes once more unless it came already.
    x.nakDue = doubles_ && (x.buf.empty() || static_cast<unsigned char>(x.buf[0]) != kNak);
    x.buf.clear();
    x.empty = 1;
    x.quiet = 0;
    x.start = Clock::Get().Mono();
    echoed_ = false;
    Send(x.frame);
}

void Link::AwaitReply(InFlight& x) {
    while (x.state == State::Reply) {
        // The buffer is looked at before every read.
        if (x.fresh && !x.buf.empty()) {
            // A second ACK right after the first: the line delivers every
            // answer twice.
            if (static_cast<unsigned char>(x.buf[0]) == kAck) doubles_ = true;
            x.fresh = false;
        }
        if (!x.started && !ReplyBegins(x)) continue;
        if (x.started && !ReplyFrame(x)) continue;
        if (PhaseOver(x.empty, x.start, x.stopBy)) {
            Fail(x, kNoAnswer);
            return;
        }
        Take(x.buf, x.empty);
    }
}

bool Link::ReplyBegins(InFlight& x) {
    std::string& buf = x.buf;
    const size_t at = buf.find_first_of(kReplyStarts);
    if (at == std::string::npos) {
        buf.clear();
        return true;
    }
    buf.erase(0, at);
    const auto first = static_cast<unsigned char>(buf[0]);
    if (first == kDamaged) {
        x.last = buf.substr(0, 1);
        Fail(x, kRequestDamaged);
        return false;
    }
    if (first != kStatus) {
        x.paperDue = false;
        x.started = true;
        return true;
    }
    if (buf.size() < 2) return true;  // its status byte is on its way
    const auto status = static_cast<unsigned char>(buf[1]);
    const std::string pair = buf.substr(0, 2);
    buf.erase(0, 2);
    if (status > 0) {
        x.last = pair;
        x.reply.nErrSub = status;
        Fail(x, kDeviceError);
        return false;
    }
    // Done, but the printer needs the operator; the reply is still to come
    // (the status repeated by the line is told once).
    if (x.paperDue && doubles_) {
        x.paperDue = false;
        return false;
    }
    PaperBox(x.command);
    x.paperDue = true;
    x.empty = 1;
    x.start = Clock::Get().Mono();
    return false;
}

bool Link::ReplyFrame(InFlight& x) {
    std::string& buf = x.buf;
    Scan s = ScanFrame(buf);
    if (s.state != Scan::NeedMore && doubles_ && buf.compare(0, s.length, x.badFrame) == 0) {
        // The damaged reply just refused, repeated by the line.
        x.badFrame.clear();
        buf.erase(0, s.length);
        x.started = false;
        return false;
    }
    // The frame after this request's 06h is its reply, whatever command
    // byte it carries (the device answers in order; what earlier requests
    // owe was counted off before).
    if (s.state == Scan::Complete) {
        if (owner_.heard) owner_.heard();
        x.last = lastReply_ = buf.substr(0, s.length);
        buf.erase(0, s.length);
        if (IsErrorReply(s)) {
            x.reply.nError = kDeviceError;
            x.reply.nErrSub = static_cast<unsigned char>(s.data[0]);
        } else {
            x.reply.data = s.data;
        }
        Send(std::string(1, static_cast<char>(kAck)));
        x.acked = true;
        x.state = State::Done;
        return false;
    }
    if (s.state == Scan::BadChecksum) {
        if (++x.repeat > 3) {
            Fail(x, kBadChecksum);
            return false;
        }
        // The device sends the reply again from its start byte.
        x.badFrame = buf.substr(0, s.length);
        buf.clear();
        x.started = false;
        Send(std::string(1, static_cast<char>(kNak)));
    }
    return true;
}

Reply Link::Settle(InFlight& x) {
    // What the line sends back of this exchange is read off it, so that the
    // next exchange begins where its own answer begins.
    // A repetition that does not come: the line repeats no more.  An echo
    // that does not come may be late: the next acknowledgement tells.
    if (doubles_ && !x.last.empty() && !TakeBack(x.buf, x.last)) doubles_ = false;
    if (echoes_ && x.acked) TakeBack(x.buf, std::string(1, static_cast<char>(kAck)));

    // A request whose answer was not read stays owed; any other answer
    // settles it.
    Reply& r = x.reply;
    r.uncertain = r.nError == kNoAnswer || r.nError == kBadChecksum;
    uncertain_ = r.uncertain;
    if (!r.uncertain) owed_.clear();
    LedReceive(false);
    if (!r.Ok()) {
        r.data.clear();
        Show(r, x.command);
    }
    return r;
}

bool Link::TakeBack(std::string& buf, const std::string& unit) {
    int empty = 0, quiet = 0;
    const MonoTime start = Clock::Get().Mono();
    while (!StopRequested() && !gone_) {
        if (const size_t at = buf.find(unit); at != std::string::npos) {
            buf.erase(0, at + unit.size());
            return true;
        }
        if (quiet >= kQuietReads || Clock::Get().Mono() - start > phaseLimit) return false;
        const size_t before = buf.size();
        Take(buf, empty);
        quiet = buf.size() == before ? quiet + 1 : 0;
    }
    return true;  // not waited for: it tells nothing of the line
}

void Link::Show(const Reply& r, unsigned char command) const {
    if (r.nError <= 0) return;
    // The program is ending: no box waits for an operator, and a wait it
    // cut short says nothing of the device.  A device error the caller
    // expects shows none either.
    if (StopRequested()) {
        if (r.nError == kNoAnswer) LogLine(WaitCutByStop(ClassName(), Hex2(command)));
        return;
    }
    if (quietSilence && r.nError == kNoAnswer) {
        LogLine(ClassName() + ": " + Hex2(command) + " bez odgovora, uredjaj je zauzet");
        return;
    }
    const bool expected = r.nError == kDeviceError &&
                          std::find(expectedErrors.begin(), expectedErrors.end(), r.nErrSub) != expectedErrors.end();
    if (!expected) ShowError(r.nError, r.nErrSub, ErrorText(r.nError, r.nErrSub));
}

std::string Link::ErrorTitle() const {
    static const std::string greska = Utf8ToCp852("Greška [");
    return greska + ClassName() + ":ErrDisplay]";
}

bool Link::Hello(Millis limit) {
    nError = kNoError;
    if (!PortReady()) {
        nError = kPortNotOpen;
        ErrDisplay();
        return false;
    }
    gone_ = false;
    static const std::string presence = *BuildFrame(kPresence, "", Form::Short);  // 02 01 65 00 66
    Clock& clock = Clock::Get();
    // What the line holds unread is dropped before the frame goes out, and
    // what earlier requests owe is taken in, all within the limit: a 06h of
    // an earlier exchange never passes for this one's.
    const MonoTime start = clock.Mono();
    // A late answer to an earlier presence frame answers this one as well:
    // only what other requests owe is waited for.
    if (std::all_of(owed_.begin(), owed_.end(), [](const Owing& o) { return o.command == kPresence; })) owed_.clear();
    Drain(start + limit);
    echoed_ = false;
    Send(presence);
    std::string buf;
    int empty = 0, quiet = 0;
    bool acked = false;
    while (clock.Mono() - start <= limit && !StopRequested() && !gone_) {
        const size_t before = buf.size();
        Take(buf, empty);
        quiet = buf.size() == before ? quiet + 1 : 0;
        // Only the acknowledgement counts: a NAK or 09h is no presence.
        if (ScanForAck(buf, presence, quiet >= kQuietReads) == Heard::Ack) {
            acked = true;
            break;
        }
    }
    if (!acked) {
        // The device may still answer it: the next exchange counts the
        // answer off rather than take it for its own.
        Owe(kPresence, presence);
        nError = kNoAnswer;
        Reply r;
        r.nError = nError;
        Show(r, kPresence);
        return false;
    }
    // The acknowledgement is the device's whole answer to the presence
    // frame: it is there.
    if (owner_.heard) owner_.heard();
    // A second ACK right after the first: the line delivers answers twice.
    if (!buf.empty() && static_cast<unsigned char>(buf[0]) == kAck) doubles_ = true;
    // A reply frame may follow it, or nothing: one that comes is read while
    // its bytes keep coming and acknowledged when whole, dropped otherwise,
    // so that none of it is left for the next exchange (nor of what the
    // line sends back of it).
    empty = 0;
    for (;;) {
        const size_t at = buf.find_first_of(kReplyStarts.substr(0, 2));
        if (at != std::string::npos) {
            buf.erase(0, at);
            Scan s = ScanFrame(buf);
            if (s.state == Scan::Complete) {
                const std::string reply = buf.substr(0, s.length);
                buf.erase(0, s.length);
                Send(std::string(1, static_cast<char>(kAck)));
                if (doubles_ && !TakeBack(buf, reply)) doubles_ = false;
                if (echoes_) TakeBack(buf, std::string(1, static_cast<char>(kAck)));
                break;
            }
            if (s.state != Scan::NeedMore) break;
        }
        if (empty >= kQuietReads || clock.Mono() - start > limit || StopRequested() || gone_) break;
        const int before = empty;
        Take(buf, empty);
        if (empty == before) empty = 0;  // only reads in a row that bring nothing end it
    }
    // The device is there and answering: it owes nothing from before.
    owed_.clear();
    return true;
}

void Link::ErrDisplay() const {
    if (nError <= 0) return;
    ShowError(nError, nErrSub, ErrorText(nError, nErrSub));
}

void Link::ShowError(int code, int sub, const std::string& text) const {
    const Box box{BoxKind::Alert, text, ErrorTitle(), 1};
    if (show_)
        show_(code, sub, box);
    else
        ShowBox(box);
}

void Link::PaperBox(unsigned char command) const {
    Alert("(51) Fiskalni printer\r\n"
          "(0) Komanda izvrsena, problem sa stampacam ili nema papira\r\n"
          "Zamenite papir, pritisnite OK na stampacu a zatim OK na programu",
          "Greska [" + ClassName() + ":" + Hex2(command) + "]");
}

}  // namespace tervan::hcp
