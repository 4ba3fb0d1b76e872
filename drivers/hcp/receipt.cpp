// The fiscal receipt.  The device sells by PLU and quantity and takes name,
// tax group and price from its own table, so the receipt is stored first,
// every article is programmed (or re-priced) to match it, and only then
// sold line by line, paid and closed.
//
//   30h  sale      PLU(4) quantity in thousandths(4)
//   33h  payment   amount in para(8) kind(1): 0 cash, 1 card, 2 cheque
//   38h  state     reply 49 bytes: due(8, para) (8) open mark(4, FFFFFFFFh: none)
//                  (8) (8) (8) (4) (1)
// The first accepted sale opens the receipt; payments reaching its amount
// close it.
#include <algorithm>
#include <optional>

#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/fit.h"
#include "drivers/common/passing.h"
#include "drivers/common/receipt.h"
#include "drivers/hcp/tables.h"
#include "drivers/hcp/tp2ds.h"
#include "sqlite/sqcall.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

using namespace hcp;

namespace {

const std::vector<Field> kReceiptState = {{8, 'N', 2}, {8, 'N', 2}, {4, 'C'}, {8, 'N', 2},
                                          {8, 'N', 2}, {8, 'N', 2}, {4, 'N'}, {1, 'N'}};

// States of the device in which no receipt opens, whatever is sold: a daily
// report due (27h), a wrong clock (4Dh), memory or fiscal memory errors or
// a full fiscal memory (DCh, DDh, DEh), a reset due (EBh).  A first sale
// refused so is the device's word on the whole receipt.
bool StopsReceipt(int code) {
    return code == 0x27 || code == 0x4D || code == 0xDC || code == 0xDD || code == 0xDE || code == 0xEB;
}

constexpr int kCannotDo = 0x67;  // "Komanda se ne moze izvrsiti": a non-fiscal text is open, among others

}  // namespace

ReceiptLimits TP2DS::FitLimits() {
    ReceiptLimits l;
    // Quantity and price travel in 4 bytes, payments and the receipt's
    // amounts in 8.  The device has no return line, and a receipt of 0.00
    // would stay open for good: it is closed by payments reaching its
    // amount, and no payment of nothing is ever sent.
    l.quantityMilli = l.priceCents = 0xFFFFFFFF;
    l.lineCents = l.totalCents = l.paymentCents = 999999999999999;
    l.voids = false;
    l.closesZero = false;
    return l;
}

hcp::Reply TP2DS::SendPassing(unsigned char command, const std::vector<std::string>& fields, Form form) {
    passingTimedOut_ = false;
    passingReason_.clear();
    hcp::Reply r = link_.Exchange(command, fields, form);
    if (r.Result() != Outcome::Refused || !PassingCode(r.nErrSub)) return r;
    int code = r.nErrSub;
    int asks = 0;
    bool silent = false;
    const std::vector<int> expected = link_.expectedErrors;
    PassingHooks hooks{
        [&](std::string& reason) {
            if (!PassingCode(code)) return false;
            reason = DeviceErrorText(code);
            return true;
        },
        [&] {
            // The printer tells nothing of the problem but its refusal: the
            // command is tried again every other question.
            if (!ReadReceipt().known) {
                silent = true;
                return DeviceShows::Silent;
            }
            return ++asks % 2 == 0 ? DeviceShows::Cleared : DeviceShows::Passing;
        },
        [&] {
            link_.expectedErrors = {0xD9, 0xDA, 0xDB, 0x41};
            r = link_.Exchange(command, fields, form);
            link_.expectedErrors = expected;
            code = r.Result() == Outcome::Refused ? r.nErrSub : 0;
            return r.Result();
        }};

    const Passed passed = WaitOutPassing(Outcome::Refused, hooks, paperWait_);
    if (!KeepOutlasted(passed, passingTimedOut_, passingReason_) && !PassingCode(code)) {
        // The printer took the command again: the notice of its problem goes.
        EndStateNotice();
    }
    if (silent) {
        // The device fell silent while the command stood refused: nothing
        // is known of it until the device answers again.
        r.nError = kNoAnswer;
        r.uncertain = true;
    }
    return r;
}

