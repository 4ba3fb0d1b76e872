// Emulator of the Telefonia Bingo fiscal printer for the device bench: the
// escape-framed text protocol with its XOR check, the two device operators
// and their log-in, and the device behind it (article table, fiscal
// receipt, totals and reports, clock, header lines, paper).
//
// Frame, both directions:
//
//   1B 50  C1 C2  FIELDS..  H1 H2  1B 5C
//
// C1 C2 is the two-character command ("*i", "$c", ..); each field is its
// text followed by its end byte, TAB (09h), LF (0Ah) or FEh; H1 H2 is the
// check in upper-case hexadecimal: 255 XORed with every byte from C1 up to
// the last field's end byte.  A reply carries the request's command and the
// reply fields.  A refused request is answered with the error frame
//
//   1B 50  "#Z"  C1 C2  CODE  H1 H2  1B 5C
//
// CODE being the device's error code in decimal (e.g. "104": wrong operator
// code), the check covering "#Z", the command and the code.
//
// Where the device may answer either way, the emulator offers each way (the
// setters of the same name, kept by AnotherUnit); the first is the default:
//
//   a read "$b" of a PLU the table lacks (SetEmptyRead), here "$b 7" with
//   only PLU 40 programmed, price 12.50, group 2:
//     Zero        the empty record: 1B 50 "$b" LF LF "0" TAB "0" TAB .. "0" TAB "0" LF H1 H2 1B 5C
//                 (field 13, the PLU, is 0)
//     Next        the next article the table holds, under its own PLU:
//                 1B 50 "$b" <name> LF LF "0" TAB "1250" TAB "2" TAB .. "40" TAB "0" LF H1 H2 1B 5C
//                 and past the last article the empty record, as Zero
//     NextOrLast  as Next, but past the last article (or in an empty
//                 table) the error frame 1B 50 "#Z$b33" H1 H2 1B 5C
//                 (33: the last record)
//   the two command characters of a reply (SetReplyCommand):
//     the request's   "$c" asked: 1B 50 "$c" "24" TAB "3" TAB "9" LF "14" TAB "5" LF H1 H2 1B 5C
//     others, e.g. "00":       1B 50 "00" "24" TAB ..                     (error frames: "#Z00" CODE)
//   a log-in while an operator is logged in (SetLoginTakesOver):
//     refused     with 254; the operator stays logged in
//     takes over  a right code logs the other operator out and this one in
//                 (a wrong code answers 104 and leaves nobody logged in)
//
// Outside a frame the single bytes ENQ (05h) and DLE (10h) ask for a status
// byte, answered as one raw byte:
//   ENQ  bit 02h  a fiscal receipt is open
//   DLE  bit 08h  battery low (device code 15)   bit 04h  printer lever up (11)
//        bit 02h  no paper (12)                   bit 01h  printer mechanism fault (13)
//
// Every command except the log-in ("*i") and the log-out ("*q") needs an
// operator logged in: "ADMIN" for the article table, reports, clock,
// status, header lines and paper feed; "KASIR" for the receipt, the
// subtotal, payments and cash in and out; either of them for the drawer.
// Anything else is refused with 254 and not carried out.
//
// The device rules a test meets (codes in bingo::Error below):
//   - a request with a wrong check answers 2; an unknown command 255; a
//     wrong field count 3; a wrong end byte, or text where a number belongs, 4
//     (dates of "#o" that are no dates, or reversed: 32);
//   - one operator at a time: a log-in while an operator is logged in is
//     refused with 254, whoever it names, and the operator stays logged in
//     (unless SetLoginTakesOver);
//     a failed log-in (a wrong code) answers 104 and leaves nobody logged
//     in; the log-out always succeeds;
//   - "#r" with "0" programs (adds or overwrites) a PLU 1-9999, name up to
//     16 bytes and unique, price above 0, tax group 1-9; with "1" it
//     changes only the price of a programmed article;
//   - "$b" of a PLU not in the table answers a record with PLU 0 (unless
//     SetEmptyRead);
//   - the receipt: "*t" opens, "*l" sells only at the article's own price,
//     "*e" adds payments and closes once paid (card and cheque no more than
//     is due, cash gives change), "*x" pays the rest in cash and closes;
//     the receipt outlives log-outs; article, header, report and cash
//     in/out commands are refused (57) while it is open;
//   - "#z" "1" is the cross-section, "0" the daily report (clears totals);
//   - a request sent again is a new request: the device carries it out again;
//   - at power-up (Line::PowerCycle) nobody is logged in, and a receipt held
//     open is cancelled: it enters neither the totals nor the counters (the
//     receipt number of "$s" goes back), ENQ shows no receipt open.  The
//     device sends nothing of its own at power-up; it answers as before.
//
// Device state is guarded by a lock: the bench calls OnBytes on its own
// thread while a test inspects the state from another.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/value.h"
#include "emulators/bench.h"
#include "emulators/line.h"

