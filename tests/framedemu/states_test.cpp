// The framed device's own stops and states: passing paper and cover stops,
// a non-fiscal receipt left open, articles changed on the keyboard, a bit
// that rides on every answer, a daily report that keeps the device busy.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "drivers/common/tcomm.h"
#include "emulators/framed.h"
#include "framedemu/talk.h"

using namespace tervan;
using namespace tervan::emu;
using namespace tervan::emu::framed;
using namespace std::chrono_literals;

namespace {

struct ProgramClock {
    ProgramClock() : fake(std::make_shared<FakeClock>()), old(Clock::Set(fake)) {}
    ~ProgramClock() { Clock::Set(old); }
    std::shared_ptr<FakeClock> fake;
    std::shared_ptr<Clock> old;
};

// How each model writes a sale of PLU 2 and a cash payment.
struct Model {
    Profile (*make)();
    uint8_t saleCmd;
    const char* sale;
    const char* pay;
    const char* password;
};
const Model kModels[] = {
    {Fp550, 52, "S2", "P+50.00", "7351"}, {Gp550, 52, "S+2", "P50.00", "7351"},
    {Fp600, 52, "S+2", "P50.00", "7351"}, {Fp200, 58, "S+2", "P+50.00", "7351"},
    {Dp25, 52, "S+2", "P50.00", "1"},
};

TEST(FramedStates, PassingPaperOutRefusesUntilItClearsThenTheSameCommandRuns) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.make().model);
        ProgramClock clock;
        Talk t(m.make());
        t.Article(2, 1, "10.00", "Hleb");
        ASSERT_EQ(t.Ask(48, std::string("1;") + m.password + ",1").status[1], t.dev.profile().baseline[1]);
        t.dev.ArmPassing(m.saleCmd, Condition::PaperOut(), 4s);
        Answer refused = t.Ask(m.saleCmd, m.sale);
        EXPECT_TRUE(refused.Bit(2, 0));
        EXPECT_EQ(t.Last(), Executed::Outcome::Refused);
        EXPECT_TRUE(t.Ask(74, "X").Bit(2, 0));  // the status tells it while it lasts
        clock.fake->Advance(3900ms);
        EXPECT_TRUE(t.Ask(m.saleCmd, m.sale).Bit(2, 0));
        EXPECT_TRUE(t.dev.OpenReceipt()->lines.empty());
        clock.fake->Advance(100ms);
        EXPECT_FALSE(t.dev.Stopped());
        Answer sold = t.Ask(m.saleCmd, m.sale);
        EXPECT_FALSE(sold.Bit(2, 0));
        EXPECT_EQ(sold.data, "P,1000");
        EXPECT_EQ(t.Ask(53, m.pay).data, "P,-4000");
        EXPECT_EQ(t.Ask(56).data.substr(0, 2), "1,");
    }
}

TEST(FramedStates, CoverOpenAtPaymentAndPaperOutInATextLine) {
    ProgramClock clock;
    Talk t(Fp550());
    t.Article(2, 1, "10.00", "Hleb");
    t.Ask(48, "1;7351,1");
    t.Ask(52, "S2");
    t.dev.ArmPassing(53, Condition::CoverOpen(), 2s, 1);  // the second payment
    EXPECT_EQ(t.Ask(53, "D+5.00").data, "P,500");
    Answer cover = t.Ask(53, "P+5.00");
    EXPECT_TRUE(cover.Bit(1, 5));
    EXPECT_TRUE(t.Ask(56).Bit(1, 5));
    clock.fake->Advance(2s);
    EXPECT_EQ(t.Ask(53, "P+5.00").data, "P,0");
    ASSERT_EQ(t.Ask(56).data, "1,1");
    const auto pays = t.dev.Receipts().back().payments;
    ASSERT_EQ(pays.size(), 2u);
    EXPECT_EQ(pays[0].kind, 'D');
    EXPECT_EQ(pays[1].kind, 'P');

    // A non-fiscal text: the line is refused, the text stays open.
    t.Ask(38);
    t.dev.ArmPassing(42, Condition::PaperOut(), 1s);
    EXPECT_TRUE(t.Ask(42, "Red 1").Bit(2, 0));
    EXPECT_TRUE(t.Ask(39).Bit(2, 0));
    EXPECT_TRUE(t.Ask(74, "X").Bit(2, 5));
    clock.fake->Advance(1s);
    EXPECT_FALSE(t.Ask(42, "Red 1").Bit(2, 0));
    EXPECT_FALSE(t.Ask(39).Bit(2, 5));
    EXPECT_EQ(t.dev.Receipts().back().text, std::vector<std::string>{"Red 1"});
}

