// The simulated fiscal receipt: answers, stored rows, line notes and the
// article table it keeps in step.
#include "drivers/common/answers.h"
#include "sim_fixture.h"

namespace tervan::simtest {
namespace {

using Texts = std::vector<std::string>;

class Receipt : public SimDevice {};

TEST_F(Receipt, PaidExactlyIsStoredSoldAndProgrammed) {
    EXPECT_EQ(F({"INF;Kasa 1;Smena 2", "PRO;100;Hleb;2;2;45.5", "UPL;91;0;0"}, 7), "PFI;T;1");

    EXPECT_EQ(Column("select trs_id||'|'||iznos||'|'||gotovina||'|'||napomena from racun;"),
              Texts{"7|91.0|91.0|T;1"});
    EXPECT_EQ(Column("select fp_plu||'|'||fp_cena||'|'||napomena from racun_stav;"),
              Texts{"2|45.5|FpPluAdd = OK Prodaja = OK"});
    // The article gets PLU 2 (1 belongs to the test article) under its
    // name shaped to the device width.
    EXPECT_EQ(Column("select plu||'|'||sifra||'|'||naziv||'|'||tarifa||'|'||cena from artikli;"),
              Texts{"2|100|Hleb                          |2|45.5"});
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Receipt, AnswersByThePayments) {
    struct Case {
        Texts lines;
        std::string answer;
    };
    const Case cases[] = {
        {{"PRO;1;A;1;2;45"}, "PFI;T;1;Sa automatskim gotovinskim placanjem od 90.00 dinara"},
        {{"PRO;1;A;1;2;45", "UPL;50;10;0"}, "PFI;T;1;Sa automatskim dodavanjem gotovine od 30.00 dinara"},
        {{"PRO;1;A;1;2;45", "UPL;100;0;0"}, "PFI;T;1"},
        {{"PRO;1;A;1;2;45", "UPL;0;0;90"}, "PFI;T;1"},
        // Only the first payment line counts.
        {{"PRO;1;A;1;2;45", "UPL;10;0;0", "UPL;80;0;0"}, "PFI;T;1;Sa automatskim dodavanjem gotovine od 80.00 dinara"},
        // Each line is rounded to 2 places before it is added: 0.025 -> 0.03, twice.
        {{"PRO;1;A;1;0.5;0.05", "PRO;2;B;1;0.5;0.05"}, "PFI;T;1;Sa automatskim gotovinskim placanjem od 0.06 dinara"},
        // Whole thousandths times whole hundredths, rounded once: the product
        // of the two doubles lies above .805, the amount is .80.
        {{"PRO;1;Big1;2;26339.579;390054.62"},
         "PFI;T;1;Sa automatskim gotovinskim placanjem od 10273874477.80 dinara"},
        {{"PRO;1;Big1;2;26339.579;390054.62", "UPL;10273874477.80;0;0"}, "PFI;T;1"},
    };
    for (const Case& c : cases) {
        Run("delete from racun; delete from racun_stav; delete from artikli;");
        EXPECT_EQ(F(c.lines), c.answer) << c.lines.back();
        EXPECT_EQ(Get("select napomena from racun;").Str(), c.answer.substr(4));
    }
    // The line at the edge of rounding is stored as it was sold.
    EXPECT_EQ(Column("select iznos from racun_stav union all select iznos from racun;"),
              (Texts{"10273874477.8", "10273874477.8"}));
}

TEST_F(Receipt, RefusedLinesStoreNothing) {
    struct Case {
        Texts lines;
        std::string answer;
    };
    const Case cases[] = {
        {{"INF", "PRO;1;A;1;1;1"}, "PFI;F;Nevalidan broj parametara:INF"},
        {{"INF;a;b;c;d;e", "PRO;1;A;1;1;1"}, "PFI;F;Nevalidan broj parametara:INF,a,b,c,d,e"},
        {{"PRO;1;A;1;1", "INF"}, "PFI;F;Nevalidan broj parametara:PRO,1,A,1,1"},
        {{"PRO;1;A;1;1;1", "UPL;1;0"}, "PFI;F;Nevalidan broj parametara:UPL,1,0"},
        {{"INF;samo zaglavlje", "", "XYZ;1"}, "PFI;F;Broj stavki na fiskalnom isecku je 0"},
        {{}, "PFI;F;Broj stavki na fiskalnom isecku je 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.lines), c.answer);
    // A line of a million fields is refused on its first 32, which the
    // refusal shows.
    std::string many = "PRO", shown = "PRO";
    for (int i = 0; i < (1 << 20); ++i) many += ";x";
    for (int i = 1; i < 32; ++i) shown += ",x";
    EXPECT_EQ(F({many}), "PFI;F;Nevalidan broj parametara:" + shown);
    EXPECT_EQ(Get("select count(*) from racun;").Int(), 0);
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 0);
}

// A number field holding other text or nothing, or a tax group that is no
// whole number from 0 to 8, refuses the receipt before anything is stored.
TEST_F(Receipt, FieldsThatAreNoNumbersRefuseTheReceipt) {
    struct Case {
        Texts lines;
        std::string answer;
    };
    const Case cases[] = {
        {{"PRO;1;A;1;1;45,50"}, "PFI;F;Nevalidan broj:PRO,1,A,1,1,45,50"},
        {{"PRO;1;A;1;abc;1"}, "PFI;F;Nevalidan broj:PRO,1,A,1,abc,1"},
        {{"PRO;1;A;1;12abc;1"}, "PFI;F;Nevalidan broj:PRO,1,A,1,12abc,1"},
        {{"PRO;1;A;1;1;1.2.3"}, "PFI;F;Nevalidan broj:PRO,1,A,1,1,1.2.3"},
        {{"PRO;1;A;1;nan;1"}, "PFI;F;Nevalidan broj:PRO,1,A,1,nan,1"},
        {{"PRO;1;A;1;1; Infinity "}, "PFI;F;Nevalidan broj:PRO,1,A,1,1, Infinity "},
        {{"PRO;1;A;1;1;1", "UPL;45,50;0;0"}, "PFI;F;Nevalidan broj:UPL,45,50,0,0"},
        {{"PRO;1;A;9;1;1"}, "PFI;F;Nevalidna tarifa:PRO,1,A,9,1,1"},
        {{"PRO;1;A;-1;1;1"}, "PFI;F;Nevalidna tarifa:PRO,1,A,-1,1,1"},
        {{"PRO;1;A;B;1;1"}, "PFI;F;Nevalidna tarifa:PRO,1,A,B,1,1"},
        {{"PRO;1;A;2.7;1;1"}, "PFI;F;Nevalidna tarifa:PRO,1,A,2.7,1,1"},
        {{"PRO;1;A;8.5;1;1"}, "PFI;F;Nevalidna tarifa:PRO,1,A,8.5,1,1"},
        {{"PRO;1;A;;1;1"}, "PFI;F;Nevalidna tarifa:PRO,1,A,,1,1"},
        {{"PRO;1;A;1;1;"}, "PFI;F;Nevalidan broj:PRO,1,A,1,1,"},
        {{"PRO;1;A;1; ;1"}, "PFI;F;Nevalidan broj:PRO,1,A,1,,1"},
        {{"PRO;1;A;1;1;1", "UPL;;;2"}, "PFI;F;Nevalidan broj:UPL,,,2"},
        {{"PRO;1;A;1;1;1", "UPL;1;0;\x1A"}, "PFI;F;Nevalidan broj:UPL,1,0, "},  // echoed on one line
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.lines), c.answer);
    EXPECT_EQ(Get("select count(*) from racun;").Int(), 0);
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 0);

