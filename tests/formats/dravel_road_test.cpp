// DRAVEL files from their input folders through the fake device to the
// answer folder, the archive of the day and the file log.
#include "core/collation.h"
#include "core/listing.h"
#include "store/formats.h"
#include "support/fake_device.h"
#include "tests/store/fixture.h"

namespace tervan::test {
namespace {

// The article is 20 bytes of name, a price of 990 hundredths, a quantity of 500 thousandths, void
// mark " 0", a code of 13 bytes and tax group 01. The payment is 495 hundredths of kind 0, which
// is 0.500 x 9.90.
const std::string kReceipt =
    "100header\r\n"
    "200Mleko 1l            0000099000000500 0123          01\r\n"
    "30000000495 0\r\n";
// The command for kReceipt: the code filled with zeros to six digits, the name with blanks to 30
// (8 + 22), and the payment in the first of the three sums.
const std::string kReceiptCommand =
    "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;0.500;9.90\r\nUPL;4.95;0;0";

// googletest builds a new fixture for each test, so the device's calls and the road's state start
// afresh.
class DravelRoad : public StoreTest {
protected:
    // The base SetUp runs first, as the lines after it use the clock and the root folder.
    void SetUp() override {
        StoreTest::SetUp();
        InstallCollation852();
        // The fixed day decides the archive folder's name, which Day() repeats.
        clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
        for (const char* d : {"Bon", "UKasu", "IzKase", "Temp", "Arhiva"}) fs::create_directories(root / d);
    }
    // Both input folders listed as the supervision does: receipts, then commands.
    std::vector<DirEntry> Listing() {
        auto rows = ListFolder(root.string() + "\\Bon\\*.BON");
        for (auto& r : ListFolder(root.string() + "\\UKasu\\*.SYS")) rows.push_back(r);
        return rows;
    }
    // Each call as transaction id, kind and text, such as "3K:ABS", so that one comparison covers
    // order, numbering and content.
    std::vector<std::string> Calls() {
        std::vector<std::string> k;
        for (const auto& c : device.calls) k.push_back(std::to_string(c.trsId.Int()) + c.kind + ":" + c.text);
        return k;
    }
    fs::path Day() { return root / "Arhiva" / "2024-03-15"; }

    testing::FakeDevice device;
    ExchangeRoad road;
};

TEST_F(DravelRoad, RoadOfOneReceipt) {
    Write(root / "Bon" / "00000001.BON", kReceipt);
    // Set before the run; a call with no answer set gets the fake device's own, such as "ABS;T".
    device.Answer("PFI;T;41");
    auto rows = Listing();
    DRAVELOBRADA(road, device, rows);

    EXPECT_EQ(Calls(), (std::vector<std::string>{"1F:" + kReceiptCommand}));
    EXPECT_TRUE(Names(root / "Bon").empty());
    EXPECT_TRUE(Names(root / "Temp").empty());
    EXPECT_EQ(Names(root / "IzKase"), (std::vector<std::string>{"00000001.BON"}));
    EXPECT_EQ(Read(root / "IzKase" / "00000001.BON"), "PFI;T;41");
    // The archive keeps request and answer side by side, told apart by the mark before the ending.
    EXPECT_EQ(Names(Day()), (std::vector<std::string>{"00000001_In.BON", "00000001_Out.BON"}));
    EXPECT_EQ(Read(Day() / "00000001_In.BON"), kReceipt);
    EXPECT_EQ(Read(Day() / "00000001_Out.BON"), "PFI;T;41");

    const std::string r = root.string();
    // The stamp is compared with the listing taken before the run, since the input file itself is
    // gone by now.
    EXPECT_EQ(Rows("select trs_id, trs_driver, trs_type, file_name, file_content, file_stamp from file_in;"),
              (std::vector<std::vector<std::string>>{{"1", "DRAVEL", "F", r + "\\Bon\\00000001.BON", kReceipt,
                                                      rows[0].writeDate.Iso() + " " + rows[0].writeTime}}));
    EXPECT_EQ(Rows("select trs_id, trs_driver, trs_type, file_name, file_content from file_out;"),
              (std::vector<std::vector<std::string>>{{"1", "DRAVEL", "F", r + "\\IzKase\\00000001.BON", "PFI;T;41"}}));
}

TEST_F(DravelRoad, ReceiptsAndCommandsAreOrderedTogether) {
    Write(root / "UKasu" / "ik.sys", "");
    Write(root / "UKasu" / "ps.sys", "");
    Write(root / "Bon" / "00000002.BON", kReceipt);
    Write(root / "Bon" / "00000001.BON", kReceipt);
    auto rows = Listing();
    // The command was created first; the receipts' key begins with "00".
    for (auto& row : rows) {
        // Times are set by hand, as files written this close together have no dependable order.
        // ik.sys is an hour older than the first receipt, yet both receipts must go ahead of it.
        row.creationDate = Date::FromYmd(2024, 3, 15);
        row.creationTime = row.name == "ik.sys" ? "08:00:00" : row.name == "00000001.BON" ? "09:00:00" : "09:00:01";
    }
    DRAVELOBRADA(road, device, rows);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"1F:" + kReceiptCommand, "2F:" + kReceiptCommand, "3K:ABS",
                                                  "4K:IZP"}));
    EXPECT_EQ(Names(root / "IzKase"), (std::vector<std::string>{"00000001.BON", "00000002.BON", "ik.sys", "ps.sys"}));
    EXPECT_EQ(Read(root / "IzKase" / "ik.sys"), "ABS;T");
    // Ties id 3 to ik.sys, so the log and the device call speak of the same file.
    EXPECT_EQ(Rows("select trs_type, file_name from file_in where trs_id=3;"),
              (std::vector<std::vector<std::string>>{{"K", root.string() + "\\UKasu\\ik.sys"}}));
}

