// The device bench, seen from a driver's side: a TCOMM on the slave path,
// a small line device on the master side.  Pacing, the journal and every
// fault switch.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "drivers/common/tcomm.h"
#include "emulators/bench.h"
#include "emulators/echo.h"
#include "serial/pty.h"

namespace tervan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using emu::Bench;
using emu::Dir;
using emu::Fault;
using test::Gather;

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Answers every line "text\n" with the unit "<text>".
class LineDevice : public emu::Protocol {
public:
    void OnBytes(std::string_view in, std::vector<emu::Unit>& out) override {
        for (char c : in) {
            if (c != '\n') {
                line_ += c;
                continue;
            }
            out.push_back("<" + line_ + ">");
            line_.clear();
        }
    }

private:
    std::string line_;
};

Fault Silent() {
    Fault f;
    f.kind = Fault::Kind::Silent;
    return f;
}

class BenchTest : public testing::Test {
protected:
    void SetUp() override {
        port.Port = bench.SlavePath();
        port.ReadWait = 10ms;
        ASSERT_TRUE(port.Connect()) << port.LastError();
    }
    // One request and everything that comes back within `limit`.
    std::string Ask(const std::string& line, size_t expect, std::chrono::milliseconds limit = 2000ms) {
        EXPECT_TRUE(port.Write(line + "\n"));
        return Gather(port, expect, limit);
    }

    LineDevice device;
    Bench bench{device};
    TCOMM port;
};

TEST_F(BenchTest, AnswersAndJournalsBothWays) {
    EXPECT_EQ(Ask("ab", 4), "<ab>");
    EXPECT_EQ(Ask("cd", 4), "<cd>");
    ASSERT_TRUE(bench.WaitIdle(1s));
    EXPECT_EQ(bench.Received(), "ab\ncd\n");
    EXPECT_EQ(bench.Sent(), "<ab><cd>");
    const auto journal = bench.Journal();
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal.front().dir, Dir::In);
    for (size_t i = 1; i < journal.size(); ++i) EXPECT_LE(journal[i - 1].at, journal[i].at);
    bench.ClearJournal();
    EXPECT_EQ(bench.Received(), "");
    EXPECT_EQ(bench.Sent(), "");
}

TEST_F(BenchTest, PacesAnswersAtTheBaudRate) {
    // 96 bytes at 9600 baud, 10 bits each: 100 ms on the wire.
    bench.SetBaud(9600);
    const std::string text(94, 'x');
    const auto start = Clock::now();
    EXPECT_EQ(Ask(text, 96), "<" + text + ">");
    const long took = Ms(Clock::now() - start);
    EXPECT_GE(took, 99);
    EXPECT_LT(took, 2000);
    // The journal agrees: the last byte left its wire time after the request came in.
    ASSERT_TRUE(bench.WaitIdle(1s));
    Clock::time_point asked{}, last{};
    for (const auto& e : bench.Journal()) {
        if (e.dir == Dir::In && asked == Clock::time_point{}) asked = e.at;
        if (e.dir == Dir::Out) last = e.at;
    }
    EXPECT_GE(Ms(last - asked), 99);

    bench.SetBaud(0);  // full speed
    const auto fast = Clock::now();
    EXPECT_EQ(Ask(text, 96), "<" + text + ">");
    EXPECT_LT(Ms(Clock::now() - fast), 1000);
}

TEST_F(BenchTest, SilentLateAndReplaceFaults) {
    bench.Arm(Silent());
    EXPECT_EQ(Ask("a", 3, 150ms), "");
    EXPECT_EQ(Ask("b", 3), "<b>");  // one unit only

    Fault late;
    late.kind = Fault::Kind::Late;
    late.pause = 120ms;
    bench.Arm(late);
    const auto start = Clock::now();
    EXPECT_EQ(Ask("c", 3), "<c>");
    EXPECT_GE(Ms(Clock::now() - start), 119);

    Fault nak;
    nak.kind = Fault::Kind::Replace;
    nak.bytes = "\x15";
    bench.Arm(nak);
    EXPECT_EQ(Ask("d", 3, 150ms), "\x15");
    EXPECT_EQ(Ask("e", 3), "<e>");
}