    // Blanks around a number or a tax group are no part of it.
    EXPECT_EQ(F({"PRO;1;A; 08 ; 2 ;1", "UPL;0;0;2"}), "PFI;T;1");
    EXPECT_EQ(Get("select tarifa||'|'||kolicina from racun_stav;").Str(), "8|2.0");

    // A line break or an end-of-file byte after the last field is no part of
    // the number.
    EXPECT_EQ(F({"PRO;1;A;1;1;1", "UPL;1;0;0\x1A"}), "PFI;T;2");
    EXPECT_EQ(F({"PRO;1;A;1;1;1\r", "UPL;1;0;0\r\n"}), "PFI;T;3");
}

// Control characters, a NUL among them, reach the database as blanks.
TEST_F(Receipt, ControlCharactersInNamesBecomeBlanks) {
    EXPECT_EQ(F({std::string("PRO;1\x01;Hl\0eb;1;1;1", 18), "UPL;1;0;0"}), "PFI;T;1");
    EXPECT_EQ(Column("select sifra||'|'||trim(naziv) from racun_stav;"), Texts{"1 |Hl eb"});
    EXPECT_EQ(Column("select trim(naziv) from artikli;"), Texts{"Hl eb"});
}

// A header text is stored to its first 256 characters, which is more than
// any device prints of it; the request stays whole in the file log.
TEST_F(Receipt, HeaderTextsAreKeptToTheirFirst256Characters) {
    const std::string text(300, 'k');
    EXPECT_EQ(F({"INF;Kasa 1;" + text, "PRO;1;A;1;1;1", "UPL;1;0;0"}), "PFI;T;1");
    EXPECT_EQ(Column("select info from racun;"), Texts{"{'Kasa 1','" + text.substr(0, 256) + "'}"});
}

TEST_F(Receipt, AmountsBeyondWhatTheNumbersHoldAreRefused) {
    // Quantities, prices and payments so large that their hundredths no
    // longer fit (one of 400 digits is not even finite) are refused before
    // anything is stored, instead of turning into 0 or overflowing sums.
    const std::string endless(400, '9');
    struct Case {
        Texts lines;
        std::string answer;
    };
    const Case cases[] = {
        {{"PRO;1;A;1;" + endless + ";1"}, "PFI;F;Nevalidan iznos:PRO,1,A,1," + endless + ",1"},
        {{"PRO;1;A;1;1;99999999999999999"}, "PFI;F;Nevalidan iznos:PRO,1,A,1,1,99999999999999999"},
        {{"PRO;1;A;1;100000;100000000000"}, "PFI;F;Nevalidan iznos:PRO,1,A,1,100000,100000000000"},
        {{"PRO;1;A;1;1;9999999999999", "PRO;2;B;1;1;9999999999999"},
         "PFI;F;Nevalidan iznos:PRO,2,B,1,1,9999999999999"},
        {{"PRO;1;A;1;1;1", "UPL;99999999999999999;99999999999999999;1"},
         "PFI;F;Nevalidan iznos:UPL,99999999999999999,99999999999999999,1"},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.lines), c.answer);
    EXPECT_EQ(Get("select count(*) from racun;").Int(), 0);
    // The largest amounts that fit still go through.
    EXPECT_EQ(F({"PRO;1;A;1;1;999999999.99", "UPL;999999999.99;0;0"}), "PFI;T;1");
}

