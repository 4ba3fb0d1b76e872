#include "core/collation.h"
#include "core/files.h"
#include "core/folder.h"
#include "core/listing.h"
#include "fixture.h"
#include "store/exchange.h"
#include "support/fake_device.h"
#include "support/held_file.h"
#include "base/log.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/inotify.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tervan::test {

namespace {

DirEntry Row(const std::string& name, Date created, const std::string& time) {
    DirEntry r;
    r.name = name;
    r.creationDate = created;
    r.creationTime = time;
    return r;
}

std::vector<std::string> NamesOf(const std::vector<DirEntry>& rows) {
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    return names;
}

}  // namespace

class ExchangeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InstallCollation852();
        for (const char* d : {"Odgovor", "Temp", "Arhiva"}) fs::create_directories(root / d);
    }
    std::vector<DirEntry> Listing() { return ListFolder(root.string() + "\\P*.DAT"); }
    void Scan() { TERVANOBRADA(road, device, Listing()); }
    fs::path Day(const char* day = "2024-03-15") { return root / "Arhiva" / day; }
    // Names left in the exchange root (the database and the folders aside).
    std::vector<std::string> Waiting() { return NamesOf(Listing()); }
    std::vector<std::string> Kinds() {
        std::vector<std::string> k;
        for (const auto& c : device.calls) k.push_back(std::to_string(c.trsId.Int()) + c.kind + ":" + c.text);
        return k;
    }
    // A folder that cannot be written to: a plain file stands in its place.
    void Block(const char* folder) {
        fs::remove_all(root / folder);
        Write(root / folder, "");
    }
    void Unblock(const char* folder) {
        fs::remove(root / folder);
        fs::create_directories(root / folder);
    }

    testing::FakeDevice device;
    ExchangeRoad road;
};

TEST_F(ExchangeTest, OrderIsPrefixThenCreationDateAndTime) {
    const Date d15 = Date::FromYmd(2024, 3, 15), d14 = Date::FromYmd(2024, 3, 14);
    std::vector<DirEntry> rows = {
        Row("PN01.DAT", d14, "09:00:00"), Row("PK01.DAT", d15, "09:00:00"), Row("PF2.DAT", d15, "10:00:05"),
        Row("PF1.DAT", d15, "10:00:04"),  Row("PF3.DAT", d14, "23:59:59"), Row(Oem("ŠA.DAT"), d15, "00:00:00"),
        Row("TA.DAT", d14, "00:00:00"),
    };
    const auto before = NamesOf(rows);
    EXPECT_EQ(NamesOf(ExchangeOrder(rows)),
              (std::vector<std::string>{"PF3.DAT", "PF1.DAT", "PF2.DAT", "PK01.DAT", "PN01.DAT", Oem("ŠA.DAT"),
                                        "TA.DAT"}));
    EXPECT_EQ(NamesOf(rows), before);
}

TEST_F(ExchangeTest, FilesOfOneScanGoToTheDeviceInOrder) {
    Write(root / "PN01.DAT", "tekst");
    Write(root / "PK01.DAT", "IZD");
    Write(root / "PF01.DAT", "PRO;1;A;0;1;1\r\nUPL;1;0;0");
    Write(root / "readme.txt", "not listed");
    auto rows = Listing();
    ASSERT_EQ(NamesOf(rows), (std::vector<std::string>{"PF01.DAT", "PK01.DAT", "PN01.DAT"}));
    // PN created first, PF last: the prefix decides before the time does.
    for (auto& r : rows) r.creationTime = r.name == "PN01.DAT" ? "08:00:00" : r.name == "PK01.DAT" ? "09:00:00" : "10:00:00";
    TERVANOBRADA(road, device, rows);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"1F:PRO;1;A;0;1;1\r\nUPL;1;0;0", "2K:IZD", "3N:tekst"}));
    EXPECT_EQ(Names(root / "Odgovor"), (std::vector<std::string>{"VF01.DAT", "VK01.DAT", "VN01.DAT"}));
    EXPECT_EQ(Read(root / "Odgovor" / "VK01.DAT"), "IZD;T");
    EXPECT_EQ(Read(root / "Odgovor" / "VN01.DAT"), "T");
}