TEST(FramedStates, LinePrintedAsThePaperRunsOutCarriesTheBit) {
    for (Profile (*make)() : {Fp550, Fp600, Fp200}) {
        ProgramClock clock;
        const Model& m = *std::find_if(std::begin(kModels), std::end(kModels), [&](const Model& x) {
            return x.make().model == make().model;
        });
        Talk t(make());
        t.Article(2, 1, "10.00", "Hleb");
        t.Ask(48, "1;7351,1");
        t.dev.ArmPassing(m.saleCmd, Condition::PaperOut(), 4s, 0, true);
        Answer printed = t.Ask(m.saleCmd, m.sale);
        EXPECT_TRUE(printed.Bit(2, 0));
        EXPECT_EQ(printed.data, "P,1000");
        EXPECT_EQ(t.Last(), Executed::Outcome::Done);
        EXPECT_TRUE(t.Ask(m.saleCmd, m.sale).Bit(2, 0));
        EXPECT_EQ(t.dev.OpenReceipt()->lines.size(), 1u);
        clock.fake->Advance(4s);
        EXPECT_EQ(t.Ask(m.saleCmd, m.sale).data, "P,2000");
    }
    // Paper nearly at its end is no stop: the bit rides and the line prints.
    Talk low(Fp550());
    low.Article(2, 1, "10.00", "Hleb");
    low.dev.SetPaperLow(true);
    low.Ask(48, "1;7351,1");
    Answer a = low.Ask(52, "S2");
    EXPECT_TRUE(a.Bit(2, 1));
    EXPECT_EQ(a.data, "P,1000");
}

TEST(FramedStates, TextLeftOpenRefusesFiscalCommandsUntilClosed) {
    Talk t(Fp550());
    t.Article(2, 1, "10.00", "Hleb");
    ASSERT_TRUE(t.dev.LeaveTextOpen({"Ostalo"}));
    EXPECT_FALSE(t.dev.LeaveTextOpen());
    EXPECT_TRUE(t.Ask(74, "X").Bit(2, 5));
    EXPECT_TRUE(t.Ask(48, "1;7351,1").Bit(1, 1));
    EXPECT_TRUE(t.Ask(52, "S2").Bit(1, 1));
    EXPECT_EQ(t.Ask(76).data, "0,0,0,0");
    EXPECT_TRUE(t.Ask(69, "0").Bit(1, 1));
    EXPECT_FALSE(t.Ask(39).Bit(2, 5));
    EXPECT_EQ(t.dev.Receipts().back().text, std::vector<std::string>{"Ostalo"});
    EXPECT_FALSE(t.Ask(48, "1;7351,1").Bit(1, 1));
    Talk dp(Dp25());
    EXPECT_FALSE(dp.dev.LeaveTextOpen());  // no non-fiscal receipt on the DP25
    EXPECT_THROW(dp.dev.ArmPassing(48, Condition::CoverOpen(), 1s), std::invalid_argument);
}

