// The fiscal receipt: read and store it, program its articles as "ADMIN",
// sell, pay and close it as "KASIR", and note every step in the database.
// The printer's state and whether a receipt is open come as raw status
// bytes (DLE, ENQ) outside the frames.
#include <cmath>
#include <map>
#include <optional>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/fit.h"
#include "drivers/common/passing.h"
#include "drivers/common/receipt.h"
#include "drivers/telefonia/bingo.h"
#include "sqlite/sqcall.h"
#include "store/dbutil.h"
#include "store/receipt_lines.h"
#include "store/store.h"

namespace tervan {

using bingo::Fields;

namespace {

// Bits of the answer to DLE, each a printer problem with the device error
// code that names it, in the order they are tested.
struct PaperBit {
    uint8_t bit;
    int code;
};
constexpr int kBatteryLow = 15;
constexpr PaperBit kPaperBits[] = {
    {0x08, kBatteryLow},  // battery low
    {0x04, 11},           // printer lever up
    {0x02, 12},           // no paper
    {0x01, 13},           // printer mechanism fault
};
// The problems that stop the printer until they pass: it refuses what
// prints with their codes meanwhile.
constexpr uint8_t kStopBits = 0x04 | 0x02 | 0x01;
bool PassingCode(int code) { return code == 11 || code == 12 || code == 13; }
// The device's words for a problem, as a reason inside an answer.
std::string Reason(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}
// The answer to ENQ: a fiscal receipt is open.
constexpr uint8_t kReceiptOpen = 0x02;
// The device's refusal of a command allowed only inside a receipt.
constexpr int kOnlyInReceipt = 58;
// Between two looks at a printer that reports a problem.
constexpr Millis kPaperPoll{1000};

// A number field: a whole decimal number (blanks around it allowed), or
// with `emptyIsZero` nothing at all.
bool IsNumberText(const std::string& field, bool emptyIsZero) {
    const std::string t = TrimBlanks(field);
    if (t.empty()) return emptyIsZero;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    size_t digits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
    return digits > 0 && i == t.size();
}

}  // namespace

bool TBingo::TrsHdr() {
    OpnDrw(false);
    return Step("*t");
}

bool TBingo::Step(const std::string& command, const bingo::Fields& fields) {
    return StepOutcome(command, fields) == Outcome::Done;
}

Outcome TBingo::StepOutcome(const std::string& command, const bingo::Fields& fields) {
    request_.passingTimedOut = false;
    request_.passingReason.clear();
    // Inside a receipt the program's end holds every step not yet sent.
    if (StopHoldsStep(command)) return Outcome::Unknown;
    const auto once = [&] {
        if (Message(command, fields)) return Outcome::Done;
        return Uncertain() ? Outcome::Unknown : Outcome::Refused;
    };
    int resent = 0;
    const PassingHooks hooks{
        [this](std::string& reason) {
            if (nError != 51 || !PassingCode(nErrSub)) return false;
            reason = Reason(ErrMsg());
            return true;
        },
        [this] {
            const auto status = StatusByte(bingo::kDle);
            if (!status) return DeviceShows::Silent;
            return (*status & kStopBits) ? DeviceShows::Passing : DeviceShows::Cleared;
        },
        [&] {
            // A device that refuses again while its status shows nothing
            // is not asked back to back.
            if (resent++ > 0) PauseWork(kPaperPoll);
            if (StopHoldsStep(command)) return Outcome::Unknown;
            return once();
        },
        [this] { EndStateNotice(); }};
    // The paper wait just before ran out: the step's refusal is not waited
    // out a second time.
    const Millis limit = request_.paperOut ? Millis(0) : settings.paperWait;
    request_.paperOut = false;
    const Passed passed = WaitOutPassing(once(), hooks, limit);
    KeepOutlasted(passed, request_.passingTimedOut, request_.passingReason);
    return passed.outcome;
}

bool TBingo::TrsLine(const Value& plu, const Value& quantity, const Value& price) {
    request_.passingTimedOut = false;
    const auto para = bingo::ToPrice(price);
    const auto thousandths = bingo::ToQuant(quantity);
    if (!para || !thousandths || !plu.IsNumber()) return false;
    return Step("*l", {{'^', "0"}, {'@', NTRIM(plu)}, {'@', *para}, {'@', *thousandths}});
}

Value TBingo::TrsSub(bool login) {
    Value due(0);
    Session s(*this, "KASIR", login);
    if (s.ok() && Message("*u")) due = Round(Extract({"N"}).At(1) / Value(100), 2);
    return due;
}

TBingo::ReceiptInfo TBingo::Info(bool login, bool withDue) {
    ReceiptInfo r;
    const auto status = StatusByte(bingo::kEnq);
    if (!status) return r;
    r.known = true;
    if (*status & kReceiptOpen) {
        r.open = true;
        if (withDue) r.due = TrsSub(login);
    }
    return r;
}

DispatchingDriver::ReceiptState TBingo::TrsInfo() {
    const ReceiptInfo r = Info(true);
    return {r.open, r.due};
}

bool TBingo::TrsEnd(const Value& cash, const Value& cheque, const Value& card, bool login) {
    request_.passingTimedOut = false;
    const Value amounts[] = {cash.IsNil() ? Value(0) : cash, cheque.IsNil() ? Value(0) : cheque,
                             card.IsNil() ? Value(0) : card};
    Fields f;
    bool allZero = true;
    for (const Value& a : amounts) {
        const auto para = bingo::ToPrice(a);
        if (!para) return false;  // refused before anything is sent
        allZero = allZero && *para == "0";
        f.push_back({'@', *para});
    }
    f.push_back({'@', "0"});
    f.push_back({'@', "0"});
    Session s(*this, "KASIR", login);
    if (!s.ok()) return false;
    return allZero ? Step("*x") : Step("*e", f);
}

bool TBingo::ChkPap() {
    nError = 0;
    nErrSub = 0;
    request_.paperStatus = 0;
    const auto status = StatusByte(bingo::kDle);
    if (!status) return false;  // no answer: the next request finds out
    request_.paperStatus = *status;
    // A low battery already shown in this request gives way to the
    // problems after it.
    for (const PaperBit& p : kPaperBits)
        if ((*status & p.bit) && !(p.code == kBatteryLow && request_.batteryTold && (*status & kStopBits))) {
            nError = 51;
            nErrSub = p.code;
            break;
        }
    if (nError != 0 && !(nErrSub == kBatteryLow && request_.batteryTold)) ErrDisplay();
    if (nErrSub == kBatteryLow) request_.batteryTold = true;
    return nError > 0;
}

void TBingo::WaitPaper() {
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    request_.paperOut = false;
    bool met = false;
    while (!StopRequested() && ChkPap() && (request_.paperStatus & kStopBits)) {
        met = true;
        if (clock.Mono() - start >= settings.paperWait) {
            request_.paperOut = true;
            request_.passingReason = Reason(ErrMsg());
            return;
        }
        PauseWork(kPaperPoll);
    }
    // The problem passed: its notice goes.
    if (met && !StopRequested()) EndStateNotice();
}

DeviceShows TBingo::PassingNow(std::string& reason) {
    reason.clear();
    const auto status = StatusByte(bingo::kDle);
    if (!status) return DeviceShows::Silent;
    for (const PaperBit& p : kPaperBits) {
        if (!(*status & p.bit & kStopBits)) continue;
        reason = Reason(bingo::DeviceErrorText(p.code));
        return DeviceShows::Passing;
    }
    return DeviceShows::Cleared;
}

DispatchingDriver::DeviceView TBingo::Look(bool login, bool confirmClosed) {
    DeviceView v;
    // The status byte carries no check.  "Open" is confirmed by the amount
    // due; "closed", where it decides the answer, by a reading that agrees.
    std::optional<bool> open;
    for (int i = 0; i < (confirmClosed ? 3 : 1); ++i) {
        auto status = StatusByte(bingo::kEnq);
        if (!status && !StopRequested()) status = StatusByte(bingo::kEnq);  // a lost byte is asked for again
        if (!status) return v;
        const bool now = (*status & kReceiptOpen) != 0;
        if (now || (open && !*open)) {
            open = now;
            break;
        }
        open = now;
    }
    v.open = *open;
    if (v.open) {
        Session s(*this, "KASIR", login);
        bool got = s.ok() && Message("*u");
        // A question whose reply was broken or lost may be asked again.
        if (!got && s.ok() && (nError == 43 || ReplyLost())) got = Message("*u");
        if (!got && nError == 51 && nErrSub == kOnlyInReceipt) {
            v.open = false;  // the device says no receipt is open
        } else {
            if (!got) return v;
            v.dueCents = ToScaled(Extract({"N"}).At(1).Num(), 0);
            v.soldCents = v.dueCents;
        }
    }
    v.answered = true;
    return v;
}

DispatchingDriver::DeviceView TBingo::View() {
    DeviceView v = Look(true);
    if (v.answered && !v.open) {
        Session admin(*this, "ADMIN", true);
        if (admin.ok()) v.lastReceipt = v.dayCents = TotalsSum();
    }
    return v;
}

int64_t TBingo::TotalsSum() {
    const auto totals = ReadTotals();
    if (!totals) return -1;
    int64_t sum = 0;
    for (int64_t t : *totals) sum += t;
    return sum;
}

namespace {

// The amount of a sale line as the device counts it: para times
// thousandths, rounded half away from zero.
int64_t LineCents(const Value& price, const Value& quantity) {
    const long double a = static_cast<long double>(ToScaled(price.Num(), 2)) * ToScaled(quantity.Num(), 3) / 1000.0L;
    return static_cast<int64_t>(std::llround(static_cast<double>(a)));
}

// The fields of the n-th "PRO" line (1-based) of the receipt lines.
Value ProLine(const Value& lines, size_t n) {
    for (size_t i = 1; i <= lines.Len(); ++i) {
        const Value f = PARSESTRING(lines.At(i));
        if (f.At(1).Str() == "PRO" && --n == 0) return f;
    }
    return Value::NewArray();
}

// A void (a negative line) takes back what an earlier line of the same
// receipt sold of that article; the device has no return of its own.
std::string UnmatchedVoid(const Value& lines, const ReceiptItems& items) {
    std::map<std::string, int64_t> sold;  // thousandths by name and price
    for (size_t i = 1; i <= items.size(); ++i) {
        const ReceiptItems::Line& item = items.lines[i - 1];
        const std::string key =
            std::string(items.Name(item)) + "\x01" + std::to_string(ToCents(Value::Number(item.price, 2)));
        const int64_t q = ToScaled(item.quantity, 3);
        if (q < 0 && sold[key] + q < 0) return "PFI;F;Storno bez prodaje na isecku:" + RenderList(ProLine(lines, i));
        sold[key] += q;
    }
    return "";
}

}  // namespace

ReceiptLimits TBingo::FitLimits() {
    // Every number travels in a field of 8 characters: a sale's quantity
    // (thousandths), price and amount, each payment and so the receipt's
    // total, which cash must carry whole.  "*x" closes a receipt of 0.00.
    ReceiptLimits l;
    l.quantityMilli = l.priceCents = l.lineCents = l.totalCents = l.paymentCents = 99999999;
    return l;
}

std::string TBingo::StoreStep(const Value& trsId, const Value& lines, ReceiptRun& run) {
    const bool nameOnly = CpNaziv.IsText() && CpNaziv.Str() == "NAZIV";
    ReceiptRules rules;
    rules.render = RenderList;
    rules.checkLine = [](const Value& f) -> std::string {
        const std::string word = f.At(1).Str();
        if (word == "PRO") {
            if (SerbianLatin(f.At(3).Str()).find_first_of("QqWwXxYy") != std::string::npos)
                return "PFI;F;Nedozvoljeni karakteri u nazivu 'QqWwXxYy':" + RenderList(f);
            for (size_t i = 4; i <= 6; ++i)
                if (!IsNumberText(f.At(i).Str(), false)) return "PFI;F;Nevalidan iznos:" + RenderList(f);
            const auto quantity = bingo::ToQuant(Round(ParseNumber(f.At(5).Str()), 3));
            if (!quantity || !bingo::ToPrice(Round(ParseNumber(f.At(6).Str()), 2)))
                return "PFI;F;Nevalidan iznos:" + RenderList(f);
        } else if (word == "UPL") {
            for (size_t i = 2; i <= 4; ++i)
                if (!IsNumberText(f.At(i).Str(), true) || !bingo::ToPrice(Round(ParseNumber(f.At(i).Str()), 2)))
                    return "PFI;F;Nevalidan iznos:" + RenderList(f);
        }
        return "";
    };
    // The name as the device holds it (its look-alikes for what its set
    // lacks).
    std::string answer = ReadFittingReceipt(lines, DeviceArticleName(nameOnly, CpLen, SerbianLatin), FitLimits(),
                                            run.receipt, rules);
    if (answer.empty()) answer = UnmatchedVoid(lines, run.receipt.items);
    if (!answer.empty()) return answer;

    const int64_t number = DBRACUN(trsId, run.receipt.info, run.receipt.items, run.receipt.payments);
    if (number <= 0) return ReceiptFailed(0, kReceiptNotStored);
    run.number = number;
    return CheckSellableReceipt(number, run.receipt.items, kTwoPrices);
}

std::string TBingo::HeldStep(ReceiptRun& run) {
    // A receipt the device still holds open from an earlier request is
    // settled first: it would refuse the articles and take this one's lines.
    DeviceView& device = run.device;
    device = Look(true);
    if (device.answered && device.open) {
        if (SettleHeldReceipt() == Held::Stuck)
            return "PFI;F;" + std::to_string(run.number) + ";Zadnji fiskalni racun nije moguce zatvoriti";
        device = Look(true);
    }
    // A port that cannot be opened is named as such.
    if (!device.answered) return ReceiptFailed(run.number, LinkFault().empty() ? kDeviceSilent : LinkFault());
    return "";
}

std::string TBingo::ArticleStep(ReceiptRun& run, std::string answer) {
    const int64_t number = run.number;
    if (answer.empty() && !MirrorFollowsDevice()) answer = ReceiptFailed(number, kMirrorNotRead);
    {
        Session admin(*this, "ADMIN", true);
        if (answer.empty() && admin.ok()) {
            ArticleWriter writer{
                [this](const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
                    return PluAdd(plu, code, name, tax, price, false);
                },
                [this](const Value& plu, const Value& price) { return PluPrc(plu, price, false); }, true, RenderList,
                [this](int64_t from, const ReceiptArticle& a) { return FirstFreePlu(from, &a); }};
            std::string refused = SyncReceiptArticles(number, writer);
            // The device opens a receipt before its lines and takes no new
            // article while it is open: before it opens, the articles the
            // lines rely on are asked for, and a device that lacks one (its
            // memory emptied) has its table read and what it lacks programmed.
            if (refused.empty() && LacksReceiptArticle(number))
                RereadReceiptArticles(
                    number, [this] { return ReadTable(false); },
                    [&] { return SyncReceiptArticles(number, writer); }, refused);
            // A link that failed is named as such, not as an article the
            // device refused.
            if (!refused.empty())
                answer = ReceiptFailed(number, LinkFault().empty() ? kArticleNotWritten + refused : LinkFault());
            // The totals before the opening, for the journal.
            if (answer.empty()) run.device.lastReceipt = TotalsSum();
        }
    }
    if (answer.empty())
        if (int64_t left = UnsyncedLines(number); left > 0) answer = ReceiptFailed(number, UnsyncedText(left));
    return answer;
}

std::string TBingo::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptRun run;
    const std::string stored = StoreStep(trsId, lines, run);
    if (run.number <= 0) return stored;  // refused before it was stored: nothing to note
    std::string answer = ArticleStep(run, stored.empty() ? HeldStep(run) : stored);
    if (answer.empty()) {
        run.pay = PaymentsOf(run.receipt);
        answer = SellAsKasir(run, trsId);
    }
    // The notes of the lines and the outcome land together at the end: one
    // write to the disk instead of one per line.
    NoteReceipt(run.number, answer);
    if (run.notes) run.notes->Commit();
    return answer;
}

