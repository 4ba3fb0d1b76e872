// The work entry every driver shares: Exec and the command vocabulary.
//
// Exec(transaction number, kind, text) picks the work by the document kind:
//   "F"  a fiscal receipt (text lines)  -> TrsAcnt
//   "K"  one command line "WORD;f2;..." -> the command word table below
//   "N"  a non-fiscal text (text lines) -> DocText
//   any other kind -> "Tip=<kind>;Data=<text>;Nepoznata struktura"
// Kinds and command words are compared exactly, case included.
//
// A command line is split at ";" (PARSESTRING); field 1 is the word W.  A word
// with a required field count refuses any other count with
// W + ";F;Nevalidan broj parametara" before anything runs, and a number
// field that holds no number (text, a control character before or inside
// it, or blank where an amount stands) with W + ";F;Nevalidan broj:" and the
// field ("DEP" keeps its own shape, "DEP;F;0;0;0", and the log says why).
// Answers are W + ";T" and the result fields, or W + ";F;" and a reason.
//
//   word  fields  work                      answer on success
//   ACI   2       PluGet(f2)                ACI;T;plu;code;name;tax;price
//   ACS   any     PluGetAll()               one such line per article, each + CR LF
//                                           (a read that broke off: ACS;F;Artikli uredjaja nisu procitani)
//   ABR   2       PluDel(f2)                ABR;T
//   ABS   any     PluDelAll()               ABS;T  (the mirror's articles; the device's others stay)
//   ATA   any     PluAdd(1, test article)   ATA;T
//   FTS   any     TrsInfo()                 FTS;T;amount due
//   FTP   4       TrsEnd(cash, cheque, card) FTP;T
//   IZP   any     InterSec(trs)             IZP;T;value;value;...
//   IZD   any     DayRep(trs)               IZD;T;value;value;...
//   IZR   3       PerRep(trs, from, to)     IZR;T  (a day the device cannot carry: refused)
//   IZA   any     ArtRep(trs)               IZA;T
//   OTF   any     OpnDrw()                  OTF;T (whatever the drawer did)
//   EKR   3       DspOut(f2, f3)            EKR;T
//   DEP   2       Treasur(amount)           DEP;T[;a;b;c]  (failure: DEP;F[;a;b;c]; 0 moves nothing)
//   FDT   any     GetClk()                  FDT;T;yyyymmdd;hh:mm:ss
//   FPI   any     GetSts()                  FPI;T;tax number;fiscal memory number
//   VRE   2       DstSet(f2)                VRE;T
//   ROL   3       LineFeed(f2, f3)          ROL;T  (more lines than FeedLimit: refused)
//   FDI   any     nothing                   always FDI;F;Komanda nije dovrsena
//   other any     nothing                   W;F;Komanda nije deklarisana
//
// Each driver class derives from DispatchingDriver and implements the work
// hooks for its device; the dispatcher only turns their results into answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"
#include "drivers/common/answers.h"
#include "drivers/common/passing.h"
#include "drivers/common/port_fault.h"
#include "store/articles.h"
#include "store/store.h"

namespace tervan {
class SerialLine;
}

namespace tervan {


// ---- the figures of an X or Z report ------------------------------------------
// A cross-section or daily report is answered T only with figures the device
// gave for that report (ReportAnswer writes them, izv stores the same):
//   1 date  2 time  3 number  4 total  5 cash  6 cheque  7 card
//   8..16 turnover of tax groups 0..8
// The date, the time and the day's payments are read before the report
// command; the number, the total and the turnovers come with its answer.
// Figures a device did not give are never written as 0: a report whose
// answer was lost or came short of fields is given them from what the
// device tells afterwards (its last daily report, with a question that
// moves nothing), else it is answered with the outcome unknown and nothing
// goes into izv.
//
// What the device gave for one report: its number, total and the turnover
// of the nine tax groups, in hundredths; nothing where it gave nothing.
struct ReportFigures {
    std::optional<int64_t> number;
    std::optional<int64_t> totalCents;
    std::vector<int64_t> groupCents;  // 9 when given
    bool Complete() const { return number && totalCents && groupCents.size() == 9; }
};
// The day's payments a report shows, read right before it, in hundredths;
// `given` only when the device answered with all three.
struct DayPayments {
    bool given = false;
    int64_t cash = 0, cheque = 0, card = 0;
};
// What the device tells of its last daily report with a question that moves
// nothing: `answered` false when it did not answer.
struct LastReport {
    bool answered = false;
    ReportFigures figures;
};

class DispatchingDriver : public FiscalDriver {
public:
    std::string Exec(const Value& trsId, const std::string& kind, const std::string& text) override;

    // The bound of the presence check of a device that has not answered
    // since its port was opened (DevicePresent).
    static constexpr Millis kPresenceLimit{5000};

