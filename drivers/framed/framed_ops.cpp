// Device operations, receipt steps and reports of a framed-protocol driver.
//
// Commands (decimal code, data -> answer fields):
//   33 / 63            clear the customer display / show the clock on it
//   35, 47 text        display line 2 / line 1 (20 characters)
//   38, 42 text, 39    non-fiscal document: open, one line, close
//   43 n text          printed header line n (6..9)
//   44 a,b             paper feed
//   48 1;pwd,1         open a fiscal receipt (operator 1 and password)
//   51 1               subtotal -> amount in hundredths, ...
//   52 S[sign]plu[*q]  sale of a PLU
//   53 Xsamount        payment: X = D card, C cheque, P cash
//   56                 close the receipt
//   60 1|0             summer / winter time
//   62                 clock -> "dd-mm-yy hh:mm:ss"
//   64                 last daily report -> number, 9 tax-group turnovers (hundredths), date
//   69 2|0A            X / Z report -> number, total, 9 tax-group turnovers (hundredths)
//   70 +|-amount       cash in / out -> status, three amounts in hundredths
//   76 T               receipt state -> status(open), -, due+paid, paid (hundredths)
//   79 ddmmyy,ddmmyy   period report
//   83, 99, 90 1       identity: VAT-payer flags, tax number, fiscal memory
//   106                open the drawer
//   110                payment counters (hundredths): cash, -, card, cheque, ...
//   111 0              article report
#include <cmath>

#include "base/log.h"
#include "base/settings.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "drivers/framed/framed.h"
#include "drivers/framed/framed_frame.h"
#include "drivers/framed/framed_text.h"
#include "drivers/common/passing.h"
#include "store/store.h"

namespace tervan {

namespace {

// How often a port that went away is looked for while the device's answer
// to a command it may have carried out is awaited.
constexpr Millis kPortLook = Millis(200);

// Amounts beyond this many hundredths are no amounts a device keeps.
constexpr double kAmountLimit = 1e13;

bool FitsAmount(const Value& v) { return v.IsNumber() && std::isfinite(v.Num()) && std::fabs(v.Num()) < kAmountLimit; }

// Field i of extracted fields as a number; 0 when it is missing.
Value NumAt(const Value& fields, std::size_t i) {
    const Value v = fields.At(i);
    return v.IsNumber() ? v : Value(0);
}

// True when the answer gave a field for every type letter.
bool Complete(const Value& fields, const std::string& types) { return fields.Len() >= types.size(); }

// An amount the device gives in hundredths.
Value Hundredths(const Value& fields, std::size_t i) { return Round(NumAt(fields, i) / Value(100), 2); }

// Status bytes as the log shows them: "80 A0 80 80 86 9A".
std::string HexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<std::string> Types(const std::string& letters) {
    std::vector<std::string> out;
    for (char c : letters) out.emplace_back(1, c);
    return out;
}

}  // namespace

// ---- device operations -----------------------------------------------

DispatchingDriver::ClockReading FramedDriver::GetClk() {
    if (model_.pcClock) {
        const WallTime now = Clock::Get().Wall();
        return {true, now.date, now.TimeText()};
    }
    ClockReading r{false, Date(), "__:__:__"};
    if (Message("62")) {
        const Value f = Extract({"D", "T"}, " ");
        if (f.Len() == 2) r = {true, f.At(1).Dt(), f.At(2).Str()};
    }
    return r;
}

std::string FramedDriver::UnitOf(const Value& fields) {
    if (fields.Len() < 6) return "";
    return fields.At(1).Str() + "/" + fields.At(4).Str() + "/" + fields.At(6).Str();
}

DispatchingDriver::Identity FramedDriver::WhoIsIt(std::string& unit) {
    const bool obv = lObv;
    unit_.clear();
    const Identity id = GetSts();
    lObv = obv;
    unit = unit_;
    return id;
}

DispatchingDriver::Identity FramedDriver::GetSts() {
    // Questions only: each changes nothing on the device.  A device that
    // leaves one unanswered is not asked the others (each would wait the
    // whole answer limit); a refusal is an answer.
    Identity id{true, Value(""), Value("")};
    if (Message("83")) {
        const std::string flags = Extract(Types("NCNNNNNNNNN")).At(2).Str();
        lObv = flags.size() >= 5 && flags.substr(3, 2) == "11";
    } else {
        id.ok = false;
        if (!AnsweredWithCondition()) return id;
    }
    if (Message("99")) {
        id.taxNumber = Value(Extract({"C"}).At(1).Str());
    } else {
        id.ok = false;
        if (!AnsweredWithCondition()) return id;
    }
    if (Message("90", "1")) {
        const Value f = Extract(Types("CCCCCC"));
        id.fiscalMemory = Value(f.At(5).Str());
        unit_ = UnitOf(f);
    } else {
        id.ok = false;
    }
    return id;
}

bool FramedDriver::SetAdv(const Value& texts) {
    const std::size_t count = std::min<std::size_t>(texts.Len(), 4);
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string text = model_.trimsHeaderTexts ? TrimBlanks(texts.At(i).Str()) : texts.At(i).Str();
        Message("43", std::to_string(i + 5) + PrintText(text).substr(0, framed::kMaxData - 1));
    }
    return true;
}

