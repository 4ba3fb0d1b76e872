// The program asked to end (SIGTERM, STOP) while a receipt holding the
// request's lines may be open on the device, for every family that can
// hold one, on the program's road (supervision, the exchange folder, the
// database) in this process with the device on its emulator.  A row is one
// moment:
//   - the paper runs out after the first sale, after the last sale, as the
//     first payment arrives, or between the payments, and the stop comes
//     while the driver waits for it; the paper is back once the program
//     ended, or right after the stop (the device could take the next step,
//     but none is begun once the stop is asked);
//   - no fault, the stop right after a step of the receipt (its opening,
//     each sale, each payment, the close).
// The program ends within seconds and writes no answer for a receipt it
// may have left open: the request stays where it lies, journalled in
// flight.  The next start settles it from the device and answers it once,
// T for the receipt the device closed with the request's lines and
// payments, printed once; a normal receipt follows.
#include <map>
#include <optional>

#include "receiptstop/road.h"

namespace tervan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class PaperBack { AtTheRestart, RightAfterTheStop };

struct Row {
    std::shared_ptr<const Family> family;
    std::optional<PaperFault> fault;  // none: the stop right after the `nth` `step`
    PaperBack back = PaperBack::AtTheRestart;
    Step step = Step::Sale;
    int nth = 0;
    std::string name;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const char* steps[] = {"Opening", "Sale", "Payment", "Close"};
    for (const auto& f : HoldingFamilies()) {
        for (const auto& [fault, what] : PaperFaults(*f)) {
            rows.push_back({f, fault, PaperBack::AtTheRestart, Step::Sale, 0,
                            std::string(f->Name()) + "_" + what + "_StopWhileWaiting"});
            rows.push_back({f, fault, PaperBack::RightAfterTheStop, Step::Sale, 0,
                            std::string(f->Name()) + "_" + what + "_PaperBackRightAfterTheStop"});
        }
        std::map<Step, int> seen;
        for (const Step s : f->Steps()) {
            const int nth = ++seen[s];
            rows.push_back({f, std::nullopt, PaperBack::AtTheRestart, s, nth,
                            std::string(f->Name()) + "_StopRightAfter" + steps[static_cast<int>(s)] +
                                std::to_string(nth)});
        }
    }
    return rows;
}

class StopInsideReceipt : public ReceiptRoad<Row> {
protected:
    // Ten times as fast as real time: the shortest answer limit (5 s) still
    // leaves half a second of real time.
    void SetUp() override { Open(10); }
};

TEST_P(StopInsideReceipt, LeavesTheRequestInFlightAndTheNextStartAnswersItOnceFromTheDevice) {
    const Row& row = GetParam();
    const Family& f = Fam();
    emu::Protocol& d = Dev();
    StartSupervision();

    std::atomic<bool> armed{false}, stopped{false};
    std::atomic<int> atStop{-1};
    // The driver waits for the paper: the device stopped, and it was asked
    // twice since.  Then the stop, and the paper where it comes back right
    // after it.
    std::optional<int> asksAtStopped;
    const auto waitsLongEnough = [&] {
        if (!armed || !f.Stopped(d)) return false;
        if (!asksAtStopped) asksAtStopped = f.Asks(d);
        return f.Asks(d) >= *asksAtStopped + 2;
    };
    const auto stopInTheWait = [&] {
        atStop = f.Changes(d);
        RequestStop();
        if (row.back == PaperBack::RightAfterTheStop) f.PaperBack(d);
        stopped = true;
    };
    if (row.fault && f.TriesTheStep()) {
        // A driver that tries the step again while the paper is out may have
        // that frame on its way at any moment: the stop comes between two of
        // its exchanges (a frame on its way when the stop is asked was begun
        // before it, and the paper back would let it through).
        ArmPaperOut(*row.fault, armed, [&] {
            if (!stopped && waitsLongEnough()) stopInTheWait();
        });
    } else if (row.fault) {
        ArmPaperOut(*row.fault, armed);
    } else {
        SetHook([&] {
            if (stopped || f.Done(d, row.step) != row.nth) return;
            atStop = f.Changes(d);
            RequestStop();
            stopped = true;
        });
    }
    const std::string name = "PF0001.DAT";
    WriteFile(ex_ / name, kStopReceipt);
    if (row.fault && !f.TriesTheStep()) {
        ASSERT_TRUE(WaitReal(waitsLongEnough)) << Log();
        stopInTheWait();
    }
    ASSERT_TRUE(WaitReal([&] { return stopped.load(); })) << Log();
    const auto asked = std::chrono::steady_clock::now();
    run_.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    SetHook(nullptr);

    // Nothing that changes the device was begun once the stop was asked.
    EXPECT_EQ(f.Changes(d), atStop) << Log();
    if (f.Open(d)) {
        // No answer: the request where it lies, its receipt without a
        // final note.
        EXPECT_FALSE(fs::exists(AnswerOf(name))) << ReadFile(AnswerOf(name)) << Log();
        EXPECT_TRUE(fs::exists(ex_ / name));
        EXPECT_EQ(Note(1), "");
        EXPECT_TRUE(f.Closed(d).empty());
    }

    // The next start, the paper back: one answer, the device's verdict.
    if (row.back == PaperBack::AtTheRestart) f.PaperBack(d);
    ResetStop();
    StartSupervision();
    ExpectAnsweredOnceAndTheTillGoesOn(name);
}

INSTANTIATE_TEST_SUITE_P(Rows, StopInsideReceipt, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervan::test
