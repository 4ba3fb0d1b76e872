// Profiles of the Galeb models.  All four speak the same command set; they
// differ in how a sale and a payment are written, in the fields of the
// payment counters and in the size of the article table.
//
// Status baseline 00 00 00 00 00 3A: byte 5 has bits 1, 3, 4 and 5 set
// (fiscal memory formatted, fiscal mode, tax rates set, serial number and
// fiscal memory number programmed).
#include "emulators/framed.h"

namespace tervan::emu::framed {

namespace {

std::map<uint8_t, Handler> GalebCommands() {
    return {
        {33, cmd::DisplayClear}, {35, cmd::DisplayBottom}, {38, cmd::OpenText},     {39, cmd::CloseText},
        {42, cmd::TextLine},     {43, cmd::HeaderLine},    {44, cmd::Feed},         {47, cmd::DisplayTop},
        {48, cmd::OpenFiscal},   {51, cmd::Subtotal},      {52, cmd::Sale},         {53, cmd::Pay},
        {56, cmd::CloseFiscal},  {60, cmd::Dst},           {62, cmd::Clock},        {63, cmd::DisplayClock},
        {64, cmd::LastZ},        {69, cmd::DayReport},     {70, cmd::CashInOut},    {74, cmd::Status},
        {76, cmd::ReceiptInfo},  {79, cmd::PeriodReport},  {83, cmd::Diagnostic},   {90, cmd::Identity},
        {99, cmd::TaxNumber},    {106, cmd::Drawer},       {107, cmd::Articles},    {110, cmd::PayCounters},
        {111, cmd::ArticleReport},
    };
}

Profile Galeb(std::string model) {
    Profile p;
    p.model = std::move(model);
    p.baseline = {0x00, 0x00, 0x00, 0x00, 0x00, 0x3A};
    p.commands = GalebCommands();
    return p;
}

}  // namespace

// FP550: a positive sale carries no sign, a payment carries "+".
Profile Fp550() {
    Profile p = Galeb("FP550");
    p.salePlus = PlusSign::Absent;
    p.paymentPlus = PlusSign::Present;
    p.limits.maxPlu = 3000;
    return p;
}

// GP550: a sale always carries its sign, a payment only "-".
Profile Gp550() {
    Profile p = Galeb("GP550");
    p.salePlus = PlusSign::Present;
    p.paymentPlus = PlusSign::Absent;
    p.limits.maxPlu = 3000;
    return p;
}

// GP350 and GP100: as the GP550, with a sixth payment counter and smaller article tables.
Profile Gp350() {
    Profile p = Gp550();
    p.model = "GP350";
    p.counterFields = 6;
    p.limits.maxPlu = 1000;
    return p;
}

Profile Gp100() {
    Profile p = Gp350();
    p.model = "GP100";
    p.limits.maxPlu = 500;
    return p;
}

}  // namespace tervan::emu::framed
