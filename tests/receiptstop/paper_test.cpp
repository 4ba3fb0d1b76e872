// A paper wait inside a receipt that outlasts its bound, for every family
// that can hold a receipt open, on the program's road with the device on
// its emulator: the paper runs out after the first sale, after the last
// sale, as the first payment arrives or between the payments, and stays
// out for many times the paper wait (3 s where the model takes the
// setting).  The request is not answered while the device holds the
// receipt with the request's lines and says it has no paper, and no step
// is sent meanwhile that the device says it cannot carry out (the family
// whose device tells the stop by nothing but its refusal tries the step
// itself, and reads its answer).  Once the paper is back the receipt is
// finished and the request answered once, T, the receipt printed once as
// the request gives it; a normal receipt follows.
#include "receiptstop/road.h"

namespace tervan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Row {
    std::shared_ptr<const Family> family;
    PaperFault fault;
    std::string name;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const auto& f : HoldingFamilies())
        for (const auto& [fault, what] : PaperFaults(*f)) rows.push_back({f, fault, std::string(f->Name()) + "_" + what});
    return rows;
}

class PaperWaitOutlasted : public ReceiptRoad<Row> {
protected:
    void SetUp() override {
        // A model that keeps its own bound (300 s) is outlasted at a
        // hundred times real time: its longest answer limit (100 s) still
        // leaves a second.
        Open(Fam().PaperKey() ? 10 : 100);
        SetPaperWait(3);
    }
    std::chrono::milliseconds Bound() const { return Fam().PaperKey() ? std::chrono::milliseconds(3s) : Fam().PaperWait(); }
};

TEST_P(PaperWaitOutlasted, KeepsTheRequestUntilTheDeviceClosesItsReceipt) {
    const Row& row = GetParam();
    const Family& f = Fam();
    emu::Protocol& d = Dev();
    StartSupervision();
    std::atomic<bool> armed{false};
    ArmPaperOut(row.fault, armed);
    const std::string name = "PF0001.DAT";
    WriteFile(ex_ / name, kStopReceipt);
    ASSERT_TRUE(WaitReal([&] { return armed && f.Stopped(d); })) << Log();
    // What the device was sent once its paper ran out: the step that met
    // the stop, at most.
    const int sent = f.Sent(d);
    // Three times the paper wait on the program clock.
    const MonoTime from = clock_->Mono();
    ASSERT_TRUE(WaitReal([&] { return clock_->Mono() - from > 3 * Bound(); }));
    const int asks = f.Asks(d);
    ASSERT_TRUE(WaitReal([&] { return f.Asks(d) >= asks + 2; })) << Log();
    EXPECT_FALSE(fs::exists(AnswerOf(name))) << ReadFile(AnswerOf(name)) << Log();
    EXPECT_TRUE(f.Open(d));
    EXPECT_TRUE(f.Closed(d).empty());
    if (!f.TriesTheStep()) {
        EXPECT_EQ(f.Sent(d), sent) << Log();
    }
    EXPECT_EQ(Note(1), "");
    // The log tells which receipt waits and why.
    EXPECT_GE(Logged("Ra\x9F" "un 1 \x9F" "eka: "), 1u) << Log();
    SetHook(nullptr);

    f.PaperBack(d);
    ExpectAnsweredOnceAndTheTillGoesOn(name);
    StopSupervision();
}

INSTANTIATE_TEST_SUITE_P(Rows, PaperWaitOutlasted, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervan::test