TEST_F(ExchangeTest, RoadOfOneReceipt) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 5, 0);
    const std::string request = "INF;Kasa 'A' \\ 1\r\nPRO;1;Hleb;0;1;45\r\nUPL;45;0;0\r\n";
    Write(root / "pf0001.dat", request);
    device.Answer("PFI;T;77");
    auto rows = Listing();
    ASSERT_EQ(rows.size(), 1u);
    TERVANOBRADA(road, device, rows);

    EXPECT_EQ(Kinds(), (std::vector<std::string>{"1F:" + request}));
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Names(root / "Odgovor"), (std::vector<std::string>{"Vf0001.dat"}));
    EXPECT_EQ(Read(root / "Odgovor" / "Vf0001.dat"), "PFI;T;77");
    EXPECT_EQ(Names(Day()), (std::vector<std::string>{"Vf0001.dat", "pf0001.dat"}));
    EXPECT_EQ(Read(Day() / "pf0001.dat"), request);
    EXPECT_EQ(Read(Day() / "Vf0001.dat"), "PFI;T;77");
    EXPECT_TRUE(Names(root / "Temp").empty());

    const std::string folder = root.string();
    EXPECT_EQ(Rows("select trs_id, trs_driver, trs_type, file_name, file_content, file_stamp from file_in;"),
              (std::vector<std::vector<std::string>>{{"1", "TERVAN", "F", folder + "\\pf0001.dat", request,
                                                      rows[0].writeDate.Iso() + " " + rows[0].writeTime}}));
    EXPECT_EQ(Rows("select trs_id, trs_driver, trs_type, file_name, file_content, file_stamp from file_out;"),
              (std::vector<std::vector<std::string>>{{"1", "TERVAN", "F", folder + "\\Odgovor\\Vf0001.dat",
                                                      "PFI;T;77", "2024-03-15 10:05:00"}}));
    EXPECT_TRUE(boxes->Boxes().empty());

    // The same name written again later is a new request.
    Write(root / "pf0001.dat", request + "PRO;2;Mleko;0;1;90\r\n");
    Scan();
    EXPECT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[1].trsId.Int(), 2);
    EXPECT_EQ(Read(root / "Odgovor" / "Vf0001.dat"), "PFI;T;1");
}

TEST_F(ExchangeTest, AnsiFilesAreConvertedBothWays) {
    app->Set("PosUCSet", "ANSI");
    const std::string ansi = "PRO;1;\xE8" "aj;0;1;2";    // č in Windows-1250
    const std::string oem = "PRO;1;\x9F" "aj;0;1;2";     // č in code page 852
    Write(root / "PF1.DAT", ansi);
    device.Step([&](const Value&, const std::string&, const std::string& text) {
        EXPECT_EQ(text, oem);
        return std::string("PFI;F;\x9F");
    });
    Scan();
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;F;\xE8");
    EXPECT_EQ(One("select file_content from file_in;"), ansi);
    EXPECT_EQ(One("select file_content from file_out;"), "PFI;F;\xE8");
}

TEST_F(ExchangeTest, UnknownPrefixGetsAFailureOfItsOwn) {
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    Write(root / "PX01.DAT", "nesto");
    Write(root / "P.DAT", "");
    Scan();
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"2F:PRO;1;A;0;1;1"}));
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;1");
    EXPECT_EQ(Read(root / "Odgovor" / "VX01.DAT"), "Tip=X;Data=nesto;Nepoznata struktura");
    EXPECT_EQ(Read(root / "Odgovor" / "V.DAT"), "Tip=.;Data=;Nepoznata struktura");
    EXPECT_EQ(Rows("select trs_id, trs_type from file_out order by trs_id;"),
              (std::vector<std::vector<std::string>>{{"1", "."}, {"2", "F"}, {"3", "X"}}));
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Names(Day()).size(), 6u);
}

