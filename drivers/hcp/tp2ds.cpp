/*
 * Sets up the serial line and link of the driver, opens and closes the port, and recovers when the
 * port disappears and comes back. Init builds the line and hands the link a raw pointer to it
 * along with callbacks into this object; Open connects it, and Destroy takes the pointer back
 * before freeing the line. lConnected records that the port was opened and not closed since, even
 * while the port itself is away, which is how PortNow tells a lost port from a closed one. The
 * factories at the end create the three named variants.
 */
#include "drivers/hcp/tp2ds.h"

#include <algorithm>

#include "base/log.h"
#include "core/numconv.h"
#include "core/registry.h"
#include "core/text.h"
#include "drivers/common/driver_abi.h"
#include "drivers/hcp/tables.h"

namespace tervan {

using namespace hcp;

TP2DS::TP2DS(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    Init(port, speed, cyrillic, nameMode);
}

TP2DS::~TP2DS() = default;

void TP2DS::Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    oComm = std::make_unique<TCOMM>();
    // A port is a number (COM n) or a device path.
    oComm->Port = port.IsNil() ? "1" : port.IsNumber() ? NTRIM(port) : port.Str();
    oComm->Baud = speed.IsNumber() ? static_cast<int>(speed.Int()) : 115200;
    oComm->Parity = 'N';
    oComm->Data = 8;
    oComm->Stop = 1;
    oComm->Hard = false;
    oComm->Soft = false;
    oComm->Dtr = true;
    oComm->Rts = false;
    // The link gives up after 20 empty reads, so 150 ms here makes a silence of about 3 seconds.
    oComm->ReadWait = kReadWait;
    CpCyr = cyrillic.IsLogical() && cyrillic.Log();
    CpNaziv = nameMode.IsText() ? nameMode.Str() : "NAZIV";
    CpLen = 30;
    SilentHooks();
    lObv = true;
    link_.SetLine(oComm.get());
    // The callbacks capture this, so the object must stay at its address while the link can call
    // them. ClassName() is evaluated at the call, so a fully built TFlexi gives its own name,
    // which a direct call from the base constructor would not.
    link_.SetOwner({[this] { return ClassName(); }, [this](bool on) { SetTx.Eval({Value(on)}); },
                    [this](bool on) { SetRx.Eval({Value(on)}); }, [this] { Flush(); }, [this] { return PortNow(); },
                    [this] { DoubtDevice(); }, [this] { DeviceHeard(); }});
    // Paper out or the head up, which a receipt waits out, is a notice.
    link_.SetShow([this](int code, int sub, const Box& box) {
        // The last argument is true only for a device error with a passing code: 51 with 218 (no
        // paper) is a notice, 51 with 18 is not. After Destroy there is no line to ask, hence the
        // empty text.
        ShowError(code, box, oComm ? oComm->LastError() : "", code == kDeviceError && PassingCode(sub));
    });
    link_.nError = 0;
    link_.nErrSub = 0;
    link_.cBuffer.clear();
}

void TP2DS::Create() {
    if (oComm) oComm->Create();
}

void TP2DS::Destroy() {
    if (oComm) oComm->Destroy();
    // The link must let go of the line before the reset below frees it.
    link_.SetLine(nullptr);
    oComm.reset();
    ReleaseHooks();
    link_.cBuffer.clear();
}

Millis TP2DS::PaperWaitSetting() {
    Millis wait = kPaperWaitDefault;
    auto key = TRegistry::New(Value(kSettingsKey), Value(false));
    if (key->Status()) {
        Value v = key->GetValue(Value("CekanjePapira"));
        if (v.IsText()) v = ParseNumber(TrimBlanks(v.Str()));
        // "45" gives 45000 ms; 0, 3601, a fraction or a missing value leaves the default of five
        // minutes.
        if (v.IsWhole() && v.Int() >= 1 && v.Int() <= 3600) wait = Millis(v.Int() * 1000);
    }
    key->Destroy();
    return wait;
}

