// The IntRaster FP600 driver class on the framed-protocol core.
//
// Against the core's defaults (100 s per answer, no resend, the ordinary
// error box, a sale in one command "S" +|- PLU [*quantity], payments
// without "+") the FP600 changes:
//   link        57600 baud by default, no hardware flow control
//   status      the family's table without byte 1 bit 2 (no code 22)
//   receipt     paper awaited before the header, the payment and the
//               closing check only; quantities below 100000
//   header      each header text trimmed before it is sent (43)
//   clock       62; a clock that reads empty (empty answer, or the
//               condition "date and time not set") is set from the PC's
//               clock with 61 "dd-mm-yy hh:mm:ss"
//   reports     X: 110 fields 1, 2, 3 as cash, cheque, card, 69 "2", no 64;
//               Z: 110 fields 1, 3, 2, 69 "0A", the number from 64
#pragma once

#include "drivers/framed/framed.h"

namespace tervan {

class TFp600 : public FramedDriver {
public:
    // The factory's four values; one left out (NIL) takes the default:
    // port 1, 57600 baud, Latin names, name mode "NAZIV".
    explicit TFp600(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
                    const Value& nameMode = Value());

protected:
    ClockReading GetClk() override;
};

// The factory: an FP600 on the serial port the arguments name.
DriverRef FP600(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
