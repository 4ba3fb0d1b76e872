// Request and reply over the serial line: one request frame out, one reply
// frame in, no acknowledgement.  A failed exchange is shown once in the
// error box and reported by its result.
//
// The frames carry no sequence number, so a reply is taken only when it
// can belong to the request just sent: stale bytes are thrown away before
// a request, the request itself come back (a line that echoes) is not its
// reply, bytes after the reply go with it, and a status byte is a byte
// outside frames.  A device that stays quiet is asked whether it answers
// at all (ENQ, outside the frames): the device handles what it gets in
// order, so a status byte that comes while the reply has not means the
// reply was lost (the device was switched off and on, or the line lost
// it), and the wait ends then rather than at its limit.
#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "drivers/common/answers.h"
#include "drivers/telefonia/bingo.h"

namespace tervan {

namespace {

// More than any reply of the device: a line that keeps sending without an
// end marker is broken.
constexpr size_t kReplyLimit = 64 * 1024;
// How much a line that never waits in Read is given before the next read.
constexpr Millis kIdlePause{10};
// Reads spent at most on throwing away stale input.
constexpr int kFlushReads = 4096;
// Between two looks for a port that went away.
constexpr Millis kPortPoll{100};
// Reads spent at most on taking in answers still on their way.
constexpr int kDrainReads = 16;
// A frame without fields: ESC "P", the command, the check, ESC "\".
constexpr size_t kBareFrame = 8;
// The device's refusal of a command while nobody (or another operator) is logged
// in, and of a log-in while an operator is.
constexpr int kNotLoggedIn = 254;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// How long the line must stay quiet before a request goes out: a reply
// delivered twice comes back to back, its bytes no further apart than a
// few characters take on the wire: three characters of 10 bits.
std::chrono::microseconds QuietGap(int baud) {
    return std::chrono::microseconds(baud > 0 ? (30'000'000 + baud - 1) / baud : 0);
}

// The longest the line may stand still inside a frame before what came of
// it is given up as torn: well past a USB adapter's latency timer.
constexpr Millis kFrameRest{200};

// Once the program is to end, an answer already on its way is still
// awaited this long, so that what the device did is known.
constexpr Millis kStopGrace{500};

// True once the program is to end and the grace has passed.
bool Ending(std::optional<MonoTime>& stopSeen, MonoTime now) {
    if (!StopRequested()) return false;
    if (!stopSeen) stopSeen = now;
    return now - *stopSeen >= kStopGrace;
}

// Bytes as a log shows them: printable ASCII as it is, others as <XX>.
std::string Printable(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += '<';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
            out += '>';
        }
    }
    return out;
}

// The command a reply frame answers: its two characters, or those after
// "#Z" in a refusal.
std::string AnsweredCommand(const std::string& frame) {
    const size_t at = frame.compare(2, 2, "#Z") == 0 ? 4 : 2;
    return frame.size() >= at + 2 ? frame.substr(at, 2) : std::string();
}

}  // namespace

std::string TBingo::LostText(const std::string& command) const {
    return "[" + ClassName() + ":" + command + "] Odgovor uredjaja izgubljen, uredjaj se ponovo odaziva";
}

void TBingo::Trace(const char* dir, const std::string& bytes) const {
    if (!settings.trace) return;
    std::string shown = bytes;
    // A log-in carries an operator code: only its frame shape is shown.
    const size_t at = shown.find("\x1BP*i");
    if (at != std::string::npos) {
        const size_t end = shown.find(bingo::kEnd, at);
        const size_t from = at + 4, to = end == std::string::npos ? shown.size() : end;
        for (size_t i = from; i < to; ++i) shown[i] = '*';
    }
    LogLine(std::string("TBingo ") + dir + " " + Printable(shown));
}