namespace tervan::emu {

namespace bingo {

inline constexpr char kEsc = 0x1B;
inline constexpr char kEnq = 0x05;
inline constexpr char kDle = 0x10;
inline constexpr char kTab = 0x09;
inline constexpr char kLf = 0x0A;
inline constexpr char kFe = static_cast<char>(0xFE);

// Status bits (see above).
inline constexpr uint8_t kReceiptOpenBit = 0x02;
inline constexpr uint8_t kBatteryBit = 0x08, kLeverBit = 0x04, kPaperBit = 0x02, kMechanismBit = 0x01;

// Device error codes the emulator gives (the device's own numbering).
enum Error : int {
    kBadCheck = 2,
    kFieldCount = 3,        // wrong number of fields
    kBadField = 4,          // a field the command cannot take
    kLeverUp = 11,
    kNoPaper = 12,
    kMechanism = 13,
    kBattery = 15,
    kNoSuchArticle = 20,
    kTaxInactive = 70,
    kBadDate = 32,
    kLastRecord = 33,       // no article at or after the PLU read (BingoEmptyRead::NextOrLast)
    kDailyReportDue = 51,   // a receipt more than 24 hours after the first since the last daily report
    kZeroPrice = 52,
    kPriceDiffers = 53,     // sale price other than the article's
    kVoidTooLarge = 54,     // void of more than the receipt sold of the article
    kTooManyLines = 56,
    kReceiptOpen = 57,      // not allowed while a receipt is open
    kNoReceipt = 58,        // allowed only inside a receipt
    kTooLarge = 60,
    kBadQuantity = 61,
    kBadPassword = 104,
    kBadRecord = 111,       // PLU outside the table
    kBadName = 112,         // empty name
    kNameNotUnique = 113,
    kNotAllowed = 254,      // nobody logged in, or the wrong operator
    kUnknownCommand = 255,
};

// The check of `bytes`: two upper-case hexadecimal digits.
std::string Check(std::string_view bytes);
// A whole frame around a command and its data (fields with their end bytes).
std::string Frame(std::string_view cmd, std::string_view data);
// The error frame for a refused command.
std::string ErrorFrame(std::string_view cmd, int code);
// Fields joined the way a frame carries them: each text with its end byte,
// given by the kind letters '@' TAB, '*' LF, '^' FEh.  Fields("^^", {"2", "0"}).
std::string Fields(std::string_view kinds, const std::vector<std::string>& texts);

}  // namespace bingo

// How the device answers "$b" of a PLU its table lacks (see the top).
enum class BingoEmptyRead { Zero, Next, NextOrLast };

struct BingoArticle {
    uint32_t plu = 0;
    std::string name;   // device letters, as programmed (the driver pads it to 16)
    int tax = 1;        // tax group 1-9
    int64_t price = 0;  // para
};

struct BingoSale {
    uint32_t plu = 0;
    std::string name;
    int tax = 0;
    int64_t price = 0;     // para
    int64_t quantity = 0;  // thousandths, negative for a void
    int64_t amount = 0;    // para, price x quantity rounded half away from zero
};

struct BingoPayment {  // one "*e" or "*x"
    int64_t cash = 0, cheque = 0, card = 0;  // para
    bool all = false;  // "*x": the rest paid in cash
};

struct BingoReceipt {
    uint32_t number = 0;  // the device's receipt counter
    std::vector<std::string> header;  // header lines in use when it opened
    std::vector<BingoSale> lines;
    std::vector<BingoPayment> payments;
    int64_t total = 0, paid = 0, change = 0;  // para
    bool closed = false;
};

struct BingoTotals {
    std::array<int64_t, 9> turnover{};  // para, per tax group 1-9, since the last daily report
    int64_t cash = 0, cheque = 0, card = 0;  // payments (cash net of change)
    int64_t cashIn = 0, cashOut = 0;         // "*p", "*d"
};

struct BingoStamp {  // device date and time
    Date date;
    int hour = 0, minute = 0, second = 0;
};

struct BingoReport {
    char kind = 'X';  // 'X' cross-section ("#z" 1), 'Z' daily ("#z" 0), 'P' period ("#o"), 'A' articles ("#a")
    BingoStamp at;
    BingoTotals totals;  // X and Z: as printed (Z: before the reset)
    uint32_t number = 0;  // Z: the daily report's number
    Date from, to;        // P
};

struct BingoLogin {
    enum class Kind { In, Failed, Out };
    Kind kind = Kind::In;
    std::string user;  // In: "ADMIN" or "KASIR"; Out: who was logged in ("" nobody)
};

// One request the device took, and what became of it.  Status requests are
// journalled too, with `cmd` "ENQ" or "DLE" and the status byte as `answer`.
struct BingoExchange {
    // PowerUp: the device restarted (no request; `cmd` empty).
    enum class Outcome { Done, Refused, PowerUp };
    std::string cmd;
    std::vector<std::string> fields;  // texts without their end bytes
    std::string ends;                 // the end bytes, one per field
    std::string user;                 // operator logged in when it came ("" nobody)
    Outcome outcome = Outcome::Done;
    int error = 0;                    // Refused: the code sent
    std::string answer;               // the unit sent back (before any bench fault)
    std::optional<AnswerFault::Kind> bent;  // how the answer went astray on the line
};

class BingoEmulator : public Line {
public:
    BingoEmulator();


