// Profiles of the IntRaster models (DP25, DP35, FP600).
//
// DP25: status baseline 80 80 80 80 86 9A: bit 7 set in every byte; byte 4
// bits 1 and 2 (tax number and fiscal memory number programmed); byte 5
// bits 1, 3 and 4 (fiscal memory formatted, fiscal mode, tax rates set).
// A presence check of its own (45), the day's payments through 65, X and Z
// reports as 69 "1" and 69 "0", 22-character article names, article
// answers with two numbers before the name, cash in without a sign, and
// neither drawer, header lines, non-fiscal receipts, paper feed nor summer
// time: those commands are unknown to it.  It carries out every frame it
// gets: a frame sent again with the same sequence number is a new request.
// A cash movement of 0.00 (70) moves nothing and answers the cash figures.
#include "emulators/framed.h"

namespace tervan::emu::framed {

namespace {

// 45: presence check; the answer carries nothing but the status.
void Presence(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty()) r.Refuse(d.bits().syntax);
}

// 65 "4": the day's payments: "P,cash,cheque,card" in hundredths.
void DayPayments(Device& d, const Request& q, Reply& r) {
    if (q.data != "4") return r.Refuse(d.bits().syntax);
    const auto& st = d.state();
    r.data = "P," + std::to_string(st.payCash) + "," + std::to_string(st.payCheque) + "," + std::to_string(st.payCard);
}

}  // namespace

Profile Dp25() {
    Profile p;
    p.model = "DP25";
    p.baseline = {0x80, 0x80, 0x80, 0x80, 0x86, 0x9A};
    p.commands = {
        {33, cmd::DisplayClear}, {35, cmd::DisplayBottom}, {45, Presence},       {47, cmd::DisplayTop},
        {48, cmd::OpenFiscal},   {51, cmd::Subtotal},      {52, cmd::Sale},      {53, cmd::Pay},
        {56, cmd::CloseFiscal},  {65, DayPayments},        {69, cmd::DayReport}, {70, cmd::CashInOut},
        {74, cmd::Status},       {76, cmd::ReceiptInfo},   {79, cmd::PeriodReport}, {90, cmd::Identity},
        {107, cmd::Articles},    {111, cmd::ArticleReport},
    };
    p.salePlus = PlusSign::Present;
    p.paymentPlus = PlusSign::Absent;
    p.cashPlus = PlusSign::Absent;
    p.saleValue = true;
    p.articleNumbers = 2;
    p.xReport = {"1"};
    p.zReport = {"0"};
    p.operatorPassword = "1";
    p.tellsRepeats = false;
    p.limits.maxPlu = 1000;
    p.limits.nameWidth = 22;
    // No cover, mechanism, paper-low, control-tape or failed-report bits.
    p.bits.coverOpen = p.bits.mechanism = p.bits.paperLow = p.bits.tapeOut = p.bits.lastZFailed = std::nullopt;
    return p;
}

// DP35: driven exactly as the DP25.
Profile Dp35() {
    Profile p = Dp25();
    p.model = "DP35";
    return p;
}

// FP600: the Galeb command set with 61 to set the clock (an FP600 whose
// clock reads empty answers 62 with no data and byte 0 bit 2 set); a sale
// always carries its sign and is one command; payments carry no "+", cash
// in does.  Status baseline 00 00 00 00 00 3A.
Profile Fp600() {
    Profile p = Fp550();
    p.model = "FP600";
    p.commands[61] = cmd::SetClock;
    p.salePlus = PlusSign::Present;
    p.paymentPlus = PlusSign::Absent;
    p.cashPlus = PlusSign::Present;
    return p;
}

}  // namespace tervan::emu::framed