TEST_F(BenchTest, SplitSendsPiecesWithPauses) {
    Fault split;
    split.kind = Fault::Kind::Split;
    split.size = 3;
    split.pause = 40ms;
    bench.Arm(split);
    EXPECT_TRUE(port.Write("abcdefg\n"));  // "<abcdefg>": pieces of 3, 3 and 3
    EXPECT_EQ(Gather(port, 9), "<abcdefg>");
    ASSERT_TRUE(bench.WaitIdle(1s));
    // Each piece left on its own, the pause after the one before.
    std::vector<emu::JournalEntry> out;
    for (const auto& e : bench.Journal())
        if (e.dir == Dir::Out) out.push_back(e);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes, "<ab");
    EXPECT_EQ(out[1].bytes, "cde");
    EXPECT_EQ(out[2].bytes, "fg>");
    EXPECT_GE(Ms(out[1].at - out[0].at), 39);
    EXPECT_GE(Ms(out[2].at - out[1].at), 39);
}

TEST_F(BenchTest, ByteFaultsBendTheAnswer) {
    const struct {
        Fault fault;
        std::string answer;
    } cases[] = {
        {{Fault::Kind::Filler, 0ms, 0, 1, "\x16\x16"}, "\x16\x16<abc>"},
        {{Fault::Kind::Filler, 0ms, 2, 1, "~"}, "<a~bc>"},
        {{Fault::Kind::Filler, 0ms, 99, 1, "~"}, "<abc>~"},
        {{Fault::Kind::Corrupt, 0ms, 1, 1, ""}, std::string("<") + static_cast<char>('a' ^ 0xFF) + "bc>"},
        {{Fault::Kind::Corrupt, 0ms, 99, 1, ""}, "<abc>"},
        {{Fault::Kind::DropEnd, 0ms, 0, 2, ""}, "<ab"},
        {{Fault::Kind::DropEnd, 0ms, 0, 99, ""}, ""},
    };
    for (const auto& c : cases) {
        bench.Arm(c.fault);
        EXPECT_EQ(Ask("abc", c.answer.size() + 1, 150ms), c.answer) << static_cast<int>(c.fault.kind);
        ASSERT_TRUE(bench.WaitIdle(1s));
    }
    EXPECT_EQ(Ask("abc", 5), "<abc>");
}

TEST_F(BenchTest, ArmedFaultsCountSkipCombineAndClear) {
    Fault nak;
    nak.kind = Fault::Kind::Replace;
    nak.bytes = "\x15";
    bench.Arm(nak, 2, 1);  // the first answer passes, the next two are NAKs
    EXPECT_EQ(Ask("a", 3), "<a>");
    EXPECT_EQ(Ask("b", 3, 150ms), "\x15");
    EXPECT_EQ(Ask("c", 3, 150ms), "\x15");
    EXPECT_EQ(Ask("d", 3), "<d>");

    // Two switches on one answer: corrupted, then sent late.
    Fault late;
    late.kind = Fault::Kind::Late;
    late.pause = 60ms;
    Fault bad;
    bad.kind = Fault::Kind::Corrupt;
    bad.at = 0;
    bench.Arm(late);
    bench.Arm(bad);
    const auto start = Clock::now();
    EXPECT_EQ(Ask("e", 3), std::string(1, static_cast<char>('<' ^ 0xFF)) + "e>");
    EXPECT_GE(Ms(Clock::now() - start), 59);

    bench.Arm(Silent(), 5);
    bench.ClearFaults();
    EXPECT_EQ(Ask("f", 3), "<f>");
}

TEST_F(BenchTest, ManyUnitsInOneArrivalKeepTheirOrder) {
    bench.Arm(Silent(), 1, 1);  // the second of three
    EXPECT_TRUE(port.Write("a\nb\nc\n"));
    EXPECT_EQ(Gather(port, 6, 500ms), "<a><c>");
}

