// A receipt whose payment or close the device refuses while it answers and
// holds the receipt with the request's lines, for every family that can
// hold one open, on the program's road with the device on its emulator.  A
// row is one way of refusing:
//   - the close refused once, on a receipt paid in cash with change (200.00
//     for 191.00), and on one paid exactly (where the payment closes the
//     receipt, that payment is refused);
//   - the payment refused several times, then taken (by an error the device
//     names; on the framed devices also by a NAK at every sending, and on
//     the HCP by 67h, the command that cannot be carried out now);
//   - the close refused for good, the program stopped while the step tries
//     it again, or once the request waits past the paper wait, and started
//     again once the device takes it.
// The request is never answered F for a receipt that a later step closes,
// nor with a text that says the device did not answer: the refused step is
// tried again until the device takes it, and the answer is the receipt the
// device closed.  Past the paper wait the request waits for the receipt
// (the notice and the log say why); a stop leaves it in flight within
// seconds, and the next start answers it once.  Each row ends with a normal
// receipt and a daily report whose total is the receipts the device closed.
#include <map>

#include "drivers/common/answers.h"
#include "receiptstop/road.h"

namespace tervan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Fault {
    CloseRefusedOnceWithChange,
    CloseRefusedOncePaidExactly,
    PaymentRefusedThenTaken,
    PaymentNakedThenTaken,   // a framed device: a NAK at every sending
    PaymentCannotBeDoneYet,  // the HCP: 67h
    CloseRefusedForGoodThenStop,     // the stop once the request waits past the paper wait
    CloseRefusedThenStopWhileTried,  // the stop while the step itself tries the close again
};

struct Row {
    std::shared_ptr<const Family> family;
    Fault fault;
    std::string name;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> Rows() {
    const std::pair<Fault, const char*> faults[] = {
        {Fault::CloseRefusedOnceWithChange, "CloseRefusedOnceWithChange"},
        {Fault::CloseRefusedOncePaidExactly, "CloseRefusedOncePaidExactly"},
        {Fault::PaymentRefusedThenTaken, "PaymentRefusedThenTaken"},
        {Fault::PaymentNakedThenTaken, "PaymentNakedThenTaken"},
        {Fault::PaymentCannotBeDoneYet, "PaymentCannotBeDoneYet"},
        {Fault::CloseRefusedForGoodThenStop, "CloseRefusedForGoodThenStop"},
        {Fault::CloseRefusedThenStopWhileTried, "CloseRefusedThenStopWhileTried"},
    };
    std::vector<Row> rows;
    for (const auto& f : HoldingFamilies())
        for (const auto& [fault, what] : faults) {
            if (fault == Fault::PaymentNakedThenTaken && !f->Naks()) continue;
            if (fault == Fault::PaymentCannotBeDoneYet && std::string(f->Name()) != "HCP") continue;
            rows.push_back({f, fault, std::string(f->Name()) + "_" + what});
        }
    return rows;
}

// 2 x 45.50 and 100.00, paid 200.00 in cash (9.00 change) or exactly.
const std::string kWithChange = "PRO;001;Hleb;2;2;45.50\r\nPRO;002;Mleko;1;1;100.00\r\nUPL;200;0;0\r\n";
const std::string kPaidExactly = "PRO;001;Hleb;2;2;45.50\r\nPRO;002;Mleko;1;1;100.00\r\nUPL;191;0;0\r\n";
const Printed kPrintedInCash{{{4550, 2000}, {10000, 1000}}, 0, 0, 19100};
// kStopReceipt paid whole in cash.
const Printed kStopInCash{kStopPrinted.lines, 0, 0, 15000};
// How often a payment is refused before it is taken: more than the step
// and the driver's own close in cash try it.
constexpr int kRefusals = 4;
constexpr int kForGood = 1 << 20;

class RefusedReceiptStep : public ReceiptRoad<Row> {
protected:
    void SetUp() override {
        // A model that keeps its own bound (300 s) is outlasted at a
        // hundred times real time: its longest answer limit (100 s) still
        // leaves a second.  The others: 0.5 s of their 5 s at ten times.
        Open(Fam().PaperKey() ? 10 : 100);
        // The refusal that lasts for good outlasts a short paper wait; the
        // others are taken well within it.
        SetPaperWait(R().fault == Fault::CloseRefusedForGoodThenStop ? 3 : 60);
    }
    const Row& R() const { return GetParam(); }
    std::chrono::milliseconds Bound() const {
        return Fam().PaperKey() ? std::chrono::milliseconds(3s) : Fam().PaperWait();
    }

