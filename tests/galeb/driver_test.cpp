// Every Galeb model against the framed emulator over a pseudo-terminal.
#include "galeb_fixture.h"

#include "base/settings.h"
#include "base/stop.h"
#include "core/registry.h"

namespace tervan::galebtest {
namespace {

using Driver = OnEmulator;

// Runs every test once per printer model, sending commands through the driver to an emulated
// device and checking three places: the answer string, the emulator's own state, and the rows left
// in the database. F issues receipts, K other commands and Exec plain text, while Column and Count
// query the tables. Arm plants a refusal or silence for a command before it is sent, so arming
// must come first. Device amounts are integers in hundredths, while answers and tables use
// decimals. Name30 pads article names with spaces to the 30 characters the device holds, so names
// must not be longer.
std::string Name30(const std::string& n) { return n + std::string(30 - n.size(), ' '); }

TEST_P(Driver, HelloAndStatus) {
    EXPECT_TRUE(driver_->Hello());
    EXPECT_TRUE(boxes_->Boxes().empty());
    device_->SetPaperOut(true);
    EXPECT_FALSE(driver_->Hello());
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    // A failed status check must also tell the operator. One box appears for the empty paper, and
    // its severity depends on the model: an error on the FP550, an alert on the others.
    EXPECT_NE(boxes_->Boxes()[0].text.find("(30) Nema papira"), std::string::npos);
    EXPECT_EQ(boxes_->Boxes()[0].kind, IsFp550() ? BoxKind::Error : BoxKind::Alert);
}

TEST_P(Driver, ReceiptWithSeveralLinesTaxGroupsAndPayments) {
    // PRO fields are code, name, tax group, quantity and price, and UPL carries three payment
    // amounts. Here 1 x 45.50 + 2 x 100.00 + 0.5 x 800.00 = 645.50, matched exactly by 500 + 100 +
    // 45.50. The trailing 11 is stored as trs_id.
    const std::string answer = F({"INF;Kasa 1;Hvala", "PRO;001;Hleb;2;1;45.50", "PRO;002;Mleko;1;2;100.00",
                                  "PRO;003;Sir;4;0.5;800.00", "UPL;500;100;45.50"},
                                 11);
    EXPECT_EQ(answer, "PFI;T;1");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    const auto& r = receipts[0];
    EXPECT_TRUE(r.closed);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.Total(), 64550);
    EXPECT_EQ(r.Paid(), 64550);
    const auto groups = device_->DayTurnover();
    // Turnover is indexed by the tax group number of the PRO line, so Hleb in group 2 adds 4550,
    // Mleko in group 1 adds 20000 and Sir in group 4 adds 40000.
    EXPECT_EQ(groups[2], 4550);
    EXPECT_EQ(groups[1], 20000);
    EXPECT_EQ(groups[4], 40000);
    EXPECT_EQ(SalesDone(), 3);
    EXPECT_FALSE(device_->OpenReceipt());
    // The header texts were programmed before the receipt, printed on it
    // and blanked once it closed.
    EXPECT_NE(std::find(r.header.begin(), r.header.end(), "Kasa 1"), r.header.end());
    EXPECT_EQ(device_->HeaderLines()[6], "");

    EXPECT_EQ(Column("select trs_id from racun;"), std::vector<std::string>{"11"});
    EXPECT_EQ(Column("select napomena from racun;"), std::vector<std::string>{"T;1"});
    EXPECT_EQ(Column("select napomena from racun_stav order by stav;"),
              (std::vector<std::string>{"FpPluAdd = OK Prodaja = OK", "FpPluAdd = OK Prodaja = OK",
                                        "FpPluAdd = OK Prodaja = OK"}));
    // New articles are numbered from PLU 2. PLU 1 is where the ATA command puts its test article.
    EXPECT_EQ(Column("select plu from artikli order by plu;"), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(device_->Articles().size(), 3u);
    EXPECT_TRUE(boxes_->Boxes().empty());

    // The same articles again: known by name, nothing programmed, a changed price set.
    EXPECT_EQ(F({"PRO;001;Hleb;2;2;47.00"}), "PFI;T;2;Sa automatskim gotovinskim placanjem od 94.00 dinara");
    // Hleb keeps PLU 2 and its price there moves from 4550 to 4700. With no UPL line the driver
    // settled the 2 x 47.00 = 94.00 in cash and said so in the answer.
    EXPECT_EQ(device_->FindArticle(2)->price, 4700);
    EXPECT_EQ(device_->Articles().size(), 3u);
}

TEST_P(Driver, ARefusedLineIsNamedAndTheReceiptCloses) {
    device_->Arm(52, fe::Condition::Refuse({{1, 0}}), 1, 1);  // the second sale
    const std::string answer =
        F({"PRO;001;Hleb;2;1;45.50", "PRO;002;Mleko;2;1;100.00", "PRO;003;Sir;2;1;10.00", "UPL;200;0;0"});
    // One refused sale does not fail the receipt: the answer stays T and lists the position of the
    // refused line, leaving the first and third on the receipt.
    EXPECT_EQ(answer, "PFI;T;1;Stavke koje uredjaj nije prihvatio: 2");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].lines.size(), 2u);
    // Programming the article and selling it are recorded separately, so the note shows that the
    // article was accepted and the sale was not.
    EXPECT_EQ(Column("select napomena from racun_stav where stav=2;"),
              std::vector<std::string>{"FpPluAdd = OK Prodaja = ERROR"});
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
}

