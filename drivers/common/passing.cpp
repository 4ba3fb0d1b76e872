/*
 * These helpers carry a receipt over a device state that passes: they wait and send the refused
 * step again, keep a notice up meanwhile, and work out what remains to be paid. The device is
 * reached only through the caller's hooks, so the wait itself knows no protocol.
 */
#include "drivers/common/passing.h"

#include <algorithm>

#include "base/log.h"
#include "base/stop.h"

namespace tervan {

Passed WaitOutPassing(Outcome first, const PassingHooks& hooks, Millis limit, Millis poll) {
    Clock& clock = Clock::Get();
    // The deadline is set once for the whole call; a step refused again after a resend gets only
    // the time that is left.
    const MonoTime deadline = clock.Mono() + limit;
    Passed result;
    result.outcome = first;
    std::string reason;
    while (result.outcome == Outcome::Refused && hooks.passing(reason)) {
        result.reason = reason;
        // Asked until the state clears; every wait ends.
        for (;;) {
            // Checked before the question, so a limit of 0 asks nothing. With limit 2000, poll 500
            // and instant answers, the device is asked at 0, 500, 1000 and 1500, and the wait ends
            // at 2000.
            if (StopRequested() || clock.Mono() >= deadline) {
                result.timedOut = true;
                LogLine("Uredjaj: " + reason + ", cekanje isteklo");
                return result;
            }
            const DeviceShows shows = hooks.ask();
            if (shows == DeviceShows::Silent) {
                result.outcome = Outcome::Unknown;
                return result;
            }
            if (shows == DeviceShows::Cleared) {
                if (hooks.passed) hooks.passed();
                break;
            }
            PauseWork(poll);
        }
        // The state passed, but the program is to end: the step is not
        // begun again (the receipt's settle finishes it).
        if (StopRequested()) {
            result.timedOut = true;
            LogLine("Uredjaj: " + reason + ", cekanje prekinuto");
            return result;
        }
        // A new refusal goes back to the outer loop, where hooks.passing judges it afresh, as the
        // device may now name another state.
        result.outcome = hooks.resend();
    }
    return result;
}

bool KeepOutlasted(const Passed& passed, bool& timedOut, std::string& reason) {
    if (!passed.timedOut) return false;
    timedOut = true;
    reason = passed.reason;
    return true;
}

void StateNotice::Show(Box box) {
    // Callers may repeat Show on every poll: the same text changes nothing while its notice is up.
    if (notice_ != 0 && box.text == text_) return;
    box.wait = false;
    box.notice = NewNoticeId();
    WithdrawNotice(notice_);
    notice_ = box.notice;
    text_ = box.text;
    ShowBox(box);
}

void StateNotice::End() {
    WithdrawNotice(notice_);
    notice_ = 0;
    text_.clear();
}

ReceiptVerdict StaysOpen(int64_t number, const std::string& reason) {
    return ReceiptVerdict::Unknown(number, reason + ", " + kStaysOpen);
}

// Example: cash 500, card 1000, order cash then card, 700 paid, 900 due. Cash drops to 0, the
// other 200 comes off the card and leaves 800, and 100 is added as cash. A rest above the amount
// due is not cut down.
StillDue PaymentsStillDue(const StoredPay& request, std::span<const PayKind> order, int64_t paidCents,
                          int64_t dueCents) {
    StillDue out;
    const int64_t due = std::max<int64_t>(dueCents, 0);
    if (!request.given) {
        out.pay.cash = due;
        out.pay.given = true;
        return out;
    }
    out.pay = request;
    // The device took the kinds in the order they were sent: those come off
    // first, each kind at most its own amount.
    int64_t taken = std::max<int64_t>(paidCents, 0);
    for (const PayKind kind : order) {
        int64_t& amount = kind == PayKind::Cash ? out.pay.cash : kind == PayKind::Cheque ? out.pay.cheque : out.pay.card;
        if (amount <= 0) continue;
        const int64_t off = std::min(amount, taken);
        amount -= off;
        taken -= off;
    }
    const int64_t rest = out.pay.cash + out.pay.cheque + out.pay.card;
    if (rest < due) {
        out.cashAdded = due - rest;
        out.pay.cash += out.cashAdded;
    }
    return out;
}

}  // namespace tervan
