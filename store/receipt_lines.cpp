/*
 * Reads and annotates stored receipts in SQLite, totals in racun and lines in racun_stav, both
 * found by broj, and keeps a simulated device whose receipts live in test_fp. Lines are linked to
 * device articles through fp_plu and fp_cena, and the outcome is written into napomena as text
 * that later queries match, so its wording is shared state. A simulated receipt passes through
 * SimOpen, SimSales and SimPay, which closes it once it is paid in full; SimMakeMemory has to
 * create the tables first.
 */
#include "store/receipt_lines.h"

#include "core/numconv.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"

namespace tervan {

namespace {

// int64_t is long on some platforms and long long on others; the cast hands SqParam the same type
// on both.
SqParam Num(int64_t n) { return SqParam(static_cast<long long>(n)); }

// A read of the connection, or none without one.
std::unique_ptr<SqStatement> Read(const std::string& sql, const std::vector<SqParam>& params) {
    const SqLiteRef db = oSq();
    if (!db || !db->Connected()) return nullptr;
    auto st = std::make_unique<SqStatement>(*db, sql);
    // A statement that fails to prepare or bind also gives null, so a non-null result is ready for
    // its first Step.
    if (!st->Ok() || st->Bind(params) != SQ_OK) return nullptr;
    return st;
}

using store::ColumnValue;
using store::OneValue;

int64_t Count(const std::string& sql, int64_t number) {
    const Value v = OneValue(sql, {Num(number)});
    // A failed read and a count of zero look the same to the caller here.
    return v.IsNumber() ? v.Int() : 0;
}

int64_t OrZero(const Value& v) { return v.IsNumber() ? v.Int() : 0; }

// Every row of a read of receipt `number`, made by `make`.
template <class Row, class Make>
std::vector<Row> ReadRows(const std::string& sql, int64_t number, const Make& make) {
    std::vector<Row> out;
    if (const auto st = Read(sql, {Num(number)}))
        while (st->Step() == SQ_ROW) out.push_back(make(*st));
    return out;
}

// The result of ExecBound is dropped, so callers cannot tell a failed note from a written one.
void Write(const std::string& sql, const std::vector<SqParam>& params) {
    const SqLiteRef db = oSq();
    if (db && db->Connected()) db->ExecBound(sql, params);
}

}  // namespace

// ---- reading the lines --------------------------------------------------

namespace {

// Runs `sql` (its parameters: the receipt's number and the line after which
// to begin) and hands each row to `take` while it answers true.  A read that
// breaks off (its transaction ended under it) goes on after the last line
// handed, once; false when it cannot.
bool StreamLines(const std::string& sql, int64_t number, int64_t after,
                 const std::function<bool(const SqStatement&, int64_t& stav)>& take) {
    for (int tries = 0; tries < 2; ++tries) {
        const auto st = Read(sql, {Num(number), Num(after)});
        if (!st) return false;
        int rc;
        while ((rc = st->Step()) == SQ_ROW)
            if (!take(*st, after)) return true;
        if (rc == SQ_DONE) return true;
    }
    return false;
}

}  // namespace

bool ForEachStoredLine(int64_t number, int64_t after, const std::function<bool(const StoredLine&)>& take) {
    // Both the stav>? condition and the order by stav are needed for resuming: without the order,
    // a line with a lower stav that was not yet handed would be skipped in the second round.
    return StreamLines("select stav, fp_plu, fp_cena, kolicina from racun_stav where broj=? and stav>? order by stav;",
                       number, after, [&](const SqStatement& st, int64_t& stav) {
                           const StoredLine line{ColumnValue(st, 0), ColumnValue(st, 1), Round(ColumnValue(st, 2), 2),
                                                 Round(ColumnValue(st, 3), 3)};
                           // The position is set before `take` runs, so a line already handed over
                           // is not handed over again after a break.
                           stav = st.ColInt(0);
                           return take(line);
                       });
}

bool ForEachLineAmount(int64_t number, int64_t after, const std::function<bool(double)>& take) {
    return StreamLines("select stav, iznos from racun_stav where broj=? and stav>? order by stav;", number, after,
                       [&](const SqStatement& st, int64_t& stav) {
                           stav = st.ColInt(0);
                           return take(st.ColDouble(1));
                       });
}

double LinesAmount(int64_t number) {
    const Value v = OneValue("select coalesce(sum(iznos),0) from racun_stav where broj=?;", {Num(number)});
    return v.IsNumber() ? v.Num() : 0;
}

// ---- counts -------------------------------------------------------------

std::optional<NamePriceCounts> CountNamesAndPrices(int64_t number) {
    // The inner query r1 has one row per distinct name and price, and the outer count counts those
    // rows. Lines A at 10, A at 10, A at 12 and B at 5 give 3 pairs and 2 names. The number is
    // bound once because both places use ?1. A receipt without lines leaves r1 empty, so
    // r2.br_naziv comes out null and the case turns it into 0.
    const auto st = Read("select count(r1.br_stav) as br_stav, case when r2.br_naziv is null then 0 "
                         "else r2.br_naziv end as br_naziv\r\n"
                         "from (select naziv, cena, count(*) as br_stav\r\n"
                         "from racun_stav\r\n"
                         "where broj=?1\r\n"
                         "group by naziv, cena) as r1,\r\n"
                         "(select count(distinct naziv) as br_naziv\r\n"
                         "from racun_stav\r\n"
                         "where broj=?1) as r2\r\n",
                         {Num(number)});
    if (!st || st->Step() != SQ_ROW) return std::nullopt;
    return NamePriceCounts{OrZero(ColumnValue(*st, 0)), OrZero(ColumnValue(*st, 1))};
}

int64_t NamesWithTwoCodesOrTaxes(int64_t number) {
    // Names are compared trimmed, so "Milk" and "Milk " with different codes fall into one group
    // and are counted as a conflict.
    return Count("select count(*) from (select trim(naziv) from racun_stav where broj=?"
                 " group by trim(naziv) having count(distinct sifra)>1 or count(distinct tarifa)>1);",
                 number);
}

int64_t LinesLinkedAstray(int64_t number) {
    // Two kinds of line are counted: one whose fp_plu has no article of the same trimmed name, and
    // one with fp_plu=0 although an article of that name exists.
    return Count("select count(*) from racun_stav where broj=?"
                 " and ((fp_plu>0 and not exists (select 1 from artikli where artikli.plu=racun_stav.fp_plu"
                 " and trim(artikli.naziv)=trim(racun_stav.naziv)))"
                 " or (fp_plu=0 and exists (select 1 from artikli where trim(artikli.naziv)=trim(racun_stav.naziv))));",
                 number);
}

int64_t UnsyncedLines(int64_t number) {
    // Zero means no line is left for UnlinkedArticles or PriceChanges to return. A null fp_cena
    // compares as null, not as different, so it does not count by itself.
    return Count("select count(*) from racun_stav where broj=? and (fp_plu=0 or fp_cena<>cena);", number);
}

// ---- linking the lines to the device's articles ------------------------

std::vector<ReceiptArticle> UnlinkedArticles(int64_t number) {
    return ReadRows<ReceiptArticle>("select distinct sifra, naziv, tarifa, cena\r\n"
                                   "from racun_stav\r\n"
                                   "where broj=? and fp_plu=0;\r\n",
                                   number, [](const SqStatement& st) {
                                       return ReceiptArticle{ColumnValue(st, 0), ColumnValue(st, 1), ColumnValue(st, 2), ColumnValue(st, 3)};
                                   });
}

std::vector<Value> PlusTakenFromMirror(int64_t number) {
    // The prefix is exactly the 13 characters that NoteArticleAdded writes on success, so changing
    // that text means changing this length too. Comparing only the start still matches after price
    // and sale notes have been appended.
    return ReadRows<Value>("select distinct fp_plu from racun_stav where broj=?"
                          " and fp_plu>0 and substr(napomena,1,13)<>'FpPluAdd = OK' order by fp_plu;",
                          number, [](const SqStatement& st) { return ColumnValue(st, 0); });
}

void NoteArticleAdded(int64_t number, const Value& name, const Value& plu, const Value& price, bool added) {
    // Both branches replace napomena instead of appending to it, which puts the text at the start
    // where PlusTakenFromMirror looks. Calling this after price or sale notes were added would
    // erase them.
    if (added)
        Write("update racun_stav set fp_plu=?, fp_cena=?, napomena='FpPluAdd = OK'"
              " where broj=? and trim(naziv)=trim(?);",
              {plu, price, Num(number), name});
    else
        Write("update racun_stav set napomena='FpPluAdd = ERROR' where broj=? and trim(naziv)=trim(?);",
              {Num(number), name});
}

std::vector<PriceChange> PriceChanges(int64_t number) {
    // Distinct collapses repeated lines, but one fp_plu sold at two prices still gives two rows.
    return ReadRows<PriceChange>("select distinct fp_plu, cena\r\n"
                                "from racun_stav\r\n"
                                "where broj=? and (fp_plu>0 and fp_cena<>cena);\r\n",
                                number, [](const SqStatement& st) { return PriceChange{ColumnValue(st, 0), ColumnValue(st, 1)}; });
}

void NotePriceSet(int64_t number, const Value& plu, const Value& price, bool set) {
    // Only success stores the new fp_cena; after an error the old price stays, and PriceChanges
    // still returns the line. The note is appended, which needs a non-null napomena, since
    // null||text is null in SQL.
    if (set)
        Write("update racun_stav set fp_cena=?, napomena=napomena||' FpPluPrice = OK' where broj=? and fp_plu=?;",
              {price, Num(number), plu});
    else
        Write("update racun_stav set napomena=napomena||' FpPluPrice = ERROR' where broj=? and fp_plu=?;",
              {Num(number), plu});
}

// ---- notes --------------------------------------------------------------

namespace {

// The leading space separates the note from earlier text and is part of the LIKE patterns in
// NotedSoldAmount and NoteHeldLines; the three must change together.
const char* SaleText(bool sold) { return sold ? " Prodaja = OK" : " Prodaja = ERROR"; }

}  // namespace

LoopWrite::LoopWrite(const char* sql) {
    const SqLiteRef db = oSq();
    // The statement is prepared once and reused by each Run. Without a connection st_ stays null
    // and Run does nothing.
    if (db && db->Connected()) st_ = std::make_unique<SqStatement>(*db, sql);
}

// Defined here because destroying the unique_ptr needs the complete SqStatement type.
LoopWrite::~LoopWrite() = default;

void LoopWrite::Run(const std::vector<SqParam>& params) {
    if (st_) st_->Exec(params);
}

SaleNotes::SaleNotes() : LoopWrite("update racun_stav set napomena=napomena||? where broj=? and stav=?;") {}

void SaleNotes::Note(int64_t number, int64_t stav, bool sold) { Run({SaleText(sold), Num(number), Num(stav)}); }

void NoteAllLines(int64_t number, bool sold) {
    Write("update racun_stav set napomena=napomena||? where broj=?;", {SaleText(sold), Num(number)});
}

std::optional<int64_t> NotedSoldAmount(int64_t number) {
    // The OK pattern has no trailing %, so the last note decides: a line noted ERROR and later OK
    // counts as sold. Each amount is rounded to whole cents before summing, because the cast
    // truncates: 0.29*100 is slightly under 29 in floating point and would become 28.
    const auto st = Read("select count(*), coalesce(sum(case when napomena like '% Prodaja = OK' then "
                         "cast(round(iznos*100) as integer) else 0 end),0) from racun_stav "
                         "where broj=? and napomena like '% Prodaja = %';",
                         {Num(number)});
    // A count of zero means no line has a sale note, which is different from a result of 0, where
    // lines were noted but none as sold.
    if (!st || st->Step() != SQ_ROW || st->ColInt(0) == 0) return std::nullopt;
    return st->ColInt(1);
}

void NoteHeldLines(int64_t number, int64_t upto) {
    // Lines that already carry a sale note are left alone, so a repeated call adds nothing and an
    // earlier ERROR is kept.
    Write("update racun_stav set napomena=napomena||? where broj=? and stav<=? and napomena not like '% Prodaja = %';",
          {SaleText(true), Num(number), Num(upto)});
}

void NoteReceiptText(int64_t number, const std::string& note) {
    Write("update racun set napomena=? where broj=?;", {note, Num(number)});
}

// ---- the receipt's row --------------------------------------------------

StoredPay StoredPayments(int64_t number) {
    StoredPay pay;
    const auto st = Read("select gotovina, cek, kartica from racun where broj=?;", {Num(number)});
    if (st && st->Step() == SQ_ROW) {
        pay.cash = ToCents(ColumnValue(*st, 0));
        pay.cheque = ToCents(ColumnValue(*st, 1));
        pay.card = ToCents(ColumnValue(*st, 2));
        // Set only when the three amounts add up to more than zero, so a row with no payment
        // entered looks like a missing row here.
        pay.given = pay.cash + pay.cheque + pay.card > 0;
    }
    return pay;
}

std::optional<int64_t> StoredAmount(int64_t number) {
    const Value amount = OneValue("select iznos from racun where broj=?;", {Num(number)});
    // A missing row or a null amount gives nullopt, which keeps it apart from a stored amount of
    // 0.
    if (!amount.IsNumber()) return std::nullopt;
    return ToCents(amount);
}

StoredTurnover TurnoverSince(const std::string& stamp) {
    StoredTurnover out;
    // Cash is derived as the total less cheque and card, not read from the gotovina column: a
    // receipt of 100 with 20 by cheque and 30 by card counts 50 in cash, whatever gotovina holds.
    // The time test compares text, so `stamp` must have the same layout as datum, a space and
    // vreme, and that layout must sort by time. With no matching receipts the sums are null, not
    // 0.
    const auto st = Read("select sum(iznos) as iznos, sum(iznos-cek-kartica) as gotovina, "
                         "sum(cek) as cek, sum(kartica) as kartica\r\n"
                         "from racun r\r\n"
                         "where (datum||' '||vreme)>?;\r\n",
                         {stamp});
    if (st && st->Step() == SQ_ROW) out = {ColumnValue(*st, 0), ColumnValue(*st, 1), ColumnValue(*st, 2), ColumnValue(*st, 3)};
    return out;
}

void ForEachTaxTurnover(const std::string& stamp,
                        const std::function<void(const Value& tax, const Value& amount)>& take) {
    // The lines' amounts as sold (each rounded once when it was stored), so
    // that the groups add up to the receipts' total.
    const auto st = Read("select tarifa, sum(iznos) as iznos\r\n"
                         "from racun_stav\r\n"
                         "where broj in (select r.broj \r\n"
                         "from racun r \r\n"
                         "where (datum||' '||vreme)>?)\r\n"
                         "group by tarifa\r\n"
                         "order by tarifa;\r\n",
                         {stamp});
    if (!st) return;
    while (st->Step() == SQ_ROW) take(ColumnValue(*st, 0), ColumnValue(*st, 1));
}

StoredTurnover TurnoverOf(int64_t after, int64_t upto) {
    StoredTurnover out;
    // The range excludes `after` and includes `upto`: 10 and 12 cover receipts 11 and 12. Passing
    // one range's `upto` as the next one's `after` therefore leaves no gap and no overlap.
    const auto st = Read("select sum(iznos) as iznos, sum(iznos-cek-kartica) as gotovina, "
                         "sum(cek) as cek, sum(kartica) as kartica\r\n"
                         "from racun r\r\n"
                         "where broj>? and broj<=?;\r\n",
                         {Num(after), Num(upto)});
    if (st && st->Step() == SQ_ROW) out = {ColumnValue(*st, 0), ColumnValue(*st, 1), ColumnValue(*st, 2), ColumnValue(*st, 3)};
    return out;
}

void ForEachTaxTurnoverOf(int64_t after, int64_t upto,
                          const std::function<void(const Value& tax, const Value& amount)>& take) {
    // The lines' amounts as sold, as in ForEachTaxTurnover.
    const auto st = Read("select tarifa, sum(iznos) as iznos\r\n"
                         "from racun_stav\r\n"
                         "where broj>? and broj<=?\r\n"
                         "group by tarifa\r\n"
                         "order by tarifa;\r\n",
                         {Num(after), Num(upto)});
    if (!st) return;
    while (st->Step() == SQ_ROW) take(ColumnValue(*st, 0), ColumnValue(*st, 1));
}

std::optional<int64_t> LastStoredReceipt() {
    const auto st = Read("select coalesce(max(broj),0) from racun;", {});
    // A failed read gives nullopt, while an empty table gives 0 through coalesce.
    if (!st || st->Step() != SQ_ROW) return std::nullopt;
    return OrZero(ColumnValue(*st, 0));
}

std::optional<int64_t> LastReceiptUpTo(const std::string& stamp) {
    // The <= here complements the > in TurnoverSince, so a receipt stamped exactly at `stamp`
    // falls on this side only.
    const auto st = Read("select coalesce(max(broj),0) from racun where (datum||' '||vreme)<=?;", {stamp});
    if (!st || st->Step() != SQ_ROW) return std::nullopt;
    return OrZero(ColumnValue(*st, 0));
}

// ---- the simulated device's memory --------------------------------------

void SimMakeMemory() {
    const SqLiteRef db = oSq();
    if (!db || !db->Connected()) return;
    // Can be run repeatedly: the tables are created only when absent, and "insert or ignore" keeps
    // an existing state row with id 1, including settings changed since.
    db->Exec(Value("create table if not exists test_fp (fp_broj INTEGER PRIMARY KEY NOT NULL, broj INTEGER, "
                   "upl INTEGER, stavke INTEGER, iznos INTEGER, placeno INTEGER, zatvoren INTEGER);\r\n"
                   "create table if not exists test_fp_stanje (id INTEGER PRIMARY KEY NOT NULL, tih INTEGER, "
                   "bez_stavki INTEGER, pib TEXT, fm TEXT);\r\n"
                   "insert or ignore into test_fp_stanje (id, tih, bez_stavki, pib, fm) "
                   "values (1, 0, 0, '999999999', 'XX999999');\r\n"));
    // The open receipt, the last closed one and a stored receipt's own are
    // asked several times for every receipt: without these indexes each
    // question reads every receipt the device ever printed.
    // The last receipt each report counted: the next report of its kind
    // counts the receipts after it.
    db->Exec(Value("create table if not exists test_fp_izv (broj INTEGER PRIMARY KEY NOT NULL, "
                   "racun INTEGER NOT NULL);\r\n"));
    db->Exec(Value("create index if not exists test_fp_zatvoren on test_fp (zatvoren, fp_broj);\r\n"
                   "create index if not exists test_fp_broj on test_fp (broj, fp_broj);\r\n"));
}

bool SimSilent() {
    const Value v = OneValue("select tih from test_fp_stanje where id=1;", {});
    return v.IsNumber() && v.Int() != 0;
}

std::optional<int64_t> SimReportCovered(int64_t record) {
    // Nullopt covers both a report with no record and a failed read.
    const auto st = Read("select racun from test_fp_izv where broj=?;", {Num(record)});
    if (!st || st->Step() != SQ_ROW) return std::nullopt;
    return OrZero(ColumnValue(*st, 0));
}

bool SimRecordReportCovered(int64_t record, int64_t upto) {
    const SqLiteRef db = oSq();
    return db && db->Connected() &&
           db->ExecBound("insert or replace into test_fp_izv (broj, racun) values (?,?);", {Num(record), Num(upto)}) ==
               SQ_OK;
}

SimIdentity SimIdentityOf() {
    SimIdentity id;
    const auto st = Read("select tih, pib, fm from test_fp_stanje where id=1;", {});
    // A silent device, one with tih other than 0, leaves the identity unknown, just as a missing
    // state row does.
    if (st && st->Step() == SQ_ROW && OrZero(ColumnValue(*st, 0)) == 0) {
        id.known = true;
        id.taxNumber = Value(ColumnValue(*st, 1).Str());
        id.fiscalMemory = Value(ColumnValue(*st, 2).Str());
    }
    return id;
}

SimHeld SimHeldReceipt() {
    SimHeld held;
    // The state table adds its single row id=1 to the newest open receipt; if that row is missing,
    // the join is empty and no receipt is reported as held.
    const auto st = Read("select f.stavke, f.iznos, f.placeno, s.bez_stavki from test_fp f, test_fp_stanje s "
                         "where f.zatvoren=0 and s.id=1 order by f.fp_broj desc limit 1;",
                         {});
    if (st && st->Step() == SQ_ROW) {
        held.open = true;
        held.soldCents = OrZero(ColumnValue(*st, 1));
        held.paidCents = OrZero(ColumnValue(*st, 2));
        // With bez_stavki set, the line count is left unset while the amounts are still given.
        if (OrZero(ColumnValue(*st, 3)) == 0) held.lines = OrZero(ColumnValue(*st, 0));
    }
    return held;
}

int64_t SimLastClosed() { return OrZero(OneValue("select max(fp_broj) from test_fp where zatvoren=1;", {})); }

std::optional<int64_t> SimLatestOpen() {
    // max over no rows is one null, not an empty result, so IsNumber is what tells that nothing is
    // open.
    const Value open = OneValue("select max(fp_broj) from test_fp where zatvoren=0;", {});
    if (!open.IsNumber()) return std::nullopt;
    return open.Int();
}

std::optional<int64_t> SimOpenOf() {
    // Gives the stored receipt's broj, whereas SimLatestOpen gives the device's own fp_broj, which
    // SimPay expects.
    const Value held = OneValue("select broj from test_fp where zatvoren=0;", {});
    if (!held.IsNumber()) return std::nullopt;
    return held.Int();
}

std::optional<int64_t> SimOpenSold() {
    const Value sold = OneValue("select iznos from test_fp where zatvoren=0;", {});
    if (!sold.IsNumber()) return std::nullopt;
    return sold.Int();
}

bool SimOpen(int64_t number, bool paid) {
    const SqLiteRef db = oSq();
    return db && db->Connected() &&
           db->ExecBound("insert into test_fp (broj, upl, stavke, iznos, placeno, zatvoren) values (?, ?, 0, 0, 0, 0);",
                         {Num(number), SqParam(paid ? 1 : 0)}) == SQ_OK;
}

bool SimPay(int64_t fpNumber, int64_t cents) {
    const SqLiteRef db = oSq();
    return db && db->Connected() &&
           db->ExecBound("update test_fp set placeno=placeno+?1, zatvoren=(placeno+?1>=iznos) where fp_broj=?2;",
                         {Num(cents), Num(fpNumber)}) == SQ_OK;
}

bool SimPaymentGiven(int64_t number) {
    // The same broj may have been opened more than once; the highest fp_broj is the latest
    // attempt, and its upl is the flag SimOpen stored.
    return OrZero(OneValue("select upl from test_fp where broj=? order by fp_broj desc limit 1;", {Num(number)})) != 0;
}

SimSales::SimSales() : LoopWrite("update test_fp set stavke=stavke+?, iznos=iznos+? where zatvoren=0;") {}

void SimSales::Add(int64_t count, int64_t cents) { Run({Num(count), Num(cents)}); }

}  // namespace tervan
