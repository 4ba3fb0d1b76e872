// The IntRaster models against the emulator's profiles with bent answers: silence,
// NAK, a bad checksum, broken framing, refusals, answers in pieces or late,
// filler, status bytes that look like frame bytes, paper that does not come
// back.  No wait outlasts its limit, no "T" for what did not happen, no sale
// twice.
#include <algorithm>
#include <optional>

#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::dp25test {
namespace {

namespace fe = emu::framed;
using Kind = emu::Fault::Kind;
using test::MakeFault;

const std::vector<std::string> kReceipt = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;200;0;0"};

struct Model {
    const char* name;
    DriverFactory factory;
    // Answer units of a receipt whose articles the device already holds.
    std::vector<int> units;
    const char* className;
};
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

const Model kModels[] = {
    // 74 (paper), 76 (held?), 65 (payments so far), 48, 74 (paper), 52, 74 (paper), 52, 51 (amount, groups, paper),
    // 53, 56, 74 (paper), 76
    {"DP25", &DP25, {74, 76, 65, 48, 74, 52, 74, 52, 51, 53, 56, 74, 76}, "TDp25"},
    {"DP35", &DP35, {74, 76, 65, 48, 74, 52, 74, 52, 51, 53, 56, 74, 76}, "TDp35"},
    // 74 (display), 74 (paper), 76 (held?), 106, 110 (payments so far), 48, 52, 52, 51 (amount, groups, paper), 53,
    // 56, 74 (paper), 76
    {"FP600", &FP600, {74, 74, 76, 106, 110, 48, 52, 52, 51, 53, 56, 74, 76}, "TFp600"},
};

class Faults : public test::FramedEmulatorTest, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        Start(GetParam().name, GetParam().factory);
        ASSERT_EQ(F(kReceipt), "PFI;T;1");
        device_->ClearJournal();
        bench_->ClearJournal();
    }
    // The answer unit of the first request of `cmd` in a receipt.
    int Unit(int cmd) const {
        const auto& u = GetParam().units;
        return static_cast<int>(std::find(u.begin(), u.end(), cmd) - u.begin());
    }
};

TEST_P(Faults, TheReceiptRunsInTheCountedUnits) {
    ASSERT_EQ(F(kReceipt), "PFI;T;2");
    EXPECT_EQ(Commands(), GetParam().units);
}

TEST_P(Faults, ASilentDeviceEndsEachWaitAtItsLimit) {
    bench_->Arm(MakeFault(Kind::Silent), 1000);
    bool hello = true;
    EXPECT_LT(RealMs([&] { hello = driver_->Hello(); }), 2000);
    EXPECT_FALSE(hello);
    ASSERT_FALSE(boxes_->Boxes().empty());
    EXPECT_EQ(boxes_->Boxes().back().text, "Ure\xD0" "aj se ne odaziva");
    EXPECT_EQ(boxes_->Boxes().back().title, "Gre\xE7ka [" + std::string(GetParam().className) + ":ErrDisplay]");

    std::string answer, x;
    EXPECT_LT(RealMs([&] { answer = F(kReceipt); }), 5000);
    EXPECT_EQ(answer, "PFI;F;2;Uredjaj se ne odaziva, fiskalni isecak nije zapocet");
    EXPECT_EQ(Sent(48), 0);
    EXPECT_EQ(Sent(52), 0);
    EXPECT_EQ(Rows("select napomena from racun where broj=2;"),
              std::vector<std::string>{"F;2;Uredjaj se ne odaziva, fiskalni isecak nije zapocet"});
    EXPECT_LT(RealMs([&] { x = K("IZP"); }), 2000);
    // The X report's first question (the FP600's clock, the DP25's day's
    // payments) goes unanswered: the report does not go out.
    EXPECT_EQ(Sent(69), 0);
    EXPECT_EQ(x, "IZP;F;Presek stanja neuspesno izveden");
    EXPECT_EQ(Rows("select count(*) from izv;"), std::vector<std::string>{"0"});
}

struct Case {
    const char* what;
    emu::Fault fault;  // bends `count` answers after `skip`; none when count is 0
    int count, skip;
    std::optional<std::pair<int, fe::Condition>> refusal;  // the device refuses a command once
    bool printed;      // "PFI;T;" and the number, else "PFI;F;"
    std::string tail;  // after the number (printed) or part of the reason (not)
    int sales;         // sales the device carried out
    bool leftOpen;     // the device still holds the receipt
};

