// The FP200 profile of the framed device.
#include <gtest/gtest.h>

#include "emulators/framed.h"
#include "framedemu/talk.h"

using namespace tervan::emu;
using namespace tervan::emu::framed;

namespace {

TEST(FramedFp200, SaleUnder58AndReceiptNumberIn110) {
    Talk t(Fp200());
    EXPECT_EQ(t.Raw(RequestFrame(33, 110, ""))[0],
              AnswerFrame(33, 110, "0,0,0,0,1", {0, 0, 0, 0, 0, 0x3A}));
    t.Article(7, 0, "2.00", "Hleb");
    t.Ask(48, "1;7351,1");
    EXPECT_TRUE(t.Ask(52, "S+7").Bit(0, 1));          // no command 52
    EXPECT_TRUE(t.Ask(58, "S7").Bit(0, 1));           // unreadable data: no syntax bit on the FP200
    EXPECT_FALSE(t.Ask(58, "S7").Bit(0, 0));
    EXPECT_EQ(t.Ask(58, "S+7*12").data, "P,2400");
    EXPECT_EQ(t.Ask(58, "S+7*0.500").data, "P,2500");
    EXPECT_EQ(t.Ask(58, "S-7").data, "P,2300");
    t.Ask(53, "P+50.00");
    EXPECT_EQ(t.Ask(56).data, "1,1");
    EXPECT_EQ(t.Ask(110).data, "2300,0,0,0,2");
    EXPECT_EQ(t.dev.Receipts()[0].lines.size(), 3u);
}

}  // namespace
