// Emulator of the framed fiscal-device family (Galeb FP550/GP550/GP350/GP100,
// and the models that speak the same frame).  It is the test device: the
// bench hands it the driver's bytes, it answers with whole frames or a
// single NAK, and keeps the device's state for the tests to inspect.
//
// Request (n data bytes, n <= 219), e.g. status request "74" with "X":
//   01 25 20 4A 58 05 30 30 3E 3C 03
//   01 | LEN=n+0x24 | SEQ 20..7F | CMD | data | 05 | BCC(4) | 03
// Answer (echoes SEQ and CMD):
//   01 2B 20 4A 04 00 00 00 00 00 3A 05 30 30 3D 38 03
//   01 | LEN=n+0x2B | SEQ | CMD | data | 04 | status(6) | 05 | BCC(4) | 03
// BCC: 16-bit sum of LEN..05, as four hex digits, each sent as 0x30+digit.
//
// Besides its answer frame the device sends two single bytes, to any
// request whatever its command (the first status request included):
//   15  NAK: the request was not taken (ArmNak), nothing carried out:
//         driver 01 25 20 4A 58 05 30 30 3E 3C 03   device 15
//   16  SYN: still working (ArmBusy, and the reports by themselves), as
//       often as the work lasts, before the answer, whether the command
//       was carried out, refused or sent again:
//         driver 01 25 20 4A 58 05 30 30 3E 3C 03   device 16 16 .. 01 2B 20 4A ..
// Where the device may answer either way, the emulator offers each way;
// the first is the default:
//   a request that arrives while the device is busy (ArmBusy's `meanwhile`):
//     Queue  taken once the device is done, answered in order then;
//     Nak    answered NAK at once, not taken (the driver sends it again);
//   SEQ and CMD of an answer (Profile::answerSeq, answerCmd, or
//   SetAnswerSequence, SetAnswerCommand):
//     the request's   01 2B 20 4A 04 ..
//     others, e.g. SEQ 20 and CMD 20 for every answer:
//                     driver 01 25 21 4A 58 ..   device 01 2B 20 20 04 ..
// SYN bytes inside an answer frame are the bench's to put
// (Fault::Filler with the byte 16).
//
// What differs per model (command set, limits, status baseline, the exact
// form of a sale and a payment) lives in a Profile; the device state and the
// handlers of the commands the models share live here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "emulators/bench.h"
#include "emulators/line.h"

