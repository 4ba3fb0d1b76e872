// Request and reply over the serial line: one request frame out, one reply
// frame in, no acknowledgement, no retry.  A failed exchange is shown once
// in the error box and reported by its result.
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
constexpr int kFlushReads = 64;
// Between two looks for a port that went away.
constexpr Millis kPortPoll{100};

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

void TBingo::Flush() {
    // The serial port hands over what has arrived without waiting for more.
    std::chrono::milliseconds keep{};
    const bool port = oComm && line_ == oComm.get();
    if (port) {
        keep = oComm->ReadWait;
        oComm->ReadWait = Millis(0);
    }
    for (int i = 0; i < kFlushReads; ++i) {
        const std::string stale = line_->Read();
        if (stale.empty()) break;
        Trace("stale", stale);
    }
    if (port) oComm->ReadWait = keep;
}

bool TBingo::Message(const std::string& command, const bingo::Fields& fields) {
    if (!line_) {  // destroyed: there is no port any more
        nError = 21;
        ErrDisplay();
        return false;
    }
    if (!PortReady(Clock::Get().Mono())) {
        // Nothing is sent: the port is not there.
        nError = 21;
        nErrSub = 0;
        cBuffer.clear();
        Failed(command);
        return false;
    }
    Send(bingo::Pack(command, fields));
    return Receive(command);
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
        clock.Sleep(kPortPoll);
    }
}

void TBingo::Send(const std::string& frame) {
    Flush();
    LedSend(true);
    Trace(">>", frame);
    line_->Write(frame);
    LedSend(false);
}

void TBingo::Capture() {
    nError = -1;
    nErrSub = 0;
    cBuffer.clear();
    std::string got;
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    std::optional<MonoTime> stopSeen;
    while (nError == -1) {
        const MonoTime before = clock.Mono();
        const std::string part = line_->Read();
        got += part;
        const MonoTime now = clock.Mono();
        if (bingo::HasEnd(got)) {
            nError = 0;
        } else if (got.size() > kReplyLimit) {
            nError = 43;
        } else if (part.empty() && lConnected && line_->Gone()) {
            // The port went away: the reply on its way is lost with it.  The
            // wait ends as soon as the port is back, or at its limit.
            PortReady(start);
            nError = 31;
        } else if (now - start > Wait() || Ending(stopSeen, now)) {
            nError = 31;
        }
        if (nError == -1 && part.empty() && now - before < Millis(1)) clock.Sleep(kIdlePause);
    }
    if (!got.empty()) Trace("<<", got);
    if (nError == 0) cBuffer = std::move(got);
}

bool TBingo::Receive(const std::string& command) {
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
    if (nError != 0) Failed(command);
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
    ShowError(nError, {BoxKind::Alert, text, "Gre\xE7ka [" + ClassName() + ":ErrDisplay]"},
              line_ ? line_->LastError() : "");
}

std::optional<uint8_t> TBingo::StatusByte(char request) {
    if (!line_) return std::nullopt;
    const char* name = request == bingo::kEnq ? "ENQ" : "DLE";
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    if (!PortReady(start)) {
        nError = 21;
        nErrSub = 0;
        Failed(name);
        return std::nullopt;
    }
    Flush();
    line_->Write(std::string(1, request));
    std::optional<MonoTime> stopSeen;
    for (;;) {
        const MonoTime before = clock.Mono();
        const std::string got = line_->Read();
        if (!got.empty()) Trace(request == bingo::kEnq ? "ENQ <<" : "DLE <<", got);
        // Blanks, TABs and line ends around the status byte are no status.
        const size_t at = got.find_first_not_of(" \t\r\n");
        if (at != std::string::npos) return static_cast<uint8_t>(got[at]);
        const MonoTime now = clock.Mono();
        // The port went away: the status byte is lost with it (the wait
        // ends as soon as the port is back).
        const bool gone = got.empty() && lConnected && line_->Gone();
        if (gone) PortReady(start);
        if (gone || now - start > Wait() || Ending(stopSeen, now)) {
            nError = 31;
            nErrSub = 0;
            Failed(name);
            return std::nullopt;
        }
        if (now - before < Millis(1)) clock.Sleep(kIdlePause);
    }
}

}  // namespace tervan
