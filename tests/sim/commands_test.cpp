// The simulated device's commands, text in -> exact answer out.
#include "sim_fixture.h"

namespace tervan::simtest {
namespace {

class Commands : public SimDevice {
protected:
    void SetUp() override {
        SimDevice::SetUp();
        ASSERT_EQ(K("ATA"), "ATA;T");
        Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '100', 'Hleb', 2, 45.5);");
        Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (3, 'O''K', 'Sok', 1, 120);");
        Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (4, 'D', 'Dva A', 0, 1);");
        Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (5, 'D', 'Dva B', 0, 2);");
    }
};

TEST_F(Commands, EveryWordAnswersExactly) {
    struct Case {
        const char* text;
        const char* answer;
    };
    const Case cases[] = {
        {"ACI;#1", "ACI;T;1;000000;**** TEST ARTIKAL ****;3;1.0"},
        {"ACI;100", "ACI;T;2;100;Hleb;2;45.5"},
        {"ACI; 100 ", "ACI;T;2;100;Hleb;2;45.5"},
        {"ACI;O'K", "ACI;T;3;O'K;Sok;1;120.0"},
        {"ACI;#99", "ACI;F;Nevalidna sifra artikla"},
        {"ACI;#abc", "ACI;F;Nevalidna sifra artikla"},
        {"ACI;D", "ACI;F;Nevalidna sifra artikla"},  // a code two articles share
        {"ACI;nema", "ACI;F;Nevalidna sifra artikla"},
        {"ACI", "ACI;F;Nevalidan broj parametara"},
        {"ACI;100;", "ACI;F;Nevalidan broj parametara"},
        {"FTS", "FTS;F;Nema otvorenih fiskalnih isecaka"},
        {"FTP;100;0;0", "FTP;T"},
        {"FTP;100;0", "FTP;F;Nevalidan broj parametara"},
        {"IZR;20240101;20240131", "IZR;T"},
        {"IZR;20240101", "IZR;F;Nevalidan broj parametara"},
        {"IZR;20240131;20240131", "IZR;T"},
        // A period of a day that does not exist, or that ends before it starts.
        {"IZR;20240230;20240301", "IZR;F;Periodicni izvestaj neuspeno izveden"},
        {"IZR;20240101;2024013", "IZR;F;Periodicni izvestaj neuspeno izveden"},
        {"IZR;20240201;20240131", "IZR;F;Periodicni izvestaj neuspeno izveden"},
        {"IZR;;", "IZR;F;Periodicni izvestaj neuspeno izveden"},
        {"IZA", "IZA;T"},
        {"IZA;1;2;3", "IZA;T"},
        {"OTF", "OTF;T"},
        {"EKR;red 1;red 2", "EKR;T"},
        {"EKR;red 1", "EKR;F;Nevalidan broj parametara"},
        {"DEP;100", "DEP;T"},
        {"DEP;+100\r\n", "DEP;T"},  // the line break of a file's last line
        {"DEP;0", "DEP;T"},
        {"DEP;1a\r\n", "DEP;F;0;0;0"},  // no number: refused in the answer's shape
        {"DEP", "DEP;F;Nevalidan broj parametara"},
        {"FDT", "FDT;T;20240315;10:00:00"},
        {"FDT;x", "FDT;T;20240315;10:00:00"},
        {"FPI", "FPI;T;999999999;XX999999"},
        {"FPI", "FPI;T;999999999;XX999999"},
        {"VRE;L", "VRE;T"},
        {"VRE", "VRE;F;Nevalidan broj parametara"},
        {"ROL;1;2", "ROL;T"},
        {"ROL;1", "ROL;F;Nevalidan broj parametara"},
        {"FDI", "FDI;F;Komanda nije dovrsena"},
        {"FDI;1;2", "FDI;F;Komanda nije dovrsena"},
        {"aci;100", "aci;F;Komanda nije deklarisana"},
        {"", ";F;Komanda nije deklarisana"},
        {"XYZ;1", "XYZ;F;Komanda nije deklarisana"},
        // The line break stays in the word, which is echoed on one line.
        {"FDT\r\n", "FDT  ;F;Komanda nije deklarisana"},
        {"ABR", "ABR;F;Nevalidan broj parametara"},
        {"ABR;100;", "ABR;F;Nevalidan broj parametara"},
        {"ABR;nema", "ABR;F;Brisanje artikla neuspesno izvedeno"},
        {"ABR;D", "ABR;F;Brisanje artikla neuspesno izvedeno"},
        {"ABR;#99", "ABR;T"},  // a PLU nobody has: nothing deleted, still success
    };
    for (const Case& c : cases) EXPECT_EQ(K(c.text), c.answer) << "command: " << c.text;
    // A line of a million separators is counted, not split into as many
    // fields: refused by a word of fixed fields, read to its fourth by one
    // of any count.
    const std::string many(1 << 20, ';');
    EXPECT_EQ(K("EKR" + many + "x"), "EKR;F;Nevalidan broj parametara");
    EXPECT_EQ(K(" IZA " + many), "IZA;T");
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 5);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Commands, KindsOtherThanACommand) {
    EXPECT_EQ(device_->Exec(Value(0), "N", "bilo koji tekst"), "T");
    EXPECT_EQ(device_->Exec(Value(0), "N", ""), "T");
    EXPECT_EQ(device_->Exec(Value(0), "X", "abc"), "Tip=X;Data=abc;Nepoznata struktura");
    EXPECT_EQ(device_->Exec(Value(0), "k", "FDT"), "Tip=k;Data=FDT;Nepoznata struktura");
    EXPECT_EQ(device_->Exec(Value(0), "", ""), "Tip=;Data=;Nepoznata struktura");
}

