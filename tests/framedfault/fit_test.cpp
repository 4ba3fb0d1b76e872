// What a receipt asks must fit a framed model before it opens: each refused
// request leaves the device and the database untouched and the till free;
// card and cheque never pay more than is due.
#include <gtest/gtest.h>

#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::framedtest {
namespace {

struct FitModel {
    const char* name;
    DriverFactory factory;
    char separator;  // between the fields of a refused line in the answer
};
void PrintTo(const FitModel& m, std::ostream* os) { *os << m.name; }

class FramedFit : public test::FramedEmulatorTest, public ::testing::WithParamInterface<FitModel> {
protected:
    // The FP550's answer limit (5 s) stays 125 ms of real time.
    void SetUp() override {
        Start(GetParam().name, GetParam().factory, std::string(GetParam().name) == "FP550" ? 40 : 400);
    }
};

TEST_P(FramedFit, WhatCannotFitIsRefusedBeforeTheReceiptOpens) {
    const struct {
        std::vector<std::string> lines;
        const char* answer;
    } cases[] = {
        // A void with no sale before it in the same receipt.
        {{"PRO;1;A20;2;-1;10"}, "PFI;F;Storno bez prodaje na isecku:PRO,1,A20,2,-1,10"},
        {{"PRO;1;A20;2;1;10", "PRO;1;A20;2;-2;10"}, "PFI;F;Storno bez prodaje na isecku:PRO,1,A20,2,-2,10"},
        {{"PRO;1;A20;2;1;10", "PRO;1;A20;2;-1;11"}, "PFI;F;Storno bez prodaje na isecku:PRO,1,A20,2,-1,11"},
        // Negative payments.
        {{"PRO;1;A20;2;1;10", "UPL;-20;5;20"}, "PFI;F;Nevalidan iznos:UPL,-20,5,20"},
        {{"PRO;1;A20;2;1;10", "UPL;0;0;-1"}, "PFI;F;Nevalidan iznos:UPL,0,0,-1"},
        // A price, a line's amount, the running total, a payment past their fields.
        {{"PRO;1;A20;2;1;1000000.00"}, "PFI;F;Nevalidan iznos:PRO,1,A20,2,1,1000000.00"},
        {{"PRO;1;A20;2;150;999999.99"}, "PFI;F;Nevalidan iznos:PRO,1,A20,2,150,999999.99"},
        {{"PRO;1;A20;2;60;999999.99", "PRO;2;B20;2;60;999999.99"},
         "PFI;F;Nevalidan iznos:PRO,2,B20,2,60,999999.99"},
        {{"PRO;1;A20;2;1;10", "UPL;100000000000;0;0"}, "PFI;F;Nevalidan iznos:UPL,100000000000,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        std::string answer = c.answer;
        for (size_t i = answer.find(':'); i < answer.size(); ++i)
            if (answer[i] == ',') answer[i] = GetParam().separator;
        EXPECT_EQ(F(c.lines), answer);
    }
    EXPECT_EQ(Done(52), 0);
    EXPECT_TRUE(device_->Receipts().empty());
    EXPECT_FALSE(device_->OpenReceipt());
    EXPECT_EQ(Rows("select count(*) from racun;"), std::vector<std::string>{"0"});

    // The till is free: a void of what was sold before it, a card above the
    // amount due pays what is due and no change is given.
    EXPECT_EQ(F({"PRO;1;A20;2;2;10", "PRO;1;A20;2;-1;10", "UPL;0;5;80"}), "PFI;T;1");
    ASSERT_EQ(device_->Receipts().size(), 1u);
    const auto r = device_->Receipts()[0];
    EXPECT_EQ(r.Total(), 1000);
    ASSERT_EQ(r.payments.size(), 1u);
    EXPECT_EQ(r.payments[0].kind, 'D');
    EXPECT_EQ(r.payments[0].amount, 1000);
    EXPECT_EQ(r.Paid(), 1000);

    // A receipt of 0.00 is closed by the device.
    EXPECT_EQ(F({"PRO;2;Poklon;2;0.001;1"}), "PFI;T;2;Sa automatskim gotovinskim placanjem od 0.00 dinara");
    ASSERT_EQ(device_->Receipts().size(), 2u);
    EXPECT_EQ(device_->Receipts()[1].Total(), 0);
    EXPECT_FALSE(device_->OpenReceipt());
}

INSTANTIATE_TEST_SUITE_P(Models, FramedFit,
                         ::testing::Values(FitModel{"DP25", &DP25, ';'}, FitModel{"FP600", &FP600, ','},
                                           FitModel{"FP200", &FP200, ','}, FitModel{"FP550", &FP550, ','},
                                           FitModel{"GP550", &GP550, ','}),
                         [](const ::testing::TestParamInfo<FitModel>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tervan::framedtest
