// The Bingo's answer to the amount due ("*u", asked after the sales) lost:
// the cable pulled as it leaves the device and put back 3, 8 or 30 s later
// on the program clock, or the answer to the question and to its repeat
// lost on the line while the device answers every frame after them; the
// device's reply wait is shorter than the pull.  The receipt holds the
// request's lines: once the port and the device answer again it is
// finished inside the same request and answered T from what the device
// holds, printed once; never F.  A normal receipt follows.
#include <chrono>
#include <thread>

#include "base/log.h"
#include "core/registry.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/framed_emu.h"
#include "support/tempdir.h"

namespace tervan::test {
namespace {

using namespace std::chrono_literals;

struct Pull {
    Millis back;  // the cable put back after this; 0: the answers lost, the cable in
    std::string name;
};
void PrintTo(const Pull& p, std::ostream* os) { *os << p.name; }

class BingoPulledAtTheAmountDue : public ::testing::TestWithParam<Pull> {
protected:
    void SetUp() override {
        SetRegistryPlaces({dir_.path().string(), dir_.path().string(), "", ""});
        // Ten times as fast as real time: the reply wait (2 s) is a fifth
        // of a second of real time.
        clock_ = std::make_shared<QuickClock>(10);
        prev_ = Clock::Set(clock_);
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        ASSERT_TRUE(DBCHECK());
        driver_ = std::make_shared<TBingo>();
        driver_->Init(Value(bench_.SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        driver_->settings.replyWait = 2s;
        ASSERT_TRUE(driver_->Open());
        ASSERT_TRUE(driver_->Hello());
    }
    void TearDown() override {
        driver_->Close();
        driver_->Destroy();
        SetOSq(nullptr);
        db_->DisConnect();
        Clock::Set(prev_);
        SetRegistryPlaces({});
    }
    std::string F(long long trs) { return driver_->Exec(Value(trs), "F", kReceipt); }

    static constexpr const char* kReceipt = "PRO;A1;Hleb;2;1;10\r\nPRO;B2;Mleko;2;2;20\r\nUPL;50;0;0\r\n";
    TempDir dir_;
    std::shared_ptr<QuickClock> clock_;
    std::shared_ptr<Clock> prev_;
    std::shared_ptr<TSqLite> db_;
    emu::BingoEmulator emu_;
    emu::Bench bench_{emu_};
    std::shared_ptr<TBingo> driver_;
};

TEST_P(BingoPulledAtTheAmountDue, FinishesTheReceiptInsideTheRequestOnceTheDeviceAnswers) {
    ASSERT_EQ(F(1), "PFI;T;1");
    std::thread back;
    if (GetParam().back > Millis(0)) {
        emu_.UnplugAfter("*u");
        back = std::thread([this] {
            while (emu_.Plugged()) std::this_thread::sleep_for(1ms);
            const MonoTime out = clock_->Mono();
            while (clock_->Mono() - out < GetParam().back) std::this_thread::sleep_for(1ms);
            emu_.Plug();
        });
    } else {
        emu_.ArmAnswer("*u", emu::AnswerFault::Lost, 2);
    }
    const std::string answer = F(2);
    if (back.joinable()) back.join();
    EXPECT_EQ(answer, "PFI;T;2");
    EXPECT_EQ(DBRACUNANSWER(2), answer);
    ASSERT_EQ(emu_.Receipts().size(), 2u);
    EXPECT_EQ(emu_.Receipts()[1].lines.size(), 2u);
    EXPECT_EQ(emu_.Receipts()[1].total, 5000);
    EXPECT_EQ(emu_.Receipts()[1].paid - emu_.Receipts()[1].change, 5000);
    EXPECT_FALSE(emu_.OpenReceipt());
    // The till goes on.
    EXPECT_EQ(F(3), "PFI;T;3");
    ASSERT_EQ(emu_.Receipts().size(), 3u);
    EXPECT_EQ(emu_.Receipts()[2].lines.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Back, BingoPulledAtTheAmountDue,
                         ::testing::Values(Pull{3s, "CableBackAfter3s"}, Pull{8s, "CableBackAfter8s"},
                                           Pull{30s, "CableBackAfter30s"}, Pull{0s, "AnswerAndItsRepeatLost"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervan::test