std::string TBingo::SellAsKasir(ReceiptRun& run, const Value& trsId) {
    const std::string notStarted = ReceiptFailed(run.number, kReceiptNotStarted);
    WaitPaper();
    // The program is to end: no receipt is opened.
    if (StopRequested()) return notStarted;
    Session kasir(*this, "KASIR", true);
    if (!kasir.ok()) return LinkFault().empty() ? notStarted : ReceiptFailed(run.number, LinkFault());
    const std::string answer = OpenStep(run, trsId);
    return answer.empty() ? SellAndClose(run) : answer;
}

bool TBingo::PaperStaysOut() {
    if (!request_.paperOut) return false;
    // Its refusal is not what ends the wait: the wait for the printer did.
    request_.paperOut = false;
    request_.passingTimedOut = true;
    return true;
}

std::string TBingo::OpenStep(ReceiptRun& run, const Value& trsId) {
    const int64_t number = run.number;
    // The program is to end: nothing is opened.
    if (StopRequested()) return ReceiptFailed(number, kStoppedNotStarted);
    // The opening is on the disk before the receipt opens; the notes that
    // follow are written together after it.
    if (!JournalOpening(number, trsId, run.device)) return ReceiptFailed(number, kReceiptNotStored);
    run.notes.emplace(oSq());
    OpnDrw(false);
    bool opened = false;
    // An opening whose reply was lost is what the device shows; one it
    // shows did not happen is asked again, once.
    for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
        if (Step("*t")) {
            opened = true;
            break;
        }
        if (!Uncertain()) break;
        const DeviceView v = Look(false);
        if (!v.answered) return ReceiptFailed(number, kDeviceSilent);  // none of its lines went out
        opened = v.open;
    }
    // Its printer problem did not pass in time: no receipt opened.
    if (!opened && request_.passingTimedOut)
        return ReceiptFailed(number, request_.passingReason + ", fiskalni isecak nije zapocet");
    if (!opened) return ReceiptFailed(number, kReceiptNotStarted);
    return "";
}

