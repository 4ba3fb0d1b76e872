// The link: one request frame out, one reply frame in, no acknowledgement.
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
#include "drivers/telefonia/link.h"

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/stop.h"
#include "drivers/telefonia/bingo.h"

namespace tervan::bingo {

namespace {

// More than any reply of the device: a line that keeps sending without an
// end marker is broken.
constexpr size_t kReplyLimit = 64 * 1024;
// How much a line that never waits in Read is given before the next read.
constexpr Millis kIdlePause{10};
// Reads spent at most on throwing away stale input.
constexpr int kFlushReads = 4096;
// Reads spent at most on taking in answers still on their way.
constexpr int kDrainReads = 16;
// A frame without fields: ESC "P", the command, the check, ESC "\".
constexpr size_t kBareFrame = 8;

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

}  // namespace

Millis Link::Wait() const { return brief_ ? settings_->helloWait : settings_->replyWait; }

void Link::Trace(const char* dir, const std::string& bytes) const {
    if (!settings_->trace) return;
    std::string shown = bytes;
    // A log-in carries an operator code: only its frame shape is shown.
    const size_t at = shown.find("\x1BP*i");
    if (at != std::string::npos) {
        const size_t end = shown.find(kEnd, at);
        const size_t from = at + 4, to = end == std::string::npos ? shown.size() : end;
        for (size_t i = from; i < to; ++i) shown[i] = '*';
    }
    LogLine(std::string("TBingo ") + dir + " " + Printable(shown));
}

void Link::Flush(ReplyKind next) {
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
    const bool port = OnPort();
    const bool copyPasses = lastReply_ == ReplyKind::Unknown || lastReply_ == next;
    const Wire::duration gap = port ? Wire::duration(QuietGap(port_->Baud)) : Wire::duration::zero();
    Incoming dropped;  // what was thrown away, to tell whether it ends inside a frame
    const auto look = [&] {
        while (const auto p = dropped.Next()) Follows(*p, ReplyKind::Unknown);
    };
    dropped.Add(unread_);
    unread_.clear();
    look();
    // However often a frame seems to begin (a line of noise begins one
    // again and again), the frame's rest is waited for once, not past this.
    const Wire::time_point restBy = Wire::now() + kFrameRest;
    for (int i = 0; i < kFlushReads && dropped.Taken() <= kReplyLimit; ++i) {
        const Wire::duration left = dropped.InFrame() ? std::min(heard_ + (port ? Wire::duration(kFrameRest) : gap), restBy) - Wire::now()
                                    : copyPasses      ? heard_ + gap - Wire::now()
                                                      : Wire::duration::zero();
        const std::string stale =
            port ? port_->ReadFor(std::chrono::ceil<std::chrono::microseconds>(std::max(left, Wire::duration::zero())))
                 : line_->Read();
        if (stale.empty()) {
            if (left <= Wire::duration::zero()) break;
            continue;
        }
        MarkHeard();
        dropped.Add(stale);
        look();
        Trace("stale", stale);
    }
}

void Link::Follows(const Incoming::Piece& p, ReplyKind awaited) {
    if (lastTaken_.empty()) return;
    // The unit that follows the last one taken is the same, where it
    // cannot be the answer awaited now (thrown away before a request, or of
    // the other kind): the line delivers what the device sends twice.
    const std::string unit = p.kind == Incoming::Piece::Frame  ? p.frame
                             : p.kind == Incoming::Piece::Byte ? std::string(1, p.byte)
                                                               : std::string();
    const ReplyKind taken = lastTaken_.size() > 1 ? ReplyKind::Frame : ReplyKind::Status;
    if (unit == lastTaken_ && awaited != taken) {
        copies_ = true;
        Trace("copy", unit);
    }
    lastTaken_.clear();
}

bool Link::TakeCopy(Incoming& in, const std::string& unit) {
    // The copy comes right behind what it copies, held up at most as the
    // rest of a frame may be (a USB adapter hands bytes over in packets);
    // bytes travel in real time, whatever the program's clock.  Nothing
    // but the copy is taken.
    using Wire = std::chrono::steady_clock;
    const bool port = OnPort();
    for (int i = 0; i < kFlushReads && !StopRequested(); ++i) {
        const std::string rest = in.Rest();
        const size_t n = std::min(rest.size(), unit.size());
        if (rest.compare(0, n, unit, 0, n) != 0) return false;  // something else comes first
        if (n == unit.size()) {
            in.Next();
            return true;
        }
        const Wire::duration left = heard_ + Wire::duration(kFrameRest) - Wire::now();
        if (left <= Wire::duration::zero()) return false;
        const std::string part =
            port ? port_->ReadFor(std::chrono::ceil<std::chrono::microseconds>(left)) : line_->Read();
        if (part.empty()) {
            if (!port) return false;  // a line that cannot wait gives what is there
            continue;
        }
        MarkHeard();
        Trace("copy", part);
        in.Add(part);
    }
    return false;
}

void Link::Send(const std::string& frame) {
    Flush(ReplyKind::Frame);
    if (owner_.ledSend) owner_.ledSend(true);
    Trace(">>", frame);
    sent_ = frame;
    line_->Write(frame);
    if (owner_.ledSend) owner_.ledSend(false);
}

Millis Link::ProbeEvery() const {
    return (answered_ || present_) && !brief_ && settings_->helloWait < Wait() ? settings_->helloWait : Millis(0);
}

void Link::Ask(Asked& asked) {
    Trace(">>", std::string(1, asked.request));
    line_->Write(std::string(1, asked.request));
    ++asked.sent;
}

void Link::Heard(Asked& asked, char byte) const {
    if (Blank(byte)) return;
    if (byte == asked.request && echoes_ == true && asked.echoes < asked.sent)
        ++asked.echoes;
    else if (asked.answers < asked.sent)
        ++asked.answers;
    // Anything else is noise.
}

void Link::Drain(Asked& asked, Incoming& in) {
    for (int reads = 0; asked.Due(echoes_ == true) > 0 && reads < kDrainReads; ++reads) {
        while (const auto p = in.Next())
            if (p->kind == Incoming::Piece::Byte) Heard(asked, p->byte);
        if (asked.Due(echoes_ == true) <= 0) break;
        const std::string part = line_->Read();
        if (part.empty()) break;
        MarkHeard();
        Trace("<<", part);
        in.Add(part);
    }
}

bool Link::EchoOfRequest(const std::string& frame) {
    // Only the first frame after a request can be its echo, which comes at
    // once, ahead of any answer.
    if (sent_.empty()) return false;
    const std::string request = std::move(sent_);
    sent_.clear();
    const bool carries = request.size() > kBareFrame || RepliesWithData(request.substr(2, 2));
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

bool Link::Listen(const char* label, MonoTime start, Asked& asked, Incoming& in,
                  const std::function<Turn(Listening&)>& step) {
    Clock& clock = Clock::Get();
    Listening l{start, start, start, {}};
    const Millis probeEvery = ProbeEvery();
    std::optional<MonoTime> stopSeen;
    std::string seen;  // for the trace
    bool done = false;
    for (;;) {
        const MonoTime before = clock.Mono();
        l.part = line_->Read();
        l.now = clock.Mono();
        if (!l.part.empty()) {
            MarkHeard();
            seen += l.part;
            in.Add(l.part);
            l.quiet = l.now;
        }
        const Turn turn = step(l);
        if (turn == Turn::Done) {
            done = true;
            break;
        }
        if (turn == Turn::Wait) {
            // The port went away: the answer on its way is lost with it.
            // The wait ends as soon as the port is back, or at its limit.
            const bool gone = l.part.empty() && owner_.held() && line_->Gone();
            if (gone) owner_.portReady(start);
            if (gone || l.now - start > Wait() || Ending(stopSeen, l.now)) break;
            if (probeEvery > Millis(0) && !in.InFrame() && l.now - l.quiet >= probeEvery) {
                // Quiet: a lost request, or a lost answer; the device is asked.
                Ask(asked);
                l.quiet = l.now;
            }
        }
        if (l.part.empty() && l.now - before < Millis(1)) clock.Sleep(kIdlePause);
    }
    if (!seen.empty()) Trace(label, seen);
    return done;
}

void Link::TakeFrame(Awaiting& w, const std::string& frame, MonoTime now) {
    if (EchoOfRequest(frame)) return;  // the request come back
    if (w.asking && frame == w.questionFrame && echoes_ != false) {
        Trace("echo", frame);  // the question come back
        return;
    }
    if (w.asking && w.question != w.request && !w.first) {
        // The reply, or the question's answer when the reply was lost: a
        // reply names no command it answers, so the order tells.  The
        // device takes the question after the request: a second frame
        // soon after this one is the question's answer.
        w.first = frame;
        w.firstAt = now;
        return;
    }
    if (w.first && copies_ == true && frame == *w.first) return;  // its copy
    if (w.first) {
        // Two frames: the reply, then the question's answer.
        Took(w, *w.first);
        w.asking = false;
        return;
    }
    Took(w, frame);
}

void Link::Took(Awaiting& w, const std::string& frame) {
    // The request refused as nobody logged in, while the device was asked:
    // it restarted before it took the request.  A log-in refused says only
    // that an operator is logged in.
    if (w.asking && w.request != "*i") {
        const Reply r = Unpack(frame);
        if (r.kind == Reply::Refused && r.code == kNotLoggedIn) restartSeen_ = true;
    }
    w.got.frame = frame;
    w.got.error = 0;
}

void Link::QuestionAnswered(Awaiting& w) {
    // The one frame after the question was its answer: the reply is lost.
    // Refused as nobody logged in, the device restarted; answered, it was
    // still logged in and past the request.
    const Reply r = Unpack(*w.first);
    w.asking = false;
    answersAgain_ = true;
    if (r.kind == Reply::Refused && r.code == kNotLoggedIn) restartSeen_ = true;
    w.got.error = 31;
}

Link::Captured Link::Capture() {
    answersAgain_ = false;
    lastReply_ = ReplyKind::Unknown;
    using Piece = Incoming::Piece;
    Incoming in;
    Asked probe{kEnq};
    const MonoTime start = Clock::Get().Mono();
    // A device that answers its status while the reply has not come is
    // either slow (printing) or has lost the reply, perhaps by a restart,
    // which logs everybody out.  It is asked a question only the operator
    // logged in may ask, which it takes after the request (frames are
    // handled in order, and a reply names no command it answers): two
    // frames, the first is the reply and the device was only slow; one
    // frame and no second soon after it, that was the question's answer and
    // the reply is lost (refused as not logged in: the device restarted).
    Awaiting w;
    w.request = sent_.size() >= 4 ? sent_.substr(2, 2) : std::string();
    w.question = owner_.question(w.request);
    w.questionFrame = w.question.empty() ? std::string() : Pack(w.question, {});
    int statuses = 0;  // status bytes already taken into account
    const bool ended = Listen("<<", start, probe, in, [&](Listening& l) {
        while (w.got.error == -1) {
            const auto p = in.Next();
            if (!p) break;
            Follows(*p, ReplyKind::Frame);
            if (p->kind == Piece::Stray)
                w.got.error = 43;  // an end marker without a start
            else if (p->kind == Piece::Byte)
                Heard(probe, p->byte);
            else
                TakeFrame(w, p->frame, l.now);
        }
        if (w.got.error == -1 && w.first && !in.InFrame() && l.now - w.firstAt > settings_->helloWait)
            QuestionAnswered(w);
        if (w.got.error != -1) return Turn::Done;
        if (probe.answers > statuses && !in.InFrame()) {
            statuses = probe.answers;
            if (w.question.empty()) {
                // Nobody to ask as (a log-out, or nobody logged in): the
                // device answered its status but not the request, whose
                // reply is lost.
                answersAgain_ = restartSeen_ = true;
                w.got.error = 31;
                return Turn::Done;
            }
            if (!w.asking) {
                Trace(">>", w.questionFrame);
                line_->Write(w.questionFrame);
                w.asking = true;
                l.quiet = l.now;
            }
            return Turn::Acted;
        }
        if (in.Taken() > kReplyLimit) {
            w.got.error = 43;
            return Turn::Done;
        }
        return Turn::Wait;
    });
    if (!ended) w.got.error = 31;
    if (w.got.error == 0) {
        // On a line that delivers everything twice, the reply's copy is
        // taken in behind it, so that it answers no later request.
        if (copies_ == true) copies_ = TakeCopy(in, w.got.frame);
        lastTaken_ = w.got.frame;
    }
    // Whether the reply is the last thing the line brought.
    const bool replyLast = w.got.error == 0 && in.Idle();
    const auto heardAtReply = heard_;
    if (probe.sent > 0) Drain(probe, in);
    // The reply came before the answer to the question: that answer is
    // taken in, so that it answers no later request.
    if (w.asking && w.got.error == 0) DrainFrame(in);
    if (replyLast && heard_ == heardAtReply) lastReply_ = ReplyKind::Frame;
    unread_ = in.Rest();
    return w.got;
}

void Link::DrainFrame(Incoming& in) {
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    for (;;) {
        while (const auto p = in.Next())
            if (p->kind == Incoming::Piece::Frame) return;
        if (clock.Mono() - start > settings_->helloWait || StopRequested()) return;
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

std::optional<uint8_t> Link::StatusByte(char request, MonoTime start) {
    const char* name = request == kEnq ? "ENQ" : "DLE";
    Flush(ReplyKind::Status);
    lastReply_ = ReplyKind::Unknown;
    Asked asked{request};
    Ask(asked);
    Incoming in;
    // A byte like the request, on a line not yet known to echo: its echo
    // when another byte follows it.
    std::optional<char> maybeEcho;
    std::optional<uint8_t> status;
    const bool ended = Listen(request == kEnq ? "ENQ <<" : "DLE <<", start, asked, in, [&](Listening& l) {
        while (!status) {
            const auto p = in.Next();
            if (!p) break;
            Follows(*p, ReplyKind::Status);
            // A reply that came late or twice is no status byte.
            if (p->kind != Incoming::Piece::Byte || Blank(p->byte)) continue;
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
        if (!status && maybeEcho && l.part.empty()) {
            // Nothing followed it: the device's answer.
            status = static_cast<uint8_t>(*maybeEcho);
            ++asked.answers;
        }
        return status ? Turn::Done : Turn::Wait;
    });
    if (!ended) {
        unread_ = in.Rest();
        return std::nullopt;
    }
    Answered();
    // Whether the status byte is the last thing the line brought.
    const bool statusLast = asked.sent == 1 && asked.Due(echoes_ == true) <= 0 && in.Idle();
    const auto heardAtStatus = heard_;
    if (asked.sent > 1) {
        // The device answered only after it was asked again: an answer was
        // lost, and the device may have restarted.
        restartSeen_ = true;
        owner_.lost(name);
    }
    Drain(asked, in);
    if (copies_ == true) copies_ = TakeCopy(in, std::string(1, static_cast<char>(*status)));
    lastTaken_ = std::string(1, static_cast<char>(*status));
    if (statusLast && heard_ == heardAtStatus) lastReply_ = ReplyKind::Status;
    unread_ = in.Rest();
    return status;
}

}  // namespace tervan::bingo
