// A receipt whose run was cut short (the program died: the stored receipt
// has no note and no answer went out) is settled at the next start through
// SettleInterrupted, from what the framed device holds: a receipt it holds
// open is finished with the request's other lines and paid as stored, one
// it closed is answered T with its number, one it never opened
// "nije zapocet"; a receipt of amount 0 that the device's payment figures
// cannot tell from one never opened is left unknown.
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "support/framed_emu.h"

namespace tervan::framedfault {
namespace {

struct SettleModel {
    const char* name;
    DriverFactory factory;
    int sale;            // command of a sale line
    bool countsReceipts;  // the device's figure counts receipts (not amounts)
};
void PrintTo(const SettleModel& m, std::ostream* os) { *os << m.name; }

const SettleModel kSettleModels[] = {
    {"FP550", &FP550, 52, false},
    {"DP25", &DP25, 52, false},
    {"FP200", &FP200, 58, true},
};

const std::vector<std::string> kPaid = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;100;0;91"};
// A sale and its void: a receipt of amount 0.
const std::vector<std::string> kNothingToPay = {"PRO;001;Hleb;2;1;45.50", "PRO;001;Hleb;2;-1;45.50"};

// Where the run of receipt 2 is cut off (the device unplugged), and what
// the device then holds.
enum class Cut { BeforeOpen, AtFirstSale, AtSecondSale, AfterClose, NothingToPayAfterClose };

struct SettleCase {
    const char* name;
    Cut cut;
};
void PrintTo(const SettleCase& m, std::ostream* os) { *os << m.name; }

const SettleCase kCases[] = {
    {"NeverOpened", Cut::BeforeOpen},
    {"OpenWithNoLine", Cut::AtFirstSale},
    {"OpenWithOneLine", Cut::AtSecondSale},
    {"Closed", Cut::AfterClose},
    {"ClosedWithNothingToPay", Cut::NothingToPayAfterClose},
};

class SettleAtStart : public test::FramedEmulatorTest,
                      public ::testing::WithParamInterface<std::tuple<SettleModel, SettleCase>> {
protected:
    const SettleModel& model() const { return std::get<0>(GetParam()); }
    void SetUp() override {
        // The silent device's waits (three of 5 s a request on the FP550,
        // 100 s on the others) pass in a fraction of a second.
        Start(model().name, model().factory, std::string(model().name) == "FP550" ? 100 : 800);
        ASSERT_EQ(F(kPaid).rfind("PFI;T;", 0), 0u);
        ASSERT_EQ(F(kNothingToPay).rfind("PFI;T;", 0), 0u);
        device_->ClearJournal();
    }
    // Receipt 3 breaks off as `cut` says; its run never ends (no note and
    // no answer, as when the program dies), and a new driver object on the
    // same device settles it at its start.  Returns its answer, "" while
    // it is left.
    std::string CrashAndSettle(const std::vector<std::string>& receipt, Cut cut) {
        switch (cut) {
            case Cut::BeforeOpen: device_->UnplugAt(48); break;
            case Cut::AtFirstSale: device_->UnplugAt(model().sale); break;
            case Cut::AtSecondSale: device_->UnplugAt(model().sale, 1); break;
            case Cut::AfterClose:
            case Cut::NothingToPayAfterClose: device_->UnplugAfter(56); break;
        }
        // The program ends while the receipt waits for the device.
        EXPECT_EQ(FUntilStop(receipt, [this] { return !device_->Plugged(); }), "");
        device_->Plug();
        Run("update racun set napomena='' where broj=3;");
        driver_->Close();
        driver_->Destroy();
        driver_ = model().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        EXPECT_TRUE(driver_->Open());
        SettleInterrupted();
        const auto note = Rows("select napomena from racun where broj=3;");
        return note.empty() || note[0].empty() || note[0] == "NULL" ? "" : "PFI;" + note[0];
    }
    // The number a receipt the device closed last answers with.
    std::string ClosedNumber() {
        return model().countsReceipts ? std::to_string(device_->Receipts().back().fiscalNumber) : "3";
    }
};

TEST_P(SettleAtStart, AnInterruptedReceiptIsAnsweredFromWhatTheDeviceHolds) {
    const Cut cut = std::get<1>(GetParam()).cut;
    const bool nothingToPay = cut == Cut::NothingToPayAfterClose;
    const std::string answer = CrashAndSettle(nothingToPay ? kNothingToPay : kPaid, cut);
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    EXPECT_EQ(Done(48), cut == Cut::BeforeOpen ? 0 : 1);
    const auto closed = device_->Receipts();
    if (cut == Cut::BeforeOpen) {
        EXPECT_EQ(answer, "PFI;F;3;Fiskalni isecak nije zapocet");
        EXPECT_EQ(closed.size(), 2u);
        return;
    }
    ASSERT_EQ(closed.size(), 3u);
    const auto& last = closed.back();
    EXPECT_TRUE(last.closed);
    if (nothingToPay) {
        // A device that counts its receipts tells; one whose figure sums
        // payments cannot, and the request stays unknown.
        EXPECT_EQ(answer, model().countsReceipts ? "PFI;T;" + ClosedNumber() : "") << answer;
        return;
    }
    EXPECT_EQ(answer, "PFI;T;" + ClosedNumber());
    // Every line once, paid as stored: the card, then the cash.
    EXPECT_EQ(last.lines.size(), 2u);
    EXPECT_EQ(last.Total(), 19100);
    ASSERT_EQ(last.payments.size(), 2u);
    EXPECT_EQ(last.payments[0].kind, 'D');
    EXPECT_EQ(last.payments[0].amount, 9100);
    EXPECT_EQ(last.payments[1].kind, 'P');
    EXPECT_EQ(last.payments[1].amount, 10000);
}

INSTANTIATE_TEST_SUITE_P(Framed, SettleAtStart, ::testing::Combine(::testing::ValuesIn(kSettleModels), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tervan::framedfault
