#include "drivers/telefonia/bingo.h"

#include <cmath>

#include "base/log.h"
#include "core/numconv.h"
#include "core/registry.h"
#include "core/text.h"
#include "drivers/common/receipt.h"
#include "store/articles.h"

namespace tervan {

namespace {

// A whole count of seconds above 0, as a number or as digits.
std::optional<std::chrono::milliseconds> Seconds(const Value& v) {
    const Value n = v.IsText() ? ParseNumber(v.Str()) : v;
    if (!n.IsNumber() || !std::isfinite(n.Num()) || n.Num() <= 0 || n.Num() > 86400) return std::nullopt;
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(n.Num() * 1000)));
}

}  // namespace

BingoSettings BingoSettings::Load() {
    BingoSettings s;
    auto key = TRegistry::New(Value(kBingoSettingsKey), Value(false));
    if (key->Status()) {
        for (auto [name, code] : {std::pair{"Admin", &s.adminCode}, std::pair{"Kasir", &s.kasirCode}}) {
            Value v = key->GetValue(Value(name));
            if (v.IsNumber()) v = Value(NTRIM(v));
            if (v.IsText() && !TrimBlanks(v.Str()).empty()) *code = TrimBlanks(v.Str());
        }
        for (auto [name, wait] : {std::pair{"ReplyWait", &s.replyWait}, std::pair{"HelloWait", &s.helloWait},
                                  std::pair{"PaperWait", &s.paperWait}})
            if (auto w = Seconds(key->GetValue(Value(name)))) *wait = *w;
        const Value trace = key->GetValue(Value("Trace"));
        s.trace = trace.IsNumber() ? trace.Num() != 0 : trace.IsText() && TrimBlanks(trace.Str()) == "1";
    }
    key->Destroy();
    return s;
}

TBingo::~TBingo() = default;

void TBingo::Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    oComm = std::make_unique<TCOMM>();
    oComm->Port = port.IsNil() ? std::string("1") : TCOMM::PortText(port);
    oComm->Baud = speed.IsNumber() && speed.Num() > 0 ? static_cast<int>(speed.Int()) : 19200;
    // The rest as a new port has it: 8 data bits, no parity, 1 stop bit, no
    // flow control, DTR and RTS low.
    link_.SetPort(oComm.get());
    link_.SetLine(oComm.get());

    CpCyr = cyrillic.IsNil() ? Value(false) : cyrillic;
    CpNaziv = nameMode.IsNil() ? Value("NAZIV") : nameMode;
    CpLen = 16;
    SilentHooks();
    aMap.clear();
    lObv = true;
    nError = 0;
    nErrSub = 0;
    cBuffer.clear();
    settings = BingoSettings::Load();
}

void TBingo::Create() {
    if (oComm) oComm->Create();
    const auto& rows = bingo::Letters();
    aMap.insert(aMap.end(), rows.begin(), rows.end());
}

void TBingo::Destroy() {
    if (oComm) oComm->Destroy();
    oComm.reset();
    link_.SetPort(nullptr);
    link_.SetLine(nullptr);
    CpCyr = Value();
    CpNaziv = Value();
    ReleaseHooks();
    aMap.clear();
    nError = 0;
    nErrSub = 0;
    cBuffer.clear();
}

bool TBingo::Open() {
    nError = 0;
    if (lConnected)
        nError = 11;
    else if (Line() && Line()->Connect()) {
        lConnected = true;
        link_.PortOpened();
        ForgetDevice();
    } else
        nError = 12;
    if (nError > 0) ErrDisplay();
    return nError == 0;
}

bool TBingo::Close() {
    nError = 0;
    if (!lConnected)
        nError = 21;
    else if (Line() && Line()->DisConnect())
        lConnected = false;
    else
        nError = 22;
    if (nError > 0) ErrDisplay();
    return nError == 0;
}

bool TBingo::Hello() {
    // A missing device is reported after a short wait, not the reply wait
    // of a printing device.
    link_.SetBrief(true);
    const bool ok = GetClk(true).ok;
    link_.SetBrief(false);
    return ok;
}