    // ---- state, as copies ----
    std::vector<BingoArticle> Articles() const;  // by rising PLU
    std::optional<BingoArticle> Article(uint32_t plu) const;
    std::vector<BingoReceipt> Receipts() const;  // closed receipts, in order
    std::optional<BingoReceipt> OpenReceipt() const;
    // Receipts held open at a power-up and cancelled by it, in order.
    std::vector<BingoReceipt> Cancelled() const;
    // Cash put in ("*p", positive) and taken out ("*d", negative), in order.
    std::vector<int64_t> CashMoves() const;
    std::vector<BingoReport> Reports() const;
    BingoTotals Totals() const;
    std::vector<std::string> Header() const;  // the seven header lines, device letters
    std::string LoggedIn() const;             // "ADMIN", "KASIR" or ""
    std::vector<BingoLogin> Logins() const;
    int DrawerOpenings() const;
    std::array<int, 2> LinesFed() const;  // receipt station, journal station
    BingoStamp Now() const;               // device time
    std::vector<BingoExchange> Journal() const;
    // Requests of `cmd` carried out, e.g. "*l" for sales.
    int Executed(std::string_view cmd) const;
    // Bytes seen that belonged to no frame and were no status request.
    std::size_t Garbage() const;
    // As the device reports them ("$s", 5th and 6th texts): the last
    // receipt's number and the last daily report's.
    uint32_t LastReceiptNumber() const;
    uint32_t LastZNumber() const;
    // Forgets the journal and the log-in history; the device state stays.
    void ClearJournal();

    // ---- set-up ----
    void AddArticle(const BingoArticle& a);
    // The article table is lost (a service reset, or another device of the
    // same model and identity on the port).  Identity, operators, totals,
    // receipts and reports stay; "$b" then reads PLU 0, sales answer 20.
    void ForgetArticles();
    // user "ADMIN" or "KASIR"; defaults "7351" and "5826".
    void SetOperatorCode(const std::string& user, const std::string& code);
    // Device time from now on; it runs on with the program's clock.
    void SetClock(Date date, int hour, int minute, int second = 0);
    void SetVatPayer(bool vat);  // "$v": 4th and 5th numbers 10100 when not
    // "$s" 7th and 8th texts, and the 4th, the serial number, when given.
    void SetIdentity(const std::string& taxNumber, const std::string& fiscalModule,
                     std::optional<std::string> serial = std::nullopt);
    // The counters as they stand ("$s" 5th and 6th).
    void SetCounters(uint32_t receipts, uint32_t dailyReports);
    // Another unit: the same owner (tax number, operator codes, VAT-payer
    // setting, active tax groups), its own serial and fiscal-module numbers
    // (the next ones), its own counters (none yet), no articles, receipts,
    // reports or header lines.
    std::unique_ptr<BingoEmulator> AnotherUnit() const;
    void SetTaxActive(int group, bool active);

    // ---- readings (lasting, kept by AnotherUnit; see the top) ----
    void SetEmptyRead(BingoEmptyRead r);
    // Two characters, neither ESC nor "#Z" (std::invalid_argument); none:
    // the request's.
    void SetReplyCommand(std::optional<std::string> cmd);
    void SetLoginTakesOver(bool on);