namespace tervan::emu {

namespace framed {

inline constexpr char kStart = 0x01, kSep = 0x04, kEnd = 0x05, kEtx = 0x03, kNak = 0x15, kSyn = 0x16;
inline constexpr std::size_t kMaxData = 219;

using Status = std::array<uint8_t, 6>;

// Four checksum bytes (0x30..0x3F) for the covered bytes.
std::string Bcc(std::string_view covered);
// Whole frames, as the driver and the device write them.
std::string RequestFrame(uint8_t seq, uint8_t cmd, std::string_view data);
std::string AnswerFrame(uint8_t seq, uint8_t cmd, std::string_view data, const Status& status);

// A status bit: byte 0..5, bit 0..7 (0 least significant).
struct Bit {
    int byte = 0;
    int bit = 0;
    bool operator==(const Bit&) const = default;
};

// Money in hundredths, quantities in thousandths.
using Cents = int64_t;
using Milli = int64_t;

struct Request {
    uint8_t seq = 0;
    uint8_t cmd = 0;
    std::string data;
};

// What a handler answers: the data field, the bits of this answer only, and
// whether the command took effect.
struct Reply {
    std::string data;
    std::vector<Bit> bits;
    bool executed = true;
    void Refuse(Bit b) {
        bits.push_back(b);
        executed = false;
    }
};

class Device;
using Handler = std::function<void(Device&, const Request&, Reply&)>;

// Where a model puts its conditions in the status bytes.
struct StatusBits {
    Bit syntax{0, 0};          // data of the command malformed
    Bit badCommand{0, 1};      // command code unknown to the model
    Bit clockUnset{0, 2};      // date and time not set
    Bit displayOff{0, 3};      // customer display not connected
    Bit tooBig{1, 0};          // amount or quantity too large
    Bit notAllowed{1, 1};      // command not allowed in the device's present state
    Bit paperOut{2, 0};        // no receipt paper
    std::optional<Bit> fiscalOpen = Bit{2, 3};     // a fiscal receipt is open
    std::optional<Bit> nonFiscalOpen = Bit{2, 5};  // a non-fiscal receipt is open
    std::optional<Bit> fmNearlyFull = Bit{4, 3};   // fewer than 50 entries left in fiscal memory
    Bit fmFull{4, 4};          // fiscal memory full
    // Printer conditions a model may lack (the DP25 reports none of them).
    std::optional<Bit> coverOpen = Bit{1, 5};      // printer cover open
    std::optional<Bit> mechanism = Bit{0, 4};      // printing mechanism (head) faulty
    std::optional<Bit> paperLow = Bit{2, 1};       // receipt paper nearly at its end; prints on
    std::optional<Bit> tapeOut = Bit{2, 2};        // no paper on the control tape
    std::optional<Bit> lastZFailed = Bit{5, 2};    // the last daily report did not complete
};

struct Limits {
    int maxPlu = 3000;                  // PLU numbers 1..maxPlu
    std::size_t nameWidth = 30;         // article name on the device
    Milli maxQty = 99999999;            // below 100000 units
    Cents maxPrice = 99999999;          // 999999.99
    Cents maxAmount = 9999999999;       // one line, one payment, a receipt
    int fmCapacity = 2000;              // daily reports the fiscal memory holds
    std::size_t textWidth = 42;         // a printed line; longer text is cut
};

// How a model writes a positive sale and a payment.
enum class PlusSign { Absent, Present };

struct Profile {
    std::string model;                 // "FP550", "GP550", ...
    Status baseline{};                 // status of a healthy idle device
    StatusBits bits;
    Limits limits;
    PlusSign salePlus = PlusSign::Absent;
    PlusSign paymentPlus = PlusSign::Present;
    PlusSign cashPlus = PlusSign::Present;   // cash in (70): "+" before the amount
    bool saleValue = false;            // a sale may carry "#" and its own price
    int counterFields = 5;             // fields of the payment-counter answer (110)
    // Where 110 gives the day's cash, cheque and card payments (1-based;
    // field 5 is the number the next fiscal receipt gets, the others 0).
    struct { int cash = 1, cheque = 4, card = 3; } payFields;
    int articleNumbers = 1;            // numbers between price and name in an article answer
    std::vector<std::string> xReport{"2", "2A", "2N"};  // data of 69 for the X report
    std::vector<std::string> zReport{"0", "0A", "0N"};  // data of 69 for the Z report
    std::string taxNumber = "100200300";
    std::string identity = "TERVAN TEST";
    std::string fiscalNumber = "TV10000001";  // sixth field of 90: the fiscal memory number
    std::string serial = "TV000001";          // fourth field of 90: the device's serial number
    bool vatPayer = true;
    std::string operatorPassword = "7351";  // operator 1
    std::map<uint8_t, Handler> commands;  // the model's command set
    // A frame sent again unchanged (the same sequence number) is told from
    // a new request: its answer is sent again, nothing is carried out twice.
    // Off (the DP25 and DP35): every frame that arrives is carried out.
    bool tellsRepeats = true;
    // SYN bytes sent ahead of the answer of a command that keeps the
    // device busy (reports), as the device signals that it is working.
    std::map<uint8_t, int> synBefore{{69, 1}, {79, 1}, {111, 1}};
    // SEQ and CMD every answer carries; none: the request's (see the top).
    std::optional<uint8_t> answerSeq, answerCmd;
};

// The profile of a model by its name ("FP550", "dp25"), std::nullopt for an unknown one.
std::optional<Profile> ProfileFor(std::string_view model);

// The Galeb models.
Profile Fp550();
Profile Gp550();
Profile Gp350();
Profile Gp100();

// The IntRaster models.
Profile Dp25();
Profile Dp35();
Profile Fp600();

// The Geneko model.
Profile Fp200();

// ---- Device state as the tests see it ----

struct Article {
    int plu = 0;
    uint8_t tax = 0;       // the tax-group letter byte
    Cents price = 0;
    std::string name;      // as programmed, in the device's letters
    Milli soldQty = 0;     // since the last daily report
    Cents soldAmount = 0;
};

struct SaleLine {
    int plu = 0;
    std::string name;
    uint8_t tax = 0;
    Milli qty = 0;         // negative for a void
    Cents price = 0;
    Cents amount = 0;      // negative for a void
};

struct Payment {
    char kind = 'P';       // 'P' cash, 'C' cheque, 'D' card
    Cents amount = 0;
};

struct Receipt {
    int number = 0;        // the device's receipt counter
    int fiscalNumber = 0;  // a closed fiscal receipt: the fiscal receipt counter after it (110 gives it + 1)
    bool fiscal = true;
    bool closed = false;
    std::vector<std::string> header;   // header lines printed at the top (fiscal)
    std::vector<SaleLine> lines;
    std::vector<Payment> payments;
    std::vector<std::string> text;     // lines of a non-fiscal receipt
    Cents Total() const;
    Cents Paid() const;
};

struct Report {
    char kind = 'X';       // 'X' cross-section, 'Z' daily, 'R' periodic, 'A' article
    int number = 0;        // Z: the daily report number; X: the X counter
    Cents total = 0;
    std::array<Cents, 9> groups{};   // turnover per tax group
    Cents cash = 0, cheque = 0, card = 0;
    WallTime at;
    std::string from, to;            // periodic: ddmmyy as sent
};

// One request the device handled.
struct Executed {
    enum class Outcome {
        Done,       // carried out
        Refused,    // answered with a condition, nothing changed
        Repeated,   // same frame again: the stored answer was sent again
        Nak,        // bad checksum or framing: answered NAK
        PowerUp,    // the device restarted; `receipt`: the receipt it cancelled, 0 none
    };
    Outcome outcome = Outcome::Done;
    uint8_t seq = 0;
    uint8_t cmd = 0;
    std::string data;
    std::string answer;    // data field of the answer
    Status status{};
    int receipt = 0;       // number of the receipt the command worked on, 0 none
    std::optional<AnswerFault::Kind> bent;  // how the answer went astray on the line
};

// A condition armed for the next matching commands.
struct Condition {
    enum class Kind { PaperOut, ReceiptOpen, SyntaxError, FmFull, Bits, CoverOpen, Mechanism, TapeOut };
    Kind kind = Kind::Bits;
    std::vector<Bit> bits;   // Kind::Bits
    bool execute = false;    // Kind::Bits: the command still runs, the bits ride on its answer

