// Profile of the Geneko FP200: the Galeb command set with the sale under
// command 58 instead of 52, and the payment counters (110) of its own:
// cash, 0, cheque, card (the fields its daily report reads), then the
// device's receipt number.  Status baseline 00 00 00 00 00 3A.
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
    p.payFields.cheque = 3;
    p.payFields.card = 4;
    return p;
}

}  // namespace tervan::emu::framed