void TBingo::Flush(ReplyKind next) {
    // What has arrived, and, where it guards the next reply, what follows it
    // until the line has been quiet for the gap since the last byte (bytes
    // travel in real time, whatever the program's clock).  A copy of a
    // frame reply cannot pass for a status byte (StatusByte takes no byte of
    // a frame), nor a status byte for a frame reply (Capture takes only
    // frames): no wait is needed there, unless a copy is still coming in.
    // A frame begun is read to its end marker, however long the line stands
    // still inside it (a USB adapter hands bytes over in packets): its rest
    // would otherwise pass for the next reply or status byte.
    using Wire = std::chrono::steady_clock;
    const bool port = oComm && line_ == oComm.get();
    const bool copyPasses = lastReply_ == ReplyKind::Unknown || lastReply_ == next;
    const Wire::duration gap = port ? Wire::duration(QuietGap(oComm->Baud)) : Wire::duration::zero();
    bingo::Incoming dropped;  // what was thrown away, to tell whether it ends inside a frame
    dropped.Add(unread_);
    unread_.clear();
    while (dropped.Next()) {
    }
    // However often a frame seems to begin (a line of noise begins one
    // again and again), the frame's rest is waited for once, not past this.
    const Wire::time_point restBy = Wire::now() + kFrameRest;
    for (int i = 0; i < kFlushReads && dropped.Taken() <= kReplyLimit; ++i) {
        const Wire::duration left = dropped.InFrame() ? std::min(heard_ + (port ? Wire::duration(kFrameRest) : gap), restBy) - Wire::now()
                                    : copyPasses      ? heard_ + gap - Wire::now()
                                                      : Wire::duration::zero();
        const std::string stale =
            port ? oComm->ReadFor(std::chrono::ceil<std::chrono::microseconds>(std::max(left, Wire::duration::zero())))
                 : line_->Read();
        if (stale.empty()) {
            if (left <= Wire::duration::zero()) break;
            continue;
        }
        MarkHeard();
        dropped.Add(stale);
        while (dropped.Next()) {
        }
        Trace("stale", stale);
    }
}

bool TBingo::Message(const std::string& command, const bingo::Fields& fields) {
    outByPresence_ = false;
    if (!line_) {  // destroyed: there is no port any more
        nError = 21;
        ErrDisplay();
        return false;
    }
    if (!PortReady(Clock::Get().Mono())) {
        // Nothing is sent: the port cannot be opened (it went away and is
        // not back), named as at the start of a request.
        nError = 12;
        nErrSub = 0;
        cBuffer.clear();
        Failed(command);
        return false;
    }
    const std::string frame = bingo::Pack(command, fields);
    Send(frame);
    if (Receive()) return true;
    if (ReplyLost()) LogLine(LostText(command));
    // A device that stopped answering, or answered again without the
    // reply, may have been switched off and on or replaced: who it is is
    // asked again before a verdict relies on it.
    if (nError == 31 && !StopRequested()) DoubtDevice();
    if (nError == 51 && nErrSub == kNotLoggedIn && command == "*i") {
        // One operator at a time: a log-in refused while another one (or
        // the same) is logged in, as after a log-in whose reply went
        // astray.  Nothing restarted: the one logged in logs out and the
        // log-in goes once more.
        LogLine("[" + ClassName() + ":*i] Operater je vec prijavljen, odjava i ponovna prijava");
        if (!LogOut()) return false;  // its failure is shown
        Send(frame);
        if (Receive()) return true;
    } else if (nError == 51 && nErrSub == kNotLoggedIn && restartSeen_ && !operator_.empty() && command != "*i" &&
        command != "*q") {
        // A device switched off and on logs everybody out: the operator
        // logs in again and the command, refused, goes once more.  The
        // device may be another one now.
        LogLine("[" + ClassName() + ":" + command + "] Uredjaj je odjavio operatera, ponovna prijava");
        ForgetDevice();
        if (!LogIn(operator_)) return false;  // its failure is shown
        Send(frame);
        if (Receive()) return true;
    }
    Failed(command);
    return false;
}

bool TBingo::PortReady(MonoTime start) {
    // A line this object does not hold open is used as it is.
    if (!lConnected || !line_) return true;
    Clock& clock = Clock::Get();
    for (;;) {
        switch (ReopenIfBack(*line_)) {
            case PortBack::Open: return true;
            case PortBack::Reopened: Reopened(); return true;
            case PortBack::Away: break;
        }
        // A port awaited in vain once in this request is not awaited again;
        // no answer can be on its way once the program is to end.
        if (portAway_ || StopRequested() || clock.Mono() - start > Wait()) {
            portAway_ = true;
            return false;
        }
        PauseWork(kPortPoll);
    }
}

void TBingo::Send(const std::string& frame) {
    Flush(ReplyKind::Frame);
    LedSend(true);
    Trace(">>", frame);
    sent_ = frame;
    line_->Write(frame);
    LedSend(false);
}

Millis TBingo::ProbeEvery() const {
    return (answered_ || present_) && !hello_ && settings.helloWait < Wait() ? settings.helloWait : Millis(0);
}

void TBingo::Ask(Asked& asked) {
    Trace(">>", std::string(1, asked.request));
    line_->Write(std::string(1, asked.request));
    ++asked.sent;
}