// A negative payment or price and a void of more than the receipt sold of
// that article before it are refused before anything is stored.
TEST_F(Receipt, NegativePaymentsAndVoidsWithoutASaleAreRefused) {
    struct Case {
        Texts lines;
        std::string answer;
    };
    const Case cases[] = {
        {{"PRO;1;A20;2;1;10", "UPL;-20;5;20"}, "PFI;F;Nevalidan iznos:UPL,-20,5,20"},
        {{"PRO;1;A20;2;1;-10"}, "PFI;F;Nevalidan iznos:PRO,1,A20,2,1,-10"},
        // An empty field is named as no number, before its neighbours.
        {{"PRO;1;A20;2;1;10", "UPL;-5;;0"}, "PFI;F;Nevalidan broj:UPL,-5,,0"},
        {{"PRO;1;A20;2;-1;10"}, "PFI;F;Storno bez prodaje na isecku:PRO,1,A20,2,-1,10"},
        {{"PRO;1;A20;2;1;10", "PRO;2;B20;2;-1;10"}, "PFI;F;Storno bez prodaje na isecku:PRO,2,B20,2,-1,10"},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.lines), c.answer);
    EXPECT_EQ(Get("select count(*) from racun;").Int(), 0);
    EXPECT_EQ(F({"PRO;1;A20;2;2;10", "PRO;1;A20;2;-1;10", "UPL;0;0;10"}), "PFI;T;1");
}

