// The Bingo emulator's link layer: frames and check byte for byte, error
// replies, status bytes, the operator log-in rules.
#include <gtest/gtest.h>

#include "tests/bingoemu/support.h"

namespace tervan::emu::test {
namespace {

using namespace bingo;

TEST(BingoLink, FramesAndChecksByteForByte) {
    // The check is the XOR of the body bytes, started at FF and written as two upper-case hex
    // digits. For "*q" it is FF ^ 2A ^ 71 = A4, sent as 41 34; an empty body leaves the FF.
    EXPECT_EQ(ToHex(Frame("*q", "")), "1B 50 2A 71 41 34 1B 5C");
    // A ^ in the kinds ends its field with the byte FE, and these end bytes count in the check.
    EXPECT_EQ(ToHex(Frame("$p", Fields("^^", {"2", "0"}))), "1B 50 24 70 32 FE 30 FE 41 39 1B 5C");
    EXPECT_EQ(Check(""), "FF");
    EXPECT_EQ(Check("\xF0"), "0F");  // leading zero
    // An error frame puts "#Z" before the refused command and the code after it in decimal; the
    // check covers all seven bytes.
    EXPECT_EQ(ToHex(ErrorFrame("*i", 104)), "1B 50 23 5A 2A 69 31 30 34 46 30 1B 5C");
}

TEST(BingoLink, AnswersExactBytes) {
    FrozenClock clock;
    // The clock answer below must match to the byte. It reads "24\t3\t9\n14\t5\n": a two-digit
    // year, no leading zeros and no seconds, so the 30 set here shows up nowhere.
    clock.fake->SetWall(Date::FromYmd(2024, 3, 9), 14, 5, 30);
    BingoEmulator emu;
    struct Case {
        const char* what;
        std::string request;
        const char* answer;
    };
    // The rows run in this order on one device, and the log-in carries over from row to row: the
    // clock answers because ADMIN has just logged in, and the same request gets 254 after the
    // log-out. The lower-case row overwrites bytes 8 and 9, where the check stands after ESC P and
    // six body bytes.
    const Case cases[] = {
        {"log-out with nobody logged in", Hex("1B 50 2A 71 41 34 1B 5C"), "1B 50 2A 71 41 34 1B 5C"},
        {"log-in with the ADMIN code", Frame("*i", "7351\n"), "1B 50 2A 69 42 43 1B 5C"},
        {"clock", Frame("$c", ""), "1B 50 24 63 32 34 09 33 09 39 0A 31 34 09 35 0A 38 44 1B 5C"},
        {"wrong check", Hex("1B 50 2A 71 41 35 1B 5C"), "1B 50 23 5A 2A 71 32 45 46 1B 5C"},
        {"check in lower case", Frame("$p", Fields("^^", {"2", "0"})).replace(8, 2, "a9"),
         "1B 50 23 5A 24 70 32 45 30 1B 5C"},  // code 2, the check of "#Z$p2"
        {"unknown command", Frame("zz", ""), "1B 50 23 5A 7A 7A 32 35 35 42 34 1B 5C"},
        {"a second log-in", Frame("*i", "5826\n"), "1B 50 23 5A 2A 69 32 35 34 46 36 1B 5C"},
        {"log-out of ADMIN", Frame("*q", ""), "1B 50 2A 71 41 34 1B 5C"},
        {"wrong operator code", Frame("*i", "1111\n"), "1B 50 23 5A 2A 69 31 30 34 46 30 1B 5C"},
        {"nobody logged in any more", Frame("$c", ""), "1B 50 23 5A 24 63 32 35 34 46 32 1B 5C"},
    };
    for (const Case& c : cases) {
        auto out = Units(emu, c.request);
        // Stops the test before out[0] is read when no answer came.
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(ToHex(out[0]), c.answer) << c.what;
    }
    EXPECT_EQ(Data(Frame("$c", "24\t3\t9\n")), "24\t3\t9\n");
}

TEST(BingoLink, AnyPiecesNoiseAndBrokenFrames) {
    BingoEmulator emu;
    // Byte by byte, after line noise.
    const std::string req = "xy" + Frame("*i", "7351\n");
    std::vector<Unit> out;
    // The vector is not cleared between bytes, so the single answer expected below is the total
    // for the whole stream: a partial frame is kept from call to call. The two noise bytes are
    // counted as garbage and do not spoil the frame after them.
    for (char c : req) emu.OnBytes(std::string(1, c), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ErrorOf(out[0]), 0);
    EXPECT_EQ(emu.LoggedIn(), "ADMIN");
    EXPECT_EQ(emu.Garbage(), 2u);
    // A frame cut short by a new start marker is dropped; the new one is taken.
    out = Units(emu, "\x1BP$c" + Frame("*q", ""));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ToHex(out[0]), "1B 50 2A 71 41 34 1B 5C");
    // The empty name shows that the log-out was carried out, not merely answered.
    EXPECT_EQ(emu.LoggedIn(), "");
    // A field without its end byte does not fit the command.
    Admin(emu);
    EXPECT_EQ(ErrorOf(Ask(emu, "$p", "", {})), kFieldCount);
    // The literal is split because "\xFE0" would be read as one longer hex escape.
    EXPECT_EQ(ErrorOf(Units(emu, Frame("$p", "2\xFE" "0"))[0]), kBadField);
    EXPECT_EQ(ErrorOf(Ask(emu, "$p", "^@", {"2", "0"})), kBadField);  // wrong end byte
    EXPECT_EQ(ErrorOf(Ask(emu, "$p", "^^", {"2", "x"})), kBadField);
    EXPECT_EQ(ErrorOf(Ask(emu, "$p", "^^", {"2", "0"})), 0);
    // Only the well-formed request fed paper; had a refused one run too, the count would be above
    // 2.
    EXPECT_EQ(emu.LinesFed()[0], 2);
}

TEST(BingoLink, StatusBytes) {
    BingoEmulator emu;
    // ENQ (05) and DLE (10) are single bytes outside any frame, and they are answered with nobody
    // logged in.
    auto both = Units(emu, "\x05\x10");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(ToHex(both[0] + both[1]), "00 00");
    Kasir(emu);
    Ask(emu, "*t");
    auto out = Units(emu, "\x05");
    ASSERT_EQ(out.size(), 1u);
    // In an ENQ answer 02 goes with the open receipt; in the DLE answers below the same value
    // means no paper.
    EXPECT_EQ(ToHex(out[0]), "02");
    const struct {
        int code;
        const char* byte;
    } problems[] = {{kBattery, "08"}, {kLeverUp, "04"}, {kNoPaper, "02"}, {kMechanism, "01"}};
    for (const auto& p : problems) {
        emu.PrinterProblem(p.code, 1);
        EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), p.byte) << p.code;
        EXPECT_EQ(ToHex(Units(emu, "\x10")[0]), "00") << p.code;  // cleared
    }
    auto j = emu.Journal();
    EXPECT_EQ(j.back().cmd, "DLE");
    EXPECT_EQ(j[0].cmd, "ENQ");
    // Built from a count and a character, because the literal "\0" would end at its zero byte and
    // give a string of length 0.
    EXPECT_EQ(j[0].answer, std::string(1, '\0'));
}

