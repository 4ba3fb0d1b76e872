// QUENOR files from "Exch\Link\To_FP" through the fake device to
// "Exch\Link\From_FP", the archive of the day and the file log.
#include "base/stop.h"
#include "core/collation.h"
#include "core/listing.h"
#include "store/formats.h"
#include "support/fake_device.h"
#include "tests/formats/dbf_fixture.h"
#include "tests/store/fixture.h"

namespace tervan::test {
namespace {

std::string Pad(std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
}

// One fixed-width receipt line: key, tax, name, price, quantity.
std::string Rec(const std::string& key, const std::string& tax, const std::string& name, const std::string& price,
                const std::string& qty) {
    return Pad(key, 20) + Pad(tax, 1) + Pad(name, 50) + Pad(price, 10) + Pad(qty, 10);
}

class QuenorRoad : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InstallCollation852();
        clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
        for (const char* d : {"Exch/Link/To_FP", "Exch/Link/From_FP", "Temp", "Arhiva"}) fs::create_directories(root / d);
        in = root / "Exch" / "Link" / "To_FP";
        out = root / "Exch" / "Link" / "From_FP";
    }
    // The three listings of the supervision, joined.
    std::vector<DirEntry> Listing() {
        std::vector<DirEntry> rows;
        for (const char* mask : {"ABC*.*", "TXT*.*", "CMD*.*"})
            for (auto& r : ListFolder(root.string() + "\\Exch\\Link\\To_FP\\" + mask)) rows.push_back(r);
        return rows;
    }
    void Scan() { QUENOROBRADA(road, device, Listing()); }
    std::vector<std::string> Calls() {
        std::vector<std::string> k;
        for (const auto& c : device.calls) k.push_back(std::to_string(c.trsId.Int()) + c.kind + ":" + c.text);
        return k;
    }
    fs::path Day() { return root / "Arhiva" / "2024-03-15"; }

    fs::path in, out;
    testing::FakeDevice device;
    ExchangeRoad road;
};

TEST_F(QuenorRoad, OneFileOfEachKind) {
    Write(in / "TXT0002.TXT", "Hvala\r\n");
    Write(in / "ABC0001.TXT", Rec("1234", "2", "MLEKO", "120.50", "2.000") + "\r\n" + Rec("PAY_CASH", "", "", "241.00", ""));
    Write(in / "CMD0003.CSV", "REP-Z,\r\n");
    std::vector<DirEntry> rows;
    for (const char* name : {"TXT0002.TXT", "ABC0001.TXT", "CMD0003.CSV"})
        for (auto& r : Listing())
            if (r.name == name) rows.push_back(r);
    ASSERT_EQ(rows.size(), 3u);
    QUENOROBRADA(road, device, rows);

    EXPECT_EQ(Calls(), (std::vector<std::string>{"1F:PRO;1234;MLEKO;2;2.000;120.50\r\nUPL;241.00;0;0", "2K:IZD",
                                                  "3N:Hvala\r\n"}));
    EXPECT_TRUE(Names(in).empty());
    EXPECT_TRUE(Names(root / "Temp").empty());
    // A printed text answers "T" and is named OK like the others.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"ABC0001.OK", "CMD0003.OK", "TXT0002.OK"}));
    EXPECT_EQ(Read(out / "ABC0001.OK"), "PFI;T;1");
    EXPECT_EQ(Read(out / "TXT0002.OK"), "T");
    EXPECT_EQ(Names(Day()), (std::vector<std::string>{"ABC0001.OK", "ABC0001.TXT", "CMD0003.CSV", "CMD0003.OK",
                                                       "TXT0002.OK", "TXT0002.TXT"}));

    const std::string link = root.string() + "\\Exch\\Link";
    EXPECT_EQ(Rows("select trs_id, trs_driver, trs_type, file_name from file_in order by trs_id;"),
              (std::vector<std::vector<std::string>>{{"1", "QUENOR", "F", link + "\\To_FP\\ABC0001.TXT"},
                                                     {"2", "QUENOR", "K", link + "\\To_FP\\CMD0003.CSV"},
                                                     {"3", "QUENOR", "N", link + "\\To_FP\\TXT0002.TXT"}}));
    EXPECT_EQ(Rows("select trs_id, trs_driver, trs_type, file_name, file_content from file_out order by trs_id;"),
              (std::vector<std::vector<std::string>>{{"1", "QUENOR", "F", link + "\\From_FP\\ABC0001.OK", "PFI;T;1"},
                                                     {"2", "QUENOR", "K", link + "\\From_FP\\CMD0003.OK", "IZD;T"},
                                                     {"3", "QUENOR", "N", link + "\\From_FP\\TXT0002.OK", "T"}}));
}

