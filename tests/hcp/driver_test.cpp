// The HCP driver against the emulated device, for each model: presence,
// identity, clock, receipts, non-fiscal text, reports and the article table.
#include "hcp_fixture.h"

#include "app/nadzor.h"

namespace tervan::hcptest {
namespace {

using emu::HcpArticle;
namespace e = emu::hcp;

const std::vector<std::string> kReceipt = {
    "INF;Kupac Petrovi\x86",  // ć in code page 852
    "PRO;001;Mleko;1;2;100.00",
    "PRO;002;Hleb;2;1.5;40.00",
    "PRO;003;Sok od jabuke;3;1;120.50",
    "UPL;200;0;100",
};

class HcpDriver : public HcpDevice {};

TEST_P(HcpDriver, PresenceIdentityAndClock) {
    EXPECT_TRUE(device_->Hello());
    const emu::HcpModel& m = emu_->Model();
    std::string tax = m.taxNumber, fm = m.fiscalModule;
    std::erase(tax, '\0');
    std::erase(fm, '\0');
    EXPECT_EQ(K("FPI"), "FPI;T;" + tax + ";" + fm);
    // Device time is UTC: shown one hour on, two in summer time (by the PC's date).
    EXPECT_EQ(K("FDT").substr(0, 21), "FDT;T;20261217;" + TenUtcShown());
    EXPECT_EQ(K("VRE;L"), "VRE;F;Komanda neuspesno izvedena");
    EXPECT_EQ(K("DEP;100"), "DEP;F;0;0;0");
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(K("ROL;3;1"), "ROL;T");
    EXPECT_EQ(K("EKR;Dobar dan;Kasa 1"), "EKR;T");
    EXPECT_EQ(emu_->DrawerOpenings(), 1);
    EXPECT_EQ(emu_->LineFeeds(), 3);
    EXPECT_EQ(emu_->Display()[0], "Dobar dan" + std::string(11, ' '));
    EXPECT_TRUE(Boxes().empty());
}

// The device acknowledges the presence frame with 06h, a reply frame after
// it or none: either way it is there, for the panels and the connection
// test (Hello), for the first request after its port was opened, and for
// supervision's start; the receipt and the daily report are carried out
// and nothing is shown.
TEST_P(HcpDriver, PresentOnItsAcknowledgementWithOrWithoutAReply) {
    const struct {
        const char* what;
        emu::HcpPresence presence;
    } readings[] = {
        {"06h and a reply frame", emu::HcpPresence::AckAndFrame},
        {"06h alone", emu::HcpPresence::AckOnly},
    };
    const auto reopen = [this] {
        device_->Close();
        device_->Destroy();
        device_ = Drivers().Create("Hcp_" + GetParam(), Value(bench_->SlavePath()), Value(115200), Value(false),
                                   Value("NAZIV"));
        ASSERT_TRUE(device_);
        device_->Create();
        ASSERT_TRUE(device_->Open());
    };
    long long trs = 0;
    for (const auto& r : readings) {
        SCOPED_TRACE(r.what);
        emu_->SetPresence(r.presence);
        reopen();
        EXPECT_TRUE(device_->Hello());
        reopen();
        const size_t before = emu_->Receipts().size();
        EXPECT_EQ(F({"PRO;001;Mleko;1;2;100.00", "UPL;200;0;0"}, ++trs).substr(0, 6), "PFI;T;");
        ASSERT_EQ(emu_->Receipts().size(), before + 1);
        EXPECT_EQ(emu_->Receipts().back().lines.size(), 1u);
        EXPECT_FALSE(emu_->OpenReceipt());
        reopen();
        SettleAtStart(*device_);
        EXPECT_EQ(K("IZD", ++trs).substr(0, 6), "IZD;T;");
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
    }
}

TEST_P(HcpDriver, ReceiptWithSeveralLinesTaxGroupsAndPayments) {
    EXPECT_EQ(F(kReceipt, 7), "PFI;T;1;Sa automatskim dodavanjem gotovine od 80.50 dinara");
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    const emu::HcpReceipt r = emu_->Receipts()[0];
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].plu, 2u);
    EXPECT_EQ(r.lines[0].quantity, 2000u);
    EXPECT_EQ(r.lines[1].tax, 2);
    EXPECT_EQ(r.lines[1].quantity, 1500u);
    EXPECT_EQ(r.lines[2].price, 12050u);
    EXPECT_EQ(r.total, 38050u);
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[0].kind, 1);
    EXPECT_EQ(r.payments[0].amount, 10000u);
    EXPECT_EQ(r.payments[1].kind, 0);
    EXPECT_EQ(r.payments[1].amount, 28050u);  // cash raised to what the card leaves
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.header, (std::vector<std::string>{"Kupac Petrovi["}));  // ć in the device's Latin set
    EXPECT_TRUE(emu_->Header().empty());  // header lines taken out again

    EXPECT_EQ(Rows("select stav, fp_plu, fp_cena, napomena from racun_stav where broj=1 order by stav;"),
              (std::vector<std::string>{"1|2|100.0|FpPluAdd = OK Prodaja = OK", "2|3|40.0|FpPluAdd = OK Prodaja = OK",
                                        "3|4|120.5|FpPluAdd = OK Prodaja = OK"}));
    EXPECT_EQ(Rows("select trs_id, napomena from racun;"),
              (std::vector<std::string>{"7|T;1;Sa automatskim dodavanjem gotovine od 80.50 dinara"}));
    EXPECT_EQ(Rows("select plu, sifra, tarifa, cena from artikli order by plu;"),
              (std::vector<std::string>{"2|001|1|100.0", "3|002|2|40.0", "4|003|3|120.5"}));

    // The same articles again, one at a new price: re-priced, not programmed anew.
    EXPECT_EQ(F({"PRO;001;Mleko;1;1;105.00", "PRO;002;Hleb;2;1;40.00"}),
              "PFI;T;2;Sa automatskim gotovinskim placanjem od 145.00 dinara");
    EXPECT_EQ(emu_->Executed(0x0C), 3);
    EXPECT_EQ(emu_->Article(2)->price, 10500u);
    EXPECT_EQ(Rows("select napomena from racun_stav where broj=2 order by stav;"),
              (std::vector<std::string>{" FpPluPrice = OK Prodaja = OK", " Prodaja = OK"}));
    EXPECT_EQ(emu_->Executed(0x30), 5);
    EXPECT_TRUE(Boxes().empty());
}