std::string TP2DS::RefusalWords() {
    if (link_.nError == kDeviceError) return DeviceErrorText(link_.nErrSub);
    if (link_.nError == kRefused) return ErrorText(kRefused, 0);
    return "";
}

bool TP2DS::TrsLine(const Value& plu, const Value& quantity) {
    auto p = PackScaled(plu, 0, 4);
    auto q = PackScaled(quantity, 3, 4);
    // A negative quantity or one its field cannot hold is not sold.
    if (!p || !q) return false;
    return Message(0x30, {*p, *q});
}

TP2DS::ReceiptStatus TP2DS::ReadReceipt() {
    ReceiptStatus s;
    const hcp::Reply r = link_.Exchange(0x38);
    if (!r.Ok() || r.data.size() < Width(kReceiptState)) return s;
    std::vector<Value> f = Extract(r.data, kReceiptState);
    s.known = true;
    s.open = f[2].Str() != std::string(4, '\xFF');
    s.due = f[0];
    return s;
}

TP2DS::ReceiptStatus TP2DS::AskReceipt(int asks) {
    ReceiptStatus s;
    for (int i = 0; i < asks && !s.known && (i == 0 || !StopRequested()); ++i) s = ReadReceipt();
    return s;
}

DispatchingDriver::ReceiptState TP2DS::TrsInfo() {
    ReceiptStatus s = ReadReceipt();
    return {s.known && s.open, s.due};
}

DispatchingDriver::DeviceView TP2DS::View() {
    // The device tells whether a receipt is open and what is still due on
    // it; it keeps no receipt or line count that this driver could read.
    DeviceView v;
    const ReceiptStatus s = AskReceipt();
    if (!s.known) return v;
    v.answered = true;
    v.open = s.open;
    v.dueCents = s.open ? ToCents(s.due) : 0;
    // Before its first payment a receipt's amount due is what it sold (a
    // receipt takes no sale after a payment).
    // A receipt left open after payments were taken sold those too: as
    // this object followed them, or as the request and the journal tell.
    v.soldCents = v.dueCents;
    if (v.open)
        if (const std::optional<int64_t> paid = PaidOpen(DBLASTOPENING(), v.dueCents)) v.soldCents += *paid;
    // With nothing open, the payments the device took since its last daily
    // report stand for its last receipt: they grow with every receipt it
    // closes.  The same counters tell the last daily report's number.
    if (!v.open && !ReadDay(v.lastZ, v.lastReceipt)) v.lastZ = v.lastReceipt = -1;
    return v;
}

Outcome TP2DS::Sell(const Value& plu, const Value& quantity, int64_t cents, Tally& tally, int& refusal) {
    refusal = 0;
    auto p = PackScaled(plu, 0, 4);
    auto q = PackScaled(quantity, 3, 4);
    if (!p || !q) return Outcome::Refused;  // never sent
    for (int sent = 1;; ++sent) {
        if (StopHoldsStep("30h")) return Outcome::Unknown;
        const hcp::Reply reply = SendPassing(0x30, {*p, *q});
        const Outcome o = reply.Result();
        if (o == Outcome::Refused) refusal = reply.nErrSub;
        if (o == Outcome::Done) {
            // A receipt that takes a sale has taken no payment.
            paidOpen_ = 0;
            paidKnown_ = true;
            tally.due += cents;
            tally.open = true;
        }
        if (o != Outcome::Unknown) return o;
        // Did the device sell it?  Its amount due grew by the line, or not;
        // the state is taken only as the answer to this very question.
        const ReceiptStatus s = AskReceipt(kSettleAsks);
        if (!s.known) return Outcome::Unknown;
        const int64_t now = s.open ? ToCents(s.due) : 0;
        const int64_t grew = now - tally.due;
        // A receipt that was open and is no longer: the device dropped it
        // (a restart), or another device answers.  The verdict is the
        // device's counters' (ReceiptEnded).
        if (tally.open && !s.open) {
            tally = {};
            return Outcome::Unknown;
        }
        if (!tally.open && s.open) paidOpen_ = 0, paidKnown_ = true;
        tally = {s.open, now};
        if (s.open && grew * 2 > cents) {
            paidOpen_ = 0;  // it took a sale: no payment yet
            paidKnown_ = true;
            return Outcome::Done;
        }
        // The device lacks the line: it is sent once more.  A line of no
        // amount leaves no trace in the amount due, so it is never sent twice.
        if (sent == 2 || cents <= 0) return Outcome::Refused;
    }
}

