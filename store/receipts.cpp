#include "base/clock.h"
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// Report rows whose report record is missing (written by older versions when
// a report header was refused) would otherwise be taken over by the next
// report of that number.
const char* const kCleanUp =
    "delete from izv_artikli  where broj not in (select broj from izv);\r\n"
    "delete from izv_placanja where broj not in (select broj from izv);\r\n"
    "delete from izv_promet   where broj not in (select broj from izv);\r\n";

const char* const kLink =
    "update racun_stav\r\n"
    "set fp_plu  = (select plu  from artikli where trim(artikli.naziv)=trim(racun_stav.naziv)),\r\n"
    "fp_cena = (select cena from artikli where trim(artikli.naziv)=trim(racun_stav.naziv))\r\n"
    "where broj=?;\r\n";

const char* const kZero =
    "update racun_stav\r\n"
    "set fp_plu  = case when fp_plu  is null then 0 else fp_plu  end,\r\n"
    "fp_cena = case when fp_cena is null then 0 else fp_cena end\r\n"
    "where broj=?;\r\n";

// The header texts as one text: "{", each as an SQL literal, "," between, "}".
std::string InfoText(const Value& info) {
    std::string text = "{";
    for (size_t i = 1; i <= info.Len() && info.IsArray(); ++i) {
        if (i > 1) text += ",";
        text += SQDATA(info.At(i));
    }
    return text + "}";
}

}  // namespace

int64_t DBRACUN(const Value& trsId, const Value& info, const Value& items, const Value& pays) {
    SqLiteRef db = oSq();
    if (!db) return 0;
    // The receipt is on disk before anything of it is printed, also while
    // the caller defers the syncs of its other writes.
    store::DurableSync durable(db);
    store::SqTransaction tx(db);
    if (!tx.Begun() || db->Exec(kCleanUp) != SQ_OK) return 0;
    const int64_t broj = store::NextNumber(db, "select max(broj) from racun;");
    if (broj == 0) return 0;
    const Value number(static_cast<long long>(broj));

    // Line amounts rounded to 2 places; the total is their exact sum.
    std::vector<Value> amounts;
    int64_t totalCents = 0;
    const size_t count = items.IsArray() ? items.Len() : 0;
    for (size_t i = 1; i <= count; ++i) {
        const Value item = items.At(i);
        Value line = Round(store::NumberOr0(item.At(5)) * store::NumberOr0(item.At(6)), 2);
        totalCents += ToCents(line);
        amounts.push_back(line);
    }
    const WallTime now = Clock::Get().Wall();
    const Value pay = pays.IsArray() ? pays : Value::NewArray();
    int rc = db->ExecBound(
        "insert into racun (broj,trs_id,datum,vreme,iznos,gotovina,cek,kartica,info,napomena)\r\n"
        "values (?,?,?,?,?,?,?,?,?,'');\r\n",
        {number, store::NumberOr0(trsId), now.date.Iso(), now.TimeText(),
         Value::Number(static_cast<double>(totalCents) / 100.0, 2), store::NumberOr0(pay.At(1)),
         store::NumberOr0(pay.At(2)), store::NumberOr0(pay.At(3)), InfoText(info)});
    if (rc != SQ_OK) return 0;
    for (size_t i = 1; i <= count; ++i) {
        const Value item = items.At(i);
        rc = db->ExecBound(
            "insert into racun_stav (broj,stav,sifra,naziv,tarifa,kolicina,cena,iznos,fp_plu,fp_cena,napomena)\r\n"
            "values (?,?,?,?,?,?,?,?,0,0,'');\r\n",
            {number, Value(static_cast<long long>(i)), item.At(2), item.At(3), Value(static_cast<long long>(item.At(4).Int())),
             store::NumberOr0(item.At(5)), store::NumberOr0(item.At(6)), amounts[i - 1]});
        if (rc != SQ_OK) return 0;
    }
    if (db->ExecBound(kLink, {number}) != SQ_OK || db->ExecBound(kZero, {number}) != SQ_OK) return 0;
    return tx.Commit() ? broj : 0;
}

bool IsTaxGroupText(const std::string& s) {
    if (!IsNumberText(s)) return false;
    const double group = ParseNumber(s).Num();
    return group > -1 && group < kTaxGroups;
}

}  // namespace tervan
