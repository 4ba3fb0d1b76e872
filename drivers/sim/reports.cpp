// The simulated X (cross-section, kind "P") and Z (daily, kind "D")
// reports, computed from the stored receipts since the latest stored
// report of the same kind.
//
// The receipts counted are those numbered after the last receipt the
// latest report of the kind counted.
//
// Report values, 16 elements: date, time "hh:mm:ss", report number, total,
// cash (total minus cheque and card), cheque, card, then the turnover of
// tax groups 0 to 8.  A Z report takes the number after the last one; an X
// report keeps the number of the last X report (1 while there is none).
#include "base/clock.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "drivers/sim/ttest.h"
#include "store/receipt_lines.h"
#include "store/store.h"

namespace tervan {

namespace {

Value OrZero(const Value& v) { return v.IsNumber() ? v : Value(0); }

}  // namespace

Value TTest::Report(const Value& trsId, const std::string& kind) {
    // The latest report of the kind, as one row: its number and the last
    // receipt it counted.  The receipts after that one count now, as a
    // device counts its own: a clock set back (the end of summer time)
    // changes nothing.  A report stored without its count counts up to
    // the receipts stored by its date and time.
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

    std::optional<int64_t> after = latest.record == 0 ? std::optional<int64_t>(0) : SimReportCovered(latest.record);
    if (!after) after = LastReceiptUpTo(stamp);
    const std::optional<int64_t> upto = LastStoredReceipt();
    // Receipts that cannot be counted make no report.
    if (!after || !upto) return Value::NewArray();

    const StoredTurnover pays = TurnoverOf(*after, *upto);
    values[3] = OrZero(pays.total);
    values[4] = OrZero(pays.cash);
    values[5] = OrZero(pays.cheque);
    values[6] = OrZero(pays.card);

    ForEachTaxTurnoverOf(*after, *upto, [&](const Value& group, const Value& amount) {
        const double g = group.Num();
        if (group.IsNumber() && g >= 0 && g <= 8 && g == static_cast<double>(static_cast<int>(g)))
            values[static_cast<size_t>(g) + 7] = OrZero(amount);
    });

    Value report = Value::NewArray(values);
    // The report and the last receipt it counted land together; a report
    // that could not be stored is not reported as made.
    const SqLiteRef db = oSq();
    int64_t stored = 0;
    if (!db || !store::CommitInBetween(db, [&] {
            store::SqTransaction tx(db);
            if (!tx.Begun()) return false;
            const int64_t record = WriteReportRows(trsId, Value(kind), report, Value());
            if (record == 0 || !SimRecordReportCovered(record, *upto) || !tx.Commit()) return false;
            stored = record;
            return true;
        }) || stored == 0)
        return Value::NewArray();
    return report;
}

}  // namespace tervan