Outcome TP2DS::Pay(int64_t cents, int kind, Tally& tally, bool& answered) {
    answered = false;
    auto amount = PackScaled(Money(cents), 2, 8);
    if (!amount) return Outcome::Refused;
    for (int sent = 1;; ++sent) {
        if (StopHoldsStep("33h")) return Outcome::Unknown;
        const Outcome o = SendPassing(0x33, {*amount, std::string(1, static_cast<char>(kind))}).Result();
        answered = o == Outcome::Done;
        if (o == Outcome::Done) {
            // Payments reaching the amount due close the receipt.
            if (cents >= tally.due) tally.open = false;
            paidOpen_ = tally.open ? paidOpen_ + cents : 0;
            if (!tally.open) paidKnown_ = true;
            tally.due = std::max<int64_t>(0, tally.due - cents);
        }
        if (o != Outcome::Unknown) return o;
        // The payment took effect when the receipt closed or its amount due
        // fell.  A receipt no longer open may also have been dropped by a
        // device that restarted: the caller's verdict asks its counters.
        const ReceiptStatus s = AskReceipt(kSettleAsks);
        if (!s.known) return Outcome::Unknown;
        const int64_t now = s.open ? ToCents(s.due) : 0;
        const bool taken = !s.open || now < tally.due;
        paidOpen_ = s.open ? paidOpen_ + std::max<int64_t>(0, tally.due - now) : 0;
        if (!s.open) paidKnown_ = true;
        tally = {s.open, now};
        if (taken) return Outcome::Done;
        if (sent == 2) return Outcome::Refused;
    }
}

std::optional<int64_t> TP2DS::PaidByRequest(int64_t number, int64_t dueCents) const {
    if (number <= 0) return std::nullopt;
    const std::optional<int64_t> sold = NotedSoldAmount(number);
    if (!sold) return std::nullopt;
    const int64_t paid = *sold - dueCents;
    const StoredPay pay = StoredPayments(number);
    if (paid == 0) return paid;
    if (!pay.given) return std::nullopt;
    if ((pay.card > 0 && paid == pay.card) || (pay.cheque > 0 && paid == pay.card + pay.cheque)) return paid;
    return std::nullopt;
}

std::optional<int64_t> TP2DS::PaidOpen(int64_t number, int64_t dueCents) const {
    if (paidKnown_) return paidOpen_;
    return PaidByRequest(number, dueCents);
}

bool TP2DS::TrsEnd(const Value& cash, const Value& cheque, const Value& card) {
    // Cash last, as a receipt's own payment: the device gives change in cash
    // only, and a card or cheque sent after cash that closed the receipt
    // would be refused by a receipt already paid.
    const std::pair<const Value*, int> pays[] = {{&card, 1}, {&cheque, 2}, {&cash, 0}};
    // The payments taken since the last daily report, read only once an
    // answer went astray: they tell a receipt closed from one dropped.
    std::optional<int64_t> paidBefore;
    {
        int64_t lastZ = -1, paid = -1;
        if (ReadDay(lastZ, paid)) paidBefore = paid;
    }
    for (const auto& [amount, kind] : pays) {
        if (!amount->IsNumber() || ToCents(*amount) <= 0) continue;
        auto a = PackScaled(*amount, 2, 8);
        if (!a || StopHoldsStep("33h")) return false;
        const Outcome o = SendPassing(0x33, {*a, std::string(1, static_cast<char>(kind))}).Result();
        if (o == Outcome::Done) continue;
        if (o == Outcome::Refused) return false;
        // The answer went astray: a receipt the payment closed is paid, one
        // the device dropped (a restart) is not: its payments did not grow.
        const ReceiptStatus s = AskReceipt(kSettleAsks);
        if (!s.known || s.open) return false;
        int64_t lastZ = -1, paid = -1;
        return paidBefore && ReadDay(lastZ, paid) && paid > *paidBefore;
    }
    return true;
}

