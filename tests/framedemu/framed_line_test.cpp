// The framed device behind a bent cable: answers that go astray after the
// device carried the request out, and a pulled cable.
#include <gtest/gtest.h>

#include <chrono>

#include "drivers/common/tcomm.h"
#include "emulators/framed.h"
#include "framedemu/talk.h"

using namespace tervan;
using namespace tervan::emu;
using namespace tervan::emu::framed;
using namespace std::chrono_literals;

namespace {

bool SumGood(const std::string& f) { return f.substr(f.size() - 5, 4) == Bcc(f.substr(1, f.size() - 6)); }

struct Open : Talk {
    Open() : Talk(Fp550()) {
        Article(2, 1, "10.00", "Hleb");
        Ask(48, "1;7351,1");
    }
};

TEST(FramedLine, SaleAnswerAstrayButLineSold) {
    struct Case {
        AnswerFault fault;
        std::size_t units;  // what came back at once
        bool sumGood;
        uint8_t seq;        // of the answer; 0: none
    };
    const Case cases[] = {
        {AnswerFault::Lost, 0, false, 0},
        {AnswerFault::Garbled, 1, false, 90},
        {AnswerFault::OtherSequence, 1, true, 89},
        {AnswerFault::Late(10ms), 0, false, 0},
    };
    for (const Case& c : cases) {
        Open t;
        t.dev.ArmAnswer(52, c.fault);
        const std::string sale = RequestFrame(90, 52, "S2");
        auto out = t.Raw(sale);
        ASSERT_EQ(out.size(), c.units);
        if (c.units == 1) {
            EXPECT_EQ(SumGood(out[0]), c.sumGood);
            EXPECT_EQ(static_cast<uint8_t>(out[0][2]), c.seq);
            EXPECT_EQ(out[0][3], 52);
        }
        // Carried out all the same: the line is in the open receipt.
        ASSERT_TRUE(t.dev.OpenReceipt());
        EXPECT_EQ(t.dev.OpenReceipt()->lines.size(), 1u);
        EXPECT_EQ(t.dev.Journal().back().outcome, Executed::Outcome::Done);
        EXPECT_EQ(t.dev.Journal().back().bent, c.fault.kind);
        // The driver sends the frame again: the good answer, nothing sold twice.
        auto again = t.Raw(sale);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_TRUE(SumGood(again[0]));
        EXPECT_EQ(again[0][2], 90);
        EXPECT_EQ(t.Last(), Executed::Outcome::Repeated);
        EXPECT_EQ(t.dev.SalesPrinted(2), 1);
    }
}

TEST(FramedLine, ArmedPerCommandWithSkipAndCount) {
    Open t;
    t.dev.ArmAnswer(52, AnswerFault::Lost, 2, 1);
    EXPECT_EQ(t.Raw(RequestFrame(40, 74, "X")).size(), 1u);  // other command
    EXPECT_EQ(t.Raw(RequestFrame(41, 52, "S2")).size(), 1u);  // skipped
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")).size(), 0u);
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")).size(), 0u);  // the resend is met too
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")).size(), 1u);
    EXPECT_EQ(t.dev.SalesPrinted(2), 2);
    // Any command, and a garbled answer without data.
    t.dev.ArmAnswer(kAnyCommand, AnswerFault::Garbled);
    auto out = t.Raw(RequestFrame(43, 106, ""));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(SumGood(out[0]));
    EXPECT_EQ(t.dev.DrawerOpened(), 1);
    t.dev.ArmAnswer(52, AnswerFault::Lost);
    t.dev.ClearArmed();
    EXPECT_EQ(t.Raw(RequestFrame(44, 52, "S2")).size(), 1u);
}

// A request the device does not take: a single NAK, nothing carried out,
// counted per command like the other armed faults.
TEST(FramedLine, NakArmedPerCommand) {
    Open t;
    const std::string nak(1, kNak);
    t.dev.ArmNak(52, 2, 1);
    EXPECT_NE(t.Raw(RequestFrame(40, 74, "X")).at(0), nak);  // other command
    EXPECT_NE(t.Raw(RequestFrame(41, 52, "S2")).at(0), nak);  // skipped
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")), std::vector<Unit>{nak});
    EXPECT_EQ(t.Last(), Executed::Outcome::Nak);
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")), std::vector<Unit>{nak});  // the resend is met too
    EXPECT_EQ(t.dev.SalesPrinted(2), 1);
    EXPECT_EQ(t.dev.OpenReceipt()->lines.size(), 1u);
    // The NAKs spent, the same frame is carried out: it was never taken.
    auto out = t.Raw(RequestFrame(42, 52, "S2"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 42);
    EXPECT_EQ(t.Last(), Executed::Outcome::Done);
    EXPECT_EQ(t.dev.SalesPrinted(2), 2);
    // A resend of a frame the device carried out, refused, stays carried out once.
    t.dev.ArmNak(kAnyCommand);
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")), std::vector<Unit>{nak});
    EXPECT_EQ(t.Raw(RequestFrame(42, 52, "S2")).at(0), out[0]);
    EXPECT_EQ(t.Last(), Executed::Outcome::Repeated);
    EXPECT_EQ(t.dev.SalesPrinted(2), 2);
    t.dev.ArmNak(56);
    t.dev.ClearArmed();
    EXPECT_NE(t.Raw(RequestFrame(43, 53, "P+30.00")).at(0), nak);
    EXPECT_NE(t.Raw(RequestFrame(44, 56, "")).at(0), nak);
    EXPECT_EQ(t.dev.Receipts().size(), 1u);
}

TEST(FramedLine, LateAnswerIsDueAfterItsPause) {
    Talk t(Fp550());
    t.dev.ArmAnswer(69, AnswerFault::Late(50ms));
    auto out = t.Raw(RequestFrame(50, 69, "2"));
    ASSERT_EQ(out.size(), 1u);  // the SYN of a working device comes at once
    EXPECT_EQ(out[0], std::string(1, kSyn));
    EXPECT_TRUE(t.dev.Holding());
    std::vector<Unit> due;
    const auto next = t.dev.Due(std::chrono::steady_clock::now(), due);
    EXPECT_TRUE(due.empty());
    ASSERT_TRUE(next);
    t.dev.Due(*next, due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0][3], 69);
    EXPECT_FALSE(t.dev.Holding());
    EXPECT_EQ(t.dev.Reports().size(), 1u);
}

TEST(FramedLine, PulledCableCarriesNothingOut) {
    Open t;
    t.dev.Unplug();
    EXPECT_FALSE(t.dev.Plugged());
    EXPECT_TRUE(t.Raw(RequestFrame(60, 52, "S2")).empty());
    EXPECT_EQ(t.dev.SalesPrinted(2), 0);
    t.dev.Plug();
    EXPECT_EQ(t.Raw(RequestFrame(61, 52, "S2")).size(), 1u);
    EXPECT_EQ(t.dev.SalesPrinted(2), 1);

    // Pulled at the second sale, before the device carries it out; the rest
    // of what the driver sent is lost with it.
    t.dev.UnplugAt(52, 1);
    EXPECT_EQ(t.Raw(RequestFrame(62, 52, "S2")).size(), 1u);
    EXPECT_TRUE(t.Raw(RequestFrame(63, 52, "S2") + RequestFrame(64, 74, "X")).empty());
    EXPECT_FALSE(t.dev.Plugged());
    EXPECT_EQ(t.dev.SalesPrinted(2), 2);
    EXPECT_EQ(t.dev.Journal().back().seq, 62);
    t.dev.Plug();
    EXPECT_EQ(t.Ask(76, "T").data, "1,2,2000,0");

    // Pulled once the device has sold: the line is in, no answer came.
    t.dev.UnplugAfter(52);
    EXPECT_TRUE(t.Raw(RequestFrame(65, 52, "S2") + RequestFrame(66, 74, "X")).empty());
    EXPECT_FALSE(t.dev.Plugged());
    EXPECT_EQ(t.dev.SalesPrinted(2), 3);
    EXPECT_EQ(t.dev.Journal().back().seq, 65);
}

// What the driver wrote while the cable was out never reaches the device,
// also when the cable goes back in before the bench came to read it: the
// terminal hands a write over a moment later, later still on a busy
// machine, so the plug-in follows the write at once, round after round.
TEST(FramedLine, WhatWasWrittenWhileTheCableWasOutIsLostWithIt) {
    Open t;
    Bench bench(t.dev);
    TCOMM port;
    port.Port = bench.SlavePath();
    port.ReadWait = 10ms;
    ASSERT_TRUE(EnsureConnected(port)) << port.LastError();
    uint8_t seq = 40;
    for (int round = 0; round < 20; ++round) {
        t.dev.Unplug();
        ASSERT_TRUE(port.Write(RequestFrame(seq++, 52, "S2")));
        t.dev.Plug();
        // The status asked with the cable in is answered; by then every
        // byte before it has been read.
        ASSERT_TRUE(port.Write(RequestFrame(seq++, 74, "X")));
        std::string got;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (got.size() < 17 && std::chrono::steady_clock::now() < end) got += port.Read();
        ASSERT_EQ(got.size(), 17u) << "round " << round;
        ASSERT_EQ(t.dev.SalesPrinted(2), 0) << "round " << round;
    }
    EXPECT_EQ(t.dev.OpenReceipt()->lines.size(), 0u);
}

// Identity, last numbers and what the device printed, as it reports them.
TEST(FramedLine, IdentityAndLastNumbers) {
    Open t;
    t.dev.SetIdentity("555666777", "OTHER SHOP");
    EXPECT_EQ(t.Ask(99).data, "555666777");
    EXPECT_EQ(t.Ask(90, "1").data, "FP550,1.20,01-01-24,TV000001,OTHER SHOP,TV10000001");
    t.dev.SetIdentity("555666777", "OTHER SHOP", "TV10000002");
    EXPECT_EQ(t.Ask(90, "1").data, "FP550,1.20,01-01-24,TV000001,OTHER SHOP,TV10000002");
    t.dev.SetIdentity("111222333", "THIRD");  // the fiscal number stays
    EXPECT_EQ(t.Ask(90, "1").data, "FP550,1.20,01-01-24,TV000001,THIRD,TV10000002");
    t.Ask(52, "S2*2");
    EXPECT_EQ(t.Ask(76, "T").data, "1,1,2000,0");
    t.Ask(53, "P+20.00");
    EXPECT_EQ(t.Ask(56).data, "1,1");
    t.Ask(38);
    t.Ask(39);
    t.Ask(69, "0");
    EXPECT_EQ(t.dev.LastReceiptNumber(), 2);
    EXPECT_EQ(t.dev.LastZNumber(), 1);
    EXPECT_EQ(t.Ask(64).data.substr(0, 2), "1,");
    EXPECT_EQ(t.Ask(110).data, "0,0,0,0,2");
    const auto r = t.dev.Receipts();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].number, 1);
    EXPECT_EQ(r[0].fiscalNumber, 1);
    EXPECT_EQ(r[0].Total(), 2000);
    EXPECT_EQ(r[0].lines.at(0).qty, 2000);
    EXPECT_EQ(r[0].payments.at(0).amount, 2000);
    EXPECT_EQ(r[1].fiscalNumber, 0);
    ASSERT_EQ(t.dev.Reports().size(), 1u);
    EXPECT_EQ(t.dev.Reports()[0].total, 2000);
}

