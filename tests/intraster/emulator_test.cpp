// The DP25 driver made by the real Brissan library, against the emulator's
// DP25 profile on a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/message.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "emulators/bench.h"
#include "emulators/framed.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/tempdir.h"

namespace tervan::dp25test {
namespace {

// Runs the driver from the loaded library through a pseudo-terminal against an emulated device, so
// a test can compare the driver's answers with what the device itself recorded. Each test gets its
// own database file and emulator.
class Dp25Emulator : public ::testing::Test {
protected:
    void SetUp() override {
        loader_.LoadLibrary(std::filesystem::path(TERVAN_BIN_DIR) / "libBrissan.so");
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        // DBCHECK works on the database set here, so the connection has to be made and set first.
        SetOSq(db_);
        ASSERT_TRUE(DBCHECK());
        // The bench comes before the driver, which takes the bench's terminal path as its port.
        bench_ = std::make_unique<emu::Bench>(dev_, 0);
        device_ = loader_.Create("IntRaster_Dp25", Value(bench_->SlavePath()), Value(19200), Value(false),
                                 Value("NAZIV"));
        ASSERT_TRUE(device_);
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }
    void TearDown() override {
        device_->Close();
        device_->Destroy();
        // The driver lets go of the port before the bench that provides it is destroyed.
        device_.reset();
        bench_.reset();
        SetOSq(nullptr);
        db_->DisConnect();
    }
    std::string F(const std::string& text, long long trs = 1) { return device_->Exec(Value(trs), "F", text); }
    std::string K(const std::string& text) { return device_->Exec(Value(0), "K", text); }

    test::TempDir dir_;
    DriverLoader loader_;
    std::shared_ptr<TSqLite> db_;
    // Declared before bench_, which is built on it, so it is destroyed after it.
    emu::framed::Device dev_{emu::framed::Dp25()};
    std::unique_ptr<emu::Bench> bench_;
    DriverRef device_;
    ScopedRecorder boxes_;
};

TEST_F(Dp25Emulator, PresenceReceiptAndReports) {
    EXPECT_TRUE(device_->Hello());
    EXPECT_EQ(F("PRO;100;Hleb;2;2;50\r\nPRO;200;Mleko;0;1;99.9\r\nUPL;200;0;0\r\n"), "PFI;T;1");
    ASSERT_EQ(dev_.Receipts().size(), 1u);
    EXPECT_TRUE(dev_.Receipts()[0].closed);
    // In hundredths: 2 x 50.00 + 1 x 99.90 = 199.90, which the payment of 200 covers.
    EXPECT_EQ(dev_.Receipts()[0].Total(), 19990);
    EXPECT_EQ(dev_.SalesPrinted(2), 1);
    // Only the word and its T are compared, since the rest of the answer carries the date and
    // time.
    EXPECT_EQ(K("IZP").substr(0, 6), "IZP;T;");
    EXPECT_EQ(K("IZD").substr(0, 6), "IZD;T;");
    EXPECT_EQ(K("ACS").substr(0, 6), "ACS;T;");
    // A message box raised at any step fails the test and shows its text.
    for (const auto& b : boxes_->Boxes()) ADD_FAILURE() << b.text;
}

}  // namespace
}  // namespace tervan::dp25test