TEST_P(Driver, AVoidedLine) {
    EXPECT_EQ(F({"PRO;001;Hleb;2;3;45.50", "PRO;001;Hleb;2;-1;45.50", "UPL;91;0;0"}), "PFI;T;1");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    ASSERT_EQ(receipts[0].lines.size(), 2u);
    // Quantities are kept in thousandths, so -1 becomes -1000. The void is a line of its own, and
    // the total is 3 x 45.50 - 45.50 = 91.00.
    EXPECT_EQ(receipts[0].lines[1].qty, -1000);
    EXPECT_EQ(receipts[0].Total(), 9100);
}

TEST_P(Driver, AReceiptTheDeviceCannotOpenStops) {
    device_->Arm(48, fe::Condition::ReceiptOpen());
    const std::string answer = F({"PRO;001;Hleb;2;1;45.50"});
    EXPECT_EQ(answer, "PFI;F;1;Fiskalni isecak nije zapocet");
    EXPECT_EQ(SalesDone(), 0);
}

TEST_P(Driver, NonFiscalText) {
    EXPECT_EQ(Exec("N", "Prvi red\r\nDrugi\tred\r\n"), "T");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_FALSE(receipts[0].fiscal);
    // Each CRLF ends a printed line, and the tab is dropped without a space in its place, which
    // joins the two words.
    EXPECT_EQ(receipts[0].text, (std::vector<std::string>{"Prvi red", "Drugired"}));
    EXPECT_EQ(Exec("N", ""), "F");
    device_->Arm(42, fe::Condition::SyntaxError());
    EXPECT_EQ(Exec("N", "Red\r\n"), "F");
}

TEST_P(Driver, CrossSectionAndDailyReports) {
    // Sales of 2 x 45.50 + 100.00 = 191.00 are split over the payments 100 + 50 + 41, the figures
    // both reports below build on.
    ASSERT_EQ(F({"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;100;50;41"}), "PFI;T;1");
    const std::string x = K("IZP", 7);
    ASSERT_EQ(x.rfind("IZP;T;", 0), 0u) << x;
    EXPECT_EQ(Column("select tip || ' ' || trs_id || ' ' || iznos from izv;"),
              std::vector<std::string>{"P 7 191.0"});
    EXPECT_EQ(Column("select iznos from izv_placanja order by sifra;"),
              (std::vector<std::string>{"100.0", "50.0", "41.0"}));
    EXPECT_EQ(Column("select iznos from izv_promet where sifra in (1,2) order by sifra;"),
              (std::vector<std::string>{"100.0", "91.0"}));
    // A report stores nine turnover rows even though just two tax groups had sales.
    EXPECT_EQ(Count("select count(*) from izv_promet;"), 9);

    const std::string z = K("IZD", 8);
    ASSERT_EQ(z.rfind("IZD;T;", 0), 0u) << z;
    const auto reports = device_->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, 'Z');
    EXPECT_EQ(Column("select bi from izv where tip='D';"), std::vector<std::string>{std::to_string(device_->ZNumber())});
    // Three payment rows for the cross-section report and three for the daily one.
    EXPECT_EQ(Count("select count(*) from izv_placanja;"), 6);

    // A daily report the fiscal memory refuses is no report.
    device_->SetFmFull(true);
    EXPECT_EQ(K("IZD", 9), "IZD;F;Dnevni izvestaj neuspesno izveden");
    EXPECT_EQ(Count("select count(*) from izv;"), 2);
}

