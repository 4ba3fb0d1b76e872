// The framed device switched off and on, replaced by another unit or by a
// device of another family, and answers delivered twice.
#include <gtest/gtest.h>

#include <chrono>

#include "drivers/common/tcomm.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "framedemu/talk.h"
#include "tests/support/emu_test.h"

using namespace std::chrono_literals;
using namespace tervan;
using namespace tervan::emu;
using namespace tervan::emu::framed;

namespace {

// How a model writes the receipt's requests.
struct Model {
    Profile p;
    uint8_t sale;
    const char* sell;  // one Hleb (PLU 2, 10.00)
    const char* pay;   // 10.00 in cash
    std::string Open() const { return "1;" + p.operatorPassword + ",1"; }
};

const Model kModels[] = {
    {Fp550(), 52, "S2", "P+10.00"},
    {Dp25(), 52, "S+2", "P10.00"},
    {Fp200(), 58, "S+2", "P+10.00"},
};

// A closed receipt of one Hleb.
void Sell(Talk& t, const Model& m) {
    t.Ask(48, m.Open());
    t.Ask(m.sale, m.sell);
    t.Ask(53, m.pay);
    t.Ask(56);
}

TEST(FramedPower, ACycleCancelsTheOpenReceiptAndKeepsTheRest) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.p.model);
        Talk t(m.p);
        t.Article(2, 1, "10.00", "Hleb");
        Sell(t, m);
        const int closed = t.dev.LastReceiptNumber();
        const auto turnover = t.dev.DayTurnover();
        const std::string identity = t.Ask(90, "1").data;
        t.Ask(48, m.Open());
        t.Ask(m.sale, m.sell);
        t.Ask(m.sale, m.sell);
        ASSERT_TRUE(t.dev.OpenReceipt());
        const int cancelled = t.dev.OpenReceipt()->number;
        ASSERT_TRUE(t.Ask(74, "X").Bit(2, 3));

        t.dev.PowerCycle();
        EXPECT_TRUE(t.dev.Powered());
        EXPECT_FALSE(t.dev.OpenReceipt());
        ASSERT_EQ(t.dev.Cancelled().size(), 1u);
        EXPECT_EQ(t.dev.Cancelled()[0].number, cancelled);
        EXPECT_EQ(t.dev.Cancelled()[0].lines.size(), 2u);
        const Executed up = t.dev.Journal().back();
        EXPECT_EQ(up.outcome, Executed::Outcome::PowerUp);
        EXPECT_EQ(up.receipt, cancelled);
        // Nothing of it in the fiscal record: no number used, the day as it was.
        EXPECT_EQ(t.dev.LastReceiptNumber(), closed);
        EXPECT_EQ(t.dev.DayTurnover(), turnover);
        EXPECT_EQ(t.dev.Receipts().size(), 1u);
        EXPECT_FALSE(t.Ask(74, "X").Bit(2, 3));
        EXPECT_EQ(t.Ask(76, "T").data, "0,0,0,0");
        // Articles, identity and counters stay.
        EXPECT_EQ(t.Ask(107, "R2").data.substr(0, 4), "P,2,");
        EXPECT_EQ(t.Ask(90, "1").data, identity);
        EXPECT_EQ(t.Ask(48, m.Open()).data.substr(0, std::to_string(cancelled).size()), std::to_string(cancelled));
    }
}

// The device forgets the last frame at power-up: the same frame again is a
// new request to it.
TEST(FramedPower, AFrameSentAgainAfterACycleIsCarriedOutAgain) {
    Talk t(Fp550());
    const std::string in = RequestFrame(40, 70, "+10.00");
    t.Raw(in);
    t.dev.PowerCycle();
    EXPECT_EQ(t.Raw(in).size(), 1u);
    EXPECT_EQ(t.Last(), Executed::Outcome::Done);
    EXPECT_EQ(t.dev.CashMoves(), (std::vector<Cents>{1000, 1000}));
}

// At the k-th request of a command: before it is carried out, or after it
// with nothing of its answer leaving; the device is back before the next.
TEST(FramedPower, AtARequestBeforeOrAfterItIsCarriedOut) {
    struct Case {
        const char* name;
        int command;
        bool after;
        std::size_t closed;     // receipts closed
        std::size_t cancelled;  // receipts cancelled at power-up
    };
    const Case cases[] = {
        {"before the close", 56, false, 0, 1},
        {"after the close", 56, true, 1, 0},
        {"after the payment", 53, true, 0, 1},
    };
    const Model& m = kModels[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Talk t(m.p);
        t.Article(2, 1, "10.00", "Hleb");
        if (c.after)
            t.dev.PowerCycleAfter(c.command);
        else
            t.dev.PowerCycleAt(c.command);
        t.Ask(48, m.Open());
        t.Ask(m.sale, m.sell);
        const auto payment = t.Raw(RequestFrame(60, 53, m.pay));
        const auto close = t.Raw(RequestFrame(61, 56, ""));
        EXPECT_EQ(payment.empty(), c.command == 53);
        EXPECT_EQ(close.empty(), c.command == 56);
        EXPECT_EQ(t.dev.Receipts().size(), c.closed);
        EXPECT_EQ(t.dev.Cancelled().size(), c.cancelled);
        EXPECT_EQ(t.Ask(76, "T").data, "0,0,0,0");
    }
}

