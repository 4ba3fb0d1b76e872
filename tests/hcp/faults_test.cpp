// The HCP driver against a device and a line that misbehave: every fault
// ends within its limit, reports only what happened, and sells nothing twice.
#include <map>

#include "hcp_fixture.h"

namespace tervan::hcptest {
namespace {

using emu::Fault;
namespace e = emu::hcp;

const std::vector<std::string> kThreeLines = {"PRO;001;Mleko;1;2;100.00", "PRO;002;Hleb;2;1;40.00",
                                              "PRO;003;Sok;3;1;60.00"};

class HcpFaults : public HcpDevice {
protected:
    // No PLU sold twice, at most one receipt, nothing left open.
    void ExpectNothingTwice() {
        std::map<uint32_t, int> sold;
        for (const auto& r : emu_->Receipts())
            for (const auto& l : r.lines) EXPECT_EQ(++sold[l.plu], 1) << "PLU " << l.plu << " sold twice";
        EXPECT_LE(emu_->Receipts().size(), 1u);
        EXPECT_FALSE(emu_->OpenReceipt());
    }
};

TEST_P(HcpFaults, ReceiptThroughLineFaults) {
    struct Case {
        const char* what;
        std::function<void(emu::HcpEmulator&, emu::Bench&)> arm;
        bool done;       // the receipt is printed and answered "T"
        size_t boxes;    // error or paper boxes
    } cases[] = {
        {"NAK twice", [](auto& d, auto&) { d.NakRequests(2); }, true, 0},
        // The first request is the question whether a receipt is open: one
        // the device refused is asked again.
        {"NAK three times", [](auto& d, auto&) { d.NakRequests(3); }, true, 1},
        {"damaged request", [](auto& d, auto&) { d.DamageRequests(1); }, true, 1},
        {"bad checksum once", [](auto& d, auto&) { d.CorruptReplies(1); }, true, 0},
        // The first article's reply damaged three times: the article read
        // back shows the device programmed it.
        {"bad checksum three times", [](auto& d, auto&) { d.CorruptReplies(3); }, true, 1},
        {"replies in pieces",
         [](auto&, auto& b) { b.Arm(Fault{Fault::Kind::Split, Millis(1), 0, 3, ""}, 1000); }, true, 0},
        // A USB adapter hands the bytes over in packets after its latency
        // timer: the line stands still inside every answer, also on a line
        // that delivers each answer twice.
        {"replies in pieces, 5 ms apart",
         [](auto&, auto& b) { b.Arm(Fault{Fault::Kind::Split, Millis(5), 0, 4, ""}, 1000); }, true, 0},
        {"replies in pieces, 20 ms apart",
         [](auto&, auto& b) { b.Arm(Fault{Fault::Kind::Split, Millis(20), 0, 4, ""}, 1000); }, true, 0},
        {"replies twice, in pieces 20 ms apart",
         [](auto& d, auto& b) {
             d.EchoAnswers(-1);
             b.Arm(Fault{Fault::Kind::Split, Millis(20), 0, 4, ""}, 1000);
         },
         true, 0},
        {"bytes after every answer",
         [](auto&, auto& b) { b.Arm(Fault{Fault::Kind::Filler, Millis(0), 100000, 1, "\x55\xAA\x41"}, 1000); },
         true, 0},
        {"paper problem that clears", [](auto& d, auto&) { d.PaperProblem(2, 2); }, true, 4},
        {"status byte after 07h comes late",
         [](auto& d, auto& b) {
             d.PaperProblem(1, 1);
             b.Arm(Fault{Fault::Kind::Split, Millis(30), 0, 1, ""}, 3);
         },
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a fresh device and database.
        TearDown();
        std::filesystem::remove(dir_ / "Tervan.db");
        boxes_->Clear();
        SetUp();
        // The device has answered since the port was opened: the faults
        // meet the receipt's own exchanges.
        ASSERT_TRUE(device_->Hello());
        c.arm(*emu_, *bench_);
        const std::string answer = F(kThreeLines);
        EXPECT_EQ(answer.substr(0, 6), c.done ? "PFI;T;" : "PFI;F;") << answer;
        EXPECT_EQ(Boxes().size(), c.boxes);
        ExpectNothingTwice();
        EXPECT_EQ(emu_->Receipts().size(), c.done ? 1u : 0u);
        if (c.done) {
            EXPECT_EQ(emu_->Receipts()[0].lines.size(), 3u);
        }
        bench_->ClearFaults();
        emu_->ClearConditions();
        // The link is sound for the next exchange.
        EXPECT_EQ(K("FDT").substr(0, 6), "FDT;T;");
    }
}

// The full time limit is taken on one model only: the link is the same for all.
class HcpSilence : public HcpFaults {};

TEST_P(HcpSilence, SilenceEndsAtTheLimit) {
    // A device that answered since the port was opened, then falls silent.
    ASSERT_TRUE(device_->Hello());
    emu_->IgnoreRequests(1);
    std::string answer;
    const double s = Timed([&] { answer = K("FDT"); });
    EXPECT_EQ(answer, "FDT;F;Komanda neuspesno izvedena");
    EXPECT_GE(s, 2.5);  // 20 empty reads of 150 ms
    EXPECT_LT(s, 4.0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Greška [TSecunda:ErrDisplay]|Uređaj se ne odaziva"});
    EXPECT_EQ(K("FPI").substr(0, 6), "FPI;T;");
}

TEST_P(HcpSilence, LostReplyInsideAReceiptSellsOnce) {
    // The reply to the second sale is lost: the device sold it, the driver
    // asks the device, counts the line as sold, and the receipt closes once
    // with all three lines.  Units before it, two each: the open-receipt
    // question, the identity and the (empty) article table read for the
    // mirror, three programmed articles, each after the question whether
    // its PLU is free, the drawer, the state and the counters read before
    // the opening, the first sale; then the second sale's ACK.  The device
    // answered since the port was opened.
    ASSERT_TRUE(device_->Hello());
    bench_->Arm(Fault{Fault::Kind::Silent, Millis(0), 0, 1, ""}, 1, 2 + 2 + 2 + 3 * (2 + 2) + 2 + 2 + 2 + 2 + 1);
    const std::string answer = F(kThreeLines);
    EXPECT_EQ(answer.substr(0, 8), "PFI;T;1;") << answer;
    EXPECT_EQ(emu_->Executed(0x30), 3);
    EXPECT_EQ(answer.find("Stavke"), std::string::npos) << answer;
    int unacknowledged = 0;
    for (const auto& x : emu_->Journal()) unacknowledged += x.cmd == 0x30 && !x.acknowledged;
    EXPECT_EQ(unacknowledged, 1);  // the lost reply was the second sale's
    ExpectNothingTwice();
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_TRUE(emu_->Receipts()[0].closed);
    EXPECT_EQ(emu_->Receipts()[0].paid, emu_->Receipts()[0].total);
}

TEST_P(HcpFaults, DeviceErrorsInBothForms) {
    emu_->Refuse(0x02, 0x4D, 1, emu::HcpEmulator::Form::Status07);
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    emu_->Refuse(0x02, 0x4D, 1, emu::HcpEmulator::Form::Frame7F);
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    EXPECT_EQ(K("FDT").substr(0, 6), "FDT;T;");
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_NE(Boxes()[0].find("(77) Pogrešno vreme"), std::string::npos);
    EXPECT_EQ(Boxes()[0], Boxes()[1]);
    // The identity answers failure when the device refuses it.
    emu_->Refuse(0x03, e::kCannotDo, 1);
    EXPECT_EQ(K("FPI"), "FPI;F;Komanda neuspesno izvedena");
}

INSTANTIATE_TEST_SUITE_P(Models, HcpFaults, ::testing::Values("P2DS", "FLEXI", "SECUNDA"), ModelName);
INSTANTIATE_TEST_SUITE_P(Models, HcpSilence, ::testing::Values("SECUNDA"), ModelName);

}  // namespace
}  // namespace tervan::hcptest
