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
        return r;
    }
    return Run(*frame, command);
}

bool Link::Message(unsigned char command, const std::vector<std::string>& fields, Form form) {
    const Reply r = Exchange(command, fields, form);
    nError = r.nError;
    nErrSub = r.nErrSub;
    cBuffer = r.data;
    return r.Ok();
}

bool Link::MsgSndRcv(const std::string& frame, unsigned char command) {
    const Reply r = Run(frame, command);
    nError = r.nError;
    nErrSub = r.nErrSub;
    cBuffer = r.data;
    return r.Ok();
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
    // The port went away: nothing more comes on this descriptor.
    if (owner_.port && line_->Gone()) gone_ = true;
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

void Link::Owe(unsigned char command) {
    owed_.push_back({command, false});
    while (owed_.size() > kMaxOwed) owed_.pop_front();
}

Link::State Link::CountOff(std::string& b, size_t keep, bool& heard) {
    while (owed_.size() > keep) {
        if (b.empty()) return State::CatchUp;
        const auto c = static_cast<unsigned char>(b[0]);
        if (c == kAck) {
            heard = true;
            if (owed_.front().acked) {
                // A second 06h: the request before it lost its reply.
                owed_.pop_front();
                if (owed_.size() <= keep) return State::Ack;  // the 06h is this request's
            }
            owed_.front().acked = true;
            b.erase(0, 1);
        } else if (c == kNak || c == kDamaged) {
            // The request was not carried out (sent damaged, or asked for again).
            heard = true;
            owed_.pop_front();
            b.erase(0, 1);
        } else if (c == kStatus) {
            if (b.size() < 2) return State::CatchUp;
            heard = true;
            // 07h 00h: done, the printer needs the operator, the reply is
            // still to come; any other code ends the answer.
            if (b[1] != 0) owed_.pop_front();
            b.erase(0, 2);
        } else if (c == kShort || c == kLong) {
            const Scan s = ScanFrame(b);
            if (s.state == Scan::NeedMore) return State::CatchUp;
            heard = true;
            if (s.state == Scan::BadChecksum) {
                b.erase(0, s.length);
                owed_.pop_front();
                continue;
            }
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
            b.erase(0, s.length);
            Send(std::string(1, static_cast<char>(kAck)));
            owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        } else {
            b.erase(0, 1);  // noise
        }
    }
    return State::Ack;
}

void Link::Drain() {
    if (owed_.empty()) {
        if (owner_.flush) owner_.flush();
        return;
    }
    std::string buf;
    bool heard = false;
    int quiet = 0;
    const MonoTime start = Clock::Get().Mono();
    while (quiet < kQuietReads && !StopRequested() && Clock::Get().Mono() - start <= phaseLimit) {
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
    Reply r;
    uncertain_ = false;
    if (!PortReady()) {
        // Nothing was sent; what earlier requests owe stays owed.
        r.nError = kPortNotOpen;
        Show(r, command);
        return r;
    }
    gone_ = false;
    Drain();
    std::string buf;
    Send(frame);
    Owe(command);
    LedReceive(true);

    int empty = 1, repeat = 1;
    MonoTime start = Clock::Get().Mono();
    std::optional<MonoTime> stopBy;
    State state = owed_.size() > 1 ? State::CatchUp : State::Ack;
    bool heard = false;  // an earlier request's answer came
    int quiet = 0;       // reads in a row that brought nothing
    bool started = false;
    auto read = [&] {
        const size_t before = buf.size();
        Take(buf, empty);
        quiet = buf.size() == before ? quiet + 1 : 0;
    };
    // Before this request's acknowledgement: false (nError set) once it is
    // not to be awaited any more.
    auto AnswerDue = [&] {
        if (heard && quiet >= kQuietReads) {
            // The device is awake and answered earlier requests, but not
            // this one after them: an answer counted off as an earlier
            // one's may have been this one's.  It owes nothing now.
            owed_.clear();
            r.nError = kNoAnswer;
            return false;
        }
        if (PhaseOver(empty, start, stopBy)) {
            r.nError = kNoAnswer;
            return false;
        }
        return true;
    };

    while (state != State::Done) {
        switch (state) {
        case State::CatchUp:
            read();
            state = CountOff(buf, 1, heard);
            if (state == State::CatchUp && !AnswerDue()) state = State::Done;
            break;
        case State::Ack:
            // An ACK anywhere accepts the request (what follows it is the
            // beginning of the reply); a NAK asks for it again.
            if (size_t ack = buf.find(static_cast<char>(kAck)); ack != std::string::npos) {
                buf.erase(0, ack + 1);
                owed_.back().acked = true;
                empty = 1;
                repeat = 1;
                start = Clock::Get().Mono();
                state = State::Reply;
                break;
            }
            if (buf.find(static_cast<char>(kNak)) != std::string::npos) {
                if (++repeat > 3) {
                    r.nError = kRefused;
                    state = State::Done;
                    break;
                }
                empty = 1;
                start = Clock::Get().Mono();
                buf.clear();
                Send(frame);
                break;
            }
            if (buf.find(static_cast<char>(kDamaged)) != std::string::npos) {
                r.nError = kRequestDamaged;
                state = State::Done;
                break;
            }
            buf.clear();  // bytes before the acknowledgement are noise
            if (!AnswerDue()) {
                state = State::Done;
                break;
            }
            read();
            break;
        case State::Reply: {
            // The buffer is looked at before every read.
            if (!started) {
                const size_t at = buf.find_first_of(kReplyStarts);
                if (at == std::string::npos) {
                    buf.clear();
                } else {
                    buf.erase(0, at);
                    const auto first = static_cast<unsigned char>(buf[0]);
                    if (first == kStatus) {
                        if (buf.size() >= 2) {
                            const auto status = static_cast<unsigned char>(buf[1]);
                            buf.erase(0, 2);
                            if (status > 0) {
                                r.nError = kDeviceError;
                                r.nErrSub = status;
                                state = State::Done;
                                break;
                            }
                            // Done, but the printer needs the operator; the
                            // reply is still to come.
                            PaperBox(command);
                            empty = 1;
                            start = Clock::Get().Mono();
                            break;
                        }
                    } else if (first == kDamaged) {
                        r.nError = kRequestDamaged;
                        state = State::Done;
                        break;
                    } else {
                        started = true;
                    }
                }
            }
            if (started) {
                Scan s = ScanFrame(buf);
                if (s.state == Scan::Complete) {
                    if (IsErrorReply(s)) {
                        r.nError = kDeviceError;
                        r.nErrSub = static_cast<unsigned char>(s.data[0]);
                    } else {
                        r.data = s.data;
                    }
                    Send(std::string(1, static_cast<char>(kAck)));
                    state = State::Done;
                    break;
                }
                if (s.state == Scan::BadChecksum) {
                    if (++repeat > 3) {
                        r.nError = kBadChecksum;
                        state = State::Done;
                        break;
                    }
                    // The device sends the reply again from its start byte.
                    buf.clear();
                    started = false;
                    Send(std::string(1, static_cast<char>(kNak)));
                }
            }
            if (PhaseOver(empty, start, stopBy)) {
                r.nError = kNoAnswer;
                state = State::Done;
                break;
            }
            Take(buf, empty);
            break;
        }
        case State::Done:
            break;
        }
    }

    // A request whose answer was not read stays owed; any other answer
    // settles it.
    r.uncertain = r.nError == kNoAnswer || r.nError == kBadChecksum;
    uncertain_ = r.uncertain;
    if (!r.uncertain) owed_.clear();
    LedReceive(false);
    if (!r.Ok()) {
        r.data.clear();
        Show(r, command);
    }
    return r;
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
    const bool expected = r.nError == kDeviceError &&
                          std::find(expectedErrors.begin(), expectedErrors.end(), r.nErrSub) != expectedErrors.end();
    if (!expected) ShowError(r.nError, ErrorText(r.nError, r.nErrSub));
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
    static const std::string presence = *BuildFrame(0x65, "", Form::Short);  // 02 01 65 00 66
    Drain();
    Send(presence);
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    std::string buf;
    int empty = 0;
    bool acked = false;
    while (clock.Mono() - start <= limit && !StopRequested() && !gone_) {
        Take(buf, empty);
        if (size_t ack = buf.find(static_cast<char>(kAck)); ack != std::string::npos) {
            buf.erase(0, ack + 1);
            acked = true;
            break;
        }
    }
    if (!acked) {
        // The device may still answer it.
        Owe(0x65);
        nError = kNoAnswer;
        Reply r;
        r.nError = nError;
        Show(r, 0x65);
        return false;
    }
    // The device is there and answering: it owes nothing from before.
    owed_.clear();
    // The reply that may follow: acknowledged when it comes whole, dropped
    // otherwise, so that none of it is left for the next exchange.
    empty = 0;
    for (;;) {
        const size_t at = buf.find_first_of(kReplyStarts.substr(0, 2));
        if (at != std::string::npos) {
            buf.erase(0, at);
            Scan s = ScanFrame(buf);
            if (s.state == Scan::Complete) {
                Send(std::string(1, static_cast<char>(kAck)));
                break;
            }
            if (s.state == Scan::BadChecksum) break;
        }
        if (empty >= 3 || clock.Mono() - start > limit) break;
        const int before = empty;
        Take(buf, empty);
        if (empty == before) empty = 0;  // only reads in a row that bring nothing end it
    }
    return true;
}

void Link::ErrDisplay() const {
    if (nError <= 0) return;
    ShowError(nError, ErrorText(nError, nErrSub));
}

void Link::ShowError(int code, const std::string& text) const {
    const Box box{BoxKind::Alert, text, ErrorTitle(), 1};
    if (show_)
        show_(code, box);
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
