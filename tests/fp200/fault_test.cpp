// The fault matrix on the FP200: silence, NAK, a bad checksum, answers in
// pieces or late, filler, and status bytes that look like frame bytes.  No
// wait outlasts its limit, no "T" for what did not happen, no sale twice.
#include "fp200_fixture.h"

namespace tervan::fp200test {
namespace {

using Kind = emu::Fault::Kind;

const std::vector<std::string> kFaultReceipt = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;200;0;0"};

// Answer units of a receipt whose articles the device already holds:
// 74 (display), 74 (paper), 76 (held?), 106, 110, 48, 58, 58, 76, 74 (paper), 53, 56, 74 (paper), 76.
constexpr int kFirstSale = 6, kHeader = 5, kClose = 11;

class Fp200Faults : public Fp200Emulator {
protected:
    void SetUp() override {
        Fp200Emulator::SetUp();
        ASSERT_EQ(F(kFaultReceipt), "PFI;T;1");
        device_->ClearJournal();
        bench_->ClearJournal();
    }
};

TEST_F(Fp200Faults, TheReceiptRunsInTheCountedUnits) {
    ASSERT_EQ(F(kFaultReceipt), "PFI;T;2");
    std::vector<int> cmds;
    for (const auto& e : device_->Journal()) cmds.push_back(e.cmd);
    // The subtotal after the lines tells the amount, the tax groups and the
    // paper: no receipt state is asked before the payment.
    EXPECT_EQ(cmds, (std::vector<int>{74, 74, 76, 106, 110, 48, 58, 58, 51, 53, 56, 74, 76}));
}

TEST_F(Fp200Faults, ASilentDeviceEndsEachWaitAtItsLimit) {
    emu::Fault f = Fault(Kind::Silent);
    bench_->Arm(f, 1000);
    bool hello = true;
    EXPECT_LT(RealMs([&] { hello = driver_->Hello(); }), 2000);
    EXPECT_FALSE(hello);
    ASSERT_FALSE(boxes_->Boxes().empty());
    EXPECT_EQ(boxes_->Boxes().back().text, "Ure\xD0" "aj se ne odaziva");

    std::string answer;
    EXPECT_LT(RealMs([&] { answer = F(kFaultReceipt); }), 5000);
    EXPECT_EQ(answer, "PFI;F;2;Uredjaj se ne odaziva, fiskalni isecak nije zapocet");
    EXPECT_EQ(Sent(48), 0);
    EXPECT_EQ(Sent(58), 0);
    EXPECT_EQ(Rows("select napomena from racun where broj=2;"),
              std::vector<std::string>{"F;2;Uredjaj se ne odaziva, fiskalni isecak nije zapocet"});
}

struct Case {
    const char* what;
    emu::Fault fault;
    int count, skip;
    bool printed;      // "PFI;T;" and the device's number, else "PFI;F;"
    std::string tail;  // after the number (printed) or the reason (not)
    int sales;         // sales the device carried out
    bool leftOpen;     // the device still holds the receipt
};

TEST_F(Fp200Faults, OneBentAnswerInAReceipt) {
    emu::Fault nak = Fault(Kind::Replace);
    nak.bytes = "\x15";
    emu::Fault corrupt = Fault(Kind::Corrupt);
    corrupt.at = 14;  // inside the checksum of the empty answer to 56
    emu::Fault split = Fault(Kind::Split);
    split.size = 3;
    split.pause = std::chrono::milliseconds(2);
    emu::Fault late = Fault(Kind::Late);
    late.pause = std::chrono::milliseconds(10);
    emu::Fault filler = Fault(Kind::Filler);
    filler.bytes = "\x16\x16";
    emu::Fault fillerInside = Fault(Kind::Filler);
    fillerInside.bytes = "\x16";
    fillerInside.at = 6;
    const std::vector<Case> cases = {
        // The device sold, the answer was lost: the device's amount tells
        // the line was sold; it is never sold again.
        {"silent first sale", Fault(Kind::Silent), 1, kFirstSale, true, "", 2, false},
        {"NAK to the first sale", nak, 1, kFirstSale, true, "", 2, false},
        // The header's answer is lost: the receipt the device holds is the
        // one just opened, and the receipt goes on.
        {"NAK to the header", nak, 1, kHeader, true, "", 2, false},
        {"silent header", Fault(Kind::Silent), 1, kHeader, true, "", 2, false},
        {"bad checksum on the close", corrupt, 1, kClose, true, "", 2, false},
        {"every answer split", split, 100, 0, true, "", 2, false},
        {"every answer late", late, 100, 0, true, "", 2, false},
        {"filler before every answer", filler, 100, 0, true, "", 2, false},
        {"filler inside every answer", fillerInside, 100, 0, true, "", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench_->ClearFaults();
        // A receipt the device still holds from the case before is closed first.
        if (device_->OpenReceipt()) {
            ASSERT_EQ(K("FTP;0;0;0"), "FTP;T");
        }
        device_->ClearJournal();
        const int next = device_->Receipts().back().number + 1;
        bench_->Arm(c.fault, c.count, c.skip);
        std::string answer;
        EXPECT_LT(RealMs([&] { answer = F(kFaultReceipt); }), 5000);
        if (c.printed) {
            EXPECT_EQ(answer, "PFI;T;" + std::to_string(next) + c.tail);
        } else {
            EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
            EXPECT_NE(answer.find(";" + c.tail), std::string::npos) << answer;
        }
        EXPECT_EQ(Done(58), c.sales);
        EXPECT_EQ(device_->OpenReceipt().has_value(), c.leftOpen);
    }
}

TEST_F(Fp200Faults, StatusBytesThatLookLikeFrameBytes) {
    for (uint8_t b : {0x03, 0x15, 0x16}) {
        device_->SetStatusByte(3, b);
        EXPECT_TRUE(driver_->Hello()) << int(b);
    }
    EXPECT_EQ(F(kFaultReceipt), "PFI;T;2");
    EXPECT_EQ(Done(58), 2);
}

}  // namespace
}  // namespace tervan::fp200test
