// Requests and replies on a scripted line: what the driver sends, how long
// it waits, what it shows and what it reports.
#include "bingo_fixture.h"

#include "base/codepage.h"

namespace tervan::bingotest {
namespace {

using Link = BingoLine;

TEST_F(Link, ReplyFieldsAreExtractedByPosition) {
    Expect(Frame("$c"), Frame("$c", "24\t3\t9\n"));
    ASSERT_TRUE(device_->Message("$c"));
    EXPECT_EQ(device_->cBuffer, "24\xFE" "3\xFE" "9\xFE");
    Value all = device_->Extract({"N", "N", "N"});
    ASSERT_EQ(all.Len(), 3u);
    EXPECT_EQ(all.At(1).Num(), 24);
    EXPECT_EQ(all.At(3).Num(), 9);
    Value some = device_->Extract({"N", "X", "N"});
    ASSERT_EQ(some.Len(), 2u);
    EXPECT_EQ(some.At(2).Num(), 9);
    // Beyond the last field: an empty text, a zero.
    Value beyond = device_->Extract({"C", "C", "C", "C", "C", "N"});
    EXPECT_EQ(beyond.At(5).Str(), "");
    EXPECT_EQ(beyond.At(6).Num(), 0);
    Played();
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Link, FailuresAreShownOnceAndReported) {
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        int error, sub;
        const char* box;  // UTF-8; "" for none
    } cases[] = {
        {"refusal", {Refusal(104)}, 51, 104, "Fiskalni printer:\r\n(104) Pogrešna lozinka."},
        {"refusal, code as listed", {Refusal(3)}, 51, 3, "Fiskalni printer:\r\n(3) Pgrešan broj parametara."},
        {"refusal, unknown code", {Refusal(200)}, 51, 200, "Fiskalni printer:\r\n(200) Nedokumentovani kod greške"},
        {"check in lower case", {"\x1BP$c1\na0\x1B\\"}, 43, 0, "Poruka oštećena, Čeksum nije ispravan."},
        {"broken framing", {"P$c1\n" "A0\x1B\\"}, 43, 0, "Poruka oštećena, Čeksum nije ispravan."},
        {"silence", {}, 31, 0, "Uređaj se ne odaziva"},
        {"only half a frame", {"\x1BP$c1\n"}, 31, 0, "Uređaj se ne odaziva"},
    };
    for (const Case& c : cases) {
        boxes_->Clear();
        Expect(Frame("$c"), c.reply);
        const MonoTime start = clock_->Mono();
        EXPECT_FALSE(device_->Message("$c")) << c.what;
        EXPECT_EQ(device_->nError, c.error) << c.what;
        EXPECT_EQ(device_->nErrSub, c.sub) << c.what;
        EXPECT_EQ(device_->cBuffer, "") << c.what;
        ASSERT_EQ(BoxTexts().size(), 1u) << c.what;
        EXPECT_EQ(Cp852ToUtf8(BoxTexts()[0]), c.box) << c.what;
        EXPECT_EQ(Cp852ToUtf8(boxes_->Boxes()[0].title), "Greška [TBingo:ErrDisplay]");
        // A silent device is waited for 900 s, not a moment longer.
        if (c.error == 31) {
            EXPECT_LT(clock_->Mono() - start, std::chrono::seconds(901)) << c.what;
            EXPECT_GT(clock_->Mono() - start, std::chrono::seconds(900)) << c.what;
        }
    }
    Played();
}

TEST_F(Link, RefusalWithCodeZeroIsSuccessWithoutData) {
    Expect(Frame("$c"), Frame("#Z", "000"));
    EXPECT_TRUE(device_->Message("$c"));
    EXPECT_EQ(device_->nError, 0);
    EXPECT_EQ(device_->cBuffer, "");
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Link, ReplyInPiecesWithNoiseAndFiller) {
    const std::string reply = Frame("$c", "24\t3\t9\t14\t5\n");
    Expect(Frame("$c"), {"\x11\x13 ", "", reply.substr(0, 3), "", reply.substr(3, 7), reply.substr(10), "tail"});
    ASSERT_TRUE(device_->Message("$c"));
    EXPECT_EQ(device_->Extract({"N", "N", "N", "N", "N"}).At(4).Num(), 14);
    // The tail after the end marker is thrown away before the next request.
    Expect(Out(), Ok());
    EXPECT_TRUE(device_->LogOut());
    Played();
}

TEST_F(Link, StaleBytesAreFlushedBeforeARequest) {
    // A reply that came too late for the previous request must not answer this one.
    line_.Pending({Frame("$c", "99\n")});
    Expect(Frame("$c"), Frame("$c", "24\n"));
    ASSERT_TRUE(device_->Message("$c"));
    EXPECT_EQ(device_->Extract({"N"}).At(1).Num(), 24);
    Played();
}

// A reply names no command it answers: whatever two characters it carries
// (the request's, those of the request before, any other), and whatever
// article the reading of a PLU returns (that one, none, or the next one the
// device holds), it is the request's reply, taken as it comes.
TEST_F(Link, EveryReplyTheDeviceMaySendIsTheAnswer) {
    const auto article = [](const std::string& plu, const std::string& next) {
        std::string data = "Hleb\n\n";
        for (int i = 3; i <= 12; ++i) data += "0\t";
        return data + plu + "\t" + next + "\n";
    };
    const std::string read3 = Frame("$b", "3\t");
    const struct {
        const char* what;
        std::string request, command, reply;
        int error;
    } cases[] = {
        {"its command", Frame("*t"), "*t", Frame("*t"), 0},
        {"the command before", Frame("*t"), "*t", Frame("$c"), 0},
        {"the command before, refused", Frame("*t"), "*t", Frame("#Z", "$c57"), 51},
        {"another command", Frame("*t"), "*t", Frame("OK"), 0},
        {"the article asked for", read3, "$b", Frame("$b", article("3", "7")), 0},
        {"no article", read3, "$b", Frame("$b", article("0", "0")), 0},
        {"the next article", read3, "$b", Frame("$b", article("7", "9")), 0},
        {"the next article, named as the read before", read3, "$b", Frame("$c", article("7", "0")), 0},
        {"an article below", read3, "$b", Frame("$b", article("2", "7")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_->Clear();
        Expect(Frame("$c"), Frame("$c", "24\t3\t9\t14\t5\n"));
        ASSERT_TRUE(device_->Message("$c"));
        Expect(c.request, c.reply);
        const MonoTime start = clock_->Mono();
        const bool ok = c.command == "$b" ? device_->Message("$b", {{'@', "3"}}) : device_->Message(c.command);
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(device_->nError, c.error);
        EXPECT_LT(clock_->Mono() - start, std::chrono::seconds(1));
        EXPECT_EQ(BoxTexts().size(), c.error == 0 ? 0u : 1u);
        Played();
    }
}

TEST_F(Link, ReplyWaitIsASetting) {
    device_->settings.replyWait = std::chrono::seconds(3);
    Expect(Frame("$c"), std::vector<std::string>{});
    const MonoTime start = clock_->Mono();
    EXPECT_FALSE(device_->Message("$c"));
    EXPECT_EQ(device_->nError, 31);
    EXPECT_LT(clock_->Mono() - start, std::chrono::seconds(4));
}

TEST_F(Link, OpenAndCloseTwice) {
    EXPECT_FALSE(device_->Open());
    EXPECT_EQ(device_->nError, 11);
    EXPECT_TRUE(device_->lConnected);
    EXPECT_TRUE(device_->Close());
    EXPECT_FALSE(device_->Close());
    EXPECT_EQ(device_->nError, 21);
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(Cp852ToUtf8(BoxTexts()[0]), "COM port je već otvoren");
    EXPECT_EQ(Cp852ToUtf8(BoxTexts()[1]), "COM port nije otvoren");
    ASSERT_TRUE(device_->Open());
}

TEST_F(Link, TraceMasksTheOperatorCode) {
    device_->settings.trace = true;
    device_->settings.adminCode = "4711";
    Expect(Frame("*i", "4711\n"), Ok());
    EXPECT_TRUE(device_->LogIn("ADMIN"));
    Played();
    ASSERT_FALSE(log_.empty());
    for (const std::string& l : log_) EXPECT_EQ(l.find("4711"), std::string::npos) << l;
}

}  // namespace
}  // namespace tervan::bingotest