bool FramedDriver::ClearHeader(std::size_t kept) {
    bool blank = true;
    for (std::size_t i = kept + 1; i <= headerLeft_; ++i) blank = Message("43", std::to_string(i + 5)) && blank;
    if (blank) headerLeft_ = kept;
    return blank;
}

bool FramedDriver::DstSet(const std::string& mode) {
    if (!model_.summerTime) return false;
    const std::string m = Upper(mode);
    if (m == "L") return Message("60", "1");
    if (m == "Z") return Message("60", "0");
    return false;
}

bool FramedDriver::OpnDrw() { return model_.drawer && Message("106"); }

bool FramedDriver::AnswersWithoutDevice(const std::string& word) const {
    return DispatchingDriver::AnswersWithoutDevice(word) || (model_.pcClock && word == "FDT") ||
           (!model_.summerTime && word == "VRE") || (!model_.paperFeed && word == "ROL");
}

bool FramedDriver::DspOut(const std::string& line1, const std::string& line2) {
    auto shown = [this](const std::string& line) {
        return framed::PadCut(FormatTxt(framed::DeviceText(line), "CP_852", "CP_FPR_LAT"), 20);
    };
    if (TrimBlanks(line1 + line2).empty()) return ClearDisplay();
    auto sent = [this](const std::string& line) {
        return model_.blankDisplayLines ? !line.empty() : !TrimBlanks(line).empty();
    };
    bool ok = true;
    if (sent(line1)) ok = Message("47", shown(line1)) && ok;
    if (sent(line2)) ok = Message("35", shown(line2)) && ok;
    return ok;
}

bool FramedDriver::ClearDisplay() {
    const bool cleared = Message("33");
    if (!model_.clockOnClearedDisplay) return cleared;
    return Message("63") && cleared;
}

bool FramedDriver::LineFeed(const Value& first, const Value& second) {
    if (!model_.paperFeed) return false;
    const Value a = first.IsNil() ? Value(1) : first;
    const Value b = second.IsNil() ? Value(3) : second;
    return Message("44", NTRIM(a) + "," + NTRIM(b));
}

DispatchingDriver::Treasury FramedDriver::Treasur(const Value& amount) {
    Treasury t{false, {Value(0), Value(0), Value(0)}};
    if (!FitsAmount(amount)) return t;
    const std::string sign = amount.Num() > 0 ? model_.cashInSign : amount.Num() < 0 ? "-" : model_.zeroCashSign;
    const std::string data = sign + NUM2STR(Value::Number(std::fabs(amount.Num()), amount.Places()), 2).Str();
    // An amount of 0 moves nothing: it asks the drawer, in and out figures,
    // a question like any other (asked again while its answer is spoiled).
    if (ToCents(amount) == 0) return Ask("70", data) ? CashAnswer(Extract(Types("LNNN"))) : t;
    if (Message("70", data)) return CashAnswer(Extract(Types("LNNN")));
    if (!Uncertain()) return t;  // refused: the cash did not move
    // Its answer went astray.  A device that tells a frame sent again from
    // a new request answers the very frame again, once it answers at all,
    // without moving the cash a second time: that answer settles it (moved:
    // T with its figures; refused: F).  One that carries out every frame
    // was asked nothing before it (its figures now, without those before,
    // do not tell whether it moved): the outcome stays unknown, and the
    // answer keeps its failure shape.
    if (model_.tellsRepeats) {
        switch (UntilAnswered([this] { return RepeatFrame("70"); })) {
            case Heard::Answer: return CashAnswer(Extract(Types("LNNN")));
            case Heard::Refusal: return t;
            case Heard::Nothing: break;
        }
    }
    t.unknown = true;
    return t;
}

DispatchingDriver::Treasury FramedDriver::CashAnswer(const Value& fields) {
    return {fields.At(1).Log(),
            {NumAt(fields, 2) / Value(100), NumAt(fields, 3) / Value(100), NumAt(fields, 4) / Value(100)}};
}

// ---- after an answer went astray ---------------------------------------------

