// The eight models of the framed family, as their facts: the family's row
// first, then each model's row as the family's with what the model changes,
// and the status tables the rows read.
//
//   Galeb      FP550   5 s per answer and two resends of the same frame;
//                      the system's error box with the code; "+" before
//                      positive payments, no sign before a positive sale,
//                      sold in whole units and thousandths; quantities below
//                      100000; paper awaited before the header, the payment
//                      and the close only; the Z report's number from 64
//              GP550   the family's row
//              GP350   as the GP550, its Z report reads six payment counters
//              GP100   as the GP350
//   IntRaster  DP25    no hardware flow control; presence 45; its own
//                      status table (dp25 below); no repeat by sequence
//                      number; names of 22; no header texts, display check,
//                      drawer, summer time, paper feed nor non-fiscal texts;
//                      payment counters 65 "4"; X 69 "1", Z 69 "0", no 64
//              DP35    as the DP25
//              FP600   57600 baud, no hardware flow control; the family's
//                      table without byte 1 bit 2; header texts trimmed;
//                      quantities below 100000; X 69 "2" without 64, Z 69
//                      "0A" with the number from 64; its own payment fields
//   Geneko     FP200   no hardware flow control; the family's table without
//                      byte 0 bit 0; sale 58, sold in parts; "+" before
//                      positive payments; quantities below 100000; its own
//                      payment fields; the Z report's number from 64
#include "drivers/framed/framed_models.h"

#include "drivers/common/answers.h"

