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
#include "core/tquery.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"
#include "store/store.h"

namespace tervan {

namespace {

Value OrZero(const Value& v) { return v.IsNumber() ? v : Value(0); }

Value StampQuery(const std::string& text, const std::string& stamp) {
    auto q = TQuery::New(text);
    q->Set("STAMP", Value(stamp));
    return Value(q);
}

}  // namespace

Value TTest::Report(const Value& trsId, const std::string& kind) {
    // The latest report of the kind, as one row: its number and the moment
    // the receipts are counted from.
    Value last;
    std::string date, time;
    auto prev = SQUSE(oSq(), Value("select bi, datum, vreme from izv where tip=" + SQQUOTELITERAL(kind) +
                                   " order by broj desc limit 1;"));
    if (!prev->Empty()) {
        last = prev->Get(Value("bi"));
        date = prev->Get(Value("datum")).Str();
        time = prev->Get(Value("vreme")).Str();
    }
    SQCLOSE(prev);
    if (date.empty()) date = "1970-01-01";
    if (time.empty()) time = "00:00:00";
    const std::string stamp = date + " " + time;

    const bool known = last.IsNumber() && last.Num() != 0;
    const Value number = !known ? Value(1) : kind == "D" ? last + Value(1) : last;

    const WallTime now = Clock::Get().Wall();
    Array values{Value(now.date), Value(now.TimeText()), number};
    values.resize(16, Value(0));

    auto pays = SQUSE(oSq(), StampQuery("select sum(iznos) as iznos, sum(iznos-cek-kartica) as gotovina, "
                                        "sum(cek) as cek, sum(kartica) as kartica\r\n"
                                        "from racun r\r\n"
                                        "where (datum||' '||vreme)>$STAMP;\r\n",
                                        stamp));
    if (!pays->Empty()) {
        values[3] = OrZero(pays->Get(Value("iznos")));
        values[4] = OrZero(pays->Get(Value("gotovina")));
        values[5] = OrZero(pays->Get(Value("cek")));
        values[6] = OrZero(pays->Get(Value("kartica")));
    }
    SQCLOSE(pays);

    auto groups = SQUSE(oSq(), StampQuery("select tarifa, sum(kolicina*cena) as iznos\r\n"
                                          "from racun_stav\r\n"
                                          "where broj in (select r.broj \r\n"
                                          "from racun r \r\n"
                                          "where (datum||' '||vreme)>$STAMP)\r\n"
                                          "group by tarifa\r\n"
                                          "order by tarifa;\r\n",
                                          stamp));
    for (; !groups->Empty() && !groups->Eof(); groups->Skip()) {
        Value group = groups->Get(Value("tarifa"));
        const double g = group.Num();
        if (group.IsNumber() && g >= 0 && g <= 8 && g == static_cast<double>(static_cast<int>(g)))
            values[static_cast<size_t>(g) + 7] = OrZero(groups->Get(Value("iznos")));
    }
    SQCLOSE(groups);

    Value report = Value::NewArray(values);
    // A report that could not be stored is not reported as made.
    if (DBIZVESTAJ(trsId, Value(kind), report) <= 0) return Value::NewArray();
    return report;
}

}  // namespace tervan
