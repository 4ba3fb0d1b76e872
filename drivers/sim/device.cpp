// What the simulated device remembers (tables test_fp and test_fp_stanje,
// see ttest.h): its status, its open receipt, its last numbers, its
// identity, and the payment that closes a receipt.
#include "base/clock.h"
#include "core/numconv.h"
#include "core/process.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"

namespace tervan {

namespace {

bool Silent() {
    const Value v = SQGET(oSq(), Value("select tih from test_fp_stanje where id=1;"));
    return v.IsNumber() && v.Int() != 0;
}

int64_t OrZero(const Value& v) { return v.IsNumber() ? v.Int() : 0; }

}  // namespace

void TTest::PrintStep() {
    if (printMs_ > 0) Clock::Get().Sleep(Millis(printMs_));
}

DispatchingDriver::DeviceView TTest::View() {
    DeviceView v;
    if (!EnsureMemory() || Silent()) return v;
    v.answered = true;
    auto t = SQUSE(oSq(), Value("select f.stavke, f.iznos, f.placeno, s.bez_stavki from test_fp f, test_fp_stanje s "
                                "where f.zatvoren=0 and s.id=1 order by f.fp_broj desc limit 1;"));
    if (!t->Empty()) {
        v.open = true;
        v.soldCents = OrZero(t->Get(Value("iznos")));
        v.dueCents = v.soldCents - OrZero(t->Get(Value("placeno")));
        if (OrZero(t->Get(Value("bez_stavki"))) == 0) v.lines = OrZero(t->Get(Value("stavke")));
    }
    SQCLOSE(t);
    v.lastReceipt = OrZero(SQGET(oSq(), Value("select max(fp_broj) from test_fp where zatvoren=1;")));
    v.lastZ = OrZero(SQGET(oSq(), Value("select max(bi) from izv where tip='D';")));
    return v;
}

DispatchingDriver::ReceiptState TTest::TrsInfo() {
    const DeviceView v = View();
    if (!v.open) return {};
    return {true, Money(v.dueCents)};
}

bool TTest::TrsEnd(const Value& cash, const Value& cheque, const Value& card) {
    if (!EnsureMemory() || Silent()) return false;
    const Value open = SQGET(oSq(), Value("select max(fp_broj) from test_fp where zatvoren=0;"));
    if (!open.IsNumber()) return true;  // nothing to pay
    PrintStep();
    const int64_t paid = ToCents(cash) + ToCents(cheque) + ToCents(card);
    // Paid in full, the receipt closes.
    return oSq()->Exec(Value("update test_fp set placeno=placeno+" + std::to_string(paid) +
                             ", zatvoren=(placeno+" + std::to_string(paid) + ">=iznos) where fp_broj=" +
                             NTRIM(open) + ";")) == SQ_OK;
}

DispatchingDriver::Identity TTest::GetSts() {
    Identity id;
    if (!EnsureMemory()) return id;
    auto t = SQUSE(oSq(), Value("select tih, pib, fm from test_fp_stanje where id=1;"));
    if (!t->Empty() && OrZero(t->Get(Value("tih"))) == 0) {
        id.ok = true;
        id.taxNumber = Value(t->Get(Value("pib")).Str());
        id.fiscalMemory = Value(t->Get(Value("fm")).Str());
    }
    SQCLOSE(t);
    return id;
}

}  // namespace tervan
