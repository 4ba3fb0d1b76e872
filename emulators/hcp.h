// Emulator of the HCP fiscal devices (P2DS, Flexi, Secunda) for the device
// bench: the binary frame protocol with acknowledgements, and the device
// behind it (article table, fiscal receipt, non-fiscal text, counters and
// reports, clock, settings).
//
// Frame, both directions (numbers little-endian, BCC high byte first):
//
//   short  02 LEN CMD DATA.. BCCh BCCl           LEN = 1 + data length
//   long   03 LENl LENh CMD DATA.. BCCh BCCl     BCC = 16-bit sum of the
//                                                 bytes after the start byte
//   presence request   02 01 65 00 66
//
// One exchange as the device plays it:
//
//   driver  02 01 02 00 03                  read the clock
//   device  06                              request taken
//   device  02 09 02 <8 bytes ms> BCC       reply frame
//   driver  06                              reply taken (0F: send it again)
//
// Where the device may answer either way, the emulator offers each way
// (HcpModel's readings, or the setters of the same name); the first is
// the default:
//
//   presence (SetPresence)
//     AckAndFrame   driver 02 01 65 00 66   device 06  02 01 65 00 66
//     AckOnly       driver 02 01 65 00 66   device 06
//                   (no reply frame, so none waits for an acknowledgement)
//   command byte of a reply frame (SetReplyCommand)
//     the request's   driver 02 01 02 00 03   device 06  02 09 02 <8 bytes> BCC
//     another, e.g. 00                        device 06  02 09 00 <8 bytes> BCC
//                   (error replies keep their 7F)
//   form of a reply frame (SetLongReplies)
//     the short form where it fits     device 06  02 01 24 00 25
//     always the long form             device 06  03 01 00 24 00 25
//
// A request with a wrong BCC is answered 0F (send it again), one whose
// frame cannot be taken (LEN 0, longer than the device's buffer) 09.  A
// refused command is answered, after the 06, either with the error frame
// 02 02 7F <code> BCC (the driver acknowledges it) or with the status pair
// 07 <code>.  The pair 07 00 says "done, but the printer has a problem"
// and the reply frame follows once the problem clears.
//
// What the device does when the driver never acknowledges a reply: it gives
// the reply up when the next request begins; the command stays carried out
// and the journal keeps the exchange as not acknowledged.  A request sent
// again whole is a new request: the device carries it out again.
//
// At power-up (Line::PowerCycle) the device cancels a receipt it held open:
// it enters neither the counters nor the receipt number (03h's first number
// goes back), 38h shows no receipt open; the link forgets the reply that
// waited for its acknowledgement and any frame in hand; a non-fiscal text
// in progress is abandoned.  Nothing else marks the restart.
//
// Device rules worth knowing in a test (the command table is in
// hcp_device.cpp):
// - the first accepted sale (30h) opens a receipt; it closes when the
//   payments (33h) reach its total; card and cheque may not pay more than
//   is due, cash may (change);
// - while a receipt is open: no article changes (0Bh, 0Ch, 0Dh), header
//   lines or non-fiscal lines (1Fh), no reports (22h); after the first
//   payment no more sales (67h);
// - reading the article table (13h) ends with 68h (no article at or after
//   the PLU asked for) or 2Bh (the table is empty);
// - a sale that would open a receipt more than 24 hours (device clock)
//   after the first receipt since the last daily report is refused (27h).
//
// Device state is guarded by a lock: the bench calls OnBytes on its own
// thread while a test inspects the state from another.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "emulators/bench.h"
#include "emulators/line.h"

