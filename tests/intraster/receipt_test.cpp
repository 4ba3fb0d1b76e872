// The DP25 fiscal receipt, request by request.
#include "dp25_fixture.h"

namespace tervan::dp25test {
namespace {

const std::string kStatus = "X";
// The subtotal of a receipt of one Hleb (tax group 2) at 50.00.
const std::string kHleb = "5000,0,0,5000,0,0,0,0,0,0";
std::string Name22(const std::string& n) { return n + std::string(22 - n.size(), ' '); }

TEST_F(Dp25Line, ReceiptProgramsArticlesPrintsPaysAndChecks) {
    // A fresh database: no device recorded for the mirror, so the device's
    // table is read (empty here) before its articles are programmed.
    Sql("delete from artikli_owner;");
    Expect({
        Who(),
        {107, "I", "P"},
        {107, "F", "F"},
        // Each new article's PLU is asked for first: the device holds none there.
        {107, "R2", "F"},
        {107, "P\xC4" "2,50.00," + Name22("Hleb beli"), "P"},
        {107, "R3", "F"},
        {107, "P\xC0" "3,99.90," + Name22("Mleko"), "P"},
        {74, kStatus, ""},
        {76, "T", "0,0,0,0"},
        {65, "4", "P,0,0,0"}, {48, "1;1,1", "1,1"},
        {74, kStatus, ""},
        {52, "S+2*2.000", "P,10000"},
        {74, kStatus, ""},
        {52, "S+3*2.500", "P,34975"},
        {74, kStatus, ""},
        {52, "S-2*1.000", "P,29975"},
        {51, "1", "29975,24975,0,5000,0,0,0,0,0,0"},
        {53, "D100.00", "P,19975"},
        {53, "P250.00", "P,-5025"},
        {56, "", "1,1"},
        {74, kStatus, ""},
        {76, "T", "0,0,0,0"},
    });
    const std::string answer = F({"INF;Kupac", "INF;a;b;c;d;e;f", "PRO;100;  Hleb   beli ;2;2;50",
                                  "PRO;200;Mleko;0;2.5;99.9", "PRO;100;Hleb beli;2;-1;50", "UPL;250;0;100"});
    Sent();
    EXPECT_EQ(answer, "PFI;T;1");
    EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1");
    EXPECT_EQ(Get("select group_concat(napomena, '|') from (select napomena from racun_stav order by stav);").Str(),
              "FpPluAdd = OK Prodaja = OK|FpPluAdd = OK Prodaja = OK|FpPluAdd = OK Prodaja = OK");
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 2);
}

TEST_F(Dp25Line, ReceiptInPaymentsAndRefusedLines) {
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '1', 'Hleb', 2, 50), (3, '2', 'So', 2, 30);");
    // No payment line: the amount due in cash; a refused line keeps T with a note.
    Expect({
        Who(),
        {74, kStatus, ""},
        {76, "T", "0,0,0,0"},
        {65, "4", "P,0,0,0"}, {48, "1;1,1", "1,1"},
        {74, kStatus, ""},
        {52, "S+2", "P,5000"},
        {74, kStatus, ""},
        {52, "S+3*3.000", "", kSyntax},
        // The receipt is still open, and the device holds the article the
        // mirror gives the line: the refusal is the line's own.
        {76, "T", "1,1,5000,0"},
        {107, "R3", "P,3,\xC4,30.00,0.000,0,So"},
        {51, "1", kHleb},
        {53, "P50.00", "P,0"},
        {56, "", ""},
        {74, kStatus, ""},
        {76, "T", "0,0,0,0"},
    });
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "PRO;2;So;2;3;30"}),
              "PFI;T;1;Sa automatskim gotovinskim placanjem od 50.00 dinara;Stavke koje uredjaj nije prihvatio: 2");
    Sent();
    EXPECT_EQ(Get("select napomena from racun_stav where broj=1 and stav=2;").Str(), " Prodaja = ERROR");

    // Payments of nothing: cash added; a card above the amount due pays what
    // is due (no change is given against a card).
    Expect({{74, kStatus, ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;1,1", ""}, {74, kStatus, ""}, {52, "S+2", ""},
            {51, "1", kHleb}, {53, "P50.00", ""}, {56, "", ""}, {74, kStatus, ""}, {76, "T", "0,0,0,0"}});
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;0;0;0"}, 2), "PFI;T;2;Sa automatskim dodavanjem gotovine od 50.00 dinara");
    Sent();
    Expect({{74, kStatus, ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;1,1", ""}, {74, kStatus, ""}, {52, "S+2", ""},
            {51, "1", kHleb}, {53, "D50.00", ""}, {56, "", ""}, {74, kStatus, ""}, {76, "T", "0,0,0,0"}});
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;0;0;80"}, 3), "PFI;T;3");
    Sent();
    // Payments of 0 or less are never sent; the close counts once the device
    // shows no receipt open.
    Expect({{56, "", ""}, {76, "T", "0,0,0,0"}});
    EXPECT_EQ(K("FTP;0;-5;0"), "FTP;T");
    Sent();
    // A card above what the open receipt still has due pays what is due.
    Expect({{76, "T", "1,1,5000,0"}, {53, "D50.00", ""}, {56, "", ""}, {76, "T", "0,0,0,0"}});
    EXPECT_EQ(K("FTP;0;0;80"), "FTP;T");
    Sent();
}

TEST_F(Dp25Line, AReceiptAlreadyOpenInTheDeviceIsSettledBeforeANewOne) {
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '1', 'Hleb', 2, 50);");
    // Held open from before: closed in cash with the box, then the new one prints alone.
    Expect({Who(), {74, kStatus, ""}, {76, "T", "1,4,12000,0"}, {76, "T", "1,4,12000,0"}, {53, "P120.00", ""}, {56, "", ""},
            {76, "T", "0,0,0,0"}, {65, "4", "P,120,0,0"}, {65, "4", "P,120,0,0"}, {48, "1;1,1", ""}, {74, kStatus, ""}, {52, "S+2", ""},
            {51, "1", kHleb}, {53, "P50.00", ""}, {56, "", ""}, {74, kStatus, ""}, {76, "T", "0,0,0,0"}});
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;1");
    Sent();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_NE(boxes_->Boxes()[0].text.find("120"), std::string::npos);
    // One that stays open: nothing new is opened.
    Expect({{74, kStatus, ""}, {76, "T", "1,4,12000,0"}, {76, "T", "1,4,12000,0"}, {53, "P120.00", "", kSyntax}});
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}, 2), "PFI;F;2;Uredjaj vec ima otvoren fiskalni isecak, novi nije zapocet");
    Sent();
    EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(),
              "F;2;Uredjaj vec ima otvoren fiskalni isecak, novi nije zapocet");
    // Refused for another reason: not begun, nothing sold.  The device did
    // not answer its last question (unscripted): it is asked who it is.
    Expect({Who(), {74, kStatus, ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;1,1", "", kSyntax}});
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}, 3), "PFI;F;3;Fiskalni isecak nije zapocet");
    Sent();
}

