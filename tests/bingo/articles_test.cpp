// The article table on a scripted line: reading, walking, deleting, and
// the mirror in table artikli.
#include "bingo_fixture.h"

namespace tervan::bingotest {
namespace {

class Articles : public BingoLine {
protected:
    // A "$b" reply: name, a text, price in para, tax group, eight unused
    // numbers, the article's PLU and the next one.
    std::string Article(const std::string& name, int para, int tax, int plu, int next) {
        std::string data = device_->FormatTxt(name, "CP_852", "CP_FPR_CYR") + "\tx\t" + std::to_string(para) + "\t" +
                           std::to_string(tax) + "\t";
        for (int i = 0; i < 8; ++i) data += "0\t";
        return Frame("$b", data + std::to_string(plu) + "\t" + std::to_string(next) + "\n");
    }
    void Row(int plu, const std::string& code, const std::string& name, int tax, double price) {
        ASSERT_GT(SQAPPEND(oSq(), "artikli", {"plu", "sifra", "naziv", "tarifa", "cena"},
                           {Value(plu), Value(code), Value(name), Value(tax), Value::Number(price, 2)}),
                  0);
    }
    // "ACS" asks who the device is before the first reading of its table.
    void WhoIsIt() {
        Expect(AdminIn(), Ok());
        Expect(Frame("$s"), Frame("$s", "a\tb\tc\td\te\tf\t101234567\t\xD1\xD2" "12345\ti\n"));
        Expect(Out(), Ok());
    }
    std::string Names() {
        std::string out;
        auto t = SQUSE(oSq(), Value("select plu, sifra, naziv from artikli order by plu;"));
        for (; !t->Empty() && !t->Eof(); t->Skip())
            out += NTRIM(t->Get(Value("plu"))) + ":" + t->Get(Value("sifra")).Str() + ":" +
                   TrimBlanks(t->Get(Value("naziv")).Str()) + " ";
        SQCLOSE(t);
        return out;
    }
};

TEST_F(Articles, ReadOne) {
    Expect(AdminIn(), Ok());
    Expect(Frame("$b", "5\t"), Article("Mleko", 12550, 2, 5, 7));
    Expect(Out(), Ok());
    EXPECT_EQ(K("ACI; #5 "), "ACI;T;5;;Mleko           ;2;125.5");
    // No PLU, or a code that names no row: nothing is sent, not even a log-in.
    EXPECT_EQ(K("ACI;#0"), "ACI;F;Nevalidna sifra artikla");
    EXPECT_EQ(K("ACI;X12"), "ACI;F;Nevalidna sifra artikla");
    // A reply for PLU 0 stores nothing.
    Expect(AdminIn(), Ok());
    Expect(Frame("$b", "6\t"), Article("", 0, 0, 0, 0));
    Expect(Out(), Ok());
    EXPECT_EQ(K("ACI;#6"), "ACI;F;Nevalidna sifra artikla");
    Played();
    EXPECT_EQ(Names(), "5::Mleko ");
}

TEST_F(Articles, DeleteByCode) {
    Row(2, "A1", "Hleb", 2, 50);
    Row(3, "B1", "Voda", 2, 40);
    Row(4, "B1", "Sok", 2, 90);
    EXPECT_EQ(K("ABR;B1"), "ABR;F;Brisanje artikla neuspesno izvedeno");  // two rows: nothing sent
    EXPECT_TRUE(line_.writes.empty());
    Expect(AdminIn(), Ok());
    Expect(Frame("#d", "5\xFE" "2\t"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("ABR;A1"), "ABR;T");
    Expect(AdminIn(), Ok());
    Expect(Frame("#d", "5\xFE" "3\t"), Refusal(20));
    Expect(Out(), Ok());
    EXPECT_EQ(K("ABR;#3"), "ABR;F;Brisanje artikla neuspesno izvedeno");
    Played();
    EXPECT_EQ(Names(), "3:B1:Voda 4:B1:Sok ");
}

TEST_F(Articles, DeleteAllOneLogIn) {
    Row(1, "000000", "Test", 3, 1);
    Row(2, "A", "Hleb", 2, 50);
    Row(3, "B", "Voda", 2, 40);
    // The mirror's rows above PLU 1, under one log-in, nothing read before.
    Expect(AdminIn(), Ok());
    Expect(Frame("#d", "5\xFE" "2\t"), Ok());
    Expect(Frame("#d", "5\xFE" "3\t"), Refusal(20));
    Expect(Out(), Ok());
    EXPECT_EQ(K("ABS"), "ABS;F;Brisanje svih artikala neuspesno izvedeno");
    Played();
    EXPECT_EQ(Names(), "1:000000:Test 3:B:Voda ");
}

TEST_F(Articles, WalkMirrorsTheDeviceTable) {
    Row(2, "A", "Hleb", 2, 50);
    Row(9, "Z", "Stari", 2, 10);
    Row(4, "C", "#DEL#Obrisan", 2, 10);
    WhoIsIt();
    Expect(AdminIn(), Ok());
    Expect(Frame("$b", "0\t"), Article("Hleb", 6000, 2, 2, 5));
    Expect(Frame("$b", "5\t"), Article("Novi", 100, 1, 5, 0));
    Expect(Out(), Ok());
    EXPECT_EQ(K("ACS"), "ACS;T;2;A;Hleb            ;2;60.0\r\nACS;T;5;;Novi            ;1;1.0\r\n");
    Played();
    EXPECT_EQ(Names(), "2:A:Hleb 5::Novi ");
}

TEST_F(Articles, BrokenWalkKeepsTheTable) {
    Row(2, "A", "Hleb", 2, 50);
    Row(9, "Z", "Stari", 2, 10);
    WhoIsIt();
    Expect(AdminIn(), Ok());
    Expect(Frame("$b", "0\t"), Article("Hleb", 6000, 2, 2, 5));
    Expect(Frame("$b", "5\t"), std::vector<std::string>{});
    // A walk cut short is no empty table: it says so.
    EXPECT_EQ(K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
    Played();
    EXPECT_EQ(Names(), "2:A:Hleb 9:Z:Stari ");
    EXPECT_EQ(Get("select cena from artikli where plu=2;").Num(), 50);
    // A walk that comes back to where it was never ends by itself.  The
    // device that fell silent is asked again who it is.
    WhoIsIt();
    Expect(AdminIn(), Ok());
    Expect(Frame("$b", "0\t"), Article("Hleb", 6000, 2, 2, 5));
    Expect(Frame("$b", "5\t"), Article("Novi", 100, 1, 5, 2));
    Expect(Frame("$b", "2\t"), Article("Hleb", 6000, 2, 2, 5));
    Expect(Out(), Ok());
    EXPECT_EQ(K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
    Played();
    EXPECT_EQ(Names(), "2:A:Hleb 9:Z:Stari ");
}

TEST_F(Articles, PriceChangeNeedsTheMirrorRow) {
    EXPECT_FALSE(device_->PluPrc(Value(7), Value(10), false));
    EXPECT_TRUE(line_.writes.empty());
    Row(7, "A", "Hleb", 2, 50);
    std::string fields = "5\xFE" "1\xFE" "7\t" + device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR") +
                         std::string(12, ' ') + "\n0\n1050\t2\xFE";
    for (int i = 0; i < 6; ++i) fields += "0\xFE";
    Expect(Frame("#r", fields + "0\t0\t"), Ok());
    EXPECT_TRUE(device_->PluPrc(Value(7), Value::Number(10.5, 2), false));
    Played();
    EXPECT_EQ(Get("select cena from artikli where plu=7;").Num(), 10.5);
}

TEST_F(Articles, AddedNameIsCutOnTheDeviceOnly) {
    const std::string name = "Cokoladni keks sa";  // 17 characters
    std::string fields = "5\xFE" "0\xFE" "8\t" + device_->FormatTxt(name, "CP_852", "CP_FPR_CYR").substr(0, 16) +
                         "\n0\n250\t2\xFE";
    for (int i = 0; i < 6; ++i) fields += "0\xFE";
    Expect(AdminIn(), Ok());
    Expect(Frame("#r", fields + "0\t0\t"), Refusal(113));
    Expect(Out(), Ok());
    EXPECT_FALSE(device_->PluAdd(Value(8), Value("K"), Value(name), Value(2), Value::Number(2.5, 2), true));
    EXPECT_EQ(Names(), "");
    Expect(AdminIn(), Ok());
    Expect(Frame("#r", fields + "0\t0\t"), Ok());
    Expect(Out(), Ok());
    EXPECT_TRUE(device_->PluAdd(Value(8), Value("K"), Value(name), Value(2), Value::Number(2.5, 2), true));
    Played();
    EXPECT_EQ(Names(), "8:K:" + name + " ");
}

// A port that went away is opened again at the next request, and the device
// behind it is brought to a known state before the request's own commands:
// nobody logged in, and an article programmed after the mirror's last one
// read back.  A port that cannot be opened answers each request at once.
TEST_F(Articles, PortOpenedAgainAtTheNextRequest) {
    Row(2, "A", "Hleb", 2, 50);
    line_.DisConnect();
    line_.connectOk = false;
    EXPECT_EQ(K("FDT"), "FDT;F;COM port se ne moze otvoriti");
    // Each answer keeps its own shape, its field count checked first.
    const std::pair<std::string, std::string> away[] = {
        {"OTF", "OTF;T"},
        {"DEP;100", "DEP;F;0;0;0"},
        {"DEP", "DEP;F;Nevalidan broj parametara"},
        {"ROL;1", "ROL;F;Nevalidan broj parametara"},
        {"ROL;x;1", "ROL;F;Nevalidan broj:x"},
        {"XYZ", "XYZ;F;Komanda nije deklarisana"},
        {"FDI", "FDI;F;Komanda nije dovrsena"},
    };
    for (const auto& [line, answer] : away) {
        line_.DisConnect();
        EXPECT_EQ(K(line), answer);
    }
    line_.DisConnect();
    EXPECT_EQ(device_->Exec(Value(0), "F", "PRO;1;Hleb;2;1;50\r\n"), "PFI;F;COM port se ne moze otvoriti");
    line_.DisConnect();
    EXPECT_EQ(device_->Exec(Value(0), "N", "tekst"), "F");
    EXPECT_TRUE(line_.writes.empty());

    line_.DisConnect();
    line_.connectOk = true;
    // The device asked whether it is there (the clock as "ADMIN"), then the
    // articles after the mirror's last read back.
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t9\t14\t5\n"));
    Expect(Out(), Ok());
    Expect(AdminIn(), Ok());
    Expect(Frame("$b", "3\t"), Article("Sok", 150, 2, 3, 0));
    Expect(Frame("$b", "4\t"), Article("", 0, 0, 0, 0));
    Expect(Out(), Ok());
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t9\t14\t5\n"));
    Expect(Out(), Ok());
    EXPECT_EQ(K("FDT"), "FDT;T;20240309;14:05:00");
    Played();
    EXPECT_EQ(Names(), "2:A:Hleb 3::Sok ");
}

}  // namespace
}  // namespace tervan::bingotest