namespace tervan::emu {

namespace hcp {

inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x0F;
inline constexpr char kStatus = 0x07;
inline constexpr char kDamaged = 0x09;
inline constexpr uint8_t kErrorReply = 0x7F;

// Device error codes the emulator gives (the device's own numbering).
enum Error : uint8_t {
    kPluExists = 0x0A,         // article with that PLU exists
    kPluInvalid = 0x0B,        // PLU out of the table's range
    kPriceInvalid = 0x0C,      // price 0
    kTaxInvalid = 0x0E,        // tax group out of range
    kNoSuchArticle = 0x12,
    kTableFull = 0x13,
    kBadValue = 0x15,          // a value the command cannot take
    kReceiptOpen = 0x1F,       // a fiscal receipt is open
    kBadQuantity = 0x21,
    kMustClose = 0x22,         // the receipt must be closed first
    kTaxUndefined = 0x23,      // no rate for the article's tax group
    kPriceTooHigh = 0x25,
    kNoReceipt = 0x26,         // no receipt open
    kDailyReportDue = 0x27,
    kTableEmpty = 0x2B,
    kBadLength = 0x65,         // data length wrong for the command
    kNoSuchCommand = 0x66,
    kCannotDo = 0x67,
    kLastArticle = 0x68,       // no article at or after the PLU asked for
    kNoPaper = 0xDA,
};

// The 16-bit sum of `bytes` (the frame after its start byte, without BCC).
uint16_t Sum(std::string_view bytes);
// A whole frame: the short form when the data fits LEN 255, else the long form.
std::string Frame(uint8_t cmd, std::string_view data);
std::string ShortFrame(uint8_t cmd, std::string_view data);
std::string LongFrame(uint8_t cmd, std::string_view data);
// Little-endian unsigned numbers as the data fields carry them.
std::string Le(uint64_t value, int width);
uint64_t FromLe(std::string_view bytes);
// Device time stamp: milliseconds since 2000-01-01 00:00 UTC.
uint64_t DeviceMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Device letters (Latin or Cyrillic set) to code page 852, the digraph
// letters written out as two letters ("Lj", "Nj", "D" + "ž").
std::string To852(std::string_view deviceText);

}  // namespace hcp

// How the device answers the presence request 65h (see the top).
enum class HcpPresence { AckAndFrame, AckOnly };

// What differs between the models.
struct HcpModel {
    std::string name;
    uint32_t maxPlu = 3000;       // highest PLU the article table takes
    std::size_t nameWidth = 32;   // longest article name
    int pageRecords = 4;          // article records per answer to 13h
    bool padNames = false;        // names in 13h answers padded with 00h to nameWidth
    bool statusErrors = false;    // command errors as 07h <code> instead of the 7Fh frame
    std::string fiscalModule;     // 8 bytes, answer to 03h
    std::string taxNumber;        // 9 bytes, answer to 03h
    uint32_t speed = 115200;
    std::size_t maxRequest = 600; // longest request LEN the device takes
    // Readings (see the top), the same for every model by default.
    HcpPresence presence = HcpPresence::AckAndFrame;
    std::optional<uint8_t> replyCommand;  // command byte of every reply frame; none: the request's
    bool longReplies = false;             // every reply frame in the long form

    static HcpModel P2DS();
    static HcpModel Flexi();
    static HcpModel Secunda();
    // By name without regard to case ("p2ds", "FLEXI", "Secunda"); P2DS otherwise.
    static HcpModel ByName(std::string_view name);
};

struct HcpArticle {
    uint32_t plu = 0;
    std::string name;  // device letters, as programmed
    uint8_t tax = 0;
    uint32_t price = 0;  // hundredths
};

struct HcpSale {
    uint32_t plu = 0;
    std::string name;
    uint8_t tax = 0;
    uint32_t price = 0;     // hundredths
    uint32_t quantity = 0;  // thousandths
    uint64_t amount = 0;    // hundredths, price x quantity rounded
};

struct HcpPayment {
    uint8_t kind = 0;  // 0 cash, 1 card, 2 cheque
    uint64_t amount = 0;
};

struct HcpReceipt {
    uint32_t number = 0;  // the device's receipt counter
    std::vector<std::string> header;  // header lines in use when it opened
    std::vector<HcpSale> lines;
    std::vector<HcpPayment> payments;
    uint64_t total = 0;
    uint64_t paid = 0;
    uint64_t change = 0;
    uint64_t openedAt = 0, closedAt = 0;  // device time
    bool closed = false;
};

struct HcpCounters {
    uint32_t dailyReports = 0;              // number of the last daily report
    std::array<uint64_t, 9> turnover{};     // per tax group, since the last daily report
    std::array<uint64_t, 3> payments{};     // cash, card, cheque (cash net of change)
};

struct HcpReport {
    char kind = 'X';  // 'X' cross-section, 'Z' daily, 'P' period
    uint64_t at = 0;  // device time
    HcpCounters counters;  // X and Z: as printed (Z: before the reset)
    uint64_t from = 0, to = 0;  // P: the two dates as sent
};

struct HcpDocument {  // a non-fiscal text
    std::vector<std::string> lines;  // 32 characters each, device letters
    bool closed = false;
    bool abandoned = false;  // still open at a power-up
};

struct HcpSettings {
    uint32_t speed = 115200;
    uint32_t second = 0;
    uint32_t options = 0;
};

// One request frame the device took, and what became of it.
struct HcpExchange {
    // PowerUp: the device restarted (no request; `data` empty).
    enum class Outcome { Done, Refused, Nak, Damaged, Ignored, PowerUp };
    uint8_t cmd = 0;
    std::string data;
    bool longForm = false;    // the request came in the long form (03h)
    Outcome outcome = Outcome::Done;
    uint8_t error = 0;        // Refused: the code sent
    int paperStatuses = 0;    // 07 00 sent before the reply
    int replies = 0;          // times the reply frame was sent
    bool acknowledged = false;
    std::optional<AnswerFault::Kind> bent;  // how the reply went astray on the line
};

class HcpEmulator : public Line {
public:
    explicit HcpEmulator(HcpModel model = HcpModel::P2DS());