// A large file of an unknown kind is not echoed whole: its answer shows its
// first bytes (converted both ways like any text), the log keeps all of it.
TEST_F(ExchangeTest, UnknownPrefixAnswerShowsTheFirstBytesAndTheLogKeepsTheWholeFile) {
    app->Set("PosUCSet", "ANSI");
    const std::string request = "\xE8" + std::string(kUnknownDataShown, 'a') + "KRAJ";  // ANSI č first
    Write(root / "PX01.DAT", request);
    Scan();
    EXPECT_EQ(Read(root / "Odgovor" / "VX01.DAT"),
              "Tip=X;Data=" + request.substr(0, kUnknownDataShown) + ";Nepoznata struktura");
    EXPECT_EQ(One("select file_content from file_in;"), request);
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(ExchangeTest, DeviceErrorAnswersThatFileAndTheOthersGoOn) {
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    Write(root / "PK1.DAT", "DEP;+100");
    Write(root / "PN1.DAT", "x");
    device.Throw("Port zatvoren;\r\nponovo");
    device.Throw("veza");
    device.Throw("");
    Scan();
    EXPECT_EQ(device.calls.size(), 3u);
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;F;Port zatvoren,  ponovo");
    EXPECT_EQ(Read(root / "Odgovor" / "VK1.DAT"), "DEP;F;veza");
    EXPECT_EQ(Read(root / "Odgovor" / "VN1.DAT"), "F");
    EXPECT_TRUE(Waiting().empty());

    // A later scan does not run them again.
    Scan();
    EXPECT_EQ(device.calls.size(), 3u);
}

// A step after the device answered fails: the input stays, the answer is in
// the log, and a later scan finishes the file without running it again.
// Once only the move into the answer folder is left, the hand-over is
// recorded: the input stays set aside and the answer waits in "Temp".
TEST_F(ExchangeTest, FailedStepKeepsTheInputAndIsFinishedLater) {
    for (const char* blocked : {"Odgovor", "Arhiva", "Temp"}) {
        SCOPED_TRACE(blocked);
        device.calls.clear();
        Sql("delete from file_in; delete from file_out; delete from file_done; delete from file_sent; delete from file_held;");
        fs::remove_all(root / "Arhiva");
        fs::create_directories(root / "Arhiva");
        const std::string request = std::string("PRO;1;A;0;1;1;") + blocked;
        Write(root / "PF1.DAT", request);
        Block(blocked);
        Scan();
        Scan();
        EXPECT_EQ(device.calls.size(), 1u);
        if (std::string(blocked) != "Odgovor") {
            EXPECT_EQ(Waiting(), (std::vector<std::string>{"PF1.DAT"}));
            EXPECT_EQ(Read(root / "PF1.DAT"), request);
            EXPECT_FALSE(fs::exists(root / "Odgovor" / "VF1.DAT"));  // no answer before its archive copies
        } else {
            EXPECT_TRUE(Waiting().empty());
            EXPECT_EQ(Read(root / HeldInputName(1)), request);
            EXPECT_EQ(Read(root / "Temp" / "VF1.DAT"), Read(Day() / "VF1.DAT"));
        }
        EXPECT_EQ(One("select count(*) from file_out;"), "1");

        Unblock(blocked);
        Scan();
        EXPECT_EQ(device.calls.size(), 1u);
        EXPECT_TRUE(Waiting().empty());
        EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), Read(Day() / "VF1.DAT"));
        EXPECT_EQ(Read(Day() / "PF1.DAT"), request);
        EXPECT_TRUE(Names(root / "Temp").empty());
        EXPECT_EQ(One("select count(*) from file_in;"), "1");
        fs::remove(root / "Odgovor" / "VF1.DAT");
    }
}

// The device answered but neither the log nor the answer folder took the
// answer (a full disk): the next scan delivers the device's own answer, not
// a failure that would make the business program print the receipt again.
TEST_F(ExchangeTest, AnswerThatCouldNotBeLoggedIsDeliveredLater) {
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    device.Answer("PFI;T;41");
    Sql("create trigger full_disk before insert on file_out begin select raise(abort, 'disk full'); end;");
    Block("Temp");
    Scan();
    EXPECT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(Waiting(), (std::vector<std::string>{"PF1.DAT"}));

    Sql("drop trigger full_disk;");
    Unblock("Temp");
    Scan();
    EXPECT_EQ(device.calls.size(), 1u);
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;41");
    EXPECT_EQ(Rows("select trs_id, file_content from file_out;"),
              (std::vector<std::vector<std::string>>{{"1", "PFI;T;41"}}));
}

