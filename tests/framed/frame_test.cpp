// The framed exchange byte for byte on a scripted line.
#include "framed_fixture.h"

#include "drivers/framed/framed_frame.h"

namespace tervan::framedtest {
namespace {

using Fp550Line = OnScriptedLine<TFp550>;
using Gp550Line = OnScriptedLine<TGp550>;

TEST_F(Fp550Line, StatusRequestAndItsAnswerAreTheWorkedExample) {
    const std::string request = B({0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03});
    const std::string answer =
        B({0x01, 0x2B, 0x20, 0x4A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x05, 0x30, 0x30, 0x3D, 0x38, 0x03});
    line_->Add(request, {answer});
    EXPECT_TRUE(device_->Hello());
    EXPECT_EQ(line_->written, request);
    EXPECT_TRUE(line_->mismatches.empty());
    EXPECT_EQ(device_->nError, 0);
    EXPECT_EQ(device_->cRet, "");
    EXPECT_EQ(device_->cReg, kNoCondition);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(Fp550Line, EmptyDataFrame) {
    line_->Add("", {Answer(32, 106, "")});
    EXPECT_TRUE(device_->Message("106"));
    // LEN 24h, and the checksum covers LEN, SEQ, CMD and 05: 24+20+6A+05 = B3.
    EXPECT_EQ(line_->written, B({0x01, 0x24, 0x20, 0x6A, 0x05, 0x30, 0x30, 0x3B, 0x33, 0x03}));
}

TEST_F(Gp550Line, SequenceNumbersRunFrom32To127AndWrap) {
    std::vector<int> seqs;
    for (int i = 0; i < 97; ++i) {
        const int seq = 32 + i % 96;
        line_->Add(Request(seq, 74, "X"), {Answer(seq, 74, "")});
        ASSERT_TRUE(device_->Message("74", "X")) << i;
        seqs.push_back(static_cast<unsigned char>(line_->writes.back()[2]));
    }
    EXPECT_EQ(seqs.front(), 32);
    EXPECT_EQ(seqs[95], 127);
    EXPECT_EQ(seqs[96], 32);
    EXPECT_TRUE(line_->mismatches.empty());
    // Closing and opening the port does not start them again.
    ASSERT_TRUE(device_->Close());
    ASSERT_TRUE(device_->Open());
    line_->Add(Request(33, 74, "X"), {Answer(33, 74, "")});
    EXPECT_TRUE(device_->Message("74", "X"));
    EXPECT_TRUE(line_->mismatches.empty());
}

// How the answer arrives, and what the exchange makes of it.
struct Arrival {
    const char* what;
    std::vector<std::string> reads;  // the answer to SEQ 32, CMD 74
    int error;                       // nError afterwards
    std::string data;                // cRet when accepted
};

class Arrivals : public Gp550Line, public ::testing::WithParamInterface<int> {};

const std::string kData = "P,100.50,20,0";

std::vector<Arrival> ArrivalTable() {
    const std::string a = Answer(32, 74, kData);
    std::string synInside = a;
    synInside.insert(6, "\x16\x16");                    // inside the data
    synInside.insert(synInside.size() - 3, "\x16");     // inside the checksum
    std::string badSum = a;
    badSum[badSum.size() - 2] ^= 0x01;
    // The separator before the status is not 04, the checksum fits the bytes sent.
    std::string body = a.substr(1, a.size() - 6);
    body[body.size() - 8] = 0x14;
    const std::string badFrame = "\x01" + body + Sum4(body) + "\x03";
    std::string bothBad = a;
    bothBad[a.size() - 6] = 0x06;                       // the 05 after the status
    std::vector<Arrival> t = {
        {"whole", {a}, 0, kData},
        {"SYN filler before it", {"\x16\x16\x16", "", "\x16" + a}, 0, kData},
        {"SYN filler inside it", {synInside}, 0, kData},
        {"in pieces", {a.substr(0, 1), "", a.substr(1, 5), a.substr(6, 9), "", a.substr(15)}, 0, kData},
        {"stray bytes before the 01", {"\x03\x41\x42", a}, 0, kData},
        {"bytes behind the 03", {a + "\x01\x02"}, 0, kData},
        {"an answer to another request first", {Answer(31, 74, "old"), a}, 0, kData},
        {"an answer to another command first", {Answer(32, 99, "other") + a}, 0, kData},
        {"NAK", {"\x15"}, 32, ""},
        {"NAK with an answer behind it", {"\x15" + a}, 32, ""},
        {"checksum wrong", {badSum}, 41, ""},
        {"framing wrong", {badFrame}, 42, ""},
        {"framing and checksum wrong", {bothBad}, 43, ""},
        {"cut short before the status", {a.substr(0, 8) + "\x03"}, 43, ""},
    };
    return t;
}

TEST_P(Arrivals, AnswerFollowsTheFrame) {
    const Arrival arrival = ArrivalTable()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(arrival.what);
    device_->cRet = "before";
    // A spoiled answer or a NAK is asked for again with the very same
    // frame; here the device's repeats come as spoiled, or NAK'd again.
    const int sent = arrival.error > 40 || arrival.error == 32 ? 3 : 1;
    for (int i = 0; i < sent; ++i) line_->Add(Request(32, 74, "X"), arrival.reads);
    EXPECT_EQ(device_->Message("74", "X"), arrival.error == 0);
    EXPECT_EQ(line_->writes.size(), static_cast<size_t>(sent));
    EXPECT_TRUE(line_->mismatches.empty());
    EXPECT_EQ(device_->nError, arrival.error);
    if (arrival.error == 0 || arrival.error > 40) {
        EXPECT_EQ(device_->cRet, arrival.data);
    } else {
        EXPECT_EQ(device_->cRet, "before");  // untouched by a refusal
    }
    EXPECT_EQ(boxes_->Boxes().size(), arrival.error == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Arrivals, ::testing::Range(0, static_cast<int>(ArrivalTable().size())));

TEST_F(Gp550Line, StatusBytesMayHoldControlValues) {
    // Byte 3 is never tested: 03, 15h and 16h there are status, not ETX, NAK or filler.
    for (int b : {0x03, 0x15, 0x16}) {
        SCOPED_TRACE(b);
        const std::string status = B({0, 0, 0, b, 0, 0x3A});
        const int seq = device_->nSEQ + 1;
        line_->Add(Request(seq, 74, "X"), {Answer(seq, 74, "D", status)});
        EXPECT_TRUE(device_->Message("74", "X"));
        EXPECT_EQ(device_->cReg, status);
        EXPECT_EQ(device_->cRet, "D");
    }
    // A 16h in byte 0 is a status: bits 1, 2 and 4, the first of them "Neispravna komanda".
    line_->Add("", {Answer(device_->nSEQ + 1, 74, "", B({0x16, 0, 0, 0, 0, 0x3A}))});
    EXPECT_FALSE(device_->Message("74", "X"));
    EXPECT_EQ(device_->nError, 51);
    EXPECT_EQ(device_->nErrSub, 11);
}

TEST_F(Gp550Line, StaleBytesAreDroppedBeforeTheRequest) {
    line_->Pending({Answer(32, 74, "stale"), "\x15"});
    line_->Add(Request(32, 74, "X"), {"", Answer(32, 74, "fresh")});
    EXPECT_TRUE(device_->Message("74", "X"));
    EXPECT_EQ(device_->cRet, "fresh");
}

TEST_F(Gp550Line, DataLongerThanAFrameHoldsIsNotSent) {
    EXPECT_FALSE(device_->Message("42", std::string(220, 'A')));
    EXPECT_EQ(device_->nError, 33);
    EXPECT_TRUE(line_->written.empty());
    EXPECT_EQ(device_->nSEQ, 31);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    // 219 bytes still fit: LEN is FFh.
    line_->Add("", {Answer(32, 42, "")});
    EXPECT_TRUE(device_->Message("42", std::string(219, 'A')));
    EXPECT_EQ(static_cast<unsigned char>(line_->written[1]), 0xFF);
}

TEST_F(Gp550Line, SilenceEndsAfterHundredSecondsWithoutResend) {
    device_->cRet = "kept";
    line_->Add(Request(32, 74, "X"), {});
    const MonoTime start = clock_->Mono();
    EXPECT_FALSE(device_->Message("74", "X"));
    EXPECT_EQ(device_->nError, 31);
    EXPECT_GE(Since(start), 100000);
    EXPECT_LT(Since(start), 100100);
    EXPECT_EQ(line_->writes.size(), 1u);
    EXPECT_EQ(device_->cBuffer, "");
    EXPECT_EQ(device_->cRet, "kept");
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "Ure\xD0" "aj se ne odaziva");
    EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [TGp550:ErrDisplay]");
    EXPECT_EQ(boxes_->Boxes()[0].kind, BoxKind::Alert);
}

TEST_F(Fp550Line, SilenceResendsTheSameFrameAFewTimes) {
    line_->Add(Request(32, 74, "X"), {});
    line_->Add(Request(32, 74, "X"), {});
    line_->Add(Request(32, 74, "X"), {});
    const MonoTime start = clock_->Mono();
    EXPECT_FALSE(device_->Message("74", "X"));
    EXPECT_EQ(device_->nError, 31);
    EXPECT_EQ(line_->writes.size(), 3u);
    EXPECT_TRUE(line_->mismatches.empty());
    EXPECT_LT(Since(start), 3 * 5000 + 100);
    EXPECT_TRUE(device_->lConnected);
    // One box for the silence, once the resends are given up.
    const auto boxes = boxes_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].title, "Gre\xE7ka [TFp550:74]");
    EXPECT_EQ(boxes[0].text.rfind("(31) Veza sa Va\xE7im fiskalnim ure\xD0" "ajem je u prekidu !\r\n\r\n", 0), 0u);
}

TEST_F(Fp550Line, AnAnswerToTheResentFrameIsTaken) {
    line_->Add(Request(32, 70, "+25.50"), {});
    line_->Add(Request(32, 70, "+25.50"), {"\x16", Answer(32, 70, "P,150000,20000,5000")});
    EXPECT_TRUE(device_->Message("70", "+25.50"));
    EXPECT_EQ(device_->cRet, "P,150000,20000,5000");
    EXPECT_EQ(boxes_->Boxes().size(), 0u);  // a time-out the resend made good shows nothing
    // The next request goes on with the next number.
    line_->Add(Request(33, 74, "X"), {Answer(33, 74, "")});
    EXPECT_TRUE(device_->Message("74", "X"));
    EXPECT_TRUE(line_->mismatches.empty());
}

// A spoiled answer (checksum or framing wrong) is asked for again at once
// with the very same frame, on the port as it is: the device answers the
// repeat without carrying the request out twice.  Made good by the repeat
// it shows nothing, and the next request takes the next number.
TEST_F(Gp550Line, ASpoiledAnswerIsAskedForAgainWithTheSameFrame) {
    const std::string whole = Answer(32, 69, "12,45050,0,45050,0,0,0,0,0,0,0");
    std::string badSum = whole;
    badSum[6] ^= 0x01;
    std::string badFrame = whole;
    badFrame[whole.size() - 6] = 0x06;  // the 05 after the status
    int seq = 32;
    for (const std::string& spoiled : {badSum, badFrame}) {
        SCOPED_TRACE(seq);
        const std::string answer = Answer(seq, 69, "12,45050,0,45050,0,0,0,0,0,0,0");
        std::string bent = spoiled;
        bent[2] = static_cast<char>(seq);
        line_->Add(Request(seq, 69, "0A"), {bent});
        line_->Add(Request(seq, 69, "0A"), {answer});
        const std::size_t before = line_->writes.size();
        const int connects = line_->connects;
        EXPECT_TRUE(device_->Message("69", "0A"));
        EXPECT_EQ(device_->cRet, "12,45050,0,45050,0,0,0,0,0,0,0");
        EXPECT_EQ(line_->writes.size(), before + 2);
        EXPECT_EQ(line_->connects, connects);  // the port was not closed for it
        ++seq;
    }
    EXPECT_TRUE(line_->mismatches.empty());
    EXPECT_TRUE(boxes_->Boxes().empty());
    line_->Add(Request(seq, 74, "X"), {Answer(seq, 74, "")});
    EXPECT_TRUE(device_->Message("74", "X"));
    EXPECT_TRUE(line_->mismatches.empty());
}

// On the FP550 a repeat met by silence is resent as any lost answer.
TEST_F(Fp550Line, ASpoiledAnswerThenSilenceIsResent) {
    std::string badSum = Answer(32, 56, "");
    badSum[badSum.size() - 2] ^= 0x01;
    line_->Add(Request(32, 56, ""), {badSum});
    line_->Add(Request(32, 56, ""), {});
    line_->Add(Request(32, 56, ""), {Answer(32, 56, "7")});
    EXPECT_TRUE(device_->Message("56"));
    EXPECT_EQ(device_->cRet, "7");
    EXPECT_EQ(line_->writes.size(), 3u);
    EXPECT_TRUE(line_->mismatches.empty());
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// A port that cannot be opened again ends the resends, the answer lost (the
// device may have carried the request out); it is not left closed: the next
// exchange opens it again.
TEST_F(Fp550Line, AResendEndsWhenThePortCannotBeReopened) {
    line_->Add(Request(32, 74, "X"), {});
    line_->connectOk = false;
    EXPECT_FALSE(device_->Message("74", "X"));
    EXPECT_EQ(line_->writes.size(), 1u);
    EXPECT_TRUE(device_->lConnected);
    EXPECT_EQ(device_->nError, 31);
    line_->connectOk = true;
    line_->Add(Request(33, 74, "X"), {Answer(33, 74, "")});
    EXPECT_TRUE(device_->Message("74", "X"));
    EXPECT_EQ(line_->writes.size(), 2u);
    EXPECT_TRUE(line_->mismatches.empty());
}

TEST_F(Fp550Line, StatusConditionShowsTheDeviceText) {
    line_->Add("", {Answer(32, 74, "", B({0, 0, 1, 0, 0, 0x3A}))});
    EXPECT_FALSE(device_->Message("74", "X"));
    EXPECT_EQ(device_->nError, 51);
    EXPECT_EQ(device_->nErrSub, 30);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "(51) Fiskalni printer:\r\n(30) Nema papira");
    EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [TFp550:74]");
    // The answer's data and status are kept although the exchange failed.
    EXPECT_TRUE(device_->Status(2, 0));
}

TEST(StatusDecoding, FirstConditionInTableOrderWins) {
    struct Case {
        std::string status;
        int code;
    } cases[] = {
        {B({0x08, 0, 0x01, 0, 0, 0x3A}), 13},  // display before paper
        {B({0, 0x04, 0, 0, 0, 0x3A}), 22},
        {B({0, 0, 0x02, 0, 0, 0x3A}), 0},      // little paper is no condition
        {B({0, 0, 0x04, 0, 0, 0x3A}), 32},
        {B({0, 0, 0, 0xFF, 0x08, 0x3A}), 0},   // byte 3 and byte 4 bit 3 are not tested
        {B({0, 0, 0, 0, 0x10, 0x3A}), 54},
        {B({0, 0, 0, 0, 0, 0x38}), 61},        // bit 1 of byte 5 clear
        {B({0, 0, 0, 0, 0, 0x00}), 61},
        {B({0, 0, 0, 0, 0, 0x32}), 63},
        {B({0, 0, 0, 0, 0, 0x3E}), 62},
        {"", 61},                              // no status at all reads as all clear
    };
    for (const Case& c : cases) EXPECT_EQ(framed::DecodeStatus(c.status), c.code) << c.code;
    EXPECT_STREQ(framed::StatusText(22), "Operativna memorija nulirana");
    EXPECT_STREQ(framed::StatusText(53), "Preostalo je manje od 50 upisa u FM");
    EXPECT_STREQ(framed::StatusText(99), "");
}

TEST_F(Gp550Line, PortErrorsAreShownWithoutACommand) {
    EXPECT_FALSE(device_->Open());
    EXPECT_EQ(device_->nError, 11);
    EXPECT_TRUE(device_->Close());
    EXPECT_FALSE(device_->Close());
    EXPECT_EQ(device_->nError, 21);
    const auto boxes = boxes_->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "COM port je ve\x86 otvoren");
    EXPECT_EQ(boxes[1].text, "COM port nije otvoren");
    EXPECT_EQ(boxes[1].title, "Gre\xE7ka [TGp550:ErrDisplay]");
}

TEST_F(Fp550Line, PortErrorTitleHasNothingAfterTheColon) {
    EXPECT_FALSE(device_->Open());
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "(11) COM port je ve\x86 otvoren");
    EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [TFp550:]");
}

}  // namespace
}  // namespace tervan::framedtest
