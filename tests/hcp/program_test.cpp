// The real program with model Hcp_P2ds on the emulator's pseudo-terminal:
// a receipt and an X report dropped as exchange files.
#include <gtest/gtest.h>

#include "app/process_support.h"
#include "emulators/bench.h"
#include "emulators/hcp.h"
#include "hcp_fixture.h"
#include "support/program_emu.h"

using namespace tervan;
using namespace tervan::test;

TEST(HcpProgram, ReceiptAndReportThroughTheRunningProgram) {
    emu::HcpEmulator device(emu::HcpModel::P2DS());
    device.SetClock(emu::hcp::DeviceMs(2026, 12, 17, 10, 0, 0));
    emu::Bench bench(device, 115200);

    ProgramHome home;
    const fs::path ex = ConfigureOn(home, bench, "Hcp_P2ds", 115200);
    WriteFile(ex / "PF0001.DAT",
              "INF;Hvala na poseti\r\nPRO;001;Hleb;2;1;45.50\r\nPRO;002;Mleko;1;2;100.00\r\nUPL;300;0;0\r\n");
    WriteFile(ex / "PK0002.DAT", "IZP");

    Program tervan(home);
    const fs::path answers = ex / "Odgovor";
    ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(answers / "VK0002.DAT") && Names(ex).empty(); }, &tervan))
        << home.Log() << ReadFile(home.Home() / "stderr.txt");
    EXPECT_EQ(tervan.Stop(), 0) << home.Log();

    EXPECT_EQ(ReadFile(answers / "VF0001.DAT"), "PFI;T;1");
    const std::string x = ReadFile(answers / "VK0002.DAT");
    EXPECT_EQ(x.substr(0, 21), "IZP;T;20261217;" + hcptest::TenUtcShown()) << x;
    EXPECT_NE(x.find(";0;245.50;245.50;0.00;0.00;"), std::string::npos) << x;  // number, total, cash less change, cheque, card

    // The device sold each line once, in one receipt, and printed one X report.
    ASSERT_EQ(device.Receipts().size(), 1u);
    EXPECT_EQ(device.Receipts()[0].lines.size(), 2u);
    EXPECT_EQ(device.Receipts()[0].total, 24550u);
    EXPECT_EQ(device.Receipts()[0].change, 5450u);
    EXPECT_EQ(device.Executed(0x30), 2);
    ASSERT_EQ(device.Reports().size(), 1u);
    EXPECT_EQ(device.Reports()[0].kind, 'X');

    const fs::path db = home.Home() / "Tervan.db";
    EXPECT_EQ(Rows(db, "select broj, trs_id, iznos, napomena from racun"),
              (std::vector<std::string>{"1|1|245.5|T;1"}));
    EXPECT_EQ(Rows(db, "select stav, fp_plu, napomena from racun_stav order by stav"),
              (std::vector<std::string>{"1|2|FpPluAdd = OK Prodaja = OK", "2|3|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Rows(db, "select plu, sifra from artikli order by plu"), (std::vector<std::string>{"2|001", "3|002"}));
    EXPECT_EQ(Rows(db, "select trs_id, tip from izv"), (std::vector<std::string>{"2|P"}));
}

// SIGTERM while the device has fallen silent in the middle of a receipt, or
// while the printer waits for paper inside it (the device holds the sale's
// reply back, sending its paper status): the program ends within seconds,
// and the request in hand is left unanswered where it lies, its receipt
// journalled as opened, without a final note.  The next start, with the
// device back, finishes the receipt with its own lines and payment and
// answers the request T.
TEST(HcpProgram, SigtermInsideAReceiptLeavesTheRequestForTheNextStart) {
    struct Case {
        const char* what;
        bool paper;  // the paper runs out (else the cable goes at the second sale)
    } cases[] = {{"silent at the second sale", false}, {"waiting for paper", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::HcpEmulator device(emu::HcpModel::P2DS());
        device.SetClock(emu::hcp::DeviceMs(2026, 12, 17, 10, 0, 0));
        emu::Bench bench(device, 115200);
        ProgramHome home;
        const fs::path ex = ConfigureOn(home, bench, "Hcp_P2ds", 115200);
        if (c.paper)
            device.SetPaperOut(true);
        else
            device.UnplugAt(0x30, 1);
        WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nPRO;002;Mleko;1;2;100.00\r\nUPL;300;0;0\r\n");
        {
            Program tervan(home);
            ASSERT_TRUE(WaitFor({ex},
                                [&] { return c.paper ? device.OpenReceipt().has_value() : !device.Plugged(); },
                                &tervan))
                << home.Log();
            ExpectQuickStop(tervan, home);
        }
        ExpectLeftInFlight(home, "PF0001.DAT");
        EXPECT_TRUE(device.Receipts().empty());
        if (c.paper)
            device.SetPaperOut(false);
        else
            device.Plug();
        ASSERT_TRUE(device.OpenReceipt());

        ExpectAnsweredAtTheNextStart(home, "PF0001.DAT", "PFI;T;1");
        ASSERT_EQ(device.Receipts().size(), 1u);
        EXPECT_EQ(device.Receipts()[0].lines.size(), 2u);
        EXPECT_EQ(device.Receipts()[0].total, 24550u);
        EXPECT_FALSE(device.OpenReceipt());
    }
}
