// The FP600 and DP35 profiles of the framed device.
#include <gtest/gtest.h>

#include "emulators/framed.h"
#include "framedemu/talk.h"

using namespace tervan;
using namespace tervan::emu;
using namespace tervan::emu::framed;

namespace {

// Sends commands to the emulated FP600 and DP35 through Talk and checks the answer data and status
// bits. Bit(0, 0) marks data that cannot be read, Bit(0, 1) an unknown command, Bit(0, 2) an unset
// clock and Bit(1, 1) a command not allowed now. Each test builds its own device, and its steps
// build on one another.
TEST(FramedFp600, EmptyClockIsSetBy61) {
    auto fake = std::make_shared<FakeClock>();
    auto old = Clock::Set(fake);
    fake->SetWall(Date::FromYmd(2024, 3, 5), 14, 7, 9);
    Talk t(Fp600());
    t.dev.SetClockUnset();
    auto empty = t.Ask(62);
    EXPECT_EQ(empty.data, "");
    EXPECT_TRUE(empty.Bit(0, 2));
    EXPECT_TRUE(t.Ask(61, "31-02-24 14:07:09").Bit(0, 0));  // no such day
    EXPECT_TRUE(t.Ask(74, "X").Bit(0, 2));
    EXPECT_FALSE(t.Ask(61, "05-03-24 15:00:00").Bit(0, 2));
    EXPECT_EQ(t.Ask(62).data, "05-03-24 15:00:00");
    t.Ask(48, "1;7351,1");
    EXPECT_TRUE(t.Ask(61, "05-03-24 16:00:00").Bit(1, 1));   // not with a receipt open
    Clock::Set(old);
}

TEST(FramedFp600, SaleOneCommandPaymentWithoutPlus) {
    Talk t(Fp600());
    t.Article(7, 0, "2.00", "Hleb");
    t.Ask(48, "1;7351,1");
    EXPECT_TRUE(t.Ask(52, "S7").Bit(0, 0));
    EXPECT_EQ(t.Ask(52, "S+7*12.345").data, "P,2469");
    // In hundredths: 12.345 at 2.00 makes 2469, the void takes off 200, and paying 3000 against
    // 2269 leaves -731, the change.
    EXPECT_EQ(t.Ask(52, "S-7*1.000").data, "P,2269");
    EXPECT_TRUE(t.Ask(53, "P+30.00").Bit(0, 0));
    EXPECT_EQ(t.Ask(53, "P30.00").data, "P,-731");
    EXPECT_EQ(t.Ask(56).data, "1,1");
    EXPECT_EQ(t.Ask(70, "+150.00").data.substr(0, 2), "P,");
    EXPECT_EQ(t.Ask(69, "2").data.substr(0, 7), "1,2269,");
}

TEST(FramedDp35, AsTheDp25) {
    Talk t(Dp35());
    EXPECT_EQ(t.Raw(RequestFrame(32, 45, ""))[0], AnswerFrame(32, 45, "", {0x80, 0x80, 0x80, 0x80, 0x86, 0x9A}));
    EXPECT_TRUE(t.Ask(106).Bit(0, 1));
    EXPECT_EQ(ProfileFor("dp35")->model, "DP35");
    // Profile names match in either letter case, but only as a whole.
    EXPECT_EQ(ProfileFor("Fp600")->model, "FP600");
    EXPECT_FALSE(ProfileFor("FP601"));
}

}  // namespace