TEST(FramedStates, ArticleChangedOnTheKeyboardSellsAtTheDevicesPriceAndGroup) {
    Talk t(Fp550());
    t.Article(2, 1, "45.50", "Hleb");
    ASSERT_TRUE(t.dev.RepriceOnKeyboard(2, 9000));
    ASSERT_TRUE(t.dev.RetaxOnKeyboard(2, 4));
    EXPECT_FALSE(t.dev.RepriceOnKeyboard(3, 100));
    EXPECT_EQ(t.Ask(107, "R2").data.substr(0, 11), std::string("P,2,") + char(kTaxLetters[4]) + ",90.00");
    t.Ask(48, "1;7351,1");
    EXPECT_EQ(t.Ask(52, "S2").data, "P,9000");
    EXPECT_EQ(t.dev.OpenReceipt()->lines[0].tax, kTaxLetters[4]);
    EXPECT_FALSE(t.dev.RepriceOnKeyboard(2, 4550));  // not while it is on the open receipt
    // The DP25's sale may name its own price, which goes on the line.
    Talk dp(Dp25());
    dp.Article(2, 1, "45.50", "Hleb");
    dp.dev.RepriceOnKeyboard(2, 9000);
    dp.Ask(48, "1;1,1");
    EXPECT_EQ(dp.Ask(52, "S+2#45.50").data, "P,4550");
}

TEST(FramedStates, ConditionBitsRideOnAnswersWithoutStoppingCommands) {
    Talk t(Fp550());
    t.Article(2, 1, "10.00", "Hleb");
    t.dev.SetLastZFailed(true);
    Answer open = t.Ask(48, "1;7351,1");
    EXPECT_TRUE(open.Bit(5, 2));
    EXPECT_EQ(t.Last(), Executed::Outcome::Done);
    ASSERT_TRUE(t.dev.OpenReceipt());
    t.Ask(52, "S2");
    t.Ask(53, "P+10.00");
    EXPECT_TRUE(t.Ask(56).Bit(5, 2));
    EXPECT_FALSE(t.Ask(69, "0").Bit(5, 2));  // a daily report that completes clears it
    EXPECT_FALSE(t.Ask(74, "X").Bit(5, 2));

    Talk dp(Dp25());
    dp.dev.SetDisplayConnected(false);
    Answer a = dp.Ask(48, "1;1,1");
    EXPECT_TRUE(a.Bit(0, 3));
    EXPECT_EQ(a.data, "1,0");
}

TEST(FramedStates, DailyReportKeepsTheDeviceBusySendingSyn) {
    ProgramClock clock;
    Talk t(Fp550());
    t.dev.ArmBusy(69, 25s);
    const TimePoint now = std::chrono::steady_clock::now();
    std::vector<Unit> out = t.Raw(RequestFrame(40, 69, "0"));
    EXPECT_EQ(out, std::vector<Unit>{std::string(1, kSyn)});
    EXPECT_TRUE(t.dev.Holding());
    EXPECT_EQ(t.dev.Reports().size(), 1u);  // carried out at once
    // A status request in the meantime waits its turn.
    EXPECT_TRUE(t.Raw(RequestFrame(41, 74, "X")).empty());
    int syn = 0;
    for (int i = 0; i < 1000 && t.dev.Holding(); ++i) {
        clock.fake->Advance(60ms);
        std::vector<Unit> got;
        t.dev.Due(now, got);
        for (const Unit& u : got) {
            if (u == std::string(1, kSyn)) {
                ++syn;
                continue;
            }
            out.push_back(u);
        }
    }
    EXPECT_GE(syn, 400);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1][3], 69);
    EXPECT_EQ(out[1].substr(4, 2), "1,");
    EXPECT_EQ(out[2][3], 74);
    EXPECT_FALSE(t.dev.Holding());
}