void TBingo::Heard(Asked& asked, char byte) const {
    if (Blank(byte)) return;
    if (byte == asked.request && echoes_ == true && asked.echoes < asked.sent)
        ++asked.echoes;
    else if (asked.answers < asked.sent)
        ++asked.answers;
    // Anything else is noise.
}

void TBingo::Drain(Asked& asked, bingo::Incoming& in) {
    for (int reads = 0; asked.Due(echoes_ == true) > 0 && reads < kDrainReads; ++reads) {
        while (const auto p = in.Next())
            if (p->kind == bingo::Incoming::Piece::Byte) Heard(asked, p->byte);
        if (asked.Due(echoes_ == true) <= 0) break;
        const std::string part = line_->Read();
        if (part.empty()) break;
        MarkHeard();
        Trace("<<", part);
        in.Add(part);
    }
}

bool TBingo::EchoOfRequest(const std::string& frame) {
    // Only the first frame after a request can be its echo, which comes at
    // once, ahead of any answer.
    if (sent_.empty()) return false;
    const std::string request = std::move(sent_);
    sent_.clear();
    const bool carries = request.size() > kBareFrame || bingo::RepliesWithData(request.substr(2, 2));
    if (frame != request) {
        // A request with fields that did not come back first tells of a
        // line that does not echo.
        if (request.size() > kBareFrame) echoes_ = false;
        return false;
    }
    if (!carries && echoes_ != true) return false;  // the same bytes as its reply: taken as the reply
    echoes_ = true;
    Trace("echo", frame);
    return true;
}

std::string TBingo::LoginQuestion(const std::string& command) const {
    // Who is to be logged in: the operator, or the one a log-in names.  A
    // log-out leaves nobody to ask as.
    if (command == "*q") return "";
    const std::string& user = command == "*i" ? loggingIn_ : operator_;
    if (user == "KASIR") return "*u";
    if (user == "ADMIN") return "$c";
    return "";
}

