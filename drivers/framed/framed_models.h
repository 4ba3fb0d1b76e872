// The facts that set the models of the framed family apart, as data: one
// row a model (FramedModel), the eight of them side by side in
// framed_models.cpp, with the status tables they read.  The core
// (FramedDriver) reads the row of its model wherever a model differs by a
// value (a time limit, a sign, a command code, a field, a bit); a model class
// adds code only where its device does a thing another way (another command,
// another reading of an answer).
//
// Status bits are given as masks of the six status bytes: byte i, bit b is
// bit b of mask[i].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "drivers/framed/framed_frame.h"

namespace tervan {

namespace framed {

// Bits of the six status bytes.
using StatusMask = std::array<uint8_t, kStatusBytes>;

// Whether any bit of `mask` is set in `status` (bytes beyond it count as clear).
bool AnySet(std::string_view status, const StatusMask& mask);
// `status` with the bits of `mask` cleared, and with those alone kept.
std::string Cleared(std::string_view status, const StatusMask& mask);
std::string Kept(std::string_view status, const StatusMask& mask);

// A request: its command code and data.
struct Command {
    const char* code;
    const char* data;
};

// The request of the day's payment counters read before a report: its
// command and data, the field types of its answer and the fields (1-based)
// of cash, cheque and card, in hundredths.
struct PaymentCounters {
    const char* command;
    const char* data;
    const char* types;
    std::size_t cash, cheque, card;
};

// How the error box of a driver error shows.
enum class ErrorBox {
    Alert,     // an alert, titled "Greška [class:ErrDisplay]"
    Numbered,  // the system's error box: "(code) text", titled "Greška [class:command]"
};

}  // namespace framed

struct FramedModel {
    // ---- names -------------------------------------------------------------
    const char* model;      // ModelName(): "FP550"
    const char* className;  // ClassName(): "TFp550"

    // ---- the link --------------------------------------------------------
    int baud;                     // the port's speed when the factory gives none
    bool hardFlow;                // hardware flow control on the port
    Millis answerLimit;           // longest wait for one answer
    // Sendings of the same frame again (the same sequence number) after a
    // time-out, each on the port closed and opened again.
    int resends;
    // The device tells a frame sent again unchanged (the same sequence
    // number) from a new request: it answers it again without carrying it
    // out twice, so a lost answer is asked for with the same frame.  Off:
    // it carries out every frame it gets, and a request that changes its
    // state is sent again only when the device shows it did not carry it
    // out.
    bool tellsRepeats;
    framed::Command presence;     // the presence question (Hello)

    // ---- status bytes ------------------------------------------------------
    // The conditions in the order they are tested (the first that holds is
    // the device status code) and the texts of the codes.
    std::span<const framed::StatusRule> conditions;
    std::span<const framed::CodeText> conditionTexts;
    framed::StatusMask deaf;      // bits that never raise a condition
    // Bits that ride on the answers without stopping the command (the last
    // daily report failed; a display the model does not need): no condition
    // of the answer, and a command answered with them is judged from what
    // the device holds.
    framed::StatusMask riding;
    // Bits the table of conditions does not read and that a device with
    // nothing to report does not carry.  They make no condition of the
    // answer; but a receipt step answered with such bits set is judged from
    // what the device holds (unless a step the device carried out came with
    // the very same bits), and one it did not carry out is a refusal the
    // driver cannot explain: waited out as a passing state, the device's
    // status asked at the paper wait's interval and the step sent again at
    // every other question, until the device takes it.
    framed::StatusMask unread;
    framed::StatusMask paperOut;  // any set: the paper is out
    // Any set, or the paper out: a state that passes (the cover open, the
    // printing head up) still shows.
    framed::StatusMask stateShown;
    // The device status codes of the states that pass (paper out, the cover
    // open, the printing head up): a step refused with one is waited out
    // and sent again.
    std::span<const int> passingCodes;
    framed::StatusMask textOpen;  // any set: a non-fiscal text is open

    // ---- error boxes -----------------------------------------------------
    framed::ErrorBox errorBox;
    // Texts of driver error codes of the model's own, ahead of the family's.
    std::span<const framed::CodeText> errorTexts;

    // ---- the receipt ---------------------------------------------------------
    bool headerTexts;             // "INF" lines give header texts (else they are ignored)
    bool displayCheck;            // a missing customer display stops the receipt
    std::size_t nameWidth;        // width of an article name on the device (CpLen)
    // Field of the article answer (107 R/F/N) that holds the name; the
    // fields between the price and the name are numbers.
    std::size_t articleNameField;
    const char* saleCommand;      // command code of a sale line
    const char* salePlus;         // sign written before a positive quantity
    // A sale goes out in the device's parts: at most five digits of units
    // and three of thousandths, so 12.345 goes out as 12 and then 0.345
    // (its amount rounded once per part).  Else in one command.
    bool salesInParts;
    double quantityLimit;         // quantities must stay below this (in units)
    const char* paymentPlus;      // sign written before a positive payment
    bool negativePayments;        // payments below 0 are sent with "-" (else not sent)
    // Waits for paper before every sale line too (not only before the
    // header, the payment and the closing check).
    bool paperWaitPerLine;
    // The longest paper wait is the setting "CekanjePapira" (else always
    // the default).
    bool paperWaitSetting;
    const char* twoPricesText;    // the refusal of a receipt selling one article at two prices
    // A refused receipt line is answered with the line as it was written, a
    // refused article as "{code, name, tax group, price}"; else by their
    // values joined by ",".
    bool refusalsAsWritten;
    const char* testArticleName;  // nullptr: the dispatcher's

    // ---- reports ---------------------------------------------------------
    const char* crossData;        // data of 69 for the X report
    bool crossNumberFrom64;       // the X report takes its number from 64
    const char* dailyData;        // data of 69 for the Z report
    bool dailyNumberFrom64;       // the Z report takes the device's number from 64
    framed::PaymentCounters crossCounters, dailyCounters;
    // The device tells its last report number (64): read before a Z report
    // to tell whether one whose answer went astray ran (else the day's
    // payments tell it, which a Z clears).
    bool asksReportNumber;

    // ---- other commands ----------------------------------------------------
    const char* cashInSign;       // before a cash-in amount (70); "-" before a cash-out
    const char* zeroCashSign;     // before an amount of 0 (a question for the cash)
    bool clockOnClearedDisplay;   // an emptied display shows the clock (63 after 33)
    // A display line of blanks beside a line of text is sent (it clears its
    // row) rather than skipped.
    bool blankDisplayLines;
    // What the device carries out; for what it does not, nothing is sent
    // and the request fails.
    bool drawer;                  // opens the drawer (106)
    bool summerTime;              // summer / winter time (60)
    bool paperFeed;               // paper feed (44)
    bool texts;                   // non-fiscal texts (38, 42, 39)
    bool pcClock;                 // tells no clock: the PC's clock stands for it
    bool trimsHeaderTexts;        // header texts are trimmed of blanks before they are sent (43)
};

namespace framed {

// The rows.
extern const FramedModel kFp550, kGp550, kGp350, kGp100;  // Galeb
extern const FramedModel kDp25, kDp35, kFp600;             // IntRaster
extern const FramedModel kFp200;                           // Geneko

// The family's table of status conditions: the first condition that holds
// gives the code 10 * (byte + 1) + bit; and its texts (code page 852).
int DecodeStatus(std::string_view status);
const char* StatusText(int code);

}  // namespace framed

}  // namespace tervan
