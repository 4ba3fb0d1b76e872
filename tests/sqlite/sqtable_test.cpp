/*
 * Tests a query result held in memory and read through a cursor: moves and end marks, column
 * lookup, sorting, seeking and the boxes for bad queries. Each test starts from a new database
 * with three articles, loads a result, then compares row numbers, marks and values. The cursor is
 * shared state that a walk or a seek moves, so the order of steps inside a test matters.
 */
#include "support.h"

#include "core/tquery.h"
#include "sqlite/sqtable.h"

namespace tervan::test {

class SqTableTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The rows go in as plu 2, 3, 1, so insertion order differs from sorted order, and the
        // NULL name belongs to plu 1.
        Sql(Oem("create table artikli (naziv text, plu integer, cena real);"
                "insert into artikli values ('čaj', 2, 1.5);"
                "insert into artikli values ('kafa', 3, 2);"
                "insert into artikli values (null, 1, 0);"));
    }
    SqTableRef Load(const std::string& sql) { return SQUSE(db, Value(sql)); }
};

// Reads every row the way the drivers walk a result.
std::vector<Value> Walk(TSqTable& t, const char* column) {
    std::vector<Value> seen;
    t.GoTop();
    // Skipping past the last row keeps the cursor there and sets Eof, which ends the loop. The
    // caller gets the cursor back on the last row, not where it was.
    while (!t.Eof() && !t.Empty()) {
        seen.push_back(t.GetNoIVar(column));
        t.Skip();
    }
    return seen;
}

TEST_F(SqTableTest, CursorWalkOverZeroOneAndThreeRows) {
    auto three = Load("select plu, naziv from artikli order by plu;");
    EXPECT_EQ(Walk(*three, "Plu"), (std::vector<Value>{1, 2, 3}));
    auto one = Load("select plu from artikli where plu=2;");
    EXPECT_EQ(Walk(*one, "PLU"), (std::vector<Value>{2}));
    auto none = Load("select plu, naziv, cena from artikli where plu>9;");
    EXPECT_TRUE(Walk(*none, "plu").empty());
    EXPECT_TRUE(boxes->Boxes().empty());

    // A result without rows still knows its columns: they read as "" and 0.
    EXPECT_TRUE(none->Empty());
    EXPECT_TRUE(none->Eof());
    EXPECT_TRUE(none->Bof());
    EXPECT_EQ(none->RecNo(), 1);
    EXPECT_EQ(none->ColCount(), 3);
    EXPECT_EQ(none->Get(Value("plu")), Value(0));
    EXPECT_EQ(none->Get(Value("naziv")), Value(""));
    EXPECT_EQ(none->Get(Value("cena")), Value(0));
    EXPECT_EQ(none->Get(Value("nope")), Value("NIL"));
    EXPECT_TRUE(none->GetRow().IsNil());
    // Data keeps one row of three values even for an empty result, so its size does not tell
    // whether there are rows; Empty does.
    ASSERT_EQ(none->Data->size(), 1u);
    EXPECT_EQ(none->Data->front().Len(), 3u);
}

TEST_F(SqTableTest, SkipAndGoToMarks) {
    auto t = Load("select plu from artikli order by plu;");
    auto state = [&] { return std::make_tuple(t->RecNo(), t->Bof(), t->Eof(), t->Found()); };
    using S = std::tuple<int64_t, bool, bool, bool>;
    EXPECT_EQ(state(), S(1, true, false, true));
    EXPECT_EQ(t->Skip(), 1);
    EXPECT_EQ(state(), S(2, false, false, true));
    EXPECT_EQ(t->Skip(5), 1);
    EXPECT_EQ(state(), S(3, false, true, true));
    // A move by zero stays on the row but clears the marks, so Eof has to be read before it.
    EXPECT_EQ(t->Skip(0), 0);
    EXPECT_EQ(state(), S(3, false, false, true));
    EXPECT_EQ(t->Skip(-10), -2);
    EXPECT_EQ(state(), S(1, true, false, true));
    t->GoTo(2);
    EXPECT_EQ(state(), S(2, false, false, true));
    // Numbers outside 1 to 3 go to the nearest row and set the mark on that side: 4 gives row 3
    // with Eof, 0 gives row 1 with Bof.
    t->GoTo(4);
    EXPECT_EQ(state(), S(3, false, true, true));
    t->GoTo(0);
    EXPECT_EQ(state(), S(1, true, false, true));

    t->GoTo(2);
    // Row 2 of 3 is 66.6 percent, cut to 66. The other way, 50 percent of 3 rows is 1.5 and lands
    // on row 1, while 150 percent is held at row 3.
    EXPECT_EQ(t->Position(), 66);
    EXPECT_EQ(t->GoPosition(50), 1);
    EXPECT_EQ(t->GoPosition(150), 3);
    EXPECT_EQ(t->GoPosition(0), 1);
    EXPECT_EQ(state(), S(1, false, false, true));  // marks untouched
    EXPECT_EQ(t->Skipper(3), 2);                    // 100 rows: to the last
    EXPECT_EQ(t->RecNo(), 3);

    auto none = Load("select plu from artikli where 0;");
    EXPECT_EQ(none->Skip(), 0);
    EXPECT_EQ(none->Skipper(5), 0);
    EXPECT_EQ(none->Position(), 0);
    EXPECT_EQ(none->GoPosition(50), 0);
}

