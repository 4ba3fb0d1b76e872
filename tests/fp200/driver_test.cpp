// The FP200 driver against the emulator's FP200 profile: receipts answered
// with the device's number, the reports and their payment fields, the clock.
#include "fp200_fixture.h"

namespace tervan::fp200test {
namespace {

const std::vector<std::string> kReceipt = {"INF;Kasa 1", "PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00",
                                           "UPL;100;30;70"};

// The data field of the emulator's last answer to `cmd`.
std::string LastAnswer(const fe::Device& d, int cmd) {
    std::string a;
    for (const auto& e : d.Journal())
        if (e.cmd == cmd) a = e.answer;
    return a;
}

std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

TEST_F(Fp200Emulator, HelloAndStatus) {
    EXPECT_TRUE(driver_->Hello());
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Fp200Emulator, ReceiptsAnswerWithTheDeviceNumberFrom110) {
    EXPECT_EQ(F(kReceipt, 7), "PFI;T;1");
    // The stored receipts count on from the highest stored number; the
    // device's own number does not follow them.
    Run("update racun set broj=41; update racun_stav set broj=41;");
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50", "UPL;50;0;0"}, 8), "PFI;T;2");

    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].number, 1);
    EXPECT_EQ(receipts[1].number, 2);
    EXPECT_EQ(receipts[0].lines.size(), 2u);
    EXPECT_EQ(receipts[0].Total(), 19100);
    EXPECT_EQ(receipts[0].header, std::vector<std::string>{"Kasa 1"});
    EXPECT_EQ(Done(58), 3);
    EXPECT_EQ(Rows("select broj||'|'||trs_id||'|'||napomena from racun order by broj;"),
              (std::vector<std::string>{"41|7|T;1", "42|8|T;2"}));
    EXPECT_EQ(Rows("select stav||'|'||fp_plu||'|'||napomena from racun_stav where broj=41 order by stav;"),
              (std::vector<std::string>{"1|2|FpPluAdd = OK Prodaja = OK", "2|3|FpPluAdd = OK Prodaja = OK"}));
    // Payments as given, each with "+"; 110 read once per receipt, right before 48.
    const auto j = device_->Journal();
    std::vector<int> order;
    for (const auto& e : j)
        if (e.cmd == 106 || e.cmd == 110 || e.cmd == 48) order.push_back(e.cmd);
    EXPECT_EQ(order, (std::vector<int>{106, 110, 48, 106, 110, 48}));
    EXPECT_EQ(receipts[0].payments.size(), 3u);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Fp200Emulator, ARefused110StillPrintsTheReceiptAndAnswers0) {
    device_->Arm(110, fe::Condition::Refuse({{0, 1}}));
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50"}), "PFI;T;0;Sa automatskim gotovinskim placanjem od 45.50 dinara");
    EXPECT_EQ(device_->Receipts().size(), 1u);
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
}

TEST_F(Fp200Emulator, TwoPricesAndShortPaymentAnswers) {
    // One name at two prices: refused after storing (receipt 1), nothing printed.
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50", "PRO;002;Hleb;2;1;50.00"}),
              "PFI;F;1;Fiskalni blok sadrzi iste artikle sa razlicitim cenama");
    EXPECT_EQ(Sent(48), 0);
    // Payments of 0: the whole amount is added in cash; the answer carries the
    // device's number (its first receipt), the store's number is 2.
    EXPECT_EQ(F({"PRO;003;Mleko;1;1;100.00", "UPL;0;0;0"}),
              "PFI;T;1;Sa automatskim dodavanjem gotovine od 100.00 dinara");
    EXPECT_EQ(Rows("select broj||'|'||napomena from racun order by broj;"),
              (std::vector<std::string>{"1|F;1;Fiskalni blok sadrzi iste artikle sa razlicitim cenama",
                                        "2|T;1;Sa automatskim dodavanjem gotovine od 100.00 dinara"}));
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].Total(), 10000);
}

TEST_F(Fp200Emulator, ARefusedSaleLineIsNotedAndTheReceiptCloses) {
    const std::vector<std::string> cash = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;200;0;0"};
    ASSERT_EQ(F(cash), "PFI;T;1");
    device_->Arm(58, fe::Condition::Refuse({{1, 1}}), 1, 1);  // the second line
    EXPECT_EQ(F(cash), "PFI;T;2;Stavke koje uredjaj nije prihvatio: 2");
    EXPECT_EQ(Rows("select napomena from racun_stav where broj=2 order by stav;"),
              (std::vector<std::string>{" Prodaja = OK", " Prodaja = ERROR"}));
    ASSERT_EQ(device_->Receipts().size(), 2u);
    EXPECT_EQ(device_->Receipts()[1].lines.size(), 1u);
    EXPECT_FALSE(device_->OpenReceipt());
}

