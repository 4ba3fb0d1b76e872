// "Postavka.cfg": the writer's line, both readers with their defaults, and
// the file's code page both ways.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "app/app_support.h"
#include "app/config.h"
#include "base/codepage.h"
#include "base/message.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

// Gives every test its own temporary program folder and its own record of the message boxes shown,
// so that neither files nor boxes carry over from one test to the next.
class Config : public ::testing::Test {
protected:
    std::string File() const { return PostavkaFile(tmp.path().string()); }
    // Writes the bytes as given, with no code page conversion, under the name that File() is
    // expected to yield for the same folder.
    void Put(const std::string& bytes) { test::WriteFile(tmp.path() / "Postavka.cfg", bytes); }

    test::TempDir tmp;
    ScopedRecorder boxes;
};

// The reference settings, in the order of the fields in the line. Port and speed are held as text,
// so a port may also be a device path; the position is a number.
const Postavka kFp550{"Galeb_Fp550", "ANSI", "LAT", "NAZIV", "1", "19200", "TERVAN", "C:\\Tervan", 55};

}  // namespace

TEST_F(Config, WriterLine) {
    EXPECT_EQ(PostavkaLine(kFp550), "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;55");
    // No port chosen, blanks around the folder, position out of range.
    Postavka p = PanelDefaults();
    p.folder = "  /srv/razmena  ";
    p.position = 300;
    // The empty port of the panel's defaults is written as 0, the folder loses its outer blanks
    // and position 300 is cut to 255.
    EXPECT_EQ(PostavkaLine(p), "Test_Test;ANSI;LAT;NAZIV;0;1200;TERVAN;/srv/razmena;255");
}

