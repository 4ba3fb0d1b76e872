/*
 * Checks the calls that build and run SQL for the program: append, update and delete by row id,
 * SQGET for reading, and the functions that turn values into literals. Each test starts with an
 * empty artikli table, changes it through these calls, and then compares the traced statements,
 * the stored data or the message boxes. SQGET's result changes shape with the number of rows,
 * which its callers have to allow for. Failures come back as 0, false or an empty array, and only
 * some of them raise a box.
 */
#include "support.h"

#include "core/tquery.h"

namespace tervan::test {

class SqCallTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The key is a text, so the engine keeps separate row ids beside it, counted from 1. A
        // repeated naziv breaks the key, which the failure test uses to get an insert refused.
        Sql("create table artikli (naziv text primary key not null, plu integer not null default (0), cena real);");
    }
};

TEST_F(SqCallTest, StatementsHaveTheirExactText) {
    // Records from here on, so the statement that created the table is not in the list.
    Trace trace(db->connID());
    EXPECT_EQ(SQAPPEND(db, "artikli", {"plu", "naziv"}, {5, Oem("Čaj")}), 1);
    // Row id 1 is the one the append just returned. Number(12.5, 2) carries two places and is
    // written as 12.50, though the real column gives back 12.5.
    EXPECT_TRUE(SQUPDATE(db, "artikli", Value(1), {"naziv", "cena"}, {Oem("Čaj"), Value::Number(12.5, 2)}));
    // No row 7 exists; true says only that the statement ran.
    EXPECT_TRUE(SQDELETE(db, "artikli", Value(7)));
    const std::vector<std::string> expected = {
        Oem("insert into \"artikli\" (\"plu\",\"naziv\")\r\nvalues (5,'Čaj');"),
        Oem("update \"artikli\"\r\n  set \"naziv\"='Čaj',\"cena\"=12.50\r\nwhere oid=1;"),
        "delete from \"artikli\" where oid=7;",
    };
    EXPECT_EQ(trace.sql, expected);
    // The literal is split after \x8C because the "a" of "aj" would otherwise be read as another
    // hex digit.
    EXPECT_EQ(Raw("select naziv || cena from artikli;"), "\xC4\x8C" "aj12.5");
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(SqCallTest, RowIdsAndFailures) {
    EXPECT_EQ(SQAPPEND(db, "artikli", {"naziv"}, {"a"}), 1);
    EXPECT_EQ(SQAPPEND(db, "artikli", {"naziv"}, {"b"}), 2);
    EXPECT_TRUE(boxes->Boxes().empty());

    // A rejected row: the connection's one box, result 0.
    EXPECT_EQ(SQAPPEND(db, "artikli", {"naziv"}, {"a"}), 0);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].title, Oem("Greška [SqWrap:Exec]"));
    boxes->Clear();

    // Row ids that are no number above 0 run nothing.
    {
        Trace trace(db->connID());
        // Value("7") is refused although it looks like a number: the kind of the value counts, not
        // its text.
        for (const Value& id : {Value(0), Value(), Value("7"), Value(-1)}) {
            EXPECT_FALSE(SQUPDATE(db, "artikli", id, {"plu"}, {1}));
            EXPECT_FALSE(SQDELETE(db, "artikli", id));
        }
        // Nothing was traced, so the calls gave up before reaching the engine, and the check below
        // shows they did it without a box.
        EXPECT_TRUE(trace.sql.empty());
    }
    EXPECT_TRUE(boxes->Boxes().empty());

    // A row that is not there: the statement ran, nothing changed.
    EXPECT_TRUE(SQUPDATE(db, "artikli", Value(7), {"plu"}, {9}));
    EXPECT_EQ(Raw("select count(*) from artikli where plu=9;"), "0");

    // Without field names the engine refuses the statement.
    EXPECT_EQ(SQAPPEND(db, "artikli", {}, {}), 0);
    EXPECT_FALSE(SQUPDATE(db, "artikli", Value(1), {}, {}));
    EXPECT_EQ(boxes->Boxes().size(), 2u);
}

