// A receipt step the DP25 or DP35 refuses with a bit its status table does
// not read (the cover open, the printing head up), right after the first
// sale of a two-line receipt, on the emulator: the device answers every
// frame, and to the driver this is a refusal it cannot explain.  It is
// waited out like a stated one: the device is asked at the paper wait's
// interval, the step sent again and the receipt finished once the device
// takes it, whether the condition clears in 10 s, is held 60 s, outlasts
// the paper wait (400 s), or the program is killed (SIGKILL) while it
// waits and started again.  The request is never answered F for a receipt
// that is closed later, nor with a text that says the device did not
// answer: T, the receipt holding both lines and the payments once; a
// normal receipt and a daily report follow.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

#include "base/log.h"
#include "drivers/common/answers.h"
#include "drivers/intraster/dp25.h"
#include "support/framed_emu.h"

namespace tervan::test {
namespace {

namespace fe = emu::framed;
using namespace std::chrono_literals;

struct Row {
    const char* model;
    DriverFactory factory;
    const char* condition;
    fe::Bit bit;
    Millis held;  // how long the condition lasts on the program clock
    bool killed;  // the program is killed while it waits, and started again
    std::string name;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const std::pair<const char*, DriverFactory> models[] = {{"DP25", &DP25}, {"DP35", &DP35}};
    const std::pair<const char*, fe::Bit> conditions[] = {{"Cover", fe::Bit{1, 5}}, {"Head", fe::Bit{0, 4}}};
    const struct {
        const char* what;
        Millis held;
        bool killed;
    } moments[] = {{"ClearedIn10s", 10s, false},
                   {"Held60s", 60s, false},
                   {"HeldPastThePaperWait", 400s, false},
                   {"KilledAndStartedAgain", 20s, true}};
    for (const auto& [model, factory] : models)
        for (const auto& [condition, bit] : conditions)
            for (const auto& m : moments)
                rows.push_back({model, factory, condition, bit, m.held, m.killed,
                                std::string(model) + "_" + condition + "_" + m.what});
    return rows;
}

const std::vector<std::string> kReceipt = {"PRO;001;Hleb;2;1;50.00", "PRO;002;Mleko;1;1;100.00", "UPL;100;0;50"};

class Unexplained : public FramedEmulatorTest, public ::testing::WithParamInterface<Row> {
protected:
    // A hundred times as fast as real time: 400 s pass in four seconds,
    // and the answer limit (100 s) still leaves one.
    void SetUp() override {
        Start(GetParam().model, GetParam().factory, 100);
        SetLogCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> l(logMutex_);
            log_.push_back(line);
        });
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        FramedEmulatorTest::TearDown();
    }

    // The receipt the device closed last holds the two lines at their
    // prices, paid 50 by card and 100 in cash.
    void ExpectClosedAsRequested() {
        ASSERT_FALSE(device_->OpenReceipt().has_value());
        ASSERT_FALSE(device_->Receipts().empty());
        const fe::Receipt r = device_->Receipts().back();
        std::vector<std::pair<fe::Cents, fe::Milli>> lines;
        for (const fe::SaleLine& l : r.lines) lines.emplace_back(l.price, l.qty);
        EXPECT_EQ(lines, (std::vector<std::pair<fe::Cents, fe::Milli>>{{5000, 1000}, {10000, 1000}}));
        ASSERT_EQ(r.payments.size(), 2u);
        EXPECT_EQ(r.payments[0].kind, 'D');
        EXPECT_EQ(r.payments[0].amount, 5000);
        EXPECT_EQ(r.payments[1].kind, 'P');
        EXPECT_EQ(r.payments[1].amount, 10000);
    }
    static bool PlainT(const std::string& a) { return a.rfind("PFI;T;", 0) == 0 && a.find(';', 6) == std::string::npos; }
    std::mutex logMutex_;
    std::vector<std::string> log_;

    // The receipt of request `trs` run by the program in a process of its
    // own (its own driver and connection to the database), killed with
    // SIGKILL once the driver waits for the refused step: asked twice since.
    void RunAndKill(long long trs) {
        driver_->Close();
        driver_->Destroy();
        driver_.reset();
        const pid_t pid = fork();
        if (pid == 0) {
            // Nothing of the parent's connection is used or closed here.
            static auto parents = oSq();
            auto db = TSqLite::New();
            if (!db->Connect((tmp_ / "Tervan.db").string())) _exit(2);
            SetOSq(db);
            DriverRef d = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
            d->Create();
            if (!d->Open()) _exit(3);
            std::string text;
            for (const auto& l : kReceipt) text += l + "\r\n";
            d->Exec(Value(trs), "F", text);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!device_->Stopped() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        const int asks = Sent(74);
        while (Sent(74) < asks + 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    // The program started again: a new driver on the same device and
    // database settles what the run before it left.
    void StartAgain() {
        driver_ = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
        driver_->SettleInterrupted();
    }
};

TEST_P(Unexplained, ARefusalTheStatusDoesNotNameIsWaitedOutAndNeverAnsweredF) {
    const Row& row = GetParam();
    ASSERT_TRUE(PlainT(F(kReceipt, 1)));
    device_->ArmPassing(52, fe::Condition::Refuse({row.bit}), row.held, 1);
    const MonoTime start = clock_->Mono();
    if (!row.killed) {
        const std::string answer = F(kReceipt, 2);
        EXPECT_GE(clock_->Mono() - start, row.held);
        EXPECT_TRUE(PlainT(answer)) << answer;
        EXPECT_EQ(DBRACUNANSWER(2), answer);
    } else {
        RunAndKill(2);
        // Left in flight by the kill: open on the device, no final note.
        ASSERT_TRUE(device_->OpenReceipt().has_value());
        EXPECT_EQ(device_->OpenReceipt()->lines.size(), 1u);
        EXPECT_EQ(DBRACUNANSWER(2), "");
        StartAgain();
        EXPECT_GE(clock_->Mono() - start, row.held);
        EXPECT_TRUE(PlainT(DBRACUNANSWER(2))) << DBRACUNANSWER(2);
    }
    ASSERT_EQ(device_->Receipts().size(), 2u);
    ExpectClosedAsRequested();
    // Each line sold once.
    EXPECT_EQ(device_->Receipts().back().lines.size(), 2u);
    {
        std::lock_guard<std::mutex> l(logMutex_);
        bool named = false;
        for (const std::string& line : log_) {
            EXPECT_EQ(line.find(kOutcomeUnknown), std::string::npos) << line;
            named = named || line.find(kRefusedUnexplained) != std::string::npos;
        }
        if (!row.killed) {
            EXPECT_TRUE(named);
        }
    }

    // The till goes on: a normal receipt and the day's report.
    EXPECT_TRUE(PlainT(F(kReceipt, 3)));
    ASSERT_EQ(device_->Receipts().size(), 3u);
    ExpectClosedAsRequested();
    const std::size_t reports = device_->Reports().size();
    EXPECT_EQ(K("IZD", 4).rfind("IZD;T;", 0), 0u);
    ASSERT_EQ(device_->Reports().size(), reports + 1);
    EXPECT_EQ(device_->Reports().back().kind, 'Z');
    EXPECT_EQ(device_->Reports().back().total, 3 * 15000);
}

INSTANTIATE_TEST_SUITE_P(Rows, Unexplained, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervan::test
