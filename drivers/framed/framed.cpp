// Life cycle, the exchange of one request and its answer, status and error
// boxes, answer fields and device texts of a framed-protocol driver.
#include "drivers/framed/framed.h"

#include <algorithm>
#include <cmath>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/settings.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/registry.h"
#include "core/text.h"
#include "drivers/framed/framed_frame.h"
#include "drivers/framed/framed_text.h"
#include "drivers/common/receipt.h"

namespace tervan {

namespace {

// How long the answer to a request may follow an answer to another one.
constexpr Millis kSkippedGrace = Millis(1000);
// How long an answer is still awaited once the program is to end.
constexpr Millis kStopGrace = Millis(500);
// How often a port that went away is looked for.
constexpr Millis kPortPoll = Millis(200);

// "Greška" in code page 852.
const std::string kGreska = "Gre\xE7ka";

}  // namespace

// ---- life cycle --------------------------------------------------------

PortLink SerialPortLink(const PortSettings& s) {
    auto port = std::make_unique<TCOMM>();
    port->Port = s.port;
    port->Baud = s.baud;
    port->Parity = s.parity;
    port->Data = s.data;
    port->Stop = s.stop;
    port->Hard = s.hard;
    port->Soft = s.soft;
    port->Dtr = s.dtr;
    port->Rts = s.rts;
    // A read returns as soon as bytes come; on a silent line it gives the
    // exchange back often enough to watch its time limit.
    port->ReadWait = Millis(10);
    port->Create();
    TCOMM* raw = port.get();
    return PortLink{std::move(port), [raw](std::chrono::microseconds wait) { return raw->ReadFor(wait); }};
}

FramedDriver::FramedDriver(const FramedModel& model, const Value& port, const Value& speed, const Value& cyrillic,
                           const Value& nameMode)
    : model_(model) {
    FramedDriver::Init(port, speed, cyrillic, nameMode);
}

void FramedDriver::Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    settings_ = PortSettings{};
    if (port.IsNumber()) settings_.port = NTRIM(port);
    else if (port.IsText()) settings_.port = port.Str();
    settings_.baud = speed.IsNumber() ? static_cast<int>(speed.Int()) : model_.baud;
    settings_.hard = model_.hardFlow;
    oComm = PortLink{};
    CpCyr = cyrillic.IsNil() ? false : cyrillic.Log();
    CpNaziv = nameMode.IsNil() ? std::string("NAZIV") : nameMode.Str();
    CpLen = static_cast<int>(model_.nameWidth);
    SilentHooks();
    aTar.clear();
    lObv = true;
    nError = 0;
    nErrSub = 0;
    cRet.clear();
    cReg.clear();
    ResetSequence();
}

void FramedDriver::Create() { Create(Value()); }

void FramedDriver::Create(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    if (port.IsNumber()) settings_.port = NTRIM(port);
    else if (port.IsText()) settings_.port = port.Str();
    if (speed.IsNumber()) settings_.baud = static_cast<int>(speed.Int());
    if (!cyrillic.IsNil()) CpCyr = cyrillic.Log();
    if (!nameMode.IsNil()) CpNaziv = nameMode.Str();
    if (lConnected && oComm.line) oComm.line->DisConnect();
    lConnected = false;
    oComm = makePort_ ? makePort_(settings_) : SerialPortLink(settings_);
    aTar.clear();
    for (unsigned char letter : framed::kTaxLetters) aTar.emplace_back(1, static_cast<char>(letter));
    created_ = true;
}

void FramedDriver::Destroy() {
    oComm = PortLink{};  // releases the port, open or not
    ReleaseHooks();
    aTar.clear();
    nError = 0;
    nErrSub = 0;
    cBuffer.clear();
    cRet.clear();
    cReg.clear();
    created_ = false;
}

