// The device interface every driver class offers (FiscalDriver).
//
// A caller uses a device object as: the model's factory, Create(), Open()
// (true when ready), optionally Hello() (true when the device answers), any
// number of Exec() calls, Close() when Open() succeeded, Destroy() in every
// case; then it drops the object.
//
// Exec(transaction number, kind, text) is the single entry for work:
//   "F"  fiscal receipt as command text lines  -> "PFI;T;<number>[;note]" / "PFI;F;<reason>"
//   "K"  one command line "WORD;field;..."     -> "WORD;T[;fields]" / "WORD;F;<reason>"
//   "N"  a non-fiscal text                      -> "T" / "F"
//   any other kind -> "Tip=<kind>;Data=<text>;Nepoznata struktura"
// A receipt that holds the request's lines while the device waits (paper
// out, its port away, the device silent) is answered once the device
// finishes it; when the program (or supervision) is to end first, Exec
// returns "" for it, as for any receipt it opened whose outcome is not yet
// known once the end was asked (no step that changes the device is begun
// then): the request stays in flight, journalled, unanswered, and the next
// start settles its receipt from the device and answers it.
// Texts are code page 852.
#pragma once

#include <memory>
#include <string>

#include "base/value.h"

namespace tervan {

class FiscalDriver : public Object {
public:
    // Settings a factory passes on: serial port number (or a device path in
    // `portPath`), speed in baud, whether the device prints Cyrillic, and the
    // article-name mode ("NAZIV" or "SIFRA NAZIV").
    virtual void Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) = 0;
    virtual void Create() = 0;
    virtual void Destroy() = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool Hello() = 0;
    virtual std::string Exec(const Value& trsId, const std::string& kind, const std::string& text) = 0;
    // Settles the receipt requests whose run was interrupted (a crash, a
    // kill -9) from what the device holds: supervision calls it after Open,
    // before it closes a receipt left open.  Nothing by default.
    virtual void SettleInterrupted() {}
    // Closes in cash a fiscal receipt the device still holds open from an
    // earlier run: supervision calls it at its start, after
    // SettleInterrupted.  The operator is told first (AnnounceHeldReceipt)
    // and the outcome is logged (LogHeldReceiptClosed).  By default through
    // the command vocabulary: "FTS", and when a receipt is open, "FTP" of
    // the amount due in cash.
    virtual void CloseHeldReceipt();
    // Supervision calls it in its idle time (about twice a second, between
    // requests): a driver looks after what it holds, e.g. lets go of a
    // serial port whose device went away, so that the device node is freed
    // at once.  Cheap, and it never waits for the device.  Nothing by
    // default.
    virtual void Idle() {}

    // Called with true before and false after each receive / send (the
    // window can blink a light); nothing by default.
    Value SetRx;
    Value SetTx;
    bool lConnected = false;

protected:
    // The light hooks made to do nothing and the device not connected, as
    // every driver's Init leaves them; ReleaseHooks lets go of the hooks
    // (Destroy).
    void SilentHooks();
    void ReleaseHooks();
};

// The words of a held receipt's close, the same wherever one is closed: the
// box that says so (the amount as the device gave it) and the log line of
// the outcome.
void AnnounceHeldReceipt(const std::string& amount);
void LogHeldReceiptClosed(const std::string& outcome);

using DriverRef = std::shared_ptr<FiscalDriver>;

// A factory as a driver library exports it: (port, speed, cyrillic, name mode) -> device object.
using DriverFactory = DriverRef (*)(const Value& port, const Value& speed, const Value& cyrillic,
                                    const Value& nameMode);

}  // namespace tervan
