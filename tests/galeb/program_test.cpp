// The real program with model Galeb_Fp550 on the emulator's pseudo-terminal:
// a TERVAN receipt and an X report through supervision.
#include <gtest/gtest.h>

#include "emulators/framed.h"
#include "support/program_emu.h"

using namespace tervan;
using namespace tervan::test;
namespace fe = tervan::emu::framed;

// Runs the whole program once against an emulated device, feeding it a receipt file and then a
// report request. The outcome is checked from three sides that must agree: the answer files, the
// rows in the program's database and what the emulator itself recorded. The amounts follow from
// the input: 2 x 45.50 + 1 x 100.00 = 191.00, paid with 200.
TEST(GalebProgram, ReceiptAndCrossSectionThroughTheRunningProgram) {
    fe::Device device(fe::Fp550());
    emu::Bench bench(device);
    ProgramHome home;
    // A fatal failure inside the helper only returns from the helper; this wrapper ends the test
    // too, so nothing below reads the results of a failed run.
    ASSERT_NO_FATAL_FAILURE(RunOnEmulator(home, bench, "Galeb_Fp550",
                                          {{"PF0001.DAT", "INF;Kasa 1\r\nPRO;001;Hleb;2;2;45.50\r\n"
                                                          "PRO;002;Mleko;1;1;100.00\r\nUPL;200;0;0\r\n"},
                                           {"PK0002.DAT", "IZP"}},
                                          "VK0002.DAT"));
    const fs::path answers = home.Exchange() / "Odgovor";

    EXPECT_EQ(ReadFile(answers / "VF0001.DAT"), "PFI;T;1");
    const std::string x = ReadFile(answers / "VK0002.DAT");
    // rfind with position 0 matches only at the start, so the rest of the answer is left open.
    EXPECT_EQ(x.rfind("IZP;T;", 0), 0u) << x;

    const fs::path db = home.Home() / "Tervan.db";
    // The note is the answer without its "PFI;" prefix.
    EXPECT_EQ(Rows(db, "select broj, iznos, gotovina, napomena from racun;"),
              std::vector<std::string>{"1|191.0|200.0|T;1"});
    EXPECT_EQ(Rows(db, "select stav, fp_plu, napomena from racun_stav order by stav;"),
              (std::vector<std::string>{"1|2|FpPluAdd = OK Prodaja = OK", "2|3|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Rows(db, "select plu, trim(naziv) from artikli order by plu;"),
              (std::vector<std::string>{"2|Hleb", "3|Mleko"}));
    EXPECT_EQ(Rows(db, "select tip, iznos from izv;"), std::vector<std::string>{"P|191.0"});
    EXPECT_EQ(Rows(db, "select count(*) from izv_promet;"), std::vector<std::string>{"9"});
    EXPECT_EQ(Rows(db, "select count(*) from file_out;"), std::vector<std::string>{"2"});

    // The device printed the receipt once and made the X report.
    const auto receipts = device.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].lines.size(), 2u);
    // The emulator counts in hundredths: 19100 is 191.00.
    EXPECT_EQ(receipts[0].Total(), 19100);
    // 2 and 3 are the numbers under which the articles were stored above, not the 001 and 002 of
    // the receipt file.
    EXPECT_EQ(device.SalesPrinted(2), 1);
    EXPECT_EQ(device.SalesPrinted(3), 1);
    const auto reports = device.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'X');
    EXPECT_EQ(reports[0].total, 19100);
}