bool FramedDriver::Open() {
    nError = 0;
    if (!lConnected) {
        if (oComm.line && oComm.line->Connect()) {
            lConnected = true;
            ForgetDevice();
        } else {
            nError = 12;
        }
    } else {
        nError = 11;
    }
    if (nError > 0) ErrDisplay("");
    return nError == 0;
}

bool FramedDriver::Close() {
    nError = 0;
    if (lConnected) {
        if (oComm.line && oComm.line->DisConnect()) lConnected = false;
        else nError = 22;
    } else {
        nError = 21;
    }
    if (nError > 0) ErrDisplay("");
    return nError == 0;
}

bool FramedDriver::Hello() { return Message(model_.presence.code, model_.presence.data); }

bool FramedDriver::AnswersPresence() {
    // Any answer of the device's own tells it is there: a whole one, one
    // with a condition, or its refusal of the request (NAK).
    return Hello() || AnsweredWithCondition() || nError == 32;
}

void FramedDriver::ExecBegin() {
    // A port that went away under the open descriptor is opened again; the
    // device behind it may be another one.  One that is not back now fails
    // this request's exchanges at once.
    portDeadline_.reset();
    if (lConnected && !PortUp()) portDeadline_ = Clock::Get().Mono();
}

// ---- the port ----------------------------------------------------------

void FramedDriver::Idle() {
    if (!lConnected || !oComm.line) return;
    SerialLine& line = *oComm.line;
    if (line.IsOpen() && !line.Gone()) return;
    const bool held = line.IsOpen();
    if (PortUp()) return;
    if (held && !line.IsOpen()) LogLine(ClassName() + ": serijski port je nestao i pu\xE7ten je dok se ne vrati");
}

bool FramedDriver::PortUp() {
    if (!lConnected || !oComm.line) return false;
    switch (ReopenIfBack(*oComm.line)) {
        case PortBack::Open: return true;
        case PortBack::Reopened:
            LogLine(ClassName() + ": serijski port je ponovo otvoren");
            ForgetDevice();
            return true;
        case PortBack::Away: break;
    }
    return false;
}

bool FramedDriver::AwaitPort() {
    if (PortUp()) return true;
    if (!lConnected || !oComm.line) return false;
    Clock& clock = Clock::Get();
    if (!portDeadline_) {
        portDeadline_ = clock.Mono() + PortWaitLimit();
        LogLine(ClassName() + ": serijski port je nestao, \x9F" "eka se da se vrati");
    }
    while (clock.Mono() < *portDeadline_ && !StopRequested()) {
        PauseWork(kPortPoll);
        if (PortUp()) return true;
    }
    return false;
}

bool FramedDriver::ReopenPort() {
    if (!lConnected || !oComm.line) return false;
    oComm.line->DisConnect();
    return oComm.line->Connect() || AwaitPort();
}

Value FramedDriver::DriverSetting(const char* key, const char* name) {
    auto k = TRegistry::New(Value(key), Value(false));
    if (!k->Status()) return Value();
    const Value v = k->GetValue(Value(name));
    return v.IsText() ? v : Value();
}

std::string FramedDriver::OperatorPassword() const {
    const std::string p = DriverSetting(kSettingsKey, "Lozinka").Str();
    bool digits = p.size() == 4;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    return digits ? p : kDefaultPassword;
}

// ---- the exchange ------------------------------------------------------