TBingo::LineOutcome TBingo::SellLine(const Value& plu, const Value& quantity, const Value& price, int64_t cents,
                                     int64_t dueCents) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The program is to end: the line is not sent, the receipt left to
        // the settle.
        if (StopHoldsStep("*l")) return LineOutcome::Unknown;
        nError = 0;
        if (TrsLine(plu, quantity, price)) return LineOutcome::Sold;
        if (request_.passingTimedOut) return LineOutcome::Passing;
        // Allowed only inside a receipt: the device holds none open any more.
        if (nError == 51 && nErrSub == kOnlyInReceipt) return LineOutcome::Gone;
        if (!Uncertain()) return LineOutcome::Refused;
        const DeviceView v = Look(false);
        if (!v.answered) return LineOutcome::Unknown;
        if (!v.open) return LineOutcome::Gone;
        if (v.dueCents == dueCents + cents) return LineOutcome::Sold;
        if (v.dueCents != dueCents) return LineOutcome::Unknown;
        // The device holds the receipt as it was: the line did not reach it.
    }
    return LineOutcome::Refused;
}

std::string TBingo::SellAndClose(ReceiptRun& run) {
    SaleStep(run);
    return RunSteps({[&] { return VerdictStep(run); }, [&] { return PayStep(run); }, [&] { return CloseStep(run); }});
}