TEST_F(Dp25Line, ReceiptFailuresBeforePrinting) {
    struct Case {
        std::vector<std::string> lines;
        std::string answer;
    } cases[] = {
        {{"INF;a", "UPL;1;0;0"}, "PFI;F;Broj stavki na fiskalnom isecku je 0"},
        // A refused line is answered as it was written.
        {{"PRO;1;Hleb;2;1"}, "PFI;F;Nevalidan broj parametara:PRO;1;Hleb;2;1"},
        {{"PRO;1;Hleb;2;1;50", "UPL;1;2"}, "PFI;F;Nevalidan broj parametara:UPL;1;2"},
        {{"INF;a", "PRO; 1 ; Hleb ;2;1;50;x "}, "PFI;F;Nevalidan broj parametara:PRO; 1 ; Hleb ;2;1;50;x "},
        {{"PRO;1;Hleb;2;1;45,50"}, "PFI;F;Nevalidan broj:PRO;1;Hleb;2;1;45,50"},
        {{"PRO;1;Hleb;2;1;89.90", "PRO;1;Hleb;2;1;91"},
         "PFI;F;1;Fisklani blok sadrzi iste artikle sa razlicitim cenama"},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.lines), c.answer);
    EXPECT_EQ(line_->written, "");
    // A new article the device refuses stops the receipt before anything is printed.
    Expect({Who(), {107, "R2", "F"}, {107, "P\xC4" "2,50.00," + Name22("Hleb"), "F"}});
    EXPECT_EQ(F({"PRO;7;Hleb;2;1;50", "PRO;8;So;2;1;30"}),
              "PFI;F;2;Arikal nije moguce upisati u FP, {7, Hleb" + std::string(18, ' ') + ", 2, 50.0}");
    Sent();
}

TEST_F(Dp25Line, PaperWaitIsBounded) {
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '1', 'Hleb', 2, 50);");
    // Paper out on every poll: one poll each half second for five minutes.
    const int polls = static_cast<int>(TDp25::kPaperWait / Millis(500)) + 1;
    std::vector<Ex> ex(static_cast<size_t>(polls), Ex{74, kStatus, "", kPaperOut});
    Expect({Who()});
    Expect(ex);
    const MonoTime start = clock_->Mono();
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50"}), "PFI;F;1;Nema papira, fiskalni isecak nije zapocet");
    Sent();
    EXPECT_EQ(line_->writes.size(), static_cast<size_t>(polls) + 1);
    EXPECT_EQ(std::chrono::duration_cast<Millis>(clock_->Mono() - start), TDp25::kPaperWait);
    // The first poll showed "Nema papira", the others were quiet.
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes().back().text, "Fiskalni printer:\r\n(30) Nema papira");
}

TEST_F(Dp25Line, PaperComingBackLetsTheReceiptGoOn) {
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '1', 'Hleb', 2, 50);");
    Expect({Who(), {74, kStatus, "", kPaperOut}, {74, kStatus, "", kPaperOut}, {74, kStatus, ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;1,1", ""},
            {74, kStatus, ""}, {52, "S+2", ""}, {51, "1", kHleb}, {53, "P50.00", ""},
            {56, "", ""}, {74, kStatus, ""}, {76, "T", "0,0,0,0"}});
    EXPECT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;1");
    Sent();
}

}  // namespace
}  // namespace tervan::dp25test
