/*
 * Checks editing through TSqTable: append, update, delete and refresh of the current row, each
 * against the database, the rows in memory, the cursor and the events sent. An edit runs its
 * statement first, and append, update and refresh then read the one row back through the query
 * narrowed by its row id. Afterwards the query's Oid must be 0 again, or the next load would see a
 * single row. A listener records the event codes, and the boxes show which refusals the user is
 * told about.
 */
#include "support.h"

#include "core/ttype.h"
#include "core/tquery.h"
#include "sqlite/sqtable.h"

namespace tervan::test {

class SqEditTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // Row ids come out as 1, 2 and 3, equal to plu, which is why later checks can use either.
        // The unique naziv lets a test provoke a refused insert.
        Sql("create table artikli (naziv text unique, plu integer, cena real);"
            "insert into artikli values ('a', 1, 1.5);"
            "insert into artikli values ('b', 2, 2.5);"
            "insert into artikli values ('c', 3, 3.5);");
    }
    // The drivers' form: a template narrowed by "#OID".
    SqTableRef Load(const std::string& where = "plu>0") {
        // Kept in a member so that tests can look at its Oid after an edit. The row id is selected
        // under the name oid, which updates rely on.
        query = TQuery::New("select plu, naziv, rowid as oid from artikli where " + where + " #OID order by plu;");
        auto t = TSqTable::New(db, query, Value("artikli"));
        // The listener is attached only after Create(), so it records just what the edits send.
        t->Create();
        t->RegisterEvent = {listener};
        return t;
    }
    std::vector<Value> Plus(TSqTable& t) {
        std::vector<Value> out;
        for (const Value& row : *t.Data) out.push_back(row.At(1));
        return out;
    }
    // The second value of a call is the event code: 1 for append, 2 for update, 3 for delete, 6
    // for refresh.
    std::vector<int> Events() {
        std::vector<int> codes;
        for (const auto& c : listener->calls) codes.push_back(static_cast<int>(c.at(1).Int()));
        return codes;
    }
    QueryRef query;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

// Without a table name as third argument the table can only be viewed. Each refused call raises
// one box, sends no event and runs no SQL.
TEST_F(SqEditTest, ViewModeRefusesEveryChange) {
    auto t = TSqTable::New(db, Value("select plu, rowid as oid from artikli;"));
    t->Create();
    t->RegisterEvent = {listener};
    Trace trace(db->connID());
    auto record = TType::New();
    record->Set("plu", 9);
    EXPECT_FALSE(t->Append({"plu"}, {9}));
    EXPECT_FALSE(t->Append(record));
    EXPECT_FALSE(t->Update({"plu"}, {9}));
    EXPECT_FALSE(t->Delete());
    EXPECT_FALSE(t->RefreshCurrent());
    EXPECT_TRUE(trace.sql.empty());
    EXPECT_TRUE(listener->calls.empty());
    std::vector<std::string> titles;
    for (const auto& b : boxes->Boxes()) {
        EXPECT_EQ(b.text, "Operacija nije dozvoljena u View modu !");
        titles.push_back(b.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{Oem("Greška [SqTable:Append]"), Oem("Greška [SqTable:Append]"),
                                                Oem("Greška [SqTable:Update]"), Oem("Greška [SqTable:Delete]"),
                                                "Paznja"}));
}

TEST_F(SqEditTest, AppendReadsTheNewRowBack) {
    auto t = Load();
    auto record = TType::New();
    // Written with a capital on purpose: the record's names still match the lower-case columns.
    record->Set("Plu", 4);
    record->Set("Naziv", "d");
    EXPECT_TRUE(t->Append(record));
    EXPECT_EQ(t->RowCount(), 4);
    EXPECT_EQ(t->RecNo(), 4);
    // Eof() is already true on the appended last row, not only beyond it.
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->Get(Value("naziv")), Value("d"));
    EXPECT_EQ(t->Get(Value("oid")), Value(4));
    EXPECT_EQ(query->Get("Oid"), Value(0));
    EXPECT_EQ(listener->calls.at(0), (std::vector<Value>{Value(134217828), Value(1)}));

    // A refused insert: the connection's box, nothing changes, no event.
    EXPECT_FALSE(t->Append({"naziv", "plu"}, {"a", 5}));
    EXPECT_EQ(t->RowCount(), 4);
    EXPECT_EQ(boxes->Boxes().size(), 1u);
    // Still the one event from the first append; the refused one added none.
    EXPECT_EQ(Events(), std::vector<int>{1});
}

