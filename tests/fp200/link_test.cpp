// What the FP200 changes on the wire, byte for byte on a scripted line: the
// port settings, the status map, the sale line, the payments and the 110
// read when a receipt opens.
#include "framed/framed_fixture.h"

#include "drivers/geneko/fp200.h"

namespace tervan::framedtest {
namespace {

// The using lines open members that Probe leaves closed. Nothing is overridden, so the tests drive
// the behaviour of TFp200 itself.
class Fp200Probe : public Probe<TFp200> {
public:
    using Probe<TFp200>::Probe;
    using FramedDriver::GetStatus;
    using FramedDriver::TrsHdr;
    using FramedDriver::Port;
    using TFp200::deviceNumber_;
};

// OnScriptedLine builds a plain Probe<Model>, which does not open TrsHdr or deviceNumber_, so this
// fixture repeats its set-up around Fp200Probe.
class Fp200Line : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<FakeClock>();
        prev_ = Clock::Set(clock_);
        device_ = std::make_shared<Fp200Probe>();
        // The maker must be set before Open needs a port. The returned link owns the line; line_
        // only borrows it for scripting and for reading what was written, so it is valid only
        // while that link lives.
        device_->SetPortMaker([this](const PortSettings&) {
            auto l = std::make_unique<test::ScriptedLine>();
            line_ = l.get();
            return PortLink{std::move(l), {}};
        });
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }
    // The device is destroyed while the fake clock is still installed, so its shutdown never runs
    // on the restored one.
    void TearDown() override {
        device_->Destroy();
        Clock::Set(prev_);
    }
    // Scripts requests (each answered with `reply`) that must go out in this order.
    void Expect(const std::vector<std::pair<int, std::string>>& sent, const std::string& reply = "P") {
        for (const auto& [cmd, data] : sent) {
            // Follows the driver's numbering: 31 gives 32, 126 gives 127, and 127 wraps to 32. A
            // test that scripts a frame by hand must advance seq_ the same way, or the frames
            // after it no longer match.
            seq_ = seq_ + 1 > 127 ? 32 : seq_ + 1;
            line_->Add(Request(seq_, cmd, data), {Answer(seq_, cmd, reply)});
        }
    }

    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prev_;
    std::shared_ptr<Fp200Probe> device_;
    test::ScriptedLine* line_ = nullptr;
    int seq_ = 31;
    ScopedRecorder boxes_;
};

TEST(Fp200Class, DefaultsAndSerialSettings) {
    TFp200 plain;
    const PortSettings& s = static_cast<const FramedDriver&>(plain).Port();
    EXPECT_EQ(s.port, "1");
    EXPECT_EQ(s.baud, 19200);
    EXPECT_EQ(s.parity, 'N');
    EXPECT_EQ(s.data, 8);
    EXPECT_EQ(s.stop, 1);
    EXPECT_FALSE(s.hard);
    EXPECT_FALSE(s.soft || s.dtr || s.rts);
    EXPECT_EQ(plain.ClassName(), "TFp200");
    EXPECT_FALSE(plain.lConnected);

    // The given port and baud replace the defaults 1 and 19200, while a true third argument still
    // leaves hard false.
    TFp200 given(Value(3), Value(9600), Value(true), Value("SIFRA NAZIV"));
    const PortSettings& g = static_cast<const FramedDriver&>(given).Port();
    EXPECT_EQ(g.port, "3");
    EXPECT_EQ(g.baud, 9600);
    EXPECT_FALSE(g.hard);
}

TEST_F(Fp200Line, FirstRequestsAreTheWorkedExamples) {
    // Written as raw bytes so that the check does not lean on Request. LEN is 36 plus one data
    // byte, 25h, and the checksum is 25+20+4A+58+05 = ECh, sent as 30 30 3E 3C.
    const std::string status = B({0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03});
    const std::string counters = B({0x01, 0x24, 0x21, 0x6E, 0x05, 0x30, 0x30, 0x3B, 0x38, 0x03});
    line_->Add(status, {Answer(32, 74, "")});
    line_->Add(counters, {Answer(33, 110, "0,0,0,0,1")});
    EXPECT_TRUE(device_->Hello());
    EXPECT_TRUE(device_->Message("110"));
    EXPECT_EQ(line_->written, status + counters);
}

// Status bytes of an answer and what the FP200 makes of them.
struct StatusCase {
    const char* what;
    std::vector<int> status;
    int code;  // nErrSub, 0: accepted
};

TEST_F(Fp200Line, StatusMapOfTheFp200) {
    // In the last byte a clear bit is the condition: 3Ah raises nothing, 38h lacks bit 1, 32h
    // lacks bit 3 (63) and 1Ah lacks bit 5 (65). Where two conditions hold at once, the one in the
    // earlier byte is reported, as 10h in byte 1 gives 24 although byte 5 is 38h.
    const std::vector<StatusCase> cases = {
        {"healthy", {0, 0, 0, 0, 0, 0x3A}, 0},
        {"byte 0 bit 0 alone raises nothing", {0x01, 0, 0, 0, 0, 0x3A}, 0},
        {"invalid command before paper out", {0x02, 0, 0x01, 0, 0, 0x3A}, 11},
        {"RAM change before FM formatted", {0, 0x10, 0, 0, 0, 0x38}, 24},
        {"operating memory cleared", {0, 0x04, 0, 0, 0, 0x3A}, 22},
        {"serial numbers not programmed", {0, 0, 0, 0, 0, 0x1A}, 65},
        {"no paper on the control strip", {0, 0, 0x04, 0, 0, 0x3A}, 32},
        {"fiscal memory full", {0, 0, 0, 0, 0x10, 0x3A}, 54},
        {"not in fiscal mode", {0, 0, 0, 0, 0, 0x32}, 63},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string st;
        // B takes only an initializer list, so the vector is packed by hand.
        for (int b : c.status) st += static_cast<char>(b);
        seq_ = seq_ + 1 > 127 ? 32 : seq_ + 1;
        line_->Add(Request(seq_, 74, "X"), {Answer(seq_, 74, "", st)});
        EXPECT_EQ(device_->GetStatus(), c.code == 0);
        EXPECT_EQ(device_->nErrSub, c.code);
        // nError is 51 for each refused status; only nErrSub tells the conditions apart.
        EXPECT_EQ(device_->nError, c.code == 0 ? 0 : 51);
    }
    EXPECT_TRUE(line_->mismatches.empty());
}