    // ---- conditions ----
    // The next `times` requests of `cmd` (kAnyCommand: of any command but
    // the log-in and log-out; times < 0: all of them) are refused with
    // `code` and not carried out.  Code 0 sends the error frame with the
    // code 0, which the driver takes as success.
    static constexpr std::string_view kAnyCommand = "";
    void Refuse(std::string_view cmd, int code, int times = 1);
    // A printer problem (code 15, 11, 12 or 13) that the next `statuses`
    // DLE requests report; while it lasts, commands that print are refused
    // with its code (battery low refuses nothing).
    void PrinterProblem(int code, int statuses);
    void PaperOut(int statuses) { PrinterProblem(kNoPaperCode, statuses); }
    // The next `n` reply frames carry their check in lower-case letters.
    void LowerCaseChecks(int n);
    // The next `count` requests of `cmd` (kAnyCommand: any frame; "ENQ" and
    // "DLE" name the status requests, which only a name meets), after
    // `skip` of them, are carried out (or refused) as usual but their
    // answer goes astray:
    //   Lost     no reply frame (no status byte);
    //   Garbled  the reply frame with one byte damaged, so its check fails:
    //            the first data byte where that stays clear of end bytes and
    //            ESC, else the second check digit;
    //   Late     the answer comes after the pause;
    //   Twice    the answer comes twice, back to back.
    // OtherSequence does not exist for this frame, nor Garbled for a status
    // byte, which has no check (std::invalid_argument).
    void ArmAnswer(std::string_view cmd, AnswerFault f, int count = 1, int skip = 0);
    // The cable is pulled when the request of `cmd` after `skip` of them
    // arrives whole, before the device carries it out (see Line for Unplug,
    // Plug, Babble).
    void UnplugAt(std::string_view cmd, int skip = 0);
    // The same, but once the device has carried the request out (or refused
    // it): nothing of its answer leaves.
    void UnplugAfter(std::string_view cmd, int skip = 0);
    // The USB adapter of the program's port is pulled once the device has
    // carried out the request of `cmd` after `skip` of them (nothing of its
    // answer leaves) and put back by itself after `back` on the program
    // clock: the port goes away and comes back under its path
    // (Line::PullAdapter, Bench::PortPath).
    void PullAdapterAfter(std::string_view cmd, std::chrono::milliseconds back, int skip = 0);
    // The device is switched off when the request of `cmd` after `skip` of
    // them arrives whole ("ENQ" and "DLE" name the status requests; At:
    // before it carries it out; After: once it has, nothing of its answer
    // leaving) and back on after `down` on the program clock
    // (Line::PowerCycle).
    void PowerCycleAt(std::string_view cmd, int skip = 0, std::chrono::milliseconds down = {});
    void PowerCycleAfter(std::string_view cmd, int skip = 0, std::chrono::milliseconds down = {});
    // At that request this device is taken off the port and `next` put on
    // in its place (Line::ReplaceOn).
    void ReplaceAt(std::string_view cmd, std::unique_ptr<Protocol> next, int skip = 0);
    void ReplaceAfter(std::string_view cmd, std::unique_ptr<Protocol> next, int skip = 0);
    // A printer problem that passes: at the request of `cmd` (kAnyCommand:
    // any frame but the log-in and log-out) after `skip` of them the printer
    // meets the problem of `code` (12 no paper, 11 lever up, 13 mechanism),
    // which lasts `clearsAfter` on the program clock.  Meanwhile every
    // command that prints is refused with the code and changes nothing, and
    // DLE shows the problem's bit; once it has passed, the same command is
    // carried out.
    void ArmPassing(std::string_view cmd, int code, std::chrono::milliseconds clearsAfter, int skip = 0);
    // True while a passing problem lasts.
    bool Stopped() const;
    // Lasting: the battery is low (DLE bit 08h); it stops no command.
    void SetBatteryLow(bool low);
    // The request of `cmd` after `skip` of them is carried out at once but
    // its reply leaves only after `delay` on the program clock (a device
    // slow to answer, a daily report printing long); ENQ and DLE are
    // answered at once meanwhile, and frames arriving meanwhile are taken,
    // in order, once the reply has left.
    void ArmSlowReply(std::string_view cmd, std::chrono::milliseconds delay, int skip = 0);
    // An article changed on the device's keyboard, out of the program's
    // sight: a new price (a sale at the old one is then refused with 53), or
    // a new tax group 1-9.  False for a PLU the device lacks or one on the
    // open receipt.
    bool RepriceOnKeyboard(uint32_t plu, int64_t price);
    bool RetaxOnKeyboard(uint32_t plu, int tax);
    void ClearConditions();  // also the answer faults, pulls, passing problems and slow replies

