// The wait for a passing refusal and what a resumed receipt still pays, as
// every family uses them.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "base/clock.h"
#include "base/stop.h"
#include "drivers/common/passing.h"

namespace tervan {
namespace {

class PassingWait : public ::testing::Test {
protected:
    void SetUp() override { prev_ = Clock::Set(clock_); }
    void TearDown() override {
        Clock::Set(prev_);
        ResetStop();
    }
    // A device whose passing state clears after `clearsAfter` questions;
    // the step is refused until then.
    PassingHooks Hooks(int clearsAfter) {
        return PassingHooks{[this](std::string& reason) {
                                reason = "Nema papira";
                                return passing_;
                            },
                            [this, clearsAfter] {
                                ++asked_;
                                if (silentAt_ == asked_) return DeviceShows::Silent;
                                return asked_ >= clearsAfter ? DeviceShows::Cleared : DeviceShows::Passing;
                            },
                            [this] {
                                ++sent_;
                                passing_ = false;
                                return Outcome::Done;
                            }};
    }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<Clock> prev_;
    bool passing_ = true;
    int asked_ = 0, sent_ = 0, silentAt_ = 0;
};

TEST_F(PassingWait, TheStepIsSentAgainOnceTheStateClears) {
    const MonoTime start = clock_->Mono();
    const Passed p = WaitOutPassing(Outcome::Refused, Hooks(8), Millis(10000), Millis(500));
    EXPECT_EQ(p.outcome, Outcome::Done);
    EXPECT_FALSE(p.timedOut);
    EXPECT_EQ(sent_, 1);
    EXPECT_EQ(asked_, 8);
    EXPECT_EQ(clock_->Mono() - start, Millis(3500));
}

TEST_F(PassingWait, EveryWaitEnds) {
    // The limit on the program clock, the program's end, a silent device;
    // a refusal that is no passing state is not waited for at all.
    Passed p = WaitOutPassing(Outcome::Refused, Hooks(1000000), Millis(3000), Millis(500));
    EXPECT_TRUE(p.timedOut);
    EXPECT_EQ(p.outcome, Outcome::Refused);
    EXPECT_EQ(p.reason, "Nema papira");
    EXPECT_EQ(sent_, 0);

    RequestStop();
    asked_ = 0;
    p = WaitOutPassing(Outcome::Refused, Hooks(1000000), Millis(3600000), Millis(500));
    EXPECT_TRUE(p.timedOut);
    EXPECT_EQ(asked_, 0);
    ResetStop();

    silentAt_ = 2;
    asked_ = 0;
    p = WaitOutPassing(Outcome::Refused, Hooks(1000000), Millis(3600000), Millis(500));
    EXPECT_EQ(p.outcome, Outcome::Unknown);
    EXPECT_FALSE(p.timedOut);

    passing_ = false;
    p = WaitOutPassing(Outcome::Refused, Hooks(1), Millis(3600000));
    EXPECT_EQ(p.outcome, Outcome::Refused);
    EXPECT_FALSE(p.timedOut);
    EXPECT_EQ(sent_, 0);
}

TEST(StaysOpen, NamesTheReasonAndLeavesTheOutcomeOpen) {
    EXPECT_EQ(StaysOpen(7, "Nema papira").Text(),
              "PFI;F;7;Nema papira, racun ostaje otvoren i bice zavrsen, ishod nepoznat");
}

TEST(PaymentsStillDue, TheKindsTakenAreNotPaidAgain) {
    constexpr std::array kFramed{PayKind::Card, PayKind::Cheque, PayKind::Cash};
    struct Case {
        const char* name;
        StoredPay request;
        int64_t paid, due;
        StoredPay want;
        int64_t added;
    };
    const Case cases[] = {
        // 150.00: 100 cash + 50 card, the card taken before the cover opened.
        {"card taken", {10000, 0, 5000, true}, 5000, 10000, {10000, 0, 0, true}, 0},
        {"nothing taken", {10000, 0, 5000, true}, 0, 15000, {10000, 0, 5000, true}, 0},
        {"card partly taken", {10000, 0, 5000, true}, 2000, 13000, {10000, 0, 3000, true}, 0},
        {"card and cheque taken", {1000, 2000, 3000, true}, 5000, 1000, {1000, 0, 0, true}, 0},
        // Cash given over the amount due stays: the device gives change.
        {"change", {20000, 0, 5000, true}, 5000, 10000, {20000, 0, 0, true}, 0},
        // Given short: cash covers what is due.
        {"short", {3000, 10000, 0, true}, 0, 48000, {38000, 10000, 0, true}, 35000},
        {"short after card", {0, 0, 5000, true}, 5000, 10000, {10000, 0, 0, true}, 10000},
        // No payment line: all in cash.
        {"none given", {0, 0, 0, false}, 0, 12345, {12345, 0, 0, true}, 0},
    };
    for (const Case& c : cases) {
        const StillDue got = PaymentsStillDue(c.request, kFramed, c.paid, c.due);
        EXPECT_EQ(got.pay.cash, c.want.cash) << c.name;
        EXPECT_EQ(got.pay.cheque, c.want.cheque) << c.name;
        EXPECT_EQ(got.pay.card, c.want.card) << c.name;
        EXPECT_EQ(got.cashAdded, c.added) << c.name;
    }
    // Another family's order: cash goes first.
    constexpr std::array kCashFirst{PayKind::Cash, PayKind::Cheque, PayKind::Card};
    const StillDue got = PaymentsStillDue({10000, 0, 5000, true}, kCashFirst, 10000, 5000);
    EXPECT_EQ(got.pay.cash, 0);
    EXPECT_EQ(got.pay.card, 5000);
}

}  // namespace
}  // namespace tervan