std::string TP2DS::SyncArticles(int64_t number) {
    bool tookOther = false;
    ArticleWriter writer{
        [this, &tookOther](const Value& plu, const Value& code, const Value& name, const Value& tax,
                           const Value& price) { return PluAddForReceipt(plu, code, name, tax, price, tookOther); },
        [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }, true,
        [](const Value& article) { return RenderList(article); },
        [this](int64_t from, const ReceiptArticle& a) { return FirstFreePlu(from, &a); }};
    // An article found under the PLU the mirror thought free is taken
    // in, and the reading goes on with the next PLU.
    std::string notAdded = SyncReceiptArticles(number, writer);
    for (int again = 0; again < 3 && !notAdded.empty() && tookOther; ++again) {
        tookOther = false;
        notAdded = SyncReceiptArticles(number, writer);
    }
    return notAdded;
}

Value TP2DS::ReadTableForReceipt() {
    quietTableEnd_ = true;
    const Value all = PluGetAll();
    quietTableEnd_ = false;
    return all;
}

bool TP2DS::SellLine(ReceiptRun& run, const StoredLine& l, std::optional<StoredLine>& stale) {
    const int64_t cents = (ToCents(l.price) * ToScaled(l.quantity.Num(), 3) + 500) / 1000;
    // A line of no quantity is never sent.  The boxes of a refusal are held
    // back until it is known whether the driver puts it right itself (an
    // article the device lost).
    BoxHold hold(*this);
    int refusal = 0;
    Outcome o = ToScaled(l.quantity.Num(), 3) == 0 ? Outcome::Refused
                                                   : Sell(l.plu, l.quantity, cents, run.tally, refusal);
    const bool first = !run.tally.open && run.sold == 0;
    // A non-fiscal text the device holds open (left by the keyboard, or by
    // a run that ended inside it) keeps the receipt from opening: it is
    // closed and the sale sent again.
    if (o == Outcome::Refused && first && refusal == kCannotDo && !run.textTried) {
        run.textTried = true;
        if (CloseText()) o = Sell(l.plu, l.quantity, cents, run.tally, refusal);
    }
    // An open receipt refuses sales once a payment was taken (a text cannot
    // be open beside it): an earlier run paid part of it.
    if (o == Outcome::Refused && run.tally.open && refusal == kCannotDo) {
        run.payingBegun = true;
        return false;
    }
    if (o == Outcome::Refused && passingTimedOut_) {
        // Refused for good only when no receipt is open to take it later.
        if (first) run.notes.emplace_back(l.stav.Int(), false);
        run.passing = true;
        return false;
    }
    if (o == Outcome::Refused && first && StopsReceipt(refusal)) {
        run.notes.emplace_back(l.stav.Int(), false);
        run.stopped = refusal;
        return false;
    }
    if (o == Outcome::Unknown) {
        run.silent = true;
        run.vanished = run.sold > 0 && !run.tally.open;
        return false;
    }
    // The device says it has no article under the PLU the mirror gives the
    // line (the sale took no effect): the mirror is stale.
    if (o == Outcome::Refused && !run.reread && refusal == hcp::kNoSuchArticle && MirrorArticle(l.plu)) {
        stale = l;
        hold.handled = true;
        return false;
    }
    run.notes.emplace_back(l.stav.Int(), o == Outcome::Done);
    if (o == Outcome::Done) ++run.sold;
    if (o == Outcome::Refused) run.refused += (run.refused.empty() ? "" : ",") + NTRIM(l.stav);
    return true;
}

void TP2DS::SaleStep(ReceiptRun& run) {
    for (;;) {
        std::optional<StoredLine> stale;  // the line that found the mirror stale
        const bool read =
            ForEachStoredLine(run.number, run.after, [&](const StoredLine& l) { return SellLine(run, l, stale); });
        // Lines that could not be read are not left out of a receipt that
        // closes: it stays open for the next request to finish.
        if (!read && !run.silent) run.storeFault = run.silent = true;
        if (run.silent || !stale) break;
        // The device's table is read and the lines linked again; with no
        // receipt open yet the articles it lacks are programmed and the
        // lines sold from this one on (an open receipt takes no new
        // article: the line is refused, and the next receipt programs it).
        run.reread = true;
        const bool program = !run.tally.open;
        std::string notAdded;
        const bool tableRead = RereadReceiptArticles(
            run.number, [this] { return ReadTableForReceipt(); },
            program ? std::function<std::string()>([&] { return SyncArticles(run.number); }) : nullptr, notAdded);
        run.after = stale->stav.Int() - 1;
        if (tableRead && program) continue;
        run.notes.emplace_back(stale->stav.Int(), false);
        run.refused += (run.refused.empty() ? "" : ",") + NTRIM(stale->stav);
        ++run.after;
    }
    // A commit that fails (a full disk) leaves no transaction open to
    // swallow the receipt's later writes.
    store::SqTransaction together(oSq());
    SaleNotes note;
    for (const auto& [stav, sold] : run.notes) note.Note(run.number, stav, sold);
    together.Commit();
}