    // The receipts whose run was cut short (no final note on the stored
    // receipt) are settled from what the device holds, each noted with its
    // answer (NoteReceipt) and logged:
    //   no opening journalled         nothing was opened on the device:
    //                                 "PFI;F;<n>;Fiskalni isecak nije zapocet"
    //   journalled, device silent     left (the road answers that the
    //                                 outcome is unknown)
    //   a receipt open, and it is the latest opening and the device's last
    //   receipt number is still the journalled one (or either is unknown):
    //                                 this request's; finished
    //                                 (ResumeReceipt) with the lines the
    //                                 device holds (View().lines, else
    //                                 LinesMakingAmount of the amount sold),
    //                                 or where that cannot be done closed in
    //                                 cash (SettleHeldReceipt) and answered
    //                                 with what was printed; where no count
    //                                 of lines tells what it holds
    //                                 (ResumeOtherwise aside) closed so and
    //                                 answered kContentUnknown, never T
    //   nothing open, last receipt number above the journalled one:
    //                                 ClosedAnswer
    //   nothing open, the same number "PFI;F;<n>;Fiskalni isecak nije zapocet";
    //                                 left when the number is a sum of
    //                                 payments (LastReceiptCountsAmounts)
    //                                 and the receipt's amount is 0
    //   anything else                 left
    // Only the latest journalled receipt is judged from the device
    // (SettleLeftOpen): an earlier one was left by an earlier start whose
    // device was silent, and later receipts have moved the device on since.
    // A device that tells another identity than the one journalled at the
    // opening is not judged by that journal (left).
    // Then the daily reports journalled and not closed (SettleReports).
    void SettleInterrupted() override;

    // Supervision's idle time: the port is looked after (a family whose port
    // went away lets it go at once, see FramedDriver::Idle).
    void Idle() override {}

    // Supervision's start closes a receipt the device holds open as a
    // receipt does before it opens (CloseHeld), once the device is there
    // (DevicePresent): one that does not answer is not held for, and the
    // receipt it may hold is closed before the next receipt opens.
    void CloseHeldReceipt() final;

    // The answer to a command line (kind "K") alone.
    std::string Command(const Value& trsId, const std::string& line);

    // The answer of a request the device cannot be reached for (its port
    // cannot be opened, `why` says so and goes to the log): a receipt
    // "PFI;F;" + why, a text "F"; a command line is checked as always (the
    // word, its field count, its numbers) and answered in its own shape: a
    // word that needs no device (AnswersWithoutDevice) as it always is,
    // "DEP;F;0;0;0", any other word W + ";F;" + why.
    std::string Unreachable(const std::string& kind, const std::string& text, const std::string& why);

    // The answer of report command `word` with report values `values`: W,
    // ";T" and each value (texts, numbers, dates; other kinds add nothing).
    static std::string ReportAnswer(const std::string& word, const Value& values);

    // The sixteen report values (see ReportFigures) from the date and time,
    // the day's payments and the report's figures; a figure not given is 0
    // (only the journal holds such values: a report is answered and stored
    // only once Complete()).
    static Value ReportRecord(const Value& date, const Value& time, const DayPayments& pays,
                              const ReportFigures& figures);
    // The payments of report values, as ReportRecord wrote them.
    static DayPayments PaymentsInReport(const Value& values);
    // `given` with what it lacks taken from the device's last daily report
    // `told`, when that is the same report: its number follows `lastZ` (the
    // device's last number before the report; nothing: not known) and
    // agrees with a number `given` holds.  Where neither gives the total it
    // is the sum of the nine turnovers.  Another report's figures are never
    // taken: what is still missing stays missing (Complete() false).
    static ReportFigures WithLastReport(ReportFigures given, const ReportFigures& told,
                                        std::optional<int64_t> lastZ);

    // The text form of one answer field: a text unchanged, a number by NTRIM,
    // a date as eight digits (eight blanks when blank); "" for anything else.
    static std::string FieldText(const Value& v);

protected:
    // A command line; with `unreachable` not empty the device is not asked
    // (see Unreachable).
    std::string Command(const Value& trsId, const std::string& line, const std::string& unreachable);

    // Shows a driver's error box; `code` is its driver error code.  A port
    // that cannot be used (IsPortFault) is one fault until the port opens
    // again: told once, with `portReason` (the port's own words) on a
    // second line and without holding the work, then counted in the log
    // (PortFault).  A state of the device that the driver waits out by
    // itself (`passing`: paper out, the cover open, a lever or head up; a
    // device that does not answer, 31, inside the receipt this request
    // opened) is told in a notice that holds nothing (StateNotice), once
    // while it lasts, and taken back when it passes (EndStateNotice) or at
    // the end of the request; while a receipt waits (AwaitReceipt) its own
    // notice tells it, and no error of the tries to finish it holds the
    // work; nor does a refusal met while a refused close is waited out
    // (WaitOutRefusedClose: its notice tells it).  The error of a presence check that nothing of the
    // device's own answered is the fault of a device that does not answer
    // (SilentFault): told once while it lasts, without holding the work; a
    // refusal the device answered it with is told as any other.  Every other error shows
    // its box (held back meanwhile inside a BoxHold).
    void ShowError(int code, const Box& box, const std::string& portReason, bool passing = false) const;
    // The state told in the notice passed.  While a receipt waits
    // (AwaitReceipt) the notice is the wait's own, up until it ends.
    void EndStateNotice() const {
        if (!awaiting_) stateNotice_.End();
    }
    // While one lives, the error boxes of a refusal that the driver may put
    // right by itself (a sale the device refuses for an article it lost)
    // are held back; at its end they are shown as they were, or, once the
    // driver found it puts the refusal right itself (`handled`: it reads
    // the device's article table again), the first of them as a notice
    // that holds nothing.
    class BoxHold {
    public:
        explicit BoxHold(const DispatchingDriver& d) : d_(d) { ++d_.holding_; }
        ~BoxHold();
        BoxHold(const BoxHold&) = delete;
        BoxHold& operator=(const BoxHold&) = delete;
        bool handled = false;

    private:
        const DispatchingDriver& d_;
    };
    // The line the family talks through, nullptr when it has none: the
    // notice of a port fault whose device is not there is taken back once
    // the device is (SerialLine::AwayPath).
    virtual const SerialLine* PortLine() const { return nullptr; }

