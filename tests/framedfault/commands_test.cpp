// Single device commands on every framed model against its emulator, as a
// shop's business program sends them, with the device's article table also
// programmed from outside the program and one reply bent at a time.  Each
// answer is held against what the device did and holds, and against the
// mirror in table artikli.
#include <string>
#include <tuple>
#include <vector>

#include "core/text.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::framedfault {
namespace {

namespace fe = emu::framed;
using emu::AnswerFault;

struct CommandModel {
    const char* name;
    DriverFactory factory;
    int resends;  // a request whose answer was lost is sent again this often
};

const CommandModel kCommandModels[] = {
    {"FP550", &FP550, 2}, {"GP550", &GP550, 0}, {"GP350", &GP350, 0}, {"GP100", &GP100, 0},
    {"DP25", &DP25, 0},   {"DP35", &DP35, 0},   {"FP600", &FP600, 0}, {"FP200", &FP200, 0},
};

class FramedCommands;
struct CommandCase {
    const char* name;
    void (*run)(FramedCommands& t);
};

class FramedCommands : public test::FramedEmulatorTest,
                       public ::testing::WithParamInterface<std::tuple<CommandModel, CommandCase>> {
public:
    void SetUp() override {
        const CommandModel& m = model();
        // Every model's answer limit passes in a fraction of a second.
        Start(m.name, m.factory, std::string(m.name) == "FP550" ? 40 : 800);
    }
    const CommandModel& model() const { return std::get<0>(GetParam()); }
    fe::Device& device() { return *device_; }
    using FramedEmulatorTest::F;
    using FramedEmulatorTest::K;
    using FramedEmulatorTest::Rows;
    using FramedEmulatorTest::Run;
    using FramedEmulatorTest::Sent;

    // An article programmed on the device's keyboard (or by another program):
    // the name in the device's width, tax group 2.
    void Outside(int plu, const std::string& name, fe::Cents price) {
        std::string shown = name;
        shown.resize(device_->profile().limits.nameWidth, ' ');
        device_->AddArticle({plu, fe::kTaxLetters[2], price, shown});
    }
    // The mirror as "plu;name;price" rows, by PLU.
    std::vector<std::string> Mirror() {
        return Rows("select plu||';'||trim(naziv)||';'||cena from artikli order by plu, rowid;");
    }
    // The device's table as "plu;name;price" rows.
    std::vector<std::string> Held() {
        std::vector<std::string> out;
        for (const fe::Article& a : device_->Articles())
            out.push_back(std::to_string(a.plu) + ";" + TrimBlanks(a.name) + ";" + std::to_string(a.price));
        return out;
    }
    // The lines of an "ACS" answer.
    static std::vector<std::string> Lines(const std::string& answer) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < answer.size();) {
            const std::size_t end = answer.find("\r\n", at);
            out.push_back(answer.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 2;
        }
        return out;
    }
    // Reports of a kind the device printed.
    int Printed(char kind) {
        int n = 0;
        for (const auto& r : device_->Reports()) n += r.kind == kind;
        return n;
    }
    // The answers of one request and every resend of it astray.
    int Astray(const AnswerFault& f) const { return f.kind == AnswerFault::Kind::Lost ? 1 + model().resends : 1; }
};

