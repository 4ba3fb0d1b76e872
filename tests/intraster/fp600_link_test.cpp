// The FP600 on a scripted line, byte for byte: its serial settings, its own
// order of status tests, the sale and payment frames, the header texts and
// the clock that is set only when the device says it is unset.
#include "drivers/intraster/fp600.h"
#include "framed/framed_fixture.h"

namespace tervan::fp600test {
namespace {

using framedtest::Answer;
using framedtest::B;
using framedtest::kNoCondition;
using framedtest::Request;

// The FP600 with the steps under test in reach.
class Fp600Open : public TFp600 {
public:
    using TFp600::TFp600;
    using FramedDriver::CpLen;
    using TFp600::SetAdv;
};

class Fp600Line : public framedtest::OnScriptedLine<Fp600Open> {
protected:
    // Scripts the requests, each answered with its data and status, in order.
    struct Ex {
        int cmd;
        std::string data;
        std::string answer = "";
        std::string status = kNoCondition;
    };
    void Expect(const std::vector<Ex>& exchanges) {
        int seq = device_->nSEQ + static_cast<int>(pending_);
        for (const Ex& e : exchanges) {
            seq = seq + 1 > 127 ? 32 : seq + 1;
            line_->Add(Request(seq, e.cmd, e.data), {Answer(seq, e.cmd, e.answer, e.status)});
            ++pending_;
        }
    }
    // True when exactly the scripted requests went out.
    void Sent() {
        EXPECT_TRUE(line_->Done()) << "requests not sent";
        EXPECT_TRUE(line_->mismatches.empty()) << "unexpected request";
        pending_ = 0;
    }
    std::string K(const std::string& line) { return device_->Exec(Value(0), "K", line); }