    // Around every Exec (traffic indicators, pauses); nothing by default.
    virtual void ExecBegin() {}
    // After ExecBegin: the device was opened but its port is not there (it
    // went away and could not be opened again).  The operator is told
    // (ShowPortMissing), whatever the request; a command line is then
    // answered without the device (Unreachable, kPortUnreachable): its
    // work could not tell a missing port from the device's own answer
    // ("no receipt open", "no articles").  Never by default.
    virtual bool PortMissing() const { return false; }
    // Shows the family's error box of a port that cannot be opened (through
    // ShowError: once while the fault lasts).  `command` is the request's
    // command word for a command line, "" for a receipt or a text (whose
    // first exchange names its own command).
    virtual void ShowPortMissing(const std::string& command) { (void)command; }
    // Whether request `kind`/`text` talks to the device (a command line of
    // a word AnswersWithoutDevice does not).
    bool UsesDevice(const std::string& kind, const std::string& text) const;
    // Whether the family prints non-fiscal texts (kind "N"); one that does
    // not answers them "F" without the device.  By default it does.
    virtual bool PrintsTexts() const { return true; }
    // Whether command word `word` is answered without the device on this
    // family: its answer is fixed by the command (e.g. "OTF" always ";T",
    // "FDI" always its failure, a word the model does not carry out), so a
    // missing port leaves it as it always is.  By default "OTF" and "FDI".
    virtual bool AnswersWithoutDevice(const std::string& word) const { return word == "OTF" || word == "FDI"; }
    virtual void ExecEnd() {}

    // Kind "F": the receipt lines; answers "PFI;T;<number>[;note]" or "PFI;F;<reason>".
    //
    // Every family's receipt runs the same steps, each a method of its
    // driver under the same name, over one struct of the run's flags (the
    // family's ReceiptRun); a step gives the answer where the run ends
    // there, "" to go on:
    //   StoreStep    the request checked against the device's fields
    //                (ParseReceiptLines, ReceiptFit) and stored (DBRACUN,
    //                CheckStoredReceipt); nothing is sent before it
    //   HeldStep     a receipt the device still holds from an earlier
    //                request settled (SettleHeldReceipt), a text left open
    //                closed, the device there and ready
    //   ArticleStep  the mirror this device's (MirrorFollowsDevice), the
    //                receipt's articles programmed, and those the device
    //                holds otherwise put right
    //   OpenStep     the header lines, and the opening journalled right
    //                before the command that opens the receipt
    //   SaleStep     each line sold, a passing refusal waited out, a stale
    //                mirror read again once
    //   VerdictStep  what the sales came to, judged before anything is
    //                paid: a receipt the device no longer holds, one that
    //                stays open for a passing state, one sold otherwise
    //   PayStep      only what the device still shows due, in the
    //                request's kinds (PaymentsStillDue)
    //   CloseStep    the closing check: a receipt still open finished in
    //                cash (FinishInCash), T only for one the device shows
    //                it closed (ReceiptEnded)
    // A family runs them in the order its device needs (the HCP settles a
    // held receipt before its articles, the framed family after them), and
    // a resume from the device (ResumeReceipt, ResumeOtherwise) runs the
    // steps from SaleStep on under the same names.
    virtual std::string TrsAcnt(const Value& trsId, const Value& lines) = 0;
    // Kind "F" as the text came: by default split into lines for TrsAcnt; a
    // driver that reads the lines one at a time (ParseReceiptText) takes
    // the text itself and holds no array of them.
    virtual std::string TrsAcntText(const Value& trsId, const std::string& text);
    // Kind "N": the text lines; answers "T" or "F".
    virtual std::string DocText(const Value& lines) = 0;
    // Kind "N" as the text came: by default split into lines for DocText; a
    // driver that needs no array of them takes the text itself.
    virtual std::string DocTextText(const std::string& text);

    // Articles are arrays {PLU, code, name, tax group, price}.  A reference is
    // an article code, or "#" and a PLU number.
    virtual Value PluGet(const Value& ref) = 0;  // an article, or an empty array
    // Every article in PLU order, the device's whole table read into the
    // mirror; NIL (no array) when the walk did not reach the device's own
    // end of table (the mirror stays as it was).
    virtual Value PluGetAll() = 0;
    virtual bool PluDel(const Value& ref) = 0;
    virtual bool PluDelAll() = 0;
    virtual bool PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax,
                        const Value& price) = 0;
    // Name and tax group of the test article written by "ATA".
    virtual std::string TestArticleName() const { return "**** TEST ARTIKAL ****"; }
    virtual int TestArticleTaxGroup() { return 3; }

    struct ReceiptState {
        bool open = false;
        Value due;  // amount still due of the open receipt
    };
    virtual ReceiptState TrsInfo() = 0;
    virtual bool TrsEnd(const Value& cash, const Value& cheque, const Value& card) = 0;

    // Report values; an empty array when the report failed, and unknown
    // when the device cannot tell whether a report whose answer went astray
    // ran (its failure answer then says so).
    virtual Figures InterSec(const Value& trsId) = 0;
    virtual Figures DayRep(const Value& trsId) = 0;
    virtual Done PerRep(const Value& trsId, const Date& from, const Date& to) = 0;
    virtual Done ArtRep(const Value& trsId) = 0;