TEST_F(SqEditTest, AppendToAnEmptyResultReplacesTheBlankRow) {
    auto t = Load("plu>9");
    ASSERT_TRUE(t->Empty());
    // An empty result still holds one blank row, so fields can be read: "" for a text, 0 for a
    // number.
    EXPECT_EQ(t->Get(Value("naziv")), Value(""));
    // The new plu of 10 satisfies plu>9; the row is found when it is read back.
    EXPECT_TRUE(t->Append({"plu", "naziv"}, {10, "x"}));
    EXPECT_EQ(t->RowCount(), 1);
    // The blank row was replaced; had it been kept, two rows would be here while RowCount() said
    // one.
    ASSERT_EQ(t->Data->size(), 1u);
    EXPECT_EQ(t->RecNo(), 1);
    EXPECT_EQ(t->Get(Value("plu")), Value(10));
    EXPECT_EQ(t->Get(Value("naziv")), Value("x"));
}

TEST_F(SqEditTest, UpdateReplacesOnlyTheCurrentRow) {
    auto t = Load();
    t->GoTo(2);
    // Copies of both neighbours, to show that the update leaves them alone.
    Value row1 = (*t->Data)[0], row3 = (*t->Data)[2];
    EXPECT_TRUE(t->Update({"naziv"}, {Value()}));
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_TRUE(t->GetRow().At(2).IsNil());  // a NULL read back is NIL
    EXPECT_EQ((*t->Data)[0], row1);
    EXPECT_EQ((*t->Data)[2], row3);
    EXPECT_EQ(query->Get("Oid"), Value(0));

    // The row no longer matches the query: the database changed, the row in memory stays.
    EXPECT_TRUE(t->Update({"plu"}, {-2}));
    // With plu at -2 the row fails plu>0, so reading it back finds nothing. The update still
    // returns true and sends its event, and memory keeps 2 until the next load.
    EXPECT_EQ(t->Get(Value("plu")), Value(2));
    EXPECT_EQ(SQGET(db, "select plu from artikli where rowid=2;"), Value(-2));
    EXPECT_EQ(Events(), (std::vector<int>{2, 2}));

    // A result without an "oid" column cannot be updated.
    auto plain = TSqTable::New(db, Value("select plu from artikli;"), Value("artikli"));
    plain->Create();
    // This table has a name and so is not in view mode; it fails quietly for want of a row id.
    EXPECT_FALSE(plain->Update({"plu"}, {1}));
    EXPECT_EQ(boxes->Boxes().size(), 0u);
}

TEST_F(SqEditTest, DeleteAtStartMiddleAndEnd) {
    struct Case {
        int64_t at;
        std::vector<Value> left;
        int64_t cursor;
    };
    // Each case gives the row to delete, the plu values left and the new cursor. Deleting row 2 of
    // 3 leaves the cursor at 2, now on plu 3; deleting row 3 pulls it back to 2, the new last row.
    for (const Case& c : {Case{1, {2, 3}, 1}, Case{2, {1, 3}, 2}, Case{3, {1, 2}, 2}}) {
        Sql("delete from artikli; insert into artikli values ('a', 1, 0), ('b', 2, 0), ('c', 3, 0);");
        auto t = Load();
        t->GoTo(c.at);
        EXPECT_TRUE(t->Delete()) << c.at;
        EXPECT_EQ(Plus(*t), c.left) << c.at;
        EXPECT_EQ(t->RecNo(), c.cursor) << c.at;
        EXPECT_FALSE(t->Eof() || t->Bof()) << c.at;
        EXPECT_EQ(SQGET(db, "select count(*) from artikli;"), Value(2)) << c.at;
    }

    // The last round of the loop removed plu 3, so plu 1 is still there to be loaded alone.
    auto only = Load("plu=1");
    EXPECT_TRUE(only->Delete());
    EXPECT_TRUE(only->Empty());
    EXPECT_TRUE(only->Eof() && only->Bof());
    // Removing the only row brings the blank one back, with 0 for plu.
    ASSERT_EQ(only->Data->size(), 1u);
    EXPECT_EQ(only->Get(Value("plu")), Value(0));
    EXPECT_FALSE(only->Delete());  // no current row: nothing runs
    // Three deletes in the loop and one here, as the listener is shared by the tables; the refused
    // second delete sent nothing.
    EXPECT_EQ(Events(), (std::vector<int>{3, 3, 3, 3}));
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(SqEditTest, RefreshCurrentReadsTheRowAgain) {
    auto t = Load();
    t->GoTo(3);
    Sql("update artikli set naziv='z' where plu=3;");
    EXPECT_TRUE(t->RefreshCurrent());
    EXPECT_EQ(t->Get(Value("naziv")), Value("z"));
    Sql("delete from artikli where plu=3;");
    // The row is gone from the database, so the refresh fails, leaves the old values in memory and
    // sends no event.
    EXPECT_FALSE(t->RefreshCurrent());
    EXPECT_EQ(t->Get(Value("naziv")), Value("z"));
    EXPECT_EQ(Events(), std::vector<int>{6});
    // Oid must return to 0 after the failed refresh as well, or the query would stay narrowed to a
    // missing row.
    EXPECT_EQ(query->Get("Oid"), Value(0));
}

}  // namespace tervan::test
