// The fiscal receipt and the reports on a scripted line: the whole
// exchange byte for byte, the answers and what the database keeps.
#include "bingo_fixture.h"

namespace tervan::bingotest {
namespace {

const std::string kEnq = "\x05", kDle = "\x10";
const std::string kReady(1, '\0'), kOpen = "\x02";

class Receipt : public BingoLine {
protected:
    // "#r" programming article `plu` with a 16-character name.
    std::string Program(int plu, const std::string& name, const std::string& para, int tax) {
        std::string n = device_->FormatTxt(name, "CP_852", "CP_FPR_CYR");
        n.resize(16, ' ');
        std::string f = "5\xFE" "0\xFE" + std::to_string(plu) + "\t" + n + "\n0\n" + para + "\t" +
                        std::to_string(tax) + "\xFE";
        for (int i = 0; i < 6; ++i) f += "0\xFE";
        return Frame("#r", f + "0\t0\t");
    }
    std::string Sale(int plu, const std::string& para, const std::string& thousandths) {
        return Frame("*l", "0\xFE" + std::to_string(plu) + "\t" + para + "\t" + thousandths + "\t");
    }
    std::string Pay(const std::string& cash, const std::string& cheque = "0", const std::string& card = "0") {
        return Frame("*e", cash + "\t" + cheque + "\t" + card + "\t0\t0\t");
    }
    // The mirror is recorded as read from the device the scripts name.
    void SetUp() override {
        BingoLine::SetUp();
        ASSERT_TRUE(DBSETMIRROROWNER({"BINGO", "101234567", "ST12345"}));
    }
    // The first receipt after Open asks the device who it is (the status query alone).
    void Identity() {
        Expect(AdminIn(), Ok());
        Expect(Frame("$s"), Frame("$s", "a\tb\tc\td\te\tf\t101234567\t\xD1\xD2" "12345\ti\n"));
        Expect(Out(), Ok());
    }
    // Article synchronisation with nothing to program, then the start of the sale.
    void Start() {
        Expect(kEnq, kReady);
        Identity();
        Expect(AdminIn(), Ok());
        Held();
        Expect(Frame("$t"), Totals());
        Expect(Out(), Ok());
        Expect(kDle, kReady);
        Expect(KasirIn(), Ok());
        Expect(Frame("*w"), Ok());
        Expect(Frame("*t"), Ok());
    }
    void Article(int plu, const std::string& name, double price) {
        ASSERT_GT(SQAPPEND(oSq(), "artikli", {"plu", "sifra", "naziv", "tarifa", "cena"},
                           {Value(plu), Value("S"), Value(name), Value(2), Value::Number(price, 2)}),
                  0);
        const std::string para = std::to_string(static_cast<long long>(price * 100 + 0.5));
        std::string record = name + "\n\n" + para + "\t2\t";
        for (int i = 0; i < 8; ++i) record += "0\t";
        held_.push_back({Frame("$b", std::to_string(plu) + "\t"), Frame("$b", record + std::to_string(plu) + "\t0\n")});
    }
    // Before the receipt opens the device is asked for the articles its
    // lines rely on: it holds each as the mirror does.
    void Held() {
        for (const auto& [request, reply] : held_) Expect(request, reply);
    }
    std::vector<std::pair<std::string, std::string>> held_;
    // Before a new article is programmed under `plu` the device is asked
    // whether it holds one there: it holds none (a record of PLU 0).
    void Free(int plu) {
        std::string record = "\n\n0\t0\t";
        for (int i = 0; i < 8; ++i) record += "0\t";
        Expect(Frame("$b", std::to_string(plu) + "\t"), Frame("$b", record + "0\t0\n"));
    }
    // A reply to the totals request "$t": nine zeros.
    static std::string Totals() { return Frame("$t", "0\t0\t0\t0\t0\t0\t0\t0\t0\n"); }
    std::string Note(int stav) {
        return Get("select napomena from racun_stav where broj=1 and stav=" + std::to_string(stav) + ";").Str();
    }
};

TEST_F(Receipt, NewArticleSoldPaidAndClosed) {
    Expect(kEnq, kReady);
    Identity();
    Expect(AdminIn(), Ok());
    Free(2);
    Expect(Program(2, "Hleb", "5000", 2), Ok());
    Expect(Frame("$t"), Totals());
    Expect(Out(), Ok());
    Expect(kDle, kReady);
    Expect(KasirIn(), Ok());
    Expect(Frame("*w"), Ok());
    Expect(Frame("*t"), Ok());
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "2000"), Ok());
    // Blanks, TABs and line ends before a status byte are no status.
    Expect(kEnq, std::vector<std::string>{" \t", "\r\n" + kOpen});
    Expect(Frame("*u"), Frame("*u", "10000\n"));
    Expect(kDle, kReady);
    Expect(Pay("10000"), Ok());
    Expect(kDle, kReady);
    Expect(kEnq, kReady);
    Expect(kEnq, kReady);
    Expect(Out(), Ok());
    EXPECT_EQ(F({"INF;Kupac", "PRO;A1;Hleb;2;2;50", "UPL;100;0;0"}), "PFI;T;1");
    Played();
    EXPECT_EQ(Note(1), "FpPluAdd = OK Prodaja = OK");
    EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1");
    EXPECT_EQ(Get("select plu from artikli where sifra='A1';").Num(), 2);
}

