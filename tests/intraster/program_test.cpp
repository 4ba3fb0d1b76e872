// The real program with the IntRaster models on the emulator's
// pseudo-terminal: a TERVAN receipt and a daily report through supervision.
#include <gtest/gtest.h>

#include "emulators/framed.h"
#include "support/program_emu.h"

using namespace tervan;
using namespace tervan::test;
namespace fe = tervan::emu::framed;

namespace {

struct ProgramModel {
    const char* config;    // the model's name in the configuration
    const char* profile;   // the emulator's profile
    const char* payments;  // the stored cash, cheque and card of the daily report
};
void PrintTo(const ProgramModel& m, std::ostream* os) { *os << m.profile; }

class IntRasterProgram : public ::testing::TestWithParam<ProgramModel> {};

TEST_P(IntRasterProgram, ReceiptAndDailyReportThroughTheRunningProgram) {
    fe::Device device(*fe::ProfileFor(GetParam().profile));
    emu::Bench bench(device);
    ProgramHome home;
    ASSERT_NO_FATAL_FAILURE(RunOnEmulator(home, bench, GetParam().config,
                                          {{"PF0001.DAT", "INF;Kasa 1\r\nPRO;001;Hleb;2;2;45.50\r\n"
                                                          "PRO;002;Mleko;1;1;100.00\r\nUPL;100;30;70\r\n"},
                                           {"PK0002.DAT", "IZD"}},
                                          "VK0002.DAT"));
    const fs::path answers = home.Exchange() / "Odgovor";

    EXPECT_EQ(ReadFile(answers / "VF0001.DAT"), "PFI;T;1");
    const std::string z = ReadFile(answers / "VK0002.DAT");
    EXPECT_EQ(z.rfind("IZD;T;", 0), 0u) << z;

    const fs::path db = home.Home() / "Tervan.db";
    EXPECT_EQ(Rows(db, "select broj, iznos, gotovina, cek, kartica, napomena from racun;"),
              std::vector<std::string>{"1|191.0|100.0|30.0|70.0|T;1"});
    EXPECT_EQ(Rows(db, "select stav, fp_plu, napomena from racun_stav order by stav;"),
              (std::vector<std::string>{"1|2|FpPluAdd = OK Prodaja = OK", "2|3|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Rows(db, "select tip, iznos from izv;"), std::vector<std::string>{"D|191.0"});
    // The DP models read cash net of the change, cheque and card; the FP600
    // reads fields 1, 3 and 2 of the device's counters (cash, card, credit).
    EXPECT_EQ(Rows(db, "select group_concat(iznos, '|') from (select iznos from izv_placanja order by sifra);"),
              std::vector<std::string>{GetParam().payments});
    EXPECT_EQ(Rows(db, "select count(*) from izv_promet;"), std::vector<std::string>{"9"});

    // Printed once; one daily report.
    const auto receipts = device.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].Total(), 19100);
    EXPECT_EQ(device.SalesPrinted(2), 1);
    EXPECT_EQ(device.SalesPrinted(3), 1);
    const auto reports = device.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'Z');
    EXPECT_EQ(reports[0].total, 19100);
}

INSTANTIATE_TEST_SUITE_P(Models, IntRasterProgram,
                         ::testing::Values(ProgramModel{"IntRaster_Dp25", "DP25", "91.0|30.0|70.0"},
                                           ProgramModel{"IntRaster_Dp35", "DP35", "91.0|30.0|70.0"},
                                           ProgramModel{"IntRaster_Fp600", "FP600", "91.0|70.0|0.0"}),
                         [](const auto& info) { return std::string(info.param.profile); });

}  // namespace

namespace {

// SIGTERM while a framed device keeps the program waiting: for paper before
// a receipt, or silent in the middle of one.  The program ends within
// seconds (the device's own limits are 100 s and more).  Before the receipt
// the request is answered F (nothing sold); inside it the request is left
// unanswered where it lies, its receipt journalled, and the next start with
// the device back finishes the receipt and answers it T.
struct Stop {
    const char* config;
    const char* profile;
    bool paperOut;  // paper out before the receipt; else the cable goes at the second sale
    const char* answer;  // after "PFI;F;n;"; none: left unanswered for the next start
};
void PrintTo(const Stop& m, std::ostream* os) { *os << m.profile << (m.paperOut ? ", paper out" : ", silent"); }

class FramedStop : public ::testing::TestWithParam<Stop> {};

TEST_P(FramedStop, SigtermEndsTheProgramWhileTheDeviceKeepsItWaiting) {
    fe::Device device(*fe::ProfileFor(GetParam().profile));
    emu::Bench bench(device);
    ProgramHome home;
    const fs::path ex = ConfigureOn(home, bench, GetParam().config);
    const std::string receipt = "PRO;001;Hleb;2;1;45.50\r\nPRO;002;Mleko;1;2;100.00\r\nUPL;300;0;0\r\n";
    Program tervan(home);
    if (GetParam().paperOut) {
        // A first receipt puts the articles into the device; the paper runs
        // out before the second.
        WriteFile(ex / "PF0001.DAT", receipt);
        ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(ex / "Odgovor" / "VF0001.DAT"); }, &tervan)) << home.Log();
        ASSERT_EQ(ReadFile(ex / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
        device.SetPaperOut(true);
    } else {
        device.UnplugAt(52, 1);
    }
    const std::string number = GetParam().paperOut ? "2" : "1";
    WriteFile(ex / ("PF000" + number + ".DAT"), receipt);
    // The program is waiting: the paper box is logged, or the cable is out.
    ASSERT_TRUE(WaitFor({ex},
                        [&] {
                            return GetParam().paperOut ? home.Log().find("Nema papira") != std::string::npos
                                                       : !device.Plugged();
                        },
                        &tervan))
        << home.Log();
    ExpectQuickStop(tervan, home);
    const fs::path answer = ex / "Odgovor" / ("VF000" + number + ".DAT");
    EXPECT_EQ(device.Receipts().size(), GetParam().paperOut ? 1u : 0u);
    if (GetParam().answer) {
        EXPECT_EQ(ReadFile(answer), "PFI;F;" + number + ";" + GetParam().answer) << home.Log();
        return;
    }
    ExpectLeftInFlight(home, "PF000" + number + ".DAT");
    device.Plug();
    ASSERT_TRUE(device.OpenReceipt().has_value());
    ExpectAnsweredAtTheNextStart(home, "PF000" + number + ".DAT", "PFI;T;" + number);
    ASSERT_EQ(device.Receipts().size(), 1u);
    EXPECT_EQ(device.Receipts()[0].lines.size(), 2u);
    EXPECT_FALSE(device.OpenReceipt().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Models, FramedStop,
    ::testing::Values(Stop{"Galeb_Fp550", "FP550", true, "Obrada prekinuta, fiskalni isecak nije zapocet"},
                      Stop{"IntRaster_Dp25", "DP25", true, "Obrada prekinuta, fiskalni isecak nije zapocet"},
                      Stop{"Galeb_Fp550", "FP550", false, nullptr},
                      Stop{"IntRaster_Dp25", "DP25", false, nullptr}),
    [](const auto& info) {
        return std::string(info.param.profile) + (info.param.paperOut ? "_PaperOut" : "_Silent");
    });

}  // namespace