TEST_F(DravelRoad, CommandFilesByName) {
    Write(root / "UKasu" / "FT.SYS", "Hvala\r\nna kupovini\r\n");
    Write(root / "UKasu" / "ftx.sys", "");
    Write(root / "UKasu" / "pd1.sys", "Dobar dan");
    Write(root / "UKasu" / "a.b.SYS", "");
    DRAVELOBRADA(road, device, Listing());
    std::vector<std::string> kinds;
    for (const auto& c : device.calls) kinds.push_back(c.kind + ":" + c.text);
    // Sorted, because this test sets no creation times and so does not rely on the order of the
    // calls.
    std::sort(kinds.begin(), kinds.end());
    // a name that is no command reaches the device as the empty command text
    EXPECT_EQ(kinds, (std::vector<std::string>{"K:", "K:", "K:EKR;Dobar dan;_", "N:Hvala\r\nna kupovini\r\n"}));
    // A printed text is answered with a bare "T", without a command name in front.
    EXPECT_EQ(Read(root / "IzKase" / "FT.SYS"), "T");
    // The mark goes in before every dot, so a.b.SYS becomes a_In.b_In.SYS.
    EXPECT_EQ(Names(Day()), (std::vector<std::string>{"FT_In.SYS", "FT_Out.SYS", "a_In.b_In.SYS", "a_Out.b_Out.SYS",
                                                       "ftx_In.sys", "ftx_Out.sys", "pd1_In.sys", "pd1_Out.sys"}));
    EXPECT_EQ(One("select trs_type from file_in where file_name like '%FT.SYS';"), "N");
}