// The device gives change in cash only and takes no payment once the
// receipt is closed: card and cheque go first, each at most what is still
// due, and cash last, so the last payment closes the receipt.
TEST_P(HcpDriver, LastPaymentClosesTheReceipt) {
    using Paid = std::vector<std::pair<uint8_t, uint64_t>>;  // kind, para
    struct Case {
        const char* pay;
        std::string answer;  // after "PFI;T;n"
        Paid paid;
        uint64_t change;
    } cases[] = {
        {"UPL;500;0;100", "", {{1, 10000}, {0, 50000}}, 36000},
        {"UPL;100;40;50", ";Sa automatskim dodavanjem gotovine od 50.00 dinara", {{1, 5000}, {2, 4000}, {0, 15000}}, 0},
        {"UPL;0;0;300", "", {{1, 24000}}, 0},
        {"UPL;0;100;200", "", {{1, 20000}, {2, 4000}}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pay);
        ++n;
        EXPECT_EQ(F({"PRO;001;Mleko;1;2;120.00", c.pay}), "PFI;T;" + std::to_string(n) + c.answer);
        ASSERT_EQ(emu_->Receipts().size(), static_cast<size_t>(n));
        const emu::HcpReceipt r = emu_->Receipts().back();
        Paid paid;
        for (const auto& p : r.payments) paid.emplace_back(p.kind, p.amount);
        EXPECT_EQ(paid, c.paid);
        EXPECT_EQ(r.total, 24000u);
        EXPECT_EQ(r.change, c.change);
        EXPECT_FALSE(emu_->OpenReceipt());
    }
    EXPECT_TRUE(Boxes().empty());  // no payment refused
}