TEST_P(Driver, PeriodAndArticleReports) {
    EXPECT_EQ(K("IZR;20240301;20240331", 5), "IZR;T");
    const auto reports = device_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The command takes dates as yyyymmdd, while the device gets them as ddmmyy.
    EXPECT_EQ(reports[0].from, "010324");
    EXPECT_EQ(reports[0].to, "310324");
    EXPECT_EQ(Column("select tip || ';' || bi || ';' || iznos || ';' || napomena from izv;"),
              std::vector<std::string>{"R;0;0.0;Za period 01.03.2024 do 31.03.2024"});
    const size_t sent = device_->Journal().size();
    // 30 February does not exist, so the driver must reject the period before talking to the
    // device. The unchanged journal length proves it.
    EXPECT_EQ(K("IZR;20240230;20240331"), "IZR;F;Periodicni izvestaj neuspeno izveden");
    EXPECT_EQ(device_->Journal().size(), sent);  // nothing sent
    EXPECT_EQ(K("IZA", 6), "IZA;T");
    EXPECT_EQ(Count("select count(*) from izv where tip='A' and trs_id=6;"), 1);
}

TEST_P(Driver, NoReportWithoutTheDeviceDate) {
    // Every report is stored under the device's date; a clock that cannot be
    // read makes none, so nothing is printed that the store would refuse.
    for (const char* command : {"IZP", "IZD", "IZR;20240301;20240331", "IZA"}) {
        SCOPED_TRACE(command);
        device_->Arm(62, fe::Condition::SyntaxError(), 10);
        const std::string answer = K(command, 5);
        // The answer repeats just the three-letter command, without the dates IZR was given.
        EXPECT_EQ(answer.substr(0, 6), std::string(command).substr(0, 3) + ";F;") << answer;
        EXPECT_TRUE(device_->Reports().empty());
        EXPECT_EQ(Count("select count(*) from izv;"), 0);
    }
}