TEST_F(Receipt, SeveralLinesAndPaymentsWithAutomaticCash) {
    Article(2, "Hleb", 50);
    Article(3, "Mleko", 100);
    Start();
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "1000"), Ok());
    Expect(kDle, kReady);
    Expect(Sale(3, "10000", "1500"), Refusal(56));
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "-500"), Ok());
    Expect(kEnq, kOpen);
    Expect(Frame("*u"), Frame("*u", "12050\n"));
    Expect(kDle, kReady);
    // 20 in cheques and 70 by card fall short of 120.50: cash makes up the rest.
    Expect(Pay("3050", "2000", "7000"), Ok());
    Expect(kDle, kReady);
    Expect(kEnq, kReady);
    Expect(kEnq, kReady);
    Expect(Out(), Ok());
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "PRO;2;Mleko;2;1.5;100", "PRO;1;Hleb;2;-0.5;50", "UPL;0;20;70",
                 "UPL;500;0;0"}),
              "PFI;T;1;Sa automatskim dodavanjem gotovine od 30.50 dinara;Stavke koje uredjaj nije prihvatio: 2");
    Played();
    EXPECT_EQ(Note(2), " Prodaja = ERROR");
    EXPECT_EQ(Note(3), " Prodaja = OK");
}

TEST_F(Receipt, WithoutPaymentsTheDueIsPaidInCash) {
    Article(2, "Hleb", 50);
    Start();
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "1000"), Ok());
    Expect(kEnq, kOpen);
    Expect(Frame("*u"), Frame("*u", "5000\n"));
    Expect(kDle, kReady);
    Expect(Pay("5000"), Ok());
    Expect(kDle, kReady);
    Expect(kEnq, kReady);
    Expect(kEnq, kReady);
    Expect(Out(), Ok());
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}), "PFI;T;1;Sa automatskim gotovinskim placanjem od 50.00 dinara");
    Played();
}

TEST_F(Receipt, StillOpenAfterPaymentIsClosedAsKasir) {
    Article(2, "Hleb", 50);
    Start();
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "1000"), Ok());
    Expect(kEnq, kOpen);
    Expect(Frame("*u"), Frame("*u", "0\n"));
    Expect(kDle, kReady);
    Expect(Frame("*x"), Refusal(59));
    Expect(kDle, kReady);
    Expect(kEnq, kOpen);
    // Still logged in as KASIR: no log-out and log-in in between.
    Expect(Frame("*u"), Frame("*u", "5000\n"));
    Expect(Pay("5000"), Ok());
    Expect(kEnq, kReady);
    Expect(kEnq, kReady);
    Expect(Out(), Ok());
    // The cash the receipt was finished with is named.
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;0;0;0"}), "PFI;T;1;Sa automatskim gotovinskim placanjem od 50.00 dinara");
    Played();
}