    bool Holding() const override;

protected:
    void Receive(std::string_view in, std::vector<Unit>& out) override;
    void Restart() override;
    std::optional<TimePoint> Own(TimePoint now, std::vector<Unit>& out) override;

private:
    static constexpr int kNoPaperCode = 12;
    struct Answer {
        int error = 0;
        std::string data;
        bool refused = false;  // answered with the error frame even for code 0
    };
    struct Refusal {
        std::string cmd;
        int code;
        int times;
    };

    void TakeFrame(std::string_view body, std::vector<Unit>& out);
    void TakeStatus(char request, std::vector<Unit>& out);
    void Send(Unit answer, std::optional<AnswerFault> fault, std::vector<Unit>& out);
    Answer Execute(const std::string& cmd, const std::vector<std::string>& f, const std::string& ends);
    std::string Reply(std::string_view cmd, std::string_view data);
    int64_t NowSeconds() const;
    BingoStamp StampOf(int64_t seconds) const;

    Answer Login(const std::vector<std::string>& f);
    Answer ClockReply();
    Answer Identity();
    Answer VatInfo();
    Answer SetHeader(const std::vector<std::string>& f);
    Answer Feed(const std::vector<std::string>& f);
    Answer ProgramArticle(const std::vector<std::string>& f);
    Answer DeleteArticle(const std::vector<std::string>& f);
    Answer ReadArticle(const std::vector<std::string>& f);
    Answer OpenReceiptCmd();
    Answer Sale(const std::vector<std::string>& f);
    Answer Subtotal();
    Answer Pay(const std::vector<std::string>& f, bool all);
    Answer CashMove(const std::vector<std::string>& f, bool in);
    Answer TotalsReply();
    Answer Report(const std::vector<std::string>& f);
    Answer PeriodReport(const std::vector<std::string>& f);
    Answer ArticleReport(const std::vector<std::string>& f);

    mutable std::mutex m_;

    // link
    std::string in_;
    bool inFrame_ = false;
    std::size_t garbage_ = 0;

    // conditions
    std::vector<Refusal> refusals_;
    int problemCode_ = 0, problemStatuses_ = 0;
    int lowerCase_ = 0;
    struct PassingArm {
        std::string cmd;
        int code;
        std::chrono::milliseconds lasts;
        int skip;
    };
    std::vector<PassingArm> passingArmed_;
    struct Stop {
        int code;
        MonoTime until;  // program clock
    };
    std::optional<Stop> stop_;
    bool batteryLow_ = false;
    struct SlowArm {
        std::string cmd;
        std::chrono::milliseconds delay;
        int skip;
    };
    std::vector<SlowArm> slowArmed_;
    struct Slow {
        Unit answer;
        std::optional<AnswerFault> fault;
        MonoTime until;  // program clock
    };
    std::optional<Slow> slow_;
    std::vector<std::string> waiting_;  // frames that came while a reply was slow
    // The problem of a passing stop that lasts now, 0 none (drops a passed one).
    int StopCode();

    // readings
    BingoEmptyRead emptyRead_ = BingoEmptyRead::Zero;
    std::optional<std::string> replyCommand_;
    bool loginTakesOver_ = false;

    // device
    std::string adminCode_ = "7351", kasirCode_ = "5826";
    std::string user_;
    std::vector<BingoLogin> logins_;
    std::vector<BingoArticle> articles_;  // by rising PLU
    std::vector<BingoReceipt> receipts_;
    std::optional<BingoReceipt> open_;
    bool openStartedDay_ = false;  // the open receipt is the first since the last daily report
    std::vector<BingoReceipt> cancelled_;
    std::vector<int64_t> cashMoves_;
    uint32_t receiptCounter_ = 0, dailyCounter_ = 0;
    std::vector<BingoReport> reports_;
    BingoTotals totals_;
    bool dayOpen_ = false;
    int64_t dayStart_ = 0;
    std::vector<std::string> header_;
    std::array<int, 2> fed_{};
    int drawer_ = 0;
    bool vat_ = true;
    std::string taxNumber_ = "101234567";
    std::string serial_ = "BG000123";
    std::string fiscalModule_ = "\xD2\xC5" "100023";  // "ТЕ100023" in device letters
    std::array<bool, 9> taxActive_{};
    int64_t clockOffset_ = 0;  // device time minus program wall time, seconds
    std::vector<BingoExchange> journal_;
};

}  // namespace tervan::emu