TEST_P(HcpDriver, RefusedSaleLinesAreNamedAndNoReceiptWithoutASale) {
    emu_->Refuse(0x30, e::kBadQuantity, 1);
    EXPECT_EQ(F({"PRO;001;Mleko;1;2;100.00", "PRO;002;Hleb;2;1;40.00"}),
              "PFI;T;1;Sa automatskim gotovinskim placanjem od 40.00 dinara;Stavke koje uredjaj nije prihvatio: 1");
    EXPECT_EQ(emu_->Receipts().at(0).lines.size(), 1u);
    EXPECT_EQ(Rows("select napomena from racun_stav where broj=1 order by stav;"),
              (std::vector<std::string>{"FpPluAdd = OK Prodaja = ERROR", "FpPluAdd = OK Prodaja = OK"}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("(33) Neadekvatna koli"), std::string::npos);

    emu_->Refuse(0x30, e::kBadQuantity, -1);
    // None sold: nothing opened, the answer names the lines.
    EXPECT_EQ(F({"PRO;001;Mleko;1;2;100.00"}), "PFI;F;2;Stavke koje uredjaj nije prihvatio: 1");
    EXPECT_EQ(emu_->Executed(0x33), 1);  // no payment for the receipt that never opened
    EXPECT_FALSE(emu_->OpenReceipt());

    // The device has no return line: a negative quantity refuses the
    // receipt before anything is stored or sent (selling the other lines
    // alone would charge more than the receipt says).  A quantity of 0 in
    // thousandths is left out and named; with nothing else, the receipt
    // is refused naming it.
    emu_->ClearConditions();
    const int sales = emu_->Executed(0x30);
    EXPECT_EQ(F({"PRO;001;Mleko;1;2;100.00", "PRO;001;Mleko;1;-1;100.00"}),
              "PFI;F;Nevalidna kolicina:{PRO, 001, Mleko, 1, -1, 100.00}");
    EXPECT_EQ(F({"PRO;001;Mleko;1;0.0004;100.00", "PRO;002;Hleb;2;1;40.00"}),
              "PFI;T;3;Sa automatskim gotovinskim placanjem od 40.00 dinara;Stavke koje uredjaj nije prihvatio: 1");
    EXPECT_EQ(F({"PRO;001;Mleko;1;0;100.00", "PRO;002;Hleb;2;0.0001;40.00"}),
              "PFI;F;4;Stavke koje uredjaj nije prihvatio: 1,2");
    EXPECT_EQ(Rows("select napomena from racun_stav where broj=4 order by stav;"),
              (std::vector<std::string>{" Prodaja = ERROR", " Prodaja = ERROR"}));
    EXPECT_EQ(emu_->Executed(0x30), sales + 1);

    // Refused receipts reach nothing of the device.
    const int before = static_cast<int>(emu_->Journal().size());
    EXPECT_EQ(F({"PRO;001;Mleko;1;2;100.00", "PRO;009;Mleko;1;1;90.00"}),
              "PFI;F;5;Fisklani blok sadrzi iste artikle sa razlicitim cenama");
    EXPECT_EQ(F({"INF;a", "UPL;1;0;0"}), "PFI;F;Broj stavki na fiskalnom isecku je 0");
    EXPECT_EQ(F({"INF", "PRO;1;a;1;1;1"}), "PFI;F;Nevalidan broj parametara:{INF}");
    EXPECT_EQ(static_cast<int>(emu_->Journal().size()), before);
}

TEST_P(HcpDriver, ArticleTheDeviceRefusesStopsTheReceipt) {
    emu_->Refuse(0x0C, e::kTableFull, 1);
    const std::string answer = F({"PRO;001;Mleko;1;2;100.00"});
    EXPECT_EQ(answer.substr(0, 40), "PFI;F;1;Arikal nije moguce upisati u FP,");
    EXPECT_EQ(answer.substr(40, 11), " {001, Mlek") << answer;
    EXPECT_EQ(emu_->Executed(0x30), 0);
    // A negative price is refused before anything is sent.
    emu_->ClearConditions();
    const int before = emu_->Executed(0x0C);
    EXPECT_EQ(F({"PRO;005;Voda;1;1;-3.00"}).substr(0, 40), "PFI;F;2;Arikal nije moguce upisati u FP,");
    EXPECT_EQ(emu_->Executed(0x0C), before);
}

TEST_P(HcpDriver, AnEmptiedArticleMemoryIsReadAgainAndTheReceiptSells) {
    // The device lost its article table under the same identity (a service
    // reset), in this run and again before the program starts anew: the
    // same receipt sells, each line once, and the mirror follows the device.
    const std::vector<std::string> receipt = {"PRO;001;Mleko;1;2;100.00", "PRO;002;Hleb;2;1;40.00", "UPL;240;0;0"};
    ASSERT_EQ(F(receipt), "PFI;T;1");
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        emu_->ForgetArticles();
        if (restart) {
            device_->Close();
            device_->Destroy();
            device_ = Drivers().Create("Hcp_" + GetParam(), Value(bench_->SlavePath()), Value(115200), Value(false),
                                       Value(nameMode_));
            ASSERT_TRUE(device_);
            device_->Create();
            ASSERT_TRUE(device_->Open());
        }
        const std::size_t before = emu_->Receipts().size();
        boxes_->Clear();
        const std::string answer = F(receipt);
        EXPECT_EQ(answer, "PFI;T;" + FormatNumber(Get("select max(broj) from racun;")));
        // The refusal the driver puts right itself holds nothing: a notice.
        for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << Cp852ToUtf8(b.text);
        ASSERT_EQ(emu_->Receipts().size(), before + 1);
        const auto sold = emu_->Receipts().back();
        ASSERT_EQ(sold.lines.size(), 2u);
        EXPECT_EQ(sold.lines[0].quantity, 2000u);
        EXPECT_EQ(sold.lines[1].quantity, 1000u);
        EXPECT_EQ(sold.total, 24000u);
        EXPECT_FALSE(emu_->OpenReceipt());
        std::vector<std::string> held;
        for (const auto& a : emu_->Articles())
            held.push_back(std::to_string(a.plu) + "|" + std::to_string(a.tax) + "|" + std::to_string(a.price));
        EXPECT_EQ(Rows("select plu, tarifa, cast(round(cena*100) as integer) from artikli order by plu;"), held);
        // Each line is noted sold once, also the one sold again after the reading.
        EXPECT_EQ(Get("select count(*) from racun_stav where broj=(select max(broj) from racun) and "
                      "(napomena not like '% Prodaja = OK' or napomena like '%Prodaja%Prodaja%');")
                      .Int(),
                  0);
        // The next receipt finds its articles as they are: one page of the
        // table is read (the receipt's articles as the device holds them),
        // not the whole table.
        const int reads = emu_->Executed(0x13), programs = emu_->Executed(0x0C);
        const std::string next = F(receipt);
        EXPECT_EQ(next, "PFI;T;" + FormatNumber(Get("select max(broj) from racun;")));
        EXPECT_EQ(emu_->Executed(0x13), reads + 1);
        EXPECT_EQ(emu_->Executed(0x0C), programs);
    }
}