    bool Holding() const override;

    const HcpModel& Model() const { return model_; }

    // ---- state, as copies ----
    std::vector<HcpArticle> Articles() const;
    std::optional<HcpArticle> Article(uint32_t plu) const;
    std::vector<HcpReceipt> Receipts() const;  // closed receipts, in order
    std::optional<HcpReceipt> OpenReceipt() const;
    // Receipts held open at a power-up and cancelled by it, in order.
    std::vector<HcpReceipt> Cancelled() const;
    std::vector<HcpDocument> Documents() const;
    std::vector<HcpReport> Reports() const;
    HcpCounters Counters() const;
    HcpSettings Settings() const;
    std::vector<std::string> Header() const;  // header lines in use
    std::array<std::string, 2> Display() const;
    int DrawerOpenings() const;
    int LineFeeds() const;
    uint64_t ClockMs() const;  // device time now
    std::vector<HcpExchange> Journal() const;
    // Commands `cmd` carried out (outcome Done), e.g. 0x30 for sales.
    int Executed(uint8_t cmd) const;
    // Bytes seen that began no frame.
    std::size_t Garbage() const;
    // As the device reports them: the last receipt's number (03h, first
    // number) and the last daily report's (56h, first number).
    uint32_t LastReceiptNumber() const;
    uint32_t LastZNumber() const;

    // ---- set-up ----
    void AddArticle(const HcpArticle& a);
    // The article table is lost (a service reset, or another device of the
    // same model and identity on the port).  Identity, counters, receipts
    // and reports stay; reads then answer 2Bh, sales 12h.
    void ForgetArticles();
    // Device time from now on; it runs on with the program's monotonic clock.
    void SetClock(uint64_t deviceMs);
    void SetTaxDefined(int group, bool defined);
    void SetSettings(const HcpSettings& s);
    // What 03h answers: tax number (9 bytes) and fiscal-module number (8).
    void SetIdentity(const std::string& taxNumber, const std::string& fiscalModule);
    // The counters as they stand: the last receipt's number (03h) and the
    // last daily report's (56h).
    void SetCounters(uint32_t receipts, uint32_t dailyReports);
    // Another unit of the same model: the same owner (tax number), its own
    // fiscal module (the next number), its own counters (none yet), no
    // articles, receipts, reports or header lines, default settings.
    std::unique_ptr<HcpEmulator> AnotherUnit() const;

    // ---- readings (lasting, kept by AnotherUnit) ----
    void SetPresence(HcpPresence p);
    void SetLongReplies(bool on);
    // 7Fh is the error reply's and is refused (std::invalid_argument).
    void SetReplyCommand(std::optional<uint8_t> cmd);

