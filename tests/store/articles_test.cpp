// The article mirror as the drivers reach it: reads give values as a loaded
// result set does, changes bind their values, a whole table is stored
// through one writer, and deleting all articles follows the device.
#include "base/log.h"
#include "fixture.h"
#include "store/articles.h"

namespace tervan::test {

using MirrorTest = StoreTest;

using Rows2 = std::vector<std::vector<std::string>>;

// The writer stores as DBARTIKAL does; an article whose name another PLU's
// row holds (a device may hold one name under two PLUs) is not mirrored:
// no box, one log line however often it is met in one reading, and the row
// its PLU had goes, since the mirror cannot say what the device holds there.
TEST_F(MirrorTest, WriterStoresAsDBARTIKALAndSkipsAHeldName) {
    std::vector<std::string> logged;
    SetLogCapture([&](const std::string& line) { logged.push_back(line); });
    const std::shared_ptr<void> uncapture(nullptr, [](void*) { SetLogCapture(nullptr); });
    MirrorWriter writer;
    EXPECT_TRUE(writer.Store(Value(7), Value("Hleb  "), Value(0), Value::Number(45.5, 2)));
    Sql("update artikli set sifra='H1';");
    EXPECT_TRUE(writer.Store(Value(7), Value("Hleb beli"), Value(2), Value::Number(50, 2)));
    EXPECT_TRUE(writer.Store(Value(8), Value("Mleko"), Value(1), Value(90)));
    EXPECT_TRUE(writer.Store(Value(8), Value("Mleko"), Value(1), Value(95)));  // its own name again
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(writer.Store(Value(9), Value("Hleb beli"), Value(1), Value(60)));
    EXPECT_FALSE(writer.Store(Value(9), Value("Hleb beli"), Value(1), Value(60)));
    EXPECT_FALSE(writer.Store(Value(8), Value("Hleb beli"), Value(1), Value(90)));
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_EQ(Rows("select plu,sifra,naziv,tarifa,cena from artikli order by plu;"),
              (Rows2{{"7", "H1", "Hleb beli", "2", "50.0"}}));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("Tabela artikala: artikal PLU 9 \"Hleb beli\" se ne upisuje, isti naziv ima PLU 7"),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[1].find("PLU 8 \"Hleb beli\""), std::string::npos) << logged[1];
}

TEST_F(MirrorTest, ReadsAndChangesByBoundValues) {
    Sql("insert into artikli (plu,sifra,naziv,tarifa,cena) values (2,'O''K','Sok',1,120),(3,'D','Dva A',0,0),"
        "(4,'D','Dva B',0,2),(5,'','  ',0,1);");
    EXPECT_EQ(MirrorPluOfCode("O'K").Num(), 2);
    EXPECT_TRUE(MirrorPluOfCode("D").IsNil());  // two rows carry it
    EXPECT_TRUE(MirrorPluOfCode("x' or '1'='1").IsNil());

    // Blank texts and zeros read as "" and 0, as from a loaded result set.
    const auto row = MirrorRowOf(Value(5));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name.Str(), "");
    EXPECT_TRUE(row->code.IsText());
    ASSERT_TRUE(MirrorRowOf(Value(3)));
    EXPECT_TRUE(MirrorRowOf(Value(3))->price.IsNumber());
    EXPECT_FALSE(MirrorRowOf(Value(9)));
    EXPECT_EQ(MirrorRows().Len(), 4u);
    EXPECT_EQ(MirrorTopPlu().Num(), 5);
    EXPECT_EQ(MirrorCount(), 4);

    // A number is stored as its text gives it: rounded to its own places.
    EXPECT_TRUE(MirrorSetPrice(Value(2), Value::Number(10.555, 2)));
    EXPECT_EQ(One("select cena from artikli where plu=2;"), "10.56");
    EXPECT_TRUE(MirrorHolds(Value(2), Value("Sok")));
    EXPECT_FALSE(MirrorHolds(Value(3), Value("Sok")));
    // One row per name: a name a row carries is not appended, and no box.
    EXPECT_EQ(MirrorAppend(Value(6), Value("A'1"), Value("Sok"), Value(1), Value(1)), 0);
    EXPECT_EQ(MirrorAppend(Value(2), Value("A'1"), Value("Sok"), Value(1), Value(1)), 0);
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_GT(MirrorAppend(Value(6), Value("A'1"), Value("Ulje 'A'"), Value(1), Value(1)), 0);
    EXPECT_TRUE(MirrorHoldsName(Value("Ulje 'A'")));
    EXPECT_TRUE(MirrorDelete(Value(6)));
    EXPECT_EQ(MirrorCount(), 4);
}

