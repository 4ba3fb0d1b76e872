// TBingo: the driver of the Telefonia Bingo, a fiscal printer driven over a
// serial line with escape-framed text requests (frame.h) under an operator
// log-in: every operation logs in as "ADMIN" (articles, reports, clock,
// status, drawer, paper) or "KASIR" (sale, payment, subtotal, cash in and
// out) and logs out after it.  Texts go to the device in its Cyrillic
// letters.
//
// Files: bingo.cpp (life cycle, settings, factory), link.* (the link: a
// request frame and its reply, status bytes), message.cpp (an exchange as
// the driver sees it, errors), letters.cpp (letter conversion),
// commands.cpp (log-in and small device commands), articles.cpp,
// receipt.cpp (the receipt's steps), reports.cpp; the device's tables are
// in tables.*, the frames in frame.*.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "drivers/common/dispatcher.h"
#include "drivers/common/fit.h"
#include "drivers/common/receipt.h"
#include "drivers/common/tcomm.h"
#include "drivers/telefonia/frame.h"
#include "drivers/telefonia/link.h"
#include "drivers/telefonia/tables.h"
#include "store/dbutil.h"

namespace tervan {

class MirrorWriter;


// Settings of the driver, read when a device object is made.  They live in
// the registry under kBingoSettingsKey; a missing value keeps the default.
//   Admin, Kasir   the operator codes of the device users "ADMIN" and
//                  "KASIR" (four digits; never logged or shown)
//   ReplyWait      seconds a reply (or a status byte) may take
//   HelloWait      seconds each exchange of the presence check may take;
//                  also how long the device may stay quiet while a reply is
//                  awaited before it is asked (ENQ) whether it answers at all
//   PaperWait      seconds a receipt waits for a printer problem to clear
//   Trace          1: every frame goes to the log, operator codes masked
struct BingoSettings {
    std::string adminCode = "7351";
    std::string kasirCode = "5826";
    std::chrono::milliseconds replyWait{900'000};
    std::chrono::milliseconds helloWait{5'000};
    std::chrono::milliseconds paperWait{900'000};
    bool trace = false;

    // The defaults, overridden by whatever the registry holds.
    static BingoSettings Load();
};
inline constexpr const char* kBingoSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Elvorra";

class TBingo : public DispatchingDriver {
public:
    TBingo() = default;
    ~TBingo() override;

    std::string ClassName() const override { return "TBingo"; }

    // Port number (default 1) or device path, speed (default 19200),
    // Cyrillic flag (kept, the Bingo always prints Cyrillic), name mode
    // ("NAZIV" or "SIFRA NAZIV").  Nothing is sent, the port stays closed.
    void Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) override;
    // Prepares the port again and appends the letter map.
    void Create() override;
    void Destroy() override;
    bool Open() override;
    bool Close() override;
    // The device answers the clock request (each exchange waits HelloWait at most).
    bool Hello() override;
    // Before the work: a port that went away is opened again (a port that
    // cannot be opened answers the request's failure at once), and a device
    // met anew is brought to a known state first (Recover).
    std::string Exec(const Value& trsId, const std::string& kind, const std::string& text) override;
    // Before the work of a request: a device met anew (the port came back,
    // or it did not answer at the start) is brought to a known state once it
    // answers (Recover).
    void ExecBegin() override;
    // At start, before the first command: the device as an earlier run may
    // have left it is brought to a known state, then the interrupted
    // requests are settled.
    void SettleInterrupted() override;
    // Supervision's idle time: a port whose device went away is let go at
    // once, so that the adapter comes back under its own name (the next
    // request opens it again).
    void Idle() override;
    const SerialLine* PortLine() const override { return link_.Line(); }

    // Talk through this line instead of the serial port (tests); the line
    // must outlive the object.
    void UseLine(SerialLine& line) { link_.SetLine(&line); }

    BingoSettings settings;

    // State of the last exchange, as the callers read it.
    int nError = 0;   // 0, 11, 12, 21, 22, 31 silent, 43 broken, 51 refused
    int nErrSub = 0;  // the device's code when nError is 51
    std::string cBuffer;  // fields of the last reply, each ended by FEh
    bool lObv = true;     // the device is set up for a VAT payer
    Value CpCyr;
    Value CpNaziv;
    int CpLen = 16;
    std::vector<bingo::LetterRow> aMap;

    // Text conversion: "CP_852" -> "CP_FPR_CYR" (to the device's Cyrillic
    // letters) and "CP_FPR" -> "CP_852" (back); any other pair gives "".
    // Case option "A" all capitals, "F" first capital; else unchanged.
    std::string FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                          const std::string& caseOption = "*") const;

    // One request and its reply; false (shown in the error box) when the
    // device is silent, the reply is broken or the device refused.  A
    // device that answered in this request and then stays quiet longer
    // than HelloWait is asked whether it answers at all (ENQ): one that
    // answers has lost the reply, and the wait ends at once (ReplyLost).
    // A device that may have restarted since (a reply lost earlier in the
    // request) and refuses a command with 254 has logged the operator out:
    // the operator logs in again and the command, which the device did not
    // carry out, goes once more.
    bool Message(const std::string& command, const bingo::Fields& fields = {});
    // The reply's fields by kind: "C" text, "N" number; others add nothing.
    // A field beyond the reply's last is "" or 0.
    Value Extract(const std::vector<std::string>& kinds) const;
    std::string ErrMsg() const { return bingo::DeviceErrorText(nErrSub); }
    void ErrDisplay() const;

    // One log-in exchange.  The device takes one operator at a time: one
    // it refuses because an operator is logged in (not allowed, 254) logs
    // that operator out and goes once more (Message).
    bool LogIn(const std::string& user = "ADMIN");
    bool LogOut();

    ClockReading GetClk(bool login);
    Identity GetSts() override { return ReadIdentity(false); }
    Treasury Treasur(const Value& amount, bool login);
    bool OpnDrw(bool login);
    bool LineFeed(const Value& count, const Value& station, bool login);
    bool SetAdv(const std::vector<std::string>& lines, bool login);

    bool PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price,
                bool login);
    bool PluPrc(const Value& plu, const Value& price, bool login);
    // A delete whose reply was lost or broken is settled by reading the
    // PLU back ("$b"): not there, it was deleted; still there, it is sent
    // once more.
    bool PluDel(const Value& ref, bool deleteRow, bool login);
    Value PluGet(const Value& ref, bool login);
    // The first PLU from `from` on under which the device holds no article
    // ("$b", inside the caller's session), so that no article the device
    // holds is taken as free; each article found on the way is taken into
    // the mirror.  With `mine`, a PLU holding that very article (its name,
    // tax group and price: programmed by a run cut short) is taken too.
    // Nothing when the device does not tell.
    std::optional<int64_t> FirstFreePlu(int64_t from, const ReceiptArticle* mine = nullptr);