TEST_F(SqTableTest, ColumnsAndValues) {
    auto t = Load("select naziv, plu, cena, plu as Naziv2, rowid as oid from artikli order by plu;");
    EXPECT_EQ(t->ColCount(), 5);
    EXPECT_EQ(t->ColName(4), "Naziv2");
    EXPECT_EQ(t->ColName(6), "");
    const Value st = t->Structure();
    EXPECT_EQ(st.At(1).At(1), Value("naziv"));
    EXPECT_EQ(st.At(1).At(2), Value("C"));  // first value NULL: a text column
    EXPECT_EQ(st.At(2).At(2), Value("N"));

    // Row 1: naziv NULL -> NIL in the row, "" through Get; cena 0 -> 0.
    EXPECT_TRUE(t->GetRow().At(1).IsNil());
    EXPECT_EQ(t->GetNoIVar("Naziv"), Value(""));
    EXPECT_EQ(t->Get(Value("cena")), Value(0));
    EXPECT_EQ(t->Get(Value(2)), Value(1));
    EXPECT_EQ(t->Get(Value(0)), Value("NIL"));
    EXPECT_EQ(t->Get(Value(6)), Value("NIL"));
    // A column reported with a capital letter is not found by name, but by position.
    EXPECT_EQ(t->Get(Value("Naziv2")), Value("NIL"));
    EXPECT_EQ(t->ColPos("NAZIV2"), 4);

    t->Skip();
    EXPECT_EQ(t->Get(Value("naziv")), Value(Oem("čaj")));
    EXPECT_EQ(FormatNumber(t->Get(Value("cena"))), "1.5");
    EXPECT_EQ(t->GetData("x_").At(1).At(1), Value("x_naziv"));
    EXPECT_EQ(t->GetData("x_").At(1).At(2), Value(Oem("čaj")));

    // Assigning a member changes only the row in memory.
    t->SetNoIVar("NAZIV2", Value(9));
    // Column 4 takes the 9 while column 2, selected from the same plu, keeps its 2, as the block
    // below shows.
    EXPECT_EQ(t->Get(Value(4)), Value(9));
    EXPECT_EQ(SQGET(db, "select count(*) from artikli where plu=9;"), Value(0));

    // Blocks read the current row when called.
    const Value b = t->Block(2);
    EXPECT_EQ(b.Eval(), Value(2));
    t->Skip();
    EXPECT_EQ(b.Eval(), Value(3));
}

TEST_F(SqTableTest, TypesFollowTheFirstRow) {
    // Columns declared without a type keep values as inserted, so integers and texts can meet in
    // one column. The first row, NULL and 5, makes a text and b numeric for the later rows.
    Sql("create table m (a, b); insert into m values (null, 5); insert into m values (5, '12ab');"
        "insert into m values ('   ', 'xy');");
    auto t = Load("select a, b from m order by rowid;");
    t->GoTo(2);
    EXPECT_EQ(t->Get(Value("a")), Value("5"));   // "C" column: the integer arrives as text
    EXPECT_EQ(t->Get(Value("b")), Value(12));    // "N" column: the leading number
    t->GoTo(3);
    EXPECT_EQ(t->Get(Value("a")), Value(""));    // blanks read as empty
    EXPECT_EQ(t->Get(Value("b")), Value(0));
}