    // ---- conditions ----
    enum class Form { Auto, Frame7F, Status07 };
    // The next `commands` commands carried out answer `statuses` times 07 00
    // (printer or paper problem) before their reply.
    void PaperProblem(int commands, int statuses = 1);
    // Lasting: the paper is out until SetPaperOut(false).  A printing command
    // (30h sale, 33h payment, 1Ah non-fiscal line, 1Ch line feed, 58h, 59h
    // and 5Ah reports) is carried out, but after its 06 the device sends
    // 07 00 at once and again every `every` while the paper stays out; the
    // reply frame follows once the paper is back.  A new request meanwhile
    // ends the wait: the reply is given up, the command stays carried out.
    // Other commands are answered as usual.
    void SetPaperOut(bool out, std::chrono::milliseconds every = std::chrono::milliseconds(100));
    // The next `times` requests of `cmd` (kAnyCommand: of any command; times
    // < 0: all of them) are refused with `code` and not carried out.
    static constexpr int kAnyCommand = -1;
    void Refuse(int cmd, uint8_t code, int times = 1, Form form = Form::Auto);
    void NakRequests(int n);      // good requests answered 0F, not carried out
    void DamageRequests(int n);   // good requests answered 09, not carried out
    void IgnoreRequests(int n);   // good requests not heard at all
    void CorruptReplies(int n);   // reply frames sent with a wrong BCC
    // The next `count` requests of `cmd` (kAnyCommand: any), after `skip`
    // of them, are carried out (or refused) as usual, and acknowledged with
    // 06, but what follows the 06 goes astray:
    //   Lost     nothing more: no 07 pair, no reply frame; the device waits
    //            for the acknowledgement as usual, and a 0F brings nothing;
    //   Garbled  the reply frame with one byte damaged, so its BCC fails:
    //            the first data byte, with no data the BCC's low byte; every
    //            resend the driver asks for with 0F is damaged alike;
    //   Late     the 07 pairs and the reply come after the pause (a 0F
    //            meanwhile brings the reply at once);
    //   Twice    the 06 and everything after it come twice, back to back
    //            (a reply sent again on a 0F as well).
    // OtherSequence does not exist for this frame (std::invalid_argument).
    void ArmAnswer(int cmd, AnswerFault f, int count = 1, int skip = 0);
    // The cable is pulled when the request of `cmd` after `skip` of them
    // arrives whole, before the device acknowledges or carries it out (see
    // Line for Unplug, Plug, Babble).
    void UnplugAt(int cmd, int skip = 0);
    // The same, but once the device has carried the request out (or refused
    // it): neither its 06 nor anything after it leaves.
    void UnplugAfter(int cmd, int skip = 0);
    // The USB adapter of the program's port is pulled once the device has
    // carried out the request of `cmd` after `skip` of them (nothing of its
    // answer leaves) and put back by itself after `back` on the program
    // clock: the port goes away and comes back under its path
    // (Line::PullAdapter, Bench::PortPath).
    void PullAdapterAfter(int cmd, std::chrono::milliseconds back, int skip = 0);
    // The device is switched off when the request of `cmd` after `skip` of
    // them arrives whole (At: before it acknowledges or carries it out;
    // After: once it has, nothing of its answer leaving) and back on after
    // `down` on the program clock (Line::PowerCycle).
    void PowerCycleAt(int cmd, int skip = 0, std::chrono::milliseconds down = {});
    void PowerCycleAfter(int cmd, int skip = 0, std::chrono::milliseconds down = {});
    // At that request this device is taken off the port and `next` put on
    // in its place (Line::ReplaceOn).
    void ReplaceAt(int cmd, std::unique_ptr<Protocol> next, int skip = 0);
    void ReplaceAfter(int cmd, std::unique_ptr<Protocol> next, int skip = 0);
    // A stop that passes: at the request of `cmd` (kAnyCommand: any) after
    // `skip` of them the printer meets a problem it reports with `code`
    // (DAh no paper, DBh head lifted, D9h head overheated, 41h head up),
    // and the problem lasts `clearsAfter` on the program clock.  Meanwhile
    // every printing command (30h, 33h, 1Ah, 1Ch, 58h, 59h, 5Ah) is refused
    // with the code, in `form` (Auto: as Refuse gives it), and changes
    // nothing; other commands (38h receipt state among them) are answered
    // as usual.  Once it has passed, the same command is carried out.
    void ArmPassing(int cmd, uint8_t code, std::chrono::milliseconds clearsAfter, int skip = 0, Form form = Form::Auto);
    // True while a passing stop lasts.
    bool Stopped() const;
    // The request of `cmd` after `skip` of them keeps the device busy for
    // `busy` on the program clock (a daily report printing long): it is
    // carried out at once, but its 06 and what follows leave only then
    // (`ackFirst`: the 06 at once, the reply then).  Requests arriving
    // meanwhile are taken, in order, once it has answered.
    void ArmBusy(int cmd, std::chrono::milliseconds busy, int skip = 0, bool ackFirst = false);
    // A non-fiscal text left open (by the device's keyboard, or a run that
    // ended inside it) holding `lines`, as after 1Ah lines with the flag 00h:
    // sales and reports are refused (67h) until a line with the flag 01h
    // closes it.  False while a receipt or a text is open.
    bool LeaveTextOpen(std::vector<std::string> lines = {});
    // An article changed on the device's keyboard, out of the program's
    // sight: a new price, or a new tax group.  Sales then go at the device's
    // price and group.  False for a PLU the device lacks or one on the open
    // receipt.
    bool RepriceOnKeyboard(uint32_t plu, uint32_t price);
    bool RetaxOnKeyboard(uint32_t plu, uint8_t tax);
    void ClearConditions();  // also the answer faults, pulls, passing stops and busy spells

protected:
    void Receive(std::string_view in, std::vector<Unit>& out) override;
    std::optional<TimePoint> Own(TimePoint now, std::vector<Unit>& out) override;
    void Restart() override;

private:
    struct Answer {
        uint8_t error = 0;
        Form form = Form::Auto;
        std::string data;
    };
    struct Refusal {
        int cmd;
        uint8_t code;
        int times;
        Form form;
    };

