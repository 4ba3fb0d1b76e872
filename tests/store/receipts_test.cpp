#include <sqlite3.h>

#include "fixture.h"

namespace tervan::test {

namespace {

Value Item(const std::string& code, const std::string& name, int tax, Value qty, Value price) {
    return Value::NewArray({Value(0), Value(code), Value(name), Value(tax), qty, price});
}

}  // namespace

using ReceiptTest = StoreTest;

TEST_F(ReceiptTest, StoresHeaderLinesAndLinks) {
    clock->SetWall(Date::FromYmd(2024, 3, 15), 9, 8, 7);
    Sql("insert into artikli (naziv,plu,sifra,tarifa,cena) values ('Hleb   ',5,'',0,1.4);");
    Sql("insert into artikli (naziv,plu,sifra,tarifa,cena) values ('Mleko',6,'',1,9.99);");
    Value items = Value::NewArray({
        Item("11", "Hleb", 0, Value::Number(2, 3), Value::Number(1.5, 2)),        // 3.00, linked despite blanks
        Item("12", "  Mleko ", 1, Value::Number(0.333, 3), Value::Number(10, 2)),  // 3.33
        Item("13", "Sir", 2, Value::Number(-1, 3), Value::Number(5, 2)),          // voided: -5.00, no article
    });
    Value info = Value::NewArray({Value("Kasa 1"), Value("O'Neil")});
    int64_t n = DBRACUN(Value(17), info, items, Value::NewArray({Value::Number(1.33, 2), Value(0), Value::Number(0, 2)}));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(Rows("select broj,trs_id,datum,vreme,iznos,gotovina,cek,kartica,info,napomena from racun;"),
              (std::vector<std::vector<std::string>>{
                  {"1", "17", "2024-03-15", "09:08:07", "1.33", "1.33", "0.0", "0.0", "{'Kasa 1','O''Neil'}", ""}}));
    EXPECT_EQ(Rows("select stav,sifra,naziv,tarifa,kolicina,cena,iznos,fp_plu,fp_cena,napomena from racun_stav "
                   "order by stav;"),
              (std::vector<std::vector<std::string>>{
                  {"1", "11", "Hleb", "0", "2.0", "1.5", "3.0", "5", "1.4", ""},
                  {"2", "12", "  Mleko ", "1", "0.333", "10.0", "3.33", "6", "9.99", ""},
                  {"3", "13", "Sir", "2", "-1.0", "5.0", "-5.0", "0", "0.0", ""}}));
    EXPECT_TRUE(boxes->Boxes().empty());
}

// Each line is linked to the article of its trimmed name by the link
// statement as written, with the receipt's number in place of $BROJ, and
// then its zeroing: a line whose article the mirror holds is sold under
// that PLU, its price set from the article's (a line at another price has
// the article repriced); a line without one gets 0 for both.
TEST_F(ReceiptTest, LinesAreLinkedByTheLinkStatementAsWritten) {
    Sql("insert into artikli (naziv,plu,sifra,tarifa,cena) values ('Kafa  ',3,'',0,95),('Sok',4,'',1,30);");
    std::vector<std::string> ran;
    sqlite3_trace_v2(
        db->connID(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* stmt, void*) {
            char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
            static_cast<std::vector<std::string>*>(out)->push_back(sql ? sql : "");
            sqlite3_free(sql);
            return 0;
        },
        &ran);
    const int64_t n = DBRACUN(Value(1), Value::NewArray(),
                              Value::NewArray({Item("1", "Kafa", 0, Value::Number(1, 3), Value::Number(70, 2)),
                                               Item("2", " Sok ", 1, Value::Number(2, 3), Value::Number(30, 2)),
                                               Item("3", "Sir", 1, Value::Number(1, 3), Value::Number(5, 2))}),
                              Value::NewArray());
    sqlite3_trace_v2(db->connID(), 0, nullptr, nullptr);
    ASSERT_EQ(n, 1);
    const std::vector<std::string> expected = {
        "update racun_stav\r\n"
        "set fp_plu  = (select plu  from artikli where trim(artikli.naziv)=trim(racun_stav.naziv)),\r\n"
        "fp_cena = (select cena from artikli where trim(artikli.naziv)=trim(racun_stav.naziv))\r\n"
        "where broj=1;",
        "update racun_stav\r\n"
        "set fp_plu  = case when fp_plu  is null then 0 else fp_plu  end,\r\n"
        "fp_cena = case when fp_cena is null then 0 else fp_cena end\r\n"
        "where broj=1;"};
    std::vector<std::string> linking;
    for (const std::string& sql : ran)
        if (sql.rfind("update racun_stav\r\nset fp_plu", 0) == 0) linking.push_back(sql);
    EXPECT_EQ(linking, expected);
    EXPECT_EQ(Rows("select stav,fp_plu,fp_cena from racun_stav order by stav;"),
              (std::vector<std::vector<std::string>>{{"1", "3", "95.0"}, {"2", "4", "30.0"}, {"3", "0", "0.0"}}));
}

// A line's amount is whole thousandths of quantity times whole hundredths
// of price, rounded once, half away from zero, as the devices count it;
// the receipt's amount is the exact sum of its lines.
TEST_F(ReceiptTest, LineAmountsAreCountedAsTheDevicesCountThem) {
    struct Case {
        double quantity, price;
        const char* amount;  // racun_stav.iznos as SQLite gives it back
    } cases[] = {
        {26339.579, 390054.62, "10273874477.8"},  // the product in binary lies just above .805
        {1.015, 1.00, "1.02"},                    // and here just below .015
        {0.005, 1.00, "0.01"},
        {-0.005, 1.00, "-0.01"},                  // a void is its sale negated
        {0.004, 1.00, "0.0"},
        {-3, 0.35, "-1.05"},
        {0.333, 10.00, "3.33"},
    };
    int64_t number = 0;
    for (const Case& c : cases) {
        ReceiptItems items;
        items.Add("1", "A", 2, c.quantity, c.price);
        ASSERT_EQ(DBRACUN(Value(1), Value::NewArray(), items, Value::NewArray()), ++number);
        const std::string where = " where broj=" + std::to_string(number) + ";";
        EXPECT_EQ(One("select iznos from racun_stav" + where), c.amount) << c.quantity << " x " << c.price;
        EXPECT_EQ(One("select iznos from racun" + where), c.amount) << c.quantity << " x " << c.price;
    }
    // Line amounts that do not fit the sums are not stored at all.
    ReceiptItems huge;
    huge.Add("1", "A", 2, 9e15, 9e15);
    EXPECT_EQ(DBRACUN(Value(1), Value::NewArray(), huge, Value::NewArray()), 0);
    EXPECT_EQ(One("select count(*) from racun;"), std::to_string(number));
}

TEST_F(ReceiptTest, NumberingAndDefaults) {
    Sql("insert into racun (broj,trs_id,datum,vreme) values (41,1,'2024-01-01','00:00:00');");
    // No header texts, no payment line.
    EXPECT_EQ(DBRACUN(Value(2), Value::NewArray(), Value::NewArray({Item("1", "A", 0, Value(1), Value(2))}),
                      Value::NewArray()),
              42);
    EXPECT_EQ(Rows("select info, gotovina, cek, kartica, iznos from racun where broj=42;"),
              (std::vector<std::vector<std::string>>{{"{}", "0.0", "0.0", "0.0", "2.0"}}));
}

TEST_F(ReceiptTest, RemovesReportRowsWithoutTheirReport) {
    Sql("insert into izv (broj,trs_id,tip,bi,datum,vreme) values (1,0,'D',1,'2024-01-01','10:00:00');");
    Sql("insert into izv_placanja values (1,0,5); insert into izv_placanja values (2,0,5);");
    Sql("insert into izv_promet values (1,0,5); insert into izv_promet values (3,0,5);");
    Sql("insert into izv_artikli (broj,sifra) values (4,1);");
    ASSERT_EQ(DBRACUN(Value(1), Value::NewArray(), Value::NewArray(), Value::NewArray()), 1);
    EXPECT_EQ(One("select group_concat(broj) from izv_placanja;"), "1");
    EXPECT_EQ(One("select group_concat(broj) from izv_promet;"), "1");
    EXPECT_EQ(One("select count(*) from izv_artikli;"), "0");
}

TEST_F(ReceiptTest, NothingIsStoredWhenAnyPartFails) {
    // A line the table refuses (its key column is missing) undoes the whole receipt.
    Sql("drop table racun_stav;");
    Sql("create table racun_stav (broj integer, stav integer);");
    EXPECT_EQ(DBRACUN(Value(1), Value::NewArray(), Value::NewArray({Item("1", "A", 0, Value(1), Value(2))}),
                      Value::NewArray()),
              0);
    EXPECT_EQ(One("select count(*) from racun;"), "0");
    EXPECT_FALSE(boxes->Boxes().empty());

    // The next receipt that can be stored takes number 1.
    Sql("drop table racun_stav;");
    ASSERT_TRUE(DBCHECK());
    EXPECT_EQ(DBRACUN(Value(1), Value::NewArray(), Value::NewArray({Item("1", "A", 0, Value(1), Value(2))}),
                      Value::NewArray()),
              1);

    Sql("pragma query_only=1;");
    EXPECT_EQ(DBRACUN(Value(1), Value::NewArray(), Value::NewArray(), Value::NewArray()), 0);
}

}  // namespace tervan::test
