// A daily report (Z) whose device fell silent around the report command:
// it is journalled before it goes out and, once the device answers again
// (before the next request, or at the next start of a new driver object),
// stored exactly when the device ran it, from the figures read before and
// the device's report number, and its request's answer noted.
#include "drivers/common/receipt.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "store/store.h"
#include "support/framed_emu.h"

namespace tervan::framedfault {
namespace {

struct ZModel {
    const char* name;
    DriverFactory factory;
    bool reportNumber;  // the device tells its last report number (64)
};
void PrintTo(const ZModel& m, std::ostream* os) { *os << m.name; }

const ZModel kZModels[] = {
    {"FP550", &FP550, true},
    {"DP25", &DP25, false},
    {"FP200", &FP200, true},
};

const std::vector<std::string> kReceipt = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;200;0;0"};

struct ZCase {
    const char* name;
    bool ran;      // the device carried out the Z before it fell silent
    bool restart;  // the program ended before the device came back
};
void PrintTo(const ZCase& m, std::ostream* os) { *os << m.name; }

const ZCase kZCases[] = {
    {"RanThenSilent", true, false},
    {"SilentBeforeIt", false, false},
    {"RanThenKilled", true, true},
};

class SilentZ : public test::FramedEmulatorTest, public ::testing::WithParamInterface<std::tuple<ZModel, ZCase>> {
protected:
    const ZModel& model() const { return std::get<0>(GetParam()); }
    void SetUp() override {
        // The silent device's waits pass in a fraction of a second.
        Start(model().name, model().factory, std::string(model().name) == "FP550" ? 100 : 800);
        ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    }
    int StoredZ() { return std::stoi(Rows("select count(*) from izv where tip='D';").at(0)); }
};

TEST_P(SilentZ, IsStoredOnceExactlyWhenTheDeviceRanIt) {
    const ZCase& c = std::get<1>(GetParam());
    if (c.ran) device_->UnplugAfter(69);
    else device_->UnplugAt(69);
    EXPECT_EQ(K("IZD", 7), std::string("IZD;F;") + kOutcomeUnknown);
    EXPECT_EQ(StoredZ(), 0);
    ASSERT_EQ(device_->Reports().size(), c.ran ? 1u : 0u);
    device_->Plug();
    if (c.restart) {
        driver_->Close();
        driver_->Destroy();
        driver_ = model().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
        SettleInterrupted();
    } else {
        // The next request finds it first.
        EXPECT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    }
    // A Z's total and turnovers come only with its own answer, which was
    // lost: one that ran is noted with the outcome unknown and not stored
    // (the device's last report, 64, tells its number alone).
    EXPECT_EQ(StoredZ(), 0);
    const std::string noted = DBREPORTANSWER(7);
    if (!c.ran) {
        EXPECT_EQ(noted, "IZD;F;Dnevni izvestaj neuspesno izveden");
    } else {
        EXPECT_EQ(noted, std::string("IZD;F;") + kOutcomeUnknown);
    }
    // Later reports are stored as they run, none twice.
    EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
    EXPECT_EQ(StoredZ(), static_cast<int>(device_->Reports().size()) - (c.ran ? 1 : 0));
    EXPECT_FALSE(device_->OpenReceipt().has_value());
}

INSTANTIATE_TEST_SUITE_P(Framed, SilentZ, ::testing::Combine(::testing::ValuesIn(kZModels), ::testing::ValuesIn(kZCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tervan::framedfault
