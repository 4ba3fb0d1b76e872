// The Bingo device behind a bent cable: answers that go astray after the
// device carried the request out, a pulled cable, and what the device tells
// a driver that asks afterwards.
#include <gtest/gtest.h>

#include <stdexcept>

#include "drivers/common/tcomm.h"
#include "tests/bingoemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

// ESC P body H1 H2 ESC \ with the check right.
bool CheckGood(const std::string& f) {
    return f.size() >= 8 && bingo::Check(f.substr(2, f.size() - 6)) == f.substr(f.size() - 4, 2);
}

struct Open : BingoEmulator {
    Open() {
        AddArticle({2, "HLEB", 1, 5000});
        Kasir(*this);
        Ask(*this, "*t");
    }
};

TEST(BingoLine, SaleAnswerAstrayButLineSold) {
    const AnswerFault faults[] = {AnswerFault::Lost, AnswerFault::Garbled, AnswerFault::Late(10ms)};
    for (const AnswerFault& f : faults) {
        Open emu;
        emu.ArmAnswer("*l", f);
        auto out = Units(emu, bingo::Frame("*l", bingo::Fields("^@@@", {"0", "2", "5000", "1000"})));
        if (f.kind == AnswerFault::Kind::Garbled) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_FALSE(CheckGood(out[0]));
        } else {
            EXPECT_TRUE(out.empty());
        }
        EXPECT_EQ(emu.OpenReceipt()->lines.size(), 1u);
        EXPECT_EQ(emu.Journal().back().bent, f.kind);
        // What the driver may ask: the status byte and the amount due.
        EXPECT_EQ(ToHex(Units(emu, "\x05")[0]), "02");
        EXPECT_EQ(Data(Ask(emu, "*u")), "5000\n");
        // The same sale sent again is a new sale: the device sells it twice.
        Sell(emu, 2, 5000, 1000);
        EXPECT_EQ(emu.OpenReceipt()->lines.size(), 2u);
    }
}

TEST(BingoLine, FaultsPerCommandStatusAndRefusals) {
    Open emu;
    // A refusal goes astray too; the check of the error frame fails.
    emu.ArmAnswer(BingoEmulator::kAnyCommand, AnswerFault::Garbled, 1, 1);
    EXPECT_EQ(Units(emu, "\x05").size(), 1u);  // a status request is no frame command
    EXPECT_TRUE(CheckGood(Ask(emu, "*u")));     // skipped
    const std::string refused = Sell(emu, 9, 100, 1000);
    EXPECT_FALSE(CheckGood(refused));
    EXPECT_NE(refused.find("#Z"), std::string::npos);
    // The damage keeps the frame whole.
    emu.ArmAnswer("*u", AnswerFault::Garbled);
    const std::string due = Ask(emu, "*u");
    EXPECT_FALSE(CheckGood(due));
    EXPECT_EQ(due.substr(due.size() - 2), "\x1b\\");
    // Status bytes by name.
    emu.ArmAnswer("ENQ", AnswerFault::Lost);
    EXPECT_TRUE(Units(emu, "\x05").empty());
    EXPECT_EQ(Units(emu, "\x05").size(), 1u);
    EXPECT_THROW(emu.ArmAnswer("ENQ", AnswerFault::Garbled), std::invalid_argument);
    EXPECT_THROW(emu.ArmAnswer("*l", AnswerFault::OtherSequence), std::invalid_argument);
    emu.ArmAnswer("*u", AnswerFault::Lost);
    emu.ClearConditions();
    EXPECT_TRUE(CheckGood(Ask(emu, "*u")));
}

TEST(BingoLine, PulledCableCarriesNothingOut) {
    Open emu;
    emu.UnplugAt("*l");
    EXPECT_TRUE(Units(emu, bingo::Frame("*l", bingo::Fields("^@@@", {"0", "2", "5000", "1000"})) + "\x05").empty());
    EXPECT_FALSE(emu.Plugged());
    EXPECT_TRUE(Sell(emu, 2, 5000, 1000).empty());
    EXPECT_TRUE(emu.OpenReceipt()->lines.empty());
    emu.Plug();
    EXPECT_TRUE(CheckGood(Sell(emu, 2, 5000, 1000)));
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 1u);

    // Pulled once the device has sold: the line is in, no answer came.
    emu.UnplugAfter("*l");
    EXPECT_TRUE(Units(emu, bingo::Frame("*l", bingo::Fields("^@@@", {"0", "2", "5000", "1000"})) + "\x05").empty());
    EXPECT_FALSE(emu.Plugged());
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 2u);
    EXPECT_EQ(emu.Journal().back().cmd, "*l");
}

// Identity, last numbers and reports as the device reports them.
TEST(BingoLine, IdentityAndLastNumbers) {
    Open emu;
    Sell(emu, 2, 5000, 1000);
    Ask(emu, "*x");
    Admin(emu);
    Ask(emu, "#z", "^", {"0"});
    emu.SetIdentity("999888777", "AB123456");
    const std::string s = Data(Ask(emu, "$s"));
    EXPECT_NE(s.find("\n1\n1\n999888777\nAB123456\n"), std::string::npos);
    EXPECT_EQ(emu.LastReceiptNumber(), 1u);
    EXPECT_EQ(emu.LastZNumber(), 1u);
    ASSERT_EQ(emu.Reports().size(), 1u);
    EXPECT_EQ(emu.Reports()[0].number, 1u);
    EXPECT_EQ(emu.Reports()[0].totals.turnover[0], 5000);
}

// Over the serial line: a late answer after its pause.
TEST(BingoLine, LateOnTheBench) {
    BingoEmulator emu;
    Bench bench(emu);
    TCOMM port;
    port.Port = bench.SlavePath();
    port.ReadWait = 5ms;
    ASSERT_TRUE(port.Connect());
    emu.ArmAnswer("*i", AnswerFault::Late(150ms));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Write(bingo::Frame("*i", bingo::Fields("*", {"7351"}))));
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.find("\x1b\\") == std::string::npos && std::chrono::steady_clock::now() < end) got += port.Read();
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);
    EXPECT_TRUE(CheckGood(got));
    EXPECT_EQ(emu.LoggedIn(), "ADMIN");
    port.DisConnect();
}

}  // namespace
}  // namespace tervan::emu::test