bool FramedDriver::Message(const std::string& command, const std::string& data) {
    const Value code = ParseNumber(command);
    if (data.size() > framed::kMaxData || !code.IsWhole() || code.Int() < 0 || code.Int() > 255) {
        // Nothing is sent: the frame could not carry it.
        nError = 33;
        nErrSub = 0;
        cBuffer.clear();
        ErrDisplay(command);
        return false;
    }
    if (!AwaitPort()) {
        // Nothing can be sent: the port cannot be opened (it went away and
        // is not back).
        nError = 12;
        nErrSub = 0;
        cBuffer.clear();
        if (!quiet_) ErrDisplay(command);
        return false;
    }
    const std::string frame = NextFrame(static_cast<int>(code.Int()), data);
    Drain(settings_.baud);
    Send(frame);
    // The very same frame again, so the device can tell a repeat by its
    // sequence number and answers it again without carrying it out twice:
    //   a lost answer, on the models with resends, each time on the port
    //   closed and opened again (a port that does not come back ends it,
    //   the answer lost);
    //   a spoiled answer (checksum or framing wrong) at once, on every
    //   model that tells repeats: the device's repeat gives it whole;
    //   a NAK, on every model: the device took nothing of the frame.  On a
    //   model that carries out every frame only a NAK that came alone: one
    //   with bytes behind it may be the spoiled start of its answer.
    // A failure that is still to be asked again is told once, when the
    // driver gives up on it.
    // The presence check is one exchange within its bound.
    const bool once = CheckingPresence();
    const int resends = model_.tellsRepeats && !once ? model_.resends : 0;
    const int repeats = model_.tellsRepeats && !once ? kSpoiledRepeats : 0;
    const int refusals = once ? 0 : kNakRepeats;
    int silent = 0, spoiled = 0, refused = 0;
    // Whether a sending of the frame may have been carried out: its answer
    // lost or spoiled, or a NAK that may have been such an answer.
    bool doubt = false;
    bool alone = false, listened = false;
    const auto held = [&] {
        return (nError == 31 && silent < resends) || (Spoiled() && spoiled < repeats) ||
               (nError == 32 && refused < refusals);
    };
    const auto judge = [&] {
        // The line is listened to behind a NAK where that decides
        // something: before the frame goes again on a model that carries
        // out every frame, and after its last sending.
        listened = nError == 32 && (!model_.tellsRepeats || refused >= refusals);
        if (nError == 32) alone = NakAlone(listened);
        doubt = doubt || nError == 31 || Spoiled() || (nError == 32 && !alone);
    };
    bool ok = Receive(command, resends > 0, repeats > 0, refusals > 0);
    judge();
    while (!ok && held() && (nError != 32 || alone || model_.tellsRepeats) && !StopRequested()) {
        if (nError == 31) {
            ++silent;
            if (!ReopenPort()) {
                portLapse_ = PortLapse::Away;
                break;
            }
        } else if (nError == 32) {
            ++refused;
            LogLine(ClassName() + ": uredjaj nije primio komandu " + command + " (NAK), isti okvir se salje ponovo");
        } else {
            ++spoiled;
            LogLine(ClassName() + ": odgovor na komandu " + command + " stigao je ostecen (" +
                    std::to_string(nError) + "), isti okvir se salje ponovo");
        }
        Drain(settings_.baud);
        Send(frame);
        ok = Receive(command, silent < resends, spoiled < repeats, refused < refusals);
        judge();
    }
    if (!ok && held()) ShowReceiveError(command);
    // Refused each time, the NAK alone: nothing of the frame was carried out.
    if (!ok && nError == 32 && !doubt && !listened) doubt = !NakAlone(true);
    SetNakRefused(!ok && nError == 32 && !doubt);
    // A device that stopped answering may have been switched off and on,
    // or another put in its place: asked who it is before it is relied on.
    if (!ok && nError == 31 && !StopRequested()) DoubtDevice();
    return ok;
}

bool FramedDriver::Repeat(const std::string& command) {
    if (LastFrame().empty() || !AwaitPort()) return false;
    Drain(settings_.baud);
    Send(LastFrame());
    return Receive(command);
}

void FramedDriver::Send(const std::string& frame) {
    LedSend(true);
    if (oComm.line) oComm.line->Write(frame);
    LedSend(false);
}