bool TBingo::AnswersPresence() {
    // What Hello asks: the clock, logged in as "ADMIN" and out again (one
    // an earlier run left logged in is logged out on the way).  A device
    // that leaves the log-in unanswered is asked nothing more; one that
    // answers any of it is there, a refusal included.
    link_.SetBrief(true);
    const bool clock = GetClk(true).ok;
    link_.SetBrief(false);
    // Its log-out, the last exchange, went through: nobody is logged in.
    recovery_.outByPresence = clock && nError == 0;
    return clock || HeardSinceOpened();
}

std::string TBingo::Exec(const Value& trsId, const std::string& kind, const std::string& text) {
    // What lives for one request starts afresh.
    request_ = {};
    link_.NewRequest();
    if (lConnected && Line()) {
        switch (ReopenIfBack(*Line())) {
            case PortBack::Open: break;
            case PortBack::Away:
                // Each request gets its answer at once, none waits for a port
                // that is not there: the words answered without the device
                // (the drawer) do not wait for it either.
                request_.portAway = true;
                nError = 12;
                ErrDisplay();
                return Unreachable(kind, text, kPortUnreachable);
            case PortBack::Reopened:
                // The port came back: the device behind it may be another one, or
                // the same one left as the pull found it.
                Reopened();
                recovery_.due = true;
                break;
        }
    }
    request_.backInside = false;
    std::string answer = DispatchingDriver::Exec(trsId, kind, text);
    // The port went away inside the request and came back: whoever it
    // left logged in (a log-out lost with the port) is logged out.
    if (request_.backInside && !request_.portAway) LogOut();
    request_.backInside = false;
    return answer;
}

void TBingo::ExecBegin() {
    // A device met anew is brought to a known state once it answers.
    if (recovery_.due && DevicePresent()) {
        recovery_.due = false;
        Recover();
    }
}

void TBingo::Reopened() {
    LogLine("[" + ClassName() + "] Serijski port " + (oComm ? oComm->DevicePath() : std::string()) +
            " ponovo otvoren");
    ForgetDevice();
    link_.PortOpened();  // another adapter may be in the way now
    request_.portAway = false;
    request_.backInside = true;
}

void TBingo::Idle() {
    if (!lConnected || !Line() || !Line()->IsOpen() || !Line()->Gone()) return;
    // Back under its path already: the next request opens it again.
    if (Line()->Present()) return;
    // Held, the dead descriptor keeps the device node taken and the
    // adapter would come back under another name.
    Line()->DisConnect();
    LogLine("[" + ClassName() + "] Serijski port " + (oComm ? oComm->DevicePath() : std::string()) +
            " je nestao i pu\xE7ten je dok se ne vrati");
}

void TBingo::Recover() {
    recovery_.done = false;
    if (!Line()) return;
    // Whoever an earlier run left logged in is logged out (the presence
    // check just before did it).
    const bool out = recovery_.outByPresence;
    recovery_.outByPresence = false;
    if (!out && !LogOut()) return;
    // An article the device took just before a run ended may be missing
    // from the mirror: the PLUs after the mirror's last are read back.
    Session admin(*this, "ADMIN", true);
    if (!admin.ok()) return;
    const int64_t first = NextPlu();
    MirrorWriter mirror;
    for (int64_t plu = first; plu < first + 100; ++plu) {
        const auto a = ReadArticle(plu);
        if (!a) return;
        if (a->plu != plu) break;
        StoreArticle(*a, "", mirror);
    }
    recovery_.done = true;
}

void TBingo::SettleInterrupted() {
    link_.NewRequest();
    // A device that does not answer now is brought to a known state at the
    // first request that finds it there.
    recovery_.due = !DevicePresent();
    if (!recovery_.due) Recover();
    DispatchingDriver::SettleInterrupted();
    // Articles are not read while a receipt is open: again once it is settled.
    if (!recovery_.done && !recovery_.due) Recover();
}

DriverRef BINGO(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    auto d = std::make_shared<TBingo>();
    d->Init(port, speed, cyrillic, nameMode);
    d->Create();
    return d;
}

}  // namespace tervan