    static Condition PaperOut() { return {Kind::PaperOut, {}, false}; }
    static Condition ReceiptOpen() { return {Kind::ReceiptOpen, {}, false}; }
    static Condition SyntaxError() { return {Kind::SyntaxError, {}, false}; }
    static Condition FmFull() { return {Kind::FmFull, {}, false}; }
    static Condition Refuse(std::vector<Bit> b) { return {Kind::Bits, std::move(b), false}; }
    static Condition Flag(std::vector<Bit> b) { return {Kind::Bits, std::move(b), true}; }
    // The printer's own stops, at the bits the model gives them.
    static Condition CoverOpen() { return {Kind::CoverOpen, {}, false}; }
    static Condition Mechanism() { return {Kind::Mechanism, {}, false}; }
    static Condition TapeOut() { return {Kind::TapeOut, {}, false}; }
};

inline constexpr int kAnyCommand = -1;

class Device : public Line {
public:
    explicit Device(Profile profile);
    ~Device() override;


    const Profile& profile() const { return profile_; }

    // -- conditions --
    // The next `count` requests of `command` (kAnyCommand: any), after
    // `skip` of them, meet the condition.  With `data`, only the requests
    // of `command` whose data begins so count, here and for ArmAnswer and
    // ArmNak (107 with "P": the programming of an article, "D" its delete,
    // "R" its read).
    void Arm(int command, Condition c, int count = 1, int skip = 0, const std::string& data = "");
    // The next `count` requests of `command` (kAnyCommand: any), after
    // `skip` of them, are carried out as usual but their answer goes astray:
    //   Lost           no answer frame (SYN bytes ahead of it still come);
    //   Garbled        one byte damaged, so the checksum fails: the first
    //                  data byte, or with no data the last checksum digit;
    //   OtherSequence  a well-formed answer carrying the sequence number
    //                  before the request's;
    //   Late           the answer frame comes after the pause;
    //   Twice          the answer frame comes twice, back to back.
    // A request sent again unchanged counts as a request of its command
    // (armed twice, the resend's answer goes astray too); the device keeps
    // the good answer and sends it to a resend the fault does not meet.
    void ArmAnswer(int command, AnswerFault f, int count = 1, int skip = 0, const std::string& data = "");
    // The cable is pulled when the request of `command` after `skip` of them
    // arrives, before the device carries it out (see Line for Unplug, Plug).
    void UnplugAt(int command, int skip = 0);
    // The next `count` requests of `command` (kAnyCommand: any), after `skip`
    // of them, are not taken: the device answers a single NAK and does not
    // carry them out.  A request sent again unchanged counts as a request of
    // its command; a refused request leaves nothing behind, so the same frame
    // sent again once the NAKs are spent is carried out as a new request.
    void ArmNak(int command, int count = 1, int skip = 0, const std::string& data = "");
    // The same, but once the device has handled the request (carried out,
    // refused or repeated): nothing of its answer leaves.
    void UnplugAfter(int command, int skip = 0);
    // The USB adapter of the program's port is pulled when the request of
    // `command` after `skip` of them arrives (At: before the device carries
    // it out; After: once it has, nothing of its answer leaving) and put
    // back by itself after `back` on the program clock: the port goes away
    // and comes back under its path (Line::PullAdapter, Bench::PortPath).
    void PullAdapterAt(int command, std::chrono::milliseconds back, int skip = 0);
    void PullAdapterAfter(int command, std::chrono::milliseconds back, int skip = 0);
    // The device is switched off at the request of `command` after `skip`
    // of them (At: before it carries it out; After: once it has, nothing
    // of its answer leaving) and back on after `down` on the program clock
    // (Line::PowerCycle; at power-up see Restart).
    void PowerCycleAt(int command, int skip = 0, std::chrono::milliseconds down = {});
    void PowerCycleAfter(int command, int skip = 0, std::chrono::milliseconds down = {});
    // At that request this device is taken off the port and `next` put on
    // in its place (Line::ReplaceOn): another unit (AnotherUnit) or a
    // device of another family.
    void ReplaceAt(int command, std::unique_ptr<Protocol> next, int skip = 0);
    void ReplaceAfter(int command, std::unique_ptr<Protocol> next, int skip = 0);
    // A stop that passes: at the request of `command` (kAnyCommand: any)
    // after `skip` of them, the device meets `c` (PaperOut, CoverOpen,
    // Mechanism, TapeOut, or Refuse with bits of one's own) and the stop
    // lasts `clearsAfter` on the program clock.  Meanwhile every command
    // that prints (opening, sale, payment and closing of a fiscal receipt,
    // opening, lines and closing of a non-fiscal one, paper feed, cash in
    // and out, reports) is refused with the stop's bits and changes
    // nothing, and every answer, status requests included, carries them;
    // once it has passed the device carries out the same command as usual.
    // `printsFirst`: the request that meets the stop is carried out first
    // (the line is on the paper) and its answer already carries the bits,
    // as when the paper runs out just after a line.
    void ArmPassing(int command, Condition c, std::chrono::milliseconds clearsAfter, int skip = 0,
                    bool printsFirst = false);
    // A condition the model has no bit for (CoverOpen on the DP25) is
    // refused with std::invalid_argument.
    // True while a passing stop lasts.
    bool Stopped() const;
    // The request of `command` (kAnyCommand: any) after `skip` of them
    // keeps the device busy for `busy` on the program clock before its
    // answer leaves (a daily report printing long): it is handled at once
    // (carried out, refused, or a frame sent again answered again), SYN
    // bytes go out every `synEvery` meanwhile as the device's sign that it
    // is working, and requests arriving meanwhile are handled, in order,
    // once it has answered (Queue), or each answered NAK at once and not
    // taken (Nak).
    enum class Meanwhile { Queue, Nak };
    void ArmBusy(int command, std::chrono::milliseconds busy, int skip = 0,
                 std::chrono::milliseconds synEvery = std::chrono::milliseconds(60),
                 Meanwhile meanwhile = Meanwhile::Queue);
    // The readings of Profile::answerSeq and answerCmd; a byte below 20h
    // could be a control byte and is refused (std::invalid_argument).
    void SetAnswerSequence(std::optional<uint8_t> seq);
    void SetAnswerCommand(std::optional<uint8_t> cmd);
    void ClearArmed();  // conditions, NAKs, answer faults, pulls, passing stops and busy spells
    void SetPaperOut(bool out);               // lasting: printing commands refused
    void SetFmFull(bool full);                // lasting: the fiscal memory takes no report
    void SetFmUsed(int entries);              // daily reports already in fiscal memory
    void SetStatusBit(Bit b, bool on);        // lasting raw bit in every answer
    void SetStatusByte(int byte, uint8_t bits);  // lasting bits of one byte, e.g. 03, 15 or 16 in byte 3
    void SetDisplayConnected(bool on);
    void SetClockUnset();                     // the clock reads empty until it is set (61)
    // Lasting: the last daily report did not complete (byte 5 bit 2 on the
    // models that have it).  The bit rides on every answer and stops no
    // command; the next daily report that completes clears it.
    void SetLastZFailed(bool failed);
    // Lasting: the receipt paper is nearly at its end (byte 2 bit 1 on the
    // models that have it); the device prints on.
    void SetPaperLow(bool low);
    // A non-fiscal receipt left open (by the device's keyboard, or a run
    // that ended inside it), holding `lines`: as after 38 and 42.  While it
    // is open, fiscal commands are refused (byte 1 bit 1) and byte 2 bit 5
    // is set.  False when a receipt is already open or the model has no
    // non-fiscal receipt.
    bool LeaveTextOpen(std::vector<std::string> lines = {});
    // An article changed on the device's keyboard, out of the program's
    // sight: a new price, or a new tax group (0..8).  Sales then go at the
    // device's price and group.  False for a PLU the device lacks, or one on
    // the receipt that is open (the device does not change those).
    bool RepriceOnKeyboard(int plu, Cents price);
    bool RetaxOnKeyboard(int plu, int group);