TEST_F(QuenorRoad, AnswerNameTellsTheOutcome) {
    struct Case {
        const char* name;
        std::string content;
        std::string deviceAnswer;  // "" leaves the fake device's own answer
        const char* answerName;
    } cases[] = {
        {"abc0001.csv", "A1,2,SOK,99.90,1\r\nPAY_3,,,99.90", "", "abc0001.OK"},
        {"ABC0002.TXT", Rec("A1", "0", "X", "1", "1"), "PFI;F;Nema papira", "ABC0002.ERR"},
        {"CMD0003.TXT", "BEEP", ";F;Komanda nije deklarisana", "CMD0003.ERR"},
        {"CMD0004.TXT", "STATUS", "SFP;F;Komanda nije deklarisana", "CMD0004.ERR"},
        {"TXT0005.TXT", "tekst", "F", "TXT0005.ERR"},
        {"TXT0006.TXT", "tekst", "PFI;T", "TXT0006.ERR"},  // not the answer of a text
    };
    for (const Case& c : cases) {
        device.calls.clear();
        Write(in / c.name, c.content);
        if (!c.deviceAnswer.empty()) device.Answer(c.deviceAnswer);
        Scan();
        EXPECT_EQ(device.calls.size(), 1u) << c.name;
        EXPECT_TRUE(fs::exists(out / c.answerName)) << c.name;
        EXPECT_TRUE(fs::exists(Day() / c.answerName)) << c.name;
    }
    EXPECT_TRUE(Names(in).empty());
}

TEST_F(QuenorRoad, CommandFileRunsCommandByCommand) {
    Write(in / "CMD0001.TXT", "REP-Z\r\nCMD106\r\nDSP47     DOBAR DAN\r\n");
    Scan();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"1K:IZD", "1K:OTF", "1K:EKR;DOBAR DAN;_"}));
    EXPECT_EQ(Read(out / "CMD0001.OK"), "IZD;T\r\nOTF;T\r\nEKR;T");

    // One refused and one raising command: the others still run, the file is ERR.
    device.calls.clear();
    Write(in / "CMD0002.TXT", "REP-X\r\nCMD70P    100\r\nREP-Z\r\n");
    device.Answer("IZP;F;Greska 12");
    device.Throw("veza prekinuta");
    Scan();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"2K:IZP", "2K:DEP;+100", "2K:IZD"}));
    EXPECT_EQ(Read(out / "CMD0002.ERR"), "IZP;F;Greska 12\r\nDEP;F;veza prekinuta\r\nIZD;T");
    EXPECT_EQ(One("select file_content from file_out where trs_id=2;"), Read(out / "CMD0002.ERR"));
}