    virtual bool OpnDrw() = 0;
    virtual bool DspOut(const std::string& line1, const std::string& line2) = 0;
    struct Treasury {
        bool ok = false;
        std::vector<Value> amounts;  // written after T or F, each by NTRIM
        bool unknown = false;        // the device cannot tell whether the cash moved
    };
    // A positive amount puts cash in, a negative one takes it out.  A
    // movement whose answer went astray is never sent again blind: it is
    // settled from what the device tells once it answers again (its answer
    // to the very frame where it tells a repeat, or its cash figures read
    // with a question that moves nothing): T with the device's figures when
    // the cash moved, F when it did not.  A family that cannot ask sets
    // `unknown`: "DEP" keeps its failure shape (F and three zeros) and the
    // log says the outcome is unknown.
    virtual Treasury Treasur(const Value& amount) = 0;
    struct ClockReading {
        bool ok = false;
        Date date;
        std::string time;  // "hh:mm:ss"
    };
    virtual ClockReading GetClk() = 0;
    struct Identity {
        bool ok = false;
        Value taxNumber;
        Value fiscalMemory;
    };
    virtual Identity GetSts() = 0;
    // "L" summer time, "Z" winter time.
    virtual bool DstSet(const std::string& mode) = 0;
    virtual bool LineFeed(const Value& count1, const Value& count2) = 0;

    // ---- what the device's fields carry -----------------------------------
    // The most lines one paper feed ("ROL" count) may be on this device; a
    // count above it is refused before anything is sent.  None by default.
    virtual std::optional<int64_t> FeedLimit() const { return std::nullopt; }
    // The first and last day the device's date fields carry; none by
    // default (any day).
    struct DateSpan {
        Date first, last;
    };
    virtual std::optional<DateSpan> DeviceDates() const { return std::nullopt; }
    // The days a two-digit year stands for on the devices: 1 January 2000
    // to 31 December 2099.
    static DateSpan TwoDigitYears();
    // Whether the device's date fields carry `day` (DeviceDates).  A day
    // they cannot carry would stand for another one on the device ("2124"
    // sent as "24"): it is refused before anything is sent (the periods of
    // "IZR", a clock set from the PC's date).
    bool CarriesDate(const Date& day) const;

    // ---- the device decides ------------------------------------------
    // What the device holds, as far as the family's commands tell; -1 is
    // "not known".  A family fills it from its status and counter requests.
    struct DeviceView {
        bool answered = false;     // the device answered the questions
        bool open = false;         // a fiscal receipt is open
        int64_t dueCents = -1;     // amount still due on the open receipt
        int64_t soldCents = -1;    // amount sold on the open receipt
        int64_t lines = -1;        // sale lines the open receipt holds
        int64_t lastReceipt = -1;  // number of the last fiscal receipt the device closed
        int64_t lastZ = -1;        // number of the last daily report
        int64_t dayCents = -1;     // the day's running total; a daily report clears it
    };
    // By default only what TrsInfo tells (open, amount due).
    virtual DeviceView View();

    // ---- the settle after a crash, as a judgement ----
    // What to do with the latest interrupted receipt, journalled as
    // `opening` (its racun_open row), from what the device shows (`view`):
    //   Leave       the device cannot tell (silent, numbers unknown, another
    //               device, an open receipt of a later request)
    //   NotStarted  nothing open and the device's last receipt is still
    //               the journalled one
    //   Closed      nothing open and the device closed a receipt since
    //   Resume      its receipt is open holding `lines` of its lines (-1:
    //               not known)
    // `countsAmounts`: the last receipt is a sum of payments, so a receipt
    // of amount 0 (`storedCents`, nothing: not known) cannot be told from one
    // never opened; `linesForSold`: how many first lines of the receipt
    // make the amount the open receipt sold (-1 none, or more than one).
    struct Settlement {
        enum class Kind { Leave, NotStarted, Closed, Resume };
        Kind kind = Kind::Leave;
        int64_t lines = -1;
    };
    static Settlement JudgeInterrupted(const ReceiptOpening& opening, const DeviceView& view, bool countsAmounts,
                                       std::optional<int64_t> storedCents, int64_t linesForSold);

    // True when DeviceView::lastReceipt is a sum of the amounts the device
    // took rather than a count of its receipts: a receipt closed with
    // nothing to pay leaves it where it was, so an unchanged figure does not
    // show that such a receipt was never opened.
    virtual bool LastReceiptCountsAmounts() const { return false; }

    // ---- who the device is ------------------------------------------------
    // The device's identity questions as GetSts asks them, leaving alone
    // whatever else the driver keeps from them (a VAT flag): a family whose
    // GetSts changes such a thing keeps it out here.  `unit` gets what else
    // the answers tell this unit from another of the same owner and model
    // (its serial and fiscal memory numbers), "" where the family does not
    // tell it: part of DeviceIdentity, not of the mirror's owner.
    virtual Identity WhoIsIt(std::string& unit) {
        unit.clear();
        return GetSts();
    }
    // The device on the port as one text (its model, tax number and fiscal
    // memory number), "" when it does not tell.  Asked of the device the
    // first time, after the port came back (ForgetDevice), after a sign that
    // the device restarted or was replaced (DoubtDevice) and when `fresh`;
    // otherwise as it last told it.  A device that tells another identity
    // than before has its article mirror checked again at the next receipt.
    std::string DeviceIdentity(bool fresh = false);
    // A sign that the device on the port may have restarted or been
    // replaced (its answer did not come, its receipt vanished): who it is
    // is asked again before a verdict or the article mirror relies on it.
    void DoubtDevice() { doubt_ = true; }

