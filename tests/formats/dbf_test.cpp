/*
 * Writes small tables into a temporary folder and checks what DbfTable makes of them. Good tables
 * are opened and then read by record and field; damaged, missing or locked ones must make Open
 * return false. The damage cases change single bytes of a good table at computed offsets, so they
 * depend on the layout that DbfBytes produces.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/numconv.h"
#include "store/dbf.h"
#include "tests/formats/dbf_fixture.h"

namespace tervan {
namespace {

using test::DbfColumn;
using test::DbfRow;
using test::TempDir;

// Gives a header of 161 bytes and records of 1 + 8 + 10 + 8 + 1 = 28 bytes.
const std::vector<DbfColumn> kCols = {
    {"ART_ID", 'C', 8}, {"QTY", 'N', 10, 3}, {"SOLD", 'D', 8}, {"OK", 'L', 1}};

TEST(Dbf, ReadsLiveRecordsWithValuesAsStored) {
    TempDir dir;
    // The line break inside the third row shows that records are found by their length, not by
    // line ends.
    test::WriteDbf(dir / "t.dbf", kCols,
                   {{{"A1", "2.000", "20240315", "T"}},
                    {{"GONE", "1.000", "", "F"}, true},
                    {{"B\r\nX", "", "", "?"}},
                    {{"C3", "-12.5", "", "y"}}});
    DbfTable t;
    ASSERT_TRUE(t.Open(dir / "t.dbf")) << t.Error();
    ASSERT_EQ(t.Fields().size(), 4u);
    // The lower-case name must find ART_ID.
    const DbfField* id = t.Find("art_id");
    const DbfField* qty = t.Find("QTY");
    ASSERT_TRUE(id && qty);
    EXPECT_EQ(t.Find("NOPE"), nullptr);

    ASSERT_EQ(t.Size(), 3u);  // the deleted record is not visited
    // Raw keeps the padding to the field's 8 bytes. Record numbers count live records, so 1 is the
    // third row written.
    EXPECT_EQ(t.Raw(0, *id), "A1      ");
    EXPECT_EQ(t.Raw(1, *id), "B\r\nX    ");
    EXPECT_EQ(t.Raw(2, *id), "C3      ");

    // Numbers carry the field's decimal count, a blank number field is 0.
    EXPECT_EQ(NTRIM(t.Get(0, *qty)), "2.000");
    EXPECT_EQ(NTRIM(t.Get(1, *qty)), "0.000");
    EXPECT_EQ(NTRIM(t.Get(2, *qty)), "-12.500");
    EXPECT_EQ(t.Get(0, *t.Find("SOLD")).Dt(), Date::FromYmd(2024, 3, 15));
    EXPECT_TRUE(t.Get(1, *t.Find("SOLD")).Dt().Blank());
    EXPECT_TRUE(t.Get(0, *t.Find("OK")).Log());
    // The mark "?" reads as false, a lower-case "y" as true.
    EXPECT_FALSE(t.Get(1, *t.Find("OK")).Log());
    EXPECT_TRUE(t.Get(2, *t.Find("OK")).Log());
}

TEST(Dbf, NumberFieldWithoutANumberIsNil) {
    TempDir dir;
    // Neither text is a number, and both must stay distinguishable from a blank field, which reads
    // as 0.
    test::WriteDbf(dir / "t.dbf", {{"N", 'N', 6, 2}}, {{{"12x"}}, {{"*****"}}});
    DbfTable t;
    ASSERT_TRUE(t.Open(dir / "t.dbf"));
    EXPECT_TRUE(t.Get(0, t.Fields()[0]).IsNil());
    EXPECT_TRUE(t.Get(1, t.Fields()[0]).IsNil());
}

TEST(Dbf, EmptyTableHasFieldsAndNoRecords) {
    TempDir dir;
    test::WriteDbf(dir / "t.dbf", kCols, {});
    DbfTable t;
    ASSERT_TRUE(t.Open(dir / "t.dbf"));
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_EQ(t.Fields().size(), 4u);
}

TEST(Dbf, DamagedOrMissingTableFailsWithAReason) {
    const std::string good = test::DbfBytes(kCols, {{{"A1", "1", "", "T"}}, {{"A2", "2", "", "T"}}});
    // Offset 161: the byte before it ends the descriptors, the byte at it is the first record's
    // deletion mark.
    const size_t header = 32 + 32 * kCols.size() + 1;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Each entry breaks one thing. Bytes 8 and 9 hold the header length, here raised to 32767;
    // byte 10 starts the record length, 28 in the good table; descriptors start at 32, with the
    // name first and the length at byte 16.
    const std::vector<Case> cases = {
        {"empty file", [](std::string& b) { b.clear(); }},
        {"header cut", [](std::string& b) { b.resize(20); }},
        {"not a dBase III table", [](std::string& b) { b[0] = 0x30; }},
        {"header length beyond the file", [](std::string& b) { b[8] = '\xFF'; b[9] = '\x7F'; }},
        {"no end of the field descriptors", [&](std::string& b) { b[header - 1] = 'X'; }},
        {"record length does not match the fields", [](std::string& b) { b[10] = 5; }},
        {"records missing", [&](std::string& b) { b.resize(header + 10); }},
        {"unknown deletion mark", [&](std::string& b) { b[header] = 'Q'; }},
        {"field of length 0", [](std::string& b) { b[32 + 16] = 0; }},
        {"field without a name", [](std::string& b) { b[32] = 0; }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // A fresh copy each time, so that damages do not add up.
        std::string bytes = good;
        c.damage(bytes);
        test::WriteBytes(dir / "bad.dbf", bytes);
        DbfTable t;
        EXPECT_FALSE(t.Open(dir / "bad.dbf")) << c.what;
        EXPECT_NE(t.Error().find("bad.dbf"), std::string::npos) << c.what << ": " << t.Error();
        EXPECT_EQ(t.Size(), 0u) << c.what;
    }
    DbfTable t;
    EXPECT_FALSE(t.Open(dir / "missing.dbf"));
    EXPECT_FALSE(t.Error().empty());
}

TEST(Dbf, TableLockedByAnotherProgramIsRefused) {
    TempDir dir;
    test::WriteDbf(dir / "t.dbf", kCols, {{{"A1", "1", "", "T"}}});
    // A flock belongs to the open file, not to the process, so this second descriptor can stand
    // for another program.
    int fd = ::open((dir / "t.dbf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    DbfTable t;
    EXPECT_FALSE(t.Open(dir / "t.dbf"));
    ::close(fd);
    // Closing the descriptor released the lock, and the same DbfTable can be opened after a
    // refusal.
    EXPECT_TRUE(t.Open(dir / "t.dbf")) << t.Error();
}

}  // namespace
}  // namespace tervan
