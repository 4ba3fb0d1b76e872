// The HCP device switched off and on, another unit in its place, answers
// delivered twice, and the questions that move nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/hcpemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

std::string PowerSale(uint32_t plu, uint32_t qty) { return hcp::Le(plu, 4) + hcp::Le(qty, 4); }
std::string Cash(uint64_t amount) { return hcp::Le(amount, 8) + std::string(1, '\0'); }

struct PoweredDevice : HcpEmulator {
    PoweredDevice() { AddArticle({5, "HLEB", 1, 5000}); }
};

TEST(HcpPower, ACycleCancelsTheOpenReceiptAndKeepsTheRest) {
    PoweredDevice emu;
    Ask(emu, 0x30, PowerSale(5, 1000));
    Ask(emu, 0x33, Cash(5000));
    const std::string counters = Data(Ask(emu, 0x56));
    const std::string identity = Data(Ask(emu, 0x03));
    Ask(emu, 0x30, PowerSale(5, 1000));
    Ask(emu, 0x30, PowerSale(5, 2000));
    ASSERT_EQ(hcp::FromLe(Data(Ask(emu, 0x38)).substr(16, 4)), 2u);
    // A reply the driver never acknowledged: the device forgets it at power-up.
    const auto unacknowledged = Units(emu, hcp::Frame(0x65, ""));
    ASSERT_EQ(unacknowledged.size(), 2u);

    emu.PowerCycle();
    EXPECT_TRUE(Units(emu, std::string(1, hcp::kNak)).empty());
    EXPECT_FALSE(emu.OpenReceipt());
    ASSERT_EQ(emu.Cancelled().size(), 1u);
    EXPECT_EQ(emu.Cancelled()[0].number, 2u);
    EXPECT_EQ(emu.Cancelled()[0].lines.size(), 2u);
    const auto journal = emu.Journal();
    EXPECT_EQ(journal[journal.size() - 1].outcome, HcpExchange::Outcome::PowerUp);
    // Nothing of it in the fiscal record; articles, identity and counters stay.
    EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x38)).substr(16, 4)), 0xFFFFFFFFu);
    EXPECT_EQ(Data(Ask(emu, 0x03)), identity);
    EXPECT_EQ(Data(Ask(emu, 0x56)), counters);
    EXPECT_EQ(emu.Receipts().size(), 1u);
    Ask(emu, 0x30, PowerSale(5, 1000));
    EXPECT_EQ(emu.OpenReceipt()->number, 2u);
}

// At the k-th request of a command: before it is carried out (not even
// its 06 leaves), or after it with nothing of its answer leaving.
TEST(HcpPower, AtARequestBeforeOrAfterItIsCarriedOut) {
    struct Case {
        const char* name;
        bool after;
        std::size_t closed, cancelled;
    };
    for (const Case& c : {Case{"before the last payment", false, 0, 1}, Case{"after it", true, 1, 0}}) {
        SCOPED_TRACE(c.name);
        PoweredDevice emu;
        if (c.after)
            emu.PowerCycleAfter(0x33, 1);
        else
            emu.PowerCycleAt(0x33, 1);
        Ask(emu, 0x30, PowerSale(5, 2000));
        EXPECT_EQ(Ask(emu, 0x33, Cash(4000)).size(), 2u);
        EXPECT_TRUE(Units(emu, hcp::Frame(0x33, Cash(6000))).empty());
        EXPECT_EQ(emu.Receipts().size(), c.closed);
        EXPECT_EQ(emu.Cancelled().size(), c.cancelled);
        EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x38)).substr(16, 4)), 0xFFFFFFFFu);
    }
}

// Another unit of the same model: the same owner, its own fiscal module
// and counters.  Taken off the port at a request, the first unit hands
// over to it and stays off.
TEST(HcpPower, AnotherUnitTakesThePortAtARequest) {
    PoweredDevice emu;
    Ask(emu, 0x30, PowerSale(5, 1000));
    auto unit = emu.AnotherUnit();
    HcpEmulator& second = *unit;
    emu.ReplaceAfter(0x33, std::move(unit));
    EXPECT_TRUE(Units(emu, hcp::Frame(0x33, Cash(5000))).empty());
    EXPECT_FALSE(emu.Plugged());
    EXPECT_FALSE(emu.Powered());
    EXPECT_TRUE(Units(emu, hcp::Frame(0x65, "")).empty());
    auto next = emu.TakeSuccessor();
    ASSERT_EQ(next.get(), &second);
    EXPECT_EQ(emu.Receipts().size(), 1u);
    const std::string id = Data(Ask(second, 0x03));
    EXPECT_EQ(hcp::FromLe(id.substr(0, 8)), 0u);
    EXPECT_EQ(id.substr(8), "PD100002101234567");
    auto third = second.AnotherUnit();
    EXPECT_EQ(Data(Ask(*third, 0x03)).substr(8, 8), "PD100003");
}