// Bit 2 of byte 1 gives code 22, and the box shows that sub-code, not the 51 held in nError.
TEST_F(Fp200Line, OperatingMemoryClearedIsShownWithItsText) {
    line_->Add(Request(32, 74, "X"), {Answer(32, 74, "", B({0, 0x04, 0, 0, 0, 0x3A}))});
    EXPECT_FALSE(device_->Hello());
    const auto boxes = boxes_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Fiskalni printer:\r\n(22) Operativna memorija nulirana");
    EXPECT_EQ(boxes[0].title, "Gre\xE7ka [TFp200:ErrDisplay]");
}

TEST_F(Fp200Line, SaleLinesUseCommand58WithASign) {
    struct LineCase {
        double quantity;
        std::vector<std::string> data;
    };
    // The sign follows the quantity, and a quantity of 1 is left out. 2.5 goes out as one request,
    // but 12.5 is split into 12 and 0.500, and -12.345 into 12 and 0.345, both parts with the
    // minus. Zero and 100000 send nothing and do not end as Done.
    const std::vector<LineCase> cases = {
        {1, {"S+7"}},          {2.5, {"S+7*2.500"}},          {0.25, {"S+7*0.250"}},
        {10, {"S+7*10"}},      {12.5, {"S+7*12", "S+7*0.500"}}, {-1, {"S-7"}},
        {-12.345, {"S-7*12", "S-7*0.345"}}, {99999.999, {"S+7*99999", "S+7*0.999"}},
        {100000, {}},          {0, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.quantity);
        // The line keeps the writes of earlier cases, so only the difference belongs to this one.
        const std::size_t before = line_->writes.size();
        for (const auto& d : c.data) Expect({{58, d}});
        EXPECT_EQ(device_->TrsLine(Value(7), Value::Number(c.quantity, 3)) == Outcome::Done, !c.data.empty());
        EXPECT_EQ(line_->writes.size() - before, c.data.size());
    }
    EXPECT_TRUE(line_->mismatches.empty());
}

// Status byte 0 with bit 1 set refuses the 12. Sending the 0.500 after that would leave a sale of
// half a unit on the receipt without its whole part.
TEST_F(Fp200Line, ARefusedFirstPartSendsNoSecond) {
    seq_ = 32;
    line_->Add(Request(32, 58, "S+7*12"), {Answer(32, 58, "F", B({0x02, 0, 0, 0, 0, 0x3A}))});
    EXPECT_NE(device_->TrsLine(Value(7), Value::Number(12.5, 1)), Outcome::Done);
    EXPECT_EQ(line_->writes.size(), 1u);
}

TEST_F(Fp200Line, PaymentsCarryTheirSign) {
    // The arguments go out in reverse: the third as D, the second as C, the first as P, each with
    // a sign and two decimals, and 56 follows the last payment.
    Expect({{53, "D-20.50"}, {53, "C+5.00"}, {53, "P+150.00"}, {56, ""}});
    EXPECT_TRUE(device_->TrsEnd(Value(150), Value(5), Value::Number(-20.5, 1)));
    EXPECT_TRUE(line_->mismatches.empty());
    EXPECT_EQ(line_->writes.size(), 4u);
}

// The fifth field of 110 read when a receipt opens, whatever the answer holds.
TEST_F(Fp200Line, ReceiptOpeningReadsTheDeviceNumberFrom110) {
    struct Case {
        const char* what;
        std::string answer110;  // "" : 110 refused
        std::string number;
    };
    // One device runs all the cases in turn, so the "0" after 18 also shows that an earlier
    // receipt's number is not carried over. A single blank stands for an accepted answer without
    // data, since "" already means refused.
    const std::vector<Case> cases = {
        {"five fields", "1200,0,300,0,17", "17"},
        {"more fields", "1200,0,300,0,18,0", "18"},
        {"four fields", "1200,0,300,0", "0"},
        {"empty answer", " ", "0"},
        {"refused", "", "0"},
        {"fifth field text", "1,2,3,4,x", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expect({{106, ""}});
        seq_ = seq_ + 1 > 127 ? 32 : seq_ + 1;
        if (c.answer110.empty())
            line_->Add(Request(seq_, 110, ""), {Answer(seq_, 110, "", B({0x02, 0, 0, 0, 0, 0x3A}))});
        else
            line_->Add(Request(seq_, 110, ""), {Answer(seq_, 110, c.answer110 == " " ? "" : c.answer110)});
        // 48 is expected even after a refused 110: a missing number does not stop the receipt from
        // opening.
        Expect({{48, "1;7351,1"}});
        EXPECT_EQ(device_->TrsHdr(), Outcome::Done);
        EXPECT_EQ(device_->deviceNumber_, c.number);
    }
    EXPECT_TRUE(line_->mismatches.empty());
}

}  // namespace
}  // namespace tervan::framedtest