void TBingo::Capture() {
    nError = -1;
    nErrSub = 0;
    cBuffer.clear();
    answersAgain_ = false;
    lastReply_ = ReplyKind::Unknown;
    using Piece = bingo::Incoming::Piece;
    bingo::Incoming in;
    std::string reply;
    Asked probe{bingo::kEnq};
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    MonoTime quiet = start;  // nothing came and nothing was asked since
    const Millis probeEvery = ProbeEvery();
    std::optional<MonoTime> stopSeen;
    std::string seen;  // for the trace
    // A device that answers its status while the reply has not come is
    // either slow (printing) or has lost the reply, perhaps by a restart,
    // which logs everybody out.  It is asked a question only the operator
    // logged in may ask, which it takes after the request (frames are
    // handled in order): refused as not logged in, it restarted and the
    // reply is lost; answered ahead of the reply, the reply is lost but the
    // device did not restart; the reply first, the device was only slow.
    const std::string requestFrame = sent_;
    const std::string request = sent_.size() >= 4 ? sent_.substr(2, 2) : std::string();
    const std::string question = LoginQuestion(request);
    const std::string questionFrame = question.empty() ? std::string() : bingo::Pack(question, {});
    bool asking = false;  // the question is out and its answer has not come
    int statuses = 0;     // status bytes already taken into account
    while (nError == -1) {
        const MonoTime before = clock.Mono();
        const std::string part = line_->Read();
        const MonoTime now = clock.Mono();
        if (!part.empty()) {
            MarkHeard();
            seen += part;
            in.Add(part);
            quiet = now;
        }
        while (nError == -1) {
            const auto p = in.Next();
            if (!p) break;
            if (p->kind == Piece::Stray) {
                nError = 43;  // an end marker without a start
            } else if (p->kind == Piece::Byte) {
                Heard(probe, p->byte);
            } else if (!bingo::Answers(requestFrame, p->frame, askedBefore_) &&
                       !(asking && AnsweredCommand(p->frame) == question)) {
                // A reply to an earlier request (a copy of it that came
                // late): the reply is still to come.
                Trace("late", p->frame);
            } else if (EchoOfRequest(p->frame)) {
                // the request come back
            } else if (asking && p->frame == questionFrame && echoes_ != false) {
                Trace("echo", p->frame);  // the question come back
            } else if (asking && AnsweredCommand(p->frame) == question &&
                       bingo::Unpack(p->frame).kind == bingo::Reply::Refused &&
                       bingo::Unpack(p->frame).code == kNotLoggedIn) {
                // Nobody logged in any more: the device restarted, the reply is lost.
                asking = false;
                answersAgain_ = restartSeen_ = true;
                nError = 31;
            } else if (asking && question != request && AnsweredCommand(p->frame) == question) {
                // Still logged in and past the request: its reply is lost.
                asking = false;
                answersAgain_ = true;
                nError = 31;
            } else {
                // The request refused as nobody logged in, while the device
                // was asked: it restarted before it took the request.  A
                // log-in refused says only that an operator is logged in.
                if (asking && request != "*i") {
                    const bingo::Reply r = bingo::Unpack(p->frame);
                    if (r.kind == bingo::Reply::Refused && r.code == kNotLoggedIn) restartSeen_ = true;
                }
                reply = p->frame;
                nError = 0;
            }
        }
        if (nError != -1) break;
        if (probe.answers > statuses && !in.InFrame()) {
            statuses = probe.answers;
            if (question.empty()) {
                // Nobody to ask as (a log-out, or nobody logged in): the
                // device answered its status but not the request, whose
                // reply is lost.
                answersAgain_ = restartSeen_ = true;
                nError = 31;
            } else if (!asking) {
                Trace(">>", questionFrame);
                line_->Write(questionFrame);
                asking = true;
                quiet = now;
            }
        } else if (in.Taken() > kReplyLimit) {
            nError = 43;
        } else if (part.empty() && lConnected && line_->Gone()) {
            // The port went away: the reply on its way is lost with it.  The
            // wait ends as soon as the port is back, or at its limit.
            PortReady(start);
            nError = 31;
        } else if (now - start > Wait() || Ending(stopSeen, now)) {
            nError = 31;
        } else if (probeEvery > Millis(0) && !in.InFrame() && now - quiet >= probeEvery) {
            Ask(probe);
            quiet = now;
        }
        if (nError == -1 && part.empty() && now - before < Millis(1)) clock.Sleep(kIdlePause);
    }
    if (!seen.empty()) Trace("<<", seen);
    // Whether the reply is the last thing the line brought.
    const bool replyLast = nError == 0 && in.Idle();
    const auto heardAtReply = heard_;
    if (probe.sent > 0) Drain(probe, in);
    // The reply came before the answer to the question: that answer is
    // taken in, so that it answers no later request.
    if (asking && nError == 0) DrainFrame(in);
    if (replyLast && heard_ == heardAtReply) lastReply_ = ReplyKind::Frame;
    if (nError == 0) cBuffer = std::move(reply);
    unread_ = in.Rest();
    askedBefore_ = request;
}

void TBingo::DrainFrame(bingo::Incoming& in) {
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    for (;;) {
        while (const auto p = in.Next())
            if (p->kind == bingo::Incoming::Piece::Frame) return;
        if (clock.Mono() - start > settings.helloWait || StopRequested()) return;
        const MonoTime before = clock.Mono();
        const std::string part = line_->Read();
        if (!part.empty()) {
            MarkHeard();
            Trace("<<", part);
            in.Add(part);
        } else if (clock.Mono() - before < Millis(1)) {
            clock.Sleep(kIdlePause);
        }
    }
}

bool TBingo::Receive() {
    LedReceive(true);
    Capture();
    LedReceive(false);
    if (nError == 0) {
        bingo::Reply r = bingo::Unpack(cBuffer);
        cBuffer.clear();
        if (r.kind == bingo::Reply::Data) {
            cBuffer = std::move(r.data);
        } else if (r.kind == bingo::Reply::Refused) {
            nError = 51;
            nErrSub = r.code;
        } else {
            nError = 43;
        }
    }
    if (nError == 0 || nError == 43 || nError == 51) answered_ = present_ = true;
    // A reply whose check holds: the device is there.
    if (nError == 0 || nError == 51) DeviceHeard();
    return nError == 0;
}

void TBingo::Failed(const std::string& command) const {
    // A wait the program's end cut short says nothing of the device.
    if (nError == 31 && StopRequested())
        LogLine(WaitCutByStop(ClassName(), command));
    else
        ErrDisplay();
}

Value TBingo::Extract(const std::vector<std::string>& kinds) const {
    const Value fields = bingo::SplitFields(cBuffer);
    Value out = Value::NewArray();
    for (size_t i = 0; i < kinds.size(); ++i) {
        const std::string field = fields.At(i + 1).Str();
        if (kinds[i] == "C")
            out.Arr()->push_back(Value(field));
        else if (kinds[i] == "N")
            out.Arr()->push_back(ParseNumber(field));
    }
    return out;
}