std::string TP2DS::Ended(ReceiptRun& run, const ReceiptVerdict& closed, bool closeAnswered) {
    // Which device dropped the receipt it had opened (a restart), or
    // another device on the port: its counters tell.
    const ReceiptVerdict v = ReceiptEnded(run.number, closed, closeAnswered);
    run.silent = v.IsUnknown();
    return v.Text();
}

std::string TP2DS::VerdictStep(ReceiptRun& run) {
    const int64_t number = run.number;
    if (run.storeFault) {
        LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kLinesNotRead);
        return ReceiptVerdict::Unknown(number, kLinesNotRead).Text();
    }
    if (run.vanished) return Ended(run, ReceiptVerdict::Unknown(number, kOutcomeUntold), false);
    if (run.silent) return OutcomeUnknown(number);
    if (run.passing && run.tally.open) {
        // The device holds the receipt open until the printer is put right:
        // the next request finishes it.
        run.silent = true;
        return StaysOpen(number, passingReason_).Text();
    }
    if (run.passing || run.stopped) {
        // Nothing was sold: the device holds no receipt of this request.
        LogLine("Ra\x9Fun " + std::to_string(number) + ": " +
                (run.passing ? passingReason_ : DeviceErrorText(run.stopped)) + ", " + kReceiptNotStarted);
        return ReceiptVerdict::Failed(number, kReceiptNotStarted).Text();
    }

    run.state = AskReceipt(kSettleAsks);
    if (!run.state.known) {
        run.silent = true;
        return OutcomeUnknown(number);
    }
    if (!run.state.open) {
        // A receipt the device took lines into and no longer holds open:
        // dropped, as far as its counters tell.
        if (run.sold > 0) return Ended(run, ReceiptVerdict::Unknown(number, kOutcomeUntold), false);
        // No line was sold: the device holds no receipt of this request,
        // and the answer names the lines it refused.
        return (run.refused.empty() ? ReceiptVerdict::Failed(number, kReceiptNotStarted)
                                    : ReceiptVerdict::NoneSold(number, run.refused))
            .Text();
    }
    run.tally = {true, ToCents(run.state.due)};
    return "";
}

std::string TP2DS::PayStep(ReceiptRun& run) {
    const int64_t number = run.number;
    const int64_t due = run.tally.due;
    // A receipt that took a sale in this run had taken no payment before.
    if (run.sold > run.held) run.paidBefore = 0;
    // Only what the device still shows due, in the request's kinds: a kind
    // it took already is not paid again; cash covers payments given short.
    // A receipt whose earlier payments are not known (its payment began,
    // yet nothing is known to be paid) is paid its amount due in cash: no
    // kind is paid twice.
    const bool paidUnknown = run.payingBegun && run.paidBefore.value_or(0) <= 0;
    const StillDue still =
        PaymentsStillDue(paidUnknown ? StoredPay{} : run.pay, PaymentOrder(), run.paidBefore.value_or(0), due);
    const int64_t cash = still.pay.cash, cheque = still.pay.cheque, card = still.pay.card;
    run.answer = ReceiptVerdict::Closed(number);
    if (!run.pay.given || paidUnknown)
        run.answer.CashPaid(due);
    else if (still.cashAdded > 0)
        run.answer.CashAdded(still.cashAdded);
    // The device gives change in cash only and takes no payment once the
    // receipt is closed: card, then cheque, each at most what is still due,
    // and cash last, so the payment that closes the receipt is the last
    // one sent.  A refused payment stops the later ones.
    const std::pair<int64_t, int> pays[] = {{card, 1}, {cheque, 2}, {cash, 0}};
    run.closeAnswered = false;
    for (const auto& [cents, kind] : pays) {
        if (cents <= 0 || !run.tally.open) continue;
        bool answered = false;
        const Outcome o = Pay(kind == 0 ? cents : std::min(cents, run.tally.due), kind, run.tally, answered);
        if (o == Outcome::Unknown) run.silent = true;
        if (o == Outcome::Refused && passingTimedOut_ && run.tally.open) {
            run.silent = true;
            return StaysOpen(number, passingReason_).Text();
        }
        if (o != Outcome::Done) break;
        run.closeAnswered = answered;
    }
    return "";
}

