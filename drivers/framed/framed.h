// A driver of the framed-protocol family (Galeb, IntRaster, Geneko): the
// device object's life cycle, the exchange of one request and its answer
// (sequence numbers, time limit, resends, status decoding, error boxes),
// the answer fields, the device's letters, the article table, the device
// operations, the reports and the fiscal receipt.  What a model is (its
// link, status table, receipt, reports and commands) is its row of facts
// (framed_models.cpp); a model class derives from FramedDriver with its row
// and overrides only the hooks where its device behaves differently.
//
// Every device operation is one or more exchanges Message(command, data):
// the command is the decimal code ("74"), the data a byte text.  Message
// answers true when a valid answer came with no device status condition;
// otherwise the failure has been shown in the error box already.
//
// Error codes kept in nError (0 none):
//   11 port already open    12 port cannot be opened
//   21 port not open        22 port cannot be closed
//   31 no answer in time    32 the device refused the request (NAK)
//   33 the request is longer than a frame holds (not sent)
//   41 answer checksum wrong  42 answer framing wrong  43 both wrong
//   51 the device reported a status condition (its code in nErrSub)
//
// The device decides the verdict: a command that changes the device's
// fiscal state (open, sale, payment, close, report) whose answer was lost,
// garbled or another request's is settled by asking the device what it
// holds (76: receipt open, amount sold and paid; 64: last report number)
// and is sent again only when the device shows it did not take effect.  A
// garbled answer is first asked for again with the very same frame on the
// models that tell repeats by their sequence number (Message).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "drivers/common/dispatcher.h"
#include "drivers/common/fit.h"
#include "drivers/common/outcome.h"
#include "drivers/common/passing.h"
#include "drivers/common/receipt.h"
#include "drivers/common/tcomm.h"
#include "drivers/framed/framed_link.h"
#include "drivers/framed/framed_models.h"
#include "store/articles.h"

namespace tervan {

class MirrorWriter;

// The serial port (TCOMM) with these settings, prepared but not open.
PortLink SerialPortLink(const PortSettings& settings);

// The port and the link's state (sequence number, the last frame, the
// answer being read) are the framed link's own (framed::Link).
class FramedDriver : public DispatchingDriver, protected framed::Link {
public:
    std::string ClassName() const override { return model_.className; }
    std::string ModelName() const override { return model_.model; }

    void Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) override;
    void Create() override;
    // Create with new settings; a NIL argument keeps the current value.
    void Create(const Value& port, const Value& speed = Value(), const Value& cyrillic = Value(),
                const Value& nameMode = Value());
    void Destroy() override;
    bool Open() override;
    bool Close() override;
    bool Hello() override;

    // A port whose device went away (a hang-up, a dead descriptor, a path
    // that names another device or none) is let go at once, so that its
    // device node is freed and an adapter put back comes back under its own
    // name; it is opened again here as soon as it is back, or at the next
    // request.  A port that is open and well costs a poll() and a stat().
    void Idle() override;

    // How Create makes the port: SerialPortLink unless another is set
    // (tests put a scripted line here).
    void SetPortMaker(PortMaker maker) { makePort_ = std::move(maker); }
    const PortSettings& Port() const { return settings_; }

    // The operator password sent when a receipt opens: the setting
    // "Lozinka" of the registry key below, else the built-in default.  It
    // is never written to the log.
    static constexpr const char* kSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Galeb";
    static constexpr const char* kDefaultPassword = "7351";

    // A text value of a registry key of driver settings; NIL when the key or
    // the value is missing or holds no text.
    static Value DriverSetting(const char* key, const char* name);

protected:
    // A driver of the model `model` (its row of framed_models.h), on the port
    // the factory's values name (see Init).
    FramedDriver(const FramedModel& model, const Value& port, const Value& speed, const Value& cyrillic,
                 const Value& nameMode);

    // ---- where a model's class behaves differently -------------------
    // The number a successful receipt answers with (by default the number
    // the receipt is stored under).
    virtual std::string ReceiptAnswerNumber(int64_t stored) const { return std::to_string(stored); }
    // The stored name of a receipt line from its code and name (name mode).
    virtual std::string ReceiptName(const std::string& code, const std::string& name) const;
    // A figure of the device that grows exactly when it closes a fiscal
    // receipt, read from the payment counters; -1 when not read.  By
    // default the day's cash, cheque and card payments added up, in
    // hundredths.
    virtual int64_t ClosedReceiptsMark();
    // The operator password sent when a receipt opens (see kSettingsKey).
    virtual std::string OperatorPassword() const;
    // The family's own answers, which a model's class builds on.
    // Fills lastReceipt (with no receipt open) from ClosedReceiptsMark, the
    // last daily report's number (64) on the models that tell it, and the
    // day's payments where lastReceipt is their sum.
    DeviceView View() override;
    ReceiptVerdict ClosedAnswer(int64_t number, const DeviceView& now) override;
    // A receipt left open is finished from what the device holds
    // (ResumeFromDevice): `sold` is how many first lines make its amount
    // (-1 for none or more than one count, ResumeOtherwise).
    std::string ResumeReceipt(int64_t number, int64_t sold) override;
    std::string ResumeOtherwise(int64_t number, const DeviceView& view) override;
    // The unit from the fields of an answer to 90 "1" (model, firmware,
    // its date, serial number, identity text, fiscal memory number): the
    // model as the device names itself, its serial number and its fiscal
    // memory number; "" when the answer lacks them.
    static std::string UnitOf(const Value& fields);
    std::string unit_;
    // The paper wait of the models that read no setting for it (see
    // PaperWaitLimit).
    static constexpr Millis kPaperWaitDefault = Millis(300000);

