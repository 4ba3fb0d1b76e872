/*
 * Checks the log of requests and answers kept in the tables file_in and file_out. DBFILEIN stores
 * a request and returns its number, and DBFILEOUT then files the answer under that number. The
 * fixture gives each test a fresh database, a fake clock and a message box recorder, so numbering
 * starts at 1 and stamps can be compared exactly.
 */
#include "fixture.h"

namespace tervan::test {

using FileLogTest = StoreTest;

TEST_F(FileLogTest, NumbersFollowTheHighestRow) {
    const std::string folder = root.string();
    Write(root / "a.DAT", "x");
    EXPECT_EQ(DBFILEIN("TERVAN", "F", folder, "a.DAT", Date::FromYmd(2024, 3, 15), "10:04:59"), 1);
    for (int i = 2; i <= 7; ++i) {
        EXPECT_EQ(DBFILEIN("TERVAN", "F", folder, "a.DAT", Date::FromYmd(2024, 3, 15), "10:04:59", "x"), i);
    }
    // Numbering is shared by all request types: "K" continues after the seven "F" rows.
    EXPECT_EQ(DBFILEIN("TERVAN", "K", folder, "a.DAT", Date(), "", "x"), 8);
    // Rows 1 to 6 remain, so the next number is 6 + 1 = 7; a deleted number at the top is given
    // out again.
    Sql("delete from file_in where trs_id>=7;");
    EXPECT_EQ(DBFILEIN("TERVAN", "N", folder, "a.DAT", Date(), "", "x"), 7);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(FileLogTest, RequestRowKeepsTheFileAsLoaded) {
    // A day later than the file's own date, so file_stamp and sys_stamp cannot be mistaken for
    // each other.
    clock->SetWall(Date::FromYmd(2024, 3, 16), 8, 1, 2);
    using namespace std::string_literals;
    // The s suffix keeps the bytes after \0, and the literal is split because \x9F would otherwise
    // take the following "a" as another hex digit.
    const std::string content = "INF;O'Neil \\ 'x'\r\nPRO;1;\x9F" "a;0;1;2\r\n\0end"s;
    const std::string folder = root.string() + "\\Bon";  // a folder text with "\" is kept as given
    fs::create_directories(root / "Bon");
    Write(root / "Bon" / "PF1.DAT", content);
    // With no content argument the bytes come from the file on disk.
    int64_t trs = DBFILEIN("DRAVEL", "F", folder, "PF1.DAT", Date::FromYmd(2024, 3, 15), "10:04:59");
    ASSERT_EQ(trs, 1);
    auto rows = Rows("select trs_id, trs_driver, trs_type, file_name, file_content, typeof(file_content), "
                     "file_stamp, sys_stamp from file_in;");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "DRAVEL", "F", Cp852ToUtf8(folder + "\\PF1.DAT"), content,
                                                 "blob", "2024-03-15 10:04:59", "2024-03-16 08:01:02"}));
}

TEST_F(FileLogTest, AnswerRowUnderTheRequestNumber) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 23, 59, 59);
    ASSERT_EQ(DBFILEIN("TERVAN", "F", root.string(), "PF1.DAT", Date(), "", "PRO"), 1);
    const std::string answer = "PFI;T;12;'quoted' \\ \x9F";
    EXPECT_TRUE(DBFILEOUT(1, "TERVAN", "F", root.string() + "\\Odgovor", "VF1.DAT", answer));
    auto rows = Rows("select trs_id, trs_driver, trs_type, file_name, file_content, file_stamp, sys_stamp "
                     "from file_out;");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "TERVAN", "F", root.string() + "\\Odgovor\\VF1.DAT", answer,
                                                 "2024-03-15 23:59:59", "2024-03-15 23:59:59"}));

    // A second answer under the same number is refused and the first one kept.
    EXPECT_FALSE(DBFILEOUT(1, "TERVAN", "F", root.string(), "VF1.DAT", "PFI;F;x"));
    EXPECT_EQ(One("select file_content from file_out;"), answer);
    EXPECT_EQ(boxes->Boxes().size(), 1u);
}

TEST_F(FileLogTest, FailedInsertHandsOutNoNumber) {
    // Reads still work here but writes fail, so the insert itself is what returns 0.
    Sql("pragma query_only=1;");
    EXPECT_EQ(DBFILEIN("TERVAN", "F", root.string(), "PF1.DAT", Date(), "", "x"), 0);
    EXPECT_FALSE(DBFILEOUT(1, "TERVAN", "F", root.string(), "VF1.DAT", "x"));
    Sql("pragma query_only=0;");
    Sql("drop table file_in;");
    EXPECT_EQ(DBFILEIN("TERVAN", "F", root.string(), "PF1.DAT", Date(), "", "x"), 0);
}

}  // namespace tervan::test
