// The document store: the schema of "Tervan.db", the log of exchange and
// answer files, receipts, the device article mirror and device reports.
//
// Every function reaches the database through the process-wide connection
// oSq() (core/process.h), looked up at each call.  Outside data (names,
// texts, whole files) is always bound as statement parameters.  A failed
// statement shows the connection's error box "Greška [SqWrap:Exec]"; the
// functions below also report it by their result, and every function that
// gives out a record number checks that its row went in before it hands the
// number out.  Date and time of a row come from one reading of the wall
// clock (base/clock.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace tervan {

// The tax groups the system knows, counted from 0: 0 to 8.
inline constexpr int kTaxGroups = 9;
// True when the text, blanks at both ends aside, is a whole number that is
// a known tax group: digits only ("2", "02"); "2.7", "-1", "9" and a blank
// text are not.
bool IsTaxGroupText(const std::string& s);

// The amount of a sale line in hundredths, as every device counts it: the
// quantity in whole thousandths times the price in whole hundredths, rounded
// once, half away from zero (a voided line's amount is the negative of its
// sale's).  Nothing when the amount does not fit in 64 bits.
std::optional<int64_t> SaleLineCents(const Value& quantity, const Value& price);

// Creates each of the nine tables that is missing (artikli, file_in,
// file_out, izv, izv_artikli, izv_placanja, izv_promet, racun, racun_stav),
// in that order; a table that exists is left as it is.  Then the index of
// the file log, the table file_done (trs_id, sys_stamp) where the
// exchange records each finished delivery and the table file_sent
// (trs_id, file_stamp, sys_stamp) where it records each answer handed over.  True when all are there
// afterwards.
bool DBCHECK();

// After them (each made when missing): racun_open, the journal of receipt
// openings (DBOPENING), artikli_owner, the device the article mirror was
// read from (DBMIRROROWNER), and izv_open, the journal of daily reports
// (DBREPORTOPEN).  When racun_open is made, every stored
// receipt without a final note gets a row of unknown device numbers: a
// version without the journal may have opened it.
// Why the connected database cannot serve a run, "" when it can: it is no
// database or is damaged (quick check), its tables cannot be made (DBCHECK
// runs here), or it takes no writes (opened read-only).  No box is shown.
// A database found wanting is closed later without moving its log into it,
// so that nothing of it changes.
std::string DBFAULT();

// What start-up finds at the database's path, looked at (read-only) before
// anything opens it for writing: a file that is refused is not changed.
struct DatabaseFile {
    enum class State {
        Fresh,       // nothing there, or an SQLite file holding nothing: a new database
        Ours,        // the program's own (a table missing from it is made)
        Unopenable,  // nothing SQLite can open: a folder, a link to nothing, no access
        Refused,     // a file that must not be used: empty (0 bytes), no
                     // database or damaged, tables of the program's names
                     // with other columns, or another program's database
    };
    State state = State::Ours;
    std::string why;  // the cause for the last two (code page 852)
};
// `file` is a text of the system (code page 852).
DatabaseFile DBINSPECT(const std::string& file);

// Logs an incoming exchange file in file_in and returns its transaction
// number (the highest present plus 1, 1 for an empty table), or 0 when the
// row could not be written: a number is never handed out twice.
//   format  "TERVAN", "DRAVEL" or "QUENOR"
//   kind    the kind letter ("F", "K", "N")
//   folder  the folder text of the file (no trailing "\"); the log keeps
//           folder + "\" + name
//   date, time  the file's last-write date and time ("hh:mm:ss") from the
//           listing, kept as the stamp "yyyy-mm-dd hh:mm:ss"
// This form loads the file itself; the exchange processing passes the
// content it has loaded, which is kept byte for byte as a blob.
int64_t DBFILEIN(const std::string& format, const std::string& kind, const std::string& folder,
                 const std::string& name, const Date& date, const std::string& time);
int64_t DBFILEIN(const std::string& format, const std::string& kind, const std::string& folder,
                 const std::string& name, const Date& date, const std::string& time, const std::string& content);

// Logs an answer in file_out under the transaction number of its request;
// the answer is kept byte for byte as a blob, both stamps are the moment of
// logging.  False when the row could not be written (e.g. the number already
// has its answer).
bool DBFILEOUT(int64_t trsId, const std::string& format, const std::string& kind, const std::string& folder,
               const std::string& name, const std::string& answer);

// Records that the delivery of transaction trsId finished: its answer and
// archive copies exist and its input is deleted.  False when the row could
// not be written.  No box is shown.
bool DBFILEDONE(int64_t trsId);

// Records in file_sent that the answer of transaction trsId reached the
// answer folder while its input, last written at stampNs (nanoseconds,
// kept as decimal text), still lay in its folder: the answer is not handed
// over again.  False when the row could not be written.  No box is shown.
bool DBFILESENT(int64_t trsId, int64_t stampNs);

