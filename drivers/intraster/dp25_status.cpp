// The DP25's status conditions and their texts (code page 852), in the
// order they are tested; the first that holds is the device code.
// Nothing to report: 80 80 80 80 86 9A (the bits that must be set are
// 4.1, 4.2, 5.1, 5.3 and 5.4).  Paper out: 80 80 81 80 86 9A -> 30.
#include "drivers/framed/framed_frame.h"
#include "drivers/intraster/dp25.h"

namespace tervan {

namespace {

using framed::StatusRule;
using framed::CodeText;

constexpr StatusRule kDp25Conditions[] = {
    {0, 0, false, 10}, {0, 1, false, 11}, {0, 2, false, 12}, {0, 3, false, 13},
    {1, 0, false, 20}, {1, 1, false, 21},
    {2, 0, false, 30},
    {4, 0, false, 50}, {4, 1, true, 51},  {4, 2, true, 52},  {4, 4, false, 54},
    {5, 0, false, 60}, {5, 1, true, 61},  {5, 3, true, 63},  {5, 4, true, 64},
};

constexpr CodeText kDp25Texts[] = {
    {10, "Sintaksna gre\xE7ka"},
    {11, "Neispravna komanda"},
    {12, "Datum i vreme nisu zadati"},
    {13, "Displej nije povezan"},
    {20, "Preveliki iznos"},
    {21, "Komanda nije dozvoljena u zadatom fiskalnom modu"},
    {30, "Nema papira"},
    {50, "Gre\xE7ka pri upisu podataka u FM"},
    {51, "PIB nije zadat"},
    {52, "IBFM nije zadat"},
    {54, "FM popunjena"},
    {60, "FM u re\xA7imu READONLY"},
    {61, "FM nije formatirana"},
    {63, "\xE6tampac nije u fiskalnom modu"},
    {64, "Poreske stope nisu zadate"},
};

}  // namespace

int TDp25::StatusCondition(const std::string& status) const {
    return framed::DecodeStatus(status, kDp25Conditions);
}

std::string TDp25::StatusMessage(int code) const { return framed::StatusText(code, kDp25Texts); }

unsigned TDp25::UnreadBits(int byte) const {
    unsigned read = 0x80;  // set in every byte of every answer
    for (const StatusRule& c : kDp25Conditions)
        if (c.byte == byte) read |= 1u << c.bit;
    return ~read & 0xFFu;
}

}  // namespace tervan