bool FramedDriver::Receive(const std::string& command, bool holdSilence, bool holdSpoiled, bool holdNak) {
    SetNakRefused(false);
    LedReceive(true);
    Capture(Sequence(), static_cast<int>(ParseNumber(command).Int()));
    LedReceive(false);
    if (nError == 0) Check();
    riding_ = false;
    if (nError == 0) {
        // The request's own answer, whole: the device is there.
        DeviceHeard();
        // A condition that rides on the answers without stopping the device
        // is no refusal: the answer stands, and the log tells it once.
        const std::string masked = framed::Cleared(cReg, model_.riding);
        nErrSub = StatusCondition(masked);
        if (nErrSub > 0) nError = 51;
        riding_ = masked != cReg;
        const int rides = riding_ ? StatusCondition(cReg) : 0;
        if ((nErrSub == 0 || !riding_) && rides != ridingCode_) {
            ridingCode_ = rides;
            if (rides > 0)
                LogLine(ClassName() + ": (" + std::to_string(rides) + ") " + StatusMessage(rides) +
                        " - uredjaj radi dalje");
        }
    }
    if (nError != 0 && !(holdSilence && nError == 31) && !(holdSpoiled && Spoiled()) && !(holdNak && nError == 32))
        ShowReceiveError(command);
    return nError == 0;
}

void FramedDriver::ShowReceiveError(const std::string& command) {
    if (quiet_) return;
    // A wait the program's end cut short says nothing of the device.
    if (nError == 31 && StopRequested()) {
        LogLine(WaitCutByStop(ClassName(), command));
    } else if (nError == 31 && portLapse_ == PortLapse::Back) {
        // The answer went with the port, which is back: nothing for the
        // operator to see to; the request asks the device what it did.
        LogLine(ClassName() + ": odgovor na komandu " + command + " izgubljen dok serijskog porta nije bilo");
    } else if (nError == 31 && portLapse_ == PortLapse::Away) {
        // The port is away, not the device silent: the notice of the port,
        // which does not hold the work.
        const int code = nError;
        nError = 12;
        ErrDisplay(command);
        nError = code;
    } else {
        ErrDisplay(command);
    }
}