// A run stopped after the device took the file (the program was killed):
// the file is not run again; the answer is the one the driver noted on its
// receipt (or on its journalled daily report), and "outcome unknown" only
// when nothing is known.
TEST_F(ExchangeTest, FileHandedToTheDeviceBeforeIsNotRunAgain) {
    struct Case {
        const char* what;
        const char* kind;  // "F" a receipt, "K" a daily report
        const char* note;  // racun.napomena, or izv_open.odgovor, of the transaction; nullptr: no row
        std::string answer;
    } cases[] = {
        {"receipt closed and noted", "F", "T;5", "PFI;T;5"},
        {"receipt refused and noted", "F", "F;6;Fiskalni blok prazan", "PFI;F;6;Fiskalni blok prazan"},
        {"receipt stored, stopped before its note", "F", "", "PFI;F;Obrada prekinuta, ishod nepoznat"},
        {"nothing stored", "F", nullptr, "PFI;F;Obrada prekinuta, ishod nepoznat"},
        {"daily report settled", "K", "IZD;T;20240315;10:00:00;0;30.00", "IZD;T;20240315;10:00:00;0;30.00"},
        {"daily report still open", "K", "", "IZD;F;Obrada prekinuta, ishod nepoznat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sql("delete from file_in; delete from file_out; delete from racun; delete from izv_open;");
        const bool receipt = std::string(c.kind) == "F";
        const std::string name = receipt ? "PF1.DAT" : "PK1.DAT";
        const std::string content = receipt ? "PRO;1;A;0;1;1" : "IZD";
        Write(root / name, content);
        auto rows = Listing();
        const int64_t trs =
            DBFILEIN("TERVAN", c.kind, root.string(), name, rows[0].writeDate, rows[0].writeTime, content);
        if (c.note && receipt)
            Sql("insert into racun (broj, trs_id, datum, vreme, napomena) values (1, " + std::to_string(trs) +
                ", '2024-03-15', '10:00:00', '" + c.note + "');");
        if (c.note && !receipt)
            Sql("insert into izv_open (trs_id, rec, tip, odgovor) values (" + std::to_string(trs) + ", 'IZD', 'D', " +
                (*c.note ? "'" + std::string(c.note) + "'" : std::string("null")) + ");");
        Scan();
        EXPECT_TRUE(device.calls.empty());
        EXPECT_EQ(Read(root / "Odgovor" / (receipt ? "VF1.DAT" : "VK1.DAT")), c.answer);
        EXPECT_EQ(One("select trs_id from file_out;"), std::to_string(trs));
        EXPECT_TRUE(Waiting().empty());
    }
}

// A business program that sends every request under one name: the answer
// of a request whose input could not be archived (every name it could take
// in the archive is held by a folder) is handed over once, not at every
// scan; the input left its name before the answer went out, so a new
// request under the name, also with the same content written within the
// same second, is carried out and gets its own answer; each input set
// aside is archived as soon as it can be, without a second answer.
TEST_F(ExchangeTest, AnswerIsHandedOverOnceWhenTheInputStays) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
    fs::create_directories(Day());
    const Folder day = Folder::Open(Day().string());
    for (int attempt = 0; attempt < 8; ++attempt) fs::create_directories(Day() / FittingName(day, "PF1.DAT", attempt) / "x");
    const auto sent = [&] {
        const std::string answer = Read(root / "Odgovor" / "VF1.DAT");
        fs::remove(root / "Odgovor" / "VF1.DAT");  // read and deleted, as the business program does
        return answer;
    };

    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    Scan();
    EXPECT_EQ(sent(), "PFI;T;1");
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Read(root / HeldInputName(1)), "PRO;1;A;0;1;1");
    for (int i = 0; i < 3; ++i) Scan();
    EXPECT_FALSE(fs::exists(root / "Odgovor" / "VF1.DAT"));
    EXPECT_EQ(device.calls.size(), 1u);

    // The next request under the name: another content, then the same
    // content again within the same second of its stamp.
    Write(root / "PF1.DAT", "PRO;2;B;0;1;1");
    Scan();
    EXPECT_EQ(sent(), "PFI;T;2");
    const auto stamp = fs::last_write_time(root / HeldInputName(2));
    Write(root / "PF1.DAT", "PRO;2;B;0;1;1");
    fs::last_write_time(root / "PF1.DAT", stamp + std::chrono::nanoseconds(1));
    Scan();
    EXPECT_EQ(sent(), "PFI;T;3");
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"1F:PRO;1;A;0;1;1", "2F:PRO;2;B;0;1;1", "3F:PRO;2;B;0;1;1"}));

    // The archive takes it again: archived, finished, not answered again.
    for (int attempt = 0; attempt < 8; ++attempt) fs::remove_all(Day() / FittingName(day, "PF1.DAT", attempt));
    Scan();
    EXPECT_TRUE(Waiting().empty());
    EXPECT_FALSE(fs::exists(root / "Odgovor" / "VF1.DAT"));
    EXPECT_EQ(Read(Day() / "PF1.DAT"), "PRO;2;B;0;1;1");  // the last under the name, as every day's archive
    EXPECT_EQ(Rows("select trs_id from file_done order by trs_id;"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(Rows("select trs_id from file_held;"), (std::vector<std::vector<std::string>>{}));
    for (int id = 1; id <= 3; ++id) EXPECT_FALSE(fs::exists(root / HeldInputName(id)));
    EXPECT_EQ(device.calls.size(), 3u);
}

// A folder put under an archive name (the request's or the answer's) keeps
// neither from the archive: each goes under the next name, and the answer
// is handed over.
TEST_F(ExchangeTest, FolderUnderAnArchiveNameStopsNothing) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
    fs::create_directories(Day() / "PF1.DAT" / "x");
    fs::create_directories(Day() / "VF1.DAT" / "x");
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    Scan();
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;1");
    const Folder day = Folder::Open(Day().string());
    EXPECT_EQ(Read(Day() / FittingName(day, "PF1.DAT", 1)), "PRO;1;A;0;1;1");
    EXPECT_EQ(Read(Day() / FittingName(day, "VF1.DAT", 1)), "PFI;T;1");
    EXPECT_TRUE(fs::exists(Day() / "PF1.DAT" / "x"));
}