TEST_F(BenchTest, SurvivesTheDriverClosingAndReopening) {
    EXPECT_EQ(Ask("a", 3), "<a>");
    ASSERT_TRUE(port.DisConnect());
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    std::this_thread::sleep_for(150ms);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 60.0);  // the pump waits while nobody holds the port
    ASSERT_TRUE(port.Connect()) << port.LastError();
    EXPECT_EQ(Ask("b", 3), "<b>");
    // A second port on the bench is refused like on any other line.
    TCOMM other;
    other.Port = bench.SlavePath();
    EXPECT_FALSE(other.Connect());
}

// TX looped to RX: the driver hears its own request, ahead of the answer,
// whatever the device does; switched off, only the answer comes.
TEST_F(BenchTest, EchoedRequestsComeBackAheadOfTheAnswer) {
    bench.EchoRequests(true);
    EXPECT_EQ(Ask("ab", 7), "ab\n<ab>");
    bench.Arm(Silent());
    EXPECT_EQ(Ask("cd", 7, 150ms), "cd\n");
    bench.EchoRequests(false);
    EXPECT_EQ(Ask("ef", 4), "<ef>");
    ASSERT_TRUE(bench.WaitIdle(1s));
    EXPECT_EQ(bench.Received(), "ab\ncd\nef\n");
    EXPECT_EQ(bench.Sent(), "ab\n<ab>cd\n<ef>");
}

// Answers "[text]" where LineDevice answers "<text>".
class OtherDevice : public emu::Protocol {
public:
    void OnBytes(std::string_view in, std::vector<emu::Unit>& out) override {
        heard += in;
        out.push_back("[" + std::string(in.substr(0, in.find('\n'))) + "]");
    }
    std::string heard;
};

// Another device put behind the same port: the driver's open port stays as
// it is, the first device hears nothing more, the new one answers.
TEST_F(BenchTest, ReplaceSwapsTheDeviceBehindTheOpenPort) {
    EXPECT_EQ(Ask("a", 3), "<a>");
    auto& other = static_cast<OtherDevice&>(bench.Replace(std::make_unique<OtherDevice>()));
    EXPECT_EQ(Ask("b", 3), "[b]");
    EXPECT_EQ(other.heard, "b\n");
    // Another device of the first kind in its place.
    bench.Replace(std::make_unique<LineDevice>());
    EXPECT_EQ(Ask("c", 3), "<c>");
    EXPECT_EQ(other.heard, "b\n");
    ASSERT_TRUE(bench.WaitIdle(1s));
    EXPECT_EQ(bench.Sent(), "<a>[b]<c>");
}

TEST(Bench, EchoDeviceAnswersWhatCame) {
    emu::EchoDevice echo;
    Bench bench(echo, 115200);
    TCOMM port;
    port.Port = bench.SlavePath();
    ASSERT_TRUE(port.Connect()) << port.LastError();
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    ASSERT_TRUE(port.Write(all));
    EXPECT_EQ(Gather(port, all.size()), all);
    EXPECT_TRUE(bench.WaitIdle(1s));
    EXPECT_EQ(bench.Received(), all);
}

TEST(Bench, EndsAtOnceWhileAnswersAreStillQueued) {
    emu::EchoDevice echo;
    TCOMM port;
    Clock::time_point start;
    {
        Bench bench(echo, 1200);  // 240 bytes take two seconds on this wire
        port.Port = bench.SlavePath();
        port.ReadWait = 10ms;
        ASSERT_TRUE(port.Connect());
        ASSERT_TRUE(port.Write(std::string(240, 'z')));
        EXPECT_FALSE(Gather(port, 1).empty());
        EXPECT_FALSE(bench.WaitIdle(50ms));
        start = Clock::now();
    }
    EXPECT_LT(Ms(Clock::now() - start), 500);
    // The device is gone: what came before, then nothing.
    const std::string got = Gather(port, 1000, 100ms);
    EXPECT_LT(got.size(), 240u);
    EXPECT_EQ(port.Read(), "");
}

}  // namespace
}  // namespace tervan