TEST_F(MirrorTest, ReloadKeepsTheMirrorUnlessTheWalkEnded) {
    Sql("insert into artikli (plu,sifra,naziv,tarifa,cena) values (2,'A','Hleb',1,10),(3,'B','Sok',1,20);");
    const Rows2 before{{"2", "A", "Hleb", "10.0"}, {"3", "B", "Sok", "20.0"}};
    // A walk that broke off leaves the mirror as it was, whatever it stored
    // on the way, from either start.
    for (const MirrorStart start : {MirrorStart::Kept, MirrorStart::Empty}) {
        EXPECT_EQ(ReloadMirror(
                      [](MirrorWriter& w) {
                          w.Store(Value(3), Value("Sok novi"), Value(2), Value(25));
                          return false;
                      },
                      start)
                      .Len(),
                  0u);
        EXPECT_EQ(Rows("select plu,sifra,naziv,cena from artikli order by plu;"), before);
    }

    const Value all = ReloadMirror([](MirrorWriter& w) { return w.Store(Value(3), Value("Sok"), Value(2), Value(25)); });
    ASSERT_EQ(all.Len(), 1u);
    EXPECT_EQ(all.At(1).At(2).Str(), "B");  // the code stays with its PLU
    EXPECT_EQ(Rows("select plu,naziv from artikli;"), (Rows2{{"3", "Sok"}}));

    // Another device's table starts from an empty mirror: no code of the
    // other device's article stays with this one's PLU.
    const Value other = ReloadMirror(
        [](MirrorWriter& w) { return w.Store(Value(3), Value("Sargarepa"), Value(1), Value(30)); }, MirrorStart::Empty);
    ASSERT_EQ(other.Len(), 1u);
    EXPECT_EQ(Rows("select plu,sifra,naziv from artikli;"), (Rows2{{"3", "", "Sargarepa"}}));
}

TEST_F(MirrorTest, DeletingAllFollowsTheDevice) {
    struct Case {
        const char* what;
        DeletedRows rows;
        std::vector<DeviceDeletion> answers;  // in PLU order
        bool begin;
        bool result;
        Rows2 left;
    };
    // Two rows carry PLU 5: the device deletes it once and then no longer has it.
    const std::vector<Case> cases = {
        {"every row of a deleted PLU", DeletedRows::OfPlu,
         {DeviceDeletion::Deleted, DeviceDeletion::Refused, DeviceDeletion::Deleted}, true, false, {{"1"}}},
        {"only the row asked", DeletedRows::ThatRow,
         {DeviceDeletion::Deleted, DeviceDeletion::Refused, DeviceDeletion::Deleted}, true, false, {{"1"}, {"5"}}},
        {"a silent device ends the walk", DeletedRows::OfPlu, {DeviceDeletion::Silent}, true, false,
         {{"1"}, {"5"}, {"5"}, {"6"}}},
        {"every deletion made", DeletedRows::ThatRow,
         {DeviceDeletion::Deleted, DeviceDeletion::Deleted, DeviceDeletion::Deleted}, true, true, {{"1"}}},
        {"no log-in, nothing deleted", DeletedRows::OfPlu, {}, false, false, {{"0"}, {"1"}, {"5"}, {"5"}, {"6"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sql("delete from artikli;");
        Sql("insert into artikli (plu,sifra,naziv,tarifa,cena) values (1,'T','Test',0,1),(5,'A','Prvi',0,1),"
            "(5,'B','Drugi',0,1),(6,'C','Treci',0,1),(0,'Z','Nula',0,1);");
        size_t asked = 0;
        const bool all = DeleteMirroredArticles(
            [&](const Value&) {
                EXPECT_LT(asked, c.answers.size());
                return asked < c.answers.size() ? c.answers[asked++] : DeviceDeletion::Refused;
            },
            c.rows, [&] { return c.begin; });
        EXPECT_EQ(all, c.result);
        EXPECT_EQ(asked, c.answers.size());
        EXPECT_EQ(Rows("select plu from artikli order by plu;"), c.left);
    }
}

}  // namespace tervan::test