// Fixed-name command files repeat by design: once a delivery finished, the
// same name is a new request, also with the same stamp and content (cp -p,
// or written twice within one second).
TEST_F(ExchangeTest, FinishedFileComingAgainIsANewRequest) {
    Write(root / "PK1.DAT", "IZD");
    const auto stamp = fs::last_write_time(root / "PK1.DAT");
    Scan();
    Write(root / "PK1.DAT", "IZD");
    fs::last_write_time(root / "PK1.DAT", stamp);
    Scan();
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"1K:IZD", "2K:IZD"}));
    EXPECT_EQ(Rows("select trs_id from file_done order by 1;"), (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
    EXPECT_TRUE(Waiting().empty());
}

// A finish the log could not take is written at a later scan; one that was
// lost with the process (the input deleted, the finish not yet written) is
// found at the start from the missing input.
TEST_F(ExchangeTest, FinishIsRecordedAfterTheDelete) {
    Write(root / "PK1.DAT", "IZD");
    Sql("create trigger no_finish before insert on file_done begin select raise(abort, 'disk full'); end;");
    Scan();
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(One("select count(*) from file_done;"), "0");
    Sql("drop trigger no_finish;");
    Scan();
    EXPECT_EQ(One("select trs_id from file_done;"), "1");

    // Logged before, no finish recorded: an input that is gone counts as
    // finished; one still lying there, or in a folder that is not there
    // (a share not mounted), does not.
    Write(root / "PK2.DAT", "IZP");
    auto rows = Listing();
    ASSERT_EQ(rows.size(), 1u);
    for (const char* n : {"PK2.DAT", "PK3.DAT"})
        DBFILEIN("TERVAN", "K", root.string(), n, rows[0].writeDate, rows[0].writeTime, "IZP");
    DBFILEIN("TERVAN", "K", (root / "nema").string(), "PK4.DAT", rows[0].writeDate, rows[0].writeTime, "IZP");
    EXPECT_EQ(DBFILESETTLE(), 1);
    EXPECT_EQ(Rows("select trs_id from file_done order by 1;"), (std::vector<std::vector<std::string>>{{"1"}, {"3"}}));
}

// A file still held by its writer is not taken, logged or answered until
// the writer is done.
TEST_F(ExchangeTest, FileStillBeingWrittenWaits) {
    {
        std::ofstream writer(root / "PF1.DAT", std::ios::binary);
        writer << "PRO;1;A;0;1;1\r\n" << std::flush;
        Scan();
        EXPECT_TRUE(device.calls.empty());
        EXPECT_EQ(One("select count(*) from file_in;"), "0");
        writer << "PRO;2;B;0;1;2\r\nUPL;3;0;0";
    }
    for (auto lock : {HeldFile::Lock::Flock, HeldFile::Lock::PosixWrite}) {
        // A lock another program holds counts as a writer too.
        HeldFile held(root / "PF1.DAT", lock);
        Scan();
        EXPECT_TRUE(device.calls.empty());
    }
    Scan();
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"1F:PRO;1;A;0;1;1\r\nPRO;2;B;0;1;2\r\nUPL;3;0;0"}));
}

// Where no lease can be asked, size and stamp must stay the same for a
// quiet period.
TEST_F(ExchangeTest, QuietPeriodDecidesWhereNoLeaseCanBeAsked) {
    QuietPeriod quiet;
    EXPECT_FALSE(quiet.Settled("a", 10, 1));
    clock->Advance(Millis(600));
    EXPECT_FALSE(quiet.Settled("a", 10, 1));
    EXPECT_FALSE(quiet.Settled("b", 5, 1));
    clock->Advance(Millis(500));
    EXPECT_TRUE(quiet.Settled("a", 10, 1));
    EXPECT_FALSE(quiet.Settled("b", 6, 1));  // grew: the period starts again
    clock->Advance(Millis(900));
    EXPECT_FALSE(quiet.Settled("b", 6, 1));
    clock->Advance(Millis(100));
    EXPECT_TRUE(quiet.Settled("b", 6, 1));
}

TEST_F(ExchangeTest, UnwritableLogLeavesTheFileUntouched) {
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    Sql("pragma query_only=1;");
    Scan();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(Waiting(), (std::vector<std::string>{"PF1.DAT"}));
    EXPECT_TRUE(Names(root / "Odgovor").empty());

    Sql("pragma query_only=0;");
    Scan();
    EXPECT_EQ(device.calls.size(), 1u);
    EXPECT_TRUE(Waiting().empty());
}