// Records that the input of transaction trsId is being set aside under its
// held name (table file_held; the finish, DBFILEDONE, lets the row go).
// False when the row could not be written.  No box is shown.
bool DBFILEHELD(int64_t trsId);

// The name an input is set aside under in its own folder, between the
// moment it leaves its listed name and its archive: a name of the program's
// own, which no request takes and no listing mask matches.
std::string HeldInputName(int64_t trsId);

// An input set aside whose delivery did not finish (found by DBFILESETTLE).
struct HeldInput {
    int64_t trsId = 0;
    std::string word;    // file_in.trs_driver
    std::string folder;  // the folder it was listed in
    std::string name;    // the name it was listed under
};

// Marks finished every file log entry that is the latest of its file name,
// has no finish recorded, and whose input no longer lies in its folder (the
// folder itself is there): its delivery ended after the input was deleted,
// or before a version that recorded finishes.  Returns the number marked;
// -1 when the log cannot be read or written.
// An input set aside (HeldInputName) is no finished delivery: it goes into
// `held` instead, its answer and archive still to be made.
int64_t DBFILESETTLE(std::vector<HeldInput>* held = nullptr);

// The final answer a driver noted on the receipt of transaction trsId
// ("PFI;" + racun.napomena), "" when no receipt of it carries a note.
std::string DBRACUNANSWER(int64_t trsId);

// Stores a fiscal receipt before it is printed and returns its number
// (racun.broj: highest present plus 1), or 0 when it could not be stored;
// a driver then answers its failure before anything is printed.
//   trsId   transaction number of the exchange file
//   info    array of header texts (the "INF" fields), may be empty
//   items   array of item arrays {unused, code, name, tax index, quantity, price}
//   pays    array {cash, cheque, card}; a missing amount is 0
// In one transaction: report rows without their report are removed, the
// racun row and one racun_stav row per item are written (line amount as
// SaleLineCents gives it, total = sum of line amounts; a receipt whose
// amounts do not fit is not stored), and
// each line is linked to the artikli row of the same trimmed name (fp_plu,
// fp_cena; 0 when there is none).
int64_t DBRACUN(const Value& trsId, const Value& info, const Value& items, const Value& pays);

// A receipt's sale lines in compact form, as a large receipt is read and
// stored: the codes and names one after another in one text, the numbers
// beside them.  Quantities have 3 places, prices 2, tax groups are whole.
struct ReceiptItems {
    struct Line {
        uint32_t code = 0, codeLen = 0, name = 0, nameLen = 0;  // places in `texts`
        int tax = 0;
        double quantity = 0, price = 0;
    };
    std::string texts;
    std::vector<Line> lines;

    void Add(std::string_view code, std::string_view name, int tax, double quantity, double price);
    size_t size() const { return lines.size(); }
    std::string_view Code(const Line& l) const { return std::string_view(texts).substr(l.code, l.codeLen); }
    std::string_view Name(const Line& l) const { return std::string_view(texts).substr(l.name, l.nameLen); }
};
// The same store for lines in compact form.
int64_t DBRACUN(const Value& trsId, const Value& info, const ReceiptItems& items, const Value& pays);

// Links the lines of a stored receipt again to the artikli rows of their
// names, as DBRACUN does.  Used when the mirror was read again (another
// device) after the receipt was stored: a PLU taken from the old mirror may
// name another article, or none, on the device now attached.
bool RelinkReceiptLines(int64_t number);

// Mirrors one device article: the first artikli row with this PLU gets the
// name, tax index and price; without one a row is appended with an empty
// code.  False when the table refused it (the name belongs to another PLU).
bool DBARTIKAL(const Value& plu, const Value& name, const Value& tax, const Value& price);

// Stores a device report and returns its number (izv.broj: highest present
// plus 1), or 0 when the report row was refused (e.g. no device date).
//   kind    "P" cross-section, "D" daily, "R" period, "A" article report
//   report  array {date, time, device number, total[, cash, cheque, card,
//           turnover of tax groups 0..8]}: with more than four elements the
//           three payment rows and nine turnover rows are written too
//   note    NIL means empty text
// All rows of one report are written together or not at all, and only after
// the report row went in; committed before the number is returned, also
// inside a caller's transaction (what the caller holds is committed first).
int64_t DBIZVESTAJ(const Value& trsId, const Value& kind, const Value& report, const Value& note = Value());
// The same rows inside the caller's transaction, committed with it.
int64_t WriteReportRows(const Value& trsId, const Value& kind, const Value& report, const Value& note);

// The latest stored report of a kind (tip): its number as the device gave
// it (bi; NIL with none) and the date and time it was stored ("" with none).
struct StoredReport {
    Value number;
    std::string date, time;
    int64_t record = 0;  // its izv.broj; 0 with none
};
StoredReport LatestReportOf(const std::string& kind);
// The highest device number (bi) of the stored reports of a kind; NIL with
// none or when the read failed.
Value HighestReportNumber(const std::string& kind);