TEST_F(Receipt, FieldsAreRoundedAndNamesShaped) {
    EXPECT_EQ(F({"PRO; 7 ;  Mleko   1l  ;2;1.23456;99.999", "UPL;1000;0;0"}), "PFI;T;1");
    EXPECT_EQ(Column("select sifra||'|'||naziv||'|'||tarifa||'|'||kolicina||'|'||cena from racun_stav;"),
              Texts{"7|Mleko 1l                      |2|1.235|100.0"});
}

TEST_F(Receipt, CodeAndNameModeCutsToTheWidth) {
    device_ = Drivers().Create("Test_Test", Value(), Value(), Value(), Value("SIFRA NAZIV"));
    EXPECT_EQ(F({"PRO;12345;Vrlo dugacak naziv artikla koji ne staje;1;1;10", "UPL;10;0;0"}), "PFI;T;1");
    EXPECT_EQ(Get("select naziv from artikli;").Str(), "12345 Vrlo dugacak naziv artik");
}

TEST_F(Receipt, NewArticlesGetConsecutivePlus) {
    // With articles up to PLU 7 the next new one gets 8; two new ones in
    // one receipt get 8 and 9; the same article twice is programmed once.
    Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (7, 'S', 'Staro', 1, 5);");
    EXPECT_EQ(F({"PRO;1;Prvi;1;1;10", "PRO;2;Drugi;1;1;20", "PRO;1;Prvi;1;2;10", "UPL;60;0;0"}), "PFI;T;1");
    EXPECT_EQ(Column("select naziv||'='||plu from artikli order by plu;"),
              (Texts{"Staro=7", "Prvi                          =8", "Drugi                         =9"}));
    EXPECT_EQ(Column("select fp_plu||'|'||napomena from racun_stav order by stav;"),
              (Texts{"8|FpPluAdd = OK Prodaja = OK", "9|FpPluAdd = OK Prodaja = OK", "8|FpPluAdd = OK Prodaja = OK"}));
}

TEST_F(Receipt, KnownArticlesAndChangedPrices) {
    // The first receipt programs the article; the second sells it at a new
    // price on two lines: the price is written once for the article, and
    // each line is noted once.
    EXPECT_EQ(F({"PRO;5;Kafa;2;1;100", "UPL;100;0;0"}), "PFI;T;1");
    EXPECT_EQ(F({"PRO;5;Kafa;2;1;120", "PRO;5;Kafa;2;1;120", "UPL;240;0;0"}), "PFI;T;2");
    EXPECT_EQ(Column("select fp_plu||'|'||fp_cena||'|'||napomena from racun_stav where broj=2 order by stav;"),
              (Texts{"2|120.0| FpPluPrice = OK Prodaja = OK", "2|120.0| FpPluPrice = OK Prodaja = OK"}));
    EXPECT_EQ(Column("select plu||'|'||cena from artikli;"), Texts{"2|120.0"});
    // The same article at its current price needs no programming at all.
    EXPECT_EQ(F({"PRO;5;Kafa;2;1;120", "UPL;120;0;0"}), "PFI;T;3");
    EXPECT_EQ(Get("select napomena from racun_stav where broj=3;").Str(), " Prodaja = OK");
}