void FramedDriver::Capture(int seq, int cmd) {
    using Wire = std::chrono::steady_clock;
    nError = -1;
    nErrSub = 0;
    portLapse_ = PortLapse::None;
    cBuffer.clear();
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    // The presence check keeps within its bound unless the device sends
    // SYN, which lengthens its wait as it does any other.
    const bool checking = CheckingPresence();
    Millis limit = checking ? std::min(model_.answerLimit, kPresenceLimit) : model_.answerLimit;
    bool stopping = false, shortened = false;
    framed::FrameReader reader;
    std::size_t syns = 0;
    MonoTime began = start;       // when the frame being read began to come
    std::size_t copies = 0;       // frames skipped as come again, whose time was given back
    // Once the limit passed inside a frame: how long its rest may come (none yet: max).
    Wire::time_point restBy = Wire::time_point::max();
    while (nError == -1) {
        const MonoTime before = clock.Mono();
        const std::string chunk = oComm.line ? oComm.line->Read() : std::string();
        const MonoTime got = clock.Mono();
        if (!chunk.empty()) MarkHeard();
        std::size_t i = 0;
        for (; i < chunk.size() && nError == -1; ++i) {
            const bool inFrame = reader.InFrame();
            const framed::FrameReader::Result r = reader.Push(static_cast<unsigned char>(chunk[i]));
            if (!inFrame && reader.InFrame()) began = got;
            switch (r) {
            case framed::FrameReader::Result::Refused:
                nError = 32;
                break;
            case framed::FrameReader::Result::Frame: {
                const std::string& f = reader.Frame();
                bool again = f == LastFrame();  // the request itself, echoed back by the line: no answer
                if (!again && framed::CheckAnswer(f) == 0) {
                    const framed::Answer a = framed::SplitAnswer(f);
                    if (a.seq != seq || a.cmd != cmd) {
                        // An answer to another request: skipped.  An answer
                        // taken before, come again (an echo on the line, a
                        // reply sent twice), says nothing of this request.
                        // Any other: when this request's own does not follow
                        // at once it counts as lost, and the device is asked
                        // what it did.
                        again = TakenBefore(f);
                        if (!again) {
                            reader.Reset();
                            const Millis now = std::chrono::duration_cast<Millis>(clock.Mono() - start);
                            limit = std::min(limit, now + kSkippedGrace);
                            shortened = true;
                            break;
                        }
                    } else {
                        Took(f);
                    }
                }
                if (again) {
                    // The device sends its answer behind what the line
                    // brings first: the time this frame held the line is
                    // not the device's, nor is a limit that passed while
                    // it came (a few such frames at most: no line of noise
                    // makes one).
                    reader.Reset();
                    if (!stopping && copies < kRecentAnswers) {
                        ++copies;
                        limit += std::chrono::duration_cast<Millis>(got - began);
                        restBy = Wire::time_point::max();
                    }
                    break;
                }
                cBuffer = f;
                nError = 0;
                break;
            }
            case framed::FrameReader::Result::NeedMore:
                break;
            }
        }
        if (nError != -1) {
            // What came behind the answer waits for the next drain.
            LeaveUnread(chunk.substr(i));
            break;
        }
        if (reader.Syns() != syns) {
            // The device sends SYN while it works on the request (a report
            // printing long): its answer is coming, so the wait goes on for
            // another answer time from each one, up to kBusyLimit in all.
            syns = reader.Syns();
            if (!stopping && !shortened) {
                const Millis now = std::chrono::duration_cast<Millis>(clock.Mono() - start);
                limit = std::max(limit, std::min(now + model_.answerLimit, kBusyLimit));
            }
        }
        if (StopRequested() && !stopping) {
            // The program is to end: an answer on its way is still taken,
            // a device that stays silent is not waited for.
            stopping = true;
            limit = std::min(limit, std::chrono::duration_cast<Millis>(clock.Mono() - start) + kStopGrace);
        }
        if (clock.Mono() - start > limit) {
            // An answer begun is read to its end while its bytes keep
            // coming (a USB adapter hands them over in packets, with the
            // line still between them), once, up to FrameOverrun; the
            // presence check keeps its bound.
            const Wire::time_point now = Wire::now();
            if (!checking && reader.InFrame() && restBy == Wire::time_point::max())
                restBy = now + FrameOverrun(settings_.baud);
            if (checking || !reader.InFrame() || now - LastHeard() >= kFrameRest || now >= restBy) {
                nError = 31;
                break;
            }
        }
        if (chunk.empty() && oComm.line && oComm.line->Gone()) {
            // The port went away: whatever answer came is lost with it.
            // The request goes on as soon as the port is back.
            portLapse_ = AwaitPort() ? PortLapse::Back : PortLapse::Away;
            nError = 31;
            break;
        }
        // A line that gave nothing without waiting for it is not asked
        // again at once.
        if (chunk.empty() && clock.Mono() - before < Millis(1)) clock.Sleep(Millis(1));
    }
}

void FramedDriver::Check() {
    nError = framed::CheckAnswer(cBuffer);
    if (nError == 0) {
        const framed::Answer a = framed::SplitAnswer(cBuffer);
        cRet = a.data;
        cReg = a.status;
    } else {
        cRet.clear();
        cReg.clear();
    }
}

void FramedDriver::LedSend(bool on) { SetTx.Eval({Value(on)}); }
void FramedDriver::LedReceive(bool on) { SetRx.Eval({Value(on)}); }

// ---- status and errors -------------------------------------------------

bool FramedDriver::GetStatus() { return Message("74", "X"); }

bool FramedDriver::Status(int byte, int bit) const { return framed::StatusBit(cReg, byte, bit); }