namespace tervan::framed {

namespace {

// ---- status tables -----------------------------------------------------------

// The family's conditions in the order they are tested.
constexpr StatusRule kConditions[] = {
    {0, 0, false, 10}, {0, 1, false, 11}, {0, 2, false, 12}, {0, 3, false, 13}, {0, 4, false, 14},
    {1, 0, false, 20}, {1, 1, false, 21}, {1, 2, false, 22}, {1, 4, false, 24}, {1, 5, false, 25},
    {2, 0, false, 30}, {2, 2, false, 32},
    {4, 0, false, 50}, {4, 2, false, 52}, {4, 4, false, 54},
    {5, 0, false, 60}, {5, 1, true, 61},  {5, 2, false, 62}, {5, 3, true, 63},  {5, 4, true, 64},  {5, 5, true, 65},
};

// Texts of the family's device status codes, code page 852.
constexpr CodeText kStatusTexts[] = {
    {10, "Sintaksana gre\xE7ka"},
    {11, "Neispravna komanda"},
    {12, "Datum i vreme nisu zadati"},
    {13, "Displej nije povezan"},
    {14, "Neispravan mehanizam \xE7tampa\x9F" "a"},
    {20, "Preveliki iznos"},
    {21, "Komanda nije dozvoljena u zadatom fiskalnom modu"},
    {22, "Operativna memorija nulirana"},
    {24, "Bitna promena na RAM memoriji"},
    {25, "Poklopac \xE7tampa\x9F" "a otvoren"},
    {30, "Nema papira"},
    {31, "Preostalo je malo papira"},
    {32, "Nema papira na kontrolnoj traci"},
    {33, "Otvoren fiskalni ise\x9F" "ak"},
    {34, "Preostalo je malo papira na kontrolnoj traci"},
    {35, "Otvoren nefiskalni ise\x9F" "ak"},
    {50, "Gre\xE7ka pri upisu podataka u FM"},
    {52, "Fiskalni modul ne postoji"},
    {53, "Preostalo je manje od 50 upisa u FM"},
    {54, "FM popunjena"},
    {60, "FM u re\xA7imu READONLY"},
    {61, "FM formatirana"},
    {62, "Poslednji dnevni izve\xE7taj nije uspe\xE7no izveden"},
    {63, "\xE6tampa\x9F nije u fiskalnom modu"},
    {64, "\xE6tampa\x9F nema zadate poreske stope"},
    {65, "Serijski broj i broj fiskalne memorije nisu programirani"},
};

// The DP25's conditions and their texts (code page 852), in the order they
// are tested.  Nothing to report: 80 80 80 80 86 9A (the bits that must be
// set are 4.1, 4.2, 5.1, 5.3 and 5.4).  Paper out: 80 80 81 80 86 9A -> 30.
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

// The bits a table of conditions does not read, in a device whose every
// status byte carries bit 7.
constexpr StatusMask UnreadBy(std::span<const StatusRule> table) {
    StatusMask unread{};
    for (std::size_t byte = 0; byte < unread.size(); ++byte) {
        unsigned read = 0x80;
        for (const StatusRule& c : table)
            if (c.byte == static_cast<int>(byte)) read |= 1u << c.bit;
        unread[byte] = static_cast<uint8_t>(~read & 0xFFu);
    }
    return unread;
}

// The codes of the states that pass: the printing head (14), the cover
// (25), the paper (30) and the control tape (32); the DP25 tells the paper
// alone.
constexpr int kPassingCodes[] = {14, 25, 30, 32};
constexpr int kDp25PassingCodes[] = {30};

// The FP550's texts of the link's errors.
constexpr CodeText kFp550ErrorTexts[] = {
    {31, "Veza sa Va\xE7im fiskalnim ure\xD0" "ajem je u prekidu !\r\n"
         "\r\n"
         "Proverite slede\x86" "e:\r\n"
         "1. Da li je fiskalni printer uklju\x9F" "en u struju\r\n"
         "2. Ako koristite USB adapter, da li je adekvatno povezan\r\n"
         "3. Da li su kablovi za povezivanje ispravno povezani\r\n"
         "4. Ako koristite GPS terminal, proverite da li je uklju\x9F" "en u struju"},
    {32, "Poslata poruka ka Fiskalnom Printeru nije ispravna"},
    {42, "Poruka je o\xE7te\x86" "ena"},
    {43, "Poruka o\xE7te\x86" "ena, \xAC" "eksum nije ispravan"},
};

constexpr const char* kTwoPricesFiscal = "Fiskalni blok sadrzi iste artikle sa razlicitim cenama";

// ---- the family's row ------------------------------------------------------

constexpr FramedModel kFamily{
    .model = "",
    .className = "",

    .baud = 19200,
    .hardFlow = true,
    .answerLimit = Millis(100000),
    .resends = 0,
    .tellsRepeats = true,
    .presence = {"74", "X"},

    .conditions = kConditions,
    .conditionTexts = kStatusTexts,
    .deaf = {},
    .riding = {0, 0, 0, 0, 0, 0x04},          // 5.2 the last daily report failed
    .unread = {},                             // the table reads every bit the devices refuse with
    .paperOut = {0, 0, 0x05, 0, 0, 0},        // 2.0 no paper, 2.2 none on the control tape
    .stateShown = {0x10, 0x20, 0, 0, 0, 0},   // 0.4 the printing head, 1.5 the cover
    .passingCodes = kPassingCodes,
    .textOpen = {0, 0, 0x20, 0, 0, 0},        // 2.5

    .errorBox = ErrorBox::Alert,
    .errorTexts = {},

    .headerTexts = true,
    .displayCheck = true,
    .nameWidth = 30,
    .articleNameField = 6,
    .saleCommand = "52",
    .salePlus = "+",
    .salesInParts = false,
    .quantityLimit = 1e9,
    .paymentPlus = "",
    .negativePayments = true,
    .paperWaitPerLine = true,
    .paperWaitSetting = true,
    .twoPricesText = kTwoPrices,
    .refusalsAsWritten = false,
    .testArticleName = nullptr,

    .crossData = "2",
    .crossNumberFrom64 = true,
    .dailyData = "0A",
    .dailyNumberFrom64 = false,
    .crossCounters = {"110", "", "NNNNN", 1, 4, 3},
    .dailyCounters = {"110", "", "NNNNN", 1, 4, 3},
    .asksReportNumber = true,

    .cashInSign = "+",
    .zeroCashSign = "-",
    .clockOnClearedDisplay = true,
    .blankDisplayLines = false,
    .drawer = true,
    .summerTime = true,
    .paperFeed = true,
    .texts = true,
    .pcClock = false,
    .trimsHeaderTexts = false,
};

constexpr FramedModel Named(FramedModel m, const char* model, const char* className) {
    m.model = model;
    m.className = className;
    return m;
}

}  // namespace

// ---- Galeb -----------------------------------------------------------------

constexpr FramedModel kFp550 = [] {
    FramedModel m = Named(kFamily, "FP550", "TFp550");
    m.answerLimit = Millis(5000);
    m.resends = 2;
    m.errorBox = ErrorBox::Numbered;
    m.errorTexts = kFp550ErrorTexts;
    m.salePlus = "";
    m.salesInParts = true;
    m.quantityLimit = 100000;
    m.paymentPlus = "+";
    m.paperWaitPerLine = false;
    m.twoPricesText = kTwoPricesFiscal;
    m.dailyNumberFrom64 = true;
    return m;
}();

constexpr FramedModel kGp550 = Named(kFamily, "GP550", "TGp550");

constexpr FramedModel kGp350 = [] {
    FramedModel m = Named(kGp550, "GP350", "TGp350");
    m.dailyCounters.types = "NNNNNN";
    return m;
}();

constexpr FramedModel kGp100 = Named(kGp350, "GP100", "TGp100");

// ---- IntRaster ---------------------------------------------------------------

constexpr FramedModel kDp25 = [] {
    FramedModel m = Named(kFamily, "DP25", "TDp25");
    m.hardFlow = false;
    m.tellsRepeats = false;
    m.presence = {"45", ""};
    m.conditions = kDp25Conditions;
    m.conditionTexts = kDp25Texts;
    m.riding = {0x08, 0, 0, 0, 0, 0};  // 0.3 a display it does not need
    m.unread = UnreadBy(kDp25Conditions);
    m.paperOut = {0, 0, 0x01, 0, 0, 0};
    m.stateShown = {};
    m.passingCodes = kDp25PassingCodes;
    m.textOpen = {};
    m.headerTexts = false;
    m.displayCheck = false;
    m.nameWidth = 22;
    m.articleNameField = 7;
    m.negativePayments = false;
    m.paperWaitSetting = false;
    m.refusalsAsWritten = true;
    m.testArticleName = "*** TEST ARTIKAL ***";
    m.crossData = "1";
    m.crossNumberFrom64 = false;
    m.dailyData = "0";
    m.crossCounters = m.dailyCounters = {"65", "4", "LNNN", 2, 3, 4};  // "P,cash,cheque,card"
    m.asksReportNumber = false;
    m.cashInSign = "";
    m.zeroCashSign = "";
    m.clockOnClearedDisplay = false;
    m.blankDisplayLines = true;
    m.drawer = m.summerTime = m.paperFeed = m.texts = false;
    m.pcClock = true;
    return m;
}();

constexpr FramedModel kDp35 = Named(kDp25, "DP35", "TDp35");

constexpr FramedModel kFp600 = [] {
    FramedModel m = Named(kFamily, "FP600", "TFp600");
    m.baud = 57600;
    m.hardFlow = false;
    m.deaf = {0, 0x04, 0, 0, 0, 0};  // 1.2 means nothing on the FP600
    m.quantityLimit = 100000;
    m.paperWaitPerLine = false;
    m.crossNumberFrom64 = false;
    m.dailyNumberFrom64 = true;
    m.crossCounters = {"110", "", "NNNNN", 1, 2, 3};
    m.dailyCounters = {"110", "", "NNNNN", 1, 3, 2};
    m.trimsHeaderTexts = true;
    return m;
}();

// ---- Geneko ------------------------------------------------------------------

constexpr FramedModel kFp200 = [] {
    FramedModel m = Named(kFamily, "FP200", "TFp200");
    m.hardFlow = false;
    m.deaf = {0x01, 0, 0, 0, 0, 0};  // 0.0 never raises a condition
    m.saleCommand = "58";
    m.salesInParts = true;
    m.quantityLimit = 100000;
    m.paymentPlus = "+";
    m.paperWaitPerLine = false;
    m.twoPricesText = kTwoPricesFiscal;
    m.dailyNumberFrom64 = true;
    m.crossCounters = {"110", "", "NNNNN", 1, 2, 3};
    m.dailyCounters = {"110", "", "NNNNN", 1, 3, 4};
    return m;
}();

// ---- reading them ----------------------------------------------------------

bool AnySet(std::string_view status, const StatusMask& mask) {
    for (std::size_t i = 0; i < status.size() && i < mask.size(); ++i)
        if (static_cast<unsigned char>(status[i]) & mask[i]) return true;
    return false;
}

std::string Cleared(std::string_view status, const StatusMask& mask) {
    std::string out(status);
    for (std::size_t i = 0; i < out.size() && i < mask.size(); ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) & ~mask[i]);
    return out;
}

std::string Kept(std::string_view status, const StatusMask& mask) {
    std::string out(status);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(i < mask.size() ? static_cast<unsigned char>(out[i]) & mask[i] : 0);
    return out;
}

int DecodeStatus(std::string_view status) { return DecodeStatus(status, kConditions); }

const char* StatusText(int code) { return StatusText(code, kStatusTexts); }

}  // namespace tervan::framed