std::string TP2DS::CloseStep(ReceiptRun& run) {
    const int64_t number = run.number;
    // Whatever is still due is paid in cash: no receipt of this request is
    // left open.
    if (!run.silent) {
        run.state = AskReceipt(kSettleAsks);
        run.silent = !run.state.known;
    }
    if (run.silent) return OutcomeUnknown(number);
    if (run.state.open) {
        // A payment that met a passing state outlasting its wait leaves it
        // open for the request to wait on (NotClosed).
        const ReceiptVerdict finished = FinishInCash(number, run.answer, run.refused);
        if (finished.IsUnknown() && passingTimedOut_) run.silent = true;
        return finished.IsClosed() ? Ended(run, finished, true) : finished.Text();
    }
    // T only for a receipt this device shows it closed.
    return Ended(run, run.answer.Refused(run.refused), run.closeAnswered);
}

std::string TP2DS::SellAndClose(ReceiptRun& run) {
    run.sold = run.held = run.after;
    SaleStep(run);
    return RunSteps({[&] { return VerdictStep(run); }, [&] { return PayStep(run); }, [&] { return CloseStep(run); }});
}

std::string TP2DS::ResumeReceipt(int64_t number, int64_t sold) {
    // The device's open receipt holds the first `sold` lines: the others
    // are sold, then it is paid as stored and closed.
    const ReceiptStatus s = AskReceipt(kSettleAsks);
    if (!s.known || !s.open || sold < 0) return "";
    ReceiptRun run;
    run.number = number;
    run.after = sold;
    run.pay = StoredPayments(number);
    run.tally = {true, ToCents(s.due)};
    // The payments the device took before it was left open are not paid
    // again: as this object followed them, else as the request and the
    // journal tell (the program started anew).
    run.paidBefore = PaidOpen(number, ToCents(s.due));
    if (run.paidBefore) paidOpen_ = *run.paidBefore, paidKnown_ = true;
    // The lines the device holds are noted sold (an earlier run may have
    // been cut off before it noted them), so that what the journal says
    // was sold follows the device.
    if (sold > 0) NoteHeldLines(number, sold);
    const std::string answer = SellAndClose(run);
    NoteReceipt(number, answer);
    return answer;
}

std::string TP2DS::StoreStep(const Value& trsId, const Value& lines, ReceiptRun& run) {
    ReceiptLines& receipt = run.receipt;
    const bool nameOnly = CpNaziv == "NAZIV";
    ReceiptRules rules{nullptr, [](const Value& fields) { return RenderList(fields); }};
    // The device has no return line: a negative quantity cannot be sold,
    // and leaving it out would charge more than the receipt says.
    rules.checkLine = [](const Value& f) -> std::string {
        if (f.At(1).Str() == "PRO" && IsNumberOrBlank(f.At(5).Str()) && ParseNumber(f.At(5).Str()).Num() < 0)
            return "PFI;F;Nevalidna kolicina:" + RenderList(f);
        return "";
    };
    // The name as the device holds it (its look-alikes for what its sets
    // lack).
    std::string answer = ReadFittingReceipt(lines, DeviceArticleName(nameOnly, CpLen, hcp::DeviceLetters),
                                            FitLimits(), receipt, rules);
    if (!answer.empty()) return answer;
    // A port that went away and could not be opened again refuses the
    // receipt before it is stored, in the words of the box shown for it.
    if (PortMissing()) return ReceiptFailed(0, kPortUnreachable);
    if (!oComm || !oComm->IsOpen()) return "PFI;F;COM port nije otvoren";

    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (number <= 0) return ReceiptFailed(0, kReceiptNotStored);
    run.number = number;

    answer = CheckSellableReceipt(number, receipt.items, kTwoPrices);
    // Once the program is to end no receipt is begun.
    if (answer.empty() && StopRequested()) answer = ReceiptFailed(number, kStoppedNotStarted);
    return answer;
}