void TBingo::ErrDisplay() const {
    if (nError <= 0) return;
    const std::string text = nError == 51 ? "Fiskalni printer:\r\n(" + std::to_string(nErrSub) + ") " + ErrMsg()
                                          : bingo::LinkErrorText(nError);
    // A printer problem that passes (lever up, no paper, mechanism) is a
    // notice: the request waits it out.
    const bool passing = nError == 51 && (nErrSub == 11 || nErrSub == 12 || nErrSub == 13);
    ShowError(nError, {BoxKind::Alert, text, "Gre\xE7ka [" + ClassName() + ":ErrDisplay]"},
              line_ ? line_->LastError() : "", passing);
}

std::optional<uint8_t> TBingo::StatusByte(char request) {
    if (!line_) return std::nullopt;
    const char* name = request == bingo::kEnq ? "ENQ" : "DLE";
    const char* traced = request == bingo::kEnq ? "ENQ <<" : "DLE <<";
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    if (!PortReady(start)) {
        nError = 12;
        nErrSub = 0;
        Failed(name);
        return std::nullopt;
    }
    Flush(ReplyKind::Status);
    lastReply_ = ReplyKind::Unknown;
    Asked asked{request};
    Ask(asked);
    bingo::Incoming in;
    MonoTime quiet = start;
    const Millis askEvery = ProbeEvery();
    // A byte like the request, on a line not yet known to echo: its echo
    // when another byte follows it.
    std::optional<char> maybeEcho;
    std::optional<uint8_t> status;
    std::optional<MonoTime> stopSeen;
    std::string seen;  // for the trace
    for (;;) {
        const MonoTime before = clock.Mono();
        const std::string part = line_->Read();
        const MonoTime now = clock.Mono();
        if (!part.empty()) {
            MarkHeard();
            seen += part;
            in.Add(part);
            quiet = now;
        }
        while (!status) {
            const auto p = in.Next();
            if (!p) break;
            // A reply that came late or twice is no status byte.
            if (p->kind != bingo::Incoming::Piece::Byte || Blank(p->byte)) continue;
            const char c = p->byte;
            if (c == request && asked.echoes < asked.sent && echoes_ != false) {
                if (echoes_ == true) {
                    ++asked.echoes;
                    continue;
                }
                if (!maybeEcho) {
                    maybeEcho = c;
                    continue;
                }
                echoes_ = true;  // the request came back, then a byte like it: its answer
                ++asked.echoes;
            } else if (maybeEcho) {
                echoes_ = true;
                ++asked.echoes;
            }
            status = static_cast<uint8_t>(c);
            ++asked.answers;
        }
        if (!status && maybeEcho && part.empty()) {
            // Nothing followed it: the device's answer.
            status = static_cast<uint8_t>(*maybeEcho);
            ++asked.answers;
        }
        if (status) break;
        // The port went away: the status byte is lost with it (the wait
        // ends as soon as the port is back).
        const bool gone = part.empty() && lConnected && line_->Gone();
        if (gone) PortReady(start);
        if (gone || now - start > Wait() || Ending(stopSeen, now)) {
            if (!seen.empty()) Trace(traced, seen);
            unread_ = in.Rest();
            nError = 31;
            nErrSub = 0;
            if (!StopRequested()) DoubtDevice();
            Failed(name);
            return std::nullopt;
        }
        if (askEvery > Millis(0) && !in.InFrame() && now - quiet >= askEvery) {
            // Quiet: a lost request, or a lost answer; a question may be asked again.
            Ask(asked);
            quiet = now;
        }
        if (part.empty() && now - before < Millis(1)) clock.Sleep(kIdlePause);
    }
    if (!seen.empty()) Trace(traced, seen);
    answered_ = present_ = true;
    // Whether the status byte is the last thing the line brought.
    const bool statusLast = asked.sent == 1 && asked.Due(echoes_ == true) <= 0 && in.Idle();
    const auto heardAtStatus = heard_;
    if (asked.sent > 1) {
        // The device answered only after it was asked again: an answer was
        // lost, and the device may have restarted.
        restartSeen_ = true;
        DoubtDevice();
        LogLine(LostText(name));
    }
    Drain(asked, in);
    if (statusLast && heard_ == heardAtStatus) lastReply_ = ReplyKind::Status;
    unread_ = in.Rest();
    return status;
}

}  // namespace tervan
