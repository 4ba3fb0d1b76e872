// The journals of receipt openings and of daily reports, and the owner of
// the article mirror.
#include <sqlite3.h>

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "core/numconv.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// A known device number, or NULL.
Value Known(int64_t n) { return n >= 0 ? Value(static_cast<long long>(n)) : Value(); }
// The inverse of Known: a column that gives no number reads as -1, and -1 is written back as NULL.
// 0 therefore stays a real device number, and callers test for below 0 to see that none was
// recorded.
int64_t KnownOf(const SqStatement& st, int col) {
    const Value v = st.ColNumber(col);
    return v.IsNumber() ? v.Int() : -1;
}

// "stav:spare,stav:spare" of DBPUTRIGHT; a piece that is not two whole
// numbers above 0 ends it.
std::vector<PutRightLine> PutRightOf(const std::string& text) {
    // "4:9,7:12" gives {4,9} and {7,12}; "4:9,x:2,7:12" gives {4,9} alone, since reading stops at
    // the first bad piece instead of skipping it. Empty text gives an empty list.
    std::vector<PutRightLine> out;
    for (std::size_t from = 0; from < text.size();) {
        // Without a further comma find gives npos; the minimum turns that into the end of the
        // text, so the last piece is read and the loop then ends.
        const std::size_t end = std::min(text.find(',', from), text.size());
        const std::string piece = text.substr(from, end - from);
        const std::size_t colon = piece.find(':');
        const Value stav = ParseNumber(piece.substr(0, colon));
        const Value spare = colon == std::string::npos ? Value() : ParseNumber(piece.substr(colon + 1));
        if (!stav.IsWhole() || !spare.IsWhole() || stav.Int() <= 0 || spare.Int() <= 0) break;
        out.push_back(PutRightLine{stav.Int(), spare.Int()});
        from = end + 1;
    }
    return out;
}

std::string Stamp() {
    // Date and time come from one reading of the clock; two readings around midnight could pair
    // the old date with the new time.
    const WallTime now = Clock::Get().Wall();
    return now.date.Iso() + " " + now.TimeText();
}

// Report values as one text: each a kind letter (D date, C text, N number,
// - anything else) and its text, separated by TAB.
std::string PackValues(const Value& values) {
    // UnpackValues reads this form back, so the two change together. The values "A", 12 and NIL
    // become "CA", "N12" and "-" with TABs between them. A lone NIL packs as "-", which keeps it
    // apart from an array without values, packed as the empty text.
    std::string out;
    for (size_t i = 1; i <= values.Len(); ++i) {
        const Value v = values.At(i);
        if (i > 1) out += '\t';
        if (v.IsDate())
            out += "D" + v.Dt().Dtos();
        else if (v.IsText())
            out += "C" + v.Str();
        else if (v.IsNumber())
            out += "N" + NTRIM(v);
        else
            out += "-";
    }
    return out;
}

Value UnpackValues(const std::string& text) {
    Array out;
    // Without this an empty text would pass through the loop once and come back as an array of one
    // NIL.
    if (text.empty()) return Value::NewArray(out);
    size_t from = 0;
    for (;;) {
        const size_t tab = text.find('\t', from);
        const std::string field = text.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
        const std::string rest = field.empty() ? std::string() : field.substr(1);
        switch (field.empty() ? '-' : field[0]) {
            case 'D': out.push_back(Value(Stod(rest))); break;
            case 'C': out.push_back(Value(rest)); break;
            case 'N': out.push_back(ParseNumber(rest)); break;
            default: out.push_back(Value()); break;
        }
        // The test stands after the field is taken, so the last field, which has no TAB behind it,
        // is kept too.
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return Value::NewArray(std::move(out));
}

// Puts the answer into the report's row, which takes it off the list of DBREPORTSPENDING. An
// update that matches no row still succeeds in SQLite, so the count of changed rows is what tells
// an unknown id; it must be read before another statement changes rows on this connection.
bool CloseReport(const SqLiteRef& db, int64_t id, const std::string& answer) {
    return db->ExecBound("update izv_open set odgovor=? where id=?;\r\n",
                         {Value(answer), Value(static_cast<long long>(id))}) == SQ_OK &&
           sqlite3_changes(db->connID()) == 1;
}

}  // namespace