// A NAK and a busy spell (SYN bytes, then the answer) can meet any request,
// the first status request included, whatever became of it (carried out,
// refused, sent again); a device that takes nothing while busy answers each
// request meanwhile NAK.
TEST(FramedStates, NakAndSynMeetAnyRequestOfEveryModel) {
    ProgramClock clock;
    const std::string nak(1, kNak);
    // Lets the busy spell run out; what the device sent meanwhile, the SYN
    // bytes ahead of the rest.
    auto drain = [&clock](Device& dev) {
        std::vector<Unit> got, kept;
        for (int i = 0; i < 100 && dev.Holding(); ++i) {
            clock.fake->Advance(60ms);
            dev.Due(std::chrono::steady_clock::now(), got);
        }
        int syns = 0;
        for (Unit& u : got) {
            if (u != std::string(1, kSyn)) kept.push_back(std::move(u));
            else if (kept.empty()) ++syns;
        }
        EXPECT_GE(syns, 2);  // 200 ms, a SYN every 60 ms
        return kept;
    };
    for (const char* model : {"FP550", "GP550", "GP350", "GP100", "DP25", "DP35", "FP600", "FP200"}) {
        SCOPED_TRACE(model);
        Device dev(*ProfileFor(model));
        auto raw = [&dev](const std::string& bytes) {
            std::vector<Unit> out;
            dev.OnBytes(bytes, out);
            return out;
        };
        dev.ArmNak(kAnyCommand);
        EXPECT_EQ(raw(RequestFrame(32, 74, "X")), std::vector<Unit>{nak});
        EXPECT_EQ(dev.Journal().back().outcome, Executed::Outcome::Nak);
        const auto status = raw(RequestFrame(33, 74, "X"));
        ASSERT_EQ(status.size(), 1u);

        // The status request of a busy device: SYN first, the answer once done.
        dev.ArmBusy(kAnyCommand, 200ms);
        EXPECT_TRUE(raw(RequestFrame(34, 74, "X")).empty());
        auto after = drain(dev);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].substr(2, 2), Bytes({34, 74}));
        // A command the model does not know: refused, after SYN.
        dev.ArmBusy(kAnyCommand, 200ms);
        EXPECT_TRUE(raw(RequestFrame(35, 250, "")).empty());
        after = drain(dev);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(dev.Journal().back().outcome, Executed::Outcome::Refused);
        // A frame sent again, on a model that tells repeats: answered again, after SYN.
        if (dev.profile().tellsRepeats) {
            const auto first = raw(RequestFrame(36, 74, "X"));
            dev.ArmBusy(74, 200ms);
            EXPECT_TRUE(raw(RequestFrame(36, 74, "X")).empty());
            EXPECT_EQ(drain(dev), first);
            EXPECT_EQ(dev.Journal().back().outcome, Executed::Outcome::Repeated);
        }

        // Taking nothing while busy: NAK at once, not carried out; once the
        // device is done the same frame is taken.
        dev.ArmBusy(kAnyCommand, 200ms, 0, 60ms, Device::Meanwhile::Nak);
        EXPECT_TRUE(raw(RequestFrame(37, 74, "X")).empty());
        EXPECT_EQ(raw(RequestFrame(38, 106, "")), std::vector<Unit>{nak});
        EXPECT_EQ(dev.Journal().back().outcome, Executed::Outcome::Nak);
        after = drain(dev);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0][2], 37);
        EXPECT_EQ(dev.DrawerOpened(), 0);
        ASSERT_EQ(raw(RequestFrame(38, 106, "")).size(), 1u);
        EXPECT_NE(dev.Journal().back().outcome, Executed::Outcome::Nak);  // taken now
    }
}

// SEQ and CMD of the answers: the request's, or others the device puts.
TEST(FramedStates, AnswersCarryAnotherSequenceAndCommand) {
    Device dev(Fp550());
    std::vector<Unit> out;
    dev.SetAnswerSequence(0x20);
    dev.SetAnswerCommand(0x20);
    dev.OnBytes(RequestFrame(0x21, 74, "X"), out);
    ASSERT_EQ(out.size(), 1u);
    const Status idle = dev.Journal().back().status;
    EXPECT_EQ(out[0], AnswerFrame(0x20, 0x20, "", idle));
    EXPECT_EQ(out[0].substr(0, 5), Bytes({0x01, 0x2B, 0x20, 0x20, 0x04}));
    EXPECT_THROW(dev.SetAnswerSequence(0x16), std::invalid_argument);
    EXPECT_THROW(dev.SetAnswerCommand(0x03), std::invalid_argument);
    dev.SetAnswerSequence(std::nullopt);
    dev.SetAnswerCommand(std::nullopt);
    out.clear();
    dev.OnBytes(RequestFrame(0x22, 74, "X"), out);
    EXPECT_EQ(out.at(0), AnswerFrame(0x22, 74, "", idle));
    // Another unit answers as this one does.
    Profile p = Fp550();
    p.answerSeq = 0x7F;
    Device fixed(p);
    out.clear();
    fixed.AnotherUnit()->OnBytes(RequestFrame(0x23, 74, "X"), out);
    EXPECT_EQ(out.at(0)[2], 0x7F);
}

