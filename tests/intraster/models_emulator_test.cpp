// The FP600 and the DP35 made by their factories against the emulator's
// FP600 and DP35 profiles: receipts, the clock, the reports and what the
// FP600 does with answers short of fields; the DP35 answers as the DP25.
#include "core/text.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::intrastertest {
namespace {

namespace fe = emu::framed;

class Fp600 : public test::FramedEmulatorTest {
protected:
    void SetUp() override { Start("FP600", &FP600); }
    // Requests of a command with its data, in order.
    std::vector<std::string> DataOf(int cmd) {
        std::vector<std::string> out;
        for (const auto& e : device_->Journal())
            if (e.cmd == cmd) out.push_back(e.data);
        return out;
    }
    // The answer the device gave to the last request of `cmd`.
    std::string AnswerOf(int cmd) {
        std::string a;
        for (const auto& e : device_->Journal())
            if (e.cmd == cmd) a = e.answer;
        return a;
    }
};

TEST_F(Fp600, ReceiptWithHeaderTextsAndWholeQuantities) {
    EXPECT_EQ(F({"INF;  Kasa 1  ;Hvala  ", "PRO;001;Hleb;2;12.5;10", "PRO;002;Mleko;1;3;100", "PRO;002;Mleko;1;-1;100",
                 "UPL;500;0;0"}),
              "PFI;T;1");
    // Each header text trimmed, printed on the receipt, and the lines
    // blanked once it closed.
    EXPECT_EQ(DataOf(43), (std::vector<std::string>{"6Kasa 1", "7Hvala", "6", "7"}));
    ASSERT_FALSE(device_->Receipts().empty());
    const auto header = device_->Receipts()[0].header;
    EXPECT_NE(std::find(header.begin(), header.end(), "Kasa 1"), header.end());
    EXPECT_NE(std::find(header.begin(), header.end(), "Hvala"), header.end());
    EXPECT_EQ(device_->HeaderLines().at(6), "");
    EXPECT_EQ(DataOf(52), (std::vector<std::string>{"S+2*12.500", "S+3*3.000", "S-3*1.000"}));
    EXPECT_EQ(DataOf(53), std::vector<std::string>{"P500.00"});
    ASSERT_EQ(device_->Receipts().size(), 1u);
    EXPECT_EQ(device_->Receipts()[0].Total(), 32500);
    EXPECT_EQ(device_->DrawerOpened(), 1);

    // A quantity the device cannot hold refuses the receipt before anything
    // is stored or sent.
    device_->ClearJournal();
    EXPECT_EQ(F({"PRO;001;Hleb;2;100000;10", "PRO;002;Mleko;1;1;100"}),
              "PFI;F;Nevalidna kolicina:PRO,001,Hleb,2,100000,10");
    EXPECT_TRUE(DataOf(52).empty());
    EXPECT_EQ(Rows("select count(*) from racun where broj=2;"), std::vector<std::string>{"0"});

    // A customer display that reports itself missing stops the receipt first.
    device_->SetDisplayConnected(false);
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;10"}), "PFI;F;Displej nije povezan, prodaja nije moguca");
}

TEST_F(Fp600, AnUnsetClockIsSetFromThePcAnyOtherRefusalIsNot) {
    device_->SetClockUnset();
    const std::string fdt = K("FDT");
    ASSERT_EQ(DataOf(61).size(), 1u);
    const std::string sent = DataOf(61)[0];  // dd-mm-yy hh:mm:ss
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(fdt, "FDT;T;20" + sent.substr(6, 2) + sent.substr(3, 2) + sent.substr(0, 2) + ";" + sent.substr(9));
    EXPECT_EQ(device_->Now().date.Dtos(), "20" + sent.substr(6, 2) + sent.substr(3, 2) + sent.substr(0, 2));
    // Now the device reads its clock.
    EXPECT_EQ(K("FDT").rfind("FDT;T;", 0), 0u);
    EXPECT_EQ(DataOf(61).size(), 1u);

    // A report asks the clock first, so it sets an unset clock too.
    device_->SetClockUnset();
    EXPECT_EQ(K("IZP").rfind("IZP;T;", 0), 0u);
    EXPECT_EQ(DataOf(61).size(), 2u);

    device_->Arm(62, fe::Condition::SyntaxError());
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    EXPECT_EQ(DataOf(61).size(), 2u);
}

TEST_F(Fp600, ReportsTakeTheirOwnPaymentFields) {
    ASSERT_EQ(F({"PRO;001;Hleb;2;1;100", "UPL;50;30;20"}), "PFI;T;1");
    device_->ClearJournal();
    EXPECT_EQ(K("IZP", 7).rfind("IZP;T;", 0), 0u);
    EXPECT_EQ(Sent(64), 0);
    const std::string counters = AnswerOf(110);  // cash, credit, card, cheque, next receipt
    EXPECT_EQ(counters.substr(0, counters.rfind(',')), "5000,0,2000,3000");
    // X: fields 1, 2, 3 as cash, cheque, card; its number from 69.
    EXPECT_EQ(Rows("select group_concat(iznos, '|') from (select iznos from izv_placanja order by sifra);"),
              std::vector<std::string>{"50.0|0.0|20.0"});
    EXPECT_EQ(Rows("select bi from izv where tip='P';"),
              std::vector<std::string>{AnswerOf(69).substr(0, AnswerOf(69).find(','))});

    Run("delete from izv; delete from izv_placanja;");
    device_->ClearJournal();
    EXPECT_EQ(K("IZD", 8).rfind("IZD;T;", 0), 0u);
    // Z: fields 1, 3, 2; its number from 64.
    EXPECT_EQ(Rows("select group_concat(iznos, '|') from (select iznos from izv_placanja order by sifra);"),
              std::vector<std::string>{"50.0|20.0|0.0"});
    EXPECT_EQ(Rows("select bi || '|' || napomena from izv where tip='D';"),
              std::vector<std::string>{std::to_string(device_->ZNumber()) + "|"});

    // A Z report whose number cannot be read back is stored with 69's.
    Run("delete from izv;");
    device_->Arm(64, fe::Condition::SyntaxError());
    EXPECT_EQ(K("IZD", 9).rfind("IZD;T;", 0), 0u);
    EXPECT_EQ(Rows("select bi from izv where tip='D';"), std::vector<std::string>{std::to_string(device_->ZNumber())});

    // A refused report is no report.
    Run("delete from izv;");
    device_->Arm(69, fe::Condition::SyntaxError());
    EXPECT_EQ(K("IZP"), "IZP;F;Presek stanja neuspesno izveden");
    EXPECT_EQ(Rows("select count(*) from izv;"), std::vector<std::string>{"0"});
}

// Answers short of fields: figures the device did not give are never made
// 0.  Payments missing: no report goes out.  A report's own answer short:
// the outcome is unknown and nothing is stored, also for a Z, whose
// turnovers the device's last report (64) does not tell.
TEST_F(Fp600, AnswersShortOfFieldsAreNeverReadAsZeros) {
    struct Case {
        const char* what;
        int cmd;   // the command whose answer is cut
        int keep;  // fields it keeps
    };
    const Case cases[] = {{"payments with only the cash", 110, 1}, {"report with only its number and total", 69, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        profileChange_ = [c](fe::Profile& p) {
            auto full = p.commands.at(static_cast<uint8_t>(c.cmd));
            p.commands[static_cast<uint8_t>(c.cmd)] = [full, c](fe::Device& d, const fe::Request& q, fe::Reply& r) {
                full(d, q, r);
                std::size_t end = 0;
                for (int i = 0; i < c.keep && end != std::string::npos; ++i) end = r.data.find(',', i == 0 ? 0 : end + 1);
                if (end != std::string::npos) r.data.resize(end);
            };
        };
        Start("FP600", &FP600);
        // (The database stays from case to case.)
        ASSERT_EQ(F({"PRO;001;Hleb;2;1;100", "UPL;100;0;0"}).rfind("PFI;T;", 0), 0u);
        const std::string x = K("IZP", 3);
        const std::string z = K("IZD", 4);
        if (c.cmd == 110) {
            EXPECT_EQ(x, "IZP;F;Presek stanja neuspesno izveden");
            EXPECT_EQ(z, "IZD;F;Dnevni izvestaj neuspesno izveden");
            EXPECT_TRUE(device_->Reports().empty());
            EXPECT_EQ(Rows("select count(*) from izv;"), std::vector<std::string>{"0"});
            continue;
        }
        ASSERT_EQ(device_->Reports().size(), 2u);
        EXPECT_EQ(x, std::string("IZP;F;") + kOutcomeUnknown);
        EXPECT_EQ(z, std::string("IZD;F;") + kOutcomeUnknown);
        EXPECT_EQ(Rows("select count(*) from izv;"), std::vector<std::string>{"0"});
    }
}

// Every answer of a DP35 is the DP25's in the same situation.
TEST(Dp35, AnswersAsTheDp25) {
    const std::vector<std::pair<std::string, std::string>> script = {
        {"F", "PRO;001;Hleb;2;2;45.50\r\nPRO;002;Mleko;1;2;100\r\nPRO;002;Mleko;1;-1;100\r\nUPL;100;0;0\r\n"},
        {"K", "FPI"},     {"K", "DEP;150"}, {"K", "DEP;-20"}, {"K", "EKR;Dobar dan;"}, {"K", "OTF"},
        {"K", "VRE;L"},   {"K", "ROL;1;3"}, {"K", "ACI;2"},   {"K", "ACS"},            {"K", "FTS"},
        {"K", "IZP"},     {"K", "IZD"},     {"K", "IZA"},     {"K", "ABR;3"},          {"N", "Tekst"},
    };
    // Reports carry the PC's date and time: those two fields are left out.
    auto comparable = [](const std::string& a) {
        if (a.rfind("IZ", 0) != 0) return a;
        const Value f = PARSESTRING(Value(a));
        std::string out;
        for (std::size_t i = 1; i <= f.Len(); ++i)
            if (i != 3 && i != 4) out += f.At(i).Str() + ";";
        return out;
    };
    std::vector<std::string> answers[2];
    const std::pair<const char*, DriverFactory> models[] = {{"DP25", &DP25}, {"DP35", &DP35}};
    for (int m = 0; m < 2; ++m) {
        struct Run : test::FramedEmulatorTest {
            void TestBody() override {}
            using FramedEmulatorTest::driver_;
            using FramedEmulatorTest::Start;
            using FramedEmulatorTest::TearDown;
        } run;
        run.Start(models[m].first, models[m].second);
        for (const auto& [kind, text] : script)
            answers[m].push_back(comparable(run.driver_->Exec(Value(1), kind, text)));
        run.TearDown();
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[1][0].rfind("PFI;T;1;", 0), 0u) << answers[1][0];
}

}  // namespace
}  // namespace tervan::intrastertest