// Must come before DBPUTRIGHT for the same number, which only updates a row that is already there.
// A device number below 0 and an empty device name are stored as NULL, and DBOPENINGOF turns them
// back.
bool DBOPENING(const ReceiptOpening& opening) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    // Inside the caller's transactions (the notes of a receipt that land
    // together at its end) what they hold so far is committed with the
    // opening, and they go on from there.
    return store::CommitInBetween(db, [&] {
        store::DurableSync durable(db);
        return db->ExecBound("insert or replace into racun_open (broj, trs_id, fp_racun, fp_z, sys_stamp, fp_id)\r\n"
                         "values (?,?,?,?,?,?);\r\n",
                         {Value(static_cast<long long>(opening.number)), Value(static_cast<long long>(opening.trsId)),
                              Known(opening.lastReceipt), Known(opening.lastZ), Value(Stamp()),
                              opening.device.empty() ? Value() : Value(opening.device)}) == SQ_OK;
    });
}

// On false `out` is left as it was, whether the opening is absent or the database could not be
// read.
bool DBOPENINGOF(int64_t number, ReceiptOpening& out) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    SqStatement st(*db, "select broj, trs_id, fp_racun, fp_z, fp_id, fp_ispravka from racun_open where broj=?;\r\n");
    if (st.Bind({Value(static_cast<long long>(number))}) != SQ_OK || st.Step() != SQ_ROW) return false;
    out.number = number;
    out.trsId = KnownOf(st, 1);
    out.lastReceipt = KnownOf(st, 2);
    out.lastZ = KnownOf(st, 3);
    out.device = st.ColType(4) == SQ_TEXT ? st.ColString(4).Str() : std::string();
    // NULL, as before any DBPUTRIGHT, and an empty stored list both read as no lines.
    out.putRight = st.ColType(5) == SQ_TEXT ? PutRightOf(st.ColString(5).Str()) : std::vector<PutRightLine>{};
    return true;
}

// Replaces the whole list recorded for the opening, so the caller passes all lines and not just
// new ones. False also when the number has no opening row.
bool DBPUTRIGHT(int64_t number, const std::vector<PutRightLine>& lines) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    std::string text;
    for (const PutRightLine& l : lines)
        text += (text.empty() ? "" : ",") + std::to_string(l.stav) + ":" + std::to_string(l.spare);
    return store::CommitInBetween(db, [&] {
        store::DurableSync durable(db);
        return db->ExecBound("update racun_open set fp_ispravka=? where broj=?;\r\n",
                             {Value(text), Value(static_cast<long long>(number))}) == SQ_OK &&
               sqlite3_changes(db->connID()) == 1;
    });
}

int64_t DBLASTOPENING() {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return 0;
    SqStatement st(*db, "select max(broj) from racun_open;\r\n");
    if (!st.Ok() || st.Step() != SQ_ROW) return 0;
    // max() over an empty table still yields one row, holding NULL; that case ends as 0, the same
    // result as a failed read.
    const Value v = st.ColNumber(0);
    return v.IsNumber() ? v.Int() : 0;
}

// Receipts with neither a note nor an answer logged in file_out, lowest number first. A receipt
// without a trs_id matches no answer and is listed as well.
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

// Looks at the newest opening alone: with openings 41 and 42, a settled 42 gives nullopt even if
// 41 has no note. The flag is false for a receipt without a note and true for one whose note ends
// in kOutcomeUnknownEnd.
std::optional<LeftOpen> DBLEFTOPEN() {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return std::nullopt;
    SqStatement st(*db, "select r.broj, coalesce(r.napomena,'')<>'' from racun r\r\n"
                        "where r.broj=(select max(broj) from racun_open)\r\n"
                        "and (coalesce(r.napomena,'')='' or r.napomena like ?);\r\n");
    if (st.Bind({Value(std::string("%") + kOutcomeUnknownEnd)}) != SQ_OK || st.Step() != SQ_ROW) return std::nullopt;
    return LeftOpen{st.ColNumber(0).Int(), st.ColNumber(1).Int() != 0};
}