const CommandCase kCommandCases[] = {
    {"AFeedBeyondTheDevicesCountIsRefusedBeforeAnythingIsSent",
     [](FramedCommands& t) {
         for (const char* line : {"ROL;100;1", "ROL;99999999;1"})
             EXPECT_EQ(t.K(line), "ROL;F;Komanda neuspesno izvedena") << line;
         EXPECT_EQ(t.Sent(44), 0);
     }},
    {"APeriodTheDevicesYearCannotCarryIsRefusedBeforeAnythingIsSent",
     [](FramedCommands& t) {
         // The device's two-digit year would print March 2024 for 2124 or 1924.
         for (const char* line : {"IZR;21240301;21240331", "IZR;19240301;19240331", "IZR;20240301;99991231"})
             EXPECT_EQ(t.K(line), "IZR;F;Periodicni izvestaj neuspeno izveden") << line;
         EXPECT_EQ(t.Sent(79), 0);
         EXPECT_EQ(t.Printed('R'), 0);
         EXPECT_EQ(t.Rows("select count(*) from izv;").at(0), "0");
         // The last days the year carries still go out.
         EXPECT_EQ(t.K("IZR;20991201;20991231"), "IZR;T");
         ASSERT_EQ(t.Printed('R'), 1);
         EXPECT_EQ(t.device().Reports().back().to, "311299");
     }},
    {"TwoDeviceArticlesOfOneNameAreBothMirroredAndKept",
     [](FramedCommands& t) {
         t.Outside(2, "Kafa", 8000);
         t.Outside(3, "Kafa", 9500);
         const auto lines = FramedCommands::Lines(t.K("ACS"));
         ASSERT_EQ(lines.size(), 2u);
         EXPECT_EQ(lines[0].rfind("ACS;T;2;;Kafa ", 0), 0u) << lines[0];
         EXPECT_EQ(lines[1].rfind("ACS;T;3;;Kafa ", 0), 0u) << lines[1];
         EXPECT_EQ(t.Mirror(), (std::vector<std::string>{"2;Kafa;80.0", "3;Kafa;95.0"}));
         // A line of the name at one of the two prices is that article; a
         // new article goes under a PLU the device does not hold.
         const std::string answer = t.F({"PRO;K1;Kafa;2;1;95.00", "PRO;S1;Sok;2;1;30.00", "UPL;200;0;0"});
         EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
         EXPECT_EQ(t.Held(), (std::vector<std::string>{"2;Kafa;8000", "3;Kafa;9500", "4;Sok;3000"}));
         const auto receipts = t.device().Receipts();
         ASSERT_EQ(receipts.size(), 1u);
         const auto& sold = receipts.back().lines;
         ASSERT_EQ(sold.size(), 2u);
         EXPECT_EQ(sold[0].plu, 3);
         EXPECT_EQ(sold[1].plu, 4);
         EXPECT_EQ(t.Mirror(), (std::vector<std::string>{"2;Kafa;80.0", "3;Kafa;95.0", "4;Sok;30.0"}));
     }},
    {"ANewArticleNeverTakesAPluTheDeviceHolds",
     [](FramedCommands& t) {
         t.Outside(2, "Hleb", 4500);
         ASSERT_EQ(t.K("ACS").rfind("ACS;T;2;", 0), 0u);
         // Programmed after the mirror was read: the mirror does not know it.
         t.Outside(3, "Sok", 9900);
         const std::string answer = t.F({"PRO;M1;Mleko;2;1;100.00", "UPL;100;0;0"});
         EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
         EXPECT_EQ(t.Held(), (std::vector<std::string>{"2;Hleb;4500", "3;Sok;9900", "4;Mleko;10000"}));
         EXPECT_EQ(t.Mirror(), (std::vector<std::string>{"2;Hleb;45.0", "3;Sok;99.0", "4;Mleko;100.0"}));
     }},
    {"ADeleteWhoseReplyWentAstrayIsSettledByReadingThePluBack",
     [](FramedCommands& t) {
         for (const AnswerFault& fault : {AnswerFault::Lost, AnswerFault::Garbled}) {
             SCOPED_TRACE(fault.kind == AnswerFault::Kind::Lost ? "lost" : "garbled");
             t.Outside(5, "Sok", 9900);
             t.Outside(6, "Voda", 5000);
             ASSERT_EQ(FramedCommands::Lines(t.K("ACS")).size(), 2u);
             t.device().ArmAnswer(107, fault, t.Astray(fault), 0, "D");
             EXPECT_EQ(t.K("ABR;#5"), "ABR;T");
             EXPECT_EQ(t.Held(), (std::vector<std::string>{"6;Voda;5000"}));
             EXPECT_EQ(t.Mirror(), (std::vector<std::string>{"6;Voda;50.0"}));
             // The next delete finds the mirror as the device is.
             EXPECT_EQ(t.K("ABS"), "ABS;T");
             EXPECT_TRUE(t.Held().empty());
             EXPECT_TRUE(t.Mirror().empty());
         }
     }},
    {"DeletingAllDeletesWhatTheDeviceHolds",
     [](FramedCommands& t) {
         t.Outside(1, "TEST", 100);
         t.Outside(2, "Hleb", 4500);
         ASSERT_EQ(FramedCommands::Lines(t.K("ACS")).size(), 2u);
         // Programmed after the mirror was read; and the reply to the first
         // delete garbled.
         t.Outside(7, "Sok", 9900);
         t.device().ArmAnswer(107, AnswerFault::Garbled, 1, 0, "D");
         EXPECT_EQ(t.K("ABS"), "ABS;T");
         EXPECT_EQ(t.Held(), (std::vector<std::string>{"1;TEST;100"}));
         EXPECT_EQ(t.Mirror(), (std::vector<std::string>{"1;TEST;1.0"}));
     }},
    {"AReadThatBreaksOffKeepsTheMirrorAndSaysSo",
     [](FramedCommands& t) {
         for (int plu = 2; plu <= 4; ++plu) t.Outside(plu, "A" + std::to_string(plu), 100 * plu);
         ASSERT_EQ(FramedCommands::Lines(t.K("ACS")).size(), 3u);
         t.Run("update artikli set sifra='K'||plu;");
         const auto before = t.Rows("select plu||sifra||naziv from artikli order by plu;");
         // Every answer to "next article" garbled, however often it is asked for.
         t.device().ArmAnswer(107, AnswerFault::Garbled, 100, 0, "N");
         EXPECT_EQ(t.K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
         EXPECT_EQ(t.Rows("select plu||sifra||naziv from artikli order by plu;"), before);
     }},
    {"CashInOrOutOfNothingOrNoNumberIsRefusedBeforeAnythingIsSent",
     [](FramedCommands& t) {
         for (const char* field : {"", "\t7", "7x"})
             EXPECT_EQ(t.K(std::string("DEP;") + field), std::string("DEP;F;Nevalidan broj:") + field) << field;
         for (const char* line : {"DEP;0", "DEP;0.00", "DEP;-0.004"}) EXPECT_EQ(t.K(line), "DEP;F;0;0;0") << line;
         EXPECT_EQ(t.Sent(70), 0);
         EXPECT_TRUE(t.device().CashMoves().empty());
         // A number with a line break after it is that number.
         EXPECT_EQ(t.K("DEP;7\r\n").rfind("DEP;T;", 0), 0u);
         EXPECT_EQ(t.device().CashMoves(), std::vector<fe::Cents>{700});
     }},
};

TEST_P(FramedCommands, AsTheDeviceHoldsIt) { std::get<1>(GetParam()).run(*this); }

INSTANTIATE_TEST_SUITE_P(Framed, FramedCommands,
                         ::testing::Combine(::testing::ValuesIn(kCommandModels), ::testing::ValuesIn(kCommandCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The FP600 sets an empty device clock from the PC's: a PC date its
// two-digit year cannot carry is not set (it would be another year on the
// device), and the clock, a report and "FDT" fail before anything is sent.
class PcClockAt : public Clock {
public:
    // The test's quick clock, with the PC's date at `date`, 10:15.
    PcClockAt(std::shared_ptr<Clock> quick, const Date& date) : quick_(std::move(quick)) {
        at_.date = date;
        at_.hour = 10;
        at_.minute = 15;
    }
    MonoTime Mono() override { return quick_->Mono(); }
    WallTime Wall() override { return at_; }
    void Sleep(Millis d) override { quick_->Sleep(d); }

private:
    std::shared_ptr<Clock> quick_;
    WallTime at_;
};

class Fp600Clock : public test::FramedEmulatorTest {};

TEST_F(Fp600Clock, APcDateTheDeviceCannotCarryIsNotSet) {
    Start("FP600", &FP600, 800);
    device_->SetClockUnset();
    for (const Date& pc : {Date::FromYmd(2124, 3, 1), Date::FromYmd(1999, 12, 31)}) {
        SCOPED_TRACE(pc.Dtos());
        Clock::Set(std::make_shared<PcClockAt>(clock_, pc));
        EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
        EXPECT_EQ(K("IZA"), "IZA;F;Izvestaj artikala neuspesno izveden");
        EXPECT_EQ(Sent(61), 0);
        EXPECT_TRUE(device_->Reports().empty());
    }
    Clock::Set(std::make_shared<PcClockAt>(clock_, Date::FromYmd(2099, 12, 31)));
    EXPECT_EQ(K("FDT").rfind("FDT;T;20991231;10:15:", 0), 0u);
    EXPECT_EQ(Done(61), 1);
}

}  // namespace
}  // namespace tervan::framedfault
