// The stored receipt as the drivers sell it: its lines read one at a time,
// the notes written on its lines and on the receipt, the links of its lines
// to the device's articles, the counts the drivers ask, its stored payments;
// and the memory of the simulated device (tables test_fp, test_fp_stanje).
//
// Every statement here is a constant text with its values bound, so that a
// connection prepares it once however often it runs.  A statement run once
// per line is prepared once for the loop and run again for each line.  Each
// function reaches the database through oSq() at the call; without an open
// connection the reads find nothing and the writes do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "sqlite/tsqlite.h"

namespace tervan {

// A write prepared once for a loop and run for each of its rows; it must not
// outlive the connection.
class LoopWrite {
public:
    LoopWrite(const LoopWrite&) = delete;
    LoopWrite& operator=(const LoopWrite&) = delete;

protected:
    explicit LoopWrite(const char* sql);
    ~LoopWrite();
    void Run(const std::vector<SqParam>& params);

private:
    std::unique_ptr<SqStatement> st_;
};

// ---- reading the lines --------------------------------------------------

// A stored line as the device is to sell it: its line number, its PLU, its
// price as programmed (2 places) and its quantity (3 places).
struct StoredLine {
    Value stav, plu, price, quantity;
};

// Hands the lines of receipt `number` after line `after`, in line order, to
// `take` one at a time, while it answers true.  Only the line at hand is
// held.  A read that a rollback ended under it goes on after the last line
// handed, once.  False when the lines could not be read to the end (nor to
// where `take` stopped).
bool ForEachStoredLine(int64_t number, int64_t after, const std::function<bool(const StoredLine&)>& take);

// Hands the amounts (racun_stav.iznos) of receipt `number`'s lines after
// line `after`, in line order, to `take` while it answers true.
bool ForEachLineAmount(int64_t number, int64_t after, const std::function<bool(double)>& take);

// The sum of the amounts of receipt `number`'s lines (0 without lines).
double LinesAmount(int64_t number);

// ---- counts -------------------------------------------------------------

// The receipt's lines counted for its check: the distinct pairs of name
// and price (`pairs`) and the distinct names (`names`); nothing when the
// count gave no row.
struct NamePriceCounts {
    int64_t pairs = 0, names = 0;
};
std::optional<NamePriceCounts> CountNamesAndPrices(int64_t number);

// How many trimmed names of receipt `number` carry two codes or two tax
// groups.
int64_t NamesWithTwoCodesOrTaxes(int64_t number);

// Lines of receipt `number` linked to the mirror as it no longer is: a PLU
// that artikli gives no more to the line's name, or no PLU for a name that
// artikli now holds.
int64_t LinesLinkedAstray(int64_t number);

// Lines of receipt `number` still without a PLU or with another price than
// the device table holds.
int64_t UnsyncedLines(int64_t number);

// ---- linking the lines to the device's articles ------------------------

// An article of the receipt as its lines give it.
struct ReceiptArticle {
    Value code, name, tax, price;
};
// The distinct articles of receipt `number` whose lines have no PLU yet,
// all read before any is programmed.
std::vector<ReceiptArticle> UnlinkedArticles(int64_t number);
// The PLUs, in order and each once, that lines of receipt `number` take
// from the mirror as it was before this receipt (not programmed for it).
std::vector<Value> PlusTakenFromMirror(int64_t number);
// The lines of receipt `number` of the article's trimmed name now have
// the article programmed under `plu` at `price`: linked and noted
// "FpPluAdd = OK"; or, when the device refused it, only noted
// "FpPluAdd = ERROR".
void NoteArticleAdded(int64_t number, const Value& name, const Value& plu, const Value& price, bool added);

// A PLU of receipt `number` whose price differs from its lines'.
struct PriceChange {
    Value plu, price;
};
// One per PLU and price, all read before any price is changed.
std::vector<PriceChange> PriceChanges(int64_t number);
// The lines of receipt `number` under `plu`: the device took the new price
// (they get it, noted " FpPluPrice = OK") or refused it (noted
// " FpPluPrice = ERROR").
void NotePriceSet(int64_t number, const Value& plu, const Value& price, bool set);

// ---- notes --------------------------------------------------------------

// Notes whether the device sold a line (" Prodaja = OK" / " Prodaja =
// ERROR" appended to the line's note), for all the lines of a loop.
class SaleNotes : public LoopWrite {
public:
    SaleNotes();
    void Note(int64_t number, int64_t stav, bool sold);
};

// Appends " Prodaja = OK" or " Prodaja = ERROR" to every line of receipt
// `number`.
void NoteAllLines(int64_t number, bool sold);

// The sum in hundredths of the lines of receipt `number` whose latest sale
// note is " Prodaja = OK"; nothing when no line has a sale note yet.
std::optional<int64_t> NotedSoldAmount(int64_t number);

// Notes " Prodaja = OK" on the lines of receipt `number` up to line `upto`
// that have no sale note yet: lines an earlier run sold into the receipt
// the device holds open.
void NoteHeldLines(int64_t number, int64_t upto);

// Writes `note` as the note of receipt `number` (racun.napomena).
void NoteReceiptText(int64_t number, const std::string& note);

// ---- the receipt's row --------------------------------------------------

// The payments stored with receipt `number` (its UPL line), in hundredths;
// `given` when any of them is above 0 (without, the amount due is paid in
// cash).  Zeros when the receipt is not stored.
struct StoredPay {
    int64_t cash = 0, cheque = 0, card = 0;
    bool given = false;
};
StoredPay StoredPayments(int64_t number);

// The stored amount of receipt `number` in hundredths; nothing when the
// receipt is not stored (or its amount is no number).
std::optional<int64_t> StoredAmount(int64_t number);

// Turnover of the receipts stored after `stamp` ("yyyy-mm-dd hh:mm:ss"):
// total, cash (total less cheque and card), cheque and card; NIL where no
// receipt gives one.
struct StoredTurnover {
    Value total, cash, cheque, card;
};
StoredTurnover TurnoverSince(const std::string& stamp);
// Hands the turnover of each tax group of the lines of receipts stored
// after `stamp` (the sum of their amounts), in order of the group, to `take`.
void ForEachTaxTurnover(const std::string& stamp, const std::function<void(const Value& tax, const Value& amount)>& take);

// The same for the receipts numbered after `after` up to `upto` (racun.broj):
// what a device that counts its own receipts reports, whatever the clock
// said when they were stored.  Reads only those receipts.
StoredTurnover TurnoverOf(int64_t after, int64_t upto);
void ForEachTaxTurnoverOf(int64_t after, int64_t upto,
                          const std::function<void(const Value& tax, const Value& amount)>& take);
// The highest stored receipt number; 0 with none, nothing when the read failed.
std::optional<int64_t> LastStoredReceipt();
// The highest receipt number stored at or before `stamp` (0 with none):
// where a report of an earlier version left no count behind.
std::optional<int64_t> LastReceiptUpTo(const std::string& stamp);

// ---- the simulated device's memory --------------------------------------

// Makes test_fp and test_fp_stanje when missing (an existing memory is
// kept).  A new device answers, tells the lines of its open receipt and is
// 999999999 / XX999999.
void SimMakeMemory();
// Whether the device is set silent.
bool SimSilent();
// The highest receipt number report record `record` (izv.broj) of the
// simulated device counted; nothing for a report that recorded none.
std::optional<int64_t> SimReportCovered(int64_t record);
// Records it, inside the caller's transaction.
bool SimRecordReportCovered(int64_t record, int64_t upto);
// The device's identity; `known` false when it is silent or has none.
struct SimIdentity {
    bool known = false;
    Value taxNumber, fiscalMemory;
};
SimIdentity SimIdentityOf();
// The receipt the device holds open (the latest), in hundredths; `lines`
// is -1 when the device tells only the amount.
struct SimHeld {
    bool open = false;
    int64_t soldCents = 0, paidCents = 0, lines = -1;
};
SimHeld SimHeldReceipt();
// The device's number of its latest closed receipt (0 without one).
int64_t SimLastClosed();
// The device's number of its latest open receipt; nothing without one.
std::optional<int64_t> SimLatestOpen();
// The stored receipt that the one receipt the device holds open belongs
// to, and the amount sold on it; nothing when it holds none or more.
std::optional<int64_t> SimOpenOf();
std::optional<int64_t> SimOpenSold();
// Opens a receipt on the device for stored receipt `number`; `paid` when
// its payment line was given.
bool SimOpen(int64_t number, bool paid);
// Pays `cents` on the device's receipt `fpNumber`; paid in full, it closes.
bool SimPay(int64_t fpNumber, int64_t cents);
// Whether the device's latest receipt of stored receipt `number` was given
// its payment line.
bool SimPaymentGiven(int64_t number);
// Adds lines sold to the device's open receipt: their count and amount.
// One statement for every write of a sale.
class SimSales : public LoopWrite {
public:
    SimSales();
    void Add(int64_t count, int64_t cents);
};

}  // namespace tervan