void TBingo::SaleStep(ReceiptRun& run) {
    run.accepted = run.after;
    SaleNotes notes;
    run.read = ForEachStoredLine(run.number, run.after, [&](const StoredLine& l) {
        WaitPaper();
        // No line is sent while the printer stays stopped.
        if (PaperStaysOut()) {
            run.stop = LineOutcome::Passing;
            return false;
        }
        const int64_t cents = LineCents(l.price, l.quantity);
        const LineOutcome outcome = ToScaled(l.quantity.Num(), 3) == 0
                                        ? LineOutcome::Refused
                                        : SellLine(l.plu, l.quantity, l.price, cents, run.due);
        // The device stopped answering, or holds what no line explains: the
        // receipt stays as it is, for the next request to settle.  Or it
        // holds no receipt open any more.
        if (outcome == LineOutcome::Unknown || outcome == LineOutcome::Gone || outcome == LineOutcome::Passing) {
            run.stop = outcome;
            return false;
        }
        const bool ok = outcome == LineOutcome::Sold;
        if (ok) {
            run.due += cents;
            ++run.accepted;
        } else {
            run.refused += (run.refused.empty() ? "" : ",") + NTRIM(l.stav);
        }
        notes.Note(run.number, l.stav.Int(), ok);
        return true;
    });
}