// ---- the journal of receipt openings (table racun_open) ----
// What the device reported right before stored receipt `number` was opened
// on it: its last fiscal receipt number and its last daily report number,
// -1 where it did not tell.
// `device` is the identity the device told when it was opened (its model,
// tax number and fiscal memory number as one text), "" when it did not tell.
// `putRight` the lines the driver began to put right on the open receipt
// (DBPUTRIGHT), none before it began.
struct PutRightLine {
    int64_t stav = 0;   // the receipt's line, voided at the device's figures
    int64_t spare = 0;  // the PLU it is sold again under at the request's
    bool operator==(const PutRightLine&) const = default;
};
struct ReceiptOpening {
    int64_t number = 0;
    int64_t trsId = 0;
    int64_t lastReceipt = -1;
    int64_t lastZ = -1;
    std::string device;
    std::vector<PutRightLine> putRight;
};
// Writes the opening of a receipt and syncs it, also while the caller
// defers its syncs; one commit.  Inside a transaction of the caller (a
// savepoint) it is committed through a connection of its own, so that it
// is on the disk before the open goes out all the same.  False when it
// could not be written (then nothing may be opened).
bool DBOPENING(const ReceiptOpening& opening);
// The opening of stored receipt `number`; false when it has none.
bool DBOPENINGOF(int64_t number, ReceiptOpening& out);
// Records with the opening of stored receipt `number`, synced as DBOPENING
// is, that the driver begins to put right `lines` of its open receipt (in
// that order): written before the first spare PLU is programmed, so that
// a run cut short is settled knowing whether any line was voided.  False
// when it could not be written (then nothing is put right).
bool DBPUTRIGHT(int64_t number, const std::vector<PutRightLine>& lines);
// The highest receipt number the journal holds; 0 when it is empty.
int64_t DBLASTOPENING();
// The stored receipts whose run ended before the driver noted its final
// answer (racun.napomena empty) and whose request has no answer logged in
// file_out, in ascending order.
std::vector<int64_t> DBINTERRUPTED();
// How a receipt's note (racun.napomena) ends when the device could not
// tell its outcome at the time of the answer: "...ishod nepoznat".
inline constexpr const char* kOutcomeUnknownEnd = "ishod nepoznat";
// The latest receipt the journal holds, when its run left it unsettled on
// the device: without a final note (cut short), or with a note whose
// outcome was unknown (kOutcomeUnknownEnd: the device stopped answering,
// or the receipt's lines could not be read).  `answered` when such a note
// went out as its answer.  Nothing when the latest opening is settled.
struct LeftOpen {
    int64_t number = 0;
    bool answered = false;
};
std::optional<LeftOpen> DBLEFTOPEN();

// ---- the journal of daily reports (table izv_open) ----
// A daily report clears the device's day.  When its answer is lost, or the
// program ends between the report command and the storing of the report,
// the figures read before it and the device's marks before it are what is
// left to store and to tell whether it ran.
struct PendingReport {
    int64_t id = 0;
    int64_t trsId = 0;
    std::string word;       // the request's command word ("IZD")
    std::string kind;       // the report's kind as stored ("D")
    Value figures;          // the report values read before the report command
    int64_t lastZ = -1;     // the device's last daily report number before, -1 unknown
    int64_t dayCents = -1;  // the day's running total before (the report clears it), -1 unknown
};
// Writes the row and syncs it (inside a caller's savepoint through a commit
// of its own, as DBOPENING), right before the report command goes out.  Its
// id; 0 when it could not be written (then the command is not sent).
int64_t DBREPORTOPEN(const PendingReport& report);
// The report ran: it is stored from its journalled figures with `note`
// (DBIZVESTAJ) and its row closed with `answer`, together or not at all,
// and committed before the number is returned.
// The stored report's number; 0 when nothing was written.
int64_t DBREPORTSTORE(const PendingReport& report, const Value& note, const std::string& answer);
// Closes the row with `answer` without a report: it did not run, or the
// device can never tell.
bool DBREPORTCLOSE(int64_t id, const std::string& answer);
// The rows still open, oldest first.
std::vector<PendingReport> DBREPORTSPENDING();
// The answer noted on the report journalled for request trsId; "" when
// there is none (none journalled, or still open).
std::string DBREPORTANSWER(int64_t trsId);

// ---- the device the article mirror belongs to (table artikli_owner) ----
struct MirrorOwner {
    std::string model;
    std::string taxNumber;
    std::string fiscalMemory;
    bool operator==(const MirrorOwner&) const = default;
};
// False when none is recorded (a new database, or one of an earlier version).
bool DBMIRROROWNER(MirrorOwner& out);
bool DBSETMIRROROWNER(const MirrorOwner& owner);

}  // namespace tervan
