// Reports, as "ADMIN": cross-section (X, "#z" 1) and daily (Z, "#z" 0)
// with the device's nine totals read before, period ("#o") and articles
// ("#a").  The device clock is read first: a report whose date is not
// known could not be stored, so it is not made.
#include "base/log.h"
#include "base/settings.h"
#include "core/numconv.h"
#include "drivers/telefonia/bingo.h"
#include "store/store.h"

namespace tervan {

Figures TBingo::Totals(const Value& trsId, bool cross) {
    Session s(*this, "ADMIN", true);
    if (!s.ok()) return Value::NewArray();
    const ClockReading clock = GetClk(false);
    if (!clock.ok || clock.date.Blank()) return Value::NewArray();
    // Totals that could not be read are not stored as zeros.
    const auto before = ReadTotals();
    if (!before) return Value::NewArray();
    Array values{Value(clock.date), Value(clock.time), Value(0), Value(0)};
    values.resize(16, Value(0));
    int64_t sum = 0;
    for (size_t i = 0; i < 9; ++i) {
        sum += (*before)[i];
        values[7 + i] = Money((*before)[i]);
    }
    values[3] = Money(sum);
    Value report = Value::NewArray(values);
    if (cross) {
        const Outcome x = StepOutcome("#z", {{'^', "1"}});
        if (x == Outcome::Done) {
            DBIZVESTAJ(trsId, Value("P"), report);
            return report;
        }
        return x == Outcome::Unknown ? Figures::Unknown() : Figures(Value::NewArray());
    }
    DeviceView day;
    day.answered = true;
    day.dayCents = sum;
    PendingReport pending;
    if (JournalReport(trsId, report, day, pending) == 0) return Value::NewArray();
    for (int sent = 1;; ++sent) {
        const Outcome z = StepOutcome("#z", {{'^', "0"}});
        if (z == Outcome::Done) {
            if (!StoreReport(pending)) LogLine("TBingo: dnevni izvestaj nije upisan");
            return report;
        }
        if (z == Outcome::Refused) {
            CloseReport(pending, false);  // refused
            return Value::NewArray();
        }
        // The answer went astray: the totals read again tell whether it ran.
        DeviceView now;
        now.dayCents = TotalsSum();
        now.answered = now.dayCents >= 0;
        const ReportRan ran = DailyReportRan(pending, now);
        if (ran == ReportRan::Yes) {
            if (!StoreReport(pending)) LogLine("TBingo: dnevni izvestaj nije upisan");
            return report;
        }
        if (ran == ReportRan::No && sent == 1) continue;  // it did not run: asked once more
        if (ran == ReportRan::No) {
            CloseReport(pending, false);
            return Value::NewArray();
        }
        LogLine("TBingo: dnevni izvestaj, ishod nepoznat");
        if (now.answered)
            CloseReport(pending, true);  // an empty day: cleared and unchanged look alike
        else
            LeaveReportOpen();
        return Figures::Unknown();
    }
}

Done TBingo::Printed(Outcome o) {
    // A cross-section, period or article report changes nothing the device
    // tells: whether it printed after a lost answer cannot be known.
    if (o == Outcome::Done) return true;
    return o == Outcome::Unknown ? Done::Unknown() : Done(false);
}

std::optional<TBingo::Nine> TBingo::ReadTotals() {
    bool got = Message("$t");
    if (!got && (nError == 43 || ReplyLost())) got = Message("$t");  // a question may be asked again
    if (!got) return std::nullopt;
    const Value totals = Extract(std::vector<std::string>(9, "N"));
    Nine out{};
    for (size_t i = 0; i < 9; ++i) out[i] = ToScaled(totals.At(i + 1).Num(), 0);
    return out;
}

Done TBingo::PerRep(const Value& trsId, const Date& from, const Date& to) {
    if (from.Blank() || to.Blank()) return false;
    Session s(*this, "ADMIN", true);
    if (!s.ok()) return false;
    const ClockReading clock = GetClk(false);
    if (!clock.ok || clock.date.Blank()) return false;
    bingo::Fields f = {{'^', "1"}};
    for (const Date& d : {from, to}) {
        const std::string ymd = d.Dtos();
        f.push_back({'^', ymd.substr(2, 2)});
        f.push_back({'^', ymd.substr(4, 2)});
        f.push_back({'^', ymd.substr(6, 2)});
    }
    if (const Outcome o = StepOutcome("#o", f); o != Outcome::Done) return Printed(o);
    DBIZVESTAJ(trsId, Value("R"), Value::NewArray({Value(clock.date), Value(clock.time), Value(0), Value(0)}),
               Value("Za period " + DateToText(from) + " do " + DateToText(to)));
    return true;
}

Done TBingo::ArtRep(const Value& trsId) {
    Session s(*this, "ADMIN", true);
    if (!s.ok()) return false;
    const ClockReading clock = GetClk(false);
    if (!clock.ok || clock.date.Blank()) return false;
    if (const Outcome o = StepOutcome("#a", {{'^', "5"}, {'^', "1"}}); o != Outcome::Done) return Printed(o);
    DBIZVESTAJ(trsId, Value("A"), Value::NewArray({Value(clock.date), Value(clock.time), Value(0), Value(0)}));
    return true;
}

}  // namespace tervan