    // ---- the verdict of a receipt ------------------------------------------
    // The figure of DeviceView::lastReceipt alone, read now (-1: not known),
    // for the verdict of a receipt that no longer shows open.  By default
    // from View().
    virtual int64_t LastReceiptMark();
    // The verdict of stored receipt `number`, opened as journalled
    // (JournalOpening), once the device shows no open receipt after this
    // request's work on it.  `closed` is its verdict when the device closed
    // it; `closeAnswered`: the device itself answered the close of the
    // receipt it held (not judged from its state after an answer went
    // astray).
    //   the close answered, and nothing since the opening put the device
    //   in doubt (DoubtDevice, ForgetDevice)    `closed`: its own word
    //   otherwise, asked who it is again:
    //   another device than the one journalled ("" where either did not
    //   tell is no other)                       unknown
    //   LastReceiptMark moved past the journalled figure   `closed`
    //   the same figure                         the device dropped it:
    //                                           "PFI;F;<n>;" + `dropped`
    //                                           (by default kReceiptCancelled)
    //   a figure that cannot tell (not read, below the journal, a sum of
    //   payments and a receipt of amount 0)     `closed` when closeAnswered,
    //                                           else unknown
    // So T is answered only for a receipt this device shows it closed.
    ReceiptVerdict ReceiptEnded(int64_t number, const ReceiptVerdict& closed, bool closeAnswered,
                                const char* dropped = kReceiptCancelled);

    // ---- a receipt that waits for the device ------------------------------
    // A request whose lines are on a receipt the device may still finish is
    // not answered before it does: Exec waits on (AwaitReceipt) when the
    // receipt this request opened (JournalOpening) is answered with its
    // outcome unknown (its step stayed refused with a passing state past
    // the paper wait, StaysOpen; the device fell silent, or its port went
    // away, after the receipt opened).  The family tells what its device
    // shows of a passing state without printing anything (one question that
    // changes nothing): Passing with its words in `reason`, Silent when it
    // did not answer, Cleared when it shows none or cannot tell without a
    // printing command (the receipt is then settled, which tries it).
    virtual DeviceShows PassingNow(std::string& reason) {
        reason.clear();
        return DeviceShows::Cleared;
    }
    // How often the device is asked while a receipt waits for it: the
    // interval of the family's paper wait.
    virtual Millis AwaitPoll() const { return Millis(500); }
    // Whether the last exchange failed for want of the device: it did not
    // answer, or its port was away.  A receipt answered with its outcome
    // unknown then waits for the device; one whose device answered (it
    // refuses to close the receipt, another device is on the port) does not.
    virtual bool DeviceUnreached() const { return false; }
    // Whether `answer`, the answer of this program's receipt `number`,
    // leaves it to the device to finish (waited for): its outcome unknown
    // for a passing state that outlasted the wait (StaysOpen), or for a
    // device out of reach (the answer that the device stopped answering,
    // whatever the exchanges after it brought, or DeviceUnreached); not for
    // lines the database could not give, nor for a device that answers and
    // cannot tell or finish it (kOutcomeUntold, kNotClosedUnknown,
    // kAnotherDevice).
    bool AwaitsDevice(const std::string& answer, int64_t number) const;

    // ---- the program's end inside a receipt -------------------------------
    // From the journalled opening of a receipt of this program (Exec's, or
    // the one a settle or a wait has in hand) until its answer, a stop
    // request (SIGTERM, STOP, the window closed) holds every step that
    // changes the device: no sale, payment, close or void is begun; a step
    // already sent is read to its end within the link's short grace, or
    // left to the settle.  The family asks this right before it would send
    // such a step and, when it holds, sends nothing and takes the step's
    // outcome as not known (Outcome::Unknown).  `step` names it in the log
    // (the first held step of a request is logged).
    bool StopHoldsStep(const std::string& step) const;
    // The answer of this program's receipt `number`, whose work came to
    // `answer`, once its work ended: on a stop an answer whose outcome is not
    // yet known (the device may still close the receipt with the request's
    // lines) is no answer: the receipt keeps no final note and "" is
    // returned (the request stays in flight for the next start's settle);
    // a receipt the device may still finish is waited for (AwaitReceipt);
    // any other answer is the verdict as it stands (T for a receipt the
    // device showed it closed, F for one it never held).
    std::string OpenedReceiptAnswer(int64_t number, const std::string& answer);

    // Whether this family settles every receipt it left open on the device
    // (SettleLeftOpen) the way a run cut short is settled: one answered with
    // its outcome unknown (a silence longer than the driver waits, its
    // lines not read) is finished before the next request that uses the
    // device, with its own remaining lines and payment where the device
    // shows which lines it holds.  Its ResumeReceipt then links and
    // programs the lines an article re-read left without a PLU.  Off, only
    // receipts whose run was cut short are settled, at the start.
    virtual bool SettlesEveryLeftOpenReceipt() const { return false; }
    // Settles the latest receipt this program opened on the device when its
    // run left it unsettled (DBLEFTOPEN), from what the device holds, as
    // SettleInterrupted does; a receipt whose answer already went out
    // unknown is noted with its verdict and kSettledLater, and logged.
    // False while the device does not answer (asked again at the next
    // request).
    bool SettleLeftOpen();

    // Before a receipt opens: a receipt the device still holds open from an
    // earlier request is closed in cash the way supervision's start closes
    // one (the box, then the payment of the amount due), and logged.  One
    // the device shows paid in full (nothing due, or change to give) is
    // closed without a payment.
    //   None     nothing open: go on
    //   Settled  the earlier receipt was closed: go on
    //   Stuck    it stays open, or the device did not answer: open nothing
    enum class Held { None, Settled, Stuck };
    Held SettleHeldReceipt();