std::string TBingo::VerdictStep(ReceiptRun& run) {
    const int64_t number = run.number;
    // Opened, and now neither open nor closed: dropped by the device (a
    // restart), unless its figures say otherwise.
    if (run.stop == LineOutcome::Gone) return Vanished(number);
    if (run.stop == LineOutcome::Unknown) return OutcomeUnknown(number);
    // A printer problem that did not pass in time: the receipt stays open,
    // to be finished by the next request.
    if (run.stop == LineOutcome::Passing) return StaysOpen(number, request_.passingReason).Text();
    if (!run.read) {
        // Lines that could not be read are not left out of a receipt that
        // closes: the device holds it open, and it is finished from the
        // device once they can be read.
        LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kLinesNotRead);
        return ReceiptVerdict::Unknown(number, kLinesNotRead).Text();
    }
    if (run.accepted == 0) {
        // Nothing of this request on the device: its empty receipt is closed.
        TrsEnd(Value(0), Value(0), Value(0), false);
        return ReceiptVerdict::NoneSold(number, run.refused).Text();
    }
    const DeviceView first = Look(false, true);
    if (!first.answered) return OutcomeUnknown(number);
    if (!first.open) return Vanished(number);
    run.due = first.dueCents;
    return "";
}

std::string TBingo::PayStep(ReceiptRun& run) {
    const int64_t number = run.number;
    const StoredPay& pay = run.pay;
    WaitPaper();
    // Nothing is paid while the printer stays stopped, nor once the
    // program is to end.
    if (PaperStaysOut()) return StaysOpen(number, request_.passingReason).Text();
    if (StopHoldsStep("*e")) return OutcomeUnknown(number);
    const int64_t due = run.due;
    run.answer = ReceiptVerdict::Closed(number);
    int64_t cash = pay.cash;
    int64_t cheque = pay.given ? pay.cheque : 0, card = pay.given ? pay.card : 0;
    CapNonCash(due, cheque, card);
    if (pay.given) {
        if (cash + cheque + card < due) {
            run.answer.CashAdded(due - cash - cheque - card);
            cash = due - (cheque + card);
        }
    } else {
        run.answer.CashPaid(due);
        cash = due;
    }
    // Whether the device took the last payment sent: a receipt it then
    // shows closed is closed by it.
    run.paid = TrsEnd(Money(cash), Money(cheque), Money(card), false);
    if (!run.paid && request_.passingTimedOut) return StaysOpen(number, request_.passingReason).Text();
    if (!run.paid && Uncertain()) {
        // The payment's reply was lost: the device shows whether it took it.
        const DeviceView v = Look(false);
        if (!v.answered) return OutcomeUnknown(number);
        if (v.open && v.dueCents == due) run.paid = TrsEnd(Money(cash), Money(cheque), Money(card), false);
    }
    return "";
}