    // ---- the exchange --------------------------------------------------
    // Sends the request once, and the very same frame again after a lost
    // answer on the models with resends, and after a spoiled answer
    // (checksum or framing wrong) on every model that tells repeats (twice
    // at most, kSpoiledRepeats): the device answers the repeat without
    // carrying the request out twice.  A frame the device refused with a
    // NAK (it took nothing) goes again as it was, twice at most
    // (kNakRepeats): at once on a model that tells repeats, and on one that
    // carries out every frame only when the NAK came alone (NakAlone).  A
    // port found gone before the request is sent is waited for (AwaitPort),
    // and one that does not come back fails it at once with 21; a port that
    // goes away while the answer is awaited ends the wait as soon as it is
    // back, the answer lost (31).
    bool Message(const std::string& command, const std::string& data = "");
    // Reads the answer to request `seq`, `cmd` into cBuffer, frame by frame
    // (nError -1 while none has come).  An answer is read to its frame's
    // end, however the line hands its bytes over: the limit that passes
    // while the bytes of a frame begun still come waits for its end
    // (FrameRest).  A copy of an answer taken before, or the request come
    // back, is skipped, and the time its bytes held the line is not counted
    // against the answer, which the device sends behind it.
    void Capture(int seq, int cmd);
    // The fields of the last answer's data between `separator`s, read as
    // `types` ("N" number, "C" text, "T" time, "D" date, "L" logical); with
    // ",", the fields past the types belong to the last one.
    Value Extract(const std::vector<std::string>& types, const std::string& separator = ",");

    // ---- status --------------------------------------------------------
    // The device status code of six status bytes by the model's table (0: no
    // condition; its deaf bits raise none), and its text.
    int StatusCondition(const std::string& status) const;
    std::string StatusMessage(int code) const;
    bool GetStatus();
    bool Status(int byte, int bit) const;
    // Paper and display: known only when the status request was answered.
    enum class Known { No, Yes, Unknown };
    Known ChkPap();
    // Polls while the device reports paper out; ends when the paper is
    // back or the device stops answering.
    // False when the wait reached its limit with the paper still out (or
    // the program is to end meanwhile); passingReason_ then gives the
    // device's words for it.
    bool WaitPaper();

    // ---- single steps, which the family's tests also drive alone ---------
    // Programs the first four texts as the printed header lines 6 to 9,
    // each cut to what one frame carries (and trimmed first where the
    // model says so).
    bool SetAdv(const Value& texts);
    bool DspOut(const std::string& line1, const std::string& line2) override;
    bool PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax,
                const Value& price) override;
    Value PluGet(const Value& ref) override;
    // Opens the drawer, reads ClosedReceiptsMark, hands it to `journal`
    // (nothing is opened when that answers false: Refused) and opens the
    // receipt.
    Outcome TrsHdr(const std::function<bool(int64_t mark)>& journal = {});
    // Pays and closes the open receipt (EndReceipt); true when it closed.
    bool TrsEnd(const Value& cash, const Value& cheque, const Value& card) override;
    // The sale of one receipt line: nothing is sent for a PLU that is no
    // whole number above 0, a quantity of 0 or one at the model's limit
    // (Refused).  `priceCents` is the line's price (see Sale).
    Outcome TrsLine(const Value& plu, const Value& quantity, int64_t priceCents = 0);

    // ---- the last answer, and the settings a model's class reads ---------
    int nError = 0;
    int nErrSub = 0;
    std::string cRet;     // data field of the last accepted answer
    std::string cReg;     // its six status bytes
    bool lObv = true;     // VAT payer (GetSts)
    bool CpCyr = false;
    std::string CpNaziv = "NAZIV";
    int CpLen = 30;