// The row is written without an odgovor, which marks the report as pending. The returned id is
// what DBREPORTSTORE (as report.id) and DBREPORTCLOSE need to end it; 0 means nothing was
// recorded.
int64_t DBREPORTOPEN(const PendingReport& report) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return 0;
    int64_t id = 0;
    const bool ok = store::CommitInBetween(db, [&] {
        store::DurableSync durable(db);
        if (db->ExecBound("insert into izv_open (trs_id, rec, tip, podaci, fp_z, fp_dan, sys_stamp)\r\n"
                          "values (?,?,?,?,?,?,?);\r\n",
                          {Value(static_cast<long long>(report.trsId)), Value(report.word), Value(report.kind),
                           Value(PackValues(report.figures)), Known(report.lastZ), Known(report.dayCents),
                           Value(Stamp())}) != SQ_OK)
            return false;
        // Read straight after the insert, on the same connection: a later insert would replace the
        // value.
        id = sqlite3_last_insert_rowid(db->connID());
        return true;
    });
    // The id may be set although the commit around it failed, so the outcome decides and not the
    // id.
    return ok ? id : 0;
}

// The report's rows and its answer land in one transaction. Apart, a stop between them could leave
// a stored report still pending, to be stored a second time.
int64_t DBREPORTSTORE(const PendingReport& report, const Value& note, const std::string& answer) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return 0;
    int64_t stored = 0;
    store::CommitInBetween(db, [&] {
        store::SqTransaction tx(db);
        if (!tx.Begun()) return false;
        const int64_t number =
            WriteReportRows(Value(static_cast<long long>(report.trsId)), Value(report.kind), report.figures, note);
        if (number == 0 || !CloseReport(db, report.id, answer) || !tx.Commit()) return false;
        // Set only after the commit, so any earlier failure returns 0 and no number of rows that
        // were not kept.
        stored = number;
        return true;
    });
    return stored;
}

// Ends a pending report without storing report rows. It opens no transaction of its own, so inside
// a caller's transaction the answer lasts only if that one commits.
bool DBREPORTCLOSE(int64_t id, const std::string& answer) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    return CloseReport(db, id, answer);
}

std::vector<PendingReport> DBREPORTSPENDING() {
    std::vector<PendingReport> out;
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return out;
    SqStatement st(*db, "select id, trs_id, rec, tip, podaci, fp_z, fp_dan from izv_open where odgovor is null\r\n"
                        "order by id;\r\n");
    if (!st.Ok()) return out;
    // Oldest first. Each entry carries its id, so it can be passed on to DBREPORTSTORE or closed
    // by DBREPORTCLOSE.
    while (st.Step() == SQ_ROW) {
        PendingReport r;
        r.id = st.ColNumber(0).Int();
        r.trsId = KnownOf(st, 1);
        r.word = st.ColString(2).Str();
        r.kind = st.ColString(3).Str();
        r.figures = UnpackValues(st.ColString(4).Str());
        r.lastZ = KnownOf(st, 5);
        r.dayCents = KnownOf(st, 6);
        out.push_back(std::move(r));
    }
    return out;
}

// One trsId may have several report rows; the newest with a non-empty answer counts. If row 5 is
// answered and row 7 is still pending, the answer of row 5 is returned.
std::string DBREPORTANSWER(int64_t trsId) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return "";
    SqStatement st(*db, "select odgovor from izv_open where trs_id=? and coalesce(odgovor,'')<>'' order by id desc limit 1;\r\n");
    if (st.Bind({Value(static_cast<long long>(trsId))}) != SQ_OK || st.Step() != SQ_ROW) return "";
    return st.ColString(0).Str();
}

bool DBMIRROROWNER(MirrorOwner& out) {
    SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    // The table is used as a single record under id 1, the id that DBSETMIRROROWNER writes. False
    // means no owner is recorded or the read failed, and `out` is then untouched.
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
    // The fixed id makes each call replace the previous owner as a whole, so all three fields must
    // be filled in.
    return db->ExecBound("insert or replace into artikli_owner (id, model, pib, fm, sys_stamp) values (1,?,?,?,?);\r\n",
                         {Value(owner.model), Value(owner.taxNumber), Value(owner.fiscalMemory), Value(Stamp())}) ==
           SQ_OK;
}

}  // namespace tervan