TEST(BingoLink, EachCommandRunsAsItsOperator) {
    // Which operator may run each command; the fields are well formed, so
    // an operator who may run it gets anything but 254.
    struct Case {
        const char* cmd;
        // One character per field, choosing the byte that ends it.
        const char* kinds;
        std::vector<std::string> fields;
        bool admin, kasir;
    };
    const std::string name(16, 'A');
    const std::vector<Case> cases = {
        {"$c", "", {}, true, false},
        {"#y", "^^", {"1", "0"}, true, false},
        {"$v", "", {}, true, false},
        {"$s", "", {}, true, false},
        {"#i", "*******^^^^^^^", {"A", "", "", "", "", "", "", "0", "0", "0", "0", "0", "0", "0"}, true, false},
        {"*w", "", {}, true, true},
        {"$p", "^^", {"1", "1"}, true, false},
        {"#r", kArticleKinds, ArticleFields(3, "MLEKO", 100, 1), true, false},
        {"$b", "@", {"0"}, true, false},
        {"#d", "^@", {"5", "3"}, true, false},
        {"$t", "", {}, true, false},
        {"#z", "^", {"1"}, true, false},
        {"#o", "^^^^^^^", {"1", "24", "03", "05", "24", "03", "10"}, true, false},
        {"#a", "^^", {"5", "1"}, true, false},
        {"*p", "@", {"1000"}, false, true},
        {"*d", "@", {"500"}, false, true},
        {"*t", "", {}, false, true},
        {"*u", "", {}, false, true},
        {"*x", "", {}, false, true},
    };
    // One device serves all the rows, so their order matters: "*t" opens the receipt that "*u" and
    // "*x" need.
    BingoEmulator emu;
    for (const Case& c : cases) {
        // Logs out the KASIR left by the row before, so that the first try is made by nobody.
        Ask(emu, "*q");
        EXPECT_EQ(ErrorOf(Ask(emu, c.cmd, c.kinds, c.fields)), kNotAllowed) << c.cmd << " nobody";
        Admin(emu);
        // Compares "was refused with 254" to "may not run it", so a permitted operator who meets
        // some other error still passes. For "*p" as ADMIN both sides are true.
        EXPECT_EQ(ErrorOf(Ask(emu, c.cmd, c.kinds, c.fields)) == kNotAllowed, !c.admin) << c.cmd << " ADMIN";
        Kasir(emu);
        EXPECT_EQ(ErrorOf(Ask(emu, c.cmd, c.kinds, c.fields)) == kNotAllowed, !c.kasir) << c.cmd << " KASIR";
    }
    // The command was sent three times, but only ADMIN's request counts as executed; refused ones
    // do not.
    EXPECT_EQ(emu.Executed("#r"), 1);
    EXPECT_EQ(emu.Executed("#d"), 1);
    EXPECT_EQ(emu.Receipts().size(), 1u);  // "*t" then "*x"
}