FramedDriver::Known FramedDriver::ChkPap() {
    // A status request that was not answered says nothing of the paper.
    if (!GetStatus() && !AnsweredWithCondition()) return Known::Unknown;
    return PaperOut() ? Known::Yes : Known::No;
}

FramedDriver::Known FramedDriver::ChkDsp() {
    if (!GetStatus() && !AnsweredWithCondition()) return Known::Unknown;
    return Status(0, 3) ? Known::Yes : Known::No;
}

Millis FramedDriver::PaperWaitLimit() const {
    if (!model_.paperWaitSetting) return kPaperWaitDefault;
    const Value set = ParseNumber(TrimBlanks(DriverSetting(kSettingsKey, "CekanjePapira").Str()));
    if (set.IsWhole() && set.Int() >= 1 && set.Int() <= 3600) return Millis(set.Int() * 1000);
    return kPaperWaitDefault;
}

bool FramedDriver::WaitPaper() {
    // The first poll that finds the paper out shows its box; the next polls
    // follow half a second apart without one, until the paper is back, the
    // device stops answering, the limit passes or the program is asked to end.
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    const Millis limit = PaperWaitLimit();
    const bool quiet = quiet_;
    bool out = false;
    while (ChkPap() == Known::Yes) {
        quiet_ = true;
        if (StopRequested() || std::chrono::duration_cast<Millis>(clock.Mono() - start) >= limit) {
            out = true;
            break;
        }
        PauseWork(Millis(500));
    }
    quiet_ = quiet;
    // The paper is back: its notice goes.
    if (!out) EndStateNotice();
    if (out) {
        passingReason_ = StatusMessage(AnsweredWithCondition() ? nErrSub : StatusCondition(cReg));
        if (passingReason_.empty()) passingReason_ = StatusMessage(30);
    }
    return !out;
}

std::string FramedDriver::PaperStaysOut(int64_t number) const {
    LogLine("Ra\x9Fun " + std::to_string(number) + ": " + passingReason_ + " posle \x9F" "ekanja papira, ra\x9F" "un ostaje otvoren");
    return StaysOpen(number, passingReason_).Text();
}

std::string FramedDriver::UnreadMask() const {
    return framed::AnySet(cReg, model_.unread) ? framed::Kept(cReg, model_.unread) : std::string();
}

void FramedDriver::ShowPortMissing(const std::string& command) {
    if (command.empty()) return;
    nError = 12;
    nErrSub = 0;
    ErrDisplay(command);
}

std::string FramedDriver::LinkFault() const {
    if (IsPortFault(nError)) return kPortUnreachable;
    if (nError == 31) return kDeviceSilent;
    return "";
}

std::string FramedDriver::PortReason() const { return oComm.line ? oComm.line->LastError() : std::string(); }

std::string FramedDriver::ErrMsg() const { return StatusMessage(nErrSub); }

std::string FramedDriver::RefusalWords() {
    if (AnsweredWithCondition()) return StatusMessage(nErrSub);
    if (nError == 32 && NakRefused()) return ErrorText(nError);
    return "";
}

int FramedDriver::StatusCondition(const std::string& status) const {
    return framed::DecodeStatus(framed::Cleared(status, model_.deaf), model_.conditions);
}

std::string FramedDriver::StatusMessage(int code) const { return framed::StatusText(code, model_.conditionTexts); }

bool FramedDriver::PassingCode(int code) const {
    return std::find(model_.passingCodes.begin(), model_.passingCodes.end(), code) != model_.passingCodes.end();
}

std::string FramedDriver::ReceiptName(const std::string& code, const std::string& name) const {
    // The name as the device holds it: a letter its sets lack as its
    // look-alike, the blanks in the one form of article names.
    return framed::PadCut(ArticleNameForm(SerbianLatin(CpNaziv == "NAZIV" ? name : code + " " + name)), 30);
}