TEST_F(DravelRoad, RefusedFilesAreAnsweredWithoutReachingTheDevice) {
    Write(root / "Bon" / "00000003.BON", "200too short\r\n");
    // The period report needs two dates on two lines; this file has one.
    Write(root / "UKasu" / "pi.sys", "01.03.2024\r\n");
    Write(root / "UKasu" / "di.sys", "");
    Write(root / "Bon" / "x.TXT", "200");  // an ending of no kind, handed over all the same
    auto rows = Listing();
    // No listing mask matches x.TXT, so its row is a copy of the first one, a receipt's from Bon,
    // under another name.
    rows.push_back(rows.front());
    rows.back().name = "x.TXT";
    DRAVELOBRADA(road, device, rows);
    // Only di.sys gets through. Its id is 2, so a refused file used up an id too.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"2K:IZD"}));
    EXPECT_EQ(Read(root / "IzKase" / "x.TXT"), "Tip=;Data=;Nepoznata struktura");
    // rfind with position 0 tests the beginning only; the wording of the reason is left open.
    EXPECT_EQ(Read(root / "IzKase" / "00000003.BON").rfind("PFI;F;", 0), 0u);
    EXPECT_EQ(Read(root / "IzKase" / "pi.sys").rfind("IZR;F;", 0), 0u);
    EXPECT_EQ(Read(root / "IzKase" / "di.sys"), "IZD;T");
    EXPECT_TRUE(Names(root / "Bon").empty());
    EXPECT_TRUE(Names(root / "UKasu").empty());
    // Four files, each archived with its answer, refused or not.
    EXPECT_EQ(Names(Day()).size(), 8u);
    EXPECT_EQ(One("select count(*) from file_out;"), "4");
}

// A long or dotted name that the archive names ("_In.", "_Out.") make too
// long for the file system: archived under shortened names, each its own,
// and answered.
TEST_F(DravelRoad, NameTooLongForTheArchiveIsShortenedAndAnswered) {
    // Four dots make "_In" add 12 bytes and "_Out" 16, so the archive names would have 259 and 263
    // bytes, past the limit of 255. The name itself still fits, so the answer keeps it in full.
    const std::string name = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
                             std::string(60, 'd') + ".BON";  // 247 bytes
    Write(root / "Bon" / name, kReceipt);
    device.Answer("PFI;T;41");
    DRAVELOBRADA(road, device, Listing());
    EXPECT_EQ(Read(root / "IzKase" / name), "PFI;T;41");
    EXPECT_TRUE(Names(root / "Bon").empty());
    const std::vector<std::string> archived = Names(Day());
    ASSERT_EQ(archived.size(), 2u);
    // With equal names, one of request and answer would take the other's place.
    EXPECT_NE(archived[0], archived[1]);
    for (const std::string& a : archived) {
        EXPECT_LE(a.size(), 255u) << a;
        EXPECT_EQ(a.substr(0, 61), std::string(60, 'a') + "_") << a;
        EXPECT_EQ(a.substr(a.size() - 4), ".BON") << a;
    }
    // Expects the request to be listed before the answer, as "_In" sorts before "_Out".
    EXPECT_EQ(Read(Day() / archived[0]) + Read(Day() / archived[1]), kReceipt + "PFI;T;41");
}

TEST_F(DravelRoad, AnsiFilesAreConvertedBothWays) {
    // With this setting receipts are converted from ANSI to the OEM set before they are read, and
    // answers back to ANSI.
    app->Set("PosUCSet", "ANSI");
    const std::string name = Oem("Čaj");
    // The name takes three bytes in the OEM set, so 17 blanks fill its 20; a multi-byte form would
    // shift the fields after it.
    const std::string record =
        "200" + name + std::string(17, ' ') + "00000100" + "00001000" + " 0" + "7" + std::string(12, ' ') + "02";
    const std::string ansi = OemToAnsi(record);
    // Were both forms equal, the test would pass without any conversion.
    ASSERT_NE(ansi, record);
    Write(root / "Bon" / "00000004.BON", ansi);
    device.Answer(Oem("PFI;F;Štampač"));
    DRAVELOBRADA(road, device, Listing());
    ASSERT_EQ(device.calls.size(), 1u);
    // 14 bytes are the 11 of "PRO;000007;" and the three of the name, still in the OEM set.
    EXPECT_EQ(device.calls[0].text.substr(0, 14), "PRO;000007;" + name);
    EXPECT_EQ(Read(root / "IzKase" / "00000004.BON"), OemToAnsi(Oem("PFI;F;Štampač")));
    // The log keeps the request as it was delivered, not its converted form.
    EXPECT_EQ(One("select file_content from file_in;"), ansi);
}

}  // namespace
}  // namespace tervan::test
