// The DP25 profile of the framed device.
#include <gtest/gtest.h>

#include "emulators/framed.h"
#include "framedemu/talk.h"

using namespace tervan::emu;
using namespace tervan::emu::framed;

namespace {

TEST(FramedDp25, PresenceAndStatusBaseline) {
    Talk t(Dp25());
    auto out = t.Raw(RequestFrame(32, 45, ""));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], AnswerFrame(32, 45, "", {0x80, 0x80, 0x80, 0x80, 0x86, 0x9A}));
    t.dev.SetPaperOut(true);
    EXPECT_EQ(t.Ask(74, "X").status, (framed::Status{0x80, 0x80, 0x81, 0x80, 0x86, 0x9A}));
    t.dev.SetPaperOut(false);
    // Commands the DP25 does not have.
    for (uint8_t c : {106, 60, 44, 43, 38, 42, 39, 110, 62, 83, 99, 64})
        EXPECT_TRUE(t.Ask(c).Bit(0, 1)) << int(c);
}

TEST(FramedDp25, ReceiptCashAndReports) {
    Talk t(Dp25());
    t.Article(7, 2, "10.00", std::string(22, 'M'));
    EXPECT_EQ(t.Ask(107, "P" + std::string(1, char(kTaxLetters[0])) + "8,1.00," + std::string(23, 'x')).data, "F");
    EXPECT_TRUE(t.Ask(48, "1;7351,1").Bit(1, 1));      // the DP25's password is one character
    EXPECT_EQ(t.Ask(48, "1;1,1").data, "1,0");
    EXPECT_TRUE(t.Ask(52, "S7").Bit(0, 0));           // a sale carries its sign
    EXPECT_EQ(t.Ask(52, "S+7*2.500").data, "P,2500");
    EXPECT_EQ(t.Ask(52, "S+7#5.00").data, "P,3000");  // a sale at its own price
    EXPECT_TRUE(t.Ask(52, "S-7*1.000#50.00").Bit(1, 1));  // a void above what was sold
    EXPECT_EQ(t.Ask(52, "S-7*1.000").data, "P,2000");
    EXPECT_TRUE(t.Ask(53, "P+30.00").Bit(0, 0));
    EXPECT_EQ(t.Ask(53, "C15.00").data, "P,500");
    EXPECT_EQ(t.Ask(53, "D10.00").data, "P,-500");   // a card above the amount due: change in cash
    EXPECT_TRUE(t.Ask(53, "P1.00").Bit(1, 1));       // nothing left to pay
    t.Ask(56);
    EXPECT_EQ(t.Ask(65, "4").data, "P,-500,1500,1000");
    EXPECT_EQ(t.Ask(107, "R7").data, "P,7," + std::string(1, char(kTaxLetters[2])) + ",10.00,2.500,2000," +
                                         std::string(22, 'M'));
    EXPECT_EQ(t.Ask(70, "150.00").data, "P,14500,15000,0");
    EXPECT_EQ(t.Ask(70, "-150.00").data, "F,14500,15000,0");
    EXPECT_EQ(t.Ask(70, "-45.00").data, "P,10000,15000,4500");
    EXPECT_TRUE(t.Ask(70, "+1.00").Bit(0, 0));
    EXPECT_TRUE(t.Ask(69, "2").Bit(0, 0));
    EXPECT_EQ(t.Ask(69, "1").data, "1,2000,0,0,2000,0,0,0,0,0,0");
    EXPECT_EQ(t.Ask(69, "0").data, "1,2000,0,0,2000,0,0,0,0,0,0");
    EXPECT_EQ(t.Ask(65, "4").data, "P,0,0,0");
    EXPECT_EQ(t.Ask(90, "1").data, "DP25,1.20,01-01-24,TV000001,TERVAN TEST,TV10000001");
}

}  // namespace
