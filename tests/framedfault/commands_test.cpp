// Single device commands on every framed model against its emulator
// (support/command_cases.h), and the FP600's clock set from the PC's date.
#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/log.h"

#include "core/text.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/command_cases.h"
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
void PrintTo(const CommandModel& m, std::ostream* os) { *os << m.name; }

const CommandModel kCommandModels[] = {
    {"FP550", &FP550, 2}, {"GP550", &GP550, 0}, {"GP350", &GP350, 0}, {"GP100", &GP100, 0},
    {"DP25", &DP25, 0},   {"DP35", &DP35, 0},   {"FP600", &FP600, 0}, {"FP200", &FP200, 0},
};

// A framed model's device and driver, one of each per case.
class FramedCommands : public test::FramedEmulatorTest,
                       public test::CommandDevice,
                       public ::testing::WithParamInterface<std::tuple<CommandModel, test::CommandCase>> {
protected:
    void SetUp() override {
        const CommandModel& m = std::get<0>(GetParam());
        // Every model's answer limit passes in a second at most; the first
        // request's presence check of the port just opened (5 s) still has
        // 50 ms of the machine's time, which a loaded machine needs.
        Start(m.name, m.factory, std::string(m.name) == "FP550" ? 40 : 100);
    }

    std::string K(const std::string& line) override { return FramedEmulatorTest::K(line); }
    std::string F(const std::string& text) override { return FramedEmulatorTest::Exec("F", text, 1); }
    void Outside(int plu, const std::string& name, int64_t cents) override {
        std::string shown = name;
        shown.resize(device_->profile().limits.nameWidth, ' ');
        device_->AddArticle({plu, fe::kTaxLetters[2], cents, shown});
    }
    std::vector<std::string> Held() override {
        std::vector<std::string> out;
        for (const fe::Article& a : device_->Articles())
            out.push_back(std::to_string(a.plu) + ";" + TrimBlanks(a.name) + ";" + std::to_string(a.price));
        return out;
    }
    int Sent(Kind kind) override {
        return FramedEmulatorTest::Sent(kind == Kind::Feed ? 44 : kind == Kind::Period ? 79 : kind == Kind::Cash ? 70 : 107);
    }
    void BendDelete(const AnswerFault& fault) override {
        // The delete (107 "D"), not the reading back after it; a lost
        // answer also on every resend of the very frame.
        const int resends = std::get<0>(GetParam()).resends;
        device_->ArmAnswer(107, fault, fault.kind == AnswerFault::Kind::Lost ? 1 + resends : 1, 0, "D");
    }
    // A refusal with a status condition has the PLU read back and the
    // delete sent once more: both refused.
    void RefuseDelete() override { device_->Arm(107, fe::Condition::SyntaxError(), 2, 0, "D"); }
    // Every answer to "next article" garbled, however often it is asked for.
    void BreakRead() override { device_->ArmAnswer(107, AnswerFault::Garbled, 100, 0, "N"); }
    std::vector<int64_t> SoldPlus() override {
        std::vector<int64_t> out;
        const auto receipts = device_->Receipts();
        if (!receipts.empty())
            for (const fe::SaleLine& l : receipts.back().lines) out.push_back(l.plu);
        return out;
    }
    std::vector<int64_t> CashMoves() override { return device_->CashMoves(); }
    // 70 with 0.00 answers the drawer, in and out figures.
    bool TellsCashFigures() const override { return true; }
    // The DP25 and DP35 carry out no paper feed.
    bool Feeds() const override {
        const std::string m = std::get<0>(GetParam()).name;
        return m != "DP25" && m != "DP35";
    }
};

TEST_P(FramedCommands, AsTheDeviceHoldsIt) { std::get<1>(GetParam()).run(*this); }

INSTANTIATE_TEST_SUITE_P(Framed, FramedCommands,
                         ::testing::Combine(::testing::ValuesIn(kCommandModels),
                                            ::testing::ValuesIn(test::CommandCases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Cash of 0 moves nothing: 70 goes with the amount as the model writes it
// ("-0.00"; the DP25 and DP35 "0.00") and the answer carries the drawer,
// in and out figures the device tells; a spoiled or lost answer is asked
// again.  A field that holds no number is refused before anything is
// sent, in the answer's shape, and the log says why.
class FramedCashOfNothing : public test::FramedEmulatorTest, public ::testing::WithParamInterface<CommandModel> {};

TEST_P(FramedCashOfNothing, AsksTheDevicesFigures) {
    const CommandModel& m = GetParam();
    Start(m.name, m.factory, std::string(m.name) == "FP550" ? 40 : 100);
    std::vector<std::string> log;
    std::mutex guard;
    SetLogCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> l(guard);
        log.push_back(line);
    });
    const std::string figures = "DEP;T;200.00;250.00;50.00";
    ASSERT_EQ(K("DEP;250"), "DEP;T;250.00;250.00;0.00");
    ASSERT_EQ(K("DEP;-50"), figures);
    const std::string zero = m.name == std::string("DP25") || m.name == std::string("DP35") ? "0.00" : "-0.00";
    for (const AnswerFault* fault : {static_cast<const AnswerFault*>(nullptr), &AnswerFault::Garbled, &AnswerFault::Lost}) {
        SCOPED_TRACE(!fault ? "answered" : fault->kind == AnswerFault::Kind::Lost ? "lost" : "garbled");
        device_->ClearJournal();
        // The answer and, on the model that sends again after silence,
        // every resend of the very frame.
        if (fault) device_->ArmAnswer(70, *fault, fault->kind == AnswerFault::Kind::Lost ? 1 + m.resends : 1);
        EXPECT_EQ(K("DEP;0"), figures);
        const auto journal = device_->Journal();
        ASSERT_FALSE(journal.empty());
        for (const fe::Executed& e : journal) {
            if (e.cmd == 70) {
                EXPECT_EQ(e.data, zero);
            }
        }
        EXPECT_EQ(journal.back().cmd, 70);
        EXPECT_NE(journal.back().outcome, fe::Executed::Outcome::Refused);
    }
    EXPECT_EQ(device_->CashMoves(), (std::vector<int64_t>{25000, -5000}));
    EXPECT_EQ(device_->CashInDrawer(), 20000);
    device_->ClearJournal();
    for (const char* line : {"DEP;abc", "DEP;", "DEP;45,50"}) EXPECT_EQ(K(line), "DEP;F;0;0;0") << line;
    EXPECT_EQ(Sent(70), 0);
    SetLogCapture(nullptr);
    for (const char* field : {"abc", "45,50"})
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(std::string("DEP: Nevalidan broj:") + field) != std::string::npos;
        })) << field;
}

INSTANTIATE_TEST_SUITE_P(Framed, FramedCashOfNothing, ::testing::ValuesIn(kCommandModels),
                         [](const auto& info) { return std::string(info.param.name); });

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