TEST_F(Commands, ArticleListAndDeletion) {
    const std::string all = K("ACS;ignored");
    EXPECT_EQ(all,
              "ACS;T;1;000000;**** TEST ARTIKAL ****;3;1.0\r\n"
              "ACS;T;2;100;Hleb;2;45.5\r\n"
              "ACS;T;3;O'K;Sok;1;120.0\r\n"
              "ACS;T;4;D;Dva A;0;1.0\r\n"
              "ACS;T;5;D;Dva B;0;2.0\r\n");

    EXPECT_EQ(K("ABR;O'K"), "ABR;T");
    EXPECT_EQ(K("ACI;#3"), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(K("ABR;#2"), "ABR;T");
    EXPECT_EQ(Column("select plu from artikli order by plu;"), (std::vector<std::string>{"1", "4", "5"}));

    // Deleting all spares the test article, and takes rows left at PLU 0.
    Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (0, 'Z', 'Nula', 0, 1);");
    EXPECT_EQ(K("ABS"), "ABS;T");
    EXPECT_EQ(Column("select plu from artikli;"), std::vector<std::string>{"1"});

    Run("delete from artikli;");
    EXPECT_EQ(K("ACS"), "ACS;F;Baza artikala prazna");
    EXPECT_EQ(K("ABS"), "ABS;T");
}

TEST_F(Commands, APluOfEndlessDigitsNamesNoArticle) {
    // Too many digits for a number: no PLU, so neither the row left at PLU 0
    // nor any other is read or deleted.
    Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (0, 'Z', 'Nula', 0, 1);");
    const std::string endless = "#" + std::string(400, '9');
    EXPECT_EQ(K("ACI;" + endless), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(K("ABR;" + endless), "ABR;F;Brisanje artikla neuspesno izvedeno");
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 6);
}

TEST_F(Commands, TestArticleTwiceIsOneRowAndNoError) {
    EXPECT_EQ(K("ATA"), "ATA;T");
    EXPECT_EQ(Get("select count(*) from artikli where plu=1;").Int(), 1);
    EXPECT_TRUE(boxes_->Boxes().empty());
    // A foreign article holding the test article's name is a real refusal.
    Run("delete from artikli where plu=1;");
    Run("insert into artikli (plu, sifra, naziv, tarifa, cena) values (9, 'X', '**** TEST ARTIKAL ****', 1, 5);");
    EXPECT_EQ(K("ATA"), "ATA;F;Dodavanje test artikla neuspesno izvedeno");
}

TEST_F(Commands, TrafficIndicatorsAndPauseAroundEachExec) {
    std::vector<std::string> seen;
    device_->SetTx = Value::Block([&](const std::vector<Value>& a) {
        seen.push_back(std::string("tx") + (a.at(0).Log() ? "+" : "-"));
        return Value();
    });
    device_->SetRx = Value::Block([&](const std::vector<Value>& a) {
        seen.push_back(std::string("rx") + (a.at(0).Log() ? "+" : "-"));
        return Value();
    });
    const MonoTime before = clock_->Mono();
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(seen, (std::vector<std::string>{"tx+", "tx-", "rx+", "rx-"}));
    EXPECT_EQ(clock_->Mono() - before, Millis(10));
}

TEST_F(Commands, WorksBeforeOpenAndAfterClose) {
    EXPECT_TRUE(device_->Close());
    EXPECT_TRUE(device_->Close());
    EXPECT_EQ(K("FPI"), "FPI;T;999999999;XX999999");
    EXPECT_TRUE(device_->Open());
    EXPECT_TRUE(device_->Open());
    EXPECT_TRUE(device_->lConnected);
}

}  // namespace
}  // namespace tervan::simtest
