// TP2DS: the driver of the HCP P2DS fiscal device; TFlexi and TSecunda are
// the same driver under their own class names (which message-box titles
// carry).  The device sells by PLU out of its own article table, which the
// driver keeps in step with table artikli.
//
// Files: tp2ds.cpp (life cycle, presence test, factories), device.cpp
// (clock, identity, options, header lines, display, drawer, feed,
// non-fiscal text), articles.cpp, receipt.cpp, reports.cpp; the protocol
// is frame.* and link.*, the device's texts and letters tables.*, value
// conversions convert.*.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/common/dispatcher.h"
#include "drivers/common/fit.h"
#include "drivers/common/outcome.h"
#include "drivers/common/receipt.h"
#include "drivers/common/tcomm.h"
#include "drivers/hcp/convert.h"
#include "drivers/hcp/link.h"

namespace tervan {

class TP2DS : public DispatchingDriver {
public:
    // Port (a number or a device path; NIL: 1), speed (NIL: 115200),
    // Cyrillic flag (NIL: false), name mode (NIL: "NAZIV").
    TP2DS(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
    ~TP2DS() override;

    std::string ClassName() const override { return "TP2DS"; }
    void Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) override;
    void Create() override;
    void Destroy() override;
    bool Open() override;
    bool Close() override;
    bool Hello() override;

    // How long one read of the port waits for the first byte: the link gives
    // up after 20 reads that bring nothing, so this sets its time limit.
    static constexpr Millis kReadWait{150};
    // The presence test's limit.
    static constexpr Millis kHelloLimit{5000};

    // Device settings (command 6Fh): speed, second word, option fields.
    struct Options {
        uint32_t speed = 0;
        uint32_t second = 0;
        hcp::OptionList fields{};
    };
    std::optional<Options> GetOpt();
    // Writes the settings (command 6Eh): a missing speed or second word keeps
    // the device's; `changes` are {field 1..11, value}, the first pair of a
    // field wins.  After a speed change the port is opened again at the new
    // speed.  False when nothing was written.
    bool SetOpt(std::optional<uint32_t> speed = std::nullopt, std::optional<uint32_t> second = std::nullopt,
                const std::vector<std::pair<int, uint32_t>>& changes = {});

protected:
    // Before every request: a port that went away is opened again (the
    // device behind it may be another one).
    void ExecBegin() override;
    // Supervision's idle time: a port that went away is let go at once (so
    // that its device node is free for the adapter to come back under its
    // own name), or opened again when it is back.
    void Idle() override;
    // The box of a port that cannot be opened (12), whatever the request:
    // it names the fault as the answers do.
    void ShowPortMissing(const std::string& command) override;
    // The presence check: the presence frame (65h) acknowledged within the
    // check's bound, with or without a reply frame after the 06h.
    bool AnswersPresence() override;
    // Words whose answer never needs the device, port or no port: the
    // drawer ("OTF;T"), "FDI", and summer/winter time, the article report
    // and cash in/out, which the HCP does not carry out.
    bool AnswersWithoutDevice(const std::string& word) const override {
        return word == "OTF" || word == "FDI" || word == "VRE" || word == "IZA" || word == "DEP";
    }
    // The port as the link finds it: one that went away is opened again
    // once it is back; closed when this object closed it.
    hcp::Link::Port PortNow();

    // The link layer (link.h), on the port.
    bool Message(unsigned char command, const std::vector<std::string>& fields = {},
                 hcp::Form form = hcp::Form::Short);
    // Drops what the port holds unread, without waiting.
    void Flush();
    std::string DeviceText(const std::string& text, size_t width) const {
        return hcp::ToDevice(text, CpCyr, width);
    }