    // A receipt of this request whose close failed is never left open: the
    // device's open receipt is finished as a held one is (its amount due
    // paid in cash, without the box).  `closed` is the verdict it has when
    // it closes as it was paid; cash paid here replaces its notes with
    // the one of a receipt paid in cash.  The lines in `refused` are named
    // either way.  A device that answers and refuses to close it is waited
    // out (WaitOutRefusedClose).  When the device cannot be brought to close
    // it: the verdict of the receipt it keeps open (NotClosed, StaysOpen).
    ReceiptVerdict FinishInCash(int64_t number, ReceiptVerdict closed, const std::string& refused);
    // This program's receipt `number`, open on a device that answers and
    // refused to close it in cash (its payment or its close; `words`: the
    // device's words for the refusal, "" for none), is not given up while
    // the device holds it with the request's lines: the refusal is waited
    // out as a state that passes.  The device is asked (View) every
    // AwaitPoll() and the receipt closed in cash again at every other look,
    // bounded by RefusalWait(); the operator is told in a notice and the
    // log (kCloseRefused and the words), and the refusals met meanwhile
    // show no box that holds the work.
    //   Settled  a try closed it, paying `paidCents` in cash
    //   None     the device no longer holds it open: its counters tell
    //            what became of it (ReceiptEnded)
    //   Stuck    it stays open; `open` gets its verdict, its outcome not
    //            yet known: StaysOpen when the wait ran out or the program
    //            is to end with the device still refusing (the request waits
    //            for the receipt, AwaitReceipt, or is left in flight), or
    //            NotClosed when the device fell silent or a try met a
    //            passing state that outlasted its own wait
    Held WaitOutRefusedClose(int64_t number, std::string words, int64_t& paidCents, ReceiptVerdict& open);
    // The device's words for the refusal the last exchange brought (its
    // error code's text), "" when it brought none the driver can read.
    virtual std::string RefusalWords() { return ""; }
    // How long a refused close is waited out inside a step: the family's
    // paper wait.
    virtual Millis RefusalWait() const { return Millis(300000); }
    // The verdict of receipt `number` that the device keeps open after the
    // driver tried to close it, the outcome unknown: the passing state its
    // step met outlasted the wait (StaysOpen with OutlastedReason: the
    // request waits for it), the device fell silent (kOutcomeUnknown), or
    // it answers and refuses to close it (kNotClosedUnknown).
    ReceiptVerdict NotClosed(int64_t number) const;
    // The device's words for the passing state the family's last step
    // stayed refused with when its wait ran out; "" when it did not.
    virtual std::string OutlastedReason() const { return ""; }

    // Records, synced, that stored receipt `number` of request `trsId` is
    // about to be opened on a device holding `before`, with the identity it
    // last told (DeviceIdentity, not asked again here); called right before
    // the open command goes out.  False when it could not be written (then
    // nothing is sent).
    bool JournalOpening(int64_t number, const Value& trsId, const DeviceView& before);

    // Finishes the device's open receipt of stored receipt `number`, whose
    // first `sold` lines the device already holds: sells the others, pays
    // as stored, closes, and returns the answer ("PFI;T;..." or
    // "PFI;F;..."); "" when this family cannot (the receipt is then closed
    // in cash and answered with what it holds).
    virtual std::string ResumeReceipt(int64_t number, int64_t sold);
    // Finishes the device's open receipt of stored receipt `number` whose
    // amount (`view`) no first lines of the request make at the request's
    // prices: a family that can read its articles back finds the articles
    // the device holds otherwise and how far the receipt got, and finishes
    // it with the request's lines and prices.  "" when it cannot tell (the
    // receipt is then closed in cash and answered kContentUnknown: which of
    // its lines it holds is not known).
    virtual std::string ResumeOtherwise(int64_t number, const DeviceView& view);
    // A receipt the settle found closed (journalled as `opening`): what its
    // run, cut short after the close, still had to do.  Nothing by default.
    virtual void FinishClosed(int64_t, const ReceiptOpening&) {}
    // The kinds of a receipt's payments in the order this family sends them.
    virtual std::vector<PayKind> PaymentOrder() const { return {PayKind::Cash, PayKind::Cheque, PayKind::Card}; }
    // What stored receipt `number` still has to pay on a device that took
    // `paidCents` of its payments and shows `dueCents` due: its stored
    // payments less the kinds already taken (PaymentsStillDue, in
    // PaymentOrder), so that a resumed or settled receipt never pays a kind
    // twice.
    StillDue ResumePayments(int64_t number, int64_t dueCents, int64_t paidCents) const;
    // The verdict of stored receipt `number` that the device closed; `now`
    // is the device after it.  By default closed under the stored number.
    virtual ReceiptVerdict ClosedAnswer(int64_t number, const DeviceView& now);

