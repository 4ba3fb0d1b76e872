// The answers every driver gives: the texts of failures that several device
// families share, the money helper, the receipt verdict and its one
// formatter, and the result of a command the device may have carried out.
//
// A receipt answers
//   "PFI;T;<number>[;note...]"       the device closed it
//   "PFI;F;[<number>;]<reason>[;note...]"  the fiscal record holds none of it
//   "PFI;F;<number>;" kOutcomeUnknown     the device stopped answering after
//                                         a command it may have carried out
// The number is left out of a failure found before the receipt was stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value.h"

namespace tervan {

// ---- texts ------------------------------------------------------------------

// The device stopped answering after a command it may have carried out.
// Every text of an unknown outcome ends as store.h's kOutcomeUnknownEnd: a
// receipt noted so is settled from the device later.
inline constexpr const char* kOutcomeUnknown = "Uredjaj se ne odaziva, ishod nepoznat";
// The receipt's lines could not be read from the database: before anything
// was opened on the device, and while the device held the receipt open (it
// is finished from the device later).
inline constexpr const char* kLinesUnreadable = "Stavke racuna nije moguce procitati iz baze";
inline constexpr const char* kLinesNotRead = "Stavke racuna nije moguce procitati iz baze, ishod nepoznat";
// The device shows neither the receipt open nor a new receipt closed after
// it was opened: it cancelled it (a device that restarts drops an open
// receipt), and the fiscal record holds nothing of it.
inline constexpr const char* kReceiptCancelled = "Uredjaj je ponistio racun";
// The device closed the receipt, but that it holds the request's lines at
// the request's figures is not confirmed (which of them it held cannot be
// told, or an article changed on the device's keyboard could not be put
// right): the receipt is to be checked.  It does not end as
// kOutcomeUnknownEnd does: nothing of it is left to settle later.
inline constexpr const char* kContentUnknown =
    "Racun zatvoren, stavke nisu potvrdjene, ishod nepoznat, racun proveriti";
// After the verdict of a receipt whose answer had already gone out with its
// outcome unknown: the device's verdict came later.
inline constexpr const char* kSettledLater = "Racun zavrsen naknadno";
// The device answers, holds no receipt open and cannot tell whether it
// closed this one (its figures do not say), or it holds the receipt open and
// refuses to close it; another device answers on the port in its place.
// Each ends as kOutcomeUnknownEnd, and none says the device did not answer.
inline constexpr const char* kOutcomeUntold = "Uredjaj ne pokazuje da li je racun zatvoren, ishod nepoznat";
inline constexpr const char* kNotClosedUnknown = "Fiskalni isecak nije zatvoren, ishod nepoznat";
inline constexpr const char* kAnotherDevice = "Na portu je drugi uredjaj, ishod nepoznat";
// A receipt step the device refuses while its status names no reason the
// driver can read: waited out as a state that passes.
inline constexpr const char* kRefusedUnexplained = "Uredjaj ne izvrsava komandu, razlog nije poznat";
// The device answers and refuses to close the receipt it holds open with
// the request's lines (its payment or its close): waited out, tried again.
inline constexpr const char* kCloseRefused = "Zatvaranje racuna odbijeno";
// The program (or the work) is to end before the receipt opened.
inline constexpr const char* kStoppedNotStarted = "Obrada prekinuta, fiskalni isecak nije zapocet";
// The device did not answer a question.
inline constexpr const char* kDeviceSilent = "Uredjaj se ne odaziva";
// A receipt for which the device did not answer before anything was sent
// that changes it.
inline constexpr const char* kSilentNotStarted = "Uredjaj se ne odaziva, fiskalni isecak nije zapocet";
// The device's port cannot be opened (it went away and is not back).
inline constexpr const char* kPortUnreachable = "COM port se ne moze otvoriti";
// The device holds no receipt of the request.
inline constexpr const char* kReceiptNotStarted = "Fiskalni isecak nije zapocet";
// The device holds a non-fiscal text open that could not be closed.
inline constexpr const char* kTextStaysOpen = "Otvoren nefiskalni isecak";
// The device's receipt stayed open.
inline constexpr const char* kReceiptNotClosed = "Fiskalni isecak nije zatvoren";
// Before the numbers of the lines the device did not sell.
inline constexpr const char* kRefusedLines = "Stavke koje uredjaj nije prihvatio: ";
// The receipt could not be stored (or its opening journalled).
inline constexpr const char* kReceiptNotStored = "Racun nije moguce upisati u bazu";
// Before the article the device refused to take.
inline constexpr const char* kArticleNotWritten = "Arikal nije moguce upisati u FP, ";
// One name with two prices in one receipt (as the hardware families word it).
inline constexpr const char* kTwoPrices = "Fisklani blok sadrzi iste artikle sa razlicitim cenama";
// The device's article table could not be read into the mirror.
inline constexpr const char* kMirrorNotRead = "Artikli uredjaja nisu procitani";

// `left` lines of the receipt are still not in step with the device's table.
std::string UnsyncedText(int64_t left);

// The log line of a wait for the device's answer that the program's end cut
// short: it tells nothing of the device or the line (no box, no cable
// checklist).  "[<class>:<command>] Čekanje odgovora uređaja prekinuto: program se zatvara".
std::string WaitCutByStop(const std::string& className, const std::string& command);

// ---- money ------------------------------------------------------------------

// An amount of hundredths as a number of 2 places, and as answer text (NTRIM).
Value Money(int64_t cents);
std::string MoneyText(int64_t cents);

// ---- the receipt verdict ------------------------------------------------------

struct ReceiptVerdict {
    enum class Kind { Closed, Failed, Unknown };
    Kind kind = Kind::Failed;
    std::string number;              // as the family answers it; "" before it was stored
    std::string reason;              // of a failure
    std::vector<std::string> notes;  // after the number (closed) or the reason (failed)