TEST_F(SqTableTest, IndexAndSeek) {
    auto t = Load("select plu, naziv from artikli;");
    EXPECT_TRUE(t->Seek(Value(3)));  // the first column until IndexOn chooses another
    // The query has no order by, and plu 3 was inserted second.
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_EQ(t->IndexOn(Value("PLU"), "descending"), 1);
    EXPECT_EQ(Walk(*t, "plu"), (std::vector<Value>{3, 2, 1}));
    EXPECT_EQ(t->IndexOn(Value("naziv")), 2);
    // In this collation kafa comes before čaj, so plu 2 is last and the Seek for čaj below lands
    // on row 3.
    EXPECT_EQ(Walk(*t, "plu"), (std::vector<Value>{1, 3, 2}));  // NIL first, then by collation
    // Walk left Eof set. GoTo gives known marks to compare after the failed Seek, which may change
    // nothing but Found.
    t->GoTo(2);
    const bool eof = t->Eof(), bof = t->Bof();
    EXPECT_FALSE(t->Seek(Value("ka")));  // exact match only
    EXPECT_FALSE(t->Found());
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_EQ(t->Eof(), eof);
    EXPECT_EQ(t->Bof(), bof);
    EXPECT_TRUE(t->Seek(Value(Oem("čaj"))));
    EXPECT_EQ(t->RecNo(), 3);
    EXPECT_TRUE(boxes->Boxes().empty());

    // An unknown column leaves the rows in place but takes the index away, so the next Seek shows
    // a box and returns the Found of the Seek before it.
    EXPECT_EQ(t->IndexOn(Value("nothing")), 0);
    EXPECT_EQ(t->RecNo(), 3);  // no sort, no move
    const bool found = t->Found();
    EXPECT_EQ(t->Seek(Value(3)), found);  // result unchanged
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].text, "Nema aktivnog indeksa u DataSet-u.");
    EXPECT_EQ(boxes->Boxes()[0].title, Oem("Greška [SqTable:Seek]"));
}

TEST_F(SqTableTest, BadQueriesShowTheirBox) {
    auto empty = Load("");
    // The misspelt keyword makes the engine refuse the statement. The box has to show the rendered
    // text, with $P already replaced by 1.
    auto q = TQuery::New("selec plu from artikli where plu=$P;");
    q->Set("P", 1);
    auto bad = SQUSE(db, q);
    auto b = boxes->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].text, "Prazan SQL Query");
    EXPECT_EQ(b[1].text, "Neispravan SQL Query\r\nselec plu from artikli where plu=1;");
    for (const auto& box : b) EXPECT_EQ(box.title, Oem("Greška [SqTable:Create]"));
    // A failed load still returns an object that counts as created but has no columns or rows, so
    // callers test Empty rather than a null pointer.
    for (auto* t : {empty.get(), bad.get()}) {
        EXPECT_EQ(t->IsCreated(), Value(true));
        EXPECT_TRUE(t->Empty());
        EXPECT_TRUE(t->Eof() && t->Bof());
        EXPECT_EQ(t->RecNo(), 1);
        EXPECT_EQ(t->ColCount(), 0);
        EXPECT_EQ(t->Get(Value("plu")), Value("NIL"));
    }
    SQCLOSE(bad);
    EXPECT_TRUE(bad->IsCreated().IsNil());
}

TEST_F(SqTableTest, EventsGoToEachListenerInOrder) {
    auto t = Load("select plu from artikli;");
    t->SendEvent(2);  // nobody listens
    auto a = std::make_shared<Listener>(), b = std::make_shared<Listener>();
    t->RegisterEvent = {a, b};
    t->SendEvent(2);
    for (auto* l : {a.get(), b.get()}) {
        // A count of 1 also shows that the event sent before registration was not kept for the
        // listeners.
        ASSERT_EQ(l->calls.size(), 1u);
        EXPECT_EQ(l->calls[0], (std::vector<Value>{Value(134217828), Value(2)}));
    }
}

TEST_F(SqTableTest, OperationsByNameZapAndExportChangeNothing) {
    auto t = TSqTable::New(db, Value("select plu, naziv from artikli order by plu"), Value("artikli"));
    Object& o = *t;
    EXPECT_TRUE(o.Call("Create", {}).IsObject());
    EXPECT_EQ(o.Call("RowCount", {}).Int(), 3);
    // An unknown operation gives nil too, so nil alone proves nothing. The row count in memory and
    // the count Raw reads from the table show that the rows stayed.
    EXPECT_TRUE(o.Call("Zap", {}).IsNil());
    EXPECT_TRUE(o.Call("export", {Value("a"), Value("b"), Value("c")}).IsNil());
    EXPECT_EQ(o.Call("RowCount", {}).Int(), 3);
    EXPECT_EQ(Raw("select count(*) from artikli"), "3");
    o.Call("GoBottom", {});
    EXPECT_EQ(o.Call("Get", {Value("plu")}).Int(), 3);
    EXPECT_EQ(o.Call("Skip", {Value(-1)}).Int(), -1);
    EXPECT_EQ(o.Call("RecNo", {}).Int(), 2);
    EXPECT_EQ(o.Call("ColPos", {Value("naziv")}).Int(), 2);
    EXPECT_EQ(o.Call("IndexOn", {Value("plu"), Value("DESCENDING")}).Int(), 1);
    EXPECT_TRUE(o.Call("Seek", {Value(1)}).Log());
    EXPECT_TRUE(o.Call("NoSuchOperation", {}).IsNil());
    EXPECT_TRUE(boxes->Boxes().empty());
}

}  // namespace tervan::test
