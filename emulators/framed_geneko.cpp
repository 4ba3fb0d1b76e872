// Profile of the Geneko FP200: the Galeb command set with the sale under
// command 58 instead of 52, and the device's receipt number as the fifth
// field of the payment counters (110).  Status baseline 00 00 00 00 00 3A.
// The FP200 has no syntax-error bit: data it cannot read is reported as an
// invalid command (byte 0 bit 1).
#include "emulators/framed.h"

namespace tervan::emu::framed {

Profile Fp200() {
    Profile p = Fp550();
    p.model = "FP200";
    p.commands.erase(52);
    p.commands[58] = cmd::Sale;
    p.salePlus = PlusSign::Present;
    p.paymentPlus = PlusSign::Present;
    p.bits.syntax = p.bits.badCommand;
    p.limits.maxPlu = 1000;
    return p;
}

}  // namespace tervan::emu::framed