    // -- set-up --
    void AddArticle(const Article& a);
    // The article table is lost (a service reset, or another device of the
    // same model and identity on the port): names, prices, tax groups and
    // sold amounts of every PLU.  Identity, counters, receipts and reports
    // stay; reads, walks and sales then find no article.
    void ForgetArticles();
    // What 99 (tax number) and 90 (fifth field, and the sixth: the fiscal
    // memory number, kept when not given) answer.
    void SetIdentity(const std::string& taxNumber, const std::string& identity,
                     std::optional<std::string> fiscalNumber = std::nullopt);
    void SetClock(Date date, int hour, int minute, int second);
    // The counters as they stand: the receipt counter (48, 38), the fiscal
    // receipt counter (56; 110 gives it + 1) and the last daily report's
    // number (64).
    void SetCounters(int receipts, int fiscalReceipts, int zNumber);
    // Another unit of the same model: the same profile and owner (tax
    // number, identity text, operator password), its own serial and fiscal
    // memory numbers (the next ones), its own counters (none yet), no
    // articles, receipts or reports.
    std::unique_ptr<Device> AnotherUnit() const;

    // -- inspection --
    std::vector<Executed> Journal() const;
    void ClearJournal();
    std::vector<Article> Articles() const;    // by PLU
    std::optional<Article> FindArticle(int plu) const;
    std::vector<Receipt> Receipts() const;    // closed ones, in order
    std::optional<Receipt> OpenReceipt() const;
    // Receipts held open at a power-up and cancelled by it, in order.
    std::vector<Receipt> Cancelled() const;
    // Cash put in (positive) and taken out (negative) by 70, in order.
    std::vector<Cents> CashMoves() const;
    std::vector<Report> Reports() const;
    int SalesPrinted(int plu) const;          // sales of the PLU carried out, voids included
    std::array<Cents, 9> DayTurnover() const;
    Cents CashInDrawer() const;
    int DrawerOpened() const;
    int ZNumber() const;
    // As the device reports them: the receipt counter (first number of the
    // 48, 38, 56 and 39 answers) and the last daily report's number (64).
    int LastReceiptNumber() const;
    int LastZNumber() const { return ZNumber(); }
    std::map<int, std::string> HeaderLines() const;
    std::array<std::string, 2> Display() const;
    WallTime Now() const;
    bool DaylightSaving() const;