TEST_F(Fp200Emulator, CrossSectionAndDailyReportsTakeTheirOwnPaymentFields) {
    ASSERT_EQ(F(kReceipt), "PFI;T;1");
    const std::string x = K("IZP", 5);
    const std::vector<std::string> c = Fields(LastAnswer(*device_, 110));
    ASSERT_GE(c.size(), 5u);
    ASSERT_NE(c[2], c[3]);  // card and cheque differ, so the order shows
    EXPECT_EQ(x.rfind("IZP;T;", 0), 0u) << x;
    const std::string placanja = "select printf('%d|%d', sifra, round(iznos*100)) from izv_placanja order by sifra;";
    EXPECT_EQ(Rows(placanja), (std::vector<std::string>{"0|" + c[0], "1|" + c[1], "2|" + c[2]}));
    Run("delete from izv_placanja;");

    const std::string z = K("IZD", 6);
    const std::vector<std::string> d = Fields(LastAnswer(*device_, 110));
    EXPECT_EQ(z.rfind("IZD;T;", 0), 0u) << z;
    EXPECT_EQ(Rows(placanja), (std::vector<std::string>{"0|" + d[0], "1|" + d[2], "2|" + d[3]}));
    // Both reports take their number from 64 after 69.
    const auto reports = device_->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, 'Z');
    // The daily report holds each kind as the device printed it: the card
    // is no cheque.
    EXPECT_EQ(reports[1].cheque, 3000);
    EXPECT_EQ(reports[1].card, 7000);
    EXPECT_EQ(Rows(placanja), (std::vector<std::string>{"0|" + std::to_string(reports[1].cash),
                                                         "1|" + std::to_string(reports[1].cheque),
                                                         "2|" + std::to_string(reports[1].card)}));
    // 64 gives the last Z number: none yet for the X report.
    EXPECT_EQ(Rows("select tip||'|'||bi||'|'||iznos from izv order by tip desc;"),
              (std::vector<std::string>{"P|0|191.0", "D|" + std::to_string(reports[1].number) + "|191.0"}));
    EXPECT_EQ(Rows("select count(*) from izv_promet;"), std::vector<std::string>{"18"});
}

TEST_F(Fp200Emulator, RefusedReportCommands) {
    // 69 refused: no report; 64 refused after 69 printed: stored with 69's number.
    device_->Arm(69, fe::Condition::Refuse({{1, 1}}));
    EXPECT_EQ(K("IZD").rfind("IZD;F", 0), 0u);
    EXPECT_EQ(Rows("select count(*) from izv;"), std::vector<std::string>{"0"});
    device_->Arm(64, fe::Condition::Refuse({{1, 1}}));
    const std::string z = K("IZD", 3);
    EXPECT_EQ(z.rfind("IZD;T;", 0), 0u) << z;
    const std::string n69 = Fields(LastAnswer(*device_, 69))[0];
    EXPECT_EQ(Rows("select tip||'|'||bi from izv;"), std::vector<std::string>{"D|" + n69});
}

TEST_F(Fp200Emulator, PeriodAndArticleReports) {
    EXPECT_EQ(K("IZR;20261201;20261217", 4), "IZR;T");
    EXPECT_EQ(K("IZA", 5), "IZA;T");
    EXPECT_EQ(Rows("select tip||'|'||napomena from izv order by tip;"),
              (std::vector<std::string>{"A|", "R|Za period 01.12.2026 do 17.12.2026"}));
    const auto reports = device_->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].from, "011226");
    EXPECT_EQ(reports[0].to, "171226");
}

TEST_F(Fp200Emulator, ClockIsReadAndNeverSet) {
    const std::string t = K("FDT");
    EXPECT_EQ(t.rfind("FDT;T;", 0), 0u) << t;
    device_->SetClockUnset();
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    EXPECT_EQ(Sent(61), 0);
}

TEST_F(Fp200Emulator, DeviceCommands) {
    EXPECT_EQ(K("FPI"), "FPI;T;100200300;TERVAN TEST");
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(K("ROL;2;4"), "ROL;T");
    EXPECT_EQ(K("VRE;L"), "VRE;T");
    EXPECT_TRUE(device_->DaylightSaving());
    EXPECT_EQ(K("EKR;Dobar dan;"), "EKR;T");
    EXPECT_EQ(device_->Display()[0], "Dobar dan           ");
    EXPECT_EQ(K("DEP;150").rfind("DEP;T;", 0), 0u);
    EXPECT_EQ(Exec("N", "Prvi red\r\nDrugi red\r\n"), "T");
    EXPECT_EQ(K("FTS"), "FTS;F;Nema otvorenih fiskalnih isecaka");
}

class Fp200CodeNames : public test::FramedEmulatorTest {
protected:
    void SetUp() override { Start("FP200", &FP200, 2000, 0, "SIFRA NAZIV"); }
};

TEST_F(Fp200CodeNames, ALineIsNamedByCodeBlankAndNameCutAt30) {
    // A run of blanks inside the name is one blank (as the check of a void
    // takes it); the name is padded or cut to 30.
    const std::string answer = F({"PRO;001;Hleb  beli;2;1;45.50", "PRO;1234567890;Mleko od krava sa planine;1;1;100.00"});
    EXPECT_EQ(answer.rfind("PFI;T;1;", 0), 0u) << answer;
    const std::vector<std::string> names = {"001 Hleb beli                 ", "1234567890 Mleko od krava sa p"};
    EXPECT_EQ(Rows("select naziv from racun_stav order by stav;"), names);
    EXPECT_EQ(Rows("select naziv from artikli order by plu;"), names);
    const auto articles = device_->Articles();
    ASSERT_EQ(articles.size(), 2u);
    EXPECT_EQ(articles[0].name, names[0]);
    EXPECT_EQ(articles[1].name, names[1]);
}

}  // namespace
}  // namespace tervan::fp200test