    bool TrsHdr();
    bool TrsLine(const Value& plu, const Value& quantity, const Value& price);
    // The receipt's state from the status byte; `known` false when no
    // status byte came.
    struct ReceiptInfo {
        bool known = false;
        bool open = false;
        Value due = Value(0);
    };
    ReceiptInfo Info(bool login, bool withDue = true);
    Value TrsSub(bool login);
    // What the device holds: whether a receipt is open (the status byte;
    // with `confirmClosed` a "closed" reading counts once a second one
    // agrees) and, when one is, the amount due ("*u", as "KASIR" when
    // `login`).  The amount sold is the amount due: the driver pays a
    // receipt only in the request that closes it.
    DeviceView Look(bool login, bool confirmClosed = false);
    bool TrsEnd(const Value& cash, const Value& cheque, const Value& card, bool login);
    // True while the printer reports a problem (shown in the error box).
    bool ChkPap();

protected:
    // The hooks of the command dispatcher.
    // The presence check: what Hello asks (the clock as "ADMIN"), each
    // exchange within HelloWait; any answer of the device counts.
    bool AnswersPresence() override;
    std::string TrsAcnt(const Value& trsId, const Value& lines) override;
    // The widths a receipt must fit before it opens.
    static ReceiptLimits FitLimits();
    std::string DocText(const Value&) override { return "F"; }
    bool PrintsTexts() const override { return false; }
    Value PluGet(const Value& ref) override { return PluGet(ref, true); }
    Value PluGetAll() override { return ReadTable(true); }
    // The device's whole table into the mirror; `login`: as "ADMIN" of its
    // own (else inside the caller's session).
    Value ReadTable(bool login);
    // Whether the device lacks, under its PLU, an article that a line of
    // stored receipt `number` relies on and that this request did not
    // program (read as "ADMIN" inside the caller's session).
    bool LacksReceiptArticle(int64_t number);
    bool PluDel(const Value& ref) override { return PluDel(ref, true, true); }
    bool PluDelAll() override;
    bool PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax,
                const Value& price) override {
        return PluAdd(plu, code, name, tax, price, true);
    }
    std::string TestArticleName() const override { return "* TEST ARTIKAL *"; }
    int TestArticleTaxGroup() override { return lObv ? 3 : 1; }
    ReceiptState TrsInfo() override;
    // Look, and on a device with no receipt open the sum of its running
    // totals as `lastReceipt`: it rises with every receipt the device
    // closes (until the daily report clears it), which is how a receipt
    // journalled before its opening is known closed or never opened.  The
    // same sum is `dayCents`: a daily report clears it.
    DeviceView View() override;
    std::string ResumeReceipt(int64_t number, int64_t sold) override;
    std::string ModelName() const override { return "BINGO"; }
    // The mirror records which device it was read from (its identity).
    bool MirrorNamesItsDevice() const override { return true; }
    // Another device's table is read from an empty mirror.
    bool ReadsAnotherTableFromEmpty() const override { return true; }
    // A receipt left open by a silence or a broken read of its lines is
    // finished before the next request, as one a killed run left.
    bool SettlesEveryLeftOpenReceipt() const override { return true; }
    // The mark of closed receipts is the sum of the running totals: a
    // receipt of nothing to pay does not move it.
    bool LastReceiptCountsAmounts() const override { return true; }
    // Who the device is: the status query "$s" alone (nothing set, lObv
    // as "FPI" left it).
    Identity WhoIsIt(std::string& unit) override;
    // GetSts; with `whoOnly` the status query "$s" alone (for the article
    // mirror's owner).
    Identity ReadIdentity(bool whoOnly);
    // Words answered without the device: the drawer ("OTF;T" always),
    // "FDI", and the customer display and summer/winter time, which this
    // device does not carry out ("EKR", "VRE").
    bool AnswersWithoutDevice(const std::string& word) const override {
        return word == "OTF" || word == "FDI" || word == "EKR" || word == "VRE";
    }
    bool TrsEnd(const Value& cash, const Value& cheque, const Value& card) override {
        return TrsEnd(cash, cheque, card, true);
    }
    Figures InterSec(const Value& trsId) override { return Totals(trsId, true); }
    Figures DayRep(const Value& trsId) override { return Totals(trsId, false); }
    Done PerRep(const Value& trsId, const Date& from, const Date& to) override;
    Done ArtRep(const Value& trsId) override;
    bool OpnDrw() override { return OpnDrw(true); }
    bool DspOut(const std::string&, const std::string&) override { return false; }
    Treasury Treasur(const Value& amount) override { return Treasur(amount, true); }
    ClockReading GetClk() override { return GetClk(true); }
    bool DstSet(const std::string&) override { return false; }
    bool LineFeed(const Value& count, const Value& station) override { return LineFeed(count, station, true); }
    // The counts of "$p" are two digits.
    std::optional<int64_t> FeedLimit() const override { return 99; }
    // The dates of "#o" carry a two-digit year.
    std::optional<DateSpan> DeviceDates() const override { return TwoDigitYears(); }

private:
    // Logs in as `user` for the life of the object and out at its end.  A
    // log-in the device did not answer or refused leaves nobody logged in:
    // `ok` is false, the guarded command is skipped, and no log-out is sent
    // (a broken reply may hide an accepted log-in, so that one is logged out).
    // One whose reply was broken, or lost while the device answers again,
    // is asked again (LogInAs).  The device takes one operator at a time:
    // under the log-in of `user` already nothing is sent, and under another
    // operator's that one logs out first and in again at the end.
    class Session {
    public:
        Session(TBingo& d, const std::string& user, bool login);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        bool ok() const { return ok_; }

