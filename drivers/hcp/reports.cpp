// Reports.  Each one takes its date and time from the device's clock and
// is stored under the command's transaction number.
//
//   56h  read the counters   reply 100 bytes: report number(4), nine turnover
//                            amounts(8 each, para), cash(8), card(8), cheque(8)
//   59h  cross-section (X) report
//   58h  daily (Z) report
//   5Ah  period report       first day(8), last day(8): device time stamps of midnight
//
// Report values (as stored): date, time, report number, total, cash,
// cheque, card, the nine turnover amounts.
#include <cstdio>

#include "base/log.h"
#include "base/stop.h"
#include "drivers/hcp/tp2ds.h"
#include "store/store.h"

namespace tervan {

using namespace hcp;

namespace {

const std::vector<Field> kCounters = {{4, 'N'},    {8, 'N', 2}, {8, 'N', 2}, {8, 'N', 2}, {8, 'N', 2},
                                      {8, 'N', 2}, {8, 'N', 2}, {8, 'N', 2}, {8, 'N', 2}, {8, 'N', 2},
                                      {8, 'N', 2}, {8, 'N', 2}, {8, 'N', 2}};

std::string Shown(const Date& d) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d.%02d.%04d", d.Day(), d.Month(), d.Year());
    return s;
}

// The report values from the clock and the counters of a 56h reply.
Value ReportValues(const Date& date, const std::string& time, const std::string& reply) {
    std::vector<Value> c = Extract(reply, kCounters);  // c[0] is counter 1
    Value record = Value::NewArray({Value(date), Value(time), c[0], c[10] + c[11] + c[12], c[10],
                                    c[12], c[11]});
    for (size_t i = 1; i <= 9; ++i) record.Arr()->push_back(c[i]);
    return record;
}

}  // namespace

Figures TP2DS::InterSec(const Value& trsId) {
    // Without the device's clock the report could not be stored: it is not made.
    ClockReading clock = GetClk();
    if (!clock.ok) return Value::NewArray();
    if (!Message(0x56) || link_.cBuffer.size() < Width(kCounters)) return Value::NewArray();
    Value record = ReportValues(clock.date, clock.time, link_.cBuffer);
    // Paper out or the head lifted is waited out and the report asked again.
    if (!SendPassing(0x59, {}).Ok()) {
        // No counter moves with an X report: when its answer went astray
        // nothing the device holds tells whether it printed.
        if (link_.Uncertain()) return Figures::Unknown();
        return Value::NewArray();
    }
    DBIZVESTAJ(trsId, Value("P"), record);
    return record;
}

std::optional<int64_t> TP2DS::ReportNumber(int asks) {
    for (int i = 0; i < asks && !StopRequested(); ++i)
        if (Message(0x56) && link_.cBuffer.size() >= Width(kCounters))
            return Extract(link_.cBuffer, kCounters)[0].Int();
    return std::nullopt;
}

std::optional<int64_t> TP2DS::AwaitReportNumber() {
    Clock& clock = Clock::Get();
    const MonoTime deadline = clock.Mono() + reportWait_;
    const bool quiet = link_.quietSilence;
    link_.quietSilence = true;
    std::optional<int64_t> number;
    while (!(number = ReportNumber(1)) && !StopRequested() && !PortGone()) {
        // A pause between the questions, so that a device that takes them
        // in while it prints is not handed more than a few.
        const MonoTime next = clock.Mono() + reportAskPause_;
        if (next >= deadline) break;
        while (clock.Mono() < next && !StopRequested()) clock.Sleep(Millis(250));
    }
    link_.quietSilence = quiet;
    return number;
}

bool TP2DS::ReadDay(int64_t& lastZ, int64_t& paidCents) {
    if (!Message(0x56) || link_.cBuffer.size() < Width(kCounters)) return false;
    std::vector<Value> c = Extract(link_.cBuffer, kCounters);
    lastZ = c[0].Int();
    paidCents = ToCents(c[10]) + ToCents(c[11]) + ToCents(c[12]);
    return true;
}

