// Device commands on a scripted line, byte for byte: the log-in around each
// operation, what a failed log-in skips, and the answers of Exec.
#include "bingo_fixture.h"

#include "base/codepage.h"

namespace tervan::bingotest {
namespace {

using Commands = BingoLine;

TEST_F(Commands, EachOperationLogsInAsItsUser) {
    Expect(AdminIn(), Ok());
    Expect(Frame("*w"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("OTF"), "OTF;T");
    Expect(KasirIn(), Ok());
    Expect(Frame("*d", "1250\t"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("DEP;-12.5"), "DEP;T;0;0;0");
    Expect(KasirIn(), Ok());
    Expect(Frame("*p", "10000\t"), Refusal(60));
    Expect(Out(), Ok());
    EXPECT_EQ(K("DEP;100"), "DEP;F;0;0;0");
    // Nothing to put in: logged in and out, nothing else.
    Expect(KasirIn(), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("DEP;0"), "DEP;F;0;0;0");
    // Called by an operation that is logged in already: the command alone.
    Expect(Frame("*w"), Ok());
    EXPECT_TRUE(device_->OpnDrw(false));
    Played();
}

TEST_F(Commands, FailedLogInSkipsTheCommand) {
    // Refused: nobody is logged in, so there is nothing to log out.
    Expect(AdminIn(), Refusal(104));
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    // A broken reply may hide an accepted log-in, and the device takes no
    // second one: logged out, and in again.  Broken again: logged out,
    // command skipped.
    const std::string broken = "\x1BP*iXX\x1B\\";
    Expect(AdminIn(), broken);
    Expect(Out(), Ok());
    Expect(AdminIn(), Ok());
    Expect(Frame("$p", "1\xFE" "1\xFE"), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("ROL;1;3"), "ROL;T");
    Expect(AdminIn(), broken);
    Expect(Out(), Ok());
    Expect(AdminIn(), broken);
    Expect(Out(), Ok());
    EXPECT_EQ(K("ROL;1;3"), "ROL;F;Komanda neuspesno izvedena");
    // Silent: one wait (the device, which answered before, asked now and
    // then whether it answers at all), one box.
    Expect(KasirIn(), std::vector<std::string>{});
    EXPECT_EQ(K("FTP;10;0;0"), "FTP;F;Zatvaranje isecka neuspesno izvedeno");
    Played();
    EXPECT_EQ(BoxTexts().size(), 5u);
    EXPECT_FALSE(device_->LogIn("kasir"));
    EXPECT_FALSE(device_->LogIn("ADMIN "));
    size_t frames = 0;
    for (const std::string& w : line_.writes) frames += w != "\x05";
    EXPECT_EQ(frames, 11u);
}

TEST_F(Commands, HelloReportsAMissingDeviceInSeconds) {
    Expect(AdminIn(), std::vector<std::string>{});
    const MonoTime start = clock_->Mono();
    EXPECT_FALSE(device_->Hello());
    EXPECT_LT(clock_->Mono() - start, std::chrono::seconds(6));
    Played();
    EXPECT_EQ(BoxTexts().size(), 1u);
    // Afterwards the reply wait is the long one again.
    Expect(Frame("$c"), std::vector<std::string>{});
    EXPECT_FALSE(device_->Message("$c"));
    EXPECT_GT(clock_->Mono() - start, std::chrono::seconds(900));
}

TEST_F(Commands, Clock) {
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t3\t9\t14\t5\n"));
    Expect(Out(), Ok());
    EXPECT_EQ(K("FDT"), "FDT;T;20240309;14:05:00");
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Frame("$c", "24\t13\t9\t4\t5\n"));
    Expect(Out(), Ok());
    const auto c = device_->GetClk(true);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.date.Blank());
    EXPECT_EQ(c.time, "04:05:00");
    Expect(AdminIn(), Ok());
    Expect(Frame("$c"), Ok());
    Expect(Out(), Ok());
    EXPECT_TRUE(device_->Hello());
    Played();
}

TEST_F(Commands, IdentityAndTaxGroupOfTheTestArticle) {
    Expect(AdminIn(), Ok());
    Expect(Frame("#y", "1\xFE" "0\xFE"), Refusal(254));
    Expect(Frame("$v"), Frame("$v", "1\t2\t3\t10100\t5\t6\t7\t8\t9\n"));
    Expect(Frame("$s"), Frame("$s", "a\tb\tc\td\te\tf\t101234567\t\xD1\xD2" "12345\ti\n"));
    Expect(Out(), Ok());
    EXPECT_EQ(K("FPI"), "FPI;T;101234567;ST12345");
    EXPECT_FALSE(device_->lObv);
    // The test article: PLU 1, tax group 1 when not a VAT payer.
    const std::string name = "* TEST ARTIKAL *";
    std::string fields = "5\xFE" "0\xFE" "1\t" + device_->FormatTxt(name, "CP_852", "CP_FPR_CYR") + "\n0\n100\t1\xFE";
    for (int i = 0; i < 6; ++i) fields += "0\xFE";
    fields += "0\t0\t";
    Expect(AdminIn(), Ok());
    Expect(Frame("#r", fields), Ok());
    Expect(Out(), Ok());
    EXPECT_EQ(K("ATA"), "ATA;T");
    EXPECT_EQ(Get("select naziv from artikli where plu=1;").Str(), name);
    Played();
}

TEST_F(Commands, PaperFeedStations) {
    struct Case {
        const char* line;
        std::string fields;  // "" : nothing is sent
        const char* answer;
    } cases[] = {
        {"ROL;2;1", "2\xFE" "0\xFE", "ROL;T"},
        {"ROL;2;2", "0\xFE" "2\xFE", "ROL;T"},
        {"ROL;3;3", "3\xFE" "3\xFE", "ROL;T"},
        {"ROL;2;4", "", "ROL;F;Komanda neuspesno izvedena"},
        {"ROL;1000;3", "", "ROL;F;Komanda neuspesno izvedena"},
    };
    for (const Case& c : cases) {
        if (!c.fields.empty()) {
            Expect(AdminIn(), Ok());
            Expect(Frame("$p", c.fields), Ok());
            Expect(Out(), Ok());
        }
        EXPECT_EQ(K(c.line), c.answer) << c.line;
    }
    Played();
    EXPECT_EQ(line_.writes.size(), 9u);
}

TEST_F(Commands, WithoutDeviceTraffic) {
    EXPECT_EQ(K("EKR;a;b"), "EKR;F;Prikaz na despleju neuspesno izveden");
    EXPECT_EQ(K("VRE;L"), "VRE;F;Komanda neuspesno izvedena");
    EXPECT_EQ(K("FDI"), "FDI;F;Komanda nije dovrsena");
    EXPECT_EQ(K("aci;#1"), "aci;F;Komanda nije deklarisana");
    EXPECT_EQ(K("ACI"), "ACI;F;Nevalidan broj parametara");
    EXPECT_EQ(device_->Exec(Value(0), "N", "text"), "F");
    EXPECT_EQ(device_->Exec(Value(0), "X", "ABC"), "Tip=X;Data=ABC;Nepoznata struktura");
    EXPECT_TRUE(line_.writes.empty());
}

TEST_F(Commands, HeaderLines) {
    std::string fields;
    for (const char* l : {"Radnja", "Ulica 1"}) {
        std::string t = l;
        t.resize(20, ' ');
        fields += device_->FormatTxt(t, "CP_852", "CP_FPR_CYR") + "\n";
    }
    fields += "\n\n\n\n\n";
    for (int i = 0; i < 7; ++i) fields += "0\xFE";
    Expect(AdminIn(), Ok());
    Expect(Frame("#i", fields), Ok());
    Expect(Out(), Ok());
    EXPECT_TRUE(device_->SetAdv({"Radnja", "Ulica 1"}, true));
    Played();
}

TEST_F(Commands, NoOperatorCodeInAnyLog) {
    device_->settings.adminCode = "9182";
    device_->settings.kasirCode = "6403";
    device_->settings.trace = true;
    Expect(Frame("*i", "9182\n"), Refusal(104));
    Expect(Frame("*i", "6403\n"), "\x1BP*i6403\n" "00\x1B\\");
    Expect(Out(), Ok());
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(K("FTP;1;0;0"), "FTP;F;Zatvaranje isecka neuspesno izvedeno");
    Played();
    for (const std::string& l : log_) {
        EXPECT_EQ(l.find("9182"), std::string::npos) << l;
        EXPECT_EQ(l.find("6403"), std::string::npos) << l;
    }
    for (const std::string& b : BoxTexts()) EXPECT_EQ(b.find("9182"), std::string::npos) << b;
}

}  // namespace
}  // namespace tervan::bingotest
