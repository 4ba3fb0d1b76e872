// The simulated X ("IZP") and Z ("IZD") reports: numbering, the receipts
// each one covers, and what is stored.
#include "sim_fixture.h"

namespace tervan::simtest {
namespace {

class Reports : public SimDevice {
protected:
    // The fields of a report answer after "IZx;T".
    std::vector<std::string> Fields(const std::string& answer) {
        std::vector<std::string> out;
        size_t pos = answer.find(';', answer.find(';') + 1);
        while (pos != std::string::npos) {
            size_t next = answer.find(';', pos + 1);
            out.push_back(answer.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
            pos = next;
        }
        return out;
    }
    std::string Number(const std::string& answer) { return Fields(answer).at(2); }
    std::string Total(const std::string& answer) { return Fields(answer).at(3); }
};

TEST_F(Reports, FirstReportsCoverEverythingAndAnswerSixteenValues) {
    At(9, 0, 0);
    ASSERT_EQ(F({"PRO;1;A;0;1;100", "PRO;2;B;8;2;25", "UPL;100;20;30"}), "PFI;T;1");
    At(9, 30, 0);
    ASSERT_EQ(F({"PRO;3;C;2;1;40", "UPL;60;0;0"}), "PFI;T;2");  // paid more than due
    At(10, 0, 0);
    const std::string z = K("IZD", 12);
    EXPECT_EQ(z, "IZD;T;20240315;10:00:00;1;190.0;140.0;20.0;30.0;100.0;0;40.0;0;0;0;0;0;50.0");
    // An X report is independent of the Z report just made: it also starts
    // from the beginning.
    EXPECT_EQ(Fields(K("IZP")), Fields("IZP;T;20240315;10:00:00;1;190.0;140.0;20.0;30.0;100.0;0;40.0;0;0;0;0;0;50.0"));

    EXPECT_EQ(Column("select trs_id||'|'||tip||'|'||bi||'|'||datum||'|'||vreme||'|'||iznos from izv order by broj;"),
              (std::vector<std::string>{"12|D|1|2024-03-15|10:00:00|190.0", "0|P|1|2024-03-15|10:00:00|190.0"}));
    EXPECT_EQ(Column("select sifra||'='||iznos from izv_placanja where broj=1 order by sifra;"),
              (std::vector<std::string>{"0=140.0", "1=20.0", "2=30.0"}));
    EXPECT_EQ(Get("select count(*) from izv_promet where broj=1;").Int(), 9);
}

// A tax group's turnover is the sum of its lines' amounts as sold, so the
// groups add up to the total: 0.5 x 0.05 is 0.03 on each receipt.
TEST_F(Reports, TaxGroupTurnoversAddUpToTheTotal) {
    At(9, 0, 0);
    ASSERT_EQ(F({"PRO;1;A;1;0.5;0.05", "UPL;0.03;0;0"}), "PFI;T;1");
    ASSERT_EQ(F({"PRO;1;A;1;0.5;0.05", "UPL;0.03;0;0"}), "PFI;T;2");
    At(10, 0, 0);
    const std::vector<std::string> z = Fields(K("IZD"));
    EXPECT_EQ(z.at(3), "0.06");
    EXPECT_EQ(z.at(8), "0.06");
}

TEST_F(Reports, ZAdvancesXKeepsItsNumber) {
    const char* expectZ[] = {"1", "2", "3"};
    for (int i = 0; i < 3; ++i) {
        At(10, i, 0);
        EXPECT_EQ(Number(K("IZD")), expectZ[i]);
        EXPECT_EQ(Number(K("IZP")), "1");
    }
}

TEST_F(Reports, EachKindCountsFromItsOwnLastReport) {
    At(9, 0, 0);
    F({"PRO;1;A;1;1;10"});
    At(9, 1, 0);
    EXPECT_EQ(Total(K("IZP")), "10.0");
    At(9, 2, 0);
    F({"PRO;1;A;1;1;10"});
    At(9, 3, 0);
    EXPECT_EQ(Total(K("IZP")), "10.0");  // since the last X
    EXPECT_EQ(Total(K("IZD")), "20.0");  // the first Z: everything
    EXPECT_EQ(Total(K("IZD")), "0");     // nothing since
}

// The device counts its own receipts: one stored in the report's own
// second, after it, belongs to the next report, never to none.
TEST_F(Reports, AReceiptAtTheReportsOwnMomentCountsInTheNextReport) {
    At(10, 0, 0);
    F({"PRO;1;A;1;1;10"});
    EXPECT_EQ(Total(K("IZD")), "10.0");
    // Same second as the report: its stamp equals the report's.
    F({"PRO;1;A;1;1;10"});
    At(10, 0, 1);
    F({"PRO;1;A;1;1;5"});
    At(10, 0, 2);
    EXPECT_EQ(Total(K("IZD")), "15.0");
}

// The clock set back an hour (the end of summer time) between the receipts
// and the reports: every receipt after the last report counts, and none
// twice.
TEST_F(Reports, AClockSetBackChangesNoReport) {
    At(2, 50, 0);
    F({"PRO;1;A;1;1;200"});
    EXPECT_EQ(Total(K("IZD")), "200.0");
    At(2, 55, 0);
    F({"PRO;1;A;1;1;4000"});
    At(2, 10, 0);  // back to standard time
    F({"PRO;1;A;1;1;200"});
    EXPECT_EQ(Total(K("IZP")), "4400.0");
    EXPECT_EQ(Total(K("IZD")), "4200.0");
    EXPECT_EQ(Total(K("IZD")), "0");
    EXPECT_EQ(Total(K("IZP")), "0");
}

// A report stored before reports counted receipts (no count left behind):
// the next one counts the receipts stored after its date and time, and from
// then on by the count.
TEST_F(Reports, AReportWithoutACountStartsFromItsMoment) {
    At(9, 0, 0);
    F({"PRO;1;A;1;1;10"});
    K("IZD");
    Run("delete from test_fp_izv;");
    At(9, 30, 0);
    F({"PRO;1;A;1;1;3"});
    At(10, 0, 0);
    EXPECT_EQ(Total(K("IZD")), "3.0");
    F({"PRO;1;A;1;1;4"});
    EXPECT_EQ(Total(K("IZD")), "4.0");
}

TEST_F(Reports, ALaterReportOfTheDayStartsAtTheLatestNotTheHighestStamp) {
    // The latest report is the last one stored, with its own date and time
    // together, even when an earlier one carries a later clock reading.
    At(23, 0, 0);
    K("IZD");
    clock_->SetWall(Date::FromYmd(2024, 3, 14), 8, 0, 0);  // the clock was put back
    K("IZD");
    clock_->SetWall(Date::FromYmd(2024, 3, 14), 9, 0, 0);
    F({"PRO;1;A;1;1;7"});
    clock_->SetWall(Date::FromYmd(2024, 3, 14), 9, 30, 0);
    const std::string z = K("IZD");
    EXPECT_EQ(Number(z), "3");
    EXPECT_EQ(Total(z), "7.0");
}

TEST_F(Reports, AReportThatCannotBeStoredIsAFailure) {
    Run("create trigger no_report before insert on izv begin select raise(abort, 'refused'); end;");
    EXPECT_EQ(K("IZD"), "IZD;F;Dnevni izvestaj neuspesno izveden");
    EXPECT_EQ(K("IZP"), "IZP;F;Presek stanja neuspesno izveden");
}

}  // namespace
}  // namespace tervan::simtest
