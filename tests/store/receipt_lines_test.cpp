/*
 * Writes a receipt and its lines straight into the tables, then reads them back through callbacks
 * and records the outcome of each device step in the lines' notes. The tests cover writing notes
 * while the read is still running, a rollback in the middle of a read, and the linking of lines to
 * articles by name and to prices by PLU. Results are checked with plain SQL, so what counts is
 * what reached the tables.
 */
#include "fixture.h"
#include "store/receipt_lines.h"

namespace tervan::test {

namespace {

using Rows_ = std::vector<std::vector<std::string>>;

class ReceiptLinesTest : public StoreTest {
protected:
    // Receipt 7 of `lines` lines: line k sells article "A<k%3>" at k.006.
    void Receipt(int lines) {
        Sql("insert into racun (broj,trs_id,datum,vreme,iznos,gotovina,cek,kartica,napomena) "
            "values (7,1,'2024-01-01','10:00:00',0,1.5,0,2,'');");
        for (int k = 1; k <= lines; ++k)
            Sql("insert into racun_stav (broj,stav,sifra,naziv,tarifa,kolicina,cena,iznos,fp_plu,fp_cena,napomena) "
                "values (7," + std::to_string(k) + ",'c','A" + std::to_string(k % 3) + "',0,1.0004," +
                std::to_string(k) + ".006," + std::to_string(k) + ".01," + std::to_string(k % 3 + 2) + "," +
                std::to_string(k) + ".006,'');");
    }
};

}  // namespace

TEST_F(ReceiptLinesTest, LinesComeOneAtATimeInOrderAndTheirNotesLandWhileTheyAreRead) {
    Receipt(5);
    std::vector<int64_t> seen;
    SaleNotes notes;
    // Noting each line while the lines are read neither repeats nor skips one.
    EXPECT_TRUE(ForEachStoredLine(7, 1, [&](const StoredLine& l) {
        seen.push_back(l.stav.Int());
        EXPECT_EQ(l.plu.Int(), l.stav.Int() % 3 + 2);
        EXPECT_EQ(ToCents(l.price), l.stav.Int() * 100 + 1);  // 2 places
        EXPECT_DOUBLE_EQ(l.quantity.Num(), 1.0);              // 3 places
        notes.Note(7, l.stav.Int(), l.stav.Int() != 3);
        return l.stav.Int() < 4;
    }));
    EXPECT_EQ(seen, (std::vector<int64_t>{2, 3, 4}));
    // The SaleNotes object is still alive here, so its notes must reach the table without waiting
    // for its destructor.
    EXPECT_EQ(Rows("select stav, napomena from racun_stav where broj=7 order by stav;"),
              (Rows_{{"1", ""}, {"2", " Prodaja = OK"}, {"3", " Prodaja = ERROR"}, {"4", " Prodaja = OK"}, {"5", ""}}));

    std::vector<double> amounts;
    EXPECT_TRUE(ForEachLineAmount(7, 3, [&](double a) {
        amounts.push_back(a);
        return true;
    }));
    EXPECT_EQ(amounts, (std::vector<double>{4.01, 5.01}));
    // 1.01 + 2.01 + 3.01 + 4.01 + 5.01 = 15.05; a receipt with no lines sums to 0.
    EXPECT_DOUBLE_EQ(LinesAmount(7), 15.05);
    EXPECT_DOUBLE_EQ(LinesAmount(8), 0);
}

TEST_F(ReceiptLinesTest, ARollbackUnderTheReadDoesNotLoseTheLinesAfterIt) {
    Receipt(4);
    std::vector<int64_t> seen;
    EXPECT_TRUE(ForEachStoredLine(7, 0, [&](const StoredLine& l) {
        seen.push_back(l.stav.Int());
        if (l.stav.Int() == 2) {
            // A rollback of a transaction that changed the tables ends the
            // statements still reading.
            Sql("begin;");
            // Changing both the schema and a row makes this a transaction whose rollback disturbs
            // the running read.
            Sql("create table t (x); update racun set napomena='x' where broj=7;");
            EXPECT_TRUE(db->LeaveTransaction());
        }
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(ReceiptLinesTest, ArticlesAndPricesAreLinkedWithTheirValuesAsTheyAre) {
    Receipt(3);
    // A name with a quote and blanks around it finds its lines.
    Sql("update racun_stav set naziv=' O''Neil ', fp_plu=0 where stav in (1,2);");
    ASSERT_EQ(UnlinkedArticles(7).size(), 2u);  // two prices of one name
    // Matches both lines by trimmed name, gives them PLU 9 and price 10, and starts their note
    // afresh. The calls below append to that note.
    NoteArticleAdded(7, Value("O'Neil"), Value(9), Value::Number(10, 2), true);
    // A failed price is only noted: fp_cena stays 10.0 and does not become 2.5.
    NotePriceSet(7, Value(9), Value::Number(2.5, 2), false);
    NotePriceSet(7, Value(2), Value::Number(3.25, 2), true);
    NoteAllLines(7, true);
    NoteReceiptText(7, "T;7;Sa 'napomenom'");
    EXPECT_EQ(Rows("select stav, fp_plu, typeof(fp_plu), fp_cena, typeof(fp_cena), napomena from racun_stav "
                   "where broj=7 order by stav;"),
              (Rows_{{"1", "9", "integer", "10.0", "real", "FpPluAdd = OK FpPluPrice = ERROR Prodaja = OK"},
                     {"2", "9", "integer", "10.0", "real", "FpPluAdd = OK FpPluPrice = ERROR Prodaja = OK"},
                     {"3", "2", "integer", "3.25", "real", " FpPluPrice = OK Prodaja = OK"}}));
    EXPECT_EQ(One("select napomena from racun where broj=7;"), "T;7;Sa 'napomenom'");
    EXPECT_EQ(UnsyncedLines(7), 3);  // each line at another price than its article
    NoteArticleAdded(7, Value("A0"), Value(4), Value(1), false);
    EXPECT_EQ(One("select napomena from racun_stav where broj=7 and stav=3;"), "FpPluAdd = ERROR");

    const StoredPay pay = StoredPayments(7);
    // Payments come back in hundredths: 1.5 in cash is 150 and 2 by card is 200.
    EXPECT_EQ(pay.cash, 150);
    EXPECT_EQ(pay.card, 200);
    EXPECT_TRUE(pay.given);
    EXPECT_FALSE(StoredPayments(8).given);
    EXPECT_EQ(StoredAmount(7), 0);
    EXPECT_FALSE(StoredAmount(8));
}

}  // namespace tervan::test