private:
    // ---- errors, paper and the model's facts at work ------------------
    // The longest a device that keeps sending SYN (busy printing a report)
    // is waited for, from the request: long enough for a real daily report.
    static constexpr Millis kBusyLimit = Millis(600000);
    // Shows the error box of nError (nothing for 0 and below), in the
    // model's form (model_.errorBox).  `command` is the command code of the
    // exchange, "" for port errors.
    void ErrDisplay(const std::string& command);
    // Why the port could not be used, as the port tells it ("" when it
    // cannot).
    std::string PortReason() const;
    // The text of a driver error code (51 built from nErrSub): the model's
    // own where it has one.
    std::string ErrorText(int code);
    // Longest paper wait; the receipt is not opened when it ends with the
    // paper still out.  The setting "CekanjePapira" (seconds, 1 to 3600) of
    // kSettingsKey on the models that read it (model_.paperWaitSetting),
    // else kPaperWaitDefault.
    Millis PaperWaitLimit() const;
    // The last status bytes show the paper out (model_.paperOut).
    bool PaperOut() const { return framed::AnySet(cReg, model_.paperOut); }
    // A device status code that stands for a state that passes (paper out,
    // the cover open, the printing head up): the refused step is waited out
    // and sent again.
    bool PassingCode(int code) const;
    // Whether the last status bytes still show such a state.
    bool PassingShown() const { return PaperOut() || framed::AnySet(cReg, model_.stateShown); }
    // The last answer carried such a state as its condition (51 with a
    // passing code): it is shown as a notice, never a box that waits.
    bool ShowsPassing() const { return nError == 51 && PassingCode(nErrSub); }
    // The status request (74) that tells such a state, its boxes held back.
    DeviceShows PassingNow(std::string& reason) override;
    // Whether the last status bytes show a non-fiscal text open.
    bool TextDocumentOpen() const { return framed::AnySet(cReg, model_.textOpen); }
    // The last status bytes' unread bits, each byte masked; "" when none is
    // set.
    std::string UnreadMask() const;
    // The unread bits of the last receipt step the device showed it carried
    // out: the same bits again tell nothing of a refusal.
    std::string unreadTaken_;
    // Clears the customer display (no lines to show), and shows the clock
    // on it where the model does.
    bool ClearDisplay();
    // The request of the day's payment counters read before a report of
    // `kind` ("P" X, "D" Z), as the model's row gives it.
    const framed::PaymentCounters& PaymentCountersRequest(const std::string& kind) const;
    // How a refused receipt line follows its failure text, given the
    // receipt's lines: as written on the models that say so
    // (model_.refusalsAsWritten), else empty (the line's fields joined by
    // ",").
    std::function<std::string(const Value& fields)> RefusedLineText(const Value& lines) const;
    // How a refused article {code, name, tax group, price} follows its
    // failure text: as "{code, name, tax group, price}" on the same models,
    // else empty (its values joined by ",").
    std::function<std::string(const Value& article)> RefusedArticleText() const;
    // The widths of a sale's quantity (below the model's limit), price and
    // amount, of each payment and of the receipt's total (the sale and
    // payment commands: prices to 999999.99, amounts to 99999999.99); a
    // receipt of 0.00 closes with 56.
    ReceiptLimits FitLimits() const;
    // The test article's name: the model's, else the dispatcher's.
    std::string TestArticleName() const override;
    // The sale commands of one receipt line whose PLU and quantity were
    // checked (quantity below 0: a void), in one command or in the device's
    // parts (model_.salesInParts); `priceCents` is the line's price (see
    // Sale).
    Outcome SellLine(const Value& plu, double quantity, int64_t priceCents);
    // How much a line of `milli` thousandths at `cents` moves the receipt's
    // amount as SellLine sells it: one rounding per sale command.
    int64_t SaleCents(int64_t milli, int64_t cents) const;

    // ---- the device decides --------------------------------------------
    struct TrsState {
        bool answered = false;  // the device answered the question
        bool open = false;
        int64_t dueCents = 0;
        int64_t soldCents = 0;  // amount of the open receipt's sales
        int64_t paidCents = 0;  // amount paid on it so far
    };
    // The port opened again before a request when it went away; one that is
    // not back then is not waited for in this request.
    void ExecBegin() override;
    // The presence check is the model's own presence question (Hello), one
    // exchange within the check's bound (lengthened by SYN, as any wait is);
    // an answer with a condition counts, and so does a NAK.
    bool AnswersPresence() override;
    // Every framed device tells its tax and fiscal memory numbers (GetSts):
    // the article mirror follows the device it was read from.
    bool MirrorNamesItsDevice() const override { return true; }
    bool PortMissing() const override { return lConnected && oComm.line && (!oComm.line->IsOpen() || oComm.line->Gone()); }
    const SerialLine* PortLine() const override { return oComm.line.get(); }
    // The box of a port that cannot be opened (12), titled with the command
    // word of a command line; a receipt's or a text's first exchange shows
    // it with its own command code.
    void ShowPortMissing(const std::string& command) override;
    // The identity questions leave the VAT flag as "FPI" last set it; the
    // unit is the one the last answer to 90 told (unit_).
    Identity WhoIsIt(std::string& unit) override;
    // A receipt the device holds after a silence, a kill or a broken read of
    // its lines is finished by the next request.
    bool SettlesEveryLeftOpenReceipt() const override { return true; }
    bool ReadsAnotherTableFromEmpty() const override { return true; }
    // ClosedReceiptsMark alone.
    int64_t LastReceiptMark() override { return ClosedReceiptsMark(); }
    // Why the last exchange failed when it was the link and not the device's
    // answer: the port (kPortUnreachable) or silence (kDeviceSilent); ""
    // otherwise.
    std::string LinkFault() const;
    bool DeviceUnreached() const override { return !LinkFault().empty(); }
    // The default mark is a sum of payments.
    bool LastReceiptCountsAmounts() const override { return true; }
    // The receipt's articles are read back first.  When the device holds
    // each as the request gives it, no put-right was journalled and `sold`
    // first lines make its amount, the rest is sold (ResumeHeld).
    // Otherwise (an article repriced or retaxed on the device's keyboard,
    // or no count of lines makes the amount) every state the device can be
    // in is built: without a journalled put-right each run of first lines
    // with each set of the changed articles at the device's figures
    // (changed before the receipt) and the others at the request's (changed
    // after their lines were sold); with one (DBPUTRIGHT), every line sold
    // and each step of the journalled voids and sales under the spares.
    // The receipt is finished from the state the device's amount and tax
    // groups show only when every state that agrees with them goes on in
    // the same way; else it is closed in cash and answered kContentUnknown.
    // The changed articles are put right after the close either way.
    std::string ResumeFromDevice(int64_t number, int64_t sold, const TrsState& now);
    // A receipt the settle finds closed whose run began a put-right
    // (DBPUTRIGHT): the articles it put right take the request's figures
    // again and the spares holding them are let go, as after the close.
    void FinishClosed(int64_t number, const ReceiptOpening& opening) override;
    // True when the last exchange's answer was lost, garbled, another
    // request's or a NAK that may stand for a garbled answer: the device may
    // or may not have carried the command out.  A frame the device refused
    // with a NAK each time it was sent, the NAK alone on the line, was not
    // carried out (NakRefused): a refusal.
    bool Uncertain() const {
        return nError == 31 || (nError == 32 && !NakRefused()) || (nError >= 41 && nError <= 43);
    }
    // The device answered, its status carrying a condition (paper out, ...):
    // the answer's fields are there all the same.
    bool AnsweredWithCondition() const { return nError == 51; }
    // Sends a command that changes the device's state.  When its answer is
    // lost, garbled or another request's, `took` tells from what the device
    // holds now whether it took effect (nothing: it cannot tell); the
    // command is sent once more only when the device shows it did not.
    // Unknown: the device stopped answering or could not tell.
    Outcome Change(const std::string& command, const std::string& data,
                   const std::function<std::optional<bool>(const TrsState&)>& took);
    // Of the last Change: the device answered the command itself (not judged
    // from its state), and what it showed when it was asked.
    bool changeAnswered_ = false;
    TrsState changeState_;
    // Of the last Change: it stayed refused with a passing state when the
    // paper wait ran out, and the device's words for it.
    bool passingTimedOut_ = false;
    std::string passingReason_;
    std::string OutlastedReason() const override { return passingTimedOut_ ? passingReason_ : std::string(); }
    // A refusal the device answered with a condition, or a NAK at every
    // sending of the frame: its words.
    std::string RefusalWords() override;
    Millis RefusalWait() const override { return PaperWaitLimit(); }
    // One sending of a Change: Refused with passingCode_ set when a passing
    // state stopped it (kUnreadCode: a refusal with an unread bit).
    Outcome ChangeOnce(const std::string& command, const std::string& data,
                       const std::function<std::optional<bool>(const TrsState&)>& took);
    int passingCode_ = 0;
    static constexpr int kUnreadCode = -1;
    bool unreadTold_ = false;  // the log told the refusal of the step in hand
    // The family's hooks of the wait for a passing state (status 74), and
    // the wait itself, bounded by the paper wait, with `resend` sending
    // the step again.
    PassingHooks PassingWait();
    Passed WaitOutPassing(Outcome first, const PassingHooks& hooks, const std::function<Outcome()>& resend);
    // The last answer carried only conditions that ride (model_.riding), and
    // the code last logged of them.
    bool riding_ = false;
    int ridingCode_ = 0;

    // ---- the port -------------------------------------------------------
    // A port that went away (a USB adapter pulled) is opened again whenever
    // it is back, and the device behind it may be another one then
    // (ForgetDevice); it is never left closed because a reopening failed.
    // Only a port the caller opened (lConnected) is opened again.
    //
    // True when the port is open and has not gone away; one that went away
    // is opened again here if it is back.
    bool PortUp();
    // PortUp, and inside a request that found its port gone, the wait for
    // it to come back: in all at most PortWaitLimit() from the moment the
    // request first found it gone, so the request goes on as soon as the
    // port is back, and its later exchanges neither write to a dead port
    // nor wait for it again once that time has passed.
    bool AwaitPort();
    // How long a request waits for its port: the time it gives a silent
    // device (the answer limit and the resends).
    Millis PortWaitLimit() const { return model_.answerLimit * (1 + model_.resends); }
    // The port closed and opened again before a resend; false when it does
    // not come back.
    bool ReopenPort();

    // ---- the exchange --------------------------------------------------
    // The last request frame once more, with its own sequence number: the
    // device tells a repeat by it and answers it again without carrying it
    // out twice.
    bool Repeat(const std::string& command);
    void Send(const std::string& frame);
    // Reads and checks the answer; a failure shows its box at once, but a
    // silence only when `holdSilence` is false, a spoiled answer only when
    // `holdSpoiled` is false and a NAK only when `holdNak` is false (the
    // request is still to be sent again: Message tells it once, when it
    // gives up).
    bool Receive(const std::string& command, bool holdSilence = false, bool holdSpoiled = false,
                 bool holdNak = false);
    // The last answer arrived spoiled: its checksum or framing wrong.
    bool Spoiled() const { return nError >= 41 && nError <= 43; }
    // The box of the failure in nError (none while quiet).
    void ShowReceiveError(const std::string& command);
    void Check();
    void LedSend(bool on);
    void LedReceive(bool on);

    // A question that changes nothing on the device: asked again (three
    // times in all) while its answer is garbled or another request's;
    // silence twice or a refusal ends it.
    bool Ask(const std::string& command, const std::string& data = "");

    // ---- status --------------------------------------------------------
    Known ChkDsp();
    // A paper wait inside receipt `number` that ran out with the paper
    // still out: no step is sent while the device says it cannot print;
    // the receipt stays open with the request's lines (StaysOpen), and the
    // request waits for it.
    std::string PaperStaysOut(int64_t number) const;
    std::string ErrMsg() const;

    // ---- answers and texts --------------------------------------------
    std::string FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                          const std::string& caseOption = "") const;
    // A text for the printer in the device's letters (Cyrillic or Latin).
    std::string PrintText(const std::string& text) const;

    // ---- device operations -------------------------------------------
    // The device's clock (62); the PC's on a model that tells none.
    ClockReading GetClk() override;
    Identity GetSts() override;
    // Header lines a receipt programmed are that receipt's alone: blanked
    // once it closed, and, where that could not be done, before the next
    // receipt opens.  headerLeft_ counts the lines programmed and not yet
    // blanked; ClearHeader blanks those from line 6 + `kept` on.
    bool ClearHeader(std::size_t kept = 0);
    std::size_t headerLeft_ = 0;
    // The drawer, summer / winter time and the paper feed: nothing is sent,
    // and false answered, on a model that does not carry them out.
    bool DstSet(const std::string& mode) override;
    bool OpnDrw() override;
    bool LineFeed(const Value& first, const Value& second) override;
    // Words answered without the device: the dispatcher's, and those of the
    // clock, the summer time and the paper feed on a model that tells no
    // clock or does not carry them out.
    bool AnswersWithoutDevice(const std::string& word) const override;
    // Non-fiscal texts on the models that print them.
    bool PrintsTexts() const override { return model_.texts; }
    // The counts of a paper feed (44) are two digits.
    std::optional<int64_t> FeedLimit() const override { return 99; }
    // The dates of 79 (and of 61, the clock set) carry a two-digit year.
    std::optional<DateSpan> DeviceDates() const override { return TwoDigitYears(); }
    Treasury Treasur(const Value& amount) override;
    // A non-fiscal text: its open, lines and close each wait out a passing
    // state; a text left open before is closed first, and the text is
    // closed whatever became of its lines.  "F" on a model that prints none.
    std::string DocText(const Value& lines) override;
    // A printing command that is not judged from the fiscal receipt (the
    // steps of a non-fiscal text), with its passing states waited out.
    bool Printed(const std::string& command, const std::string& data = "");
    // Closes the non-fiscal text the last status bytes show open; true
    // when none is open or it closed.
    bool CloseOpenText();
    // Supervision's start: a non-fiscal text left open is closed, then a
    // receipt held open as a receipt does before it opens.
    void CloseHeld() override;
    int TestArticleTaxGroup() override { return lObv ? 3 : 1; }

    // The result of an answer to 70: a logical and three cash figures in
    // hundredths (the cash in hand, the day's cash put in and taken out).
    static Treasury CashAnswer(const Value& fields);

    // ---- after an answer went astray ---------------------------------------
    // What the device came to say once asked again.
    enum class Heard { Answer, Refusal, Nothing };
    // Asks with `ask` (one exchange, true when answered) until the device
    // answers or refuses, or SettleLimit() has passed since the call, or
    // three answers came garbled or another request's.  A port that went
    // away is waited for within that time.  The boxes of these exchanges
    // are held back: the loss has shown its own.
    Heard UntilAnswered(const std::function<bool()>& ask);
    // How long a device whose answer went astray is given to answer again:
    // the longest the family waits for one answer (100 s), or the model's
    // own wait for a silent device where that is longer.
    Millis SettleLimit() const { return std::max(PortWaitLimit(), Millis(100000)); }
    // The last request's very frame once more (Repeat), on a port that is
    // there (21 when it is not).
    bool RepeatFrame(const std::string& command);
    // A question that changes nothing: asked again (three times in all)
    // while its answer comes garbled or another request's; silence or a
    // refusal ends it.
    bool Question(const std::string& command, const std::string& data = "");

    // ---- article table -------------------------------------------------
    // Whether the device holds under `plu` the article with tax group
    // `tax`, `price` and the name as sent (`shown`); nothing when it does
    // not tell (silent, or an answer without the article's fields).
    std::optional<bool> HoldsArticle(const Value& plu, const Value& tax, const Value& price, const std::string& shown);
    // An article as the device holds it under a PLU.
    struct DeviceArticle {
        bool held = false;  // the device holds an article under the PLU
        int64_t plu = 0, tax = -1, cents = 0;
        std::string name;   // as the device sends it
    };
    // Nothing when the device does not tell.
    std::optional<DeviceArticle> ReadDeviceArticle(const Value& plu);
    // The first PLU among the `look` from `from` on that `takes` accepts
    // as the device holds it, each read back from the device (107 R).
    // `seen` keeps what was read for later calls.  Nothing when the device
    // does not tell, the program is asked to stop, or no PLU will do.
    static constexpr int64_t kFreePluLook = 100;
    std::optional<int64_t> FirstPluThat(int64_t from, int64_t look,
                                        const std::function<bool(int64_t plu, const DeviceArticle& held)>& takes,
                                        std::map<int64_t, DeviceArticle>* seen = nullptr);
    // Whether `a` is the article of `plu` with tax group `tax`, `price` and
    // the name as sent (`shown`).
    static bool SameArticle(const DeviceArticle& a, const Value& plu, const Value& tax, const Value& price,
                            const std::string& shown);
    bool PluPrc(const Value& plu, const Value& price);
    Value PluGetAll() override;
    bool PluDel(const Value& ref) override;
    // A delete whose answer went astray is settled by reading the PLU back
    // (107 R): not there, it was deleted; still there, it is sent once more.
    bool PluDel(const Value& ref, bool fromTable);
    bool PluDelAll() override;
    // The first PLU from `from` on under which the device holds no article
    // (asked with 107 R, PLU by PLU), so that no article the device holds
    // is taken as free; each article found on the way (programmed on the
    // keyboard or by another program) is taken into the mirror.  With
    // `mine`, a PLU holding that very article (its name as sent, tax group
    // and price: programmed by a run cut short) is taken too.  Nothing
    // when the device does not tell.
    std::optional<int64_t> FirstFreePlu(int64_t from, const ReceiptArticle* mine = nullptr);
    Value PluOf(const Value& ref);
    // Mirrors an article the device answered with.
    void StoreDeviceArticle(const Value& fields, MirrorWriter& mirror);
    // The field types of an article answer.
    std::vector<std::string> ArticleTypes() const;

    // ---- receipt steps -------------------------------------------------
    std::string TrsAcnt(const Value& trsId, const Value& lines) override;
    // The device's open receipt (76), asked again when the answer is
    // garbled or another request's.
    TrsState DeviceReceipt();
    ReceiptState TrsInfo() override;
    Value TrsSub();
    // The payments (card, cheque, cash; none for 0) and the close of the
    // open receipt, each judged from the device when its answer goes
    // astray; the first that is not carried out ends it.  Refused also
    // for an amount no device keeps.  `closeAnswered_` tells whether the
    // device itself answered the close.
    Outcome EndReceipt(const Value& cash, const Value& cheque, const Value& card);
    bool closeAnswered_ = false;
    // One sale command "52" of PLU and quantity text ("" for quantity 1).
    // A sale whose answer goes astray is judged by whether the device's
    // amount sold moved by the quantity at `priceCents` (in hundredths;
    // with 0 it cannot be told).
    Outcome Sale(const std::string& sign, const Value& plu, const std::string& quantity, int64_t priceCents);
    // A sale in the device's parts: at most five digits of units and three
    // of thousandths, so 12.345 goes out as 12 and then 0.345; `plus` is
    // the sign written before a positive quantity.
    Outcome SellInParts(const Value& plu, double quantity, const std::string& plus, int64_t priceCents);
    // Whether the driver sends a line at all: a PLU that is a whole number
    // above 0, a quantity that is not 0 and below the model's limit.
    bool LineSendable(const Value& plu, const Value& quantity) const;
    // The receipt in print: the device's amounts as last known, in
    // hundredths (-1 not known); a sale or payment whose answer goes astray
    // is judged against them.
    int64_t soldKnown_ = -1, paidKnown_ = -1;
    // The subtotal's answer (51 "1"): the open receipt's amount and the
    // nine numbers after it, read as the amount of each tax group (the one
    // sign of an article moved to another group on the device's keyboard),
    // in hundredths.  Nothing when not told (refused: no receipt open).
    struct Subtotal {
        int64_t soldCents = 0;
        std::vector<int64_t> groups;
    };
    // One receipt's run (TrsAcnt, or the lines a resume sells): what its
    // steps (the receipt steps DispatchingDriver names) tell each other.
    struct ReceiptRun {
        int64_t number = 0;      // the stored receipt (0: not stored)
        std::string refused;     // the lines the device refused, "1,3"
        int64_t accepted = 0;    // the lines the device took
        bool reread = false;     // the device's table was read again (once per request)
        TrsState state;          // the open receipt as last asked, before its payment
        std::optional<Subtotal> sub;  // the subtotal after the sales, where it told
        bool right = true;       // its articles are sold at the request's figures
        ReceiptVerdict answer = ReceiptVerdict::Closed(0);  // the verdict the payment closes
        Outcome ended = Outcome::Refused;                   // how the payment came out
    };
    // The steps of a receipt, in their order; each gives the receipt's
    // answer where the run ends there, "" to go on.
    // Checks the request (and the display, where the model asks it first)
    // and stores it as receipt `run.number`, 0 while it is not stored.
    std::string StoreStep(const Value& trsId, const Value& lines, ReceiptLines& receipt, ReceiptRun& run);
    // The article mirror this device's, the receipt's articles programmed:
    // a port or device that failed is named as such.
    std::string ArticleStep(ReceiptRun& run);
    // The steps from the paper check to the close, for stored receipt
    // `run.number` whose articles the device holds; returns the answer.
    std::string PrintReceipt(ReceiptRun& run, const Value& trsId, const Value& info, const StoredPay& request);
    // The paper there, a text left open closed, and a receipt the device
    // still holds from an earlier request settled (never printed into).
    std::string HeldStep(ReceiptRun& run);
    // The header lines programmed and the receipt opened, journalled
    // right before.
    std::string OpenStep(ReceiptRun& run, const Value& trsId, const Value& info);
    // What the sales came to, judged before anything is paid: the open
    // receipt's amount and groups (`run.state`, `run.sub`), its articles
    // changed on the device put right (PutRightChanged).
    std::string VerdictStep(ReceiptRun& run);
    // Pays the open receipt `run.state` (its amount due, what it took
    // already) with what the request's payments `request` still give.
    std::string PayStep(ReceiptRun& run, const StoredPay& request);
    // The closing check: a receipt the device still holds open is finished
    // in cash; T only when the device shows it closed it.
    std::string CloseStep(ReceiptRun& run);
    // PayStep and CloseStep, then the changed articles put right
    // (PutRightAfterClose): the answer.
    std::string PayAndClose(ReceiptRun& run, const StoredPay& request);
    // The receipt steps of a resume from the device (ResumeFromDevice),
    // over what it found (Resume, beside them in framed_receipt.cpp): one
    // step that finishes the receipt (Move), one line the driver sends
    // (ResumeLine).
    struct Move;
    struct ResumeLine;
    struct Resume;
    // Its lines read, the articles as the request gives them and as the
    // device holds them, the put-right the run began.
    std::string ResumeArticleStep(Resume& r);
    // The spares of the changed articles: those the run journalled, else
    // new ones (AssignSpares).  False when they cannot be told.
    bool ResumeSpares(Resume& r);
    // Every state the device can be in that agrees with its amount and tax
    // groups, each as the steps it still needs.
    std::vector<std::vector<Move>> ResumeStates(Resume& r);
    // The steps `moves` carried out; `ok` false when one was refused (or
    // its spare or journal could not be written).
    std::string ResumeSaleStep(Resume& r, const std::vector<Move>& moves, bool& ok);
    // The receipt as the request gives it once `moves` ran, into
    // `run.state`; closed in cash (kContentUnknown) when it is not.
    std::string ResumeVerdictStep(Resume& r, const std::vector<Move>& moves, bool ok, ReceiptRun& run);
    // How the sale of a receipt's stored lines ended.
    enum class Selling {
        Done,        // every line sold or refused
        Silent,      // the device stopped answering after a sale it may have carried out
        Vanished,    // the device answers and holds no open receipt any more
        StoreFault,  // the lines could not be read from the database
        Passing,     // a passing state (paper, cover) outlasted the paper wait: the receipt stays open
    };
    // The sale step: sells lines of stored receipt `run.number` from line
    // `from` on, noting each; the refused lines are appended to
    // `run.refused`, the sold ones counted in `run.accepted`.  A sale refused
    // because the device lacks the article the mirror gives the line reads
    // the device's table again, programs what it lacks and sells the line
    // anew, once per request (`run.reread` tells it was done); a refused
    // sale asks first whether the receipt is still open.
    Selling SaleStep(ReceiptRun& run, int64_t from);
    // The answer of stored receipt `number` whose sale ended as `how`
    // (not Done).
    std::string SellingFailed(int64_t number, Selling how);
    // How a receipt programs its articles and prices.
    ArticleWriter ReceiptWriter();
    // The device answered that it does not hold, under `plu`, the article
    // the mirror gives for it.
    bool DeviceLacks(const Value& plu);
    // Articles changed on the device's keyboard.  After the lines of stored
    // receipt `number` (those in `refused` not sold) the open receipt's
    // amount `state`, or its tax groups' amounts (`told`, else asked), are
    // not the ones the request's prices and groups make: each sold article
    // the device holds at another price or in another group has its lines
    // voided and sold again under a spare PLU programmed with the
    // request's figures, and is itself put right once the receipt is
    // closed (PutRightAfterClose).  `state` is asked again after a
    // put-right.  False when the receipt is known to differ still.
    bool PutRightChanged(int64_t number, const std::string& refused, TrsState& state,
                         const std::vector<int64_t>* told = nullptr);
    std::optional<Subtotal> AskSubtotal();
    // Out of the receipt: each article of changed_ takes the request's
    // figures again under its own PLU, and the spare programmed for it is
    // let go.
    void PutRightAfterClose();
    // Finishes the open receipt `now` of stored receipt `number` whose
    // first `sold` lines the device holds; `knownCents` is what the
    // request's prices make of them (the device's own amount unless an
    // article changed on the device was sold among them).
    std::string ResumeHeld(int64_t number, int64_t sold, const TrsState& now, int64_t knownCents);
    struct ChangedArticle {
        MirrorRow row;  // as the mirror and the request give it
        int64_t spare = 0;
        bool programmed = false;  // the spare holds the request's figures
        DeviceArticle held;  // as the device holds it
    };
    std::vector<ChangedArticle> changed_;
    // The articles among `plus` (rising) that the device holds at another
    // price or in another tax group than the mirror (a name changed alone
    // changes no amount).  `allRead` false when an article's mirror row or
    // the device's answer was missing (that article is left out).
    std::vector<ChangedArticle> ChangedArticles(const std::vector<int64_t>& plus, bool& allRead);
    // Gives each of `changed` its spare PLU: the first after the mirror's
    // highest that the device holds free (an article programmed on the
    // keyboard since the mirror was read is never overwritten), or that
    // holds this very article at the request's figures (a spare programmed
    // by a run cut short: `programmed`), none given twice.  False when the
    // device does not tell.
    bool AssignSpares(std::vector<ChangedArticle>& changed);
    // Closes the open receipt of stored receipt `number` in cash with what
    // it holds, puts right the articles in `changed` and answers
    // kContentUnknown (unknown, to be settled later, when it stays open).
    std::string CloseContentUnknown(int64_t number, std::vector<ChangedArticle> changed);
    // Payments go out card, cheque, cash.
    std::vector<PayKind> PaymentOrder() const override { return {PayKind::Card, PayKind::Cheque, PayKind::Cash}; }

    // ---- reports ---------------------------------------------------------
    Figures InterSec(const Value& trsId) override;
    Figures DayRep(const Value& trsId) override;
    // An X (`kind` "P") or Z ("D") report with data `data` of 69; the
    // number from 64 when `numberFrom64`.  The clock and the day's payments
    // are read first: a device that does not give them prints no report
    // (F).  A report whose answer goes astray is never sent again blind:
    //   X  on a device that tells repeats its very frame is asked again
    //      (it answers without printing again); otherwise, and when it
    //      stays silent, the outcome is unknown;
    //   Z  journalled, then judged from the device's marks (its last
    //      report number, else the day's payments, which it clears) asked
    //      until it answers: ran -> answered and stored with its figures
    //      read back (64), or the outcome unknown where they cannot be;
    //      not run -> sent once more; silent -> left to be judged before
    //      the next request (unknown).
    // An answer short of figures is completed the same way (Z) or leaves
    // the outcome unknown (X).
    Figures Report(const Value& trsId, const std::string& kind, const std::string& data, bool numberFrom64);
    // The X report command: Done with what its answer gave (`got`).
    Outcome RunCrossSection(const std::string& data, ReportFigures& got);
    // The Z report command journalled as `pending`: Done with what its
    // answer gave (nothing when it ran but its answer was lost; `told` is
    // the device's last report when it was read to judge); Refused when it
    // did not run; Unknown when the device cannot tell, `silent` when it
    // stopped answering (the report stays open then).
    Outcome RunDaily(const std::string& data, const PendingReport& pending, ReportFigures& got, LastReport& told,
                     bool& silent);
    // The device's last daily report (64): its number (field 1, the one
    // field of the answer whose meaning is known; the others are not taken
    // for figures); `answered` false when the device did not answer.
    LastReport ReadLastReport();
    // The device's last report number (64, field 1); -1 when not read.
    int64_t LastReportNumber();
    // Only the date, time and payments of a Z are journalled: the total
    // and the turnovers came with the answer to 69 alone, so a Z that ran
    // without that answer has them unknown (ReadLastReport gives only its
    // number).
    std::optional<Figures> RanReportFigures(const PendingReport& report) override;
    // The day's payments (cash, cheque, card) as the counters request of a
    // report of `kind` gives them, in hundredths (Question).
    DayPayments ReadPayments(const std::string& kind);
    // The payments of the answer to `c` just read.
    DayPayments PaymentsAnswered(const framed::PaymentCounters& c);
    // The payment totals of the day (cash, cheque, card); zeros when the
    // counters request failed.  `complete` becomes false when its answer
    // held fewer fields than the request reads; `sumCents` is the three
    // added up in hundredths, -1 when they were not all read.
    Value PaymentTotals(const std::string& kind, bool& complete, int64_t& sumCents);
    Done PerRep(const Value& trsId, const Date& from, const Date& to) override;
    Done ArtRep(const Value& trsId) override;

    // ---- members -------------------------------------------------------
    const FramedModel& model_;  // the model's row of facts (framed_models.h)
    PortSettings settings_;
    PortMaker makePort_;
    std::vector<std::string> aTar;  // tax-group letters, filled by Create
    bool created_ = false;
    // Until when the present request waits for its port; none before the
    // request found it gone.
    std::optional<MonoTime> portDeadline_;
    // Error boxes held back (repeated polls of a wait show theirs once).
    bool quiet_ = false;
    // What the last answer wait saw of the port: it stayed, or it went away
    // under the wait and came back within it, or is still away.
    enum class PortLapse { None, Back, Away };
    PortLapse portLapse_ = PortLapse::None;
};

}  // namespace tervan