// "Temp" and the answer folder are made again when missing; a failure met
// at every scan is logged once, and once more when it clears.
TEST_F(ExchangeTest, MissingFoldersAreMadeAndRepeatedFailuresLoggedOnce) {
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) { log.push_back(line); });
    fs::remove_all(root / "Temp");
    fs::remove_all(root / "Odgovor");
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    Scan();
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;1");
    EXPECT_TRUE(fs::is_directory(root / "Temp"));

    Block("Odgovor");
    Write(root / "PF2.DAT", "PRO;1;A;0;1;1");
    for (int i = 0; i < 4; ++i) Scan();
    Unblock("Odgovor");
    Scan();
    SetLogCapture(nullptr);
    EXPECT_EQ(device.calls.size(), 2u);
    EXPECT_TRUE(Waiting().empty());
    ASSERT_EQ(log.size(), 2u) << log.back();
    EXPECT_NE(log[0].find("PF2.DAT: nije uspelo: predaja odgovora"), std::string::npos) << log[0];
    EXPECT_EQ(log[0].find('\\'), std::string::npos) << "folders are shown with /: " << log[0];
    EXPECT_NE(log[1].find("PF2.DAT: predat posle ranijeg neuspeha"), std::string::npos) << log[1];
}

// Names beyond ASCII and names of any length (the temporary copies must
// still fit the system's limit of 255 bytes).
TEST_F(ExchangeTest, LongAndNonAsciiNames) {
    const std::string longName = "PF" + std::string(246, 'x') + ".DAT";  // 252 bytes
    const std::string utf8 = "PF\xC4\x8D\xC4\x87.DAT";                     // "PFčć.DAT"
    Write(root / longName, "PRO;1;A;0;1;1");
    Write(root / utf8, "PRO;2;B;0;1;1");
    auto rows = Listing();
    ASSERT_EQ(rows.size(), 2u);
    Scan();
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Read(root / "Odgovor" / ("V" + longName.substr(1))), "PFI;T;1");
    EXPECT_EQ(Read(root / "Odgovor" / "VF\xC4\x8D\xC4\x87.DAT"), "PFI;T;2");
    EXPECT_EQ(One("select file_name from file_in where trs_id=2;"), root.string() + "\\PF\xC4\x8D\xC4\x87.DAT");
    EXPECT_EQ(Names(Day()).size(), 4u);
}

TEST_F(ExchangeTest, ArchiveOfTheDayIsMadeWhenMissing) {
    Write(root / "PF1.DAT", "a");
    clock->SetWall(Date::FromYmd(2024, 3, 15), 23, 59, 59);
    Scan();
    Write(root / "PF2.DAT", "b");
    clock->SetWall(Date::FromYmd(2024, 3, 16), 0, 0, 1);
    Scan();
    EXPECT_EQ(Names(Day("2024-03-15")), (std::vector<std::string>{"PF1.DAT", "VF1.DAT"}));
    EXPECT_EQ(Names(Day("2024-03-16")), (std::vector<std::string>{"PF2.DAT", "VF2.DAT"}));
}

}  // namespace tervan::test