    // -- for handlers (called with the device lock held) --
    struct State;
    State& state() { return *st_; }
    const StatusBits& bits() const { return profile_.bits; }
    WallTime NowLocked() const;
    void ShiftClock(int64_t seconds);
    void SetClockLocked(const WallTime& w);
    bool PaperOutLocked() const;
    bool FmFullLocked() const;
    int FmFreeLocked() const;
    // The bits of the passing stops that last now (cleared ones are dropped).
    std::vector<Bit> StopBitsLocked();
    // The bits a condition stands for on this model.
    std::vector<Bit> BitsOf(const Condition& c) const;

protected:
    void Receive(std::string_view in, std::vector<Unit>& out) override;
    // Power-up: the frame in hand and the last answer are forgotten (a frame
    // sent again is a new request), the article walk starts over and the
    // display is blank.  A receipt held open is cancelled: it enters
    // neither the day's totals nor the counters (its number is free again),
    // and Cancelled keeps it.  The status shows no receipt open; nothing
    // else marks the restart.  Articles, header lines, counters, identity,
    // closed receipts, reports and the clock stay.
    void Restart() override;
    // The answer of a busy request once its time has come, and the SYN bytes before it.
    std::optional<TimePoint> Own(TimePoint now, std::vector<Unit>& out) override;

public:
    bool Holding() const override;

private:
    // Takes the whole frames in `in_` one by one, until a busy spell begins.
    void Take(std::vector<Unit>& out);
    void Handle(const std::string& frame, std::vector<Unit>& out);
    void Send(Unit answer, uint8_t seq, std::optional<AnswerFault> fault, std::vector<Unit>& out);
    // The answer to a request of `cmd`, or a busy spell ahead of it when one is armed.
    void Answer(uint8_t cmd, uint8_t seq, std::optional<AnswerFault> fault, std::vector<Unit>& out);
    // A request that could not be taken, in the journal.
    void JournalNak(const std::string& frame);
    Status StatusFor(const Reply& r) const;
    std::optional<Condition> TakeArmed(uint8_t cmd, std::string_view data);
    bool TakeNak(uint8_t cmd, std::string_view data);

