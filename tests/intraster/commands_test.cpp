// The DP25's command words, device commands, article table and reports.
#include "dp25_fixture.h"

#include "core/registry.h"

namespace tervan::dp25test {
namespace {

TEST_F(Dp25Line, WordsTheDp25DoesNotCarryOutSendNothing) {
    struct Case {
        std::string kind, text, answer;
    } cases[] = {
        {"K", "VRE;L", "VRE;F;Komanda neuspesno izvedena"},
        {"K", "VRE;L;", "VRE;F;Nevalidan broj parametara"},
        {"K", "ROL;1;3", "ROL;F;Komanda neuspesno izvedena"},
        {"K", "OTF", "OTF;T"},
        {"K", "FDI", "FDI;F;Komanda nije dovrsena"},
        {"K", "vre;L", "vre;F;Komanda nije deklarisana"},
        {"K", "", ";F;Komanda nije deklarisana"},
        {"K", "ABS ", "ABS ;F;Komanda nije deklarisana"},
        {"K", "FDT", "FDT;T;20240301;10:15:00"},
        {"N", "neki tekst\r\n", "F"},
        {"X", "abc", "Tip=X;Data=abc;Nepoznata struktura"},
        {"k", "FDT", "Tip=k;Data=FDT;Nepoznata struktura"},
    };
    for (const Case& c : cases) EXPECT_EQ(device_->Exec(Value(0), c.kind, c.text), c.answer) << c.text;
    EXPECT_EQ(line_->written, "");
}

TEST_F(Dp25Line, CashInAndOut) {
    // Each movement is one frame, nothing asked before it.
    Expect({{70, "150.00", "P,15000,15000,0"}, {70, "-150.00", "P,0,15000,15000"}, {70, "0.00", "P,0,15000,15000"}});
    EXPECT_EQ(K("DEP;150"), "DEP;T;150.00;150.00;0.00");
    EXPECT_EQ(K("DEP;-150"), "DEP;T;0.00;150.00;150.00");
    // An amount of 0 moves no cash: the device answers its figures.
    EXPECT_EQ(K("DEP;0"), "DEP;T;0.00;150.00;150.00");
    Sent();
    Expect({{70, "20.50", "F,0,0,0", kNotAllowed}});
    EXPECT_EQ(K("DEP;20.5"), "DEP;F;0;0;0");
    Sent();
}

TEST_F(Dp25Line, CustomerDisplay) {
    const std::string blank20(20, ' ');
    Expect({{33, "", ""}});
    EXPECT_EQ(K("EKR;;"), "EKR;T");
    Sent();
    Expect({{35, "Ukupno 12.50" + std::string(8, ' '), ""}});
    EXPECT_EQ(K("EKR;;Ukupno 12.50"), "EKR;T");
    Sent();
    // A line of blanks beside a line of text is sent: it clears its row.
    // (A command line's fields come without their blanks: only a direct
    // call gets here with one.)
    Expect({{47, blank20, ""}, {35, "Hvala" + std::string(15, ' '), ""}});
    EXPECT_TRUE(device_->DspOut("   ", "Hvala"));
    Sent();
    // Latin letters even on a Cyrillic device; cut to 20; "_" stays.
    device_->CpCyr = true;
    Expect({{47, "\xDE" "ar 1234567890123456"}, {35, "_" + std::string(19, ' ')}});
    EXPECT_EQ(K("EKR;\xE6" "ar 12345678901234567890;_"), "EKR;T");
    Sent();
    // A line the device refused is a failure.
    Expect({{47, "A" + std::string(19, ' '), "", kSyntax}});
    EXPECT_EQ(K("EKR;A;"), "EKR;F;Prikaz na despleju neuspesno izveden");
    Sent();
}

TEST_F(Dp25Line, IdentityAndTheTestArticle) {
    const std::string name = "*** TEST ARTIKAL ***  ";
    // Before "FPI": tax group 3 (the letter Ђ, 0x80), also after a receipt
    // asked the device who it is.
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '1', 'Hleb', 2, 50);");
    Expect({Who(), {74, "X", ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;1,1", "", kNotAllowed}});
    F({"PRO;1;Hleb;2;1;50"});
    Sent();
    Sql("delete from artikli;");
    Expect({{107, "P\x80" "1,1.00," + name, "P"}});
    EXPECT_EQ(K("ATA"), "ATA;T");
    Sent();
    EXPECT_EQ(Get("select tarifa from artikli where plu=1;").Int(), 3);
    EXPECT_EQ(Get("select naziv from artikli where plu=1;").Str(), "*** TEST ARTIKAL ***");

    Expect({{90, "1", "DP-25,1.00,01-01-24,IR000001,IDENT,IR10000001"}});
    EXPECT_EQ(K("FPI"), "FPI;T;         ;IR10000001");
    Sent();
    EXPECT_FALSE(device_->lObv);
    Sql("delete from artikli;");
    // After "FPI": tax group 1 (Г, 0xC3).
    Expect({{107, "P\xC3" "1,1.00," + name, "P"}});
    EXPECT_EQ(K("ATA"), "ATA;T");
    Sent();

    // A failed identity request is a failure.
    Expect({{90, "1", "", kSyntax}});
    EXPECT_EQ(K("FPI"), "FPI;F;Komanda neuspesno izvedena");
    Sent();
}

TEST_F(Dp25Line, SettingsGivePasswordAndTaxNumber) {
    {
        auto key = TRegistry::New(Value(TDp25::kDp25Key), Value(true));
        ASSERT_TRUE(key->Status());
        key->SetValue(Value("Lozinka"), Value("7"));
        key->SetValue(Value("Pib"), Value("101234567"));
    }
    Expect({{90, "1", "a,b,c,d,e,FM1"}});
    EXPECT_EQ(K("FPI"), "FPI;T;101234567;FM1");
    Sent();
    // The password goes only into the request; no box or log shows it.
    OwnMirror("101234567");
    Expect({Who(), {74, "X", ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;7,1", "", kNotAllowed}});
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, '1', 'Hleb', 2, 50);");
    F({"PRO;1;Hleb;2;1;50"});
    Sent();
    for (const auto& b : boxes_->Boxes()) EXPECT_EQ(b.text.find("7,1"), std::string::npos);
    {
        // A setting that would change the request's fields is not taken.
        auto key = TRegistry::New(Value(TDp25::kDp25Key), Value(true));
        key->SetValue(Value("Lozinka"), Value(","));
    }
    Expect({{74, "X", ""}, {76, "T", "0,0,0,0"}, {65, "4", "P,0,0,0"}, {48, "1;1,1", "", kNotAllowed}});
    F({"PRO;1;Hleb;2;1;50"});
    Sent();
}

TEST_F(Dp25Line, ArticleNamesInTheDeviceLetters) {
    // Čaj, Latin: DD 61 6A and blanks to 22.
    Expect({{107, "P\xC0" "5,12.50,\xDD" "aj" + std::string(19, ' '), "P"}});
    EXPECT_TRUE(device_->PluAdd(Value(5), Value("77"), Value("\xAC" "aj"), Value(0), Value::Number(12.5, 2)));
    Sent();
    // Ljubav, Cyrillic: Љ у б а в and blanks to 22; read back as "LJubav".
    device_->CpCyr = true;
    const std::string cyr = "\x8A\xF3\xE1\xE0\xE2" + std::string(17, ' ');
    Expect({{107, "P\xC4" "6,3.00," + cyr, "P"}});
    EXPECT_TRUE(device_->PluAdd(Value(6), Value("78"), Value("Ljubav"), Value(2), Value(3)));
    Expect({{107, "R6", "P,6,\xC4,3.00,1.000,300," + cyr}});
    const Value a = device_->PluGet(Value("#6"));
    Sent();
    ASSERT_EQ(a.Len(), 5u);
    EXPECT_EQ(NTRIM(a.At(1)), "6");
    EXPECT_EQ(a.At(2).Str(), "78");
    EXPECT_EQ(a.At(3).Str(), "LJubav" + std::string(16, ' '));  // the device's name, the local code
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 2);
}

TEST_F(Dp25Line, ReadingOneArticleAndTheWholeTable) {
    // PLU 15 that artikli does not know: stored with an empty code.
    Expect({{107, "R15", "P,15,\xC0,99.90,2.000,19980,Mleko, 1l"}});
    EXPECT_EQ(K("ACI;#15"), "ACI;T;15;;Mleko, 1l" + std::string(13, ' ') + ";0;99.9");
    Sent();
    // No request for a code artikli does not hold, nor for "#" and letters.
    EXPECT_EQ(K("ACI;nema"), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(K("ACI;#ab"), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(line_->writes.size(), 1u);

    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (9, '9', 'Staro', 1, 1);");
    // The device is asked who it is before its table is read: the mirror's
    // own, so the codes stay with their PLUs.
    Expect({Who(),
            {107, "I", "P"},
            {107, "F", "P,15,\xC0,99.90,0.000,0,Mleko"},
            {107, "N", "P,16,Z,1.00,0.000,0,Nepoznata"},
            {107, "N", "F"}});
    const std::string all = K("ACS");
    Sent();
    EXPECT_EQ(all, "ACS;T;15;;Mleko" + std::string(17, ' ') + ";0;99.9\r\nACS;T;16;;Nepoznata" +
                       std::string(13, ' ') + ";-1;1.0\r\n");
    EXPECT_EQ(Get("select count(*) from artikli where plu=9;").Int(), 0);

    // A walk that breaks off leaves artikli as it was.
    Expect({{107, "I", "P"}, {107, "F", "P,15,\xC0,99.90,0.000,0,Mleko"}, {107, "N", "", kSyntax}});
    EXPECT_EQ(K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
    Sent();
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 2);

    // A device that never sends its end of table and comes back to an
    // article it gave: the walk ends there, broken, artikli as it was.
    const std::string mleko = "P,15,\xC0,99.90,0.000,0,Mleko";
    const std::vector<Ex> endless = {
        {107, "I", "P"}, {107, "F", mleko}, {107, "N", "P,17,\xC0,5.00,0.000,0,Novo"}, {107, "N", mleko}};
    Expect(endless);
    EXPECT_EQ(K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
    Sent();
    EXPECT_EQ(Get("select group_concat(plu) from (select plu from artikli order by plu);").Str(), "15,16");
    // The same when a receipt finds another device on the port (another
    // fiscal number): nothing is printed on a table not read.
    Expect({{90, "1", "a,b,c,d,e,FM2"}});
    Expect(endless);
    EXPECT_EQ(F({"PRO;15;Mleko;0;1;99.90"}), "PFI;F;1;Artikli uredjaja nisu procitani");
    Sent();
    EXPECT_EQ(Get("select group_concat(plu) from (select plu from artikli order by plu);").Str(), "15,16");
    MirrorOwner owner;
    ASSERT_TRUE(DBMIRROROWNER(owner));
    EXPECT_EQ(owner.fiscalMemory, "FM1");
}

TEST_F(Dp25Line, DeletingSparesTheTestArticle) {
    Sql("insert into artikli (plu, sifra, naziv, tarifa, cena) values (1, '000000', 'Test', 3, 1), "
        "(2, 'a', 'A', 1, 1), (3, 'b', 'B', 1, 1);");
    // The mirror's rows above PLU 1 are deleted, nothing read before.
    Expect({{107, "D2", "P"}, {107, "D3", "F"}});
    EXPECT_EQ(K("ABS"), "ABS;F;Brisanje svih artikala neuspesno izvedeno");
    Sent();
    EXPECT_EQ(Get("select group_concat(plu) from artikli order by plu;").Str(), "1,3");
    Expect({{107, "D3", "P"}});
    EXPECT_EQ(K("ABR;b"), "ABR;T");
    Sent();
    EXPECT_EQ(Get("select count(*) from artikli;").Int(), 1);
}

TEST_F(Dp25Line, CrossSectionAndDailyReports) {
    const std::string report = "7,990,150,250,0,0,0,0,0,0,0";
    Expect({{65, "4", "P,500,300,190"}, {69, "1", report}});
    EXPECT_EQ(K("IZP", 5), "IZP;T;20240301;10:15:00;7;9.90;5.00;3.00;1.90;1.50;2.50;0.00;0.00;0.00;0.00;0.00;0.00;0.00");
    Sent();
    EXPECT_EQ(Get("select tip||','||trs_id||','||bi||','||iznos from izv;").Str(), "P,5,7,9.9");
    EXPECT_EQ(Get("select group_concat(iznos) from (select iznos from izv_placanja order by sifra);").Str(), "5.0,3.0,1.9");

    // The counters request refused, or answered short of the payments: the
    // report would have no payments to answer with, and does not go out.
    Expect({{65, "4", "", kSyntax}});
    EXPECT_EQ(K("IZD", 6), "IZD;F;Dnevni izvestaj neuspesno izveden");
    Sent();
    Expect({{65, "4", "P,500,300"}});
    EXPECT_EQ(K("IZP", 6), "IZP;F;Presek stanja neuspesno izveden");
    Sent();
    // A refused report is a failure and nothing is stored.
    Expect({{65, "4", "P,0,0,0"}, {69, "0", "", kNotAllowed}});
    EXPECT_EQ(K("IZD", 7), "IZD;F;Dnevni izvestaj neuspesno izveden");
    Sent();
    EXPECT_EQ(Get("select count(*) from izv;").Int(), 1);
}

TEST_F(Dp25Line, PeriodAndArticleReports) {
    Expect({{79, "050124,200224", ""}});
    EXPECT_EQ(K("IZR;20240105;20240220", 3), "IZR;T");
    Sent();
    EXPECT_EQ(Get("select napomena from izv where tip='R';").Str(), "Za period 05.01.2024 do 20.02.2024");
    EXPECT_EQ(K("IZR;20240231;20240301"), "IZR;F;Periodicni izvestaj neuspeno izveden");  // no such day
    Expect({{111, "0", ""}});
    EXPECT_EQ(K("IZA", 4), "IZA;T");
    Sent();
    EXPECT_EQ(Get("select count(*) from izv where tip='A' and trs_id=4;").Int(), 1);
}

}  // namespace
}  // namespace tervan::dp25test