Figures TP2DS::DayRep(const Value& trsId) {
    ClockReading clock = GetClk();
    if (!clock.ok) return Value::NewArray();
    if (!Message(0x56) || link_.cBuffer.size() < Width(kCounters)) return Value::NewArray();
    Value record = ReportValues(clock.date, clock.time, link_.cBuffer);
    const int64_t before = record.At(3).Int();
    // Journalled before it is asked for, with the number the report gets:
    // a report whose outcome the device cannot tell now (silent, or a run
    // cut off) is judged from its report number before the next request
    // or at the next start.
    Value figures = Value::NewArray(*record.Arr());
    figures.Arr()->at(2) = Value(static_cast<long long>(before + 1));
    DeviceView day;
    day.answered = true;
    day.lastZ = before;
    PendingReport pending;
    if (JournalReport(trsId, figures, day, pending) == 0) return Value::NewArray();
    // Paper out or the head lifted is waited out and the report asked again.
    const hcp::Reply z = SendPassing(0x58, {});
    const bool done = z.Ok();
    // A refusal is the device's word: no report was made.
    if (!done && !z.uncertain) {
        CloseReport(pending, false);
        return Value::NewArray();
    }
    // The report number after the report; when the answer to 58h went
    // astray it also tells whether the report ran: a daily report printing
    // long keeps the device silent until it is done, so the device is
    // waited for as long as a real daily report prints.
    const std::optional<int64_t> after = done ? ReportNumber(2) : AwaitReportNumber();
    if (!after) {
        // Ran or not, its number is the device's to tell: the report stays
        // journalled and is stored with it once the device answers again
        // (never with 0 in its place).
        LogLine(done ? "Dnevni izvestaj: izvrsen, broj izvestaja nepoznat, uredjaj se ne odaziva"
                     : "Dnevni izvestaj: ishod nepoznat, uredjaj se ne odaziva");
        LeaveReportOpen();
        return Figures::Unknown();
    }
    if (!done && *after <= before) {  // it did not run
        CloseReport(pending, false);
        return Value::NewArray();
    }
    record.Arr()->at(2) = Value(static_cast<long long>(*after));
    pending.figures = record;
    if (!StoreReport(pending)) LogLine("Dnevni izvestaj nije upisan");
    return record;
}

std::optional<Figures> TP2DS::RanReportFigures(const PendingReport& report) {
    const std::optional<int64_t> now = ReportNumber(2);
    if (!now) return std::nullopt;
    // Another daily report since this one: its number cannot be told.
    if (report.lastZ < 0 || *now != report.lastZ + 1) return Figures::Unknown();
    Value figures = Value::NewArray(*report.figures.Arr());
    figures.Arr()->at(2) = Value(static_cast<long long>(*now));
    return Figures(figures);
}

Done TP2DS::PerRep(const Value& trsId, const Date& from, const Date& to) {
    auto first = DateToByte(from, 8);
    auto last = DateToByte(to, 8);
    if (!first || !last) return false;  // a date that does not exist is refused before sending
    ClockReading clock = GetClk();
    if (!clock.ok) return false;
    if (!SendPassing(0x5A, {*first, *last}).Ok()) {
        // Nothing the device holds tells whether a period report printed.
        if (link_.Uncertain()) return Done::Unknown();
        return false;
    }
    DBIZVESTAJ(trsId, Value("R"), Value::NewArray({Value(clock.date), Value(clock.time), Value(0), Value(0)}),
               Value("Za period " + Shown(from) + " do " + Shown(to)));
    return true;
}

Done TP2DS::ArtRep(const Value& trsId) {
    // Its answer never needs the device: with the port gone nothing is
    // asked (and so nothing stored).
    if (PortMissing()) return false;
    ClockReading clock = GetClk();
    if (clock.ok)
        DBIZVESTAJ(trsId, Value("A"), Value::NewArray({Value(clock.date), Value(clock.time), Value(0), Value(0)}),
                   Value("Uredjaj ne podrzava izvestaj artikala"));
    return false;  // the device has no article report
}

}  // namespace tervan