FramedDriver::Heard FramedDriver::UntilAnswered(const std::function<bool()>& ask) {
    Clock& clock = Clock::Get();
    const MonoTime deadline = clock.Mono() + SettleLimit();
    const bool quiet = quiet_;
    quiet_ = true;
    Heard heard = Heard::Nothing;
    for (int astray = 0; astray < 3 && !StopRequested() && clock.Mono() < deadline;) {
        if (ask()) {
            heard = Heard::Answer;
            break;
        }
        if (nError == 12 || nError == 21) {
            // The port went away (a frame could not be sent, or a repeat):
            // the device is waited for behind it as long as it would be on
            // the line.
            while (!PortUp() && !StopRequested() && clock.Mono() < deadline) PauseWork(kPortLook);
            if (!PortUp()) break;
            continue;
        }
        if (!Uncertain()) {
            heard = Heard::Refusal;
            break;
        }
        // Silence is waited out; answers that keep coming garbled or
        // another request's end it.
        if (nError != 31) ++astray;
    }
    quiet_ = quiet;
    return heard;
}

bool FramedDriver::RepeatFrame(const std::string& command) {
    if (!AwaitPort()) {
        nError = 21;
        nErrSub = 0;
        return false;
    }
    return Repeat(command);
}

bool FramedDriver::Question(const std::string& command, const std::string& data) {
    for (int i = 0; i < 3; ++i) {
        if (Message(command, data)) return true;
        if (!Uncertain() || nError == 31 || StopRequested()) break;
    }
    return false;
}

std::string FramedDriver::DocText(const Value& lines) {
    if (!model_.texts || lines.Len() == 0) return "F";
    // A text left open by an earlier request is closed first: the device
    // opens no other document while it holds one.
    if (ChkPap() != Known::Unknown && !CloseOpenText()) return "F";
    if (!Printed("38")) return "F";
    bool ok = true;
    for (std::size_t i = 1; i <= lines.Len(); ++i) {
        // A line longer than one frame carries is cut to it: the device
        // prints a line no longer than its paper anyway.
        if (Printed("42", PrintText(lines.At(i).Str()).substr(0, framed::kMaxData))) continue;
        ok = false;
        // The device stopped answering, or its paper did not come back.
        if (nError == 31 || passingTimedOut_) break;
    }
    // Closed whatever became of its lines, so that no text holds the device.
    ok = Printed("39") && ok;
    return ok ? "T" : "F";
}

bool FramedDriver::Printed(const std::string& command, const std::string& data) {
    passingTimedOut_ = false;
    passingReason_.clear();
    const auto once = [&] {
        passingCode_ = 0;
        if (Message(command, data)) return Outcome::Done;
        if (AnsweredWithCondition() && PassingCode(nErrSub)) passingCode_ = nErrSub;
        return Outcome::Refused;
    };
    const Passed passed = WaitOutPassing(once(), PassingWait(), once);
    KeepOutlasted(passed, passingTimedOut_, passingReason_);
    return passed.outcome == Outcome::Done;
}

bool FramedDriver::CloseOpenText() {
    if (!TextDocumentOpen()) return true;
    LogLine(ClassName() + ": otvoren nefiskalni isecak se zatvara");
    return Printed("39");
}

void FramedDriver::CloseHeld() {
    if (ChkPap() != Known::Unknown) CloseOpenText();
    DispatchingDriver::CloseHeld();
}

// ---- receipt steps -----------------------------------------------------

Outcome FramedDriver::Change(const std::string& command, const std::string& data,
                             const std::function<std::optional<bool>(const TrsState&)>& took) {
    changeAnswered_ = false;
    changeState_ = TrsState{};
    passingTimedOut_ = false;
    passingReason_.clear();
    unreadTold_ = false;
    // Inside a receipt the program's end holds every step not yet sent.
    if (StopHoldsStep(command)) return Outcome::Unknown;
    // A refusal the device explains with a passing state (paper, cover) is
    // waited out and the command sent again once it clears.
    const Passed passed = WaitOutPassing(ChangeOnce(command, data, took), PassingWait(),
                                         [&] { return ChangeOnce(command, data, took); });
    KeepOutlasted(passed, passingTimedOut_, passingReason_);
    return passed.outcome;
}

Passed FramedDriver::WaitOutPassing(Outcome first, const PassingHooks& base, const std::function<Outcome()>& resend) {
    PassingHooks hooks = base;
    hooks.resend = resend;
    const bool quiet = quiet_;
    // The refusal showed its box; the polls of the wait show none.
    const Passed passed = tervan::WaitOutPassing(first, hooks, PaperWaitLimit());
    quiet_ = quiet;
    return passed;
}