TEST_F(Receipt, StillOpenAtTheEndIsTriedAgainUntilTheDeviceTakesIt) {
    Article(2, "Hleb", 50);
    Start();
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "1000"), Ok());
    Expect(kEnq, kOpen);
    Expect(Frame("*u"), Frame("*u", "5000\n"));
    Expect(kDle, kReady);
    Expect(Pay("5000"), Refusal(59));
    Expect(kDle, kReady);
    Expect(kEnq, kOpen);
    Expect(Frame("*u"), Frame("*u", "5000\n"));
    Expect(Pay("5000"), Refusal(59));
    Expect(kEnq, kOpen);
    Expect(Frame("*u"), Frame("*u", "5000\n"));
    // Refused by a device that answers: it is asked again, and at every
    // other look the receipt is closed in cash once more, still as KASIR.
    for (int look = 0; look < 3; ++look) {
        Expect(kEnq, kOpen);
        Expect(Frame("*u"), Frame("*u", "5000\n"));
    }
    Expect(Pay("5000"), Ok());
    Expect(kEnq, kReady);
    // Closed: the totals that tell it, read as ADMIN.
    Expect(Out(), Ok());
    Expect(AdminIn(), Ok());
    Expect(Frame("$t"), Totals());
    Expect(Out(), Ok());
    Expect(KasirIn(), Ok());
    Expect(Out(), Ok());
    // Never answered F, nor left for the next request to settle.
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;1;Sa automatskim gotovinskim placanjem od 50.00 dinara");
    Played();
    EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1;Sa automatskim gotovinskim placanjem od 50.00 dinara");
}

TEST_F(Receipt, NoLineAcceptedAnswersFailureNamingThem) {
    Article(2, "Hleb", 50);
    Start();
    Expect(kDle, kReady);
    Expect(Sale(2, "5000", "1000"), Refusal(51));
    // The receipt holds none of the request's lines: closed empty.
    Expect(Frame("*x"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}), "PFI;F;1;Stavke koje uredjaj nije prihvatio: 1");
    Played();
    EXPECT_EQ(Note(1), " Prodaja = ERROR");
}

TEST_F(Receipt, RefusedOpeningSellsNothing) {
    Article(2, "Hleb", 50);
    Expect(kEnq, kReady);
    Identity();
    Expect(AdminIn(), Ok());
    Held();
    Expect(Frame("$t"), Totals());
    Expect(Out(), Ok());
    Expect(kDle, kReady);
    Expect(KasirIn(), Ok());
    Expect(Frame("*w"), Ok());
    Expect(Frame("*t"), Refusal(51));
    Expect(Out(), Ok());
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}), "PFI;F;1;Fiskalni isecak nije zapocet");
    Played();
}

TEST_F(Receipt, RefusedKasirLogInSellsNothing) {
    Article(2, "Hleb", 50);
    Expect(kEnq, kReady);
    Identity();
    Expect(AdminIn(), Ok());
    Held();
    Expect(Frame("$t"), Totals());
    Expect(Out(), Ok());
    Expect(kDle, kReady);
    Expect(KasirIn(), Refusal(104));
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}), "PFI;F;1;Fiskalni isecak nije zapocet");
    Played();
}

TEST_F(Receipt, PaperWaitIsBounded) {
    device_->settings.paperWait = std::chrono::seconds(3);
    Article(2, "Hleb", 50);
    Expect(kEnq, kReady);
    Identity();
    Expect(AdminIn(), Ok());
    Held();
    Expect(Frame("$t"), Totals());
    Expect(Out(), Ok());
    for (int i = 0; i < 4; ++i) Expect(kDle, "\x02");
    Expect(KasirIn(), Refusal(12));
    const MonoTime start = clock_->Mono();
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}), "PFI;F;1;Fiskalni isecak nije zapocet");
    EXPECT_LT(clock_->Mono() - start, std::chrono::seconds(5));
    Played();
    // The paper out is one notice that does not hold the work, however
    // often the wait finds it.
    EXPECT_EQ(BoxTexts().size(), 1u);
}

TEST_F(Receipt, RefusedArticleEndsTheReceipt) {
    Expect(kEnq, kReady);
    Identity();
    Expect(AdminIn(), Ok());
    Free(2);
    Expect(Program(2, "Hleb", "5000", 2), Refusal(110));
    Expect(Out(), Ok());
    const std::string answer = F({"PRO;A1;Hleb;2;1;50", "PRO;B1;Voda;2;1;40"});
    EXPECT_EQ(answer.rfind("PFI;F;1;Arikal nije moguce upisati u FP, {A1, Hleb", 0), 0u) << answer;
    Played();
    EXPECT_EQ(Note(1), "FpPluAdd = ERROR");
    EXPECT_EQ(Note(2), "");
}