    // device.cpp
    ClockReading GetClk() override;
    Identity GetSts() override;
    bool DstSet(const std::string&) override { return false; }  // the device has no such switch
    bool SetAdv(const Value& lines);
    bool DspOut(const std::string& line1, const std::string& line2) override;
    bool OpnDrw() override;
    bool LineFeed(const Value& count, const Value& station) override;
    // A feed is one command per line: no more lines than the framed
    // devices feed at once.
    std::optional<int64_t> FeedLimit() const override { return 99; }
    // The period report's days count from 1 January 2000; no later year
    // than a two-digit one carries.
    std::optional<DateSpan> DeviceDates() const override { return TwoDigitYears(); }
    Treasury Treasur(const Value&) override;
    std::string DocText(const Value& lines) override;

    // articles.cpp
    bool PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax,
                const Value& price) override;
    bool PluPrc(const Value& plu, const Value& price);
    Value PluGet(const Value& ref) override;
    Value PluGetAll() override;
    bool PluDel(const Value& ref) override { return PluDel(ref, true); }
    // A delete whose answer went astray is settled by reading the PLU back
    // (13h): not there, it was deleted; still there, it is sent once more.
    bool PluDel(const Value& ref, bool mirror);
    bool PluDelAll() override;
    // Whether the device holds an article under `plu` (13h); nothing when
    // it does not tell.
    std::optional<bool> HoldsPlu(int64_t plu);
    // The first PLU from `from` on under which the device holds no article
    // (13h, page by page), so that no article the device holds is taken as
    // free; each article found on the way is taken into the mirror.  With
    // `mine`, a PLU holding that article (its name and tax group: left by a
    // run cut short) is taken too.  Nothing when the device does not tell.
    std::optional<int64_t> FirstFreePlu(int64_t from, const ReceiptArticle* mine = nullptr);
    int TestArticleTaxGroup() override { return lObv ? 3 : 1; }
    // PluAdd for a receipt's article.  When the answer was lost or the
    // device says the PLU is taken (an earlier run programmed it and was
    // cut off before the mirror was written), the article is read back: the
    // same article is taken into the mirror and counts as programmed; a
    // different one is taken into the mirror as the device holds it (so the
    // next PLU is free) and `tookOther` is set.
    bool PluAddForReceipt(const Value& plu, const Value& code, const Value& name, const Value& tax,
                          const Value& price, bool& tookOther);
    // Articles changed on the device's keyboard: the device holds a PLU of
    // receipt `number` at another price or tax group than the receipt's.
    // Each is put right (its price set, or the article programmed again)
    // before the receipt opens.  The number of articles that could not be
    // put right; -1 when the device stopped answering.
    int64_t PutArticlesRight(int64_t number);
    // The PLU an article reference names ("#" and a number, or a code that
    // exactly one article carries); 0 when none.
    int64_t PluOf(const Value& ref);