PassingHooks FramedDriver::PassingWait() {
    return PassingHooks{[this](std::string& reason) {
                            if (passingCode_ == 0) return false;
                            reason = passingCode_ == kUnreadCode ? std::string(kRefusedUnexplained)
                                                                  : StatusMessage(passingCode_);
                            quiet_ = true;
                            return true;
                        },
                        [this, asks = std::make_shared<int>(0)] {
                            if (!GetStatus() && !AnsweredWithCondition()) return DeviceShows::Silent;
                            // A refusal the status does not explain: the
                            // step itself is the question, at every other look.
                            if (passingCode_ == kUnreadCode && !PassingShown())
                                return ++*asks % 2 == 0 ? DeviceShows::Cleared : DeviceShows::Passing;
                            return PassingShown() ? DeviceShows::Passing : DeviceShows::Cleared;
                        },
                        {},
                        [this] { EndStateNotice(); }};
}

Outcome FramedDriver::ChangeOnce(const std::string& command, const std::string& data,
                                 const std::function<std::optional<bool>(const TrsState&)>& took) {
    passingCode_ = 0;
    for (int attempt = 0;; ++attempt) {
        if (Message(command, data)) {
            changeAnswered_ = true;
            const std::string unread = UnreadMask();
            const bool read = unread.empty() || unread == unreadTaken_;
            if (!riding_ && read) return Outcome::Done;
            // The answer carried a condition that does not stop the device,
            // or bits the model's table does not read: what it holds tells
            // whether the command took effect.  One it did not carry out
            // with such bits is a refusal waited out like a passing state.
            const TrsState now = DeviceReceipt();
            changeState_ = now;
            if (!now.answered) return Outcome::Done;
            const std::optional<bool> t = took(now);
            if (t && *t && !unread.empty()) unreadTaken_ = unread;
            if (!t || *t) return Outcome::Done;
            if (!read) {
                if (!unreadTold_)
                    LogLine(ClassName() + ": komanda " + command + " nije izvr\xE7" "ena, status " + HexBytes(cReg) +
                            ": " + kRefusedUnexplained);
                unreadTold_ = true;
                passingCode_ = kUnreadCode;
            }
            return Outcome::Refused;
        }
        if (AnsweredWithCondition()) {
            // The device answered with a condition.  With a passing state it
            // may still have carried the command out (a line printed with
            // paper out flagged in the same answer): what it holds tells.
            // A passing state that did stop it is waited out by the caller;
            // any other condition refused it.
            const int code = nErrSub;
            if (!PassingCode(code)) return Outcome::Refused;
            const TrsState now = DeviceReceipt();
            changeState_ = now;
            if (now.answered) {
                const std::optional<bool> t = took(now);
                if (t && *t) return Outcome::Done;
            }
            passingCode_ = code;
            return Outcome::Refused;
        }
        if (!Uncertain()) return Outcome::Refused;  // the device answered: not carried out
        const TrsState now = DeviceReceipt();
        changeState_ = now;
        if (!now.answered) return Outcome::Unknown;
        const std::optional<bool> t = took(now);
        if (!t) return Outcome::Unknown;
        if (*t) return Outcome::Done;
        // The device shows the command did not take effect: once more.
        if (attempt >= 1 || StopRequested()) return Outcome::Refused;
    }
}

Outcome FramedDriver::TrsHdr(const std::function<bool(int64_t)>& journal) {
    OpnDrw();
    // What tells later whether the device closed this receipt, read right
    // before it opens.
    const int64_t mark = ClosedReceiptsMark();
    if (journal && !journal(mark)) return Outcome::Refused;
    // A receipt the device holds after a lost answer is the one just opened.
    const Outcome opened = Change("48", "1;" + OperatorPassword() + ",1",
                                  [](const TrsState& now) { return std::optional<bool>(now.open); });
    if (opened == Outcome::Done) soldKnown_ = paidKnown_ = 0;
    return opened;
}

Outcome FramedDriver::Sale(const std::string& sign, const Value& plu, const std::string& quantity,
                           int64_t priceCents) {
    const int64_t milli = quantity.empty() ? 1000 : ToScaled(ParseNumber(quantity).Num(), 3);
    const int64_t cents = milli * priceCents;
    int64_t delta = (cents + (cents >= 0 ? 500 : -500)) / 1000;
    if (sign == "-") delta = -delta;
    const int64_t before = soldKnown_;
    // The sale took effect when the device's amount moved by the line's
    // amount rather than staying where it was.
    const Outcome sold =
        Change(model_.saleCommand, "S" + sign + NTRIM(plu) + (quantity.empty() ? "" : "*" + quantity),
               [before, delta](const TrsState& now) -> std::optional<bool> {
                   if (before < 0 || delta == 0 || !now.open) return std::nullopt;
                   return std::llabs(now.soldCents - (before + delta)) < std::llabs(now.soldCents - before);
               });
    if (sold == Outcome::Done && soldKnown_ >= 0) soldKnown_ += delta;
    return sold;
}

