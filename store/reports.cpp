/*
 * Writes device reports into izv with their payment and turnover rows, reads back the latest or
 * highest-numbered report of a kind, and passes single articles to the mirror writer. DBIZVESTAJ
 * wraps WriteReportRows so that the rows are committed on their own, while a caller with its own
 * transaction uses WriteReportRows directly. Both give 0 when no report was stored.
 */
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/articles.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

bool DBARTIKAL(const Value& plu, const Value& name, const Value& tax, const Value& price) {
    // A name already held by another PLU is refused, which the caller sees as false.
    MirrorWriter writer(NameHeld::Refused);
    return writer.Store(plu, name, tax, price);
}

StoredReport LatestReportOf(const std::string& kind) {
    StoredReport out;
    const SqLiteRef db = oSq();
    if (!db || !db->Connected()) return out;
    // Latest means the highest broj, our own record number, not the highest device number bi.
    SqStatement st(*db, "select bi, datum, vreme, broj from izv where tip=? order by broj desc limit 1;");
    if (st.Bind({kind}) == SQ_OK && st.Step() == SQ_ROW) {
        out.record = st.ColNumber(3).Int();
        // A bi that SQLite did not store as a number is handed on as its text.
        out.number = st.ColType(0) == SQ_INTEGER || st.ColType(0) == SQ_FLOAT ? st.ColNumber(0) : st.ColString(0);
        out.date = st.ColString(1).Str();
        out.time = st.ColString(2).Str();
    }
    return out;
}

Value HighestReportNumber(const std::string& kind) {
    const SqLiteRef db = oSq();
    if (!db || !db->Connected()) return Value();
    SqStatement st(*db, "select max(bi) from izv where tip=?;");
    // max() yields one row even when no report matches, holding NULL, so SQ_ROW alone does not
    // prove that a report exists.
    if (st.Bind({kind}) != SQ_OK || st.Step() != SQ_ROW) return Value();
    return st.ColNumber(0);
}

int64_t DBIZVESTAJ(const Value& trsId, const Value& kind, const Value& report, const Value& note) {
    SqLiteRef db = oSq();
    if (!db) return 0;
    int64_t broj = 0;
    // The number leaves through the captured broj; the lambda's own result only tells whether the
    // rows went in.
    store::CommitInBetween(db, [&] { return (broj = WriteReportRows(trsId, kind, report, note)) != 0; });
    return broj;
}

int64_t WriteReportRows(const Value& trsId, const Value& kind, const Value& report, const Value& note) {
    SqLiteRef db = oSq();
    if (!db) return 0;
    store::SqTransaction tx(db);
    if (!tx.Begun()) return 0;
    const int64_t broj = store::NextNumber(db, "select max(broj) from izv;");
    if (broj == 0) return 0;
    const Value number(static_cast<long long>(broj));
    // Elements count from 1: date, time, device number, total. Anything but an array becomes an
    // empty one, so it has no date.
    const Value text = report.IsArray() ? report : Value::NewArray();
    // A blank device date binds as NULL, which the table refuses: no report
    // without its date, and no payment rows without their report.
    int rc = db->ExecBound(
        "insert into izv (broj,trs_id,tip,bi,datum,vreme,iznos,napomena)\r\n"
        "values (?,?,?,?,?,?,?,?);\r\n",
        {number, store::NumberOr0(trsId), kind, store::NumberOr0(text.At(3)), text.At(1), text.At(2), store::NumberOr0(text.At(4)),
         note.IsNil() ? Value("") : note});
    if (rc != SQ_OK) return 0;
    // Rows already under this new number belong to no report; they must not
    // become this report's rows.
    if (db->ExecBound("delete from izv_placanja where broj=?;", {number}) != SQ_OK ||
        db->ExecBound("delete from izv_promet where broj=?;", {number}) != SQ_OK) {
        return 0;
    }
    // Four elements store the izv row alone; a fifth brings all twelve detail rows.
    if (text.Len() > 4) {
        for (int i = 1; i <= 3; ++i) {
            // Elements 5 to 7 go under sifra 0 to 2: i = 1 stores element 5 as sifra 0.
            if (db->ExecBound("insert into izv_placanja (broj,sifra,iznos)\r\nvalues (?,?,?);\r\n",
                              {number, Value(i - 1), store::NumberOr0(text.At(static_cast<size_t>(i + 4)))}) != SQ_OK) {
                return 0;
            }
        }
        for (int i = 1; i <= 9; ++i) {
            // Elements 8 to 16 go under tax groups 0 to 8: i = 9 stores element 16 as group 8.
            if (db->ExecBound("insert into izv_promet (broj,sifra,iznos)\r\nvalues (?,?,?);\r\n",
                              {number, Value(i - 1), store::NumberOr0(text.At(static_cast<size_t>(i + 7)))}) != SQ_OK) {
                return 0;
            }
        }
    }
    return tx.Commit() ? broj : 0;
}

}  // namespace tervan