TEST(HcpEcho, TheAcknowledgementAndTheReplyDeliveredTwice) {
    PoweredDevice emu;
    emu.ArmAnswer(0x38, AnswerFault::Twice);
    const auto twice = Units(emu, hcp::Frame(0x38, ""));
    ASSERT_EQ(twice.size(), 4u);
    EXPECT_EQ(twice[0], std::string(1, hcp::kAck));
    EXPECT_EQ(twice[1], twice[0]);
    EXPECT_EQ(twice[3], twice[2]);
    EXPECT_EQ(emu.Journal().back().bent, AnswerFault::Kind::Twice);
    // Asked for again with 0F, the reply comes twice again.
    EXPECT_EQ(Units(emu, std::string(1, hcp::kNak)), (std::vector<std::string>{twice[2], twice[2]}));
    Units(emu, std::string(1, hcp::kAck));

    // A faulty adapter: the next answer twice, whatever the command.
    emu.EchoAnswers(1);
    EXPECT_EQ(Units(emu, hcp::Frame(0x65, "")).size(), 4u);
    EXPECT_EQ(Units(emu, hcp::Frame(0x65, "")).size(), 2u);
}

// Everything a question could move, as one text.
std::string Snapshot(const HcpEmulator& d) {
    std::ostringstream s;
    const HcpCounters c = d.Counters();
    s << d.Receipts().size() << ' ' << d.LastReceiptNumber() << ' ' << d.Reports().size() << ' ' << c.dailyReports;
    for (uint64_t t : c.turnover) s << ',' << t;
    for (uint64_t p : c.payments) s << ';' << p;
    s << ' ' << d.Articles().size() << ' ' << d.Settings().options << ' ' << d.DrawerOpenings();
    if (auto open = d.OpenReceipt()) s << " open " << open->number << ' ' << open->lines.size() << ' ' << open->paid;
    return s.str();
}

TEST(HcpQuestions, AnsweredInTheirFieldsAndMovingNothing) {
    PoweredDevice emu;
    Ask(emu, 0x30, PowerSale(5, 1000));
    Ask(emu, 0x33, Cash(5000));
    Ask(emu, 0x58);
    Ask(emu, 0x30, PowerSale(5, 2000));
    Ask(emu, 0x33, Cash(10000));
    Ask(emu, 0x30, PowerSale(5, 1000));
    Ask(emu, 0x33, Hex("C8 00 00 00 00 00 00 00 01"));  // 2.00 by card
    const struct {
        uint8_t cmd;
        std::string data;
        std::size_t size;
    } questions[] = {{0x02, "", 8}, {0x03, "", 25}, {0x38, "", 49}, {0x56, "", 100},
                     {0x65, "", 0}, {0x6F, "", 12}, {0x13, hcp::Le(1, 4), 14}};
    const std::string before = Snapshot(emu);
    for (const auto& q : questions) EXPECT_EQ(Data(Ask(emu, q.cmd, q.data)).size(), q.size) << int(q.cmd);
    EXPECT_EQ(Snapshot(emu), before);
    // The open receipt: to pay, total, number, paid per kind, lines.
    const std::string st = Data(Ask(emu, 0x38));
    EXPECT_EQ(hcp::FromLe(st.substr(0, 8)), 4800u);
    EXPECT_EQ(hcp::FromLe(st.substr(8, 8)), 5000u);
    EXPECT_EQ(hcp::FromLe(st.substr(16, 4)), 3u);
    EXPECT_EQ(hcp::FromLe(st.substr(28, 8)), 200u);
    EXPECT_EQ(hcp::FromLe(st.substr(44, 4)), 1u);
    // The last daily report's number and the day's payments since.
    const std::string counters = Data(Ask(emu, 0x56));
    EXPECT_EQ(hcp::FromLe(counters.substr(0, 4)), 1u);
    EXPECT_EQ(hcp::FromLe(counters.substr(76, 8)), 10000u);
    EXPECT_EQ(hcp::FromLe(Data(Ask(emu, 0x03)).substr(0, 8)), 3u);
    EXPECT_EQ(Snapshot(emu), before);
}

}  // namespace
}  // namespace tervan::emu::test