TEST_P(HcpDriver, NonFiscalText) {
    EXPECT_EQ(Doc("N", {"Prva linija", "Druga", "Treca"}), "T");
    ASSERT_EQ(emu_->Documents().size(), 1u);
    const emu::HcpDocument d = emu_->Documents()[0];
    ASSERT_EQ(d.lines.size(), 3u);
    EXPECT_EQ(d.lines[0], "Prva linija" + std::string(21, ' '));
    EXPECT_TRUE(d.closed);
    EXPECT_EQ(Doc("N", {}), "F");
    emu_->Refuse(0x1A, e::kCannotDo, 1);
    EXPECT_EQ(Doc("N", {"Linija"}), "F");
}

TEST_P(HcpDriver, CrossSectionDailyAndPeriodReports) {
    ASSERT_EQ(F(kReceipt), "PFI;T;1;Sa automatskim dodavanjem gotovine od 80.50 dinara");
    const std::string x = K("IZP", 11);
    EXPECT_EQ(x.substr(0, 21), "IZP;T;20261217;" + TenUtcShown());
    const std::string tail = x.substr(x.find(';', 22));
    EXPECT_EQ(tail, ";0;380.50;280.50;0.00;100.00;0.00;200.00;60.00;120.50;0.00;0.00;0.00;0.00;0.00") << x;
    EXPECT_EQ(Rows("select trs_id, tip, bi, iznos from izv;"), (std::vector<std::string>{"11|P|0|380.5"}));
    EXPECT_EQ(Get("select count(*) from izv_placanja;").Int(), 3);
    EXPECT_EQ(Get("select count(*) from izv_promet;").Int(), 9);

    const std::string z = K("IZD", 12);
    EXPECT_EQ(z.substr(0, 6), "IZD;T;");
    EXPECT_EQ(Rows("select trs_id, tip, bi, iznos from izv where tip='D';"),
              (std::vector<std::string>{"12|D|1|380.5"}));
    ASSERT_EQ(emu_->Reports().size(), 2u);
    EXPECT_EQ(emu_->Reports()[1].kind, 'Z');

    // A refused report is no report, and the answer says so plainly.
    emu_->Refuse(0x59, e::kCannotDo, 1);
    EXPECT_EQ(K("IZP", 17), "IZP;F;Presek stanja neuspesno izveden");
    EXPECT_EQ(Get("select count(*) from izv where trs_id=17;").Int(), 0);
    emu_->Refuse(0x58, e::kCannotDo, 1);
    EXPECT_EQ(K("IZD", 13), "IZD;F;Dnevni izvestaj neuspesno izveden");
    EXPECT_EQ(Get("select count(*) from izv where trs_id=13;").Int(), 0);

    EXPECT_EQ(K("IZR;20261201;20261217", 14), "IZR;T");
    const emu::HcpReport p = emu_->Reports().back();
    EXPECT_EQ(p.kind, 'P');
    EXPECT_EQ(p.from, e::DeviceMs(2026, 12, 1));
    EXPECT_EQ(p.to, e::DeviceMs(2026, 12, 17));
    EXPECT_EQ(Rows("select tip, bi, iznos, napomena from izv where trs_id=14;"),
              (std::vector<std::string>{"R|0|0|Za period 01.12.2026 do 17.12.2026"}));
    const size_t reports = emu_->Reports().size();
    EXPECT_EQ(K("IZR;20261301;20261217", 15), "IZR;F;Periodicni izvestaj neuspeno izveden");
    EXPECT_EQ(emu_->Reports().size(), reports);

    EXPECT_EQ(K("IZA", 16), "IZA;F;Izvestaj artikala neuspesno izveden");
    EXPECT_EQ(Rows("select tip, napomena from izv where trs_id=16;"),
              (std::vector<std::string>{"A|Uredjaj ne podrzava izvestaj artikala"}));
}