std::string TP2DS::NotStarted(ReceiptRun& run) {
    // Before the first sale opens the receipt every question has to be
    // answered: a device that cannot be reached (its port gone, or silent)
    // is sold nothing, and the answer names why, never an article refused.
    run.silent = true;
    return ReceiptFailed(run.number, NoAnswerReason() + ", fiskalni isecak nije zapocet");
}

std::string TP2DS::HeldStep(ReceiptRun& run) {
    // Nothing is sold into a receipt an earlier request left open (nor is
    // an article programmed while it is open).
    const ReceiptStatus state = AskReceipt();
    if (!state.known) return NotStarted(run);
    if (state.open && SettleHeldReceipt() == Held::Stuck)
        return "PFI;F;" + std::to_string(run.number) + ";Zadnji fiskalni racun nije zatvoren";
    return "";
}

std::string TP2DS::ArticleStep(ReceiptRun& run) {
    const int64_t number = run.number;
    quietTableEnd_ = true;
    const bool follows = MirrorFollowsDevice();
    quietTableEnd_ = false;
    if (PortGone()) return NotStarted(run);
    if (!follows) return ReceiptFailed(number, kMirrorNotRead);
    if (const std::string notAdded = SyncArticles(number); !notAdded.empty())
        return Unanswered() ? NotStarted(run) : ReceiptFailed(number, kArticleNotWritten + notAdded);
    if (int64_t left = UnsyncedLines(number); left > 0)
        return Unanswered() ? NotStarted(run) : ReceiptFailed(number, UnsyncedText(left));
    // The device sells at the price and tax group it holds: an article
    // changed on its keyboard is put right first.
    if (const int64_t wrong = PutArticlesRight(number); wrong != 0)
        return wrong < 0 ? NotStarted(run) : ReceiptFailed(number, UnsyncedText(wrong));
    return "";
}

std::string TP2DS::OpenStep(ReceiptRun& run, const Value& trsId) {
    const int64_t number = run.number;
    const Value& info = run.receipt.info;
    // A non-fiscal text left open is closed before the receipt begins.
    if (textOpen_ && !CloseText())
        return Unanswered() ? NotStarted(run)
                            : ReceiptFailed(number, (passingTimedOut_ ? passingReason_ : std::string(kTextStaysOpen)) +
                                                        ", fiskalni isecak nije zapocet");
    run.header = info.Len() > 0;
    if (run.header)
        SetAdv(info);
    else if (headerLeft_)
        headerLeft_ = !SetAdv(Value::NewArray());
    // The first sale opens the receipt: only once the drawer and the
    // device's state for the journal were answered.
    TrsHdr();
    const DeviceView before = Unanswered() ? DeviceView{} : View();
    if (!before.answered || Unanswered()) return NotStarted(run);
    // The program is to end: nothing is sold.
    if (StopRequested()) return ReceiptFailed(number, kStoppedNotStarted);
    if (!JournalOpening(number, trsId, before))
        return "PFI;F;" + std::to_string(number) + ";Racun nije moguce upisati u dnevnik";
    return "";
}

std::string TP2DS::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptRun run;
    std::string answer = StoreStep(trsId, lines, run);
    // Refused before it was stored: nothing to note.
    if (run.number <= 0) return answer;
    if (answer.empty()) answer = HeldStep(run);
    if (answer.empty()) answer = ArticleStep(run);
    if (answer.empty()) answer = OpenStep(run, trsId);
    if (answer.empty()) {
        run.pay = PaymentsOf(run.receipt);
        answer = SellAndClose(run);
    }
    // The header lines are this receipt's alone.
    if (run.header) headerLeft_ = run.silent || !SetAdv(Value::NewArray());
    NoteReceipt(run.number, answer);
    return answer;
}

}  // namespace tervan