std::string TBingo::CloseStep(ReceiptRun& run) {
    const int64_t number = run.number;
    // Still open after its payment: the rest in cash, still as "KASIR".
    WaitPaper();
    DeviceView after = Look(false, true);
    if (after.answered && after.open) {
        if (PaperStaysOut()) return StaysOpen(number, request_.passingReason).Text();
        if (StopHoldsStep("*e")) return OutcomeUnknown(number);
        const int64_t rest = after.dueCents;
        run.paid = TrsEnd(Money(rest), Value(0), Value(0), false);
        if (!run.paid && request_.passingTimedOut) return StaysOpen(number, request_.passingReason).Text();
        const std::string words = run.paid ? std::string() : RefusalWords();
        after = Look(false, true);
        if (after.answered && !after.open) run.answer.FinishedInCash(rest);
        // Refused by a device that answers and holds it open: waited out.
        if (after.answered && after.open) {
            int64_t paid = 0;
            ReceiptVerdict open;
            const Held held = WaitOutRefusedClose(number, words, paid, open);
            if (held == Held::Stuck) return open.Text();
            run.paid = held == Held::Settled;
            if (run.paid) run.answer.FinishedInCash(paid);
            after.open = false;
        }
    }
    // Left open, or not known: the next request settles it, so it is not
    // answered as refused; a device that answers is not said to be silent.
    if (!after.answered) return OutcomeUnknown(number);
    if (after.open) return NotClosed(number).Text();
    // Lines the device refused inside a receipt that closed are named.
    run.answer.Refused(run.refused);
    // Closed only when this device shows it closed it: without a payment
    // it confirmed (a reply lost, a refusal), or with the device in doubt
    // since, the device may have lost the receipt instead.
    return ReceiptEnded(number, run.answer, run.paid).Text();
}