    // receipt.cpp
    std::string TrsAcnt(const Value& trsId, const Value& lines) override;
    bool TrsHdr() { return OpnDrw(); }
    bool TrsLine(const Value& plu, const Value& quantity);
    // The widths a receipt must fit before it opens.
    static ReceiptLimits FitLimits();
    // The device's receipt state (command 38h); `known` false when it could
    // not be read.
    struct ReceiptStatus {
        bool known = false;
        bool open = false;
        Value due = Value::Number(0, 2);
    };
    ReceiptStatus ReadReceipt();
    // The receipt state, asked up to `asks` times while the device does not
    // answer (or answers what may be another question's).
    ReceiptStatus AskReceipt(int asks = 2);
    // How often the state is asked inside a receipt, after a command whose
    // answer went astray: a device that froze for a while is waited for
    // (each ask waits at most one answer limit).
    static constexpr int kSettleAsks = 5;
    ReceiptState TrsInfo() override;
    DeviceView View() override;
    // The port went away and was not back when the request began.
    bool PortMissing() const override { return lConnected && oComm && (!oComm->IsOpen() || oComm->Gone()); }
    const SerialLine* PortLine() const override { return oComm.get(); }
    // The last exchange got no answer: the port is gone (or went away
    // under it), or the device is silent or its answer was lost or garbled.
    // A refusal is an answer.
    bool Unanswered() const { return link_.Uncertain() || PortGone(); }
    bool DeviceUnreached() const override { return Unanswered(); }
    // The port was not there for the last exchange, or went away under it.
    bool PortGone() const { return link_.nError == hcp::kPortNotOpen || PortMissing(); }
    // Why the device gave no answer, in the receipt's words: "COM port nije
    // otvoren", else "Uredjaj se ne odaziva".
    std::string NoAnswerReason() const;
    std::string ModelName() const override { return ClassName(); }
    // The mirror records the device it was read from (identity, 03h): the
    // first receipt after Open asks who the device is.
    bool MirrorNamesItsDevice() const override { return true; }
    // Another device's table is read into an empty mirror.
    bool ReadsAnotherTableFromEmpty() const override { return true; }
    // A receipt left open by a silence is finished by the next request.
    bool SettlesEveryLeftOpenReceipt() const override { return true; }
    // The mark of closed receipts is the payments taken since the last
    // daily report (56h): a sum of amounts.
    bool LastReceiptCountsAmounts() const override { return true; }
    // A daily report that ran while its answer went astray: the figures
    // read before it, with the report number the device counts now when
    // it is the next one after the journalled; unknown otherwise.
    std::optional<Figures> RanReportFigures(const PendingReport& report) override;

    // ---- printer problems that pass ----
    // Paper out, the head lifted or overheated: the device refuses a
    // printing command with the code (in either error form) until the
    // problem is gone, and carries nothing out meanwhile.
    static bool PassingCode(int code) { return code == 0xD9 || code == 0xDA || code == 0xDB || code == 0x41; }
    // How long such a problem is waited out at one step: the setting
    // "CekanjePapira" of kSettingsKey (whole seconds, 1 to 3600), read at
    // Open, else five minutes.
    static constexpr const char* kSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Colvane";
    static constexpr Millis kPaperWaitDefault{300000};
    static Millis PaperWaitSetting();
    Millis paperWait_ = kPaperWaitDefault;
    // One exchange of a printing command.  Refused with a passing printer
    // problem, the device is asked its receipt state every half second (it
    // answers that while the printer stops) and the command sent again,
    // until it is taken or refused otherwise, the device falls silent
    // (the reply then uncertain), paperWait_ has passed or the program is
    // to end; only the first refusal shows its box.  When the wait ran out
    // the reply is the refusal and passingTimedOut_ is set, with the
    // device's words in passingReason_.
    hcp::Reply SendPassing(unsigned char command, const std::vector<std::string>& fields,
                           hcp::Form form = hcp::Form::Short);
    bool passingTimedOut_ = false;
    std::string passingReason_;
    std::string OutlastedReason() const override { return passingTimedOut_ ? passingReason_ : std::string(); }
    // The device's text for the code it refused the last request with.
    std::string RefusalWords() override;
    Millis RefusalWait() const override { return paperWait_; }
    // A non-fiscal text that may have been left open (a line refused or
    // unanswered after its first): it is closed before the next document.
    bool textOpen_ = false;
    // A receipt's header lines are still programmed (the device stopped
    // answering before they were blanked): the next receipt blanks them.
    bool headerLeft_ = false;
    // Closes an open non-fiscal text with an empty last line; true when the
    // device took it.
    bool CloseText();
    // What the device took in payments on the receipt this object left open
    // (para): a resumed receipt pays only the rest.  `paidKnown_` once this
    // object followed the open receipt (it opened it, or sold into it).
    int64_t paidOpen_ = 0;
    bool paidKnown_ = false;
    // What the device took in payments on stored receipt `number`, left
    // open with `dueCents` due by a run this object did not follow (the
    // program started anew), worked out from the request: the payments go
    // out card, cheque, cash, each card or cheque whole while the receipt
    // stays open, and cash closes it, so an open receipt took nothing, the
    // card, or the card and the cheque.  Which one is told by the lines the
    // journal notes sold (noted before the first payment goes out): what
    // they make less the amount due.  Nothing when that is none of the
    // three.
    std::optional<int64_t> PaidByRequest(int64_t number, int64_t dueCents) const;
    // What was paid on the receipt the device holds open with `dueCents`
    // due, as this object followed it or else from the request (receipt
    // `number`); nothing when not known.
    std::optional<int64_t> PaidOpen(int64_t number, int64_t dueCents) const;
    // Card, then cheque, then cash: the order payments are sent in.
    std::vector<PayKind> PaymentOrder() const override { return {PayKind::Card, PayKind::Cheque, PayKind::Cash}; }