TEST_P(Faults, OneBentAnswerInAReceipt) {
    const std::string notTaken = ";Stavke koje uredjaj nije prihvatio: 1";
    const fe::Condition tooBig = fe::Condition::Refuse({{1, 0}});
    const fe::Condition notAllowed = fe::Condition::Refuse({{1, 1}});
    const int kHeader = Unit(48), kFirstSale = Unit(52), kPayment = Unit(53);
    const std::vector<Case> cases = {
        // The device sold, the answer was lost or bent: the device's amount
        // tells the line was sold; it is never sold again.
        {"silent first sale", MakeFault(Kind::Silent), 1, kFirstSale, {}, true, "", 2, false},
        // A NAK byte ahead of the answer (a bit spoiled on the line): the
        // answer behind it shows it was no refusal of the device's.
        {"NAK before the answer to the first sale", MakeFault(Kind::Filler, 0, 0, 1, "\x15"), 1, kFirstSale, {}, true,
         "", 2, false},
        {"bad checksum on the first sale", MakeFault(Kind::Corrupt, 0, 1), 1, kFirstSale, {}, true, "", 2, false},
        {"first sale without its end byte", MakeFault(Kind::DropEnd, 0, 0, 1), 1, kFirstSale, {}, true, "", 2, false},
        // The device refused the sale: nothing sold, the line is named.
        {"refused first sale", {}, 0, 0, std::make_pair(52, tooBig), true, notTaken, 1, false},
        // A receipt that did not open sells nothing; one the device opened
        // while its answer was lost is this request's and goes on.
        {"refused header", {}, 0, 0, std::make_pair(48, notAllowed), false, "Fiskalni isecak nije zapocet", 0, false},
        {"silent header", MakeFault(Kind::Silent), 1, kHeader, {}, true, "", 2, false},
        // Silence from the payment on, longer than the driver waits for one
        // answer: the request waits for the device, and once it answers
        // again the receipt is finished and answered T, its lines sold once.
        {"silent from the payment on", MakeFault(Kind::Silent), 12, kPayment, {}, true, "", 2, false},
        {"bad checksum on the close", MakeFault(Kind::Corrupt, 0, 1), 1, kPayment + 1, {}, true, "", 2, false},
        {"every answer split", MakeFault(Kind::Split, 2, 0, 3), 100, 0, {}, true, "", 2, false},
        {"every answer late within the limit", MakeFault(Kind::Late, 10), 100, 0, {}, true, "", 2, false},
        {"filler before every answer", MakeFault(Kind::Filler, 0, 0, 1, "\x16\x16"), 100, 0, {}, true, "", 2, false},
        {"filler inside every answer", MakeFault(Kind::Filler, 0, 4, 1, "\x16"), 100, 0, {}, true, "", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench_->ClearFaults();
        device_->ClearArmed();
        // A receipt the device still holds from the case before is closed
        // first (the request's settle finishes it, else "FTP" does).
        if (device_->OpenReceipt()) K("FTP;0;0;0");
        ASSERT_FALSE(device_->OpenReceipt());
        device_->ClearJournal();
        const std::string next = Rows("select max(broj)+1 from racun;").at(0);
        if (c.count > 0) bench_->Arm(c.fault, c.count, c.skip);
        if (c.refusal) device_->Arm(c.refusal->first, c.refusal->second);
        std::string answer;
        EXPECT_LT(RealMs([&] { answer = F(kReceipt); }), 5000);
        if (c.printed) {
            EXPECT_EQ(answer, "PFI;T;" + next + c.tail);
        } else {
            EXPECT_EQ(answer.rfind("PFI;F;" + next + ";", 0), 0u) << answer;
            EXPECT_NE(answer.find(c.tail), std::string::npos) << answer;
        }
        EXPECT_EQ(Done(52), c.sales);
        EXPECT_EQ(device_->OpenReceipt().has_value(), c.leftOpen);
        EXPECT_EQ(Rows("select napomena from racun where broj=" + next + ";"),
                  std::vector<std::string>{answer.substr(4)});
    }
}

TEST_P(Faults, StatusBytesThatLookLikeFrameBytes) {
    for (uint8_t b : {0x03, 0x15, 0x16}) {
        device_->SetStatusByte(3, b);
        EXPECT_TRUE(driver_->Hello()) << int(b);
    }
    EXPECT_EQ(F(kReceipt), "PFI;T;2");
    EXPECT_EQ(Done(52), 2);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_P(Faults, PaperOutBeforeTheReceipt) {
    // Paper back after three polls: the receipt prints.
    device_->Arm(74, fe::Condition::PaperOut(), 3);
    EXPECT_EQ(F(kReceipt), "PFI;T;2");
    EXPECT_EQ(Done(52), 2);

    // Paper that does not come back: every model gives up after its limit.
    device_->SetPaperOut(true);
    device_->ClearJournal();
    std::string answer;
    EXPECT_LT(RealMs([&] { answer = F(kReceipt); }), 5000);
    EXPECT_EQ(answer, "PFI;F;3;Nema papira, fiskalni isecak nije zapocet");
    EXPECT_EQ(Sent(48), 0);
    EXPECT_EQ(Sent(52), 0);
    ASSERT_FALSE(boxes_->Boxes().empty());
    EXPECT_EQ(boxes_->Boxes().back().text, "Fiskalni printer:\r\n(30) Nema papira");
}

INSTANTIATE_TEST_SUITE_P(IntRaster, Faults, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervan::dp25test