TEST(BingoLink, LoginHistoryAndCodes) {
    BingoEmulator emu;
    emu.SetOperatorCode("KASIR", "0042");
    EXPECT_EQ(ErrorOf(LogIn(emu, "5826")), kBadPassword);
    EXPECT_EQ(ErrorOf(LogIn(emu, "0042")), 0);
    EXPECT_EQ(emu.LoggedIn(), "KASIR");
    // One operator at a time: a second log-in, of another operator or the
    // same, is not allowed and changes nothing, whatever its code.
    for (const char* code : {"7351", "0042", "7351 "}) {
        // The open session is judged before the code: KASIR's own right code and the wrong "7351 "
        // get the same 254.
        EXPECT_EQ(ErrorOf(LogIn(emu, code)), kNotAllowed) << code;
        EXPECT_EQ(emu.LoggedIn(), "KASIR") << code;
    }
    Ask(emu, "*q");
    EXPECT_EQ(ErrorOf(LogIn(emu, "7351")), 0);  // logged out, another operator logs in
    EXPECT_EQ(emu.LoggedIn(), "ADMIN");
    Ask(emu, "*q");
    // The trailing blank is part of the code and is not trimmed away.
    EXPECT_EQ(ErrorOf(LogIn(emu, "7351 ")), kBadPassword);  // a failed one leaves nobody
    EXPECT_EQ(emu.LoggedIn(), "");
    Ask(emu, "*q");
    using K = BingoLogin::Kind;
    auto h = emu.Logins();
    // The seven are: 5826 failed, KASIR in, KASIR out, ADMIN in, ADMIN out, "7351 " failed, and
    // the last "*q", recorded as Out without a user because nobody was logged in. The three
    // log-ins refused with 254 leave no entry here.
    ASSERT_EQ(h.size(), 7u);
    EXPECT_EQ(h[0].kind, K::Failed);
    EXPECT_EQ(h[1].kind, K::In);
    EXPECT_EQ(h[1].user, "KASIR");
    EXPECT_EQ(h[2].kind, K::Out);
    EXPECT_EQ(h[2].user, "KASIR");
    EXPECT_EQ(h[3].user, "ADMIN");
    EXPECT_EQ(h[4].kind, K::Out);
    EXPECT_EQ(h[5].kind, K::Failed);
    EXPECT_EQ(h[6].kind, K::Out);
    EXPECT_EQ(h[6].user, "");
    // The refused ones are in the journal with their code.
    int refused = 0;
    for (const auto& e : emu.Journal())
        refused += e.cmd == "*i" && e.outcome == BingoExchange::Outcome::Refused && e.error == kNotAllowed;
    // One for each code tried in the loop above. The two failed log-ins carry kBadPassword and are
    // not counted.
    EXPECT_EQ(refused, 3);
}