// One row gives the bare value, several rows an array counted from 1, and no rows an empty array.
// A single NULL gives NIL.
TEST_F(SqCallTest, GetCollectsTheFirstColumn) {
    EXPECT_EQ(SQGET(db, "select max(plu) from artikli;"), Value());  // NULL: no number
    EXPECT_EQ(SQGET(db, "select naziv from artikli;").Len(), 0u);
    EXPECT_TRUE(SQGET(db, "select naziv from artikli;").IsArray());
    // Bad SQL looks just like a result without rows, and the last check of this test shows that no
    // box tells them apart.
    EXPECT_TRUE(SQGET(db, "this is no sql").IsArray());
    EXPECT_EQ(SQGET(db, "this is no sql").Len(), 0u);

    Sql(Oem("insert into artikli values ('šal', 3, 1.5); insert into artikli values ('b', 1, 2);"
            "insert into artikli values ('c', 2, 1e-5);"));
    EXPECT_EQ(SQGET(db, "select count(*) from artikli;"), Value(3));
    EXPECT_EQ(SQGET(db, "select naziv from artikli where plu=3;"), Value(Oem("šal")));

    auto q = TQuery::New("select plu from artikli where plu>=$P order by plu;");
    q->Set("P", 1);
    const Value all = SQGET(db, q);
    ASSERT_EQ(all.Len(), 3u);
    EXPECT_EQ(all.At(1), Value(1));
    EXPECT_EQ(all.At(3), Value(3));

    // Reals keep the places the engine writes; the exponent form is read whole.
    const Value prices = SQGET(db, "select cena from artikli order by plu;");
    // Rows come by plu: b, c, šal. The engine writes 1e-5 as 1.0e-05, and its one place plus the
    // five from the exponent make the six places of 0.000010.
    EXPECT_EQ(FormatNumber(prices.At(1)), "2.0");
    EXPECT_EQ(FormatNumber(prices.At(2)), "0.000010");
    EXPECT_EQ(FormatNumber(prices.At(3)), "1.5");

    // The first row's kind decides for every row.
    const Value mixed = SQGET(db, "select 3 union all select '4a' union all select null;");
    // The first row is a number, so '4a' is read as the number 4. In the next query the first row
    // is a text, so 5 becomes "5".
    ASSERT_EQ(mixed.Len(), 3u);
    EXPECT_EQ(mixed.At(1), Value(3));
    EXPECT_EQ(mixed.At(2), Value(4));
    EXPECT_TRUE(mixed.At(3).IsNil());
    const Value texts = SQGET(db, "select 'x' union all select 5;");
    EXPECT_EQ(texts.At(2), Value("5"));
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(SqCallTest, Literals) {
    struct Case {
        Value in;
        std::string out;
    };
    // Quotes inside a text are doubled, backslashes stay as they are, an empty date becomes NULL,
    // and an array is first written out and then quoted as one text, which doubles the quotes of
    // its own items.
    const std::vector<Case> cases = {
        {Value("O'Neil"), "'O''Neil'"},
        {Value("*BLOB_DATA*x'y"), "'*BLOB_DATA*x''y'"},
        {Value(" a\\b "), "' a\\b '"},
        {Value(true), "1"},
        {Value(false), "0"},
        {Value(Date()), "NULL"},
        {Value(Date::FromYmd(2019, 12, 24)), "'2019-12-24'"},
        {Value(), "NULL"},
        {Value(TQuery::New()), ""},
        {Value::NewArray({1, "a"}), "'{1,''a''}'"},
        {Value::Number(12.5, 2), "12.50"},
        {Value(7), "7"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQDATA(c.in), c.out) << c.out;
    EXPECT_EQ(SQQUOTEDOUBLE("a\"b"), "\"a\"b\"");
    EXPECT_EQ(SQQUOTELITERAL("it's"), "'it''s'");
}

// Sends each text down three paths that must store the same bytes: a literal built by SQAPPEND, a
// $T parameter filled into a template, and a value bound to a question mark.
TEST_F(SqCallTest, TrickyTextsRoundTripByteForByte) {
    Sql("create table n (t text);");
    const std::vector<std::string> texts = {
        "it's", "a\\'b\\\\", "*BLOB_DATA*", "*BLOB_DATA*x'y\\z", "  padded  ", Oem("Šime Žarić đak"), "\"q\"",
    };
    auto q = TQuery::New("insert into n values ($T);");
    for (const std::string& t : texts) {
        SQAPPEND(db, "n", {"t"}, {t});
        q->Set("T", t);
        db->Exec(q);
        db->ExecBound("insert into n values (?);", {t});
        // Rows pile up over the loop, so only the newest three belong to this text. They come
        // newest first: path 1 in a failure message is the bound value, path 2 the template, path
        // 3 SQAPPEND.
        auto back = SQGET(db, "select t from n order by oid desc limit 3;");
        // Guards against an insert that failed quietly, which would let a row of the previous text
        // slip into the comparison.
        ASSERT_EQ(back.Len(), 3u);
        for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(back.At(i), Value(t)) << t << " path " << i;
    }
    // Stored as UTF-8.
    EXPECT_EQ(Raw("select count(*) from n where t = '\xC5\xA0ime \xC5\xBD" "ari\xC4\x87 \xC4\x91" "ak';"), "3");
    EXPECT_TRUE(boxes->Boxes().empty());
}

}  // namespace tervan::test
