// The DP25's exchange, status table and error boxes, byte for byte.
#include "dp25_fixture.h"

namespace tervan::dp25test {
namespace {

const std::string kTitle = "Gre\xE7ka [TDp25:ErrDisplay]";

TEST_F(Dp25Line, FactoryDefaultsAndPortSettings) {
    auto d = std::make_shared<TDp25>();
    EXPECT_EQ(d->ClassName(), "TDp25");
    EXPECT_EQ(d->Port().port, "1");
    EXPECT_EQ(d->Port().baud, 19200);
    EXPECT_EQ(d->Port().parity, 'N');
    EXPECT_EQ(d->Port().data, 8);
    EXPECT_EQ(d->Port().stop, 1);
    EXPECT_FALSE(d->Port().hard);
    EXPECT_FALSE(d->Port().soft);
    EXPECT_FALSE(d->Port().dtr);
    EXPECT_FALSE(d->Port().rts);
    EXPECT_FALSE(settings_.hard);  // what Create gave the port of the fixture's device
}

TEST_F(Dp25Line, HelloIsCommand45WithEmptyData) {
    const std::string request = B({0x01, 0x24, 0x20, 0x2D, 0x05, 0x30, 0x30, 0x37, 0x36, 0x03});
    line_->Add(request, {Answer(0x20, 0x2D, "", kQuiet)});
    EXPECT_TRUE(device_->Hello());
    EXPECT_EQ(line_->written, request);
    EXPECT_EQ(device_->nError, 0);
    EXPECT_EQ(device_->cRet, "");
    EXPECT_EQ(device_->cReg, kQuiet);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Dp25Line, StatusRequestIsTheWorkedExample) {
    line_->Add(B({0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03}), {Answer(0x20, 0x4A, "", kQuiet)});
    EXPECT_TRUE(device_->Message("74", "X"));
    Sent();
}

struct StatusCase {
    std::vector<int> status;
    int code;
    const char* text;
};

TEST_F(Dp25Line, StatusTableFirstConditionWins) {
    const std::vector<StatusCase> cases = {
        {{0x80, 0x80, 0x80, 0x80, 0x86, 0x9A}, 0, ""},
        {{0x80, 0x80, 0x81, 0x80, 0x86, 0x9A}, 30, "Nema papira"},
        {{0x80, 0x80, 0x85, 0x80, 0x86, 0x9A}, 30, "Nema papira"},  // bit 2 of byte 2 plays no part
        {{0x80, 0x80, 0x84, 0x80, 0x86, 0x9A}, 0, ""},
        {{0x80, 0x80, 0x80, 0x80, 0x84, 0x9A}, 51, "PIB nije zadat"},
        {{0x80, 0x80, 0x80, 0x80, 0x82, 0x9A}, 52, "IBFM nije zadat"},
        {{0x80, 0x80, 0x80, 0x80, 0x96, 0x9A}, 54, "FM popunjena"},
        {{0x80, 0x80, 0x80, 0x80, 0x86, 0x98}, 61, "FM nije formatirana"},
        {{0x80, 0x80, 0x80, 0x80, 0x86, 0x92}, 63, "\xE6tampac nije u fiskalnom modu"},
        {{0x80, 0x80, 0x80, 0x80, 0x86, 0x8A}, 64, "Poreske stope nisu zadate"},
        {{0x80, 0x80, 0x80, 0x80, 0x86, 0x9B}, 60, "FM u re\xA7imu READONLY"},
        {{0x81, 0x80, 0x81, 0x80, 0x86, 0x9A}, 10, "Sintaksna gre\xE7ka"},  // 10 before 30
        {{0x82, 0x80, 0x80, 0x80, 0x86, 0x9A}, 11, "Neispravna komanda"},
        // A display the DP25 does not need rides on its answers: no condition.
        {{0x88, 0x80, 0x80, 0x80, 0x86, 0x9A}, 0, ""},
        {{0x80, 0x81, 0x80, 0x80, 0x86, 0x9A}, 20, "Preveliki iznos"},
        {{0x80, 0x82, 0x80, 0x80, 0x86, 0x9A}, 21, "Komanda nije dozvoljena u zadatom fiskalnom modu"},
        {{0x80, 0x80, 0x80, 0x80, 0x87, 0x9A}, 50, "Gre\xE7ka pri upisu podataka u FM"},
        {{0x80, 0x80, 0x80, 0xFF, 0x86, 0x9A}, 0, ""},  // byte 3 is never tested
        {{0xF0, 0xFC, 0xFE, 0x00, 0xEE, 0xFE}, 0, ""},  // nor the other bits outside the table
    };
    // The paper out is a state the driver waits out: a notice that does
    // not hold the work, told once while it lasts.
    bool paperTold = false;
    for (const StatusCase& c : cases) {
        std::string status;
        for (int b : c.status) status += static_cast<char>(b);
        SCOPED_TRACE(Hex(status));
        boxes_->Clear();
        const int seq = NextSeq();
        line_->Add(Request(seq, 74, "X"), {Answer(seq, 74, "", status)});
        EXPECT_EQ(device_->Message("74", "X"), c.code == 0);
        EXPECT_EQ(device_->nErrSub, c.code);
        EXPECT_EQ(device_->nError, c.code == 0 ? 0 : 51);
        EXPECT_EQ(device_->cReg, status);  // the answer's status stays for the caller
        const auto boxes = boxes_->Boxes();
        if (c.code == 0 || (c.code == 30 && paperTold)) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Fiskalni printer:\r\n(" + std::to_string(c.code) + ") " + c.text);
            EXPECT_EQ(boxes[0].title, kTitle);
            EXPECT_EQ(boxes[0].wait, c.code != 30);
        }
        paperTold = paperTold || c.code == 30;
    }
}

TEST_F(Dp25Line, SilenceEndsAfter100sWithOneRequestAndItsBox) {
    line_->Add(Request(32, 74, "X"), {});
    const MonoTime start = clock_->Mono();
    EXPECT_FALSE(device_->Message("74", "X"));
    const auto waited = std::chrono::duration_cast<Millis>(clock_->Mono() - start).count();
    EXPECT_GE(waited, 100000);
    EXPECT_LT(waited, 101000);
    EXPECT_EQ(line_->writes.size(), 1u);  // sent once: no resend
    EXPECT_EQ(device_->nError, 31);
    EXPECT_EQ(device_->nErrSub, 0);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "Ure\xD0" "aj se ne odaziva");
    EXPECT_EQ(boxes_->Boxes()[0].title, kTitle);
    // The next exchange takes the next number.
    line_->Add(Request(33, 74, "X"), {Answer(33, 74, "", kQuiet)});
    EXPECT_TRUE(device_->Message("74", "X"));
}

