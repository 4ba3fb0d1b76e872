#include "drivers/hcp/link.h"

#include <algorithm>
#include <cstdio>

#include "base/codepage.h"
#include "base/message.h"
#include "base/stop.h"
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

bool Link::Message(unsigned char command, const std::vector<std::string>& fields, Form form) {
    std::string data;
    for (const std::string& f : fields) data += f;
    auto frame = BuildFrame(command, data, form);
    if (!frame) {
        // Data longer than the frame can carry is refused, never sent cut.
        nError = kRefused;
        nErrSub = 0;
        cBuffer.clear();
        ErrDisplay();
        return false;
    }
    return MsgSndRcv(*frame, command);
}

void Link::Send(std::string_view bytes) {
    if (owner_.ledSend) owner_.ledSend(true);
    if (line_) line_->Write(bytes);
    if (owner_.ledSend) owner_.ledSend(false);
}

void Link::Take(std::string& buffer, int& emptyReads) {
    std::string chunk = line_->Read();
    if (chunk.empty())
        ++emptyReads;
    else
        buffer += chunk;
}

bool Link::PhaseOver(int emptyReads, MonoTime start, std::optional<MonoTime>& stopBy) const {
    const MonoTime now = Clock::Get().Mono();
    if (StopRequested()) {
        if (!stopBy) stopBy = now + kStopGrace;
        if (now > *stopBy) return true;
    }
    return emptyReads > kMaxEmptyReads || now - start > phaseLimit;
}

bool Link::MsgSndRcv(const std::string& frame, unsigned char command) {
    nError = kNoError;
    nErrSub = 0;
    cBuffer.clear();
    if (!line_ || !line_->IsOpen()) {
        nError = kPortNotOpen;
        ErrDisplay();
        return false;
    }
    if (owner_.flush) owner_.flush();
    std::string buf;
    Send(frame);
    LedReceive(true);

    // Acknowledgement: an ACK anywhere accepts the request (what follows it
    // is the beginning of the reply); a NAK asks for it again.
    int empty = 1, repeat = 1;
    MonoTime start = Clock::Get().Mono();
    std::optional<MonoTime> stopBy;
    for (;;) {
        Take(buf, empty);
        if (size_t ack = buf.find(static_cast<char>(kAck)); ack != std::string::npos) {
            buf.erase(0, ack + 1);
            break;
        }
        if (buf.find(static_cast<char>(kNak)) != std::string::npos) {
            if (++repeat > 3) {
                nError = kRefused;
                break;
            }
            empty = 1;
            start = Clock::Get().Mono();
            buf.clear();
            Send(frame);
            continue;
        }
        if (buf.find(static_cast<char>(kDamaged)) != std::string::npos) {
            nError = kRequestDamaged;
            break;
        }
        buf.clear();  // bytes before the acknowledgement are noise
        if (PhaseOver(empty, start, stopBy)) {
            nError = kNoAnswer;
            break;
        }
    }

    // Reply: the buffer is looked at before every read.
    if (nError == kNoError) {
        empty = 1;
        repeat = 1;
        start = Clock::Get().Mono();
        bool started = false;
        bool done = false;
        while (!done) {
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
                                nError = kDeviceError;
                                nErrSub = status;
                                break;
                            }
                            // Done, but the printer needs the operator; the
                            // reply is still to come.
                            PaperBox(command);
                            empty = 1;
                            start = Clock::Get().Mono();
                            continue;
                        }
                    } else if (first == kDamaged) {
                        nError = kRequestDamaged;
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
                        nError = kDeviceError;
                        nErrSub = static_cast<unsigned char>(s.data[0]);
                    } else {
                        cBuffer = s.data;
                    }
                    Send(std::string(1, static_cast<char>(kAck)));
                    done = true;
                    continue;
                }
                if (s.state == Scan::BadChecksum) {
                    if (++repeat > 3) {
                        nError = kBadChecksum;
                        break;
                    }
                    // The device sends the reply again from its start byte.
                    buf.clear();
                    started = false;
                    Send(std::string(1, static_cast<char>(kNak)));
                }
            }
            if (PhaseOver(empty, start, stopBy)) {
                nError = kNoAnswer;
                break;
            }
            Take(buf, empty);
        }
    }

    LedReceive(false);
    if (nError != kNoError) {
        cBuffer.clear();
        // The program is ending: no box waits for an operator.  A device
        // error the caller expects shows none either.
        const bool expected = nError == kDeviceError && std::find(expectedErrors.begin(), expectedErrors.end(),
                                                                  nErrSub) != expectedErrors.end();
        if (!StopRequested() && !expected) ErrDisplay();
    }
    return nError == kNoError;
}

bool Link::Hello(Millis limit) {
    nError = kNoError;
    if (!line_ || !line_->IsOpen()) {
        nError = kPortNotOpen;
        ErrDisplay();
        return false;
    }
    static const std::string presence = *BuildFrame(0x65, "", Form::Short);  // 02 01 65 00 66
    if (owner_.flush) owner_.flush();
    Send(presence);
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    std::string buf;
    int empty = 0;
    bool acked = false;
    while (clock.Mono() - start <= limit && !StopRequested()) {
        Take(buf, empty);
        if (size_t ack = buf.find(static_cast<char>(kAck)); ack != std::string::npos) {
            buf.erase(0, ack + 1);
            acked = true;
            break;
        }
    }
    if (!acked) {
        nError = kNoAnswer;
        ErrDisplay();
        return false;
    }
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
    static const std::string greska = Utf8ToCp852("Greška [");
    Alert(ErrorText(nError, nErrSub), greska + ClassName() + ":ErrDisplay]");
}

void Link::PaperBox(unsigned char command) const {
    Alert("(51) Fiskalni printer\r\n"
          "(0) Komanda izvrsena, problem sa stampacam ili nema papira\r\n"
          "Zamenite papir, pritisnite OK na stampacu a zatim OK na programu",
          "Greska [" + ClassName() + ":" + Hex2(command) + "]");
}

}  // namespace tervan::hcp