TEST_F(QuenorRoad, TableAndMarkupFormsAreReadFromThePath) {
    app->Set("PosUCSet", "ANSI");
    const std::string name = Oem("ČAJ");
    WriteDbf(in / "ABC0001.DBF",
             {{"ART_ID", 'C', 10}, {"ART_DESC", 'C', 20}, {"TAX_ID", 'C', 1}, {"SALE_QTY", 'N', 8, 3},
              {"SALE_PRICE", 'N', 8, 2}},
             {{{"7", name, "1", "1.000", "80.00"}}, {{"PAY_CASH", "", "", "", "80.00"}}});
    Write(in / "CMD0002.XML", "<cmd>REP-Z</cmd>");
    Write(in / "TXT0003.XML", "<t>x</t>");
    device.Answer(Oem("PFI;T;9;Štampač"));
    Scan();
    // The table's bytes are used as stored, and so is the answer.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"1F:PRO;7;" + name + ";1;1.000;80.00\r\nUPL;80.00;0;0", "2K:", "3N:"}));
    EXPECT_EQ(Read(out / "ABC0001.OK"), Oem("PFI;T;9;Štampač"));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"ABC0001.OK", "CMD0002.ERR", "TXT0003.OK"}));
}

TEST_F(QuenorRoad, RefusedAndUnknownFilesGetAFailureOfTheirOwn) {
    Write(in / "ABC0001.CSV", "A1,2,SOK,99.90\r\n");  // one column short
    Write(in / "ABC0002.DBF", "not a table");
    Write(in / "ABC0003.DOC", "?");
    Write(in / "CMD0004.CSV", "REP-Z\r\n");
    Write(in / "XYZ0005.TXT", "PRO;1;A;0;1;1");
    std::vector<DirEntry> rows = Listing();
    for (auto& r : ListFolder(root.string() + "\\Exch\\Link\\To_FP\\XYZ*.*")) rows.push_back(r);
    QUENOROBRADA(road, device, rows);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(Names(in).empty());
    EXPECT_EQ(Names(out), (std::vector<std::string>{"ABC0001.ERR", "ABC0002.ERR", "ABC0003.ERR", "CMD0004.ERR",
                                                     "XYZ0005.ERR"}));
    EXPECT_EQ(Read(out / "ABC0001.ERR").rfind("PFI;F;", 0), 0u);
    EXPECT_EQ(Read(out / "ABC0002.ERR").rfind("PFI;F;Tabela ABC0002.DBF", 0), 0u) << Read(out / "ABC0002.ERR");
    EXPECT_EQ(Read(out / "ABC0003.ERR"), "Tip=F;Data=;Nepoznata struktura");
    EXPECT_EQ(Read(out / "CMD0004.ERR").rfind(";F;", 0), 0u);
    EXPECT_EQ(Read(out / "XYZ0005.ERR"), "Tip=;Data=;Nepoznata struktura");
    EXPECT_EQ(One("select count(*) from file_in;"), "5");
    EXPECT_EQ(One("select count(*) from file_out;"), "5");
}

// The hostile command file: answered with its one display line and
// archived at once; logged by a run that was killed inside its conversion,
// it is answered (the outcome unknown) and archived at the next start,
// never converted for ever.
TEST_F(QuenorRoad, HostileCommandFileIsAnsweredAndArchived) {
    std::string file = Pad("DSP47", 10) + "x\r\n";
    for (int i = 0; i < 8; ++i) file += Pad("DSP35", 10) + "ekr2ekr2ekr2ekr2ekr2ekr2ekr2\r\n";
    ASSERT_EQ(file.size(), 333u);
    Write(in / "CMD0001.TXT", file);
    Scan();
    ASSERT_EQ(device.calls.size(), 5u);
    EXPECT_EQ(device.calls[0].text, "EKR;x;ekr2ekr2ekr2ekr2ekr2ekr2ekr2");
    EXPECT_TRUE(Names(in).empty());
    EXPECT_EQ(Names(out), (std::vector<std::string>{"CMD0001.OK"}));

    // Logged, then the run ended: this one and one whose conversion fails
    // are answered at the start without the device, and archived.
    device.calls.clear();
    const std::string refused = "REP-Z,\r\nCMD106\r\n";
    Write(in / "CMD0002.TXT", file);
    Write(in / "CMD0003.CSV", refused);
    auto rows = Listing();
    ASSERT_EQ(rows.size(), 2u);
    const std::string folder = root.string() + "\\Exch\\Link\\To_FP";
    std::vector<int64_t> trs;
    for (const auto& row : rows)
        trs.push_back(DBFILEIN("QUENOR", "K", folder, row.name, row.writeDate, row.writeTime,
                               row.name == "CMD0002.TXT" ? file : refused));
    Scan();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(Names(in).empty());
    EXPECT_EQ(Read(out / "CMD0002.ERR"), ";F;Obrada prekinuta, ishod nepoznat");
    EXPECT_EQ(Read(out / "CMD0003.ERR"), ";F;Obrada prekinuta, ishod nepoznat");
    for (int64_t t : trs)
        EXPECT_EQ(One("select count(*) from file_out where trs_id=" + std::to_string(t) + ";"), "1");
    EXPECT_EQ(Names(Day()), (std::vector<std::string>{"CMD0001.OK", "CMD0001.TXT", "CMD0002.ERR", "CMD0002.TXT",
                                                      "CMD0003.CSV", "CMD0003.ERR"}));
    Scan();
    EXPECT_TRUE(device.calls.empty());
}