    private:
        TBingo& d_;
        bool login_;
        bool ok_ = true;
        bool logout_ = false;
        bool back_ = false;   // the operator before logs in again at the end
        std::string before_;  // who was logged in before
    };
    // LogIn, asked once more, after a log-out, when its reply was broken
    // or lost while the device answers again.
    bool LogInAs(const std::string& user);

    // The port before an exchange, or in a wait it went away under: open,
    // or opened again as soon as it is back within the exchange's wait from
    // `start`.  False when it is not back (the request's later exchanges
    // then do not wait for it again).
    bool PortReady(MonoTime start);
    // The failure of an exchange (of `command`) that sent nothing, the
    // port not ready: shown; false.
    bool Unsent(const std::string& command);
    // The port went away and is open again: the device behind it may be
    // another one, and whoever was logged in is to be logged out.
    void Reopened();
    // The link's hooks into this driver.
    bingo::Link::Owner LinkOwner();
    SerialLine* Line() const { return link_.Line(); }
    // Receives the reply to the request just sent over the link, leaving
    // what came of it in nError, nErrSub and cBuffer; true when it came.
    bool Receive();
    // Shows the failure of the last exchange (of `command`), or logs the
    // wait the program's end cut short; a refusal with `quietRefusal_`, an
    // answer the caller reads, is shown nowhere.
    void Failed(const std::string& command) const;
    int quietRefusal_ = 0;
    // One raw status byte for ENQ or DLE (Link::StatusByte), the port
    // readied first; nothing, with the failure shown, when none came.
    std::optional<uint8_t> StatusByte(char request);
    // The question only the operator logged in for `command` may ask ("*u"
    // as "KASIR", "$c" as "ADMIN"); "" when nobody is to be logged in.
    std::string LoginQuestion(const std::string& command) const;
    // Waits (bounded by PaperWait) while the printer reports a problem
    // that stops it (lever up, no paper, mechanism); a low battery, with
    // which the device prints, is shown once in a request and not waited
    // for.  When the wait runs out `request_.paperOut` is set and
    // `request_.passingReason` holds the device's words.  Before a receipt
    // opens, its opening is then sent all the same (a device that prints
    // whatever its status byte says is not held), but its refusal is not
    // waited out again; inside a receipt no step is sent while the problem
    // lasts: the receipt stays open with the request's lines (StaysOpen).
    void WaitPaper();
    // Inside a receipt: the last WaitPaper ran out with the printer still
    // stopped, taken as the step's passing state that outlasted its wait.
    bool PaperStaysOut();
    // The printer problem that stops the device (DLE), for a receipt that
    // waits for it; the paper wait's interval between the questions.
    DeviceShows PassingNow(std::string& reason) override;
    Millis AwaitPoll() const override { return Millis(1000); }
    // A step that prints (a receipt's "*t", "*l", "*e", "*x"; a report, a
    // paper feed, cash in or out): one request.  A refusal the
    // device explains with a printer problem that passes (lever up, no
    // paper, mechanism) is waited out within PaperWait, the status byte
    // (DLE) asked until it shows the problem gone, and the step sent
    // again.  When the wait runs out `request_.passingTimedOut` is set
    // and `request_.passingReason` holds the device's words: the step was
    // not carried out, and a receipt then stays open to be finished.
    bool Step(const std::string& command, const bingo::Fields& fields = {});
    // The same, telling a refusal from an answer that went astray (Unknown).
    Outcome StepOutcome(const std::string& command, const bingo::Fields& fields = {});
    // The log line of an answer to `command` lost while the device answers again.
    std::string LostText(const std::string& command) const;
    void LedSend(bool on) { SetTx.Eval({Value(on)}); }
    void LedReceive(bool on) { SetRx.Eval({Value(on)}); }