bool FramedDriver::LineSendable(const Value& plu, const Value& quantity) const {
    const Value p = plu.IsNil() ? Value(0) : plu;
    const Value q = quantity.IsNil() ? Value(1) : quantity;
    if (!p.IsWhole() || p.Int() <= 0 || !q.IsNumber() || !std::isfinite(q.Num()) || ToScaled(q.Num(), 3) == 0)
        return false;
    return std::fabs(q.Num()) < model_.quantityLimit;
}

Outcome FramedDriver::TrsLine(const Value& plu, const Value& quantity, int64_t priceCents) {
    if (!LineSendable(plu, quantity)) return Outcome::Refused;
    return SellLine(plu, (quantity.IsNil() ? Value(1) : quantity).Num(), priceCents);
}

Outcome FramedDriver::SellLine(const Value& plu, double quantity, int64_t priceCents) {
    if (model_.salesInParts) return SellInParts(plu, quantity, model_.salePlus, priceCents);
    const bool one = ToScaled(quantity, 3) == 1000;
    const std::string qty = one ? "" : NUM2STR(Value::Number(std::fabs(quantity), 3), 3).Str();
    return Sale(quantity < 0 ? "-" : model_.salePlus, plu, qty, priceCents);
}

Outcome FramedDriver::SellInParts(const Value& plu, double quantity, const std::string& plus, int64_t priceCents) {
    const std::string sign = quantity < 0 ? "-" : plus;
    const int64_t q = ToScaled(std::fabs(quantity), 3);
    auto thousandths = [](int64_t m) { return NUM2STR(Value::Number(static_cast<double>(m) / 1000.0, 3), 3).Str(); };
    if (q == 1000) return Sale(sign, plu, "", priceCents);
    if (q < 10000) return Sale(sign, plu, thousandths(q), priceCents);
    const Outcome units = Sale(sign, plu, std::to_string(q / 1000), priceCents);
    if (units != Outcome::Done || q % 1000 == 0) return units;
    return Sale(sign, plu, thousandths(q % 1000), priceCents);
}

int64_t FramedDriver::SaleCents(int64_t milli, int64_t cents) const {
    if (!model_.salesInParts) return LineCents(milli, cents).value_or(0);
    // As SellInParts sends it: the whole units and the thousandths apart
    // once the quantity reaches 10 and has thousandths.
    const int64_t q = milli < 0 ? -milli : milli;
    if (q < 10000 || q % 1000 == 0) return LineCents(milli, cents).value_or(0);
    const int64_t sign = milli < 0 ? -1 : 1;
    return LineCents(sign * (q - q % 1000), cents).value_or(0) + LineCents(sign * (q % 1000), cents).value_or(0);
}

bool FramedDriver::Ask(const std::string& command, const std::string& data) {
    // The question changes nothing: a garbled answer or another request's
    // is asked again; silence ends it.
    bool ok = false;
    for (int i = 0, silent = 0; i < 3 && !ok; ++i) {
        ok = Message(command, data);
        if (!ok && nError == 31) ++silent;
        if (!ok && (!Uncertain() || silent > 1 || StopRequested())) break;
    }
    return ok;
}

FramedDriver::TrsState FramedDriver::DeviceReceipt() {
    TrsState s;
    const bool ok = Ask("76", "T");
    // An answer with a status condition (paper out) still tells the receipt.
    if (!ok && !AnsweredWithCondition()) return s;
    const Value f = Extract(Types("LNNN"));
    if (!ok && !Complete(f, "LNNN")) return s;
    s.answered = true;
    s.open = f.At(1).Log();
    s.soldCents = ToScaled(NumAt(f, 3).Num(), 0);
    s.paidCents = ToScaled(NumAt(f, 4).Num(), 0);
    s.dueCents = s.soldCents - s.paidCents;
    return s;
}

int64_t FramedDriver::ClosedReceiptsMark() {
    // The day's payments (cash, cheque, card) only grow while the day
    // lasts: a receipt the device paid and closed moves them by its amount.
    bool complete = true;
    int64_t sum = -1;
    PaymentTotals("P", complete, sum);
    return sum;
}