    std::size_t pending_ = 0;
};

TEST_F(Fp600Line, SerialSettingsAndNameWidth) {
    EXPECT_EQ(device_->Port().baud, 57600);
    EXPECT_FALSE(device_->Port().hard);
    EXPECT_EQ(device_->Port().port, "1");
    EXPECT_EQ(device_->CpLen, 30);
    Fp600Open given(Value(3), Value(9600));
    EXPECT_EQ(given.Port().port, "3");
    EXPECT_EQ(given.Port().baud, 9600);
    EXPECT_FALSE(given.Port().hard);
}

TEST_F(Fp600Line, StatusTestedInTheFp600sOrder) {
    const struct {
        std::string status;
        int code;  // 0: accepted
    } cases[] = {
        {kNoCondition, 0},
        {B({0, 0x04, 0, 0, 0, 0x3A}), 0},           // byte 1 bit 2 means nothing
        {B({0, 0, 0, 0xFF, 0, 0x3A}), 0},           // nor does byte 3
        {B({0xC0, 0xC0, 0xFA, 0, 0xEA, 0xFA}), 0},  // nor bits 6 and 7, 2.1, 2.3-2.7, 4.1, 4.3, 4.5
        {B({0x01, 0, 0x01, 0, 0, 0x3A}), 10},       // the first row that holds wins
        {B({0x10, 0, 0, 0, 0, 0x3A}), 14},
        {B({0, 0x10, 0, 0, 0, 0x38}), 24},  // 1.4 before 5.1 clear
        {B({0, 0x20, 0, 0, 0, 0x3A}), 25},
        {B({0, 0, 0x04, 0, 0, 0x3A}), 32},
        {B({0, 0, 0, 0, 0x04, 0x3A}), 52},
        {B({0, 0, 0, 0, 0, 0x3E}), 0},  // a failed last daily report rides on the answers
        {B({0, 0, 0x01, 0, 0, 0x3E}), 30},  // and hides no condition behind it
        {B({0, 0, 0, 0, 0, 0x32}), 63},
        {B({0, 0, 0, 0, 0, 0x1A}), 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Expect({{74, "X", "", c.status}});
        EXPECT_EQ(device_->Hello(), c.code == 0);
        EXPECT_EQ(device_->nErrSub, c.code);
        Sent();
    }
    ASSERT_FALSE(boxes_->Boxes().empty());
    EXPECT_EQ(boxes_->Boxes().back().title, "Gre\xE7ka [TFp600:ErrDisplay]");
    EXPECT_EQ(boxes_->Boxes().back().text,
              "Fiskalni printer:\r\n(65) Serijski broj i broj fiskalne memorije nisu programirani");
    EXPECT_EQ(boxes_->Boxes()[3].text, "Fiskalni printer:\r\n(25) Poklopac \xE7tampa\x9F" "a otvoren");
}

TEST_F(Fp600Line, OneSaleCommandForEveryQuantity) {
    const struct {
        double quantity;
        std::string data;  // "" when nothing may be sent
    } cases[] = {
        {1, "S+7"},          {1.0004, "S+7"},       {2.5, "S+7*2.500"},         {12.345, "S+7*12.345"},
        {12.5, "S+7*12.500"}, {-1, "S-7*1.000"},    {-0.25, "S-7*0.250"},       {99999.999, "S+7*99999.999"},
        {100000, ""},        {-100000, ""},         {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantity);
        const std::size_t before = line_->writes.size();
        if (!c.data.empty()) Expect({{52, c.data, "P"}});
        EXPECT_EQ(device_->TrsLine(Value(7), Value::Number(c.quantity, 4)) == Outcome::Done, !c.data.empty());
        EXPECT_EQ(line_->writes.size() - before, c.data.empty() ? 0u : 1u);
        Sent();
    }
}

TEST_F(Fp600Line, PaymentsCardChequeCashWithoutPlusThenClose) {
    Expect({{53, "D-20.50"}, {53, "C5.00"}, {53, "P150.00"}, {56, ""}});
    EXPECT_TRUE(device_->TrsEnd(Value(150), Value(5), Value::Number(-20.5, 1)));
    Sent();
    // A refused payment skips the rest and the close.
    Expect({{53, "P150.00", "", B({0, 0x02, 0, 0, 0, 0x3A})}});
    EXPECT_FALSE(device_->TrsEnd(Value(150), Value(0), Value(0)));
    Sent();
}

TEST_F(Fp600Line, HeaderTextsTrimmedAndFourAtMost) {
    Expect({{43, "6Kasa 1"}, {43, "7Hvala"}, {43, "8x"}, {43, "9"}});
    EXPECT_TRUE(device_->SetAdv(Value::NewArray({Value("  Kasa 1  "), Value("Hvala   "), Value(" x"), Value("   "),
                                                 Value("peti"), Value("sesti")})));
    Sent();
    EXPECT_TRUE(device_->SetAdv(Value::NewArray()));
    EXPECT_TRUE(line_->Done());
    EXPECT_EQ(line_->writes.size(), 4u);
}

TEST_F(Fp600Line, TheClockIsSetOnlyWhenTheDeviceSaysItIsUnset) {
    clock_->SetWall(Date::FromYmd(2024, 3, 5), 14, 7, 9);
    // The device has answered since the port was opened (its presence
    // question): the requests below are not preceded by one.
    Expect({{74, "X"}});
    ASSERT_TRUE(device_->Hello());
    Sent();
    const std::string unset = B({0x04, 0, 0, 0, 0, 0x3A});
    const std::string syntax = B({0x01, 0, 0, 0, 0, 0x3A});
    const std::string notAllowed = B({0, 0x02, 0, 0, 0, 0x3A});
    const struct {
        const char* what;
        std::vector<Ex> exchanges;
        std::string answer;
    } cases[] = {
        {"a clock that reads", {{62, "", "01-02-24 10:00:00"}}, "FDT;T;20240201;10:00:00"},
        {"an empty answer", {{62, ""}, {61, "05-03-24 14:07:09"}}, "FDT;T;20240305;14:07:09"},
        {"a blank answer", {{62, "", "  "}, {61, "05-03-24 14:07:09"}}, "FDT;T;20240305;14:07:09"},
        {"the condition clock unset", {{62, "", "", unset}, {61, "05-03-24 14:07:09"}}, "FDT;T;20240305;14:07:09"},
        {"another refusal", {{62, "", "", syntax}}, "FDT;F;Komanda neuspesno izvedena"},
        {"setting refused", {{62, ""}, {61, "05-03-24 14:07:09", "", notAllowed}}, "FDT;F;Komanda neuspesno izvedena"},
        {"a time without a date", {{62, "", "xx 10:00:00"}}, "FDT;T;" + Date().Dtos() + ";10:00:00"},
        {"a date without a time", {{62, "", "01-02-24"}}, "FDT;T;20240201;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(c.exchanges);
        EXPECT_EQ(K("FDT"), c.answer);
        Sent();
    }
    // A device that does not answer: its clock is not set.
    const std::size_t before = line_->writes.size();
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    EXPECT_EQ(line_->writes.size() - before, 1u);
}

}  // namespace
}  // namespace tervan::fp600test
