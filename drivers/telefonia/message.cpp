// Request and reply as the driver sees them: one exchange over the link
// (link.h), its reply taken apart into the error codes and fields the
// callers read.  A failed exchange is shown once in the error box and
// reported by its result.
#include "base/clock.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "drivers/common/answers.h"
#include "drivers/telefonia/bingo.h"

namespace tervan {

using bingo::kNotLoggedIn;

namespace {

// Between two looks for a port that went away.
constexpr Millis kPortPoll{100};

}  // namespace

bingo::Link::Owner TBingo::LinkOwner() {
    return {[this](bool on) { LedSend(on); }, [this](MonoTime start) { return PortReady(start); },
            [this] { return lConnected; }, [this](const std::string& command) { return LoginQuestion(command); },
            [this](const char* name) {
                DoubtDevice();
                LogLine(LostText(name));
            }};
}

std::string TBingo::LostText(const std::string& command) const {
    return "[" + ClassName() + ":" + command + "] Odgovor uredjaja izgubljen, uredjaj se ponovo odaziva";
}

bool TBingo::Message(const std::string& command, const bingo::Fields& fields) {
    recovery_.outByPresence = false;
    if (!Line()) {  // destroyed: there is no port any more
        nError = 21;
        ErrDisplay();
        return false;
    }
    if (!PortReady(Clock::Get().Mono())) {
        cBuffer.clear();
        return Unsent(command);
    }
    const std::string frame = bingo::Pack(command, fields);
    link_.Send(frame);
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
        link_.Send(frame);
        if (Receive()) return true;
    } else if (nError == 51 && nErrSub == kNotLoggedIn && link_.RestartSeen() && !operator_.empty() &&
               command != "*i" && command != "*q") {
        // A device switched off and on logs everybody out: the operator
        // logs in again and the command, refused, goes once more.  The
        // device may be another one now.
        LogLine("[" + ClassName() + ":" + command + "] Uredjaj je odjavio operatera, ponovna prijava");
        ForgetDevice();
        if (!LogIn(operator_)) return false;  // its failure is shown
        link_.Send(frame);
        if (Receive()) return true;
    }
    Failed(command);
    return false;
}

bool TBingo::Unsent(const std::string& command) {
    // Nothing is sent: the port cannot be opened (it went away and is not
    // back), named as at the start of a request.
    nError = 12;
    nErrSub = 0;
    Failed(command);
    return false;
}

bool TBingo::PortReady(MonoTime start) {
    // A line this object does not hold open is used as it is.
    if (!lConnected || !Line()) return true;
    Clock& clock = Clock::Get();
    for (;;) {
        switch (ReopenIfBack(*Line())) {
            case PortBack::Open: return true;
            case PortBack::Reopened: Reopened(); return true;
            case PortBack::Away: break;
        }
        // A port awaited in vain once in this request is not awaited again;
        // no answer can be on its way once the program is to end.
        if (request_.portAway || StopRequested() || clock.Mono() - start > link_.Wait()) {
            request_.portAway = true;
            return false;
        }
        PauseWork(kPortPoll);
    }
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

bool TBingo::Receive() {
    LedReceive(true);
    nError = -1;
    nErrSub = 0;
    cBuffer.clear();
    bingo::Link::Captured got = link_.Capture();
    nError = got.error;
    if (nError == 0) cBuffer = std::move(got.frame);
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
    if (nError == 0 || nError == 43 || nError == 51) link_.Answered();
    // A reply whose check holds: the device is there.
    if (nError == 0 || nError == 51) DeviceHeard();
    return nError == 0;
}

void TBingo::Failed(const std::string& command) const {
    if (nError == 51 && quietRefusal_ > 0 && nErrSub == quietRefusal_) return;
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
              Line() ? Line()->LastError() : "", passing);
}

std::optional<uint8_t> TBingo::StatusByte(char request) {
    if (!Line()) return std::nullopt;
    const char* name = request == bingo::kEnq ? "ENQ" : "DLE";
    const MonoTime start = Clock::Get().Mono();
    if (!PortReady(start)) {
        Unsent(name);
        return std::nullopt;
    }
    const std::optional<uint8_t> status = link_.StatusByte(request, start);
    if (!status) {
        nError = 31;
        nErrSub = 0;
        if (!StopRequested()) DoubtDevice();
        Failed(name);
    }
    return status;
}

}  // namespace tervan