DispatchingDriver::DeviceView FramedDriver::View() {
    const TrsState s = DeviceReceipt();
    DeviceView v;
    v.answered = s.answered;
    v.open = s.open;
    if (s.answered && s.open) {
        v.dueCents = s.dueCents;
        v.soldCents = s.soldCents;
    }
    if (s.answered && !s.open) v.lastReceipt = ClosedReceiptsMark();
    // The marks a daily report moves: its number, and the day's payments
    // where they are what lastReceipt counts (a Z clears them).
    if (s.answered && model_.asksReportNumber) v.lastZ = LastReportNumber();
    if (LastReceiptCountsAmounts()) v.dayCents = v.lastReceipt;
    return v;
}

ReceiptVerdict FramedDriver::ClosedAnswer(int64_t number, const DeviceView&) {
    return ReceiptVerdict::Closed(ReceiptAnswerNumber(number));
}

DispatchingDriver::ReceiptState FramedDriver::TrsInfo() {
    const TrsState s = DeviceReceipt();
    return {s.open, s.open ? Money(s.dueCents) : Value(0)};
}

Value FramedDriver::TrsSub() {
    if (!Message("51", "1")) return Value(0);
    return Hundredths(Extract(Types("NNNNNNNNNN")), 1);
}

bool FramedDriver::TrsEnd(const Value& cash, const Value& cheque, const Value& card) {
    return EndReceipt(cash, cheque, card) == Outcome::Done;
}

Outcome FramedDriver::EndReceipt(const Value& cash, const Value& cheque, const Value& card) {
    closeAnswered_ = false;
    const struct {
        const char* letter;
        Value amount;
    } pays[] = {{"D", card.IsNil() ? Value(0) : card},
                {"C", cheque.IsNil() ? Value(0) : cheque},
                {"P", cash.IsNil() ? Value(0) : cash}};
    for (const auto& p : pays)
        if (!FitsAmount(p.amount)) return Outcome::Refused;
    // A payment took effect when the device's paid amount moved by it (or
    // the receipt closed); the close when the receipt is no longer open.
    for (const auto& p : pays) {
        const int64_t cents = ToCents(p.amount);
        if (cents == 0 || (cents < 0 && !model_.negativePayments)) continue;
        const std::string sign = cents > 0 ? model_.paymentPlus : "-";
        const int64_t before = paidKnown_;
        const Outcome taken =
            Change("53", p.letter + sign + NUM2STR(Money(cents < 0 ? -cents : cents), 2).Str(),
                   [before, cents](const TrsState& now) -> std::optional<bool> {
                       if (!now.open) return true;
                       if (before < 0) return std::nullopt;
                       return std::llabs(now.paidCents - (before + cents)) < std::llabs(now.paidCents - before);
                   });
        if (taken != Outcome::Done) return taken;
        if (paidKnown_ >= 0) paidKnown_ += cents;
    }
    const Outcome closed = Change("56", "", [](const TrsState& now) { return std::optional<bool>(!now.open); });
    closeAnswered_ = closed == Outcome::Done && changeAnswered_;
    return closed;
}

// ---- reports -------------------------------------------------------------

namespace {

// The figures an answer to 69 gave: its number, total and the turnover of
// the nine tax groups (hundredths), as far as it holds them.
ReportFigures FiguresOf69(const Value& r) {
    ReportFigures f;
    if (r.At(1).IsWhole()) f.number = r.At(1).Int();
    if (r.At(2).IsNumber()) f.totalCents = ToScaled(r.At(2).Num(), 0);
    for (std::size_t i = 3; i <= 11 && r.At(i).IsNumber(); ++i) f.groupCents.push_back(ToScaled(r.At(i).Num(), 0));
    if (f.groupCents.size() != 9) f.groupCents.clear();
    return f;
}

std::vector<std::string> ReportTypes() { return std::vector<std::string>(11, "N"); }

std::optional<int64_t> IfKnown(int64_t v) { return v >= 0 ? std::optional<int64_t>(v) : std::nullopt; }

}  // namespace