    // The price and name fields of "#r" for one article.
    std::optional<bingo::Fields> ArticleFields(bool priceChange, const Value& plu, const std::string& name,
                                               const Value& tax, const Value& price) const;
    // The PLU an article reference names; 0 when none.
    int64_t PluOf(const Value& ref) const;
    // Reads the device's article `plu` ("$b"); the article and the next PLU.
    struct DeviceArticle {
        int64_t plu = 0, next = 0;
        std::string name;
        Value tax, price;
    };
    std::optional<DeviceArticle> ReadArticle(int64_t plu);
    // Whether the device holds in `a` the article of `name`, `tax` and
    // `price` as the driver programs it ("#r").
    bool SameAsSent(const DeviceArticle& a, const std::string& name, const Value& tax, const Value& price) const;
    // Stores an article read from the device in the mirror; `held` is the
    // name the mirror held for its PLU ("" none).
    void StoreArticle(const DeviceArticle& a, const std::string& held, MirrorWriter& mirror);

    // Gone: the device answers and holds no receipt open any more.
    // Passing: refused while a printer problem outlasted the paper wait.
    enum class LineOutcome { Sold, Refused, Unknown, Gone, Passing };
    // The flags of one receipt's run through its steps.
    struct ReceiptRun {
        ReceiptLines receipt;  // the request's lines, as StoreStep read them
        int64_t number = 0;    // the stored receipt
        DeviceView device;     // the device before the opening (its totals go to the journal)
        StoredPay pay;         // the request's payments
        // Begun once the opening is journalled: the line notes and the
        // answer are written together.
        std::optional<store::SqTransaction> notes;
        int64_t after = 0;     // the lines the device held before this run
        int64_t due = 0;       // the amount due, as the sales followed it
        int64_t accepted = 0;  // lines the device took, in this run and before it
        std::string refused;   // the lines the device refused, "1,3"
        LineOutcome stop = LineOutcome::Sold;  // why the sales stopped short (Sold: they did not)
        bool read = true;      // the stored lines were read to their end
        ReceiptVerdict answer = ReceiptVerdict::Closed(0);  // the verdict the payments close
        bool paid = false;     // the device took the last payment sent
    };
    // The steps of a receipt, in their order; each gives the receipt's
    // answer where the run ends there, "" to go on.
    // The request checked (the device's letters and fields, a void against
    // what the receipt sold) and stored as receipt `run.number`; a receipt
    // of none but lines of no quantity answered.  A request refused before
    // it was stored leaves `run.number` 0.
    std::string StoreStep(const Value& trsId, const Value& lines, ReceiptRun& run);
    // A receipt the device still holds open settled; the device there.
    std::string HeldStep(ReceiptRun& run);
    // The mirror follows the device, and as "ADMIN" the receipt's articles
    // are programmed (a device that lacks one has its table read again)
    // and the totals read for the journal.  `answer` is what the steps
    // before gave: "ADMIN" logs in and out whatever it is, and it is
    // passed on.
    std::string ArticleStep(ReceiptRun& run, std::string answer);
    // The receipt as "KASIR": OpenStep, then SellAndClose; a printer
    // problem is waited for first, and nothing opens once the program is
    // to end.
    std::string SellAsKasir(ReceiptRun& run, const Value& trsId);
    // The opening journalled, the drawer opened and the receipt opened
    // ("*t"; one whose reply was lost is what the device shows).
    std::string OpenStep(ReceiptRun& run, const Value& trsId);
    // The sale, the verdict, the payment and the close of `run`, into the
    // open receipt whose amount due is `run.due`: its answer.
    std::string SellAndClose(ReceiptRun& run);
    // Sells the lines of receipt `run.number` after its first `run.after`
    // lines (a line of no quantity is refused), noting each.
    void SaleStep(ReceiptRun& run);
    // What the sales came to, judged before anything is paid: a receipt
    // the device dropped, one whose printer problem outlasted the wait,
    // lines not read, nothing sold; one it holds open goes on to its
    // payment at the amount due it shows.
    std::string VerdictStep(ReceiptRun& run);
    // The request's payments (cash making up what they lack, or all of it
    // in cash without an UPL line); a payment whose reply was lost is
    // what the device shows.
    std::string PayStep(ReceiptRun& run);
    // The closing check: what is still due paid in cash; T only for a
    // receipt this device shows it closed.
    std::string CloseStep(ReceiptRun& run);
    // One sale line of `cents` into a receipt whose amount due is `dueCents`;
    // a lost or broken reply is settled by the amount due the device shows.
    LineOutcome SellLine(const Value& plu, const Value& quantity, const Value& price, int64_t cents,
                         int64_t dueCents);
    // True when the last exchange got no reply or a broken one: the device
    // may have carried the request out.
    bool Uncertain() const { return nError == 31 || nError == 43; }
    // True when the reply to the last request was lost while the device
    // answers again (its status): a question may be asked again, and what
    // a command did is what the device shows.
    bool ReplyLost() const { return nError == 31 && link_.AnswersAgain(); }
    // The last exchange got nothing from the device: it was silent, or
    // the port could not be used.
    bool Unheard() const { return !LinkFault().empty() && !ReplyLost(); }
    // Why the last exchange failed when the link and not the device's
    // answer failed it: the port (kPortUnreachable) or silence
    // (kDeviceSilent); "" otherwise.
    std::string LinkFault() const;
    bool DeviceUnreached() const override { return !LinkFault().empty(); }
    // The answer of receipt `number`, opened, that the device no longer
    // holds open (ReceiptEnded: unknown, or the family's own words for a
    // receipt the device dropped).
    std::string Vanished(int64_t number);
    // The device as an earlier run may have left it: nobody logged in, and
    // an article programmed just before the run ended is in the mirror.
    void Recover();
    struct Recovery {
        bool done = false;  // the last Recover went through
        // Recover is still to be done, once the device answers (it did not
        // at the start, or the port came back).
        bool due = false;
        // The presence check that came just before logged out whoever was
        // logged in (until the next exchange).
        bool outByPresence = false;
    } recovery_;