// A framed device on the bench, and the port a driver would hold.
struct OnTheLine {
    explicit OnTheLine(Profile p) : dev(std::move(p)), bench(dev) {
        port.Port = bench.SlavePath();
        port.ReadWait = 5ms;
        EXPECT_TRUE(port.Connect());
    }
    // What arrives until the byte `until`, or until `limit` has passed.
    std::string Take(char until, std::chrono::milliseconds limit = 2000ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) got += port.Read();
        return got;
    }
    Device dev;
    Bench bench;
    TCOMM port;
};

// Over the line: a NAK to the first status request; a device that takes
// nothing while busy (NAK meanwhile, SYN while it works); answers with a
// SEQ and CMD of the device's own.
TEST(FramedStates, NakSynAndAnotherHeaderOverTheLine) {
    ProgramClock clock;
    OnTheLine l(Fp550());
    l.dev.ArmNak(kAnyCommand);
    ASSERT_TRUE(l.port.Write(RequestFrame(32, 74, "X")));
    EXPECT_EQ(l.Take(kNak), std::string(1, kNak));

    l.dev.ArmBusy(74, 200ms, 0, 60ms, Device::Meanwhile::Nak);
    ASSERT_TRUE(l.port.Write(RequestFrame(33, 74, "X")));
    ASSERT_TRUE(l.port.Write(RequestFrame(34, 106, "")));
    EXPECT_EQ(l.Take(kNak), std::string(1, kNak));  // the clock stands: no SYN yet
    clock.fake->Advance(60ms);
    EXPECT_EQ(l.Take(kSyn), std::string(1, kSyn));
    clock.fake->Advance(150ms);
    std::string answer = l.Take(kEtx);
    answer.erase(std::remove(answer.begin(), answer.end(), kSyn), answer.end());
    ASSERT_GE(answer.size(), 17u);
    EXPECT_EQ(answer.substr(0, 4), Bytes({0x01, 0x2B, 33, 74}));
    EXPECT_EQ(l.dev.DrawerOpened(), 0);

    l.dev.SetAnswerSequence(0x20);
    l.dev.SetAnswerCommand(0x20);
    ASSERT_TRUE(l.port.Write(RequestFrame(35, 74, "X")));
    answer = l.Take(kEtx);
    ASSERT_GE(answer.size(), 17u);
    EXPECT_EQ(answer.substr(0, 5), Bytes({0x01, 0x2B, 0x20, 0x20, 0x04}));
    EXPECT_TRUE(l.bench.WaitIdle(2000ms));
}

// Over the line: the SYN bytes keep coming while the program clock runs,
// the answer only once the report is done.
TEST(FramedStates, BusyDeviceOverTheLine) {
    ProgramClock clock;
    OnTheLine l(Gp550());
    l.dev.ArmBusy(69, 25s);
    ASSERT_TRUE(l.port.Write(RequestFrame(32, 69, "0")));
    EXPECT_EQ(l.Take(kSyn), std::string(1, kSyn));
    clock.fake->Advance(120ms);
    EXPECT_EQ(l.Take(kSyn), std::string(1, kSyn));  // still working
    clock.fake->Advance(24800ms);
    std::string before = l.Take(kEtx, 100ms);
    EXPECT_EQ(before.find(kEtx), std::string::npos);
    clock.fake->Advance(80ms);
    std::string answer = l.Take(kEtx);
    answer.erase(std::remove(answer.begin(), answer.end(), kSyn), answer.end());
    ASSERT_GE(answer.size(), 17u);
    EXPECT_EQ(answer[3], 69);
    EXPECT_EQ(answer.substr(4, 2), "1,");
    EXPECT_TRUE(l.bench.WaitIdle(2000ms));
}

}  // namespace
