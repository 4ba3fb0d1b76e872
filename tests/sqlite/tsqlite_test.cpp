#include "support.h"

namespace tervan::test {

TEST_F(DbTest, ExecRunsTextAndFailureShowsOneBox) {
    Sql("create table t (a integer, b text);");
    EXPECT_EQ(SQGET(db, "select count(*) from t;"), Value(0));
    EXPECT_EQ(db->Exec(Value("insert into tt values (1);")), SQ_ERROR);
    auto b = boxes->Boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].title, Oem("Greška [SqWrap:Exec]"));
    EXPECT_EQ(b[0].text, Oem("Greška pri izvršavanju SQL-a") + "\r\nno such table: tt\r\ninsert into tt values (1);");
}

}  // namespace tervan::test
