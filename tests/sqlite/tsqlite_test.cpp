#include "support.h"

#include "core/process.h"
#include "core/tquery.h"

namespace tervan::test {

TEST_F(DbTest, FailingStatementShowsOneBoxWithMessageAndSql) {
    Sql("create table t (a integer primary key, b text);");
    const std::string bad = Oem("insert into t values (1, 'ž'); insert into tt values (1);");
    EXPECT_EQ(db->Exec(Value(bad)), SQ_ERROR);
    auto b = boxes->Boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].title, Oem("Greška [SqWrap:Exec]"));
    EXPECT_EQ(b[0].text, Oem("Greška pri izvršavanju SQL-a") + "\r\nno such table: tt\r\n" + bad);
    // The statements before the failing one ran, in UTF-8.
    EXPECT_EQ(Raw("select b from t;"), "\xC5\xBE");

    boxes->Clear();
    EXPECT_EQ(db->Exec(Value("selec 1;")), SQ_ERROR);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_NE(boxes->Boxes()[0].text.find("syntax error"), std::string::npos);
}

TEST_F(DbTest, ExecTakesTextOrTemplate) {
    Sql("create table t (a integer, b text); vacuum;");
    auto q = TQuery::New("insert into t values ($A, $B);");
    q->Set("A", 1);
    q->Set("B", "x'y");
    EXPECT_EQ(db->Exec(q), SQ_OK);
    EXPECT_EQ(Raw("select b from t where a=1;"), "x'y");
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(DbTest, ConnectionLifecycle) {
    auto c = TSqLite::New();
    EXPECT_EQ(c->GetNoIVar("Connected"), Value(false));
    EXPECT_EQ(c->GetNoIVar("connID"), Value(0));
    EXPECT_EQ(c->GetNoIVar("Handle"), Value(0));

    // A folder that does not exist: false, no message.
    EXPECT_FALSE(c->Connect((dir_ / "missing" / "x.db").string()));
    EXPECT_FALSE(c->Connected());
    EXPECT_EQ(c->GetNoIVar("connID"), Value(0));
    EXPECT_NE(c->GetNoIVar("Handle"), Value(0));

    // A name with š and ž reaches the file system as UTF-8.
    EXPECT_TRUE(c->Connect((dir_ / Oem("baza-šž.db")).string()));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "baza-\xC5\xA1\xC5\xBE.db"));
    EXPECT_EQ(c->Exec(Value("create table a (x);")), SQ_OK);

    // Connecting again closes the first database and opens the second.
    EXPECT_TRUE(c->Connect((dir_ / "second.db").string()));
    EXPECT_EQ(c->Exec(Value("create table a (x);")), SQ_OK);

    EXPECT_TRUE(c->DisConnect());
    for (const char* m : {"Handle", "connID", "Connected"}) EXPECT_TRUE(c->GetNoIVar(m).IsNil()) << m;
    EXPECT_TRUE(boxes->Boxes().empty());

    // A statement on a closed connection is refused with the usual box.
    EXPECT_EQ(c->Exec(Value("select 1;")), SQ_MISUSE);
    EXPECT_EQ(boxes->Boxes().size(), 1u);
}

TEST_F(DbTest, BoundValuesArriveUnchanged) {
    Sql("create table f (t text, n, r real, b blob, d text, l integer, z text);");
    const std::string tricky = Oem("it's \\n *BLOB_DATA*'; drop table f; -- šž");
    const std::string bytes("\x00\xFF\x9F'\\\r\n", 7);
    ASSERT_EQ(db->ExecBound("insert into f values (?, ?, ?, ?, ?, ?, ?);",
                            {tricky, 42, Value::Number(1.25, 2), SqParam::Blob(bytes), Date::FromYmd(2020, 2, 29),
                             Value(true), Value()}),
              SQ_OK);
    EXPECT_EQ(db->LastRowId(), 1);
    EXPECT_EQ(SQGET(db, "select t from f;"), Value(tricky));
    EXPECT_EQ(Raw("select typeof(n) || typeof(r) || typeof(b) || typeof(z) from f;"), "integerrealblobnull");
    EXPECT_EQ(Raw("select b from f;"), bytes);
    EXPECT_EQ(SQGET(db, "select b from f;"), Value(bytes));
    EXPECT_EQ(SQGET(db, "select d || l from f;"), Value("2020-02-291"));
    EXPECT_TRUE(boxes->Boxes().empty());

    // A wrong number of values, or a value the table refuses: one box each.
    EXPECT_NE(db->ExecBound("insert into f (t) values (?);", {1, 2}), SQ_OK);
    Sql("create table u (k integer primary key);");
    EXPECT_EQ(db->ExecBound("insert into u values (?);", {1}), SQ_OK);
    EXPECT_NE(db->ExecBound("insert into u values (?);", {1}), SQ_OK);
    auto b = boxes->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].text, Oem("Greška pri izvršavanju SQL-a") + "\r\nUNIQUE constraint failed: u.k\r\ninsert into u values (?);");
}