std::string TBingo::RefusalWords() { return nError == 51 ? Reason(ErrMsg()) : std::string(); }

std::string TBingo::Vanished(int64_t number) {
    return ReceiptEnded(number, ReceiptVerdict::Unknown(number, kOutcomeUntold), false, kReceiptNotStarted).Text();
}

std::string TBingo::LinkFault() const {
    // A reply lost with the port, which did not come back, is the port's fault.
    if (IsPortFault(nError) || (nError == 31 && request_.portAway)) return kPortUnreachable;
    if (nError == 31) return kDeviceSilent;
    return "";
}

std::string TBingo::ResumeReceipt(int64_t number, int64_t sold) {
    // The open receipt takes no new article: lines an article reading left
    // linked to the mirror as it no longer is are linked again by name,
    // and lines still without an article the device holds at their price
    // cannot be sold (the receipt is then closed in cash with what it
    // holds, and the answer names the lines it lacks).
    if (LinesLinkedAstray(number) > 0) RelinkReceiptLines(number);
    if (UnsyncedLines(number) > 0) return "";
    Session kasir(*this, "KASIR", true);
    if (!kasir.ok()) return "";
    const DeviceView v = Look(false);
    if (!v.answered || !v.open) return "";
    // The lines after the first `sold` go into the receipt as the device
    // holds it, paid as stored.
    ReceiptRun run;
    run.number = number;
    run.after = sold;
    run.due = v.dueCents;
    run.pay = StoredPayments(number);
    const std::string answer = SellAndClose(run);
    NoteReceipt(number, answer);
    return answer;
}

}  // namespace tervan
