// What a receipt asks must fit the HCP before it opens: a receipt of 0.00
// (which no payment could ever close), a negative payment, a quantity or
// price past its 4 bytes are refused with nothing stored or sent, and the
// till stays free.
#include "hcp_fixture.h"

namespace tervan::hcptest {
namespace {

class HcpFit : public HcpDevice {};

TEST_P(HcpFit, WhatCannotFitIsRefusedBeforeTheReceiptOpens) {
    const struct {
        std::vector<std::string> lines;
        const char* answer;
    } cases[] = {
        {{"PRO;1;Poklon;2;1;0", "UPL;0;0;0"}, "PFI;F;Nevalidan iznos:{UKUPNO, 0}"},
        {{"PRO;1;Poklon;2;1;0.004"}, "PFI;F;Nevalidan iznos:{UKUPNO, 0}"},
        {{"PRO;1;Poklon;2;0.001;1.00"}, "PFI;F;Nevalidan iznos:{UKUPNO, 0}"},
        {{"PRO;1;Mleko;2;1;10", "UPL;-20;5;20"}, "PFI;F;Nevalidan iznos:{UPL, -20, 5, 20}"},
        {{"PRO;1;Mleko;2;5000000;1"}, "PFI;F;Nevalidna kolicina:{PRO, 1, Mleko, 2, 5000000, 1}"},
        {{"PRO;1;Mleko;2;1;50000000"}, "PFI;F;Nevalidan iznos:{PRO, 1, Mleko, 2, 1, 50000000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(F(c.lines), c.answer);
    }
    EXPECT_TRUE(emu_->Receipts().empty());
    EXPECT_FALSE(emu_->OpenReceipt());
    EXPECT_EQ(Rows("select count(*) from racun;"), std::vector<std::string>{"0"});

    // Lines of no quantity open nothing: the device refuses them.
    EXPECT_EQ(F({"PRO;1;Mleko;2;0;10", "UPL;0;0;0"}), "PFI;F;1;Stavke koje uredjaj nije prihvatio: 1");
    EXPECT_EQ(F({"PRO;1;Mleko;2;-0;10"}), "PFI;F;2;Stavke koje uredjaj nije prihvatio: 1");
    EXPECT_FALSE(emu_->OpenReceipt());
    // The till is free; a card above the amount due pays what is due.
    EXPECT_EQ(F({"PRO;2;Mleko;1;1;50", "UPL;0;0;80"}), "PFI;T;3");
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_EQ(emu_->Receipts()[0].total, 5000u);
    EXPECT_EQ(emu_->Receipts()[0].change, 0u);
    EXPECT_FALSE(emu_->OpenReceipt());
}

INSTANTIATE_TEST_SUITE_P(Models, HcpFit, ::testing::Values("P2DS"), ModelName);

}  // namespace
}  // namespace tervan::hcptest
