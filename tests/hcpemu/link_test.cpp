// The HCP emulator's link layer: hand-built request frames against the
// exact answer bytes.
#include <gtest/gtest.h>

#include "tests/hcpemu/support.h"

namespace tervan::emu::test {
namespace {

using Units_ = std::vector<std::string>;

// Turns readable hex into the vector Units returns, one string per unit the device sends.
// Comparing against it pins the boundaries between units as well as the bytes: "06" and the reply
// frame must come as two units.
std::vector<std::string> HexUnits(std::initializer_list<const char*> units) {
    std::vector<std::string> r;
    for (const char* u : units) r.push_back(Hex(u));
    return r;
}

TEST(HcpLink, FramesAreBuiltByteForByte) {
    // The checksum adds LEN, command and data but not the leading 02: 01 + 65 = 66, sent high byte
    // first, unlike LEN and the numbers in the data.
    EXPECT_EQ(ToHex(hcp::Frame(0x65, "")), "02 01 65 00 66");
    EXPECT_EQ(ToHex(hcp::ShortFrame(0x7F, Hex("12"))), "02 02 7F 12 00 93");
    // 300 data bytes and the command make LEN 301, too much for a one-byte LEN, so Frame switches
    // to the form that starts with 03 and has a two-byte LEN.
    const std::string long300 = hcp::Frame(0x16, std::string(300, '\xFF'));
    EXPECT_EQ(ToHex(long300.substr(0, 4)), "03 2D 01 16");  // LEN 301, low byte first
    // BCC: 2D + 01 + 16 + 300 x FF = 0x12B18, kept to 16 bits, high byte first.
    EXPECT_EQ(ToHex(long300.substr(long300.size() - 2)), "2B 18");
    // Marker, two LEN bytes, command with data, two checksum bytes: 306 in all.
    EXPECT_EQ(long300.size(), 1u + 2 + 301 + 2);
}

// One request and the units expected back. The request stays as hex text because the test also
// reads its form from the text.
struct Case {
    const char* name;
    const char* in;
    std::vector<std::string> out;
};

TEST(HcpLink, RequestsAnswerExactBytes) {
    // A frame with a wrong checksum gets 0F; one whose checksum holds but whose LEN is 0 gets 09.
    // Neither is followed by a reply. Once a frame is accepted, 06 goes out first and even an
    // error comes as a second unit: 02 + 7F + 66 = E7. In the last case LEN 32 is the command plus
    // 49 data bytes, and the four FF at data offset 16 stand where an open receipt's number would
    // be.
    const Case cases[] = {
        {"presence", "02 01 65 00 66", HexUnits({"06", "02 01 65 00 66"})},
        {"presence long form", "03 01 00 65 00 66", HexUnits({"06", "02 01 65 00 66"})},
        {"bad checksum", "02 01 65 00 67", HexUnits({"0F"})},
        {"no command byte", "02 00 00 00", HexUnits({"09"})},
        {"garbage before", "FF 00 55 02 01 65 00 66", HexUnits({"06", "02 01 65 00 66"})},
        {"unknown command", "02 01 77 00 78", HexUnits({"06", "02 02 7F 66 00 E7"})},
        {"data length wrong", "02 02 65 00 00 67", HexUnits({"06", "02 02 7F 65 00 E6"})},
        {"delete a missing article", "02 05 0D 05 00 00 00 00 17", HexUnits({"06", "02 02 7F 12 00 93"})},
        {"payment without receipt", "02 0A 33 E8 03 00 00 00 00 00 00 00 01 28",
         HexUnits({"06", "02 02 7F 26 00 A7"})},
        {"no receipt open", "02 01 38 00 39",
         HexUnits({"06", "02 32 38 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF"
                         " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                         " 00 00 00 00 00 04 66"})},
    };
    // A new device for each case keeps the journal at one entry and stops an unacknowledged reply
    // from reaching into the next case.
    for (const Case& c : cases) {
        HcpEmulator emu;
        EXPECT_EQ(Units(emu, Hex(c.in)), c.out) << c.name;
        ASSERT_EQ(emu.Journal().size(), 1u) << c.name;
        // The second character of the hex text tells the form: '3' in "03 01 00" is the long one.
        // For "FF 00 55 02" it is 'F', which rightly gives false, as the frame after the garbage
        // is short.
        EXPECT_EQ(emu.Journal()[0].longForm, c.in[1] == '3') << c.name;
    }
}

// Device time counts milliseconds from the start of 2000, so 2 January is 86,400,000 = 0x05265C00,
// sent low byte first as 00 5C 26 05 and padded to eight bytes. LEN 09 is the command plus those
// eight.
TEST(HcpLink, ClockReplyCarriesDeviceMilliseconds) {
    FrozenClock frozen;
    HcpEmulator emu;
    emu.SetClock(hcp::DeviceMs(2000, 1, 2));  // 86,400,000 ms
    EXPECT_EQ(Units(emu, Hex("02 01 02 00 03")), HexUnits({"06", "02 09 02 00 5C 26 05 00 00 00 00 00 92"}));
}

TEST(HcpLink, RequestInPiecesIsAnsweredOnItsLastByte) {
    HcpEmulator emu;
    const std::string req = Hex("03 05 00 13 01 00 00 00 00 19");
    // The emulator keeps a partial frame between calls. The first nine bytes bring no output, not
    // even 06, and the tenth completes the checksum.
    for (std::size_t i = 0; i + 1 < req.size(); ++i) EXPECT_TRUE(Units(emu, req.substr(i, 1)).empty()) << i;
    EXPECT_EQ(Units(emu, req.substr(req.size() - 1)), HexUnits({"06", "02 02 7F 2B 00 AC"}));  // empty table
}

// The status pair is 07 and the error code, with no LEN or checksum. The Secunda model sends the
// unknown-command error this way, where the default model uses a 7F frame; the default model sends
// the pair for lack of paper.
TEST(HcpLink, ErrorsOfSecundaAndPrinterComeAsStatusPair) {
    HcpEmulator secunda(HcpModel::Secunda());
    EXPECT_EQ(Units(secunda, Hex("02 01 77 00 78")), HexUnits({"06", "07 66"}));
    HcpEmulator p2ds;
    p2ds.Refuse(0x24, hcp::kNoPaper);
    EXPECT_EQ(Units(p2ds, Hex("02 01 24 00 25")), HexUnits({"06", "07 DA"}));
    // A refused command has no effect. The refusal was armed for one request, so the same frame
    // sent again opens the drawer.
    EXPECT_EQ(p2ds.DrawerOpenings(), 0);
    EXPECT_EQ(Units(p2ds, Hex("02 01 24 00 25")), HexUnits({"06", "02 01 24 00 25"}));
    EXPECT_EQ(p2ds.DrawerOpenings(), 1);
}

TEST(HcpLink, ReplyIsSentAgainOnNakAndAcknowledged) {
    HcpEmulator emu;
    const std::string reply = Hex("02 01 24 00 25");
    EXPECT_EQ(Units(emu, Hex("02 01 24 00 25")), (Units_{Hex("06"), reply}));
    EXPECT_EQ(Units(emu, Hex("0F")), Units_{reply});
    // Two 0F in one write are handled byte by byte and bring two repeats.
    EXPECT_EQ(Units(emu, Hex("0F 0F")), (Units_{reply, reply}));
    EXPECT_TRUE(Units(emu, Hex("0F")).empty());  // three repeats at most
    Units(emu, Hex("06"));
    auto j = emu.Journal();
    ASSERT_EQ(j.size(), 1u);
    // The first sending and three repeats make four. The fourth 0F got silence, yet the 06 after
    // it still counts as the acknowledgement.
    EXPECT_EQ(j[0].replies, 4);
    EXPECT_TRUE(j[0].acknowledged);
    EXPECT_EQ(emu.DrawerOpenings(), 1);  // carried out once, however often it was sent
}

TEST(HcpLink, UnacknowledgedReplyIsGivenUpAtTheNextRequest) {
    HcpEmulator emu;
    emu.AddArticle({5, "HLEB", 1, 5000});
    const std::string sale = hcp::Frame(0x30, hcp::Le(5, 4) + hcp::Le(1000, 4));
    EXPECT_EQ(Units(emu, sale).size(), 2u);
    // No ACK: the driver sends the same sale again, and the device sells again.
    EXPECT_EQ(Units(emu, sale).size(), 2u);
    // A new request replaces the reply being waited for, so this 0F and the 06 below belong to the
    // second sale, and the first stays unacknowledged in the journal.
    EXPECT_TRUE(Units(emu, Hex("0F")).size() == 1);  // the second reply is still owed
    Units(emu, Hex("06"));
    auto j = emu.Journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_FALSE(j[0].acknowledged);
    EXPECT_TRUE(j[1].acknowledged);
    EXPECT_EQ(emu.Executed(0x30), 2);
    ASSERT_TRUE(emu.OpenReceipt());
    EXPECT_EQ(emu.OpenReceipt()->lines.size(), 2u);
    // A stray ACK or NAK with no reply owed changes nothing.
    EXPECT_TRUE(Units(emu, Hex("06 0F")).empty());
}

TEST(HcpLink, LinkConditions) {
    HcpEmulator emu;
    const std::string drawer = Hex("02 01 24 00 25");

    // Each of these conditions is used up by the requests it hits, so the counts must match the
    // requests sent below or a leftover would spill into the next step.
    emu.NakRequests(2);
    EXPECT_EQ(Units(emu, drawer), Units_{Hex("0F")});
    EXPECT_EQ(Units(emu, drawer), Units_{Hex("0F")});
    EXPECT_EQ(Units(emu, drawer).size(), 2u);
    Units(emu, Hex("06"));

    emu.DamageRequests(1);
    EXPECT_EQ(Units(emu, drawer), Units_{Hex("09")});

    emu.IgnoreRequests(1);
    EXPECT_TRUE(Units(emu, drawer).empty());

    // The damage is done to the bytes sent, not to the stored reply, which is why 0F fetches a
    // good copy without the command running again.
    emu.CorruptReplies(1);
    auto out = Units(emu, drawer);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[1], drawer);
    EXPECT_EQ(Units(emu, Hex("0F")), Units_{drawer});  // the repeat is whole
    Units(emu, Hex("06"));

    // Only the two requests marked Done opened the drawer. The journal has six entries for six
    // frames; the 0F and 06 bytes from the driver add none.
    EXPECT_EQ(emu.DrawerOpenings(), 2);
    using O = HcpExchange::Outcome;
    std::vector<O> outcomes;
    for (const auto& e : emu.Journal()) outcomes.push_back(e.outcome);
    EXPECT_EQ(outcomes, (std::vector<O>{O::Nak, O::Nak, O::Done, O::Damaged, O::Ignored, O::Done}));
}

TEST(HcpLink, PaperProblemSendsStatusBeforeTheReply) {
    HcpEmulator emu;
    // One request gets two 07 00 units between its 06 and its reply. The line feed is still
    // carried out, hence two feeds after both requests.
    emu.PaperProblem(1, 2);
    EXPECT_EQ(Units(emu, Hex("02 01 1C 00 1D")), HexUnits({"06", "07 00", "07 00", "02 01 1C 00 1D"}));
    Units(emu, Hex("06"));
    EXPECT_EQ(Units(emu, Hex("02 01 1C 00 1D")), HexUnits({"06", "02 01 1C 00 1D"}));  // cleared
    EXPECT_EQ(emu.LineFeeds(), 2);
    EXPECT_EQ(emu.Journal()[0].paperStatuses, 2);
}

// Paper out for good: a printing command is carried out and kept waiting
// with paced 07 00 until the paper is back; other commands go on as usual.
TEST(HcpLink, PaperOutKeepsThePrintingReplyUntilThePaperIsBack) {
    using namespace std::chrono_literals;
    HcpEmulator emu;
    emu.SetPaperOut(true, 100ms);
    EXPECT_EQ(Units(emu, Hex("02 01 24 00 25")), HexUnits({"06", "02 01 24 00 25"}));  // drawer: no printing
    Units(emu, Hex("06"));
    // The feed is carried out at once and the first status leaves with the 06; what is held back
    // is the reply.
    EXPECT_EQ(Units(emu, Hex("02 01 1C 00 1D")), HexUnits({"06", "07 00"}));
    EXPECT_EQ(emu.LineFeeds(), 1);
    EXPECT_TRUE(emu.Holding());

    // Due at a time far ahead: one status, not a burst, and the next one paced.
    const auto t = std::chrono::steady_clock::now() + 10s;
    std::vector<Unit> out;
    // Due appends what has fallen due by the given time and returns when to call again. At t one
    // status is added, at t + 50ms none, at t + 100ms the second. Passing the time in lets the
    // test check the pace without sleeping.
    EXPECT_EQ(emu.Due(t, out), t + 100ms);
    EXPECT_EQ(emu.Due(t + 50ms, out), t + 100ms);
    EXPECT_EQ(emu.Due(t + 100ms, out), t + 200ms);
    EXPECT_EQ(out, HexUnits({"07 00", "07 00"}));
    out.clear();
    emu.SetPaperOut(false);
    // With the paper back the reply does not wait for the next status time, t + 200ms, and nullopt
    // says nothing more is planned.
    EXPECT_EQ(emu.Due(t + 150ms, out), std::nullopt);
    EXPECT_EQ(out, HexUnits({"02 01 1C 00 1D"}));
    EXPECT_FALSE(emu.Holding());
    Units(emu, Hex("06"));
    auto j = emu.Journal();
    // One status came from Units and two from Due.
    EXPECT_EQ(j.back().paperStatuses, 3);
    EXPECT_EQ(j.back().replies, 1);
    EXPECT_TRUE(j.back().acknowledged);

    // A driver that gives up and asks again: the waiting reply is given up,
    // the sale stays carried out, and the next request is answered.
    emu.AddArticle({5, "HLEB", 1, 5000});
    emu.SetPaperOut(true);
    EXPECT_EQ(Units(emu, hcp::Frame(0x30, hcp::Le(5, 4) + hcp::Le(1000, 4))), HexUnits({"06", "07 00"}));
    EXPECT_EQ(Ask(emu, 0x65), HexUnits({"06", "02 01 65 00 66"}));
    emu.SetPaperOut(false);
    out.clear();
    EXPECT_EQ(emu.Due(t + 1s, out), std::nullopt);
    EXPECT_TRUE(out.empty());
    j = emu.Journal();
    // The last entry is the presence request, so the sale is the one before it. It counts as
    // carried out although its reply never left.
    EXPECT_FALSE(j[j.size() - 2].acknowledged);
    EXPECT_EQ(emu.Executed(0x30), 1);
    EXPECT_EQ(emu.OpenReceipt()->total, 5000u);
}

// The readings a device may give where it may answer either way.
TEST(HcpLink, PresenceAndReplyCommandReadings) {
    FrozenClock frozen;
    HcpEmulator emu;
    emu.SetClock(hcp::DeviceMs(2000, 1, 2));
    emu.SetPresence(HcpPresence::AckOnly);
    EXPECT_EQ(Units(emu, Hex("02 01 65 00 66")), HexUnits({"06"}));
    EXPECT_EQ(emu.Journal().back().outcome, HcpExchange::Outcome::Done);
    EXPECT_EQ(emu.Journal().back().replies, 0);
    // With AckOnly the 06 is the whole answer, so there is nothing stored to repeat.
    EXPECT_TRUE(Units(emu, Hex("0F")).empty());  // no reply is owed
    // Other commands still come with their reply.
    EXPECT_EQ(Units(emu, Hex("02 01 02 00 03")), HexUnits({"06", "02 09 02 00 5C 26 05 00 00 00 00 00 92"}));
    Units(emu, Hex("06"));

    emu.SetReplyCommand(0x00);
    // The replaced command byte enters the checksum too: 02 becomes 00, and 92 becomes 90.
    EXPECT_EQ(Units(emu, Hex("02 01 02 00 03")), HexUnits({"06", "02 09 00 00 5C 26 05 00 00 00 00 00 90"}));
    EXPECT_EQ(Units(emu, Hex("0F")), HexUnits({"02 09 00 00 5C 26 05 00 00 00 00 00 90"}));  // sent again alike
    Units(emu, Hex("06"));
    EXPECT_EQ(Units(emu, Hex("02 01 77 00 78")), HexUnits({"06", "02 02 7F 66 00 E7"}));  // errors keep 7F
    Units(emu, Hex("06"));
    // 7F marks an error frame, so a normal reply carrying it would read as a refusal.
    EXPECT_THROW(emu.SetReplyCommand(hcp::kErrorReply), std::invalid_argument);

    emu.SetReplyCommand(std::nullopt);
    emu.SetLongReplies(true);
    // The checksum matches the short form's because the added high byte of LEN is 00.
    EXPECT_EQ(Units(emu, Hex("02 01 24 00 25")), HexUnits({"06", "03 01 00 24 00 25"}));
    Units(emu, Hex("06"));
    EXPECT_EQ(Units(emu, Hex("02 01 77 00 78")), HexUnits({"06", "03 02 00 7F 66 00 E7"}));
    Units(emu, Hex("06"));
    emu.SetLongReplies(false);

    emu.SetPresence(HcpPresence::AckAndFrame);
    EXPECT_EQ(Units(emu, Hex("02 01 65 00 66")), HexUnits({"06", "02 01 65 00 66"}));
    // Another unit answers as this one does.
    emu.SetPresence(HcpPresence::AckOnly);
    EXPECT_EQ(Units(*emu.AnotherUnit(), Hex("02 01 65 00 66")), HexUnits({"06"}));
}

TEST(HcpLink, RefusalForms) {
    HcpEmulator emu;
    // The count of 2 covers the first two line feeds; the third goes through and is the one
    // counted.
    emu.Refuse(0x1C, 0x41, 2, HcpEmulator::Form::Frame7F);
    EXPECT_EQ(Units(emu, Hex("02 01 1C 00 1D")), HexUnits({"06", "02 02 7F 41 00 C2"}));
    Units(emu, Hex("06"));
    EXPECT_TRUE(emu.Journal()[0].acknowledged);
    EXPECT_EQ(ErrorOf(Units(emu, Hex("02 01 1C 00 1D"))), 0x41);
    Units(emu, Hex("06"));
    EXPECT_EQ(ErrorOf(Units(emu, Hex("02 01 1C 00 1D"))), 0);
    EXPECT_EQ(emu.LineFeeds(), 1);

    // A count of -1 does not run out: the refusal holds until ClearConditions.
    emu.Refuse(0x1C, hcp::kCannotDo, -1, HcpEmulator::Form::Status07);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Units(emu, Hex("02 01 1C 00 1D")), HexUnits({"06", "07 67"}));
    emu.ClearConditions();
    EXPECT_EQ(ErrorOf(Units(emu, Hex("02 01 1C 00 1D"))), 0);
    Units(emu, Hex("06"));

    // With kAnyCommand the count is shared between commands: the drawer uses one, the presence
    // request the other, and the next drawer request succeeds.
    emu.Refuse(HcpEmulator::kAnyCommand, hcp::kNoPaper, 2);
    EXPECT_EQ(Units(emu, Hex("02 01 24 00 25")), HexUnits({"06", "07 DA"}));
    EXPECT_EQ(Units(emu, Hex("02 01 65 00 66")), HexUnits({"06", "07 DA"}));
    EXPECT_EQ(ErrorOf(Units(emu, Hex("02 01 24 00 25"))), 0);
}

}  // namespace
}  // namespace tervan::emu::test