std::string FramedDriver::ErrorText(int code) {
    if (const char* own = framed::StatusText(code, model_.errorTexts); *own) return own;
    switch (code) {
    case 11: return "COM port je ve\x86 otvoren";
    case 12: return "COM port se ne mo\xA7" "e otvoriti";
    case 13: return "COM port se ne mo\xA7" "e inicirati";
    case 21: return "COM port nije otvoren";
    case 22: return "COM port se ne mo\xA7" "e zatvoriti";
    case 31: return "Ure\xD0" "aj se ne odaziva";
    case 32: return "Poslata poruka ka FP-u nije ispravna";
    case 33: return "Poruka za ure\xD0" "aj je preduga\x9Fka";
    case 41: return "\xAC" "eksum primljene poruke nije ispravan";
    case 42: return "Poruka je o\xE7te\x86" "ena.";
    case 43: return "Poruka o\xE7te\x86" "ena, \xAC" "eksum nije ispravan.";
    case 51: return "Fiskalni printer:\r\n(" + std::to_string(nErrSub) + ") " + ErrMsg();
    default: return "";
    }
}

void FramedDriver::ErrDisplay(const std::string& command) {
    if (nError <= 0) return;
    const Box box =
        model_.errorBox == framed::ErrorBox::Numbered
            ? Box{BoxKind::Error, "(" + std::to_string(nError) + ") " + ErrorText(nError),
                         kGreska + " [" + ClassName() + ":" + command + "]"}
            : Box{BoxKind::Alert, ErrorText(nError), kGreska + " [" + ClassName() + ":ErrDisplay]"};
    ShowError(nError, box, PortReason(), ShowsPassing());
}

DeviceShows FramedDriver::PassingNow(std::string& reason) {
    reason.clear();
    // One status request; its boxes are held back (the waiting receipt's
    // notice tells what it waits for).
    const bool quiet = quiet_;
    quiet_ = true;
    const bool told = GetStatus() || AnsweredWithCondition();
    quiet_ = quiet;
    if (!told) return DeviceShows::Silent;
    if (!PassingShown()) return DeviceShows::Cleared;
    reason = StatusMessage(AnsweredWithCondition() ? nErrSub : StatusCondition(cReg));
    return DeviceShows::Passing;
}

// ---- answers and texts -------------------------------------------------

Value FramedDriver::Extract(const std::vector<std::string>& types, const std::string& separator) {
    Value out = Value::NewArray();
    if (separator == "," && !types.empty() && types[0] == "L" && cRet.size() > 1 && cRet[1] != ',')
        cRet.insert(1, ",");
    const Value parts = PARSESTRING(Value(cRet), Value(separator));
    std::vector<std::string> fields;
    for (std::size_t i = 1; i <= parts.Len(); ++i) fields.push_back(parts.At(i).Str());
    if (separator == "," && fields.size() > types.size() && !types.empty()) {
        for (std::size_t i = types.size(); i < fields.size(); ++i) fields[types.size() - 1] += "," + fields[i];
        fields.resize(types.size());
    }
    const std::size_t n = std::min(fields.size(), types.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& f = fields[i];
        const std::string& t = types[i];
        Value v;
        if (t == "C" || t == "T") {
            v = Value(f);
        } else if (t == "N") {
            v = ParseNumber(f);
        } else if (t == "D") {
            std::string d = f;
            for (char& c : d)
                if (c == '-') c = '.';
            v = Value(TextToDate(d));
        } else if (t == "L") {
            v = Value(!f.empty() && std::string("1TP").find(f) != std::string::npos);
        } else {
            continue;
        }
        out.Arr()->push_back(v);
    }
    return out;
}

std::string FramedDriver::FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                                    const std::string& caseOption) const {
    return framed::FormatTxt(text, from, to, caseOption);
}

std::string FramedDriver::PrintText(const std::string& text) const {
    return FormatTxt(framed::DeviceText(text), "CP_852", CpCyr ? "CP_FPR_CYR" : "CP_FPR_LAT", "*");
}

}  // namespace tervan