TEST_F(Dp25Line, DamagedAnswerIsReportedAsDamageWithoutStatusTests) {
    // A wrong checksum on an answer whose status would read "PIB nije zadat"
    // once emptied: the box names the damage.
    std::string a = Answer(32, 74, "", kQuiet);
    a[a.size() - 2] ^= 0x01;
    line_->Add(Request(32, 74, "X"), {a});
    EXPECT_FALSE(device_->Message("74", "X"));
    EXPECT_EQ(device_->nError, 41);
    EXPECT_EQ(device_->nErrSub, 0);
    EXPECT_EQ(device_->cReg, "");
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "\xAC" "eksum primljene poruke nije ispravan");
}

TEST_F(Dp25Line, StatusBytesHoldingControlValuesAreStatus) {
    // Byte 3 may carry 03, 15h or 16h: it is status, not ETX, NAK or filler.
    for (int b : {0x03, 0x15, 0x16}) {
        SCOPED_TRACE(b);
        const std::string status = B({0x80, 0x80, 0x80, b, 0x86, 0x9A});
        const int seq = NextSeq();
        line_->Add(Request(seq, 74, "X"), {Answer(seq, 74, "P", status)});
        EXPECT_TRUE(device_->Message("74", "X"));
        EXPECT_EQ(device_->cReg, status);
    }
}

TEST_F(Dp25Line, FillerIsDroppedWhereverItStandsOutsideTheStatus) {
    // SYN after every byte of the answer but the 04 and the status bytes
    // (those are taken as they stand).
    const std::string a = Answer(32, 74, "P,1", kQuiet);
    std::string filled;
    for (size_t i = 0; i < a.size(); ++i) {
        filled += a[i];
        const bool status = i + 13 >= a.size() && i + 8 <= a.size();
        if (!status && i + 1 < a.size()) filled += '\x16';
    }
    line_->Add(Request(32, 74, "X"), {filled});
    EXPECT_TRUE(device_->Message("74", "X"));
    EXPECT_EQ(device_->cRet, "P,1");
    EXPECT_EQ(device_->cReg, kQuiet);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Dp25Line, OpenTwiceAndCloseTwice) {
    EXPECT_FALSE(device_->Open());
    EXPECT_EQ(device_->nError, 11);
    EXPECT_TRUE(device_->lConnected);
    EXPECT_TRUE(device_->Close());
    EXPECT_FALSE(device_->Close());
    EXPECT_EQ(device_->nError, 21);
    ASSERT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "COM port je ve\x86 otvoren");
    EXPECT_EQ(boxes_->Boxes()[1].title, kTitle);
    EXPECT_TRUE(device_->Open());
}

}  // namespace
}  // namespace tervan::dp25test