TEST_F(Receipt, ANameWithAQuote) {
    EXPECT_EQ(F({"PRO;9;Bob's;1;1;10", "PRO;9;Bob's;1;1;10", "UPL;20;0;0"}), "PFI;T;1");
    EXPECT_EQ(Column("select naziv from artikli;"), Texts{"Bob's                         "});
    EXPECT_EQ(Get("select count(*) from racun_stav where fp_plu=2;").Int(), 2);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Receipt, ConflictingLinesAreRefusedBeforeAnythingIsProgrammed) {
    struct Case {
        Texts lines;
        std::string answer;
    };
    const Case cases[] = {
        {{"PRO;1;A;1;1;10", "PRO;1;A;1;1;11"}, "PFI;F;1;Fiskalni blok sadrzi iste artikle sa razlicitim cenama"},
        {{"PRO;1;A;1;1;10", "PRO;2;A;1;1;10"},
         "PFI;F;1;Fiskalni blok sadrzi iste artikle sa razlicitim siframa ili tarifama"},
        {{"PRO;1;A;1;1;10", "PRO;1;A;2;1;10"},
         "PFI;F;1;Fiskalni blok sadrzi iste artikle sa razlicitim siframa ili tarifama"},
    };
    for (const Case& c : cases) {
        Run("delete from racun; delete from racun_stav;");
        EXPECT_EQ(F(c.lines), c.answer);
        // Stored with its answer as the note; nothing programmed or sold.
        EXPECT_EQ(Get("select napomena from racun;").Str(), c.answer.substr(4));
        EXPECT_EQ(Get("select count(*) from artikli;").Int(), 0);
        EXPECT_EQ(Get("select count(*) from racun_stav where napomena<>'';").Int(), 0);
    }
}

TEST_F(Receipt, AnArticleTheTableRefusesIsNotSold) {
    // A trigger stands for a table that refuses the new article.
    Run("create trigger no_new before insert on artikli begin select raise(abort, 'refused'); end;");
    EXPECT_EQ(F({"PRO;1;A;1;1;10", "UPL;10;0;0"}),
              "PFI;F;1;Racun nije moguce izdati, postoji 1 ne sinhronizovan(ih) artikal(a)");
    EXPECT_EQ(Get("select fp_plu||'|'||napomena from racun_stav;").Str(), "0|FpPluAdd = ERROR");
    EXPECT_EQ(Get("select napomena from racun;").Str(),
              "F;1;Racun nije moguce izdati, postoji 1 ne sinhronizovan(ih) artikal(a)");
}

// A payment the device refuses: the receipt is finished in cash before the
// answer (T, naming the cash); one it keeps refusing is asked again until it
// takes it.  Neither answers F for a receipt the device holds.
TEST_F(Receipt, AReceiptWhoseCloseFailedIsNeverLeftOpen) {
    // A trigger stands for a device that does not take the next `n` payments.
    Run("create table refusals (n integer); insert into refusals values (1);"
        "create trigger refused_pay before update of placeno on test_fp when (select n from refusals) > 0 "
        "begin update refusals set n=n-1; select raise(ignore); end;");
    EXPECT_EQ(F({"PRO;1;A;1;1;10", "UPL;10;0;0"}), "PFI;T;1;Sa automatskim gotovinskim placanjem od 10.00 dinara");
    EXPECT_EQ(Get("select count(*) from test_fp where zatvoren=0;").Int(), 0);

    Run("update refusals set n=5;");
    EXPECT_EQ(F({"PRO;1;A;1;1;10", "UPL;10;0;0"}), "PFI;T;2;Sa automatskim gotovinskim placanjem od 10.00 dinara");
    EXPECT_EQ(Get("select count(*) from test_fp where zatvoren=0;").Int(), 0);
}

}  // namespace
}  // namespace tervan::simtest
