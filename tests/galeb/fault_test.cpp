// A receipt through answers bent by the bench: whatever the line does, no
// wait passes its limit (a receipt open on a device that falls silent waits
// for it to answer again), nothing crashes, no "T" is answered for a
// receipt the device did not close, and no sale is carried out twice.
#include "galeb_fixture.h"

namespace tervan::galebtest {
namespace {

using emu::Fault;
using Kind = emu::Fault::Kind;

enum class Target { FirstSale, Payment };

struct FaultCase {
    const char* name;
    Fault fault;
    int count;
    Target target;
    bool closes;  // the receipt must still close ("PFI;T")
};

using test::MakeFault;

const FaultCase kCases[] = {
    {"Silence", MakeFault(Kind::Silent), 1, Target::FirstSale, false},
    {"SilenceFromThePaymentOn", MakeFault(Kind::Silent), 24, Target::Payment, true},
    {"Nak", MakeFault(Kind::Replace, 0, 0, 1, "\x15"), 1, Target::FirstSale, true},
    {"BadChecksum", MakeFault(Kind::Corrupt, 0, 13), 1, Target::FirstSale, true},
    {"BrokenFraming", MakeFault(Kind::DropEnd, 0, 0, 1), 1, Target::FirstSale, false},
    {"BrokenFramingOfTheClose", MakeFault(Kind::Corrupt, 0, 11), 1, Target::Payment, true},
    {"Split", MakeFault(Kind::Split, 3, 0, 3), 100, Target::FirstSale, true},
    {"LateWithinTheLimit", MakeFault(Kind::Late, 20), 1, Target::FirstSale, true},
    {"LateBeyondTheLimit", MakeFault(Kind::Late, 600), 1, Target::FirstSale, false},
    {"Filler", MakeFault(Kind::Filler, 0, 0, 1, "\x16\x16\x16"), 100, Target::FirstSale, true},
    {"FillerInside", MakeFault(Kind::Filler, 0, 5, 1, "\x16"), 100, Target::FirstSale, true},
};

using Param = std::tuple<std::string, int>;

class Faults : public OnEmulator {};

class FaultMatrix : public EmulatorBase, public ::testing::WithParamInterface<Param> {};

TEST_P(FaultMatrix, ReceiptThroughABentLine) {
    const auto& [model, index] = GetParam();
    const FaultCase& c = kCases[index];
    Start(model);
    // Each model's time limit passes in an eighth of a second of real time.
    clock_->SetFactor(model == "FP550" ? 40 : 800);
    const bool fp = model == "FP550";
    // The device has answered since its port was opened (on a slower
    // clock, see Checked): the receipt's first exchange is no presence
    // check, whose 5 s would be 6 ms of real time here.
    ASSERT_TRUE(Checked([&] { return driver_->Hello(); }));
    // Answer units of the receipt: 74 (display), 83, 99, 90 (who the device
    // is), 107 I, 107 F (its empty table), 107 P, 107 P, 74 (paper), 76, 106,
    // 110, 48, [74], 52, [74], 52, 51, 53, 56, 74, 76; [74] on the GP models.
    const int skip = c.target == Target::FirstSale ? (fp ? 13 : 14) : (fp ? 16 : 18);
    bench_->Arm(c.fault, c.count, skip);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = F({"PRO;001;Hleb;2;1;45.50", "PRO;002;Mleko;1;2;100.00", "UPL;245.50;0;0"});
    const auto took = std::chrono::steady_clock::now() - start;
    bench_->WaitIdle(std::chrono::milliseconds(2000));

    EXPECT_LT(took, std::chrono::seconds(c.count > 1 && c.fault.kind == Kind::Silent ? 8 : 4)) << answer;
    const auto closed = device_->Receipts();
    const bool open = device_->OpenReceipt().has_value();
    if (answer.rfind("PFI;T;", 0) == 0) {
        EXPECT_EQ(closed.size(), 1u) << answer;
        EXPECT_FALSE(open) << answer;
    }
    if (c.closes) {
        EXPECT_EQ(answer.rfind("PFI;T;1", 0), 0u) << answer;
    }
    if (open) {
        EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
    }
    EXPECT_LE(device_->SalesPrinted(2), 1) << answer;
    EXPECT_LE(device_->SalesPrinted(3), 1) << answer;
    EXPECT_LE(SalesDone(), 2) << answer;
    // The outcome is noted with the stored receipt.
    EXPECT_EQ(Column("select napomena from racun;"), std::vector<std::string>{answer.substr(4)});
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
    return std::get<0>(info.param) + "_" + kCases[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Galeb, FaultMatrix,
                         ::testing::Combine(::testing::Values("FP550", "GP550"),
                                            ::testing::Range(0, static_cast<int>(std::size(kCases)))),
                         CaseName);

TEST_P(Faults, StatusBytesHoldingControlValues) {
    for (int b : {0x03, 0x15, 0x16}) {
        SCOPED_TRACE(b);
        for (int bit = 0; bit < 8; ++bit) device_->SetStatusBit({3, bit}, (b >> bit) & 1);
        EXPECT_TRUE(driver_->Hello());
        EXPECT_EQ(K("FPI").rfind("FPI;T;", 0), 0u);
    }
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50", "UPL;45.50;0;0"}), "PFI;T;1");
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_P(Faults, PaperOutWaitEndsWhenThePaperIsBack) {
    device_->Arm(74, fe::Condition::PaperOut(), 3, 1);  // the paper checks before the receipt opens
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50", "UPL;45.50;0;0"}), "PFI;T;1");
    EXPECT_EQ(boxes_->Boxes().size(), 1u);  // one box for the wait, not one per poll
}

TEST_P(Faults, ASilentDeviceEndsEveryWait) {
    clock_->SetFactor(IsFp550() ? 40 : 800);
    // A device that answered since the port was opened, then falls silent.
    ASSERT_TRUE(Checked([&] { return driver_->Hello(); }));
    bench_->Arm(SilentFault(), 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver_->Hello());
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    EXPECT_EQ(K("IZD"), "IZD;F;Dnevni izvestaj neuspesno izveden");
    // Named as the silence it is, not as an article the device refused.
    EXPECT_EQ(F({"PRO;001;Hleb;2;1;45.50"}), "PFI;F;1;Uredjaj se ne odaziva");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(device_->Receipts().empty());
    EXPECT_EQ(Count("select count(*) from izv;"), 0);
}

INSTANTIATE_TEST_SUITE_P(Galeb, Faults, ::testing::Values("FP550", "GP550"), ModelName);

}  // namespace
}  // namespace tervan::galebtest
