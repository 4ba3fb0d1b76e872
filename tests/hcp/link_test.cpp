// The link layer byte for byte on a scripted line: what the driver writes,
// what it makes of each answer, and where it gives up.
#include <gtest/gtest.h>

#include <utility>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/message.h"
#include "base/stop.h"
#include "drivers/hcp/link.h"
#include "drivers/hcp/tables.h"
#include "hcp_bytes.h"
#include "support/scripted_line.h"

namespace tervan::hcp {
namespace {

using hcptest::B;
using hcptest::Hex;
using test::ScriptedLine;

// Two single-byte answers. The NAK of this protocol is 0Fh, not the ASCII 15h, which a later test
// uses as a byte that means nothing.
const std::string kAckB = B("06"), kNakB = B("0F");
// A short frame is the start byte 02h, a LEN that counts the command and its data, the command,
// the data and two closing bytes. The last byte is the sum from LEN through the data, here 01 + 02
// = 03. Every handwritten frame below has to keep this sum right unless damage is the point.
const std::string kClock = B("02 01 02 00 03");  // request of command 02h

// Builds the device's answer with the driver's own BuildFrame, so a reply and a request have the
// same shape. The result is dereferenced unchecked, so the data must fit the short form.
std::string LinkReply(unsigned char command, const std::string& data) {
    return *BuildFrame(command, data, Form::Short);
}

// An empty string in a script is one read that brought nothing, so this stands for n polls of a
// silent line.
std::vector<std::string> Empties(int n) { return std::vector<std::string>(static_cast<size_t>(n), ""); }

// One Link on one scripted line, with message boxes recorded instead of shown. Link holds a
// pointer to the line, so line_ is declared before link_ and is destroyed after it. Many tests
// swap in a line of their own through SetLine.
class HcpLink : public ::testing::Test {
protected:
    // The owner supplies the name for box titles and the two indicator callbacks, whose calls are
    // logged as letters in order: T and t for sending on and off, R and r for receiving. The
    // callbacks left null include flush, so by default nothing drains the line before a request.
    void SetUp() override {
        line_.Connect();
        link_.SetLine(&line_);
        link_.SetOwner({[] { return std::string("TP2DS"); },
                        [this](bool on) { leds_ += on ? "T" : "t"; },
                        [this](bool on) { leds_ += on ? "R" : "r"; }, nullptr, nullptr, nullptr, nullptr});
    }
    // The boxes shown so far as "title|text".
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const Box& b : rec_->Boxes()) out.push_back(Cp852ToUtf8(b.title + "|" + b.text));
        return out;
    }

    ScopedRecorder rec_;
    ScriptedLine line_;
    Link link_;
    std::string leds_;
};