    // The article mirror (table artikli) belongs to the device it was read
    // from.  The first receipt after Open (or after ForgetDevice, or once a
    // device in doubt told another identity) compares the device's identity
    // (DeviceIdentity) with the mirror's; a different device gets its table
    // read again (ReadArticleTable) before the receipt relies on the
    // mirror.  False when that reading failed.
    bool MirrorFollowsDevice();
    // The device's whole table read into the mirror (PluGetAll), as "ACS"
    // and MirrorFollowsDevice read it.  On a family that reads another
    // device's table from an empty mirror (ReadsAnotherTableFromEmpty), the
    // device is asked who it is first: when the mirror records another
    // device, PluGetAll reads with MirrorReadStart() Empty, so that no code
    // of the other device's articles stays with a PLU of this one; a table
    // read whole then records this device as the mirror's.
    Value ReadArticleTable();
    // Whether the family's PluGetAll passes MirrorReadStart() to
    // ReloadMirror (see ReadArticleTable).  Off: ReadArticleTable is
    // PluGetAll alone.
    virtual bool ReadsAnotherTableFromEmpty() const { return false; }
    // Where the present reading of the whole table starts (ReloadMirror).
    MirrorStart MirrorReadStart() const { return mirrorStart_; }
    // The port was opened (again): the device may be another one, and a
    // port fault that lasted has ended.
    void ForgetDevice() {
        mirrorChecked_ = false;
        doubt_ = true;
        heard_ = false;
        portFault_.End();
    }
    // Whether MirrorFollowsDevice asks the device (GetSts, and PluGetAll for
    // another device); a family whose exchanges allow for it says so.  Off,
    // MirrorFollowsDevice is true at once.
    virtual bool MirrorNamesItsDevice() const { return false; }

    // The model name the mirror records beside the identity.
    virtual std::string ModelName() const { return ""; }

    // ---- daily reports journalled (table izv_open) ----
    // Whether the daily report journalled as `before` ran, as the device
    // `now` shows it: its daily report number grew (Yes) or stayed (No);
    // where the numbers are not known, the day's running total, cleared
    // (Yes) or unchanged (No).  A day that was empty before is cleared and
    // unchanged at once: Unknown, as is a device that did not answer.
    enum class ReportRan { Yes, No, Unknown };
    static ReportRan DailyReportRan(const PendingReport& before, const DeviceView& now);
    // Journals, synced, daily report `figures` of request `trsId` right
    // before the report command goes out, with the device's marks from
    // `before` (lastZ, dayCents).  The row's id; 0 when it could not be
    // written (then the command is not sent).
    int64_t JournalReport(const Value& trsId, const Value& figures, const DeviceView& before,
                          PendingReport& out);
    // The journalled report ran: stored (with `note`, NIL for none) and its
    // row closed with its answer.  False when it could not be stored.
    bool StoreReport(const PendingReport& report, const Value& note = Value());
    // The journalled report did not run (closed with the failure answer)
    // or, `unknown`, the device cannot tell (closed with "ishod nepoznat").
    void CloseReport(const PendingReport& report, bool unknown);
    // A journalled report whose outcome the device did not tell (it stopped
    // answering) stays open: it is judged before the next request.
    void LeaveReportOpen() { reportsPending_ = true; }
    // The report values of journalled daily report `report`, which the
    // device ran, as the device gives them now: Figures::Unknown() when it
    // cannot give them, nothing when it did not answer.  By default the
    // journalled figures, for a family that reads a report's figures from
    // its day counters before it runs it.  A family that journals only the
    // date, time and payments reads the rest back (ReadLastReport,
    // WithLastReport).
    virtual std::optional<Figures> RanReportFigures(const PendingReport& report);

    // "PFI;F;<number>;" and the text saying the device stopped answering
    // after a command it may have carried out.
    static std::string OutcomeUnknown(int64_t number) { return ReceiptVerdict::Unknown(number).Text(); }