    // The answer agrees with the one receipt the device closed: T, and a
    // receipt paid in cash alone carries the note that says so.
    void ExpectAgrees(const std::string& answer, const Printed& printed) {
        emu::Protocol& d = Dev();
        const Family& f = Fam();
        ASSERT_EQ(f.Closed(d).size(), 1u) << answer << Log();
        EXPECT_EQ(f.Closed(d)[0], printed) << answer;
        EXPECT_FALSE(f.Open(d));
        const std::string cashNote = "PFI;T;1;Sa automatskim gotovinskim placanjem od " + MoneyText(printed.cash) + " dinara";
        const bool inCash = printed == kStopInCash || (printed == kPrintedInCash && answer != "PFI;T;1");
        EXPECT_EQ(answer, inCash ? cashNote : std::string("PFI;T;1")) << Log();
        EXPECT_EQ(answer, "PFI;" + Note(1));
        // The device answered every question: no text says it did not.
        EXPECT_EQ(Logged(kOutcomeUnknown), 0u) << Log();
    }

    // A normal receipt, then the daily report of the two.
    void ExpectTheTillGoesOn() {
        emu::Protocol& d = Dev();
        const Family& f = Fam();
        const std::vector<Printed> before = f.Closed(d);
        WriteFile(ex_ / "PF0002.DAT", kStopReceipt);
        EXPECT_TRUE(PlainT(Answer("PF0002.DAT"))) << Log();
        ASSERT_EQ(f.Closed(d).size(), before.size() + 1);
        EXPECT_EQ(f.Closed(d).back(), kStopPrinted);
        EXPECT_FALSE(f.Open(d));
        int64_t total = 0;
        for (const Printed& p : f.Closed(d))
            for (const auto& [price, qty] : p.lines) total += price * qty / 1000;
        WriteFile(ex_ / "PK0003.DAT", "IZD");
        const std::string z = Answer("PK0003.DAT");
        EXPECT_EQ(z.rfind("IZD;T;", 0), 0u) << z << Log();
        EXPECT_EQ(f.DailyTotals(d), std::vector<int64_t>{total});
    }
};

TEST_P(RefusedReceiptStep, IsTriedAgainAndTheAnswerIsTheReceiptTheDeviceClosed) {
    const Family& f = Fam();
    emu::Protocol& d = Dev();
    StartSupervision();
    const std::string name = "PF0001.DAT";
    switch (R().fault) {
        case Fault::CloseRefusedOnceWithChange:
            f.Refuse(d, Step::Close, 1);
            WriteFile(ex_ / name, kWithChange);
            ExpectAgrees(Answer(name), kPrintedInCash);
            break;
        case Fault::CloseRefusedOncePaidExactly:
            f.Refuse(d, Step::Close, 1);
            WriteFile(ex_ / name, kPaidExactly);
            ExpectAgrees(Answer(name), kPrintedInCash);
            break;
        case Fault::PaymentRefusedThenTaken:
            f.Refuse(d, Step::Pay, kRefusals);
            WriteFile(ex_ / name, kStopReceipt);
            ExpectAgrees(Answer(name), kStopInCash);
            break;
        case Fault::PaymentNakedThenTaken:
            f.NakRefuse(d, Step::Pay, kRefusals);
            WriteFile(ex_ / name, kStopReceipt);
            ExpectAgrees(Answer(name), kStopInCash);
            break;
        case Fault::PaymentCannotBeDoneYet:
            dynamic_cast<emu::HcpEmulator&>(d).Refuse(0x33, emu::hcp::kCannotDo, kRefusals);
            WriteFile(ex_ / name, kStopReceipt);
            ExpectAgrees(Answer(name), kStopInCash);
            break;
        case Fault::CloseRefusedForGoodThenStop:
        case Fault::CloseRefusedThenStopWhileTried: {
            const bool past = R().fault == Fault::CloseRefusedForGoodThenStop;
            f.Refuse(d, Step::Close, kForGood);
            WriteFile(ex_ / name, kStopReceipt);
            const std::string tried = "Ra\x9F" "un 1: " + std::string(kCloseRefused);
            const std::string waits = "Ra\x9F" "un 1 \x9F" "eka: ";
            ASSERT_TRUE(WaitReal([&] { return Logged(tried) > 0; })) << Log();
            const size_t boxes = boxes_->Boxes().size();
            if (past) {
                // Past the paper wait the request waits for its receipt,
                // and goes on waiting: twice the bound more.
                ASSERT_TRUE(WaitReal([&] { return Logged(waits) > 0; })) << Log();
                const MonoTime from = clock_->Mono();
                ASSERT_TRUE(WaitReal([&] { return clock_->Mono() - from > 2 * Bound(); }));
                EXPECT_GE(Logged(waits + kCloseRefused), 1u) << Log();
            } else {
                // The close tried twice more inside its step.
                const int sent = f.Sent(d);
                ASSERT_TRUE(WaitReal([&] { return f.Sent(d) >= sent + 2; })) << Log();
                EXPECT_EQ(Logged(waits), 0u) << Log();
            }
            EXPECT_FALSE(fs::exists(AnswerOf(name))) << ReadFile(AnswerOf(name)) << Log();
            EXPECT_TRUE(fs::exists(ex_ / name));
            EXPECT_EQ(Note(1), "");
            ASSERT_TRUE(f.Open(d));
            EXPECT_TRUE(f.Closed(d).empty());
            // The refusals the driver meets meanwhile hold nothing: no box
            // waits for the operator; the notice and the log say why.
            for (size_t i = boxes; i < boxes_->Boxes().size(); ++i) EXPECT_FALSE(boxes_->Boxes()[i].wait);
            bool told = false;
            const std::vector<uint64_t> down = boxes_->Withdrawn();
            for (const Box& b : boxes_->Boxes())
                told = told || (!b.wait && b.text.find(past ? waits : tried) != std::string::npos &&
                                b.text.find(kCloseRefused) != std::string::npos &&
                                std::find(down.begin(), down.end(), b.notice) == down.end());
            EXPECT_TRUE(told) << "no notice up" << Log();
            // A stop ends the wait within seconds and sends nothing more.
            // Till the stop no refusal was taken for silence.  A question the
            // stop cuts short on its way may leave the request in flight
            // under the words of silence, logged only; the answer after the
            // restart never blames it.
            EXPECT_EQ(Logged(kOutcomeUnknown), 0u) << Log();
            const int changes = f.Changes(d);
            const auto asked = std::chrono::steady_clock::now();
            RequestStop();
            run_.join();
            const size_t cutByTheStop = Logged(kOutcomeUnknown);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
            EXPECT_EQ(f.Changes(d), changes);
            EXPECT_FALSE(fs::exists(AnswerOf(name)));
            EXPECT_TRUE(fs::exists(ex_ / name));
            EXPECT_EQ(Note(1), "");
            EXPECT_TRUE(f.Open(d));
            // The next start, the device taking the close: one answer.
            f.RefuseNoMore(d);
            ResetStop();
            StartSupervision();
            const std::string answer = Answer(name);
            EXPECT_TRUE(PlainT(answer)) << answer << Log();
            ASSERT_EQ(f.Closed(d).size(), 1u);
            EXPECT_EQ(f.Closed(d)[0], kStopPrinted);
            EXPECT_EQ(answer, "PFI;" + Note(1));
            EXPECT_EQ(SQGET(oSq(), Value("select count(*) from file_out;")).Int(), 1);
            EXPECT_EQ(Logged(kOutcomeUnknown), cutByTheStop) << Log();
            break;
        }
    }
    ExpectTheTillGoesOn();
    StopSupervision();
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedReceiptStep, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tervan::test