// Each row gives one exchange of command 02h: what the line brings, the exact bytes the driver
// must write, and the error, sub-code, data and number of boxes that must result. A status or
// error frame puts the device's code into nErrSub in decimal, so 12h is expected as 18 and DAh as
// 218.
TEST_F(HcpLink, ExchangesOfOneRequest) {
    const std::string data = B("00 5C 26 05 00 00 00 00");
    const std::string good = LinkReply(0x02, data);
    // Flipping the lowest bit of the last byte spoils only the checksum. The sum for this data is
    // 09 + 02 + 5C + 26 + 05 = 92h, so the bad copy ends in 93h while its length and contents stay
    // plausible.
    std::string bad = good;
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    struct Case {
        const char* what;
        std::vector<std::string> reads;  // after the request
        std::string written;             // everything the driver wrote
        int nError;
        int nErrSub;
        std::string cBuffer;
        size_t boxes;
    } cases[] = {
        {"ACK and reply in one read", {kAckB + good}, kClock + kAckB, 0, 0, data, 0},
        {"ACK, then the reply byte by byte",
         [&] {
             // The ACK is one read and each byte of the reply another, so the frame has to be put
             // together across reads.
             std::vector<std::string> r{kAckB};
             for (char c : good) r.push_back(std::string(1, c));
             return r;
         }(),
         kClock + kAckB, 0, 0, data, 0},
        {"garbage before the ACK and before the start byte", {B("55 AA") + kAckB + B("41 42"), good},
         kClock + kAckB, 0, 0, data, 0},
        {"empty reads between the pieces", {"", kAckB, "", "", good.substr(0, 3), "", good.substr(3)},
         kClock + kAckB, 0, 0, data, 0},
        {"NAK and ACK together count as acknowledged", {kNakB + kAckB + good}, kClock + kAckB, 0, 0, data, 0},
        {"NAK, NAK, ACK: sent three times", {kNakB}, kClock + kClock + kClock + kAckB, 0, 0, data, 0},
        {"bad checksum once: NAK, then the repeated reply", {kAckB + bad, good}, kClock + kNakB + kAckB, 0, 0,
         data, 0},
        {"bad checksum three times", {kAckB + bad, bad, bad}, kClock + kNakB + kNakB, kBadChecksum, 0, "", 1},
        {"third NAK", {kNakB}, kClock + kClock + kClock, kRefused, 0, "", 1},
        {"error reply 7Fh 12h", {kAckB + B("02 02 7F 12 00 93")}, kClock + kAckB, kDeviceError, 18, "", 1},
        {"7Fh with data 00h is an ordinary reply", {kAckB + B("02 02 7F 00 00 81")}, kClock + kAckB, 0, 0,
         B("00"), 0},
        {"7Fh with LEN 3 is an ordinary reply", {kAckB + B("02 03 7F 12 01 00 95")}, kClock + kAckB, 0, 0,
         B("12 01"), 0},
        {"status 07h DAh: device error, no ACK", {kAckB + B("07 DA")}, kClock, kDeviceError, 218, "", 1},
        {"status byte in a later read", {kAckB + B("07"), "", B("DA")}, kClock, kDeviceError, 218, "", 1},
        {"damaged request (09h) after the ACK", {kAckB + B("09")}, kClock, kRequestDamaged, 0, "", 1},
        {"damaged request (09h) instead of the ACK", {B("09")}, kClock, kRequestDamaged, 0, "", 1},
        {"a frame before a 07h inside its data", {kAckB + LinkReply(0x02, B("07 DA"))}, kClock + kAckB, 0, 0,
         B("07 DA"), 0},
        {"the reply's command byte is another", {kAckB + LinkReply(0x03, data)}, kClock + kAckB, 0, 0, data, 0},
    };
    // Every row gets a new line, but link_ is shared, so a row must also pass after whatever the
    // row before it left in nError, nErrSub and cBuffer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLine line;
        line.Connect();
        link_.SetLine(&line);
        rec_->Clear();
        // The row's title chooses how its script is laid out, so renaming a row can change what it
        // tests. The two NAK rows matched here ignore their reads field and spell out one script
        // entry per sending. "NAK and ACK together" matches neither test and takes the plain
        // branch at the end.
        if (std::string(c.what).rfind("NAK, NAK", 0) == 0) {
            line.Add(kClock, {kNakB});
            line.Add(kClock, {kNakB});
            line.Add(kClock, {kAckB + good});
        } else if (std::string(c.what) == "third NAK") {
            line.Add(kClock, {kNakB});
            line.Add(kClock, {kNakB});
            line.Add(kClock, {kNakB});
        } else if (std::string(c.what).rfind("bad checksum", 0) == 0) {
            // The first read answers the request and each later one answers a NAK from the driver.
            // With three bad replies the driver writes the request and two NAKs, then gives up
            // without a third.
            line.Add(kClock, {c.reads[0]});
            for (size_t i = 1; i < c.reads.size(); ++i) line.Add(kNakB, {c.reads[i]});
        } else {
            line.Add(kClock, c.reads);
        }
        const bool ok = link_.Message(0x02);
        EXPECT_EQ(ok, c.nError == 0);
        // The driver's closing ACK has no script entry in this loop, so this comparison is what
        // pins it down, including the rows where no ACK may be sent.
        EXPECT_EQ(Hex(line.written), Hex(c.written));
        EXPECT_EQ(link_.nError, c.nError);
        EXPECT_EQ(link_.nErrSub, c.nErrSub);
        EXPECT_EQ(Hex(link_.cBuffer), Hex(c.cBuffer));
        EXPECT_EQ(rec_->Boxes().size(), c.boxes);
        EXPECT_TRUE(line.mismatches.empty());
    }
}

