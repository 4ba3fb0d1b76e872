// The IntRaster DP25 driver class on the framed-protocol core.
//
// The DP25 speaks the family's frame (see framed_frame.h) and differs from
// the core where this class overrides it:
//   link        no hardware flow control; 100 s per answer, no resend; it
//               carries out every frame it gets (no repeat by sequence
//               number), so nothing that changes it is sent twice unless
//               it shows it did not carry it out
//   presence    command 45 with empty data:  01 24 20 2D 05 30 30 37 36 03
//   status      its own table of conditions and texts (dp25_status.cpp);
//               the baseline of a device with nothing to report is
//               80 80 80 80 86 9A, paper out 80 80 81 80 86 9A; a bit the
//               table does not read (its cover, its printing head) on a
//               receipt step's answer is judged from the receipt's state
//               (UnreadBits)
//   articles    names of 22 characters; the article answer
//               "P,plu,tax letter,price,n,n,name" carries two numbers
//               before the name (107 R/F/N)
//   receipt     "INF" lines are ignored; names cleaned and cut to 22; no
//               display check; payments of 0 or less are not sent; a
//               one-character operator password; the paper wait is bounded;
//               a refused line is answered as written, a refused article
//               as "{code, name, tax group, price}"
//   reports     payment counters 65 "4" -> "P,cash,cheque,card"; X 69 "1",
//               Z 69 "0"; dates and times of reports from the PC's clock
//   commands    cash in 70 "150.00", out "-150.00", one frame each, answered
//               "P,cash,put in,taken out"; an empty display is
//               cleared by 33 alone; the identity is 90 "1" (the fiscal
//               number is field 6) with the tax number of the settings; no
//               drawer, summer/winter time, paper feed, header texts or
//               non-fiscal text: nothing is sent for them and they fail
//
// Settings (registry key kDp25Key): "Lozinka" the operator password, one
// character (default "1"); "Pib" the tax number that "FPI" reports
// (default: the program's Pib setting).  Neither is ever logged.
#pragma once

#include "drivers/framed/framed.h"

namespace tervan {

class TDp25 : public FramedDriver {
public:
    static constexpr const char* kDp25Key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\IntRaster";
    static constexpr const char* kDp25Password = "1";
    // How long the receipt waits for paper before it gives up: the family's
    // default, no setting.
    static constexpr Millis kPaperWait = kPaperWaitDefault;

    // The factory's four values; one left out (NIL) takes the default:
    // port 1, 19200 baud, Latin names, name mode "NAZIV".
    explicit TDp25(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
                   const Value& nameMode = Value());

protected:
    // A model driven as the DP25 is, under its own row (the DP35).
    TDp25(const FramedModel& model, const Value& port, const Value& speed, const Value& cyrillic,
          const Value& nameMode);

    // ---- where the device differs from the core ----------------------
    std::string OperatorPassword() const override;
    std::string ReceiptName(const std::string& code, const std::string& name) const override;
    Identity GetSts() override;

private:
    // The tax number "FPI" reports.
    std::string TaxNumber() const;
};

// The DP35: driven exactly as the DP25, under its own class name.
class TDp35 : public TDp25 {
public:
    explicit TDp35(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
                   const Value& nameMode = Value())
        : TDp25(framed::kDp35, port, speed, cyrillic, nameMode) {}
};

// The factories: a DP25 or a DP35 on the serial port the arguments name.
DriverRef DP25(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
DriverRef DP35(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
