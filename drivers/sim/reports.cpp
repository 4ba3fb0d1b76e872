// The simulated X (cross-section, kind "P") and Z (daily, kind "D")
// reports, computed from the stored receipts since the latest stored
// report of the same kind.
//
// Report values, 16 elements: date, time "hh:mm:ss", report number, total,
// cash (total minus cheque and card), cheque, card, then the turnover of
// tax groups 0 to 8.  A Z report takes the number after the last one; an X
// report keeps the number of the last X report (1 while there is none).
#include "base/clock.h"
#include "core/process.h"
#include "drivers/sim/ttest.h"
#include "store/receipt_lines.h"
#include "store/store.h"

namespace tervan {

namespace {

Value OrZero(const Value& v) { return v.IsNumber() ? v : Value(0); }

}  // namespace

Value TTest::Report(const Value& trsId, const std::string& kind) {
    // The latest report of the kind, as one row: its number and the moment
    // the receipts are counted from.
    const StoredReport latest = LatestReportOf(kind);
    const Value last = latest.number;
    std::string date = latest.date, time = latest.time;
    if (date.empty()) date = "1970-01-01";
    if (time.empty()) time = "00:00:00";
    const std::string stamp = date + " " + time;

    const bool known = last.IsNumber() && last.Num() != 0;
    const Value number = !known ? Value(1) : kind == "D" ? last + Value(1) : last;

    const WallTime now = Clock::Get().Wall();
    Array values{Value(now.date), Value(now.TimeText()), number};
    values.resize(16, Value(0));

    const StoredTurnover pays = TurnoverSince(stamp);
    values[3] = OrZero(pays.total);
    values[4] = OrZero(pays.cash);
    values[5] = OrZero(pays.cheque);
    values[6] = OrZero(pays.card);

    ForEachTaxTurnover(stamp, [&](const Value& group, const Value& amount) {
        const double g = group.Num();
        if (group.IsNumber() && g >= 0 && g <= 8 && g == static_cast<double>(static_cast<int>(g)))
            values[static_cast<size_t>(g) + 7] = OrZero(amount);
    });

    Value report = Value::NewArray(values);
    // A report that could not be stored is not reported as made.
    if (DBIZVESTAJ(trsId, Value(kind), report) <= 0) return Value::NewArray();
    return report;
}

}  // namespace tervan