// Covers the ways a failure becomes a box. Code 12h (18) has a text, 14h (20) has none and shows
// the placeholder, and DAh (218) comes as a status pair but is worded like an error frame. The
// refusal after three NAKs has a sentence without a code.
TEST_F(HcpLink, ErrorBoxesNameTheClassAndTheDeviceText) {
    line_.Add(kClock, {kAckB + B("02 02 7F 12 00 93")});
    EXPECT_FALSE(link_.Message(0x02));
    line_.Add(kClock, {kAckB + B("02 02 7F 14 00 95")});
    EXPECT_FALSE(link_.Message(0x02));
    line_.Add(kClock, {kAckB + B("07 DA")});
    EXPECT_FALSE(link_.Message(0x02));
    // Three entries are needed for one failed call, because the first two NAKs only make the
    // driver send the request again.
    line_.Add(kClock, {kNakB});
    line_.Add(kClock, {kNakB});
    line_.Add(kClock, {kNakB});
    EXPECT_FALSE(link_.Message(0x02));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Greška [TP2DS:ErrDisplay]|Fiskalni printer:\r\n(18) Nepostojeći artikal",
                           "Greška [TP2DS:ErrDisplay]|Fiskalni printer:\r\n(20) ?!?!?!?!",
                           "Greška [TP2DS:ErrDisplay]|Fiskalni printer:\r\n(218) Štampac nema papira",
                           "Greška [TP2DS:ErrDisplay]|Poslata poruka ka FP-u nije ispravna",
                       }));
}

TEST_F(HcpLink, PaperProblemIsShownAndTheReplyStillAwaited) {
    // 07h 00h: done, but the printer needs paper.  Each one gives the wait
    // a fresh allowance of empty reads.
    std::vector<std::string> reads{kAckB + B("07 00")};
    // The two silences hold 15 + 15 = 30 empty reads, more than the 20 one allowance permits, so
    // the reply is reached only if the paper status renews the allowance.
    for (auto& e : Empties(15)) reads.push_back(e);
    // The second status pair is split over two reads, so a lone 07h has to be kept until its
    // partner arrives.
    reads.push_back(B("07"));
    reads.push_back(B("00"));
    for (auto& e : Empties(15)) reads.push_back(e);
    reads.push_back(LinkReply(0x30, ""));
    line_.Add(B("02 01 30 00 31"), reads);
    EXPECT_TRUE(link_.Message(0x30));
    EXPECT_EQ(Hex(line_.written), Hex(B("02 01 30 00 31") + kAckB));
    // One box for each status pair. The title carries the command in hexadecimal, 30 for 30h,
    // where the other failures have ErrDisplay.
    EXPECT_EQ(Boxes(), (std::vector<std::string>(
                           2, "Greska [TP2DS:30]|(51) Fiskalni printer\r\n"
                              "(0) Komanda izvrsena, problem sa stampacam ili nema papira\r\n"
                              "Zamenite papir, pritisnite OK na stampacu a zatim OK na programu")));
}

TEST_F(HcpLink, TwentyEmptyReadsEndEachPhase) {
    // Silence: the acknowledgement phase gives up after 20 empty reads.
    line_.Add(kClock, {});
    EXPECT_FALSE(link_.Message(0x02));
    EXPECT_EQ(link_.nError, kNoAnswer);
    EXPECT_EQ(line_.readCalls, 20);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Greška [TP2DS:ErrDisplay]|Uređaj se ne odaziva"});

    // Acknowledged, then a reply that stops half way: 20 more.
    ScriptedLine line;
    line.Connect();
    link_.SetLine(&line);
    // LEN 05 announces a command and four data bytes, but only the command and one data byte come,
    // so the frame can never be completed.
    line.Add(kClock, {kAckB, B("02 05 02 01")});
    EXPECT_FALSE(link_.Message(0x02));
    EXPECT_EQ(link_.nError, kNoAnswer);
    // Two reads that brought bytes and then 20 empty ones. Reads with content do not use up the
    // allowance.
    EXPECT_EQ(line.readCalls, 2 + 20);
    EXPECT_EQ(Hex(line.written), Hex(kClock));  // nothing acknowledged

    // A NAK gives the request a fresh allowance; empty reads count in all, not in a row.
    ScriptedLine again;
    again.Connect();
    link_.SetLine(&again);
    // The NAK arrives on the 20th read, when one more empty read would have ended the phase. The
    // request then goes out again and gets 20 empty reads of its own, which makes 40 in all.
    std::vector<std::string> reads = Empties(19);
    reads.push_back(kNakB);
    again.Add(kClock, reads);
    again.Add(kClock, {});
    EXPECT_FALSE(link_.Message(0x02));
    EXPECT_EQ(again.readCalls, 20 + 20);
    EXPECT_EQ(Hex(again.written), Hex(kClock + kClock));
}