TEST_F(Receipt, RefusedBeforeAnythingIsStoredOrSent) {
    struct Case {
        std::vector<std::string> lines;
        const char* answer;
    } cases[] = {
        {{"INF;a"}, "PFI;F;Broj stavki na fiskalnom isecku je 0"},
        {{"INF", "PRO;1;A;1;1;1"}, "PFI;F;Nevalidan broj parametara:{INF}"},
        {{"PRO;1;Kiwi;1;1;1", "PRO;1;A;1"}, "PFI;F;Nedozvoljeni karakteri u nazivu 'QqWwXxYy':{PRO, 1, Kiwi, 1, 1, 1}"},
        {{"PRO;Qx;Sok;1;1;1", "PRO;1;A;1"}, "PFI;F;Nevalidan broj parametara:{PRO, 1, A, 1}"},
        {{"PRO;1;Sok;1;abc;1"}, "PFI;F;Nevalidan iznos:{PRO, 1, Sok, 1, abc, 1}"},
        {{"PRO;1;Sok;1;1;1000000"}, "PFI;F;Nevalidan iznos:{PRO, 1, Sok, 1, 1, 1000000}"},
        {{"PRO;1;Sok;1;1;1", "UPL;45,50;0;0"}, "PFI;F;Nevalidan iznos:{UPL, 45,50, 0, 0}"},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.lines), c.answer);
    EXPECT_TRUE(line_.writes.empty());
    EXPECT_EQ(Get("select count(*) from racun;").Num(), 0);
}

TEST_F(Receipt, OneNameAtTwoPricesIsStoredButNotSold) {
    Expect(AdminIn(), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(F({"PRO;1;Sok;1;1;10", "PRO;1;Sok;1;1;12"}),
              "PFI;F;1;Fisklani blok sadrzi iste artikle sa razlicitim cenama");
    Played();
}

using Reports = BingoLine;

TEST_F(Reports, CrossSectionStoresTheTotalsReadBefore) {
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t15\t10\t30\n"));
    Expect(Frame("$t"), Frame("$t", "12345\t0\t0\t0\t0\t0\t0\t0\t500\n"));
    Expect(Frame("#z", "1\xFE"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("IZP", 7), "IZP;T;20240315;10:30:00;0;128.45;0;0;0;123.45;0.00;0.00;0.00;0.00;0.00;0.00;0.00;5.00");
    Played();
    EXPECT_EQ(Get("select tip||'/'||trs_id||'/'||iznos from izv;").Str(), "P/7/128.45");
    EXPECT_EQ(Get("select count(*) from izv_promet;").Num(), 9);
}

TEST_F(Reports, DailyNotMadeOrRefusedStoresNothing) {
    // Totals that could not be read: no report at all.
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t15\t10\t30\n"));
    Expect(Frame("$t"), "\x1BP$tZZ\x1B\\");
    Expect(Frame("$t"), "\x1BP$tZZ\x1B\\");
    Expect(Out(), Ok());
    EXPECT_EQ(K("IZD"), "IZD;F;Dnevni izvestaj neuspesno izveden");
    // The device refuses the report.
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t15\t10\t30\n"));
    Expect(Frame("$t"), Frame("$t", "0\t0\t0\t0\t0\t0\t0\t0\t0\n"));
    Expect(Frame("#z", "0\xFE"), Refusal(102));
    Expect(Out(), Ok());
    EXPECT_EQ(K("IZD"), "IZD;F;Dnevni izvestaj neuspesno izveden");
    Played();
    EXPECT_EQ(Get("select count(*) from izv;").Num(), 0);
}

TEST_F(Reports, PeriodAndArticles) {
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t15\t10\t30\n"));
    Expect(Frame("#o", "1\xFE" "24\xFE" "03\xFE" "05\xFE" "24\xFE" "03\xFE" "10\xFE"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("IZR;20240305;20240310"), "IZR;T");
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t15\t10\t31\n"));
    Expect(Frame("#a", "5\xFE" "1\xFE"), Refusal(41));
    Expect(Out(), Ok());
    EXPECT_EQ(K("IZA"), "IZA;F;Izvestaj artikala neuspesno izveden");
    EXPECT_EQ(K("IZR;2024030;20240310"), "IZR;F;Periodicni izvestaj neuspeno izveden");
    Played();
    EXPECT_EQ(Get("select tip||'/'||napomena from izv;").Str(), "R/Za period 05.03.2024 do 10.03.2024");
}

}  // namespace
}  // namespace tervan::bingotest