    // The device's open receipt as the driver follows it: whether one is
    // open and the amount due on it, in para.
    struct Tally {
        bool open = false;
        int64_t due = 0;
    };
    // A sale of `cents`; `tally` follows the device.  When its answer went
    // astray the device is asked: a sale it holds counts as done, one it
    // shows it lacks is sent once more.  `refusal`: the device's error code
    // when it refused the sale.
    Outcome Sell(const Value& plu, const Value& quantity, int64_t cents, Tally& tally, int& refusal);
    // A payment of `cents` of `kind` (0 cash, 1 card, 2 cheque), the same
    // way; `answered` tells that the device's own answer said it was taken
    // (not the state read after an answer went astray).
    Outcome Pay(int64_t cents, int kind, Tally& tally, bool& answered);
    // One receipt's run, from its checks (TrsAcnt) or from the lines a
    // resume sells (ResumeReceipt) to its answer: what its steps (the
    // receipt steps DispatchingDriver names) tell each other.
    struct ReceiptRun {
        ReceiptLines receipt;    // the request's lines, as StoreStep read them
        int64_t number = 0;      // the stored receipt
        int64_t after = 0;       // the line the next sale comes after
        StoredPay pay;           // the request's payments
        Tally tally;             // the device's receipt before the sales, then as followed
        // What the device took of the payments already (nothing: not
        // known; the receipt is then paid what it still shows due in cash).
        std::optional<int64_t> paidBefore = 0;
        bool header = false;     // the request programmed header lines
        std::string refused;     // the lines the device refused, "1,3"
        bool passing = false;    // a printer problem outlasted the paper wait at a sale
        int stopped = 0;         // the device's refusal of the whole receipt at its first sale
        bool textTried = false;  // an open non-fiscal text was looked for once
        bool payingBegun = false;  // the open receipt takes no more sales: its payment has begun
        // The lines' notes, written together once the lines are sold: one
        // disk write for the receipt instead of one per line.
        std::vector<std::pair<int64_t, bool>> notes;  // line, sold
        bool reread = false;      // the device's table was read again (once per request)
        bool vanished = false;    // the device's open receipt went away under a sale
        bool storeFault = false;  // the lines could not be read from the database
        int64_t sold = 0;         // lines the device took, in this run and before it
        int64_t held = 0;         // lines the device held before this run
        // The device stopped answering (after a command it may have carried
        // out): the answer then says the outcome is unknown.
        bool silent = false;
        ReceiptStatus state;                                      // as asked after the sales
        ReceiptVerdict answer = ReceiptVerdict::Closed(0);        // the verdict the payments close
        bool closeAnswered = false;  // the payment that closed it was answered by the device itself
    };
    // The steps of a receipt, in their order; each gives the receipt's
    // answer where the run ends there, "" to go on.
    // The request checked (no return line, the fields' widths), refused
    // while the port is away, stored as receipt `run.number`; a receipt
    // of none but lines of no quantity answered.  A request refused before
    // it was stored leaves `run.number` 0.
    std::string StoreStep(const Value& trsId, const Value& lines, ReceiptRun& run);
    // Nothing is sold into a receipt an earlier request left open.
    std::string HeldStep(ReceiptRun& run);
    // The mirror follows the device, the receipt's articles are programmed
    // and put right where the device holds them otherwise.
    std::string ArticleStep(ReceiptRun& run);
    // A text left open closed, the header lines programmed, the drawer
    // opened and the opening journalled: the first sale opens the receipt.
    std::string OpenStep(ReceiptRun& run, const Value& trsId);
    // Sells the lines of stored receipt `run.number` after line `run.after`
    // (a line of no quantity is left out and named); their notes written.
    // A sale the device refuses for want of the article the mirror gives
    // the line has the device's table read again, once per request.
    void SaleStep(ReceiptRun& run);
    // One line of SaleStep; false ends the sales (`stale`: the line that
    // found the mirror stale).
    bool SellLine(ReceiptRun& run, const StoredLine& l, std::optional<StoredLine>& stale);
    // What the sales came to, judged before anything is paid: a receipt
    // the device holds open goes on to its payment.
    std::string VerdictStep(ReceiptRun& run);
    // Only what the device still shows due, in the request's kinds.
    std::string PayStep(ReceiptRun& run);
    // The closing check: what is still due paid in cash; T only for a
    // receipt this device shows it closed.
    std::string CloseStep(ReceiptRun& run);
    // The verdict of a receipt the device no longer holds open, from its
    // counters (ReceiptEnded); `run.silent` when it cannot tell.
    std::string Ended(ReceiptRun& run, const ReceiptVerdict& closed, bool closeAnswered);
    // The failure of a receipt the device could not be reached for before
    // its first sale (its port gone, or silent).
    std::string NotStarted(ReceiptRun& run);
    // The sale, the verdict, the payment and the close of `run`: its answer.
    std::string SellAndClose(ReceiptRun& run);
    // Programs the articles and prices of stored receipt `number` that the
    // device lacks; "" or the article it refused.
    std::string SyncArticles(int64_t number);
    // PluGetAll for a receipt: the table's end shows no box.
    Value ReadTableForReceipt();
    std::string ResumeReceipt(int64_t number, int64_t sold) override;
    Value TrsSub() { return ReadReceipt().due; }
    bool TrsEnd(const Value& cash, const Value& cheque, const Value& card) override;