    // Takes the whole frames and control bytes in `in_`, until a busy spell begins.
    void Take(std::vector<Unit>& out);
    void TakeFrame(std::string_view frame, bool longForm, std::vector<Unit>& out);
    // A reply frame in the form the device writes (HcpModel::longReplies).
    std::string ReplyFrame(uint8_t cmd, std::string_view data) const;
    void SendReply(std::string frame, std::vector<Unit>& out);
    // What the device sends after its 06 (or on a 0F), bent by the answer
    // fault of the request.
    void SendBent(std::vector<Unit> units, bool resend, std::vector<Unit>& out);
    Answer Execute(uint8_t cmd, std::string_view data);
    uint64_t NowMs() const;

    Answer ReadArticles(std::string_view d);
    Answer ProgramArticle(std::string_view d);
    Answer ChangePrice(std::string_view d);
    Answer DeleteArticle(std::string_view d);
    Answer Sale(std::string_view d);
    Answer Payment(std::string_view d);
    Answer ReceiptState();
    Answer NonFiscal(std::string_view d);
    Answer SetHeader(std::string_view d);
    Answer CountersReply();
    Answer DailyReport();
    Answer PeriodReport(std::string_view d);
    Answer WriteSettings(std::string_view d);

    mutable std::mutex m_;
    HcpModel model_;

    // link
    std::string in_;
    bool awaitAck_ = false;
    std::string lastReply_;
    int resends_ = 0;
    std::size_t lastExchange_ = 0;
    std::size_t garbage_ = 0;

    // conditions
    int paperCommands_ = 0, paperStatuses_ = 1;
    std::vector<Refusal> refusals_;
    int nak_ = 0, damage_ = 0, ignore_ = 0, corrupt_ = 0;
    std::optional<AnswerFault> replyFault_;  // of the request being answered
    struct PassingArm {
        int cmd;
        uint8_t code;
        std::chrono::milliseconds lasts;
        Form form;
        int skip;
    };
    std::vector<PassingArm> passingArmed_;
    struct Stop {
        uint8_t code;
        Form form;
        MonoTime until;  // program clock
    };
    std::optional<Stop> stop_;
    struct BusyArm {
        int cmd;
        std::chrono::milliseconds lasts;
        bool ackFirst;
        int skip;
    };
    std::vector<BusyArm> busyArmed_;
    struct Busy {
        std::vector<Unit> units;  // what leaves once the device is done
        bool ack = false;         // the 06 is among them, ahead
        MonoTime until;           // program clock
    };
    std::optional<Busy> busy_;
    bool paperOut_ = false;
    std::chrono::milliseconds paperEvery_{100};
    std::optional<std::string> paperReply_;  // the reply that waits for the paper
    TimePoint nextPaperStatus_{};

    // device
    std::vector<HcpArticle> articles_;  // by rising PLU
    std::vector<HcpReceipt> receipts_;
    std::optional<HcpReceipt> open_;
    bool openStartedDay_ = false;  // the open receipt is the first since the last daily report
    std::vector<HcpReceipt> cancelled_;
    uint32_t receiptCounter_ = 0;
    std::vector<HcpDocument> documents_;
    std::vector<HcpReport> reports_;
    HcpCounters counters_;
    uint64_t dayStart_ = 0;  // device time of the first receipt since the last daily report
    bool dayOpen_ = false;
    HcpSettings settings_;
    std::vector<std::string> header_;
    std::array<std::string, 2> display_;
    std::array<bool, 9> taxDefined_{};
    int drawer_ = 0, feeds_ = 0;
    // Device time = clockBase_ + monotonic ms since clockMono_, on the clock
    // `clockOf_`.  When a test installs another program clock, the device
    // time goes on from its first reading on the new clock.
    mutable uint64_t clockBase_ = 0;
    mutable int64_t clockMono_ = 0;
    mutable const void* clockOf_ = nullptr;
    std::vector<HcpExchange> journal_;
};

}  // namespace tervan::emu
