// Single device commands on every framed model against its emulator
// (support/command_cases.h), and the FP600's clock set from the PC's date.
#include <string>
#include <tuple>
#include <vector>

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
    int Sent(Kind kind) override { return FramedEmulatorTest::Sent(kind == Kind::Feed ? 44 : kind == Kind::Period ? 79 : 70); }
    void BendDelete(const AnswerFault& fault) override {
        // The delete (107 "D"), not the reading back after it; a lost
        // answer also on every resend of the very frame.
        const int resends = std::get<0>(GetParam()).resends;
        device_->ArmAnswer(107, fault, fault.kind == AnswerFault::Kind::Lost ? 1 + resends : 1, 0, "D");
    }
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