Figures FramedDriver::Report(const Value& trsId, const std::string& kind, const std::string& data, bool numberFrom64) {
    const bool daily = kind == "D";
    const std::string what = daily ? "Dnevni izvestaj" : "Presek stanja";
    // The report's date and the day's payments are its figures too, read
    // before it: a device that does not give them prints no report now, as
    // one printed then could not be answered with its figures.
    const ClockReading clock = GetClk();
    if (!clock.ok) return Value::NewArray();
    const DayPayments pays = ReadPayments(kind);
    if (!pays.given) {
        LogLine(ClassName() + ": " + what + " nije pokrenut: uredjaj nije dao iznose placanja");
        return Value::NewArray();
    }
    const Value date(clock.date), time(clock.time);
    // The device's daily report number before a Z, to tell afterwards
    // whether one whose answer went astray ran.
    const int64_t before = daily && model_.asksReportNumber ? LastReportNumber() : -1;
    // A Z is journalled right before it goes out, with the device's marks
    // (its report number, the day's payments, which the report clears) and
    // the figures read so far: one whose outcome the device cannot tell now
    // is judged from those before the next request or at the next start.
    PendingReport pending;
    if (daily) {
        DeviceView marks;
        marks.answered = true;
        marks.lastZ = before;
        marks.dayCents = pays.cash + pays.cheque + pays.card;
        ReportFigures next;
        if (before >= 0) next.number = before + 1;
        if (JournalReport(trsId, ReportRecord(date, time, pays, next), marks, pending) == 0) return Value::NewArray();
    }
    ReportFigures got;
    LastReport told;  // the device's last daily report, once read back
    bool silent = false;
    const Outcome ran = daily ? RunDaily(data, pending, got, told, silent) : RunCrossSection(data, got);
    if (ran != Outcome::Done) {
        if (daily && silent) LeaveReportOpen();
        else if (daily) CloseReport(pending, ran == Outcome::Unknown);
        if (ran == Outcome::Unknown) LogLine(ClassName() + ": " + what + ": " + kOutcomeUnknown);
        return ran == Outcome::Unknown ? Figures::Unknown() : Figures(Value::NewArray());
    }
    // It ran.  Figures its answer lacked are read back where the device
    // tells them (its last daily report); the number comes from there on
    // the models that take it from 64.
    if (daily && model_.asksReportNumber && (!got.Complete() || numberFrom64) && !told.answered) told = ReadLastReport();
    if (daily && !got.Complete()) got = WithLastReport(got, told.figures, IfKnown(pending.lastZ));
    if (!got.Complete()) {
        // Printed, but without all its figures: none are made up.
        LogLine(ClassName() + ": " + what + " izvrsen, ali uredjaj nije dao sve iznose: " + kOutcomeUnknown);
        if (daily) CloseReport(pending, true);
        return Figures::Unknown();
    }
    // The report is printed: it is stored even when its number cannot be
    // read back, with the number the report command gave.
    if (numberFrom64) {
        const std::optional<int64_t> n = daily ? told.figures.number : IfKnown(LastReportNumber());
        if (n) got.number = n;
    }
    const Value report = ReportRecord(date, time, pays, got);
    if (!daily) {
        DBIZVESTAJ(trsId, Value(kind), report);
    } else {
        pending.figures = report;
        if (!StoreReport(pending)) LogLine("Dnevni izvestaj nije upisan");
    }
    return report;
}

Outcome FramedDriver::RunCrossSection(const std::string& data, ReportFigures& got) {
    if (!Message("69", data)) {
        if (!Uncertain()) return Outcome::Refused;
        // Its answer went astray.  An X moves no figure the device tells:
        // only its own answer shows that it ran, asked with the very frame
        // on a device that tells repeats (a new request would print it
        // again); on one that carries out every frame it is not asked.
        if (!model_.tellsRepeats) return Outcome::Unknown;
        switch (UntilAnswered([this] { return RepeatFrame("69"); })) {
            case Heard::Answer: break;
            case Heard::Refusal: return Outcome::Refused;
            case Heard::Nothing: return Outcome::Unknown;
        }
    }
    got = FiguresOf69(Extract(ReportTypes()));
    return Outcome::Done;
}

Outcome FramedDriver::RunDaily(const std::string& data, const PendingReport& pending, ReportFigures& got,
                               LastReport& told, bool& silent) {
    // Judged by the report number where the device tells it and it was
    // read before, else by the day's payments, which a Z clears.
    const bool byNumber = model_.asksReportNumber && pending.lastZ >= 0;
    const framed::PaymentCounters& counters = PaymentCountersRequest("D");
    for (int sent = 1; !StopRequested(); ++sent) {
        if (Message("69", data)) {
            got = FiguresOf69(Extract(ReportTypes()));
            return Outcome::Done;
        }
        if (!Uncertain()) return Outcome::Refused;
        // Its answer went astray: never sent again before the device,
        // asked until it answers again, shows that it did not run.
        DeviceView now;
        const Heard heard = UntilAnswered([&] {
            if (byNumber) {
                told = ReadLastReport();
                now.lastZ = told.figures.number.value_or(-1);
                return told.answered;
            }
            if (!Message(counters.command, counters.data)) return false;
            const DayPayments p = PaymentsAnswered(counters);
            now.dayCents = p.given ? p.cash + p.cheque + p.card : -1;
            return true;
        });
        if (heard == Heard::Nothing) {
            silent = true;
            return Outcome::Unknown;
        }
        now.answered = heard == Heard::Answer;
        switch (DailyReportRan(pending, now)) {
            case ReportRan::Yes:
                // Its figures are read back: the answer that carried them is lost.
                got = ReportFigures{};
                return Outcome::Done;
            case ReportRan::No:
                // It did not run: sent once more, as a request of its own
                // (what the device told of its last report is then old).
                told = LastReport{};
                if (sent == 1) continue;
                return Outcome::Refused;
            case ReportRan::Unknown:
                // The device answers but cannot tell (a day without
                // payments looks the same cleared): never sent again.
                return Outcome::Unknown;
        }
    }
    return Outcome::Unknown;
}