TEST_P(Driver, ArticleTableInStep) {
    device_->AddArticle({5, fe::kTaxLetters[2], 12000, Name30("Jabuka")});
    // The literal is split because a hex escape takes every hex digit that follows, and the "a" of
    // "ak" would be read as part of it.
    device_->AddArticle({7, fe::kTaxLetters[0], 5050, Name30("\xDA" "ak")});  // Đak in the device's Latin set
    // A row for PLU 9, which the device does not have. Reading the articles must remove it,
    // leaving the two real ones.
    Run("insert into artikli (naziv, plu, sifra, tarifa, cena) values ('Staro', 9, 'S9', 1, 1);");
    const std::string all = K("ACS");
    // The device's byte DA comes back as D1 in the answer, the tax letter as its index, and the
    // price as a decimal: 5050 becomes 50.5.
    EXPECT_EQ(all, "ACS;T;5;;" + Name30("Jabuka") + ";2;120.0\r\nACS;T;7;;" + Name30("\xD1" "ak") + ";0;50.5\r\n");
    EXPECT_EQ(Count("select count(*) from artikli;"), 2);

    EXPECT_EQ(K("ACI;#5"), "ACI;T;5;;" + Name30("Jabuka") + ";2;120.0");
    EXPECT_EQ(K("ACI;#6"), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(K("ATA"), "ATA;T");
    EXPECT_TRUE(device_->FindArticle(1));
    EXPECT_EQ(K("ABR;#5"), "ABR;T");
    EXPECT_FALSE(device_->FindArticle(5));
    EXPECT_EQ(K("ABS"), "ABS;T");
    EXPECT_EQ(device_->Articles().size(), 1u);  // the test article stays
    EXPECT_EQ(Column("select plu from artikli;"), std::vector<std::string>{"1"});
}

TEST_P(Driver, ABrokenArticleWalkKeepsTheTable) {
    for (int plu = 2; plu <= 6; ++plu) device_->AddArticle({plu, fe::kTaxLetters[2], 100 * plu, Name30("A" + std::to_string(plu))});
    ASSERT_EQ(K("ACS").rfind("ACS;T;2;", 0), 0u);
    // Mark the rows by hand so the comparison below notices rewritten rows as well as lost ones.
    Run("update artikli set sifra='K' || plu;");
    const auto before = Column("select plu || sifra || naziv from artikli order by plu;");
    // The answers before the silence keep 125 ms of real time on the FP550.
    clock_->SetFactor(IsFp550() ? 40 : 200);
    // Silence falls in the middle of the walk, so a partial list must not replace the stored
    // table.
    bench_->Arm(SilentFault(), 100, 4);  // "I", "F" and two "N" answer, then silence
    // The read failed, which is no empty table: the answer says so.
    EXPECT_EQ(K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
    EXPECT_EQ(Column("select plu || sifra || naziv from artikli order by plu;"), before);
}

TEST_P(Driver, ClockAndIdentity) {
    const std::string clock = K("FDT");
    const WallTime now = Clock::Get().Wall();
    ASSERT_EQ(clock.size(), std::string("FDT;T;yyyymmdd;hh:mm:ss").size()) << clock;
    // Compare the date alone, as the seconds may move on between the two clock readings. The
    // length check above covers the time part.
    EXPECT_EQ(clock.substr(0, 14), "FDT;T;" + now.date.Dtos());
    EXPECT_EQ(K("FPI"), "FPI;T;100200300;" + std::string(device_->profile().identity));
    EXPECT_EQ(K("VRE;L"), "VRE;T");
    EXPECT_TRUE(device_->DaylightSaving());
    EXPECT_EQ(K("VRE;X"), "VRE;F;Komanda neuspesno izvedena");
    EXPECT_EQ(K("DEP;+1500"), "DEP;T;1500.00;1500.00;0.00");
    EXPECT_EQ(device_->CashInDrawer(), 150000);
    EXPECT_EQ(K("EKR;Dobar dan;Kasa 1"), "EKR;T");
    EXPECT_EQ(device_->Display()[0], "Dobar dan           ");
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(K("ROL;1;3"), "ROL;T");
}

TEST_P(Driver, OpenReceiptRecoveredWithFtsAndFtp) {
    device_->AddArticle({5, fe::kTaxLetters[2], 12000, Name30("Jabuka")});
    EXPECT_EQ(K("FTS"), "FTS;F;Nema otvorenih fiskalnih isecaka");
    EXPECT_EQ(K("FTP;0;0;0"), "FTP;F;Zatvaranje isecka neuspesno izvedeno");
    // Left open by a receipt whose payments the device kept refusing even
    // when it was to be finished in cash, and the program stopped while it
    // tried them again: left in flight, never F.
    device_->Arm(53, fe::Condition::SyntaxError(), 1000);
    // Called while the driver works. Once the journal shows at least three refused payments it
    // requests a stop, which ends retries that the 1000 armed refusals would otherwise keep
    // failing.
    driver_->SetRx = Value::Block([this](const std::vector<Value>& a) {
        if (!a.empty() && !a[0].Log()) {
            int refused = 0;
            for (const auto& e : device_->Journal()) refused += e.cmd == 53 && e.outcome == fe::Executed::Outcome::Refused;
            if (refused >= 3) RequestStop();
        }
        return Value();
    });
    // An empty answer, not F: the outcome of the receipt is still undecided.
    EXPECT_EQ(F({"PRO;001;Jabuka;2;1;120.00"}), "");
    driver_->SetRx = Value();
    // The stop request would otherwise still be in force for the commands below. The hook is
    // removed first so it cannot raise it again.
    ResetStop();
    ASSERT_TRUE(device_->OpenReceipt());
    // Lift the remaining refusals, or the payment sent by FTP would fail too.
    device_->ClearArmed();
    // Not this program's to finish (no opening journalled): recovered as
    // the operator does.
    Run("delete from racun_open;");
    EXPECT_EQ(K("FTS"), "FTS;T;120.00");
    EXPECT_EQ(K("FTP;120;0;0"), "FTP;T");
    EXPECT_FALSE(device_->OpenReceipt());
}

TEST_P(Driver, OperatorPasswordIsASetting) {
    auto passwords = [this] {
        std::vector<std::string> out;
        for (const auto& e : device_->Journal())
            if (e.cmd == 48) out.push_back(e.data);
        return out;
    };
    ASSERT_EQ(F({"PRO;001;Hleb;2;1;45.50"}).rfind("PFI;T;1", 0), 0u);
    REGWRITEENTRY(Value(FramedDriver::kSettingsKey), Value("Lozinka"), Value("1234"));
    // The emulated device knows only its own password and refuses the receipt.
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50"}), "PFI;F;2;Fiskalni isecak nije zapocet");
    // The changed setting is used by the very next receipt on the same driver, and each receipt
    // tried to open just once.
    EXPECT_EQ(passwords(), (std::vector<std::string>{"1;7351,1", "1;1234,1"}));
    // The password must not leak into any message shown to the operator, even when it is the cause
    // of the refusal.
    for (const Box& b : boxes_->Boxes()) EXPECT_EQ(b.text.find("1234"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Galeb, Driver, ::testing::Values("FP550", "GP550", "GP350", "GP100"), ModelName);

}  // namespace
}  // namespace tervan::galebtest