bool TP2DS::Open() {
    paperWait_ = PaperWaitSetting();
    link_.nError = kNoError;
    // A second Open reports an error and returns false, yet the port stays connected.
    if (lConnected)
        link_.nError = kPortOpen;
    else if (oComm && oComm->Connect()) {
        lConnected = true;
        ForgetDevice();
    } else
        link_.nError = kPortCannotOpen;
    link_.ErrDisplay();
    return link_.nError == kNoError;
}

// When disconnecting fails lConnected stays true, so Close can be called again.
bool TP2DS::Close() {
    link_.nError = kNoError;
    if (!lConnected)
        link_.nError = kPortNotOpen;
    else if (oComm && oComm->DisConnect())
        lConnected = false;
    else
        link_.nError = kPortCannotClose;
    link_.ErrDisplay();
    return link_.nError == kNoError;
}

void TP2DS::ExecBegin() {
    // Not back: the dispatcher tells the operator (ShowPortMissing) and
    // answers without the device.
    PortNow();
}

void TP2DS::ShowPortMissing(const std::string&) {
    link_.nError = kPortCannotOpen;
    link_.nErrSub = 0;
    link_.ErrDisplay();
}

void TP2DS::Idle() {
    if (!lConnected || !oComm || (oComm->IsOpen() && !oComm->Gone())) return;
    // Read before PortNow, which may release the port. The loss is thus logged once, not at each
    // idle pass while the port stays away.
    const bool held = oComm->IsOpen();
    // \xE7 is 231, the small š of code page 852 as in LetterTable; the "t" after it is no hex
    // digit and so ends the escape.
    if (PortNow() == Link::Port::Away && held)
        LogLine("[" + ClassName() + "] Serijski port " + oComm->DevicePath() + " je nestao i pu\xE7ten je dok se ne vrati");
}

Link::Port TP2DS::PortNow() {
    // A port closed through Close is never reopened here.
    if (!lConnected || !oComm) return Link::Port::Closed;
    switch (ReopenIfBack(*oComm)) {
        case PortBack::Open: return Link::Port::Open;
        case PortBack::Reopened:
            // The port went away (an adapter pulled) and is back under its
            // path: the device behind it may be another one.
            LogLine("[" + ClassName() + "] Serijski port " + oComm->DevicePath() + " ponovo otvoren");
            ForgetDevice();
            return Link::Port::Open;
        case PortBack::Away: break;
    }
    return Link::Port::Away;
}

bool TP2DS::Hello() { return link_.Hello(kHelloLimit); }

// The same reading as the panels' and the connection test's, within the
// check's bound.
bool TP2DS::AnswersPresence() { return link_.Hello(std::min(kHelloLimit, kPresenceLimit)); }

std::string TP2DS::NoAnswerReason() const {
    // PortGone also looks at the nError of the last exchange, so the reason has to be taken before
    // that is overwritten.
    return PortGone() ? ErrorText(kPortNotOpen, 0) : kDeviceSilent;
}

void TP2DS::Flush() {
    if (!oComm || !oComm->IsOpen()) return;
    // Reads that do not wait, until the line is empty (a flood is cut off
    // after a while: the exchange's own reading copes with the rest).
    const Millis wait = oComm->ReadWait;
    oComm->ReadWait = Millis(0);
    for (int i = 0; i < 64 && !oComm->Read().empty(); ++i) {
    }
    // Left at zero, the wait would let the link's 20 empty reads run out at once instead of after
    // 3 seconds.
    oComm->ReadWait = wait;
}

bool TP2DS::Message(unsigned char command, const std::vector<std::string>& fields, Form form) {
    return link_.Message(command, fields, form);
}

DriverRef P2DS(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TP2DS>(port, speed, cyrillic, nameMode);
}

DriverRef FLEXI(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TFlexi>(port, speed, cyrillic, nameMode);
}

DriverRef SECUNDA(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TSecunda>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan

TERVAN_DRIVER_TABLE({"FLEXI", &tervan::FLEXI}, {"P2DS", &tervan::P2DS}, {"SECUNDA", &tervan::SECUNDA})