    Profile profile_;
    mutable std::mutex m_;
    std::string in_;
    std::string lastFrame_;
    Unit lastAnswer_;
    std::unique_ptr<State> st_;
};

// Device state behind the handlers.
struct Device::State {
    std::map<int, Article> articles;
    int walk = 0;                          // PLU reached by the article walk; 0 before "F"
    std::optional<Receipt> open;
    std::vector<Receipt> receipts;
    std::vector<Receipt> cancelled;        // held open at a power-up
    std::vector<Cents> cashMoves;
    std::vector<Report> reports;
    std::vector<Executed> journal;
    std::map<int, int> salesPrinted;
    std::map<int, std::string> header;     // lines 1..9
    std::array<std::string, 2> display;
    bool displayClock = false;
    std::array<Cents, 9> turnover{};
    Cents payCash = 0, payCheque = 0, payCard = 0;
    Cents cash = 0, cashIn = 0, cashOut = 0;
    int receiptCounter = 0, fiscalCounter = 0;
    int xCounter = 0, zNumber = 0;
    std::optional<Report> lastZ;
    int fmUsed = 0;
    bool fmFull = false;
    bool paperOut = false;
    std::vector<Bit> lasting;
    int drawer = 0;
    int64_t clockOffset = 0;               // seconds added to the wall clock
    bool clockSet = true;
    bool dst = false;
    std::vector<std::pair<int, int>> feeds;
    struct Armed {
        int command;
        Condition c;
        int count;
        int skip;
        std::string data;  // only requests whose data begins so
    };
    std::vector<Armed> armed;
    struct Nak {
        int command;
        int count;
        int skip;
        std::string data;
    };
    std::vector<Nak> naks;
    struct PassingArm {
        int command;
        std::vector<Bit> bits;
        std::chrono::milliseconds lasts;
        bool printsFirst;
        int count;
        int skip;
    };
    std::vector<PassingArm> passingArmed;
    struct Stop {
        std::vector<Bit> bits;
        MonoTime until;            // program clock
    };
    std::vector<Stop> stops;
    struct BusyArm {
        int command;
        std::chrono::milliseconds lasts;
        std::chrono::milliseconds synEvery;
        int count;
        int skip;
        Meanwhile meanwhile;
    };
    std::vector<BusyArm> busyArmed;
    struct Busy {
        Unit answer;
        uint8_t seq = 0;
        std::optional<AnswerFault> fault;
        MonoTime until;            // program clock
        MonoTime nextSyn;
        std::chrono::milliseconds synEvery;
        Meanwhile meanwhile;
    };
    std::optional<Busy> busy;
    bool lastZFailed = false;
};

// ---- Handlers of the commands the family shares (each a Handler) ----
namespace cmd {
void Status(Device&, const Request&, Reply&);        // 74
void Articles(Device&, const Request&, Reply&);      // 107
void OpenFiscal(Device&, const Request&, Reply&);    // 48
void Sale(Device&, const Request&, Reply&);          // 52
void Subtotal(Device&, const Request&, Reply&);      // 51
void Pay(Device&, const Request&, Reply&);           // 53
void CloseFiscal(Device&, const Request&, Reply&);   // 56
void ReceiptInfo(Device&, const Request&, Reply&);   // 76
void OpenText(Device&, const Request&, Reply&);      // 38
void TextLine(Device&, const Request&, Reply&);      // 42
void CloseText(Device&, const Request&, Reply&);     // 39
void HeaderLine(Device&, const Request&, Reply&);    // 43
void Dst(Device&, const Request&, Reply&);           // 60
void Drawer(Device&, const Request&, Reply&);        // 106
void DisplayTop(Device&, const Request&, Reply&);    // 47
void DisplayBottom(Device&, const Request&, Reply&); // 35
void DisplayClear(Device&, const Request&, Reply&);  // 33
void DisplayClock(Device&, const Request&, Reply&);  // 63
void Feed(Device&, const Request&, Reply&);          // 44
void CashInOut(Device&, const Request&, Reply&);     // 70
void Clock(Device&, const Request&, Reply&);         // 62
void SetClock(Device&, const Request&, Reply&);      // 61
void Diagnostic(Device&, const Request&, Reply&);    // 83
void TaxNumber(Device&, const Request&, Reply&);     // 99
void Identity(Device&, const Request&, Reply&);      // 90
void PayCounters(Device&, const Request&, Reply&);   // 110
void DayReport(Device&, const Request&, Reply&);     // 69
void LastZ(Device&, const Request&, Reply&);         // 64
void PeriodReport(Device&, const Request&, Reply&);  // 79
void ArticleReport(Device&, const Request&, Reply&); // 111
}  // namespace cmd

// Tax-group letters (Windows-1251) for the groups 0..8.
inline constexpr std::array<uint8_t, 9> kTaxLetters{192, 195, 196, 128, 197, 198, 200, 163, 202};
int TaxGroup(uint8_t letter);  // 0..8, -1 for a byte that is no group letter

}  // namespace framed

}  // namespace tervan::emu
