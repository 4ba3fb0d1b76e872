/*
 * Stores articles and device reports through DBARTIKAL and DBIZVESTAJ, then compares the resulting
 * rows. An article is looked up by PLU and either appended or updated, while its name must stay
 * unique. A report arrives as one array and is spread over a header row, payment rows and turnover
 * rows that share its number. The call returns that number, or 0 when nothing was stored.
 */
#include "fixture.h"

namespace tervan::test {

using ArticleTest = StoreTest;
using ReportTest = StoreTest;

TEST_F(ArticleTest, AppendsUpdatesAndRefusesATakenName) {
    EXPECT_TRUE(DBARTIKAL(Value(7), Value("Hleb  "), Value(0), Value::Number(45.5, 2)));
    EXPECT_EQ(Rows("select plu,sifra,naziv,tarifa,cena from artikli;"),
              (std::vector<std::vector<std::string>>{{"7", "", "Hleb  ", "0", "45.5"}}));

    // DBARTIKAL takes no sifra, so this value shows that an update leaves the column as it was.
    Sql("update artikli set sifra='H1';");
    EXPECT_TRUE(DBARTIKAL(Value(7), Value("Hleb beli"), Value(2), Value::Number(50, 2)));
    EXPECT_EQ(Rows("select plu,sifra,naziv,tarifa,cena from artikli;"),
              (std::vector<std::vector<std::string>>{{"7", "H1", "Hleb beli", "2", "50.0"}}));

    EXPECT_TRUE(DBARTIKAL(Value(8), Value("Mleko"), Value(1), Value(90)));
    // A name another PLU's row holds is refused, with the connection's box.
    EXPECT_FALSE(DBARTIKAL(Value(9), Value("Hleb beli"), Value(1), Value(90)));
    // PLU 8 exists, so this is the update path; the call above tried to append PLU 9. Both are
    // refused, with one box each, and Mleko keeps its name.
    EXPECT_FALSE(DBARTIKAL(Value(8), Value("Hleb beli"), Value(1), Value(90)));
    EXPECT_EQ(boxes->Boxes().size(), 2u);
    EXPECT_EQ(Rows("select plu,naziv from artikli order by plu;"),
              (std::vector<std::vector<std::string>>{{"7", "Hleb beli"}, {"8", "Mleko"}}));
    // Two rows of one PLU: only the first the database yields changes.
    Sql("insert into artikli (plu,sifra,naziv,tarifa,cena) values (8,'K','Kifla',0,10);");
    EXPECT_TRUE(DBARTIKAL(Value(8), Value("Mleko 1l"), Value(1), Value(95)));
    EXPECT_EQ(Rows("select plu,naziv,cena from artikli order by plu, rowid;"),
              (std::vector<std::vector<std::string>>{{"7", "Hleb beli", "50.0"}, {"8", "Mleko 1l", "95.0"}, {"8", "Kifla", "10.0"}}));
}

TEST_F(ReportTest, DailyReportWithPaymentsAndTurnover) {
    // Layout of the array: date, time, bi, total, then three payments at positions 4 to 6 and nine
    // turnover amounts from position 7.
    Value report = Value::NewArray({Value(Date::FromYmd(2024, 3, 15)), Value("21:30:00"), Value(118),
                                    Value::Number(1234.5, 2), Value::Number(1000, 2), Value::Number(34.5, 2),
                                    Value::Number(200, 2)});
    // Each amount differs (1, 11, up to 81), so a shifted or swapped turnover group would show in
    // the result.
    for (int g = 0; g < 9; ++g) report.Arr()->push_back(Value(g * 10 + 1));
    ASSERT_EQ(report.Len(), 16u);
    EXPECT_EQ(DBIZVESTAJ(Value(4), Value("D"), report), 1);
    EXPECT_EQ(Rows("select broj,trs_id,tip,bi,datum,vreme,iznos,napomena from izv;"),
              (std::vector<std::vector<std::string>>{
                  {"1", "4", "D", "118", "2024-03-15", "21:30:00", "1234.5", ""}}));
    // sifra is the position within the group, counted from 0, and not the position in the array.
    EXPECT_EQ(One("select group_concat(sifra||'='||iznos, ' ') from izv_placanja;"), "0=1000.0 1=34.5 2=200.0");
    EXPECT_EQ(One("select group_concat(sifra||'='||iznos, ' ') from izv_promet;"),
              "0=1.0 1=11.0 2=21.0 3=31.0 4=41.0 5=51.0 6=61.0 7=71.0 8=81.0");
}

TEST_F(ReportTest, PeriodReportAloneWithNote) {
    Sql("insert into izv (broj,trs_id,tip,bi,datum,vreme) values (5,0,'D',1,'2024-01-01','10:00:00');");
    // Rows left under the next number by older versions do not become this report's.
    Sql("insert into izv_placanja values (6,0,99);");
    // Four elements end before the payments, so only the header row is written. Its number is the
    // highest stored one plus one: 5 + 1 = 6.
    Value report = Value::NewArray({Value(Date::FromYmd(2024, 3, 1)), Value("08:00:00"), Value(0), Value(0)});
    EXPECT_EQ(DBIZVESTAJ(Value(0), Value("R"), report, Value("20240101-20240131")), 6);
    EXPECT_EQ(Rows("select bi,iznos,napomena from izv where broj=6;"),
              (std::vector<std::vector<std::string>>{{"0", "0.0", "20240101-20240131"}}));
    // The leftover row under number 6 has to be gone even though this report brings no payments of
    // its own.
    EXPECT_EQ(One("select count(*) from izv_placanja;"), "0");
    EXPECT_EQ(One("select count(*) from izv_promet;"), "0");
}

TEST_F(ReportTest, ReportWithoutDeviceDateLeavesNoRows) {
    // The blank date makes the whole report fail, though its payments are usable; header, payments
    // and turnover are stored together or not at all.
    Value report = Value::NewArray({Value(Date()), Value(""), Value(3), Value(10), Value(10), Value(0), Value(0)});
    EXPECT_EQ(DBIZVESTAJ(Value(1), Value("P"), report), 0);
    EXPECT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(One("select count(*) from izv;"), "0");
    EXPECT_EQ(One("select count(*) from izv_placanja;"), "0");
    EXPECT_EQ(One("select count(*) from izv_promet;"), "0");

    // A shorter array with totals: missing amounts are 0, the next number is 1.
    report.Arr()->at(0) = Value(Date::FromYmd(2024, 3, 15));
    EXPECT_EQ(DBIZVESTAJ(Value(1), Value("P"), report), 1);
    // Positions 4 to 6 hold 10, 0 and 0. The array ends there, yet all nine turnover rows are
    // still written, each with 0, unlike the four-element period report, which gets none.
    EXPECT_EQ(One("select group_concat(iznos, ' ') from izv_placanja;"), "10.0 0.0 0.0");
    EXPECT_EQ(One("select sum(iznos) from izv_promet;"), "0.0");
    EXPECT_EQ(One("select count(*) from izv_promet;"), "9");
}

}  // namespace tervan::test