TEST_F(Config, SavedFileReadsBackByBothReaders) {
    ASSERT_TRUE(PostavkaSave(File(), kFp550));
    EXPECT_EQ(test::ReadFile(tmp.path() / "Postavka.cfg"), "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;55");
    // All nine fields are in the file, so the defaults passed in must not show in the result.
    EXPECT_EQ(PostavkaRead(File(), PanelDefaults()), kFp550);

    auto app = TType::New();
    PostavkaApply(File(), *app);
    EXPECT_EQ(app->Get("PosModel").Str(), "Galeb_Fp550");
    EXPECT_EQ(app->Get("PosUCSet").Str(), "ANSI");
    EXPECT_EQ(app->Get("PosICSet").Str(), "LAT");
    EXPECT_EQ(app->Get("PosNaziv").Str(), "NAZIV");
    // A port made of digits has to arrive as a number; a device path arrives as text, which a
    // later test checks.
    EXPECT_TRUE(app->Get("PosPort").IsNumber());
    EXPECT_EQ(app->Get("PosPort").Int(), 1);
    EXPECT_EQ(app->Get("PosSpeed").Int(), 19200);
    EXPECT_EQ(app->Get("PosFormat").Str(), "TERVAN");
    EXPECT_EQ(app->Get("PosPath").Str(), "C:\\Tervan");
    // Alpha runs against the stored position: the expected values in these tests fit 310 -
    // position, so 55 gives 255 here.
    EXPECT_EQ(app->Get("Alpha").Int(), 255);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(Config, FolderOutsideAsciiKeepsItsLettersBothWays) {
    // "Račun" in code page 852 is stored as Windows-1250 and read back as 852.
    Postavka p = kFp550;
    p.folder = "/srv/Ra\x9Fun \xA6" "ica";
    ASSERT_TRUE(PostavkaSave(File(), p));
    // Looks at the raw bytes because the round trip below would also succeed if neither side
    // converted anything.
    EXPECT_EQ(test::ReadFile(tmp.path() / "Postavka.cfg"), OemToAnsi(PostavkaLine(p)));
    EXPECT_EQ(PostavkaRead(File(), PanelDefaults()).folder, p.folder);
    auto app = TType::New();
    PostavkaApply(File(), *app);
    EXPECT_EQ(app->Get("PosPath").Str(), p.folder);
}

// The home comes from the system in UTF-8: the default folder under it is a
// text of the system (code page 852) and is saved in Windows-1250.
TEST_F(Config, DefaultFolderUnderAHomeOutsideAscii) {
    const char* old = getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string before = old ? old : "";
    // The last letter is written as \x65 because a plain "e" after \x91 would be taken as another
    // digit of the escape.
    setenv("HOME", "/home/\xC4\x90or\xC4\x91\x65", 1);  // "Đorđe" in UTF-8
    Postavka p = PanelDefaults();
    // HOME belongs to the whole process, so it is put back before the first check can end the
    // test. A HOME that was not set is removed again, not left empty.
    if (old) setenv("HOME", before.c_str(), 1); else unsetenv("HOME");
    EXPECT_EQ(p.folder, "/home/\xD1or\xD0" "e/Tervan");  // code page 852
    ASSERT_TRUE(PostavkaSave(File(), p));
    // The semicolons on both sides make the search match the whole field, not a part of a longer
    // path.
    EXPECT_NE(test::ReadFile(tmp.path() / "Postavka.cfg").find(";/home/\xD0or\xF0" "e/Tervan;"), std::string::npos);
    // HOME is already restored here, so the default folder is a different one and the expected
    // text can come from the file alone.
    EXPECT_EQ(PostavkaRead(File(), StartupDefaults()).folder, p.folder);
}

TEST_F(Config, MissingFileGivesEachReadersDefaults) {
    Postavka panel = PostavkaRead(File(), PanelDefaults());
    // With no file the panel's reader returns the defaults it was handed, unchanged.
    EXPECT_EQ(panel, PanelDefaults());
    EXPECT_EQ(panel.model, "Test_Test");
    EXPECT_EQ(panel.folder, DefaultExchangeFolder());

    auto app = TType::New();
    PostavkaApply(File(), *app);
    // Start-up differs from the panel here: model and character set stay empty, port and speed
    // become 0, while format and folder still get usable values.
    EXPECT_EQ(app->Get("PosModel").Str(), "");
    EXPECT_EQ(app->Get("PosUCSet").Str(), "");
    EXPECT_EQ(app->Get("PosPort").Int(), 0);
    EXPECT_EQ(app->Get("PosSpeed").Int(), 0);
    EXPECT_EQ(app->Get("PosFormat").Str(), "TERVAN");
    EXPECT_EQ(app->Get("PosPath").Str(), DefaultExchangeFolder());
    EXPECT_EQ(app->Get("Alpha").Int(), 255);
}

TEST_F(Config, ReadingTable) {
    struct Case {
        const char* name;
        std::string bytes;
        Postavka panel;     // what the panel reader gives
        int startupAlpha;   // Alpha after start-up's reading
    };
    // The folder expected from files that end before the eighth field.
    const std::string home = DefaultExchangeFolder();
    // Semicolon, CR LF and CR all separate fields. Position is held to 55..255: empty or 7 gives
    // 55, 999 gives 255. In the folder split by a semicolon, "C:\Ter" is the eighth field and
    // "van" the ninth, which is no number and so gives 55; the real 55 is a tenth item and is
    // ignored. Eight semicolons make nine empty fields, which count as present and so do not take
    // the defaults, except for the position.
    const Case cases[] = {
        {"one line", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;55", kFp550, 255},
        {"lines ended by CR LF", "Galeb_Fp550\r\nANSI\r\nLAT\r\nNAZIV\r\n1\r\n19200\r\nTERVAN\r\nC:\\Tervan\r\n55\r\n",
         kFp550, 255},
        {"lines ended by CR", "Galeb_Fp550\rANSI\rLAT\rNAZIV\r1\r19200\rTERVAN\rC:\\Tervan\r55", kFp550, 255},
        {"a line end after the last field (nano, vi)", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;55\n",
         kFp550, 255},
        {"a line end after the eighth field", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan\n", kFp550, 255},
        {"blanks around fields", "  Galeb_Fp550 ; ANSI ;LAT ; NAZIV; 1 ;19200 ; TERVAN ;  C:\\Tervan ;   55", kFp550,
         255},
        {"items after the ninth ignored", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;55;x;y", kFp550, 255},
        {"position 255", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;255",
         {"Galeb_Fp550", "ANSI", "LAT", "NAZIV", "1", "19200", "TERVAN", "C:\\Tervan", 255}, 55},
        {"position 100", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;100",
         {"Galeb_Fp550", "ANSI", "LAT", "NAZIV", "1", "19200", "TERVAN", "C:\\Tervan", 100}, 210},
        {"position empty", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;", kFp550, 255},
        {"position below range", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;7", kFp550, 255},
        {"position above range", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;999",
         {"Galeb_Fp550", "ANSI", "LAT", "NAZIV", "1", "19200", "TERVAN", "C:\\Tervan", 255}, 55},
        {"folder split by a semicolon", "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Ter;van;55",
         {"Galeb_Fp550", "ANSI", "LAT", "NAZIV", "1", "19200", "TERVAN", "C:\\Ter", 55}, 255},
        {"empty file", "", PanelDefaults(), 255},
        {"three fields", "Hcp_Flexi;OEM;CYR",
         {"Hcp_Flexi", "OEM", "CYR", "NAZIV", "", "1200", "TERVAN", home, 55}, 255},
        {"eight fields", "Hcp_Flexi;OEM;CYR;SIFRA NAZIV;3;115200;QUENOR;/srv/x",
         {"Hcp_Flexi", "OEM", "CYR", "SIFRA NAZIV", "3", "115200", "QUENOR", "/srv/x", 55}, 255},
        {"empty fields stay empty", ";;;;;;;;",
         {"", "", "", "", "", "", "", "", 55}, 255},
        {"a file of megabytes read to its first 64 KiB",
         "Galeb_Fp550;ANSI;LAT;NAZIV;1;19200;TERVAN;C:\\Tervan;55" + std::string(4 << 20, ';'), kFp550, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.bytes);
        EXPECT_EQ(PostavkaRead(File(), PanelDefaults()), c.panel);
        // A new object for each case, so a value the reader failed to set cannot be hidden by the
        // one before.
        auto app = TType::New();
        PostavkaApply(File(), *app);
        EXPECT_EQ(app->Get("Alpha").Int(), c.startupAlpha);
        // The empty file is the one case where the readers disagree on the model: the panel gives
        // Test_Test, start-up gives "".
        EXPECT_EQ(app->Get("PosModel").Str(), c.bytes.empty() ? "" : c.panel.model);
        EXPECT_EQ(app->Get("PosPath").Str(), c.panel.folder);
    }
}

TEST_F(Config, ShortFileTakesStartupDefaultsForTheRest) {
    Put("Hcp_Flexi;OEM;CYR");
    auto app = TType::New();
    PostavkaApply(File(), *app);
    EXPECT_EQ(app->Get("PosModel").Str(), "Hcp_Flexi");
    EXPECT_EQ(app->Get("PosICSet").Str(), "CYR");
    // The panel's reader fills this same gap with "NAZIV"; start-up leaves it empty.
    EXPECT_EQ(app->Get("PosNaziv").Str(), "");
    EXPECT_EQ(app->Get("PosPort").Int(), 0);
    EXPECT_EQ(app->Get("PosSpeed").Int(), 0);
    EXPECT_EQ(app->Get("PosFormat").Str(), "TERVAN");
    EXPECT_EQ(app->Get("PosPath").Str(), DefaultExchangeFolder());
    EXPECT_EQ(app->Get("Alpha").Int(), 255);

    // "COM3" and "abc" are not numbers and must give 0, not a text passed on to the driver.
    // Position 60 gives Alpha 250.
    Put("Galeb_Fp550;ANSI;LAT;NAZIV;COM3;abc;TERVAN;/srv;60");
    // Applied to the same object on purpose of the check below: Alpha has to change from 255 to
    // 250, so a second reading replaces the values of the first.
    PostavkaApply(File(), *app);
    EXPECT_EQ(app->Get("PosPort").Int(), 0);
    EXPECT_TRUE(app->Get("PosPort").IsNumber());
    EXPECT_EQ(app->Get("PosSpeed").Int(), 0);
    EXPECT_EQ(app->Get("Alpha").Int(), 250);
}

TEST_F(Config, PortGivenAsADevicePathReachesTheDriverAsText) {
    Put("Hcp_Flexi;ANSI;LAT;NAZIV; /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 ;9600;TERVAN;/srv;55");
    auto app = TType::New();
    PostavkaApply(File(), *app);
    // Asserted first, since the path must keep its text type and not be turned into the number 0
    // as "COM3" is.
    ASSERT_TRUE(app->Get("PosPort").IsText());
    EXPECT_EQ(app->Get("PosPort").Str(), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_EQ(app->Get("PosSpeed").Int(), 9600);
    EXPECT_EQ(PostavkaRead(File(), PanelDefaults()).port, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
}

TEST_F(Config, WriterRefusalsAreReported) {
    // A semicolon or a line end inside the folder would be read back as a field separator and
    // shift what follows, so the writer has to refuse it.
    for (const char* folder : {"C:\\a;b", "/srv/a\r\nb", "/srv/a\nb"}) {
        SCOPED_TRACE(folder);
        // Boxes add up within a test; clearing them lets the count below stand for this folder
        // alone.
        boxes->Clear();
        Postavka p = kFp550;
        p.folder = folder;
        EXPECT_FALSE(PostavkaSave(File(), p));
        // Holds because no earlier step of this test has saved a file, which is why the successful
        // save comes after the loop.
        EXPECT_FALSE(fs::exists(tmp.path() / "Postavka.cfg"));
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        EXPECT_EQ(boxes->Boxes()[0].title, "Gre\xE7ka");
    }

    // A folder that cannot be written: reported, and an existing file stays whole.
    boxes->Clear();
    ASSERT_TRUE(PostavkaSave(File(), kFp550));
    // Root is not bound by permission bits, so the save would succeed and the checks would fail.
    if (geteuid() != 0) {
        // Mode 0500 leaves the folder readable but lets no entry in it be created, renamed or
        // removed.
        ASSERT_EQ(chmod(tmp.path().c_str(), 0500), 0);
        Postavka p = kFp550;
        p.model = "Hcp_Flexi";
        EXPECT_FALSE(PostavkaSave(File(), p));
        // Given back before the assertions, so the temporary folder can be cleaned up even when
        // one of them ends the test.
        chmod(tmp.path().c_str(), 0700);
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        EXPECT_NE(boxes->Boxes()[0].text.find("Postavka.cfg"), std::string::npos);
        // Still the first settings, not Hcp_Flexi: the failed save neither emptied nor partly
        // rewrote the file.
        EXPECT_EQ(PostavkaRead(File(), PanelDefaults()), kFp550);
    }
    // A program folder that does not exist.
    boxes->Clear();
    EXPECT_FALSE(PostavkaSave(PostavkaFile((tmp.path() / "nema").string()), kFp550));
    EXPECT_EQ(boxes->Boxes().size(), 1u);
}

// What start-up finds wrong with the file names the file and the field,
// with control characters blanked; a missing file and a usable one are no
// fault, whatever values the device is later given.
TEST_F(Config, StartupNamesTheFileAndTheBadField) {
    // Pairs of a maker and its list of models; the file joins the two with an underscore, as in
    // Galeb_Fp550. The usable file below writes it in lower case and is still accepted, whereas
    // the format "Tervan" is refused for its case.
    const Value drivers = Value::NewArray({
        Value::NewArray({"Test", Value::NewArray({"Test"})}),
        Value::NewArray({"Galeb", Value::NewArray({"Fp550", "Gp100"})}),
    });
    // Messages are in code page 852. The literal is split after \xE7 because the "a" that follows
    // is a hexadecimal digit and would join the escape.
    const std::string named = "Fajl pode\xE7" "avanja " + File();
    // An array, since the text has a zero byte inside it. The case builds its string with sizeof -
    // 1, which keeps that byte and drops the closing one; a string made from the pointer alone
    // would stop at "/srv/", ESC, "[1mr".
    static const char controls[] = "Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;/srv/\x1b[1mr\0;55";
    const struct {
        const char* name;
        // A missing file and an empty one must be told apart: the first is no fault, the second is
        // reported.
        std::optional<std::string> bytes;  // nullopt: no file
        // Compared as a whole, so the wording, the field number and the quoted value are all fixed
        // here. A quoted value is cut to 80 characters followed by "...".
        std::string fault;                 // "" for none
    } cases[] = {
        {"no file", std::nullopt, ""},
        {"a usable file", "galeb_fp550;ANSI;LAT;NAZIV;1;12345;TERVAN;C:\\Tervan;55", ""},
        {"a short file", "Test_Test", ""},
        {"empty", "", named + " je prazan"},
        {"line ends only", "\r\n\r\n", named + " je prazan"},
        {"the format misspelt", "Test_Test;OEM;LAT;NAZIV;0;19200;Tervan;/srv/r;55",
         named + ": polje 7 (format razmene) \"Tervan\" nije poznat format razmene: dozvoljeni su TERVAN, DRAVEL i QUENOR"},
        {"no model", ";OEM;LAT;NAZIV;0;19200;TERVAN;/srv/r;55", named + ": polje 1 (model ure\xD0" "aja) je prazno"},
        {"a model of no maker", "Galeb_Fp999;OEM", named + ": polje 1 (model ure\xD0" "aja) \"Galeb_Fp999\" nije model sa spiska (na primer Test_Test, Galeb_Fp550)"},
        {"control characters", std::string(controls, sizeof controls - 1),
         named + ": polje 8 (folder razmene) sadr\xA7i kontrolne znakove: \"/srv/ [1mr \""},
        // What nano and vi put after the last line ends it; nothing else does.
        {"a line end after the ninth field", "Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;/srv/r;55\n", ""},
        {"a line end after a short file's last field", "Galeb_Fp550;OEM;LAT\n", ""},
        {"two line ends after the ninth field", "Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;/srv/r;55\n\n",
         named + ": polje 9 (transparentnost) sadr\xA7i kontrolne znakove: \"55 \""},
        {"a tab after the ninth field", "Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;/srv/r;55\t",
         named + ": polje 9 (transparentnost) sadr\xA7i kontrolne znakove: \"55 \""},
        // The port as the file holds it, for a model that uses one; the
        // simulated device uses none, and no port chosen is the driver's to say.
        {"a port that is no port", "Galeb_Fp550;OEM;LAT;NAZIV;abc;19200;TERVAN;/srv/r;55",
         named + ": polje 5 (serijski port) \"abc\" nije broj porta ni putanja ure\xD0" "aja (na primer 1, 101 ili "
                 "/dev/ttyUSB0)"},
        {"a port of digits and letters", "Galeb_Fp550;OEM;LAT;NAZIV;1x;19200;TERVAN;/srv/r;55",
         named + ": polje 5 (serijski port) \"1x\" nije broj porta ni putanja ure\xD0" "aja (na primer 1, 101 ili "
                 "/dev/ttyUSB0)"},
        {"a device path", "Galeb_Fp550;OEM;LAT;NAZIV;/dev/ttyUSB0;19200;TERVAN;/srv/r;55", ""},
        {"no port chosen", "Galeb_Fp550;OEM;LAT;NAZIV;0;19200;TERVAN;/srv/r;55", ""},
        {"the simulated device on no port", "Test_Test;OEM;LAT;NAZIV;abc;19200;TERVAN;/srv/r;55", ""},
        // What the reason quotes of the file is cut short: a line or two.
        {"a model of a thousand bytes", std::string(963, '0'),
         named + ": polje 1 (model ure\xD0" "aja) \"" + std::string(80, '0') +
             "...\" nije model sa spiska (na primer Test_Test, Galeb_Fp550)"},
        {"a format of a thousand bytes", "Test_Test;OEM;LAT;NAZIV;0;19200;" + std::string(1000, 'T'),
         named + ": polje 7 (format razmene) \"" + std::string(80, 'T') +
             "...\" nije poznat format razmene: dozvoljeni su TERVAN, DRAVEL i QUENOR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, without which the case with no file would read a
        // leftover. Removing a file that is not there is no error.
        fs::remove(tmp.path() / "Postavka.cfg");
        if (c.bytes) Put(*c.bytes);
        EXPECT_EQ(PostavkaFault(File(), drivers), c.fault);
    }
    // A file that cannot be read: a folder in its place, or (for a user the
    // permissions bind) a file without the right to read it.
    fs::remove(tmp.path() / "Postavka.cfg");
    // A folder under the file's name exists but has no content to read; it must be reported in its
    // own words, not as an empty file.
    fs::create_directories(tmp.path() / "Postavka.cfg");
    EXPECT_EQ(PostavkaFault(File(), drivers), named + " se ne mo\xA7" "e pro\x9F" "itati: to je folder");
    fs::remove(tmp.path() / "Postavka.cfg");
    // Root could read the file in spite of its mode, so the check is left out for it.
    if (geteuid() != 0) {
        Put("Test_Test");
        // Mode 0 takes the right to read even from the owner; the reason in the message is then
        // the system's own error text.
        ASSERT_EQ(chmod((tmp.path() / "Postavka.cfg").c_str(), 0), 0);
        EXPECT_EQ(PostavkaFault(File(), drivers), named + " se ne mo\xA7" "e pro\x9F" "itati: Permission denied");
    }
    // Each tab becomes one blank and the limit counts characters kept: of 100 tabs, ten blanks
    // remain, with "..." added beyond the limit.
    EXPECT_EQ(BlankControls(std::string(100, '\t'), 10), std::string(10, ' ') + "...");
}