    // ---- a device that has not answered since its port was opened ----
    // A device that is off, or runs at another speed, gives nothing valid
    // (silence, noise, NUL bytes): the requests are not held for the long
    // limits a device that answered gets.  Until a whole answer of its own
    // came from the device since the port was opened (DeviceHeard, which
    // ForgetDevice undoes), the first exchange of a request that uses the
    // device, and of supervision's start, is the family's presence check
    // (AnswersPresence).  A device that does not answer it is asked
    // nothing else: the request is answered that the device does not
    // answer (Unreachable: "...;F;Uredjaj se ne odaziva", a receipt
    // "PFI;F;Uredjaj se ne odaziva, fiskalni isecak nije zapocet"),
    // nothing started.  The operator is told once while it lasts (a notice
    // that holds nothing, SilentFault), the log counts the failures, and
    // the notice goes when the device answers.  A receipt this program
    // left in flight is waited for at the start all the same
    // (SettleInterrupted); a device that answered once and then falls
    // silent keeps the long limits.
    // The family's own presence question, asked once within kPresenceLimit
    // (no resend): true for every answer the family's device may give it
    // (a refusal the device explains is one, and so is an acknowledgement
    // where that is all the device sends).  By default true: a device
    // without a line.
    virtual bool AnswersPresence() { return true; }
    // Whether the presence check is in hand (its exchange keeps within the
    // bound; its boxes are the notice's when it fails, the log's when the
    // device answered).
    bool CheckingPresence() const { return checking_; }
    // A whole answer of the device's own came (the family's link tells it).
    void DeviceHeard();
    // Whether one came since the port was opened.
    bool HeardSinceOpened() const { return heard_; }
    // Whether the device answered since its port was opened, or answers the
    // presence check now.  A check that failed is not asked again before the
    // request in hand (or supervision's start) ends.
    bool DevicePresent();
    // Supervision's start: a receipt the device holds open is closed in
    // cash (SettleHeldReceipt); a family with more to put right at the
    // start does it here.
    virtual void CloseHeld() { SettleHeldReceipt(); }

private:
    // One command word of the table above: its field count, the fields that
    // must hold a number, and its work (defined beside Command).
    struct Word;
    // The entry of command word `w`, nullptr when it has none: the words
    // of the articles and the receipt, then those of the reports and the
    // device, each table in the order it is tested.
    static const Word* ArticleWord(const std::string& w);
    static const Word* DeviceWord(const std::string& w);
    // The refusal of the split command line `fields` (`count` fields in
    // all) before its work runs: a field count `word` does not take, a
    // number field that holds no number (in the word's own shape where it
    // has one, the reason in the log); "" when it may run.
    std::string Refusal(const Word& word, const Value& fields, size_t count) const;
    // The receipts part of SettleInterrupted: those cut short before the
    // latest opening (the latest is SettleLeftOpen's).
    void SettleReceipts();
    // SettleLeftOpen; with `await`, a receipt whose request has no answer
    // (its run was cut short, or it was left in flight) and that the
    // device may still finish is waited for (AwaitReceipt), as inside the
    // request.  Without, such a receipt the settle cannot finish keeps no
    // note (it stays in flight for the next start).
    bool SettleLeftOpen(bool await);
    // Waits for stored receipt `number`, which this program opened on the
    // device and which may hold the request's lines, until the device
    // tells its verdict; `answer` is what the receipt's work came to (its
    // outcome unknown).  While it waits the receipt has no final note (a
    // run cut short, should the program end), the device is asked every
    // AwaitPoll(): a port that is away is waited for without asking, a
    // device that does not answer or shows a passing state (PassingNow) is
    // waited for, and otherwise the receipt is settled from what the
    // device holds (SettleOne: finished with its remaining lines and
    // payments, or its verdict).  The operator is told in a notice and the
    // log which receipt waits and why.  Returns the receipt's answer (noted
    // on it): its verdict; unknown only when another device answers in its
    // place, or the device answers and cannot tell or finish it (it
    // refuses to close it).  "" when the
    // program or the work is to end first (StopRequested): the request
    // stays in flight, for the next start's settle.
    std::string AwaitReceipt(int64_t number, std::string answer);
    // Leaves receipt `number` in flight on a stop: no final note, the log
    // says why (`why`, what it waited for or its outcome) and that the next
    // start finishes it.  Returns "".
    std::string LeftInFlight(int64_t number, const std::string& why);
    // The verdict of receipt `number` whose device answers and holds no
    // receipt open, while its figures cannot tell whether it closed it: the
    // outcome unknown, without saying the device did not answer.
    ReceiptVerdict Untold(int64_t number) const;
    // Asks the device who it is (WhoIsIt) into `out`; false when it did not
    // tell.  Keeps what it told (identity_).
    bool AskIdentity(MirrorOwner& out);
    // Who the device is as it last told it, asked again when that may no
    // longer hold; false when it does not tell.
    bool KnownIdentity(MirrorOwner& out);
    // PluGetAll with MirrorReadStart() `start`.
    Value ReadTableFrom(MirrorStart start);
    // What the last try of SettleHeld to close an open receipt met: it sent
    // the close, and what the device showed after it.
    struct HeldTry {
        bool sent = false;
        bool answered = false;
        bool open = false;
        std::string words;  // RefusalWords of a close that did not close it
    };
    // SettleHeldReceipt, telling the amount paid in cash (hundredths);
    // `announce` shows the box first; `tried` gets what a try met.
    Held SettleHeld(int64_t& paidCents, bool announce = true, HeldTry* tried = nullptr);
    // The answer of interrupted receipt `number` (journalled as `opening`)
    // from the device; "" leaves it.
    std::string SettleOne(int64_t number, const ReceiptOpening& opening, DeviceView& view);

    // The journalled daily reports still open are judged from View(): ran
    // -> stored with the figures the device gives (RanReportFigures) and the
    // note "Izvestaj utvrdjen naknadno", and answered T with them; ran but
    // its figures cannot be had, or the device answers but cannot tell
    // whether it ran -> "ishod nepoznat", nothing stored; did not run -> F;
    // device silent -> left open.  Only the latest is judged from the
    // device; an earlier one cannot be told any more.  False when one is
    // left open.
    bool SettleReports();

    bool mirrorChecked_ = false;
    mutable PortFault portFault_;  // what the operator was told, not the device's state
    mutable SilentFault silentFault_;  // the same of a device that failed its presence check
    // A whole answer came from the device since its port was opened; the
    // presence check is in hand; it failed in the request in hand.
    bool heard_ = false;
    bool checking_ = false;
    bool absentNow_ = false;
    // The boxes of the check in hand, told (to the notice of a device that
    // does not answer) only when the check fails: a refusal is an answer.
    mutable std::vector<Box> checkBoxes_;
    mutable StateNotice stateNotice_;  // a state the driver waits out, as told
    mutable int holding_ = 0;          // BoxHolds alive
    mutable std::vector<Box> held_;    // the boxes they hold back
    // The receipt this request journalled as opened (0: none yet), and
    // whether it is being waited for (AwaitReceipt).
    int64_t opening_ = 0;
    bool awaiting_ = false;
    // A refused close is being waited out (WaitOutRefusedClose).
    bool closeWaiting_ = false;
    // The receipt a settle has in hand (0: none), and whether a step held by
    // a stop was logged in the request in hand.
    int64_t settling_ = 0;
    mutable bool heldLogged_ = false;
    bool reportsPending_ = true;  // izv_open may hold an open row: looked at before the next request
    // The latest receipt opening may be unsettled: looked at before the next
    // request that uses the device (SettlesEveryLeftOpenReceipt).
    bool receiptPending_ = true;
    // Who the device last told it is (nothing: not told, or not asked yet),
    // the unit beside it, and whether that may no longer hold.
    std::optional<MirrorOwner> identity_;
    std::string unit_;
    bool doubt_ = true;
    MirrorStart mirrorStart_ = MirrorStart::Kept;
};

}  // namespace tervan