    // reports.cpp
    Figures InterSec(const Value& trsId) override;
    Figures DayRep(const Value& trsId) override;
    Done PerRep(const Value& trsId, const Date& from, const Date& to) override;
    Done ArtRep(const Value& trsId) override;
    // The report number (counter 1) the device holds now; nothing when it
    // does not answer.
    std::optional<int64_t> ReportNumber(int asks);
    // The report number once the device is done with a daily report whose
    // answer did not come (it prints long and answers nothing meanwhile):
    // asked again every few seconds up to reportWait_ (two minutes: longer
    // than any daily report prints), without a box for each silence.
    // Nothing when it never answered.
    std::optional<int64_t> AwaitReportNumber();
    Millis reportWait_{120000};
    // The pause between those questions.
    Millis reportAskPause_{5000};
    // From the counters: the last daily report's number and the payments
    // (cash, card, cheque) the device took since, in para; false when it
    // does not answer.
    bool ReadDay(int64_t& lastZ, int64_t& paidCents);

    // The article table is being read for a receipt (the mirror follows
    // the device): its end, which the device tells as an error, shows no box.
    bool quietTableEnd_ = false;

    std::unique_ptr<TCOMM> oComm;
    hcp::Link link_;
    bool lObv = true;
    bool CpCyr = false;
    std::string CpNaziv = "NAZIV";
    int CpLen = 30;
};

class TFlexi : public TP2DS {
public:
    using TP2DS::TP2DS;
    std::string ClassName() const override { return "TFlexi"; }
};

class TSecunda : public TP2DS {
public:
    using TP2DS::TP2DS;
    std::string ClassName() const override { return "TSecunda"; }
};

DriverRef P2DS(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
DriverRef FLEXI(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
DriverRef SECUNDA(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