// The readings a device may give where it may answer either way.
TEST(BingoLink, EmptyReadReplyCommandAndLoginReadings) {
    // An article answer has 14 fields, and the 13th is the PLU. A driver that asked for 7 and got
    // the answer for 40 can tell it by that field; the empty answer has 0 there.
    const std::string empty = Frame("$b", "\n\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
    const std::string at40 = Frame("$b", "MLEKO\n\n1250\t2\t0\t0\t0\t0\t0\t0\t0\t0\t40\t0\n");
    struct Case {
        BingoEmptyRead reading;
        std::string below, past, none;  // "$b 7", "$b 41", "$b 0" with the table empty
    };
    const Case cases[] = {
        {BingoEmptyRead::Zero, empty, empty, empty},
        {BingoEmptyRead::Next, at40, empty, empty},
        {BingoEmptyRead::NextOrLast, at40, ErrorFrame("$b", kLastRecord), ErrorFrame("$b", kLastRecord)},
    };
    for (const Case& c : cases) {
        BingoEmulator emu;
        emu.SetEmptyRead(c.reading);
        emu.AddArticle({40, "MLEKO", 2, 1250});
        Admin(emu);
        const int n = static_cast<int>(c.reading);
        // PLU 7 is not programmed and 40 is the next one up. Zero answers 7 with the empty record,
        // while the other two readings move on to 40. Nothing follows 41, and only NextOrLast
        // turns that into an error.
        EXPECT_EQ(ToHex(Ask(emu, "$b", "@", {"7"})), ToHex(c.below)) << n;
        EXPECT_EQ(ToHex(Ask(emu, "$b", "@", {"40"})), ToHex(at40)) << n;  // a programmed PLU reads alike
        EXPECT_EQ(ToHex(Ask(emu, "$b", "@", {"41"})), ToHex(c.past)) << n;
        auto unit = emu.AnotherUnit();  // no articles; it reads as this one does
        Admin(*unit);
        EXPECT_EQ(ToHex(Ask(*unit, "$b", "@", {"0"})), ToHex(c.none)) << n;
    }

    FrozenClock clock;
    clock.fake->SetWall(Date::FromYmd(2024, 3, 9), 14, 5, 30);
    BingoEmulator emu;
    // From here replies carry "00" where the request's command would stand. Error frames keep
    // their "#Z" and change only the command behind it.
    emu.SetReplyCommand("00");
    EXPECT_EQ(ToHex(Ask(emu, "*i", "*", {"7351"})), ToHex(Frame("00", "")));
    // The check covers the replaced command as well. As 30 ^ 30 is 0, it comes to CA, against 8D
    // for the same time under "$c".
    EXPECT_EQ(ToHex(Ask(emu, "$c")), "1B 50 30 30 32 34 09 33 09 39 0A 31 34 09 35 0A " + ToHex(Check("0024\t3\t9\n14\t5\n")) + " 1B 5C");
    EXPECT_EQ(ToHex(Ask(emu, "zz")), ToHex(ErrorFrame("00", kUnknownCommand)));
    // "#Z" is the mark of an error frame, "0" and "000" are not two characters long, and ESC
    // begins the frame markers.
    for (const char* bad : {"#Z", "0", "000", "\x1B" "0"}) EXPECT_THROW(emu.SetReplyCommand(bad), std::invalid_argument) << bad;
    emu.SetReplyCommand(std::nullopt);
    EXPECT_EQ(ToHex(Ask(emu, "*q")), ToHex(Frame("*q", "")));

    // A log-in while an operator is logged in: refused, or taking over.
    Kasir(emu);
    EXPECT_EQ(ErrorOf(LogIn(emu, "7351")), kNotAllowed);
    EXPECT_EQ(emu.LoggedIn(), "KASIR");
    emu.SetLoginTakesOver(true);
    EXPECT_EQ(ErrorOf(LogIn(emu, "7351")), 0);
    EXPECT_EQ(emu.LoggedIn(), "ADMIN");
    // Taking over ends ADMIN's session before the new code is judged, so a wrong code leaves
    // nobody logged in rather than keeping ADMIN.
    EXPECT_EQ(ErrorOf(LogIn(emu, "1111")), kBadPassword);
    EXPECT_EQ(emu.LoggedIn(), "");
    using K = BingoLogin::Kind;
    std::vector<std::pair<K, std::string>> tail;
    for (const auto& l : emu.Logins()) tail.emplace_back(l.kind, l.user);
    // Keeps the four entries made since taking over was switched on. The list must hold at least
    // four, or end() - 4 would lie before its start.
    tail.erase(tail.begin(), tail.end() - 4);
    EXPECT_EQ(tail, (std::vector<std::pair<K, std::string>>{
                        {K::Out, "KASIR"}, {K::In, "ADMIN"}, {K::Out, "ADMIN"}, {K::Failed, ""}}));
}

}  // namespace
}  // namespace tervan::emu::test
