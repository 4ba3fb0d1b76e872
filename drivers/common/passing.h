// The receipt pieces every family shares around the device's own states:
//
//  - a refusal the device explains (paper out, cover open, lever or head up)
//    is a state that passes: the step is waited out, bounded by the
//    driver's paper wait, and sent again once the device shows the state
//    cleared (WaitOutPassing).  When the wait runs out inside a receipt the
//    receipt stays open on the device, and the family's answer names the
//    device's reason and that the receipt stays open to be finished
//    (StaysOpen), its outcome not yet known: the dispatcher goes on waiting
//    for it (DispatchingDriver::AwaitReceipt) and the request is answered
//    once the device finishes it;
//  - such a state is told in a notice that holds nothing (StateNotice),
//    taken down when it passes, never in a box that waits for the operator;
//  - a settle or a resumed payment pays only what the device still shows
//    due, in the request's payment kinds: the kinds the device already
//    took, in the order the family sends them, are not paid again
//    (PaymentsStillDue).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/message.h"
#include "drivers/common/answers.h"
#include "drivers/common/outcome.h"
#include "store/receipt_lines.h"

namespace tervan {

// ---- a passing refusal ------------------------------------------------------

// What the device shows when asked while a passing refusal is waited out.
enum class DeviceShows {
    Passing,  // the state still holds (the paper is still out, ...)
    Cleared,  // the state is gone: the step may be sent again
    Silent,   // the device did not answer
};

// What a family tells the wait.
struct PassingHooks {
    // Whether the refusal just heard is a passing state; `reason` gets the
    // device's words for it.
    std::function<bool(std::string& reason)> passing;
    // Asks the device's state (one question that changes nothing).
    std::function<DeviceShows()> ask;
    // Sends the refused step again and tells how it came out.
    std::function<Outcome()> resend;
    // Told once the device shows the state cleared (may be empty).
    std::function<void()> passed = {};
};

// How the step ended after its passing refusals were waited out.
struct Passed {
    Outcome outcome = Outcome::Refused;
    // The wait ran out (its limit, or the program's end) with the state
    // still holding: the step was not carried out, `reason` says why.
    bool timedOut = false;
    std::string reason;
};

// The step came out as `first`.  While it is refused with a passing state
// the device is asked every `poll` until the state clears, and the step is
// sent again; the whole wait is bounded by `limit` from the call (elapsed
// monotonic time) and ends at once when the program or the work is to end
// (the pauses between the questions are PauseWork's, base/stop.h): then
// the step is not sent again, also when the state has just cleared.  A
// device that falls silent while asked ends it as Unknown.  Any other
// refusal is the step's outcome.
Passed WaitOutPassing(Outcome first, const PassingHooks& hooks, Millis limit, Millis poll = Millis(500));

// Keeps for the step's caller what the wait left: when it ran out with the
// state still holding (`passed.timedOut`), `timedOut` is set and `reason`
// gets the device's words; otherwise both stay as they were (a family
// clears them before the step).  Whether the wait ran out.
bool KeepOutlasted(const Passed& passed, bool& timedOut, std::string& reason);

// The answer of stored receipt `number` whose step stayed refused with the
// passing state `reason` when the wait ran out: the device holds it open,
// to be finished once the state passes.  Its text ends as every answer of
// an outcome not yet known, so that the receipt is settled from the device:
// the dispatcher waits on for it and never answers it so.
ReceiptVerdict StaysOpen(int64_t number, const std::string& reason);

// The text after the reason in StaysOpen.
inline constexpr const char* kStaysOpen = "racun ostaje otvoren i bice zavrsen, ishod nepoznat";

// ---- a state told without holding the work ----------------------------------

// A state of the device the driver waits out by itself (paper out, the
// cover open, its article table read again, a receipt that waits for the
// device): the operator is told in a notice that does not wait (Box::wait
// false), shown once while the state lasts (another text takes its place)
// and taken back when the state passes (End).
class StateNotice {
public:
    void Show(Box box);
    void End();
    bool Up() const { return notice_ != 0; }

private:
    uint64_t notice_ = 0;
    std::string text_;
};

// ---- what is still to pay -----------------------------------------------------

// The payment kinds of a request.
enum class PayKind { Cash, Cheque, Card };

// The payments that finish a receipt.
struct StillDue {
    StoredPay pay;           // what to send now, per kind
    int64_t cashAdded = 0;   // cash added for payments given short of the amount due
};

// What receipt payments `request` still have to pay once the device took
// `paidCents` of them, sent in `order` (the kinds as the family sends
// them), and shows `dueCents` still due: the kinds the device took are
// dropped in that order (a kind partly taken keeps its remainder), and
// cash covers what the rest falls short of the amount due.  A request
// without payments pays the whole amount due in cash (cashAdded 0).
StillDue PaymentsStillDue(const StoredPay& request, std::span<const PayKind> order, int64_t paidCents,
                          int64_t dueCents);

}  // namespace tervan
