// The journal of receipt openings and the owner of the article mirror.
#include <sqlite3.h>

#include "base/clock.h"
#include "base/log.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// A known device number, or NULL.
Value Known(int64_t n) { return n >= 0 ? Value(static_cast<long long>(n)) : Value(); }
int64_t KnownOf(const SqStatement& st, int col) {
    const Value v = st.ColNumber(col);
    return v.IsNumber() ? v.Int() : -1;
}

std::string Stamp() {
    const WallTime now = Clock::Get().Wall();
    return now.date.Iso() + " " + now.TimeText();
}

}  // namespace

bool DBOPENING(const ReceiptOpening& opening) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    // Inside the caller's transactions (the notes of a receipt that land
    // together at its end) what they hold so far is committed with the
    // opening, and they go on from there.
    return store::CommitInBetween(db, [&] {
        store::DurableSync durable(db);
        return db->ExecBound("insert or replace into racun_open (broj, trs_id, fp_racun, fp_z, sys_stamp)\r\n"
                         "values (?,?,?,?,?);\r\n",
                         {Value(static_cast<long long>(opening.number)), Value(static_cast<long long>(opening.trsId)),
                              Known(opening.lastReceipt), Known(opening.lastZ), Value(Stamp())}) == SQ_OK;
    });
}

bool DBOPENINGOF(int64_t number, ReceiptOpening& out) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    SqStatement st(*db, "select broj, trs_id, fp_racun, fp_z from racun_open where broj=" + std::to_string(number) +
                            ";\r\n");
    if (!st.Ok() || st.Step() != SQ_ROW) return false;
    out.number = number;
    out.trsId = KnownOf(st, 1);
    out.lastReceipt = KnownOf(st, 2);
    out.lastZ = KnownOf(st, 3);
    return true;
}

int64_t DBLASTOPENING() {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return 0;
    SqStatement st(*db, "select max(broj) from racun_open;\r\n");
    if (!st.Ok() || st.Step() != SQ_ROW) return 0;
    const Value v = st.ColNumber(0);
    return v.IsNumber() ? v.Int() : 0;
}

std::vector<int64_t> DBINTERRUPTED() {
    std::vector<int64_t> out;
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return out;
    SqStatement st(*db, "select r.broj from racun r where coalesce(r.napomena,'')=''\r\n"
                        "and not exists (select 1 from file_out o where o.trs_id=r.trs_id)\r\n"
                        "order by r.broj;\r\n");
    if (!st.Ok()) return out;
    while (st.Step() == SQ_ROW) out.push_back(st.ColNumber(0).Int());
    return out;
}

bool DBMIRROROWNER(MirrorOwner& out) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    SqStatement st(*db, "select model, pib, fm from artikli_owner where id=1;\r\n");
    if (!st.Ok() || st.Step() != SQ_ROW) return false;
    out.model = st.ColString(0).Str();
    out.taxNumber = st.ColString(1).Str();
    out.fiscalMemory = st.ColString(2).Str();
    return true;
}

bool DBSETMIRROROWNER(const MirrorOwner& owner) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    return db->ExecBound("insert or replace into artikli_owner (id, model, pib, fm, sys_stamp) values (1,?,?,?,?);\r\n",
                         {Value(owner.model), Value(owner.taxNumber), Value(owner.fiscalMemory), Value(Stamp())}) ==
           SQ_OK;
}

}  // namespace tervan