// The stray 02 09 06 would pass for the head of a frame with LEN 09. If it were kept, the second
// reply would be swallowed as that frame's data, and the 06h could also pass for an ACK.
TEST_F(HcpLink, BytesAfterAReplyAreNeverGluedOntoIt) {
    const std::string first = LinkReply(0x02, B("01 02"));
    const std::string second = LinkReply(0x03, B("03 04"));
    // The first reply comes with stray bytes behind it (a stray start byte
    // among them); the second exchange reads only its own reply.
    line_.Add(kClock, {kAckB + first + B("02 09 06")});
    line_.Add(B("02 01 03 00 04"), {kAckB + second});
    EXPECT_TRUE(link_.Message(0x02));
    EXPECT_EQ(Hex(link_.cBuffer), "01 02");
    EXPECT_TRUE(link_.Message(0x03));
    EXPECT_EQ(Hex(link_.cBuffer), "03 04");
}

TEST_F(HcpLink, WhatTheLineStillHoldsIsDroppedBeforeARequest) {
    // A late reply of an earlier exchange (with an ACK byte in its data)
    // is on the line when the next request goes out.
    line_.Pending({LinkReply(0x13, B("06 06")) + kAckB});
    // This owner replaces the one from SetUp, so there is no name and no indicator log here, only
    // a flush that reads until the line returns nothing.
    Link::Owner owner;
    owner.flush = [this] {
        while (!line_.Read().empty()) {
        }
    };
    link_.SetOwner(owner);
    line_.Add(kClock, {kAckB + LinkReply(0x02, B("11 22"))});
    EXPECT_TRUE(link_.Message(0x02));
    EXPECT_EQ(Hex(link_.cBuffer), "11 22");
    // A single ACK is written, for the request's own reply. The dropped frame gets none, because
    // no earlier request is waiting for it, unlike the owed replies in the next test.
    EXPECT_EQ(Hex(line_.written), Hex(kClock + kAckB));
}

// Replies carry no sequence number.  A request whose answer was not read
// stays owed: when the device answers late (a frozen device answers all it
// took in at once), the answers are counted off oldest first and only the
// one after them is taken; a reply that may be an earlier request's is
// never taken.
TEST_F(HcpLink, LateRepliesOfEarlierRequestsAreNeverTaken) {
    // Command 38h without data. It is repeated on purpose: two answers to the same command look
    // alike, so only their order tells them apart.
    const std::string state = B("02 01 38 00 39");
    const std::string sale = *BuildFrame(0x30, B("02 00 00 00 E8 03 00 00"), Form::Short);
    // The three state replies differ only in their data byte, so the value that comes out shows
    // which one was taken.
    const std::string oldState = LinkReply(0x38, B("11")), newState = LinkReply(0x38, B("22")),
                      laterState = LinkReply(0x38, B("33")), sold = LinkReply(0x30, "");
    // An error frame carries 7Fh in place of the command it refuses, so nothing in it says that it
    // belongs to the sale. Only its place in the order does.
    const std::string refusedByDevice = B("02 02 7F 26 00 A7");
    struct Step {
        std::string request;
        std::vector<std::string> reads;   // after the request
        int acks;                         // ACKs the driver sends after it
        std::vector<std::string> before;  // on the line before it goes out
        int nError;
        std::string data;
    };
    // The steps of a case share one Link, so what one step leaves unanswered counts in the next.
    // An unanswered 38h followed by a single 38h reply is ambiguous, so that reply is acknowledged
    // but not taken. After an unanswered 30h the same reply can only belong to the new request,
    // and it is taken at once.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string written;
    } cases[] = {
        {"a burst after the device woke: the last answer is this request's",
         {{state, {}, 0, {}, kNoAnswer, ""}, {state, {kAckB + oldState + kAckB + newState}, 2, {}, 0, B("22")}},
         state + state + kAckB + kAckB},
        {"the burst comes in pieces",
         {{state, {}, 0, {}, kNoAnswer, ""},
          {state,
           {kAckB, oldState.substr(0, 3), "", oldState.substr(3) + kAckB + newState.substr(0, 2), newState.substr(2)},
           2, {}, 0, B("22")}},
         state + state + kAckB + kAckB},
        {"the earlier question never heard: an answer to the same question is not taken",
         {{state, {}, 0, {}, kNoAnswer, ""},
          {state, {kAckB + newState}, 1, {}, kNoAnswer, ""},
          {state, {kAckB + laterState}, 1, {}, 0, B("33")}},
         state + state + kAckB + state + kAckB},
        {"an earlier sale answered first",
         {{sale, {}, 0, {}, kNoAnswer, ""}, {state, {kAckB + sold + kAckB + newState}, 2, {}, 0, B("22")}},
         sale + state + kAckB + kAckB},
        {"an earlier sale the device refused",
         {{sale, {}, 0, {}, kNoAnswer, ""}, {state, {kAckB + refusedByDevice + kAckB + newState}, 2, {}, 0, B("22")}},
         sale + state + kAckB + kAckB},
        {"an earlier sale never heard: a reply of this command is this one's",
         {{sale, {}, 0, {}, kNoAnswer, ""}, {state, {kAckB + newState}, 1, {}, 0, B("22")}}, sale + state + kAckB},
        {"a reply lost after its ACK: the next ACK is the next request's",
         {{state, {kAckB}, 0, {}, kNoAnswer, ""}, {state, {kAckB + newState}, 1, {}, 0, B("22")}},
         state + state + kAckB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLine line;
        line.Connect();
        Link link(&line);
        for (const Step& st : c.steps) {
            line.Pending(st.before);
            line.Add(st.request, st.reads);
            // Each expected ACK gets its own entry with no reads behind it, so an ACK brings
            // nothing new from the line.
            for (int i = 0; i < st.acks; ++i) line.Add(kAckB, {});
            // Takes the command and the data back out of the ready frame: three bytes stand before
            // the data and two after it. A bare 38h request of 5 bytes gives empty data, and the
            // sale of 13 bytes gives its 8. This holds for short frames only.
            const auto r = link.Exchange(static_cast<unsigned char>(st.request[2]),
                                         {st.request.substr(3, st.request.size() - 5)});
            EXPECT_EQ(r.nError, st.nError);
            // An exchange without an answer leaves open whether the device carried the request
            // out, and both the result and the Link must say so. A definite answer clears the flag
            // again.
            EXPECT_EQ(r.uncertain, st.nError == kNoAnswer);
            EXPECT_EQ(link.Uncertain(), r.uncertain);
            EXPECT_EQ(Hex(r.data), Hex(st.data));
        }
        EXPECT_EQ(Hex(line.written), Hex(c.written));
        EXPECT_TRUE(line.mismatches.empty());
    }

    // A late reply on the line before the next request goes out is read,
    // acknowledged and counted off; the request's own reply is taken.
    ScriptedLine line;
    line.Connect();
    Link link(&line);
    // The first request meets silence and stays owed. Its answer is then put on the line before
    // the second request, and this Link has no owner whose flush could drop it.
    line.Add(state, {});
    EXPECT_FALSE(link.Exchange(0x38).Ok());
    EXPECT_EQ(link.Owed(), 1u);
    line.Pending({kAckB + oldState});
    line.Add(kAckB, {});
    line.Add(state, {kAckB + newState});
    const auto r = link.Exchange(0x38);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(Hex(r.data), "22");
    EXPECT_EQ(link.Owed(), 0u);
    // The order matters: the ACK for the late reply goes out before the second request, and only
    // the last ACK belongs to the new reply.
    EXPECT_EQ(Hex(line.written), Hex(state + kAckB + state + kAckB));
    EXPECT_TRUE(line.mismatches.empty());
}