// Off for a while on the program clock: nothing is heard or answered, and
// a receipt held open is cancelled once it comes back on.
TEST(FramedPower, OffForAWhileOnTheProgramClock) {
    test::FrozenClock clock;
    const Model& m = kModels[0];
    Talk t(m.p);
    t.Article(2, 1, "10.00", "Hleb");
    t.Ask(48, m.Open());
    t.Ask(m.sale, m.sell);
    const std::size_t heard = t.dev.Journal().size();
    t.dev.PowerCycleFor(70s);
    EXPECT_FALSE(t.dev.Powered());
    EXPECT_FALSE(t.dev.Plugged());
    EXPECT_TRUE(t.Raw(RequestFrame(50, 74, "X")).empty());
    clock.fake->Advance(69s);
    EXPECT_TRUE(t.Raw(RequestFrame(51, 74, "X")).empty());
    EXPECT_EQ(t.dev.Journal().size(), heard);
    clock.fake->Advance(1s);
    EXPECT_EQ(t.Raw(RequestFrame(52, 76, "T")).size(), 1u);
    EXPECT_EQ(t.dev.Journal()[heard].outcome, Executed::Outcome::PowerUp);
    EXPECT_EQ(t.dev.Journal().back().answer, "0,0,0,0");
    EXPECT_EQ(t.dev.Cancelled().size(), 1u);
}

// What a TCOMM on the bench hears within `limit`, up to a whole framed
// answer (its ETX last).
std::string Take(TCOMM& port, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while ((got.empty() || got.back() != kEtx) && std::chrono::steady_clock::now() < end) got += port.Read();
    return got;
}

// Another unit of the same model takes the port after the payment (its
// answer lost), then a device of another family: the driver's port stays
// open, the first unit keeps its receipt open and hears nothing more.
TEST(FramedPower, AnotherUnitThenAnotherFamilyBehindTheSamePort) {
    const Model& m = kModels[0];
    Device first(m.p);
    first.AddArticle({2, kTaxLetters[1], 1000, "Hleb"});
    auto unit = first.AnotherUnit();
    unit->SetCounters(7, 7, 3);
    Device& second = *unit;
    first.ReplaceAfter(53, std::move(unit));
    Bench bench(first);
    TCOMM port;
    port.Port = bench.SlavePath();
    port.ReadWait = 5ms;
    ASSERT_TRUE(port.Connect()) << port.LastError();
    auto ask = [&](uint8_t seq, uint8_t cmd, const std::string& data) {
        EXPECT_TRUE(port.Write(RequestFrame(seq, cmd, data)));
        return Take(port, 1000ms);
    };
    EXPECT_FALSE(ask(32, 48, m.Open()).empty());
    EXPECT_FALSE(ask(33, m.sale, m.sell).empty());
    EXPECT_TRUE(port.Write(RequestFrame(34, 53, m.pay)));
    EXPECT_EQ(Take(port, 150ms), "");
    const std::string info = ask(35, 76, "T");
    EXPECT_NE(info.find("0,0,0,0"), std::string::npos);
    const std::string identity = ask(36, 90, "1");
    EXPECT_NE(identity.find("FP550,1.20,01-01-24,TV000002,TERVAN TEST,TV10000002"), std::string::npos);
    EXPECT_NE(ask(37, 110, "").find(",8\x04"), std::string::npos);  // its own counters
    EXPECT_EQ(second.Journal().size(), 3u);
    ASSERT_TRUE(first.OpenReceipt());
    EXPECT_EQ(first.OpenReceipt()->Paid(), 1000);
    EXPECT_FALSE(first.Powered());

    auto& hcp = static_cast<HcpEmulator&>(bench.Replace(std::make_unique<HcpEmulator>()));
    EXPECT_TRUE(port.Write(hcp::Frame(0x65, "")));
    std::string got;
    for (int i = 0; i < 100 && got.size() < 6; ++i) got += Take(port, 10ms);
    EXPECT_EQ(got, "\x06" + hcp::Frame(0x65, ""));
    EXPECT_EQ(hcp.Executed(0x65), 1);
    // A framed request meets no framed answer there.
    EXPECT_TRUE(port.Write(RequestFrame(38, 74, "X")));
    const std::string other = Take(port, 150ms);
    EXPECT_TRUE(other.empty() || other[0] != kStart);
    EXPECT_EQ(second.Journal().size(), 3u);
}

TEST(FramedEcho, AnAnswerDeliveredTwice) {
    Talk t(Fp550());
    t.dev.ArmAnswer(74, AnswerFault::Twice);
    const auto twice = t.Raw(RequestFrame(40, 74, "X"));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);
    EXPECT_EQ(t.dev.Journal().back().bent, AnswerFault::Kind::Twice);
    // The same frame again: the answer repeated, and twice again.
    t.dev.ArmAnswer(74, AnswerFault::Twice);
    EXPECT_EQ(t.Raw(RequestFrame(40, 74, "X")), twice);
    EXPECT_EQ(t.Last(), Executed::Outcome::Repeated);

    // A faulty adapter: the next two answers twice, whatever the command.
    t.dev.EchoAnswers(2);
    EXPECT_EQ(t.Raw(RequestFrame(41, 90, "1")).size(), 2u);
    EXPECT_EQ(t.Raw(RequestFrame(42, 76, "T")).size(), 2u);
    EXPECT_EQ(t.Raw(RequestFrame(43, 76, "T")).size(), 1u);
    t.dev.EchoAnswers();
    for (uint8_t seq = 44; seq < 48; ++seq) EXPECT_EQ(t.Raw(RequestFrame(seq, 74, "X")).size(), 2u);
    t.dev.EchoAnswers(0);
    EXPECT_EQ(t.Raw(RequestFrame(48, 74, "X")).size(), 1u);
}

}  // namespace