// A request beyond the largest a conversion takes is answered with a
// failure that says so, and archived; nothing of it reaches the device.
TEST_F(QuenorRoad, RequestBeyondTheConversionCapIsRefused) {
    Write(in / "ABC0001.TXT", std::string(kLargestConversionInput + 1, ' '));
    Scan();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(Names(in).empty());
    EXPECT_EQ(Read(out / "ABC0001.ERR"), "PFI;F;Zahtev je veci od 16777216 bajtova");
}

// Once the program is asked to end, the files not yet taken stay where
// they are, unlogged, for the next start.
TEST_F(QuenorRoad, FilesWaitWhenTheProgramIsToEnd) {
    Write(in / "CMD0001.CSV", "REP-Z,\r\n");
    RequestStop();
    Scan();
    ResetStop();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(Names(in), (std::vector<std::string>{"CMD0001.CSV"}));
    EXPECT_EQ(One("select count(*) from file_in;"), "0");
    Scan();
    EXPECT_EQ(Names(out), (std::vector<std::string>{"CMD0001.OK"}));
}

// A table whose header disagrees with its size is answered with a failure
// at the scan that finds it settled, never waited for as still being
// written, and nothing of it is sold.
TEST_F(QuenorRoad, TablesWhoseHeaderLiesAreAnsweredAtOnce) {
    const std::string good =
        DbfBytes({{"ART_ID", 'C', 10}, {"ART_DESC", 'C', 10}, {"TAX_ID", 'C', 1}, {"SALE_QTY", 'N', 8, 3},
                  {"SALE_PRICE", 'N', 8, 2}},
                 {{{"7", "CAJ", "1", "1.000", "80.00"}}, {{"8", "SOK", "1", "1.000", "161.00"}},
                  {{"PAY_CASH", "", "", "", "241.00"}}});
    auto withCount = [&](uint32_t count) {
        std::string b = good;
        PutLe(b, 4, count, 4);
        return b;
    };
    std::string headerPastEnd = good;
    PutLe(headerPastEnd, 8, static_cast<uint32_t>(good.size() + 10), 2);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ABC0001.DBF", withCount(1)},  // would sell the first article and drop the payment
        {"ABC0002.DBF", withCount(4)},
        {"ABC0003.DBF", headerPastEnd},
        {"ABC0004.DBF", good.substr(0, good.size() - 20)},  // a truncated copy
        {"ABC0005.DBF", good.substr(0, 1)},
        {"ABC0006.DBF", good + "extra"},
    };
    for (const auto& c : cases) WriteBytes(in / c.name, c.bytes);
    Scan();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(Names(in).empty());
    for (const auto& c : cases) {
        const std::string answer = std::string(c.name).substr(0, 7) + ".ERR";
        EXPECT_EQ(Read(out / answer).rfind("PFI;F;Tabela " + std::string(c.name), 0), 0u) << Read(out / answer);
    }
}

}  // namespace
}  // namespace tervan::test