// A faulty adapter delivers every answer twice, or sends the driver's own
// bytes back to it ahead of the device's answer.  Nothing repeated or
// echoed is taken for an answer, nothing makes the request go out again,
// and each exchange leaves the line where the next one's answer begins.
TEST_F(HcpLink, WhatTheLineRepeatsIsNeverAnAnswer) {
    const std::string state = B("02 01 38 00 39");
    // A reply with 0Fh late in its data: the tail of its repetition looks
    // like a NAK.
    const std::string clockData = B("11 22 33 44 55 0F 17 18");
    // The first case cuts the repeated clock reply after four bytes, 02 09 02 11. The rest, from
    // 22h on, comes after the driver's ACK and has the 0Fh inside, so it must be recognised as a
    // continuation and not read as a NAK.
    const std::string clock = LinkReply(0x02, clockData), stateReply = LinkReply(0x38, B("22"));
    // A sale of PLU 6: the request holds an ACK byte.
    const std::string sale = *BuildFrame(0x30, B("06 00 00 00 E8 03 00 00"), Form::Short);
    // One call and the result it must give. The calls of a case run in order over the same Link.
    struct Exchange {
        std::string request;
        int nError;
        std::string data;
    };
    struct Case {
        const char* what;
        // Each write the driver makes, and what the line brings after it.
        std::vector<std::pair<std::string, std::vector<std::string>>> script;
        std::vector<Exchange> exchanges;
        size_t boxes;
    } cases[] = {
        {"every answer twice, the repetition still on its way when the next request goes out",
         {{kClock, {kAckB, kAckB + clock + clock.substr(0, 4)}},
          {kAckB, {clock.substr(4)}},
          {state, {kAckB + kAckB + stateReply + stateReply}},
          {kAckB, {}}},
         {{kClock, 0, clockData}, {state, 0, B("22")}},
         0},
        {"the driver's own bytes come back",
         {{kClock, {kClock + kAckB + clock}}, {kAckB, {kAckB}}, {state, {state + kAckB + stateReply}}, {kAckB, {kAckB}}},
         {{kClock, 0, clockData}, {state, 0, B("22")}},
         0},
        {"a request holding an ACK byte comes back",
         {{sale, {sale + kAckB + LinkReply(0x30, "")}}, {kAckB, {kAckB}}},
         {{sale, 0, ""}},
         0},
        {"the driver's ACK comes back only after the next request went out",
         {{kClock, {kClock + kAckB + clock}},
          {kAckB, {"", "", ""}},
          {state, {kAckB + state + kAckB + stateReply}},
          {kAckB, {kAckB}}},
         {{kClock, 0, clockData}, {state, 0, B("22")}},
         0},
        {"a line that stops echoing",
         {{kClock, {kClock + kAckB + clock}}, {kAckB, {kAckB}}, {state, {kAckB + stateReply}}, {kAckB, {}}},
         {{kClock, 0, clockData}, {state, 0, B("22")}},
         0},
        {"a refusal told by a status pair, twice",
         {{kClock, {kAckB + kAckB + B("07 0F"), B("07 0F")}}, {state, {kAckB + kAckB + stateReply + stateReply}},
          {kAckB, {}}},
         {{kClock, kDeviceError, ""}, {state, 0, B("22")}},
         1},
        {"a paper status twice is told once",
         {{kClock, {kAckB + kAckB + B("07 00 07 00") + clock + clock}}, {kAckB, {}}},
         {{kClock, 0, clockData}},
         1},
        {"a NAK twice asks for the request once",
         {{kClock, {kAckB + kAckB + clock + clock}},
          {kAckB, {}},
          {state, {kNakB}},
          {state, {kNakB, kAckB + kAckB + stateReply + stateReply}},
          {kAckB, {}}},
         {{kClock, 0, clockData}, {state, 0, B("22")}},
         0},
        {"a request refused three times: the repetition of its last NAK asks for nothing",
         {{kClock, {kAckB + kAckB + clock + clock}},
          {kAckB, {}},
          {state, {kNakB, kNakB}},
          {state, {kNakB, kNakB}},
          {state, {kNakB, kNakB}},
          {state, {kAckB + kAckB + stateReply + stateReply}},
          {kAckB, {}}},
         {{kClock, 0, clockData}, {state, kRefused, ""}, {state, 0, B("22")}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec_->Clear();
        ScriptedLine line;
        line.Connect();
        Link link(&line);
        std::string written;
        // The script is stimulus and expectation in one: the writes joined in order are exactly
        // what the driver must send, so a missing or an extra sending fails the test.
        for (const auto& [write, reads] : c.script) {
            line.Add(write, reads);
            written += write;
        }
        // In the last case the state request stands four times in the script, three for the
        // refused exchange and one for the next. If the repeated third NAK were charged to the new
        // request, a fifth would go out.
        for (const Exchange& x : c.exchanges) {
            const auto r = link.Exchange(static_cast<unsigned char>(x.request[2]),
                                         {x.request.substr(3, x.request.size() - 5)});
            EXPECT_EQ(r.nError, x.nError);
            EXPECT_EQ(Hex(r.data), Hex(x.data));
        }
        EXPECT_EQ(Hex(line.written), Hex(written));
        EXPECT_TRUE(line.mismatches.empty());
        EXPECT_TRUE(line.Done());
        EXPECT_EQ(rec_->Boxes().size(), c.boxes);
    }
}

TEST_F(HcpLink, LongRequestsAndRepliesWithControlBytesInTheirData) {
    // Seven bytes that have a meaning or could be mistaken for one outside a frame, then 300 start
    // bytes. The 307 bytes are too many for a one-byte LEN, so the long form is needed, and inside
    // the frame they must all count as plain data.
    const std::string data = B("02 03 06 07 09 0F 7F") + std::string(300, '\x02');
    auto request = BuildFrame(0x16, data, Form::Long);
    auto reply = BuildFrame(0x16, data, Form::Long);
    line_.Add(*request, {kAckB + reply->substr(0, 5), reply->substr(5)});
    // The data goes in as two parts of 7 and 300 bytes, and the scripted request matches only if
    // they are joined with nothing between them.
    EXPECT_TRUE(link_.Message(0x16, {data.substr(0, 7), data.substr(7)}, Form::Long));
    EXPECT_EQ(link_.cBuffer, data);
    EXPECT_TRUE(line_.mismatches.empty());
}

TEST_F(HcpLink, IndicatorsAroundEveryWriteAndTheWholeWait) {
    // The log gathers everything since SetUp, so this test makes just one exchange.
    line_.Add(kClock, {kAckB + LinkReply(0x02, "")});
    EXPECT_TRUE(link_.Message(0x02));
    // request, receive on, ACK written, receive off
    EXPECT_EQ(leds_, "TtRTtr");
}

TEST_F(HcpLink, RefusedBeforeSending) {
    // LEN counts the command too, so 255 data bytes would need the value 256, which one byte
    // cannot hold. The call fails with the same kRefused that a third NAK gives, but before
    // anything is written.
    EXPECT_FALSE(link_.Message(0x0C, {std::string(255, 'A')}, Form::Short));
    EXPECT_EQ(link_.nError, kRefused);
    EXPECT_TRUE(line_.written.empty());

    // A closed port has an error of its own and is noticed before the write, so the log of written
    // bytes stays empty.
    line_.DisConnect();
    EXPECT_FALSE(link_.Message(0x02));
    EXPECT_EQ(link_.nError, kPortNotOpen);
    EXPECT_TRUE(line_.written.empty());
}

// A line whose every read takes the read wait on the fake clock.
class TimedLine : public ScriptedLine {
public:
    explicit TimedLine(FakeClock& clock) : clock_(clock) {}
    // The clock moves on every read, whether it brings bytes or not, so time limits can be tested
    // without real waiting.
    std::string Read() override {
        clock_.Advance(Millis(150));
        return ScriptedLine::Read();
    }

private:
    FakeClock& clock_;
};

// Adds a fake clock, installed for the whole process through Clock::Set. TearDown has to put the
// previous one back, or later tests would run on a clock that stands still.
class HcpHello : public HcpLink {
protected:
    void SetUp() override {
        HcpLink::SetUp();
        clock_ = std::make_shared<FakeClock>();
        prev_ = Clock::Set(clock_);
    }
    void TearDown() override { Clock::Set(prev_); }
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prev_;
};

// Hello needs only the ACK to succeed. A reply is read and acknowledged if one comes, even for
// another command, but its absence is no failure, since a device may acknowledge the presence
// frame alone.
TEST_F(HcpHello, PresenceTest) {
    const std::string hello = B("02 01 65 00 66");
    {
        SCOPED_TRACE("acknowledged at once, reply read and acknowledged");
        TimedLine line(*clock_);
        line.Connect();
        link_.SetLine(&line);
        line.Add(hello, {kAckB, LinkReply(0x65, B("01"))});
        EXPECT_TRUE(link_.Hello(Millis(5000)));
        EXPECT_EQ(Hex(line.written), Hex(hello + kAckB));
    }
    {
        SCOPED_TRACE("acknowledged without a reply");
        TimedLine line(*clock_);
        line.Connect();
        link_.SetLine(&line);
        line.Add(hello, {kAckB});
        const MonoTime start = clock_->Mono();
        EXPECT_TRUE(link_.Hello(Millis(5000)));
        // At 150 ms a read, at most six reads fit below this bound (900 ms), the one with the ACK
        // included. The wait for an optional reply must therefore be far shorter than the 5000 ms
        // allowed for the ACK.
        EXPECT_LT(clock_->Mono() - start, Millis(1000));
        EXPECT_EQ(Hex(line.written), Hex(hello));
    }
    {
        SCOPED_TRACE("silence");
        TimedLine line(*clock_);
        line.Connect();
        link_.SetLine(&line);
        rec_->Clear();
        line.Add(hello, {});
        const MonoTime start = clock_->Mono();
        EXPECT_FALSE(link_.Hello(Millis(5000)));
        const auto waited = clock_->Mono() - start;
        // The limit is noticed between reads: 33 reads make 4950 ms, and the 34th ends at 5100 ms.
        // The upper bound leaves room for that last read.
        EXPECT_GE(waited, Millis(5000));
        EXPECT_LE(waited, Millis(5200));
        EXPECT_EQ(link_.nError, kNoAnswer);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Greška [TP2DS:ErrDisplay]|Uređaj se ne odaziva"});
    }
    {
        SCOPED_TRACE("acknowledged, a reply of another command after it");
        TimedLine line(*clock_);
        line.Connect();
        link_.SetLine(&line);
        line.Add(hello, {kAckB + LinkReply(0x38, B("22"))});
        EXPECT_TRUE(link_.Hello(Millis(5000)));
        EXPECT_EQ(Hex(line.written), Hex(hello + kAckB));
    }
    {
        // What the line holds unread is dropped before the frame goes out:
        // an 06h of an earlier exchange is not this one's.
        SCOPED_TRACE("a stray 06h on the line, the device silent");
        TimedLine line(*clock_);
        line.Connect();
        link_.SetLine(&line);
        link_.SetOwner({[] { return std::string("TP2DS"); }, nullptr, nullptr,
                        [&line] {
                            while (!line.Read().empty()) {
                            }
                        },
                        nullptr, nullptr, nullptr});
        line.Pending({kAckB});
        line.Add(hello, {});
        EXPECT_FALSE(link_.Hello(Millis(5000)));
        EXPECT_EQ(link_.nError, kNoAnswer);
        // It stays owed: its late 06h and reply are counted off, not taken
        // for the next request's.
        EXPECT_EQ(link_.Owed(), 1u);
        // Both replies carry the data 01, so cBuffer alone could not show which was taken. The two
        // ACKs expected in the written bytes prove that the late hello reply was read and counted
        // off first.
        line.Add(kClock, {kAckB + LinkReply(0x65, B("01")), "", kAckB + LinkReply(0x02, B("01"))});
        line.Add(kAckB, {});
        line.Add(kAckB, {});
        EXPECT_TRUE(link_.Message(0x02));
        EXPECT_EQ(Hex(link_.cBuffer), "01");
        EXPECT_EQ(Hex(line.written), Hex(hello + kClock + kAckB + kAckB));
        link_.SetOwner({});  // its flush reads this block's line
    }
    {
        SCOPED_TRACE("a busy line without an ACK still ends at the limit");
        TimedLine line(*clock_);
        line.Connect();
        link_.SetLine(&line);
        // A hundred reads of 150 ms would last 15 seconds, so the line is still busy when the 5
        // seconds run out. A limit that counted only empty reads would not end this wait in time.
        line.Add(hello, std::vector<std::string>(100, B("15")));
        EXPECT_FALSE(link_.Hello(Millis(5000)));
    }
}

// A line that never falls silent: every read brings a byte that is no
// answer, and takes 50 ms on the fake clock.
class BabblingLine : public ScriptedLine {
public:
    BabblingLine(FakeClock& clock, std::string before) : clock_(clock), before_(std::move(before)) {}
    std::string Read() override {
        clock_.Advance(Millis(50));
        // The opening bytes are handed out once, since the exchange leaves before_ empty, and that
        // read is not counted in reads.
        if (!before_.empty()) return std::exchange(before_, "");
        ++reads;
        // The stop request is raised from inside a read, so it arrives while the Link is already
        // waiting for an answer.
        if (stopAfter > 0 && reads == stopAfter) RequestStop();
        return B("55");
    }
    int reads = 0;
    int stopAfter = 0;

private:
    FakeClock& clock_;
    std::string before_;
};

TEST_F(HcpHello, BabblingLineEndsEachPhaseAtItsLimit) {
    // The margins cover the reads of 50 ms by which a limit can be overrun. In the stop case the
    // ACK and three babbling reads put the request at 200 ms, and the bound is 250 ms plus the
    // grace, which leaves one more read.
    struct Case {
        const char* what;
        std::string before;  // what comes before the babble
        int stopAfter;       // a stop request at that read (0: none)
        Millis atMost;
        bool box;
    } cases[] = {
        {"no acknowledgement", "", 0, Link::kPhaseLimit + Millis(100), true},
        {"acknowledged, no reply", kAckB, 0, 2 * Link::kPhaseLimit + Millis(200), true},
        {"a stop request: the answer is awaited half a second more", kAckB, 3, Millis(150) + Link::kStopGrace + Millis(100),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec_->Clear();
        BabblingLine line(*clock_, c.before);
        line.stopAfter = c.stopAfter;
        line.Connect();
        link_.SetLine(&line);
        const MonoTime start = clock_->Mono();
        EXPECT_FALSE(link_.Message(0x02));
        // The stop request outlives the call that saw it, so it is cleared here before the next
        // case or test starts.
        ResetStop();
        EXPECT_EQ(link_.nError, kNoAnswer);
        EXPECT_LE(clock_->Mono() - start, c.atMost);
        // The phase must also not end early: bytes that are no answer do not cut the wait short.
        // After a stop request no minimum is asked.
        EXPECT_GE(clock_->Mono() - start, c.stopAfter ? Millis(0) : Link::kPhaseLimit);
        // A wait ended by a stop request still reports kNoAnswer but shows no box.
        EXPECT_EQ(rec_->Boxes().size(), c.box ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tervan::hcp