    // The device closed receipt `number` (as the family answers it).
    static ReceiptVerdict Closed(const std::string& number);
    static ReceiptVerdict Closed(int64_t number) { return Closed(std::to_string(number)); }
    // The fiscal record holds none of stored receipt `number` (0: not stored).
    static ReceiptVerdict Failed(int64_t number, const std::string& reason);
    // The device cannot tell what became of receipt `number`; `reason`
    // says why (by default that the device stopped answering) and ends as
    // kOutcomeUnknown does.
    static ReceiptVerdict Unknown(int64_t number, const std::string& reason = kOutcomeUnknown);
    // The device sold none of the receipt's lines (numbers joined by ",").
    static ReceiptVerdict NoneSold(int64_t number, const std::string& lines) {
        return Failed(number, kRefusedLines + lines);
    }

    ReceiptVerdict& Note(const std::string& note);
    // What the stored payments lacked, added in cash.
    ReceiptVerdict& CashAdded(int64_t cents);
    // A receipt without payments paid in cash.
    ReceiptVerdict& CashPaid(int64_t cents);
    // The lines (numbers joined by ",") the device did not sell; none: nothing.
    ReceiptVerdict& Refused(const std::string& lines);
    // A receipt whose close failed was finished by paying `cents` in cash:
    // that note replaces the notes of its payments (none paid: they stay).
    ReceiptVerdict& FinishedInCash(int64_t cents);

    bool IsClosed() const { return kind == Kind::Closed; }
    bool IsUnknown() const { return kind == Kind::Unknown; }
    // The answer text.
    std::string Text() const;
};

// "PFI;F;<number>;<reason>" (number 0: "PFI;F;<reason>").
std::string ReceiptFailed(int64_t number, const std::string& reason);

// ---- commands that may change the device ------------------------------------------

// Whether a command was carried out: yes, no (refused, or never sent), or
// not known (the device stopped answering after it and cannot tell).  Made
// from a bool for the plain cases.
struct Done {
    Done(bool ok) : ok(ok) {}  // NOLINT: a plain yes or no
    static Done Unknown() {
        Done d(false);
        d.unknown = true;
        return d;
    }
    bool ok = false;
    bool unknown = false;
};

// The figures of a report; empty when it did not run, and `unknown` when
// the device cannot tell whether it ran.
struct Figures {
    Figures(Value values) : values(std::move(values)) {}  // NOLINT: figures of a report that ran, or none
    static Figures Unknown() {
        Figures f(Value::NewArray());
        f.unknown = true;
        return f;
    }
    Value values;
    bool unknown = false;
};

}  // namespace tervan