namespace tervan::test {

// The pieces a format supplies: folders, kinds, conversion (which may refuse
// a file), several requests per file, answer and archive names.
TEST_F(ExchangeTest, FormatOfItsOwn) {
    app->Set("PosUCSet", "ANSI");
    fs::create_directories(root / "In");
    fs::create_directories(root / "Out");
    ExchangeFormat f;
    f.word = "PROBA";
    f.classify = [](ExchangeItem& item) {
        item.folder = item.root + "\\In";
        item.known = true;
        item.logKind = item.execKind = "K";
        item.convertCodePage = item.name.find(".raw") == std::string::npos;
    };
    f.convert = [](const ExchangeItem&, const std::string& path, const std::string& content) -> std::string {
        if (content.empty()) throw std::runtime_error("prazan fajl");
        return "[" + path.substr(path.rfind('\\') + 1) + "]" + content;
    };
    f.execute = [](FiscalDriver& dev, const ExchangeItem& item, const Value& trs, const std::string& command) {
        std::string first = dev.Exec(trs, item.execKind, command + "#1");
        return first + "|" + dev.Exec(trs, item.execKind, command + "#2");
    };
    f.answerFolder = [](const std::string& r) { return r + "\\Out"; };
    f.answerName = [](const ExchangeItem& item, const std::string& answer) {
        return item.name + (answer.size() > 4 && answer[4] == 'T' ? ".OK" : ".ERR");
    };
    f.archiveInName = [](const ExchangeItem& item) { return "in_" + item.name; };
    f.archiveOutName = [](const ExchangeItem&, const std::string& n) { return "out_" + n; };

    Write(root / "In" / "a.txt", "EKR;\xE8");  // ANSI č
    Write(root / "In" / "b.raw", "EKR;\xE8");
    Write(root / "In" / "c.txt", "");
    for (const char* a : {"EKR;T", "EKR;T;\x9F", "EKR;T", "EKR;T"}) device.Answer(a);
    ProcessExchange(road, device, ListFolder(root.string() + "\\In", "*.*"), f);

    EXPECT_EQ(Kinds(), (std::vector<std::string>{"1K:[a.txt]EKR;\x9F#1", "1K:[a.txt]EKR;\x9F#2",
                                                 "2K:[b.raw]EKR;\xE8#1", "2K:[b.raw]EKR;\xE8#2"}));
    EXPECT_EQ(Read(root / "Out" / "a.txt.OK"), "EKR;T|EKR;T;\xE8");
    EXPECT_EQ(Read(root / "Out" / "b.raw.OK"), "EKR;T|EKR;T");
    EXPECT_EQ(Read(root / "Out" / "c.txt.ERR"), ";F;prazan fajl");
    EXPECT_EQ(Names(Day()), (std::vector<std::string>{"in_a.txt", "in_b.raw", "in_c.txt", "out_a.txt.OK",
                                                      "out_b.raw.OK", "out_c.txt.ERR"}));
    EXPECT_TRUE(Names(root / "In").empty());
    EXPECT_EQ(Rows("select trs_driver, file_name from file_out where trs_id=3;"),
              (std::vector<std::vector<std::string>>{{"PROBA", root.string() + "\\Out\\c.txt.ERR"}}));
}

// A business program that always writes PF1.DAT, and writes its next
// request the moment it has read and deleted the answer of the last: every
// request is carried out once, answered with its own answer and archived,
// round after round.  The writer is woken by the answer's arrival in the
// answer folder (inotify), so it takes the name while the road is still
// busy with the request just answered.
TEST_F(ExchangeTest, ANameTakenAgainTheMomentItsAnswerAppears) {
    constexpr int kRounds = 200;
    const auto request = [](int n) { return "PRO;" + std::to_string(n) + ";A;0;1;1"; };
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root / "Odgovor").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    std::mutex lock;
    std::vector<std::string> answers;
    std::atomic<bool> done{false};
    bool stalled = false;
    std::thread writer([&] {
        // Writes a request whole under its name, as a business program that
        // renames a finished file into place.
        const auto put = [&](int n) {
            Write(root / ".w", request(n));
            fs::rename(root / ".w", root / "PF1.DAT");
        };
        put(1);
        for (int n = 1; n <= kRounds && !stalled;) {
            pollfd p{watch, POLLIN, 0};
            // A bound for a road that lost a request, not a pace.
            if (::poll(&p, 1, 20000) <= 0) {
                stalled = true;
                break;
            }
            alignas(inotify_event) char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
            std::error_code ec;
            if (!fs::exists(root / "Odgovor" / "VF1.DAT", ec)) continue;
            {
                std::lock_guard<std::mutex> held(lock);
                answers.push_back(Read(root / "Odgovor" / "VF1.DAT"));
            }
            fs::remove(root / "Odgovor" / "VF1.DAT");
            if (++n <= kRounds) put(n);
        }
        done = true;
    });
    while (!done) Scan();
    writer.join();
    ::close(watch);
    for (int i = 0; i < 3; ++i) Scan();  // what is left of the last request

    ASSERT_FALSE(stalled) << "answers: " << answers.size();
    ASSERT_EQ(answers.size(), static_cast<size_t>(kRounds));
    ASSERT_EQ(device.calls.size(), static_cast<size_t>(kRounds));
    for (int n = 1; n <= kRounds; ++n) {
        EXPECT_EQ(answers[n - 1], "PFI;T;" + std::to_string(n));
        EXPECT_EQ(device.calls[n - 1].text, request(n));
    }
    EXPECT_EQ(One("select count(*) from file_in;"), std::to_string(kRounds));
    EXPECT_EQ(One("select count(*) from file_done;"), std::to_string(kRounds));
    EXPECT_EQ(One("select count(*) from file_in i join file_out o on o.trs_id=i.trs_id;"), std::to_string(kRounds));
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(Read(Day() / "PF1.DAT"), request(kRounds));
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_TRUE(e.is_directory() || e.path().filename() == "Tervan.db" ||
                    e.path().filename().string().rfind("Tervan.db", 0) == 0)
            << e.path();
}

