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
//   64                 last report -> number, ...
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
#include "drivers/common/framed.h"
#include "drivers/common/framed_text.h"
#include "store/store.h"

namespace tervan {

namespace {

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

// The note of a report built from an answer that lacked fields.
const char* const kShortAnswerNote = "Nepotpun odgovor uredjaja";

// An amount the device gives in hundredths.
Value Hundredths(const Value& fields, std::size_t i) { return Round(NumAt(fields, i) / Value(100), 2); }

std::vector<std::string> Types(const std::string& letters) {
    std::vector<std::string> out;
    for (char c : letters) out.emplace_back(1, c);
    return out;
}

}  // namespace

// ---- device operations -----------------------------------------------

DispatchingDriver::ClockReading FramedDriver::GetClk() {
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
    for (std::size_t i = 1; i <= count; ++i)
        Message("43", std::to_string(i + 5) + PrintText(texts.At(i).Str()));
    return true;
}

bool FramedDriver::DstSet(const std::string& mode) {
    const std::string m = Upper(mode);
    if (m == "L") return Message("60", "1");
    if (m == "Z") return Message("60", "0");
    return false;
}

bool FramedDriver::OpnDrw() { return Message("106"); }

bool FramedDriver::DspOut(const std::string& line1, const std::string& line2) {
    auto shown = [this](const std::string& line) {
        return framed::PadCut(FormatTxt(framed::DeviceText(line), "CP_852", "CP_FPR_LAT"), 20);
    };
    if (TrimBlanks(line1 + line2).empty()) return ClearDisplay();
    auto sent = [this](const std::string& line) {
        return ShowsBlankDisplayLine() ? !line.empty() : !TrimBlanks(line).empty();
    };
    bool ok = true;
    if (sent(line1)) ok = Message("47", shown(line1)) && ok;
    if (sent(line2)) ok = Message("35", shown(line2)) && ok;
    return ok;
}

bool FramedDriver::ClearDisplay() {
    const bool cleared = Message("33");
    return Message("63") && cleared;
}

bool FramedDriver::LineFeed(const Value& first, const Value& second) {
    const Value a = first.IsNil() ? Value(1) : first;
    const Value b = second.IsNil() ? Value(3) : second;
    return Message("44", NTRIM(a) + "," + NTRIM(b));
}

DispatchingDriver::Treasury FramedDriver::Treasur(const Value& amount) {
    Treasury t{false, {Value(0), Value(0), Value(0)}};
    if (!FitsAmount(amount)) return t;
    const std::string data =
        TreasurSign(amount.Num()) + NUM2STR(Value::Number(std::fabs(amount.Num()), amount.Places()), 2).Str();
    if (!TellsRepeats()) return CashMovedOnce(amount, data);
    // The device cannot be asked for its cash without moving it: an answer
    // gone astray is asked for again with the same request, which the
    // device answers again without carrying it out twice.
    if (!Message("70", data) && !(Uncertain() && !StopRequested() && Repeat("70"))) {
        // Still astray after the repeat: the cash may have moved or not.
        t.unknown = Uncertain();
        return t;
    }
    return CashAnswer(Extract(Types("LNNN")));
}

DispatchingDriver::Treasury FramedDriver::CashAnswer(const Value& fields) {
    return {fields.At(1).Log(),
            {NumAt(fields, 2) / Value(100), NumAt(fields, 3) / Value(100), NumAt(fields, 4) / Value(100)}};
}

DispatchingDriver::Treasury FramedDriver::CashMovedOnce(const Value& amount, const std::string& data) {
    // A movement of 0 moves nothing and answers the cash figures: a
    // question, asked again while its answer goes astray.
    const std::string question = TreasurSign(0) + "0.00";
    auto figures = [&]() -> Value {
        if (!Ask("70", question)) return Value::NewArray();
        const Value f = Extract(Types("LNNN"));
        return Complete(f, "LNNN") ? f : Value::NewArray();
    };
    Treasury t{false, {Value(0), Value(0), Value(0)}};
    const int64_t cents = ToCents(amount);
    if (cents == 0) {
        const Value f = figures();
        return f.Len() > 0 ? CashAnswer(f) : t;
    }
    // The figure the movement adds to: the day's cash put in (field 3) or
    // taken out (field 4), read before it goes out.
    const std::size_t field = cents > 0 ? 3 : 4;
    const Value before = figures();
    for (int attempt = 0; attempt < 2 && !StopRequested(); ++attempt) {
        if (Message("70", data)) return CashAnswer(Extract(Types("LNNN")));
        if (!Uncertain()) return t;  // refused: the cash did not move
        // Its answer went astray: the device's figures tell whether it moved.
        const Value now = figures();
        if (before.Len() == 0 || now.Len() == 0) {
            t.unknown = true;
            return t;
        }
        const int64_t moved = ToScaled(NumAt(now, field).Num(), 0) - ToScaled(NumAt(before, field).Num(), 0);
        if (moved == std::llabs(cents)) return CashAnswer(now);
        if (moved != 0) {
            t.unknown = true;
            return t;
        }
        // It did not move: the movement goes out once more, as a request
        // of its own.
    }
    return t;
}

std::string FramedDriver::DocText(const Value& lines) {
    if (lines.Len() == 0) return "F";
    if (!Message("38")) return "F";
    bool ok = true;
    for (std::size_t i = 1; i <= lines.Len(); ++i) {
        if (Message("42", PrintText(lines.At(i).Str()))) continue;
        ok = false;
        if (nError == 31) break;  // the device stopped answering
    }
    ok = Message("39") && ok;
    return ok ? "T" : "F";
}

// ---- receipt steps -----------------------------------------------------

Outcome FramedDriver::Change(const std::string& command, const std::string& data,
                                           const std::function<std::optional<bool>(const TrsState&)>& took) {
    changeAnswered_ = false;
    changeState_ = TrsState{};
    for (int attempt = 0;; ++attempt) {
        if (Message(command, data)) {
            changeAnswered_ = true;
            return Outcome::Done;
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
        Change(SaleCommand(), "S" + sign + NTRIM(plu) + (quantity.empty() ? "" : "*" + quantity),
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
    return std::fabs(q.Num()) < QuantityLimit();
}

Outcome FramedDriver::TrsLine(const Value& plu, const Value& quantity, int64_t priceCents) {
    if (!LineSendable(plu, quantity)) return Outcome::Refused;
    return SellLine(plu, (quantity.IsNil() ? Value(1) : quantity).Num(), priceCents);
}

Outcome FramedDriver::SellLine(const Value& plu, double quantity, int64_t priceCents) {
    const bool one = ToScaled(quantity, 3) == 1000;
    const std::string qty = one ? "" : NUM2STR(Value::Number(std::fabs(quantity), 3), 3).Str();
    return Sale(quantity < 0 ? "-" : "+", plu, qty, priceCents);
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
    if (s.answered && AsksReportNumber()) v.lastZ = LastReportNumber();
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
        if (cents == 0 || (cents < 0 && !SendsNegativePayments())) continue;
        const std::string sign = cents > 0 ? PositiveSign() : "-";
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

Figures FramedDriver::Report(const Value& trsId, const std::string& kind, const std::string& data, bool numberFrom64) {
    // A report is stored under the device's date: without it no report is
    // printed, since one printed and then refused by the store would be lost.
    const ClockReading clock = GetClk();
    if (!clock.ok) return Value::NewArray();
    bool complete = true;
    int64_t dayCents = -1;
    const Value pays = PaymentTotals(kind, complete, dayCents);
    // The device's daily report number before a Z, to tell afterwards
    // whether one whose answer went astray ran.
    const bool daily = kind == "D";
    const int64_t before = daily && AsksReportNumber() ? LastReportNumber() : -1;
    // The report values from an answer to 69 (missing figures are 0).
    auto values = [&](const Value& r) {
        Array v{Value(clock.date), Value(clock.time), NumAt(r, 1), Hundredths(r, 2), pays.At(1), pays.At(2), pays.At(3)};
        for (std::size_t i = 3; i <= 11; ++i) v.push_back(Hundredths(r, i));
        return Value::NewArray(v);
    };
    // A Z is journalled right before it goes out, with what the device
    // shows before it (its report number, the day's payments, which the
    // report clears) and the figures known so far: one whose outcome the
    // device cannot tell now is judged from those before the next request
    // or at the next start.
    PendingReport pending;
    if (daily) {
        DeviceView marks;
        marks.answered = true;
        marks.lastZ = before;
        marks.dayCents = dayCents;
        if (JournalReport(trsId, values(Value::NewArray({Value(before >= 0 ? before + 1 : 0)})), marks, pending) == 0)
            return Value::NewArray();
    }
    Value r = Value::NewArray();
    bool ran = false;
    // The last answer went astray and the device did not tell whether the
    // report ran: the failure says the outcome is unknown; `told`: the
    // device answered and cannot tell.
    bool unsure = false, told = false;
    for (int attempt = 0; attempt < 2 && !ran && !StopRequested(); ++attempt) {
        if (Message("69", data)) {
            r = Extract(std::vector<std::string>(11, "N"));
            ran = true;
            break;
        }
        // A report the device refused is no report.
        if (!Uncertain()) {
            unsure = false;
            break;
        }
        unsure = true;
        // An X report changes no figure of the device: it is asked once
        // more for its figures.
        if (!daily) continue;
        // Whether the Z ran, from the marks it moves: the last report
        // number where the device tells it, else the day's payments, which
        // it clears.  A device that does not answer leaves it to be judged
        // before the next request.
        DeviceView now;
        now.answered = true;
        if (AsksReportNumber()) {
            now.lastZ = before < 0 ? -1 : LastReportNumber();
            if (now.lastZ < 0) break;
        } else {
            bool counted = true;
            PaymentTotals(kind, counted, now.dayCents);
            if (now.dayCents < 0) break;
        }
        const ReportRan judged = DailyReportRan(pending, now);
        if (judged == ReportRan::Yes) {
            // It ran: stored with the figures the device gives.
            r = now.lastZ >= 0 ? Value::NewArray({Value(now.lastZ)}) : Value::NewArray();
            ran = true;
        } else if (judged == ReportRan::Unknown) {
            // The device answers but cannot tell (a day without payments
            // looks the same cleared): never sent again.
            told = true;
            break;
        }
        // Not run: asked once more, as a request of its own.
        unsure = false;
    }
    if (!ran) {
        if (daily && told) CloseReport(pending, true);
        else if (daily && unsure) LeaveReportOpen();
        else if (daily) CloseReport(pending, false);
        return unsure ? Figures::Unknown() : Figures(Value::NewArray());
    }
    complete = complete && Complete(r, std::string(11, 'N'));
    Value report = values(r);
    // The report is printed: it is stored even when its number cannot be
    // read back, with the number the report command gave.
    if (numberFrom64) {
        if (const int64_t n = LastReportNumber(); n >= 0) report.Arr()->at(2) = Value(n);
    }
    // Figures the device did not give are stored as 0 and the report says so.
    const Value note = complete ? Value() : Value(kShortAnswerNote);
    if (!daily) {
        DBIZVESTAJ(trsId, Value(kind), report, note);
    } else {
        pending.figures = report;
        if (!StoreReport(pending, note)) LogLine("Dnevni izvestaj nije upisan");
    }
    return report;
}

int64_t FramedDriver::LastReportNumber() {
    for (int i = 0; i < 3; ++i) {
        if (Message("64")) {
            std::vector<std::string> types(10, "N");
            types.emplace_back("D");
            const Value n = Extract(types);
            return n.At(1).IsWhole() ? n.At(1).Int() : -1;
        }
        if (!Uncertain() || nError == 31 || StopRequested()) break;
    }
    return -1;
}

FramedDriver::PaymentCounters FramedDriver::PaymentCountersRequest(const std::string& kind) const {
    return {"110", "", std::string(static_cast<std::size_t>(kind == "D" ? DayRepCounters() : 5), 'N'), 1, 4, 3};
}

Value FramedDriver::PaymentTotals(const std::string& kind, bool& complete, int64_t& sumCents) {
    const PaymentCounters c = PaymentCountersRequest(kind);
    Value pays = Value::NewArray();
    sumCents = -1;
    if (Message(c.command, c.data)) {
        pays = Extract(Types(c.types));
        complete = Complete(pays, c.types);
        sumCents = 0;
        for (const std::size_t i : {c.cash, c.cheque, c.card}) {
            if (pays.Len() < i || !pays.At(i).IsNumber()) {
                sumCents = -1;
                break;
            }
            sumCents += ToScaled(pays.At(i).Num(), 0);
        }
    }
    return Value::NewArray({Hundredths(pays, c.cash), Hundredths(pays, c.cheque), Hundredths(pays, c.card)});
}

Figures FramedDriver::InterSec(const Value& trsId) { return Report(trsId, "P", "2", true); }

Figures FramedDriver::DayRep(const Value& trsId) { return Report(trsId, "D", "0A", DayRepNumberFrom64()); }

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