// Over the serial line: a late answer comes after its pause, a pulled cable
// keeps what was on its way.
TEST(FramedLine, OnTheBench) {
    Device dev(Fp550());
    Bench bench(dev);
    TCOMM port;
    port.Port = bench.SlavePath();
    port.ReadWait = 5ms;
    ASSERT_TRUE(port.Connect());
    auto gather = [&](std::chrono::milliseconds limit) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.find(kEtx) == std::string::npos && std::chrono::steady_clock::now() < end) got += port.Read();
        return got;
    };

    dev.ArmAnswer(74, AnswerFault::Late(150ms));
    const auto sent = std::chrono::steady_clock::now();
    port.Write(RequestFrame(32, 74, "X"));
    EXPECT_EQ(gather(100ms), "");
    ASSERT_TRUE(bench.WaitIdle(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);
    EXPECT_EQ(gather(500ms).size(), 17u);

    dev.Unplug();
    port.Write(RequestFrame(33, 106, ""));
    EXPECT_EQ(gather(100ms), "");
    EXPECT_EQ(dev.DrawerOpened(), 0);
    dev.Plug();
    port.Write(RequestFrame(34, 106, ""));
    EXPECT_EQ(gather(1s).size(), 17u);
    EXPECT_EQ(dev.DrawerOpened(), 1);
    port.DisConnect();
}

}  // namespace