TEST_F(DbTest, APreparedStatementRunsAgainWithNewValues) {
    Sql("create table u (k integer primary key, t text);");
    SqStatement insert(*db, "insert into u values (?, ?);");
    ASSERT_TRUE(insert.Ok());
    EXPECT_EQ(insert.Exec({1, Oem("š")}), SQ_OK);
    EXPECT_EQ(insert.Exec({2, "b"}), SQ_OK);
    // A run the table refuses shows its box; the statement still serves.
    EXPECT_NE(insert.Exec({1, "c"}), SQ_OK);
    EXPECT_EQ(insert.Exec({3, "c"}), SQ_OK);
    EXPECT_NE(insert.Exec({4}), SQ_OK);  // too few values
    EXPECT_EQ(Raw("select group_concat(k || t, ',') from u;"), "1\xC5\xA1,2b,3c");
    auto b = boxes->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].text, Oem("Greška pri izvršavanju SQL-a") + "\r\nUNIQUE constraint failed: u.k\r\ninsert into u values (?, ?);");

    // A query read row by row, bound anew for each run.
    SqStatement read(*db, "select t from u where k>? order by k;");
    for (int after : {0, 2}) {
        ASSERT_EQ(read.Bind({after}), SQ_OK);
        std::string got;
        while (read.Step() == SQ_ROW) got += read.ColString(0).Str() + "|" + std::to_string(read.ColInt(0)) + " ";
        read.Reset();
        EXPECT_EQ(got, after == 0 ? Oem("š") + "|0 b|0 c|0 " : "c|0 ") << after;
    }
}

// The statements the connection holds open: those kept for their text and
// those still in use.
int OpenStatements(sqlite3* db) {
    int n = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st)) ++n;
    return n;
}

TEST_F(DbTest, AStatementTextIsPreparedOncePerConnectionAndKeptIdle) {
    Sql("create table u (k integer primary key, t text);");
    const int before = OpenStatements(db->connID());
    for (int k = 1; k <= 50; ++k) {
        SqStatement insert(*db, "insert into u values (?, ?);");
        ASSERT_EQ(insert.Exec({k, "t"}), SQ_OK);
        // Bindings do not carry over to the next user of the text.
        SqStatement read(*db, "select count(*) from u where k<=?;");
        ASSERT_EQ(read.Bind({k}), SQ_OK);
        ASSERT_EQ(read.Step(), SQ_ROW);
        EXPECT_EQ(read.ColInt(0), k);
    }
    EXPECT_EQ(OpenStatements(db->connID()), before + 2);
    // Two users of one text at once each get a statement of their own.
    {
        SqStatement a(*db, "select k from u order by k;"), b(*db, "select k from u order by k;");
        ASSERT_EQ(a.Step(), SQ_ROW);
        ASSERT_EQ(b.Step(), SQ_ROW);
        ASSERT_EQ(b.Step(), SQ_ROW);
        EXPECT_EQ(a.ColInt(0), 1);
        EXPECT_EQ(b.ColInt(0), 2);
    }
    // A kept statement left in the middle of its rows holds no lock: another
    // connection writes and checkpoints the whole log.
    { SqStatement half(*db, "select k from u order by k;"); ASSERT_EQ(half.Step(), SQ_ROW); }
    auto other = TSqLite::New();
    ASSERT_TRUE(other->Connect((dir_ / "test.db").string()));
    EXPECT_EQ(other->Exec(Value("insert into u values (100, 'x');")), SQ_OK);
    SqStatement checkpoint(*other, "pragma wal_checkpoint(TRUNCATE);");
    ASSERT_EQ(checkpoint.Step(), SQ_ROW);
    EXPECT_EQ(checkpoint.ColInt(0), 0);  // not busy
    other->DisConnect();
    // A table made anew under a kept statement: the statement follows it.
    Sql("drop table u; create table u (k integer primary key, t text, x);");
    SqStatement insert(*db, "insert into u values (?, ?);");
    EXPECT_NE(insert.Exec({1, "t"}), SQ_OK);  // three columns now
    EXPECT_TRUE(boxes->Boxes().size() == 1u);
}

TEST_F(DbTest, AStatementOutlivingItsConnectionIsFinishedSafely) {
    Sql("create table u (k integer primary key);");
    { SqStatement kept(*db, "insert into u values (?);"); ASSERT_EQ(kept.Exec({1}), SQ_OK); }
    auto live = std::make_unique<SqStatement>(*db, "select k from u;");
    ASSERT_EQ(live->Step(), SQ_ROW);
    // The connection closes with a statement still in use and one kept.
    EXPECT_TRUE(db->DisConnect());
    live.reset();
    ASSERT_TRUE(db->Connect((dir_ / "test.db").string()));
    SqStatement again(*db, "insert into u values (?);");
    EXPECT_EQ(again.Exec({2}), SQ_OK);
    EXPECT_EQ(Raw("select count(*) from u;"), "2");
}

TEST_F(DbTest, ProcessConnectionServesTheOneCallFunctions) {
    SetOSq(db);
    Sql("create table t (a); insert into t values (5);");
    EXPECT_EQ(SQGET(oSq(), "select a from t;"), Value(5));
    SetOSq(nullptr);
}

}  // namespace tervan::test
