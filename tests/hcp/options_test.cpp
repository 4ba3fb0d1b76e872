// The device settings (commands 6Fh and 6Eh), which no command word
// reaches: on the driver class itself, against the emulator.
#include "drivers/hcp/tp2ds.h"
#include "hcp_fixture.h"

namespace tervan::hcptest {
namespace {

class HcpOptions : public HcpDevice {
protected:
    void SetUp() override {
        HcpDevice::SetUp();
        // The class itself in place of the library's object, on the same port.
        device_->Close();
        device_->Destroy();
        device_.reset();
        p2ds_ = std::make_shared<TP2DS>(Value(bench_->SlavePath()), Value(115200), Value(false), Value("NAZIV"));
        p2ds_->Create();
        ASSERT_TRUE(p2ds_->Open());
    }
    void TearDown() override {
        p2ds_->Close();
        p2ds_->Destroy();
        HcpDevice::TearDown();
    }
    std::shared_ptr<TP2DS> p2ds_;
};

TEST_P(HcpOptions, ReadChangeAndWriteBack) {
    emu_->SetSettings({115200, 7, 1u << 15});
    auto now = p2ds_->GetOpt();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->speed, 115200u);
    EXPECT_EQ(now->second, 7u);
    EXPECT_EQ(now->fields[6], 1u);  // field 7

    // Speed and second word kept; field 7 cleared, field 1 set; a pair for
    // field 12 and a second pair for field 1 change nothing.
    EXPECT_TRUE(p2ds_->SetOpt(std::nullopt, std::nullopt, {{7, 0}, {1, 5}, {12, 3}, {1, 2}}));
    EXPECT_EQ(emu_->Settings().speed, 115200u);
    EXPECT_EQ(emu_->Settings().second, 7u);
    EXPECT_EQ(emu_->Settings().options, 5u);
    EXPECT_TRUE(Boxes().empty());

    // A value wider than its field is refused before sending.
    const size_t sent = emu_->Journal().size();
    EXPECT_FALSE(p2ds_->SetOpt(std::nullopt, std::nullopt, {{1, 9}}));
    EXPECT_EQ(emu_->Journal().size(), sent + 1);  // the read only
}

TEST_P(HcpOptions, ASpeedChangeWarnsAndKeepsThePortOpen) {
    EXPECT_TRUE(p2ds_->SetOpt(57600u));
    EXPECT_EQ(emu_->Settings().speed, 57600u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Upozorenje [TP2DS:SetOpt]|Trenutna brzina FP-a je postavljena na 115200\r\n"
                           "FP će biti postavljen na novu brzinu komunikacije 57600"
                           "Posle klika na OK, ugasite i upalite FP."});
    // The process goes on, and so does the port, at the new speed.
    EXPECT_TRUE(p2ds_->lConnected);
    EXPECT_EQ(p2ds_->Exec(Value(0), "K", "FDT").substr(0, 6), "FDT;T;");
}

INSTANTIATE_TEST_SUITE_P(Models, HcpOptions, ::testing::Values("P2DS"), ModelName);

}  // namespace
}  // namespace tervan::hcptest
