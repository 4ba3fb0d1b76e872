// What the simulated device remembers (tables test_fp and test_fp_stanje,
// see ttest.h): its status, its open receipt, its last numbers, its
// identity, and the payment that closes a receipt.
#include "base/clock.h"
#include "core/numconv.h"
#include "core/process.h"
#include "drivers/sim/ttest.h"
#include "store/receipt_lines.h"
#include "store/store.h"

namespace tervan {

void TTest::PrintStep() {
    if (printMs_ > 0) Clock::Get().Sleep(Millis(printMs_));
}

DispatchingDriver::DeviceView TTest::View() {
    DeviceView v;
    if (!EnsureMemory() || SimSilent()) return v;
    v.answered = true;
    const SimHeld held = SimHeldReceipt();
    if (held.open) {
        v.open = true;
        v.soldCents = held.soldCents;
        v.dueCents = held.soldCents - held.paidCents;
        if (held.lines >= 0) v.lines = held.lines;
    }
    v.lastReceipt = SimLastClosed();
    const Value lastZ = HighestReportNumber("D");
    v.lastZ = lastZ.IsNumber() ? lastZ.Int() : 0;
    return v;
}

DispatchingDriver::ReceiptState TTest::TrsInfo() {
    const DeviceView v = View();
    if (!v.open) return {};
    return {true, Money(v.dueCents)};
}

bool TTest::TrsEnd(const Value& cash, const Value& cheque, const Value& card) {
    if (!EnsureMemory() || SimSilent()) return false;
    const std::optional<int64_t> open = SimLatestOpen();
    if (!open) return true;  // nothing to pay
    PrintStep();
    // Paid in full, the receipt closes.
    return SimPay(*open, ToCents(cash) + ToCents(cheque) + ToCents(card));
}

DispatchingDriver::Identity TTest::GetSts() {
    Identity id;
    if (!EnsureMemory()) return id;
    const SimIdentity held = SimIdentityOf();
    if (held.known) {
        id.ok = true;
        id.taxNumber = held.taxNumber;
        id.fiscalMemory = held.fiscalMemory;
    }
    return id;
}

}  // namespace tervan