    // The X (cross-section) or Z (daily) report with the device's totals.
    // A Z is journalled before "#z" goes out; when its answer is lost the
    // totals read again tell whether it ran (cleared) or not (unchanged:
    // asked once more).  Neither an X nor a Z of an empty day can be told:
    // their outcome is unknown.
    Figures Totals(const Value& trsId, bool cross);
    // A report's step (StepOutcome) as done, not done, or unknown when its
    // answer was lost or broken.
    Done Printed(Outcome o);
    // The nine running totals ("$t"), in para.
    using Nine = std::array<int64_t, 9>;
    std::optional<Nine> ReadTotals();
    // Their sum; -1 when they could not be read.
    int64_t TotalsSum();

    std::unique_ptr<TCOMM> oComm;
    bingo::Link link_{settings, LinkOwner()};
    std::string operator_;   // who the driver is logged in as ("" nobody)
    std::string loggingIn_;  // who the log-in in hand logs in
    // What lives for one request: Exec begins each request with it afresh.
    struct Request {
        bool portAway = false;    // this request waited for the port in vain
        bool backInside = false;  // the port came back inside this request
        bool batteryTold = false;  // the low battery was shown in this request
        uint8_t paperStatus = 0;   // the status byte ChkPap read last
        bool paperOut = false;     // WaitPaper ran out with the printer still stopped
        bool passingTimedOut = false;  // the last step's printer problem outlasted the paper wait
        std::string passingReason;     // ... the device's words for it
    } request_;
    std::string OutlastedReason() const override {
        return request_.passingTimedOut ? request_.passingReason : std::string();
    }
    // The device's words for the error it refused the last request with.
    std::string RefusalWords() override;
    Millis RefusalWait() const override { return settings.paperWait; }
};

// The factory of model "BINGO": a new object on which Create has run once.
DriverRef BINGO(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