LastReport FramedDriver::ReadLastReport() {
    LastReport told;
    // An answer with a status condition still holds its fields.
    if (!Question("64") && !AnsweredWithCondition()) return told;
    told.answered = true;
    std::vector<std::string> types(10, "N");
    types.emplace_back("D");
    const Value n = Extract(types);
    if (n.At(1).IsWhole()) told.figures.number = n.At(1).Int();
    return told;
}

int64_t FramedDriver::LastReportNumber() { return ReadLastReport().figures.number.value_or(-1); }

std::optional<Figures> FramedDriver::RanReportFigures(const PendingReport& report) {
    // Only the date, time and payments were journalled; the device that
    // tells its last daily report gives the rest.
    if (!model_.asksReportNumber) return Figures::Unknown();
    const LastReport told = ReadLastReport();
    if (!told.answered) return std::nullopt;
    const ReportFigures f = WithLastReport({}, told.figures, IfKnown(report.lastZ));
    if (!f.Complete()) return Figures::Unknown();
    return Figures(ReportRecord(report.figures.At(1), report.figures.At(2), PaymentsInReport(report.figures), f));
}

const framed::PaymentCounters& FramedDriver::PaymentCountersRequest(const std::string& kind) const {
    return kind == "D" ? model_.dailyCounters : model_.crossCounters;
}

DayPayments FramedDriver::PaymentsAnswered(const framed::PaymentCounters& c) {
    const Value f = Extract(Types(c.types));
    DayPayments p;
    auto cents = [&f](std::size_t i, int64_t& out) {
        if (f.Len() < i || !f.At(i).IsNumber()) return false;
        out = ToScaled(f.At(i).Num(), 0);
        return true;
    };
    p.given = cents(c.cash, p.cash) && cents(c.cheque, p.cheque) && cents(c.card, p.card);
    return p;
}

DayPayments FramedDriver::ReadPayments(const std::string& kind) {
    const framed::PaymentCounters& c = PaymentCountersRequest(kind);
    if (!Question(c.command, c.data)) return {};
    return PaymentsAnswered(c);
}

Value FramedDriver::PaymentTotals(const std::string& kind, bool& complete, int64_t& sumCents) {
    const framed::PaymentCounters& c = PaymentCountersRequest(kind);
    DayPayments p;
    sumCents = -1;
    if (Message(c.command, c.data)) {
        complete = Complete(Extract(Types(c.types)), c.types);
        p = PaymentsAnswered(c);
        if (p.given) sumCents = p.cash + p.cheque + p.card;
    }
    return Value::NewArray({Money(p.cash), Money(p.cheque), Money(p.card)});
}

Figures FramedDriver::InterSec(const Value& trsId) {
    return Report(trsId, "P", model_.crossData, model_.crossNumberFrom64);
}

Figures FramedDriver::DayRep(const Value& trsId) {
    return Report(trsId, "D", model_.dailyData, model_.dailyNumberFrom64);
}

Done FramedDriver::PerRep(const Value& trsId, const Date& from, const Date& to) {
    if (from.Blank() || to.Blank()) return false;  // a day that does not exist
    auto six = [](const Date& d) {
        const std::string s = d.Dtos();
        return s.substr(6, 2) + s.substr(4, 2) + s.substr(2, 2);
    };
    const ClockReading clock = GetClk();
    if (!clock.ok) return false;
    if (!Message("79", six(from) + "," + six(to))) {
        // An answer gone astray: the device may have printed it.
        if (Uncertain()) return Done::Unknown();
        return false;
    }
    DBIZVESTAJ(trsId, Value("R"), Value::NewArray({Value(clock.date), Value(clock.time), Value(0), Value(0)}),
               Value("Za period " + DateToText(from) + " do " + DateToText(to)));
    return true;
}

Done FramedDriver::ArtRep(const Value& trsId) {
    const ClockReading clock = GetClk();
    if (!clock.ok) return false;
    if (!Message("111", "0")) {
        if (Uncertain()) return Done::Unknown();
        return false;
    }
    DBIZVESTAJ(trsId, Value("A"), Value::NewArray({Value(clock.date), Value(clock.time), Value(0), Value(0)}));
    return true;
}

}  // namespace tervan