// A run cut short once the input was set aside: the start takes it up and
// the first scan hands its logged answer over and archives it, without the
// device, before the next request under the name (already waiting) is
// carried out.  One whose answer the log never took is answered as
// interrupted.
TEST_F(ExchangeTest, AnInputSetAsideWhenTheRunEndedIsDeliveredAtTheStart) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
    struct Case {
        bool answerLogged;
        const char* answer;
    };
    for (const Case c : {Case{true, "PFI;T;7"}, Case{false, "PFI;F;Obrada prekinuta, ishod nepoznat"}}) {
        SCOPED_TRACE(c.answer);
        Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
        const int64_t id = DBFILEIN("TERVAN", "F", root.string(), "PF1.DAT", Date::FromYmd(2024, 3, 15), "09:59:59");
        ASSERT_GT(id, 0);
        if (c.answerLogged) {
            ASSERT_TRUE(DBFILEOUT(id, "TERVAN", "F", root.string() + "\\Odgovor", "VF1.DAT", c.answer));
        }
        ASSERT_TRUE(DBFILEHELD(id));
        fs::rename(root / "PF1.DAT", root / HeldInputName(id));
        Write(root / "PF1.DAT", "PRO;2;B;0;1;1");  // the next request, already there

        ASSERT_TRUE(SettleFileLog(road));
        EXPECT_TRUE(InputsHeld(road));
        TERVANOBRADA(road, device, {});
        EXPECT_FALSE(InputsHeld(road));
        EXPECT_TRUE(device.calls.empty());
        EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), c.answer);
        EXPECT_EQ(Read(Day() / "PF1.DAT"), "PRO;1;A;0;1;1");
        EXPECT_FALSE(fs::exists(root / HeldInputName(id)));
        EXPECT_EQ(One("select count(*) from file_done where trs_id=" + std::to_string(id) + ";"), "1");
        EXPECT_EQ(One("select file_content from file_out where trs_id=" + std::to_string(id) + ";"), c.answer);

        fs::remove(root / "Odgovor" / "VF1.DAT");
        Scan();
        ASSERT_EQ(device.calls.size(), 1u);
        EXPECT_EQ(device.calls[0].text, "PRO;2;B;0;1;1");
        EXPECT_TRUE(fs::exists(root / "Odgovor" / "VF1.DAT"));
        EXPECT_TRUE(Waiting().empty());
        fs::remove(root / "Odgovor" / "VF1.DAT");
        device.calls.clear();
    }
}

// A run cut short once the hand-over was recorded, before the answer was
// moved out of "Temp" (where it has its archive copy as a second name): the
// start moves that answer into the answer folder, once, and archives the
// input; nothing goes to the device and nothing is answered again.
TEST_F(ExchangeTest, AnAnswerRecordedAsHandedOverButLeftInTempIsMovedAtTheStart) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    struct stat written {};
    ASSERT_EQ(::stat((root / "PF1.DAT").c_str(), &written), 0);
    const int64_t id = DBFILEIN("TERVAN", "F", root.string(), "PF1.DAT", Date::FromYmd(2024, 3, 15), "09:59:59");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(DBFILEOUT(id, "TERVAN", "F", root.string() + "\\Odgovor", "VF1.DAT", "PFI;T;7"));
    ASSERT_TRUE(DBFILEHELD(id));
    fs::rename(root / "PF1.DAT", root / HeldInputName(id));
    ASSERT_TRUE(DBFILESENT(id, static_cast<int64_t>(written.st_mtim.tv_sec) * 1000000000 + written.st_mtim.tv_nsec));
    fs::create_directories(Day());
    Write(root / "Temp" / "VF1.DAT", "PFI;T;7");
    fs::create_hard_link(root / "Temp" / "VF1.DAT", Day() / "VF1.DAT");

    ASSERT_TRUE(SettleFileLog(road));
    TERVANOBRADA(road, device, {});
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;7");
    EXPECT_TRUE(Names(root / "Temp").empty());
    EXPECT_EQ(Read(Day() / "PF1.DAT"), "PRO;1;A;0;1;1");
    EXPECT_FALSE(fs::exists(root / HeldInputName(id)));
    EXPECT_EQ(One("select count(*) from file_done where trs_id=" + std::to_string(id) + ";"), "1");
    fs::remove(root / "Odgovor" / "VF1.DAT");
    Scan();
    EXPECT_FALSE(fs::exists(root / "Odgovor" / "VF1.DAT"));
    EXPECT_TRUE(device.calls.empty());
}

// A file put under the input's name while it was carried out is a new
// request: it goes back under the name, unread by this delivery, and the
// archive copy of the input that was read comes from the log.
TEST_F(ExchangeTest, AFileThatTookTheNameDuringTheRunIsNotArchivedAsIt) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    device.script.push_back([&](const Value&, const std::string&, const std::string&) {
        Write(root / ".w", "PRO;2;B;0;1;1;longer");
        fs::rename(root / ".w", root / "PF1.DAT");
        return std::string("PFI;T;1");
    });
    Scan();
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;1");
    EXPECT_EQ(Read(Day() / "PF1.DAT"), "PRO;1;A;0;1;1");
    EXPECT_EQ(Read(root / "PF1.DAT"), "PRO;2;B;0;1;1;longer");
    fs::remove(root / "Odgovor" / "VF1.DAT");
    Scan();
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[1].text, "PRO;2;B;0;1;1;longer");
    EXPECT_EQ(Read(Day() / "PF1.DAT"), "PRO;2;B;0;1;1;longer");
}

}  // namespace tervan::test
