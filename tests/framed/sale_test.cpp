// The sale and payment commands of the models, byte for byte.
#include "framed_fixture.h"

namespace tervan::framedtest {
namespace {

// Scripts the frames a sale or payment call must write, then makes the call and looks at what went
// out. Expected frames are numbered on from the device's current nSEQ, so they have to be scripted
// just before the call that sends them. The line keeps its writes for the whole test, so the
// counts checked are running totals or differences.
struct Sent {
    int cmd;
    std::string data;
};

// Scripts the requests (each answered "P") and checks that exactly these went out.
template <class Fixture>
void Expect(Fixture& f, const std::vector<Sent>& sent) {
    int seq = f.device()->nSEQ;
    for (const Sent& s : sent) {
        // 127 is followed by 32, so the numbers stay within 32..127.
        seq = seq + 1 > 127 ? 32 : seq + 1;
        f.line()->Add(Request(seq, s.cmd, s.data), {Answer(seq, s.cmd, "P")});
    }
}

// The accessors are public because Expect and RunLines are free functions; this-> is needed since
// the base depends on Model.
template <class Model>
class Sales : public OnScriptedLine<Model> {
public:
    Probe<Model>* device() { return this->device_.get(); }
    test::ScriptedLine* line() { return this->line_; }
};
using Fp550Sales = Sales<TFp550>;
using Gp550Sales = Sales<TGp550>;

struct LineCase {
    double quantity;
    std::vector<std::string> data;  // the sales sent, nothing when refused
};

template <class Fixture>
void RunLines(Fixture& f, const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.quantity);
        const size_t before = f.line()->writes.size();
        std::vector<Sent> sent;
        for (const auto& d : c.data) sent.push_back({52, d});
        Expect(f, sent);
        // Done must come exactly when the case lists sales; an empty list means refused, with
        // nothing written.
        EXPECT_EQ(f.device()->TrsLine(Value(5), Value::Number(c.quantity, 3)) == Outcome::Done, !c.data.empty());
        EXPECT_EQ(f.line()->writes.size() - before, c.data.size());
        EXPECT_TRUE(f.line()->mismatches.empty());
    }
}

// The sign stands before the article and the quantity carries none: -12.345 goes as S-5*12 and
// S-5*0.345, while 2.5 still fits in one sale.
TEST_F(Fp550Sales, QuantitiesAreSentAsUnitsAndThousandths) {
    RunLines(*this, {{1, {"S5"}},
                     {-1, {"S-5"}},
                     {2.5, {"S5*2.500"}},
                     {10, {"S5*10"}},
                     {12.345, {"S5*12", "S5*0.345"}},
                     {-12.345, {"S-5*12", "S-5*0.345"}},
                     {99999.999, {"S5*99999", "S5*0.999"}},
                     {100000, {}},
                     {0, {}}});
    EXPECT_NE(device()->TrsLine(Value(0), Value(1)), Outcome::Done);
    EXPECT_NE(device()->TrsLine(Value::Number(2.5, 1), Value(1)), Outcome::Done);
}

TEST_F(Gp550Sales, QuantitiesAreSentWhole) {
    RunLines(*this, {{1, {"S+5"}}, {-1, {"S-5*1.000"}}, {2.5, {"S+5*2.500"}}, {12.345, {"S+5*12.345"}},
                     {250000, {"S+5*250000.000"}}, {0, {}}});
}

// TrsEnd takes cash, cheque, card but sends card first and cash last. A zero amount sends no
// payment, so three zeros leave only the closing 56.
TEST_F(Fp550Sales, PaymentsCardChequeCashThenClose) {
    Expect(*this, {{53, "D+20.00"}, {53, "P+100.00"}, {56, ""}});
    EXPECT_TRUE(device()->TrsEnd(Value(100), Value(0), Value(20)));
    Expect(*this, {{56, ""}});
    EXPECT_TRUE(device()->TrsEnd(Value(0), Value(0), Value(0)));
    EXPECT_TRUE(line()->mismatches.empty());
    EXPECT_EQ(line()->writes.size(), 4u);
}

TEST_F(Gp550Sales, PaymentsWithoutPlusSign) {
    Expect(*this, {{53, "D20.00"}, {53, "C-5.50"}, {53, "P100.00"}, {56, ""}});
    EXPECT_TRUE(device()->TrsEnd(Value(100), Value::Number(-5.5, 1), Value(20)));
    EXPECT_TRUE(line()->mismatches.empty());
    EXPECT_EQ(line()->writes.size(), 4u);
}

// Once the card is refused, neither the cash nor the closing 56 may follow.
TEST_F(Gp550Sales, ARefusedPaymentSendsNothingMore) {
    line()->Add(Request(32, 53, "D20.00"), {Answer(32, 53, "F", B({0, 1, 0, 0, 0, 0x3A}))});
    EXPECT_FALSE(device()->TrsEnd(Value(100), Value(0), Value(20)));
    EXPECT_EQ(line()->writes.size(), 1u);
}

}  // namespace
}  // namespace tervan::framedtest