TEST_P(HcpDriver, ArticleTableSync) {
    for (uint32_t plu = 2; plu <= 7; ++plu)
        emu_->AddArticle({plu, "ARTIKAL " + std::to_string(plu), static_cast<uint8_t>(plu % 3 + 1), plu * 100});
    Run("insert into artikli (naziv, plu, sifra, tarifa, cena) values ('STARI NAZIV', 3, 'A3', 1, 1);");
    Run("insert into artikli (naziv, plu, sifra, tarifa, cena) values ('NEMA GA', 50, 'X', 1, 1);");

    // A walk that breaks off keeps the table as it was, and says so.
    emu_->Refuse(0x13, e::kCannotDo, 1);
    EXPECT_EQ(K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
    EXPECT_EQ(Rows("select plu, naziv from artikli order by plu;"),
              (std::vector<std::string>{"3|STARI NAZIV", "50|NEMA GA"}));

    const std::string all = K("ACS");
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << all;
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 6u) << all;
    EXPECT_EQ(lines[0], "ACS;T;2;;ARTIKAL 2" + std::string(21, ' ') + ";3;2.0");
    EXPECT_EQ(lines[1], "ACS;T;3;A3;ARTIKAL 3" + std::string(21, ' ') + ";1;3.0");
    EXPECT_EQ(Get("select count(*) from artikli where plu=50;").Int(), 0);

    EXPECT_EQ(K("ACI;A3"), "ACI;T;3;A3;ARTIKAL 3" + std::string(21, ' ') + ";1;3.0");
    EXPECT_EQ(K("ACI;#99"), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(K("ABR;#3"), "ABR;T");
    EXPECT_FALSE(emu_->Article(3));
    EXPECT_EQ(K("ATA"), "ATA;T");
    EXPECT_EQ(e::To852(emu_->Article(1)->name), "**** TEST ARTIKAL ****");
    EXPECT_EQ(K("ABS"), "ABS;T");
    ASSERT_EQ(emu_->Articles().size(), 1u);
    EXPECT_EQ(Rows("select plu from artikli;"), std::vector<std::string>{"1"});
}

// The store counts a line as the device does, whole thousandths times whole
// hundredths rounded once: the product of the two doubles lies above .805,
// device, answer, racun and racun_stav all hold .80.
TEST_P(HcpDriver, StoredAmountsAreTheDevicesAtTheEdgeOfRounding) {
    const std::string answer = F({"PRO;1;Big1;2;26339.579;390054.62"});
    ASSERT_EQ(answer, "PFI;T;1;Sa automatskim gotovinskim placanjem od 10273874477.80 dinara");
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_EQ(emu_->Receipts()[0].total, 1027387447780u);
    EXPECT_EQ(Rows("select iznos from racun_stav;"), std::vector<std::string>{"10273874477.8"});
    EXPECT_EQ(Rows("select iznos from racun;"), std::vector<std::string>{"10273874477.8"});
}

// A device that prints Cyrillic, with names made of code and name.
class HcpCyrillic : public HcpDevice {
protected:
    void SetUp() override {
        cyrillic_ = true;
        nameMode_ = "SIFRA NAZIV";
        HcpDevice::SetUp();
    }
};

TEST_P(HcpCyrillic, NamesGoOutInCyrillicLettersAndComeBack) {
    EXPECT_EQ(F({Utf8ToCp852("PRO;001;Ljubičasta   čaša;1;1;10.00")}),
              "PFI;T;1;Sa automatskim gotovinskim placanjem od 10.00 dinara");
    ASSERT_TRUE(emu_->Article(2));
    EXPECT_EQ(Cp852ToUtf8(e::To852(emu_->Article(2)->name)), "001 Ljubičasta čaša");
    // Read back from the device: the digraph comes back as two capitals.
    EXPECT_EQ(Cp852ToUtf8(K("ACI;#2")), "ACI;T;2;001;001 LJubičasta čaša" + std::string(11, ' ') + ";1;10.0");
}

INSTANTIATE_TEST_SUITE_P(Models, HcpCyrillic, ::testing::Values("P2DS", "FLEXI", "SECUNDA"), ModelName);

INSTANTIATE_TEST_SUITE_P(Models, HcpDriver, ::testing::Values("P2DS", "FLEXI", "SECUNDA"), ModelName);

}  // namespace
}  // namespace tervan::hcptest
