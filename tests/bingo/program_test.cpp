// The real program with model Telefonia_Bingo on the emulator's
// pseudo-terminal: a TERVAN receipt and a daily report dropped as exchange
// files, each operation under its own operator's log-in, with the driver's
// settings (operator codes, trace) taken from the program folder's registry.
#include <gtest/gtest.h>

#include "core/registry.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bingo.h"
#include "support/program_emu.h"

using namespace tervan;
using namespace tervan::test;

namespace {

// Writes the driver's settings into the registry store of the program folder.
void StoreSettings(const ProgramHome& home, const std::vector<std::pair<std::string, Value>>& values) {
    SetRegistryPlaces({home.Home().string(), (home.Home() / "config").string(), "", ""});
    auto key = TRegistry::New(Value(kBingoSettingsKey), Value(true));
    ASSERT_TRUE(key->Status());
    for (const auto& [name, value] : values) EXPECT_TRUE(key->SetValue(Value(name), value)) << name;
    key->Destroy();
    SetRegistryPlaces({});
}

}  // namespace

TEST(BingoProgram, ReceiptAndDailyReportThroughTheRunningProgram) {
    emu::BingoEmulator device;
    device.SetClock(Date::FromYmd(2026, 12, 17), 10, 0);
    device.SetOperatorCode("ADMIN", "4406");
    device.SetOperatorCode("KASIR", "9133");
    emu::Bench bench(device, 19200);
    ProgramHome home;
    StoreSettings(home, {{"Admin", Value("4406")}, {"Kasir", Value(9133)}, {"Trace", Value(1)}});
    // Exchange files in code page 852: "Čaj" reaches the device in its Cyrillic letters.
    ASSERT_NO_FATAL_FAILURE(RunOnEmulator(home, bench, "Telefonia_Bingo",
                                          {{"PF0001.DAT", "INF;Kasa 1\r\nPRO;001;Hleb;2;2;45.50\r\n"
                                                          "PRO;002;\xAC" "aj;1;1;100.00\r\nUPL;100;30;70\r\n"},
                                           {"PK0002.DAT", "IZD"}},
                                          "VK0002.DAT"));
    const fs::path answers = home.Exchange() / "Odgovor";

    EXPECT_EQ(ReadFile(answers / "VF0001.DAT"), "PFI;T;1");
    // Date and time from the device clock, report number, total, cash, cheque, card, the nine tax groups.
    const std::string z = ReadFile(answers / "VK0002.DAT");
    EXPECT_EQ(z.rfind("IZD;T;20261217;10:", 0), 0u) << z;
    EXPECT_NE(z.find(";0;191.00;0;0;0;100.00;91.00;0.00;"), std::string::npos) << z;

    const fs::path db = home.Home() / "Tervan.db";
    EXPECT_EQ(Rows(db, "select broj, iznos, gotovina, cek, kartica, napomena from racun;"),
              std::vector<std::string>{"1|191.0|100.0|30.0|70.0|T;1"});
    EXPECT_EQ(Rows(db, "select stav, fp_plu, napomena from racun_stav order by stav;"),
              (std::vector<std::string>{"1|2|FpPluAdd = OK Prodaja = OK", "2|3|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Rows(db, "select plu, sifra, trim(naziv), tarifa from artikli order by plu;"),
              (std::vector<std::string>{"2|001|Hleb|2", "3|002|Čaj|1"}));
    EXPECT_EQ(Rows(db, "select tip, iznos from izv;"), std::vector<std::string>{"D|191.0"});

    // The device sold each line once, in one receipt paid three ways, made
    // one daily report, and every operation logged in and out again.
    const auto receipts = device.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].lines.size(), 2u);
    EXPECT_EQ(receipts[0].total, 19100);
    EXPECT_EQ(receipts[0].change, 900);
    EXPECT_EQ(device.Executed("*l"), 2);
    ASSERT_TRUE(device.Article(3));
    EXPECT_EQ(device.Article(3)->name, "\xD7\xE0\xBC" + std::string(13, ' '));
    const auto reports = device.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'Z');
    EXPECT_EQ(reports[0].totals.turnover[0], 10000);
    EXPECT_EQ(reports[0].totals.turnover[1], 9100);
    EXPECT_FALSE(device.OpenReceipt());
    std::vector<std::string> logins;
    for (const emu::BingoLogin& l : device.Logins())
        logins.push_back(l.kind == emu::BingoLogin::Kind::In    ? l.user
                         : l.kind == emu::BingoLogin::Kind::Out ? "out"
                                                                : "failed");
    // Supervision's start settles interrupted requests: the device is asked
    // whether it is there (its clock as ADMIN, which leaves it logged out)
    // and its articles read (ADMIN),
    // then it is asked whether it holds a receipt open and, with none open,
    // its totals (ADMIN); the first receipt asks who the device is and reads
    // its articles again for the mirror's record (ADMIN, ADMIN) before
    // programming (ADMIN).
    EXPECT_EQ(logins, (std::vector<std::string>{"ADMIN", "out", "ADMIN", "out", "ADMIN", "out", "ADMIN", "out", "ADMIN",
                                                "out", "ADMIN", "out", "KASIR", "out", "ADMIN", "out"}));

    // The trace is on, yet the operator codes are nowhere in what the program wrote.
    const std::string log = home.Log() + ReadFile(home.Home() / "stderr.txt");
    EXPECT_NE(log.find("*l"), std::string::npos) << log;
    EXPECT_EQ(log.find("4406"), std::string::npos) << log;
    EXPECT_EQ(log.find("9133"), std::string::npos) << log;
}

// SIGTERM while the device has fallen silent in the middle of a receipt (its
// answer wait is 900 s): the program ends within seconds, and the request in
// hand is left unanswered where it lies, its receipt journalled as opened:
// the device may still finish it.  The next start, with the device back,
// settles the receipt from the device, finishing it with its own remaining
// line and payment, and answers the request T.
TEST(BingoProgram, SigtermWhileTheDeviceIsSilentLeavesTheRequestForTheNextStart) {
    emu::BingoEmulator device;
    device.SetClock(Date::FromYmd(2026, 12, 17), 10, 0);
    device.SetOperatorCode("ADMIN", "4406");
    device.SetOperatorCode("KASIR", "9133");
    emu::Bench bench(device, 19200);
    ProgramHome home;
    StoreSettings(home, {{"Admin", Value("4406")}, {"Kasir", Value(9133)}});
    const fs::path ex = ConfigureOn(home, bench, "Telefonia_Bingo");
    device.UnplugAt("*l", 1);  // the cable goes at the second sale
    WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nPRO;002;Mleko;1;2;100.00\r\nUPL;300;0;0\r\n");
    {
        Program tervan(home);
        ASSERT_TRUE(WaitFor({ex}, [&] { return !device.Plugged(); }, &tervan)) << home.Log();
        ExpectQuickStop(tervan, home);
    }
    ExpectLeftInFlight(home, "PF0001.DAT");
    EXPECT_TRUE(device.Receipts().empty());
    device.Plug();
    ASSERT_TRUE(device.OpenReceipt());
    EXPECT_EQ(device.OpenReceipt()->lines.size(), 1u);

    ExpectAnsweredAtTheNextStart(home, "PF0001.DAT", "PFI;T;1");
    ASSERT_EQ(device.Receipts().size(), 1u);
    EXPECT_EQ(device.Receipts()[0].lines.size(), 2u);
    EXPECT_EQ(device.Receipts()[0].total, 24550);
    EXPECT_FALSE(device.OpenReceipt());
}
