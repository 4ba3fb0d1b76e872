// The device decides the verdict: the driver against the Bingo emulator
// with one answer bent at each step that changes the device (lost, damaged,
// or the request never heard), replies delivered twice or requests echoed,
// the device switched off and on after a request, a cable pulled for a
// while, a stop request during a wait, a device left as a killed run left
// it, and names with the digraphs LJ, NJ and DŽ.  Answers are compared with
// what the device did.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/common/receipt.h"
#include "drivers/common/passing.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/framed_emu.h"
#include "support/tempdir.h"
#include "support/waiting.h"

namespace tervan {
namespace {

using namespace std::chrono_literals;

enum class Bend {
    Lost,     // the device carried the request out; its answer is not sent
    Garbled,  // the device carried it out; one byte of its answer is damaged
    Unheard,  // the request never reached the device; nothing comes back
};

// The cable between the driver and the emulator: it hands the device one
// whole request at a time (a frame, or a single ENQ or DLE), so each answer
// is known to belong to its request, and bends the answer to the n-th
// request of a command, or pulls the cable out for a while.
class Cable : public emu::Protocol {
public:
    explicit Cable(emu::BingoEmulator& device) : device_(device) {}

    void OnBytes(std::string_view in, std::vector<emu::Unit>& out) override {
        std::lock_guard<std::mutex> lock(m_);
        pending_ += in;
        std::string request, command;
        while (Take(request, command)) {
            const int n = seen_[command]++;
            if (!plugged_) continue;
            if (pullAt_ && pullAt_->first == command && pullAt_->second == n) {
                plugged_ = false;
                continue;
            }
            std::optional<Bend> bend;
            if (armed_ && armed_->command == command && armed_->nth == n) {
                bend = armed_->bend;
                armed_.reset();
            }
            if (bend == Bend::Unheard) continue;
            std::vector<emu::Unit> units;
            device_.OnBytes(request, units);
            for (emu::Unit& u : units) {
                if (bend == Bend::Lost) continue;
                if (bend == Bend::Garbled && !u.empty()) u[u.size() == 1 ? 0 : 2] ^= '\xFF';
                out.push_back(std::move(u));
            }
        }
    }

    // Counting starts again at each Arm.
    void Arm(const std::string& command, int nth, Bend bend) {
        std::lock_guard<std::mutex> lock(m_);
        seen_.clear();
        armed_ = Armed{command, nth, bend};
    }
    // The cable comes out when the n-th request of `command` (from now) arrives.
    void PullAt(const std::string& command, int nth) {
        std::lock_guard<std::mutex> lock(m_);
        seen_.clear();
        pullAt_ = std::make_pair(command, nth);
    }
    void Plug() {
        std::lock_guard<std::mutex> lock(m_);
        plugged_ = true;
        pullAt_.reset();
    }
    bool Pulled() const {
        std::lock_guard<std::mutex> lock(m_);
        return !plugged_;
    }

private:
    struct Armed {
        std::string command;
        int nth;
        Bend bend;
    };

    // The next whole request of the bytes received: its bytes and command
    // ("ENQ", "DLE" or the frame's two letters).
    bool Take(std::string& request, std::string& command) {
        for (;;) {
            if (pending_.empty()) return false;
            const char c = pending_[0];
            if (c == emu::bingo::kEnq || c == emu::bingo::kDle) {
                request = pending_.substr(0, 1);
                command = c == emu::bingo::kEnq ? "ENQ" : "DLE";
                pending_.erase(0, 1);
                return true;
            }
            if (c == emu::bingo::kEsc && pending_.size() >= 2 && pending_[1] == 'P') {
                const size_t end = pending_.find("\x1B\\");
                if (end == std::string::npos) return false;
                request = pending_.substr(0, end + 2);
                command = pending_.substr(2, 2);
                pending_.erase(0, end + 2);
                return true;
            }
            if (c == emu::bingo::kEsc && pending_.size() < 2) return false;
            pending_.erase(0, 1);  // no request begins here
        }
    }

    emu::BingoEmulator& device_;
    mutable std::mutex m_;
    std::string pending_;
    std::map<std::string, int> seen_;
    std::optional<Armed> armed_;
    std::optional<std::pair<std::string, int>> pullAt_;
    bool plugged_ = true;
};

class Verdict : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryPlaces({dir_.path().string(), dir_.path().string(), "", ""});
        SetLogCapture([this](const std::string& l) { log_.push_back(l); });
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        oSq()->Exec(Value("pragma synchronous=off;"));
        ASSERT_TRUE(DBCHECK());
        emu_.SetClock(Date::FromYmd(2024, 3, 15), 10, 30);
        // The device answers as its other reading has it where its answer
        // is left open (the suites on the bench run the first): a reading of
        // an empty PLU gives the next article, or the "last record" refusal
        // past the last; every reply names "00".
        emu_.SetEmptyRead(emu::BingoEmptyRead::NextOrLast);
        emu_.SetReplyCommand("00");
        device_ = MakeDevice();
        ASSERT_TRUE(device_->Open());
        // The device has answered since the port was opened, as at
        // supervision's start: the requests get the waits of a device that
        // is there.  The journal starts clean for the test.
        ASSERT_TRUE(device_->Hello());
        emu_.ClearJournal();
    }
    void TearDown() override {
        ResetStop();
        device_->Close();
        device_->Destroy();
        SetOSq(nullptr);
        db_->DisConnect();
        SetLogCapture(nullptr);
        SetRegistryPlaces({});
    }

    std::shared_ptr<TBingo> MakeDevice() {
        auto d = std::make_shared<TBingo>();
        d->Init(Value(bench_.SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        d->Create();
        d->settings.replyWait = 250ms;
        d->settings.paperWait = 2s;
        d->settings.helloWait = 250ms;
        return d;
    }
    // An article the device and the mirror both hold.
    void Article(uint32_t plu, const std::string& code, const std::string& name, int64_t para) {
        std::string shown = device_->FormatTxt(name, "CP_852", "CP_FPR_CYR");
        shown.resize(16, ' ');
        emu_.AddArticle({plu, shown, 2, para});
        std::string held = name;
        held.resize(16, ' ');
        SQAPPEND(oSq(), "artikli", {"plu", "sifra", "naziv", "tarifa", "cena"},
                 {Value(static_cast<long long>(plu)), Value(code), Value(held), Value(2),
                  Value::Number(static_cast<double>(para) / 100.0, 2)});
    }
    std::string F(const std::string& text) { return device_->Exec(Value(++trs_), "F", text); }
    // F while `meanwhile` runs on another thread after `after` (real time):
    // the cable put back, the program asked to stop.
    std::string FThen(const std::string& text, std::chrono::milliseconds after, const std::function<void()>& meanwhile) {
        return test::RunThen([&] { return F(text); }, after, meanwhile);
    }
    std::string K(const std::string& line) { return device_->Exec(Value(++trs_), "K", line); }
    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    int64_t StoredZ() { return Get("select count(*) from izv where tip='D';").Int(); }
    int64_t DeviceZ() {
        int64_t n = 0;
        for (const emu::BingoReport& r : emu_.Reports()) n += r.kind == 'Z';
        return n;
    }

    test::TempDir dir_;
    emu::BingoEmulator emu_;
    Cable cable_{emu_};
    emu::Bench bench_{cable_};
    std::vector<std::string> log_;
    SqLiteRef db_;
    std::shared_ptr<TBingo> device_;
    ScopedRecorder boxes_;
    long long trs_ = 0;
};

const char* const kReceipt = "PRO;A1;Hleb;2;1;10\r\nPRO;B2;Mleko;2;2;20\r\nUPL;50;0;0\r\n";  // 10.00 + 40.00
const char* const kFollowUp = "PRO;A1;Hleb;2;3;10\r\n";                                    // 30.00 in cash

// One answer bent at each step of a receipt that changes the device, and
// the reply of every other exchange of it damaged, then a normal receipt
// and a daily report: "T" exactly when the device closed the request's
// receipt, no line sold twice or carried into the next receipt, and every
// daily report the device made stored.  The device takes one operator at a
// time: whatever the driver asks to learn what a damaged reply hid, it
// never logs in over an operator logged in; one a log-out the device never
// heard left logged in is logged out by the next request.
TEST_F(Verdict, FaultMatrixOfAReceipt) {
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    const std::vector<Bend> all = {Bend::Lost, Bend::Garbled, Bend::Unheard};
    struct Case {
        const char* step;
        const char* command;
        int nth;
        std::vector<Bend> bends;
    } steps[] = {
        {"open", "*t", 0, all},
        {"sale 1", "*l", 0, all},
        {"sale 2", "*l", 1, all},
        {"payment", "*e", 0, all},
        {"close check", "ENQ", 2, all},
        {"log-in as ADMIN", "*i", 0, {Bend::Garbled}},
        {"totals before the opening", "$t", 0, {Bend::Garbled}},
        {"log-out of ADMIN", "*q", 0, {Bend::Garbled}},
        {"log-in as KASIR", "*i", 1, {Bend::Garbled}},
        {"drawer", "*w", 0, {Bend::Garbled}},
        {"amount due", "*u", 0, {Bend::Garbled}},
        {"log-out of KASIR", "*q", 1, {Bend::Garbled, Bend::Unheard}},
    };
    int number = 0;
    for (const Case& c : steps) {
        for (Bend bend : c.bends) {
            const std::string what = std::string(c.step) + " " +
                                     (bend == Bend::Lost ? "lost" : bend == Bend::Garbled ? "garbled" : "unheard");
            const size_t before = emu_.Receipts().size();
            cable_.Arm(c.command, c.nth, bend);
            const auto start = std::chrono::steady_clock::now();
            const std::string answer = F(kReceipt);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << what;
            ++number;
            // The device closed the receipt whole, once.
            const auto receipts = emu_.Receipts();
            ASSERT_EQ(receipts.size(), before + 1) << what << ": " << answer;
            EXPECT_EQ(receipts.back().lines.size(), 2u) << what;
            EXPECT_EQ(receipts.back().total, 5000) << what;
            EXPECT_FALSE(emu_.OpenReceipt()) << what;
            EXPECT_EQ(answer, "PFI;T;" + std::to_string(number)) << what;

            // The next receipt is printed alone.
            const std::string next = F(kFollowUp);
            ++number;
            EXPECT_EQ(next, "PFI;T;" + std::to_string(number) + ";Sa automatskim gotovinskim placanjem od 30.00 dinara")
                << what;
            ASSERT_EQ(emu_.Receipts().size(), before + 2) << what;
            EXPECT_EQ(emu_.Receipts().back().lines.size(), 1u) << what;
            EXPECT_EQ(emu_.Receipts().back().total, 3000) << what;
            int refused = 0;
            for (const emu::BingoExchange& e : emu_.Journal())
                refused += e.cmd == "*i" && e.outcome == emu::BingoExchange::Outcome::Refused;
            EXPECT_EQ(refused, std::string(c.command) == "*q" && bend == Bend::Unheard ? 1 : 0) << what;
            EXPECT_EQ(emu_.LoggedIn(), "") << what;
            emu_.ClearJournal();
        }
    }
    EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
    EXPECT_EQ(StoredZ(), DeviceZ());
}

// Replies that reach the driver twice (one command's, every answer's, the
// status bytes' too) or the driver's own requests looped back to it: no
// reply answers a later question.  A sweep over every question of a
// receipt, and the whole line doubled at full speed and at a baud rate
// (the second copy then still on its way when the next request goes out);
// each receipt followed by a normal one.
TEST_F(Verdict, RepeatedRepliesNeverAnswerALaterQuestion) {
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    ASSERT_EQ(F(kReceipt), "PFI;T;1");
    emu_.ClearJournal();
    ASSERT_EQ(F(kReceipt), "PFI;T;2");
    // The questions of a receipt, in the order the device heard them.
    std::vector<std::string> questions;
    for (const emu::BingoExchange& e : emu_.Journal()) questions.push_back(e.cmd);
    struct Case {
        std::string what;
        std::function<void()> arm, disarm;
        int baud = 0;
    };
    std::vector<Case> cases;
    std::map<std::string, int> seen;
    for (const std::string& q : questions) {
        const int skip = seen[q]++;
        cases.push_back({"twice " + q + " #" + std::to_string(skip),
                         [this, q, skip] { emu_.ArmAnswer(q, emu::AnswerFault::Twice, 1, skip); }, [] {}});
    }
    for (const int baud : {0, 19200}) {
        cases.push_back({"every answer twice", [this] { emu_.EchoAnswers(-1); }, [this] { emu_.EchoAnswers(0); }, baud});
        cases.push_back(
            {"requests echoed", [this] { bench_.EchoRequests(true); }, [this] { bench_.EchoRequests(false); }, baud});
    }
    int number = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " at " + std::to_string(c.baud));
        bench_.SetBaud(c.baud);
        const size_t before = emu_.Receipts().size();
        c.arm();
        const std::string answer = F(kReceipt);
        const std::string next = F(kFollowUp);
        c.disarm();
        number += 2;
        EXPECT_EQ(answer, "PFI;T;" + std::to_string(number - 1));
        EXPECT_EQ(next, "PFI;T;" + std::to_string(number) + ";Sa automatskim gotovinskim placanjem od 30.00 dinara");
        const auto receipts = emu_.Receipts();
        ASSERT_EQ(receipts.size(), before + 2);
        EXPECT_EQ(receipts[before].lines.size(), 2u);
        EXPECT_EQ(receipts[before].total, 5000);
        EXPECT_EQ(receipts[before + 1].lines.size(), 1u);
        EXPECT_EQ(receipts[before + 1].total, 3000);
        EXPECT_FALSE(emu_.OpenReceipt());
        EXPECT_TRUE(emu_.Cancelled().empty());
    }
}

// Every reply delivered twice, its copy right behind it on the line at
// 19200 baud: the copy is taken in and thrown away before the next request
// whatever that request awaits (a frame, or a status byte after a frame,
// where the wait for a quiet line is left out), also by a driver slow to
// go on after each reply (a busy machine: the copy's first bytes are in
// when the next request goes out), so that no exchange of the receipt is
// garbled or lost by it: the device hears the very questions of a receipt
// whose replies come once, and nothing is shown or logged.
TEST_F(Verdict, ACopyOfEveryReplyRightBehindItGarblesNoExchange) {
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    bench_.SetBaud(19200);
    ASSERT_EQ(F(kReceipt), "PFI;T;1");
    const auto questions = [this] {
        std::vector<std::string> out;
        for (const emu::BingoExchange& e : emu_.Journal()) out.push_back(e.cmd);
        return out;
    };
    emu_.ClearJournal();
    ASSERT_EQ(F(kReceipt), "PFI;T;2");
    const std::vector<std::string> once = questions();
    int number = 2;
    for (const auto pause : {0us, 2000us}) {
        SCOPED_TRACE("pause after each reply " + std::to_string(pause.count()) + " us");
        device_->SetRx = Value::Block([pause](const std::vector<Value>& on) {
            if (!on.at(0).Log()) std::this_thread::sleep_for(pause);
            return Value();
        });
        // The case rests on the line's quiet moments: a run in which the
        // bench's pump came late inside the bytes of a reply and its copy
        // (a busy machine; a line never stands still so) proves nothing
        // of them and is run again.  Its verdict holds all the same.
        bool paced = false;
        for (int run = 0; run < 8 && !paced; ++run) {
            emu_.ClearJournal();
            log_.clear();
            ScopedRecorder boxes;
            bench_.TakeLongestStall();
            emu_.EchoAnswers(-1);
            EXPECT_EQ(F(kReceipt), "PFI;T;" + std::to_string(++number));
            emu_.EchoAnswers(0);
            paced = bench_.TakeLongestStall() < 1ms;
            if (!paced) continue;
            EXPECT_EQ(questions(), once);
            EXPECT_TRUE(boxes->Boxes().empty());
            for (const Box& b : boxes->Boxes()) ADD_FAILURE() << b.title << ": " << b.text;
            EXPECT_EQ(log_, std::vector<std::string>{});
        }
        if (!paced) GTEST_SKIP() << "the machine never paced the line as a serial line (the bench's pump came late)";
    }
    device_->SetRx = Value();
}

// A reply that reaches the driver in pieces with the line standing still
// for a while inside it, as a USB serial adapter hands bytes over after its
// latency timer: the pause inside the reply of each step of a receipt (its
// middle, or inside its end marker), of 5 and 20 ms, longer than the quiet
// gap a copy of a reply is told by; and, with a copy of every reply right
// behind it, inside the copy or between the two.  Every answer is what the
// device did (T for the receipt it closed with the request's lines), the
// device holds nothing open, the receipt after it is normal, and, where the
// bench paced the line as a line, the device heard the very questions of a
// receipt whose replies come whole and nothing was logged.  Each pause runs
// in its own cases, the places split among four of them.
constexpr size_t kPieceParts = 4;
class Pieces : public Verdict, public ::testing::WithParamInterface<std::tuple<int, size_t>> {};

TEST_P(Pieces, AReplyInPiecesWithAPauseInsideKeepsEveryVerdict) {
    const auto [pauseMs, part] = GetParam();
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    bench_.SetBaud(19200);
    ASSERT_EQ(F(kReceipt), "PFI;T;1");
    emu_.ClearJournal();
    ASSERT_EQ(F(kReceipt), "PFI;T;2");
    const std::vector<emu::BingoExchange> steps = emu_.Journal();
    const auto questions = [this] {
        std::vector<std::string> out;
        for (const emu::BingoExchange& e : emu_.Journal()) out.push_back(e.cmd);
        return out;
    };
    const std::vector<std::string> once = questions();
    enum class Where { Middle, EndMarker, BeforeCopy, CopyMiddle, CopyEndMarker };
    struct Case {
        std::string what;
        bool copies;
        int unit;   // the answer unit the pause is in, counted from the receipt's first
        size_t at;  // after this many of its bytes
        int also = -1;  // a unit with a pause after as many bytes, too
    };
    std::vector<Case> cases;
    for (const bool copies : {false, true}) {
        for (size_t k = 0; k < steps.size(); ++k) {
            const emu::BingoExchange& e = steps[k];
            const size_t size = e.answer.size();
            std::vector<std::pair<Where, const char*>> wheres;
            if (size > 1) wheres = {{Where::Middle, "inside"}, {Where::EndMarker, "inside the end marker of"}};
            if (copies) {
                wheres.push_back({Where::BeforeCopy, "between the copy and"});
                if (size > 1) {
                    wheres.push_back({Where::CopyMiddle, "inside the copy of"});
                    wheres.push_back({Where::CopyEndMarker, "inside the end marker of the copy of"});
                }
            }
            for (const auto& [where, name] : wheres) {
                const bool inCopy = where == Where::BeforeCopy || where == Where::CopyMiddle ||
                                    where == Where::CopyEndMarker;
                const size_t at = where == Where::BeforeCopy                                       ? 0
                                  : where == Where::EndMarker || where == Where::CopyEndMarker ? size - 1
                                                                                                 : size / 2;
                cases.push_back({std::string("a pause ") + name + " the reply to " + e.cmd + " #" + std::to_string(k) +
                                     (copies ? ", every reply twice" : ""),
                                 copies, static_cast<int>(copies ? 2 * k + (inCopy ? 1 : 0) : k), at});
            }
            // The copies of this reply and the next both stand still
            // inside: what the next request finds is the copy's rest.
            if (copies && k + 1 < steps.size() && size > 1 && steps[k + 1].answer.size() > 1)
                cases.push_back({"pauses inside the copies of the replies to " + e.cmd + " #" + std::to_string(k) +
                                     " and " + steps[k + 1].cmd,
                                 true, static_cast<int>(2 * k + 1), size / 2, static_cast<int>(2 * k + 3)});
        }
    }
    int number = 2;
    for (size_t i = part; i < cases.size(); i += kPieceParts) {
        const Case& c = cases[i];
        {
            const std::chrono::milliseconds pause(pauseMs);
            SCOPED_TRACE(c.what + ", " + std::to_string(pause.count()) + " ms");
            const size_t before = emu_.Receipts().size();
            emu_.ClearJournal();
            log_.clear();
            ScopedRecorder boxes;
            bench_.TakeLongestStall();
            bench_.ClearFaults();
            bench_.Arm({emu::Fault::Kind::Pause, pause, c.at, 1, ""}, 1, c.unit);
            if (c.also >= 0) bench_.Arm({emu::Fault::Kind::Pause, pause, c.at, 1, ""}, 1, c.also);
            if (c.copies) emu_.EchoAnswers(-1);
            const std::string answer = F(kReceipt);
            emu_.EchoAnswers(0);
            bench_.ClearFaults();
            // The bench's pump came late elsewhere (a busy machine): the
            // line stood still where no case put it, and only the verdict
            // is held.
            const bool paced = bench_.TakeLongestStall() < 1ms;
            const std::vector<std::string> asked = questions();
            const std::vector<std::string> logged = log_;
            const auto receipts = emu_.Receipts();
            ASSERT_EQ(receipts.size(), before + 1) << answer;
            EXPECT_EQ(receipts.back().lines.size(), 2u);
            EXPECT_EQ(receipts.back().total, 5000);
            EXPECT_FALSE(emu_.OpenReceipt()) << answer;
            EXPECT_EQ(answer, "PFI;T;" + std::to_string(++number));
            if (paced) {
                EXPECT_EQ(asked, once);
                EXPECT_EQ(logged, std::vector<std::string>{});
                for (const Box& b : boxes->Boxes()) ADD_FAILURE() << b.title << ": " << b.text;
            }
            EXPECT_EQ(F(kFollowUp),
                      "PFI;T;" + std::to_string(++number) + ";Sa automatskim gotovinskim placanjem od 30.00 dinara");
            ASSERT_EQ(emu_.Receipts().size(), before + 2);
            EXPECT_EQ(emu_.Receipts().back().lines.size(), 1u);
            EXPECT_FALSE(emu_.OpenReceipt());
            EXPECT_TRUE(emu_.Cancelled().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Verdict, Pieces, ::testing::Combine(::testing::Values(5, 20), ::testing::Range<size_t>(0, kPieceParts)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "ms_Part" +
                                    std::to_string(std::get<1>(info.param) + 1);
                         });

// The device switched off and on right after it carried out a request of
// a receipt (its answer lost, the port kept), or right before it, or only
// the answer lost, the driver waiting as long as it does by default
// (900 s) on a quick clock: the request ends within seconds of the
// program's clock, answered as the device holds it after (the receipt
// closed; cancelled with the power-up and in no fiscal record, F naming
// that the device did not hold it after its lines or cancelled it; still
// open and finished), and the next receipt is normal.  The first exchange
// of a request is no different: a command whose log-in's answer was lost
// with a restart is carried out once, within seconds.
TEST_F(Verdict, ALostAnswerIsNotAwaitedToTheLimitWhenTheDeviceAnswersAgain) {
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    ASSERT_EQ(F(kReceipt), "PFI;T;1");  // the first receipt after Open asks who the device is
    const auto clock = std::make_shared<test::QuickClock>(100);
    struct Restore {
        std::shared_ptr<Clock> clock;
        ~Restore() { Clock::Set(clock); }
    } restore{Clock::Set(clock)};
    device_->settings = BingoSettings{};
    enum class Bend { Restart, RestartBefore, OffFor30s, Lost };
    struct Case {
        const char* request;
        int skip;
        Bend bend;
        const char* failed;  // the reason of the F answer; nullptr: the device closed the receipt
    } cases[] = {
        {"ENQ", 0, Bend::Restart, nullptr},                // the request's first question
        {"*i", 1, Bend::Restart, nullptr},                 // the cashier's log-in: logged out again at power-up
        {"*w", 0, Bend::Restart, nullptr},                 // the drawer, before the receipt opens
        {"*t", 0, Bend::Restart, nullptr},                 // the opening, cancelled at power-up: opened again
        {"*l", 0, Bend::Restart, kReceiptNotStarted},      // the first sale
        {"*l", 1, Bend::OffFor30s, kReceiptNotStarted},    // the second sale
        {"ENQ", 1, Bend::Restart, kReceiptNotStarted},     // is the receipt open, after the sales
        {"*u", 0, Bend::Restart, kReceiptNotStarted},      // the amount due
        {"DLE", 3, Bend::Restart, kReceiptCancelled},      // the printer, right before the payment
        {"*e", 0, Bend::RestartBefore, kReceiptCancelled},  // the payment, never carried out
        {"*e", 0, Bend::Restart, nullptr},                 // the payment that closed it
        {"*l", 1, Bend::Lost, nullptr},                    // the receipt stays open: finished
        {"*e", 0, Bend::Lost, nullptr},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " #" + std::to_string(c.skip) +
                     (c.bend == Bend::Lost            ? " lost"
                      : c.bend == Bend::OffFor30s     ? " off for 30 s"
                      : c.bend == Bend::RestartBefore ? " restart before it"
                                                      : " restart"));
        const bool isClosed = c.failed == nullptr;
        const size_t closed = emu_.Receipts().size(), cancelled = emu_.Cancelled().size();
        if (c.bend == Bend::Lost)
            emu_.ArmAnswer(c.request, emu::AnswerFault::Lost, 1, c.skip);
        else if (c.bend == Bend::RestartBefore)
            emu_.PowerCycleAt(c.request, c.skip);
        else
            emu_.PowerCycleAfter(c.request, c.skip, c.bend == Bend::OffFor30s ? 30s : 0s);
        const MonoTime start = clock->Mono();
        const std::string answer = F(kReceipt);
        EXPECT_LT(clock->Mono() - start, c.bend == Bend::OffFor30s ? 90s : 60s);
        const std::string n = std::to_string(++number);
        ASSERT_EQ(emu_.Receipts().size(), closed + (isClosed ? 1 : 0)) << answer;
        if (isClosed) {
            EXPECT_EQ(answer, "PFI;T;" + n);
            EXPECT_EQ(emu_.Receipts().back().lines.size(), 2u);
            EXPECT_EQ(emu_.Receipts().back().total, 5000);
        } else {
            EXPECT_EQ(answer, "PFI;F;" + n + ";" + c.failed);
            EXPECT_EQ(emu_.Cancelled().size(), cancelled + 1);
        }
        EXPECT_FALSE(emu_.OpenReceipt());
        EXPECT_EQ(emu_.LoggedIn(), "");

        EXPECT_EQ(F(kFollowUp), "PFI;T;" + std::to_string(++number) + ";Sa automatskim gotovinskim placanjem od 30.00 dinara");
        ASSERT_EQ(emu_.Receipts().size(), closed + (isClosed ? 2 : 1));
        EXPECT_EQ(emu_.Receipts().back().lines.size(), 1u);
        EXPECT_EQ(emu_.Receipts().back().total, 3000);
        EXPECT_FALSE(emu_.OpenReceipt());
    }
    // A command line's first exchange, its log-in, answered and lost with
    // a restart: logged in again and carried out once.
    for (const char* line : {"DEP;100", "IZP"}) {
        SCOPED_TRACE(line);
        const size_t reports = emu_.Reports().size();
        emu_.PowerCycleAfter("*i", 0);
        const MonoTime start = clock->Mono();
        const std::string answer = K(line);
        EXPECT_LT(clock->Mono() - start, 60s);
        EXPECT_EQ(answer.rfind(std::string(line).substr(0, 3) + ";T", 0), 0u) << answer;
        EXPECT_EQ(emu_.Reports().size(), reports + (std::string(line) == "IZP" ? 1 : 0));
        EXPECT_EQ(emu_.LoggedIn(), "");
    }
    EXPECT_EQ(emu_.CashMoves(), std::vector<int64_t>{10000});
}

// The cross-section and the daily report with the answer to "#z" bent: a
// daily report the device ran is stored from the totals read before it and
// answered "T"; one it did not hear is made once; the next report is normal.
TEST_F(Verdict, FaultMatrixOfTheReports) {
    Article(2, "A1", "Hleb", 1000);
    for (const char* word : {"IZP", "IZD"}) {
        for (Bend bend : {Bend::Lost, Bend::Garbled, Bend::Unheard}) {
            ASSERT_EQ(F(kFollowUp).rfind("PFI;T;", 0), 0u);
            const size_t reports = emu_.Reports().size();
            const int64_t stored = Get("select count(*) from izv;").Int();
            cable_.Arm("#z", 0, bend);
            const std::string answer = K(word);
            const bool daily = std::string(word) == "IZD";
            const bool ran = emu_.Reports().size() > reports;
            if (daily) {
                EXPECT_TRUE(ran) << word;
            }
            EXPECT_LE(emu_.Reports().size(), reports + 1) << word << ": a report made twice";
            // "T" and a stored report exactly when the device made it (a
            // cross-section whose answer went astray cannot be told).
            const bool answeredT = answer.rfind(std::string(word) + ";T;", 0) == 0;
            if (!answeredT) {
                EXPECT_EQ(answer, std::string(word) + ";F;" + kOutcomeUnknown);
            }
            EXPECT_EQ(Get("select count(*) from izv;").Int(), stored + (answeredT ? 1 : 0)) << word;
            if (daily) {
                EXPECT_TRUE(answeredT) << answer;
            }
            if (answeredT) {
                EXPECT_TRUE(ran) << word;
            }
            EXPECT_EQ(StoredZ(), DeviceZ());
            // The next report is normal.
            EXPECT_EQ(K(word).rfind(std::string(word) + ";T;", 0), 0u) << word;
            EXPECT_EQ(StoredZ(), DeviceZ());
        }
    }
}

// Commands whose effect no figure of the device tells (a cross-section, a
// daily report of an empty day, period and article reports, cash in and
// out), their answer bent: the
// answer says the outcome is unknown, nothing is stored, and the device did
// each at most once.
TEST_F(Verdict, CommandsTheDeviceCannotConfirmAnswerThatTheOutcomeIsUnknown) {
    struct Case {
        const char* line;
        const char* command;
        Bend bend;
        bool done;  // the device carried it out
    } cases[] = {
        {"IZP", "#z", Bend::Lost, true},
        {"IZP", "#z", Bend::Garbled, true},
        {"IZD", "#z", Bend::Lost, true},
        {"IZR;20240301;20240315", "#o", Bend::Lost, true},
        {"IZA", "#a", Bend::Garbled, true},
        {"DEP;100", "*p", Bend::Lost, true},
        {"DEP;-50", "*d", Bend::Garbled, true},
        {"DEP;20", "*p", Bend::Unheard, false},
    };
    size_t reports = 0;
    int64_t cashIn = 0, cashOut = 0;
    for (const Case& c : cases) {
        const std::string line = c.line;
        const std::string word = line.substr(0, 3);
        SCOPED_TRACE(line + " " + c.command);
        cable_.Arm(c.command, 0, c.bend);
        // Cash in and out keep the shape of their answer, their amounts
        // zero; that the outcome is unknown goes to the log.
        EXPECT_EQ(K(line), word + ";F;" + (word == "DEP" ? std::string("0;0;0") : std::string(kOutcomeUnknown)));
        if (word == "DEP") {
            const double amount = ParseNumber(line.substr(4)).Num();
            (amount > 0 ? cashIn : cashOut) += c.done ? static_cast<int64_t>(std::abs(amount) * 100) : 0;
        } else {
            reports += c.done;
        }
        EXPECT_EQ(emu_.Reports().size(), reports);
        EXPECT_EQ(emu_.Totals().cashIn, cashIn);
        EXPECT_EQ(emu_.Totals().cashOut, cashOut);
        EXPECT_EQ(Get("select count(*) from izv;").Int(), 0);
    }
    // Nothing is left to be judged later, and the next commands are normal.
    EXPECT_EQ(Get("select count(*) from izv_open where odgovor is null;").Int(), 0);
    EXPECT_EQ(K("DEP;100"), "DEP;T;0;0;0");
    EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
    EXPECT_EQ(StoredZ(), 1);
}

// A daily report cut short between "#z" and the storing of its report (the
// device fell silent, as a killed run leaves it too): the journal keeps the
// figures read before it, and the device decides at the next start, or at
// the next request when it is still silent then.
TEST_F(Verdict, DailyReportCutShortIsSettledFromTheDevice) {
    Article(2, "A1", "Hleb", 1000);
    const std::string unknown = std::string("IZD;F;") + kOutcomeUnknown;
    auto restart = [this] {
        device_->Close();
        device_->Destroy();
        device_ = MakeDevice();
        ASSERT_TRUE(device_->Open());
        device_->SettleInterrupted();
    };
    struct Case {
        const char* what;
        bool sale;          // the day holds a receipt before the report
        bool runs;          // the device carries "#z" out
        bool silentAtStart; // still silent at the next start
        std::string answer;  // the request's answer as settled
    } cases[] = {
        {"ran", true, true, false, "IZD;T;20240315;"},
        {"ran, device back after the start", true, true, true, "IZD;T;20240315;"},
        {"not run", true, false, false, "IZD;F;Dnevni izvestaj neuspesno izveden"},
        {"an empty day", false, true, false, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever an earlier case left on the device is reported first.
        ASSERT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
        if (c.sale) {
            ASSERT_EQ(F(kFollowUp).rfind("PFI;T;", 0), 0u);
        }
        const size_t reports = emu_.Reports().size();
        const int64_t stored = StoredZ();
        if (c.runs) {
            cable_.Arm("#z", 0, Bend::Lost);
            cable_.PullAt("$t", 1);  // the totals read after it
        } else {
            cable_.PullAt("#z", 0);
        }
        EXPECT_EQ(K("IZD"), unknown);
        const long long trs = trs_;
        EXPECT_EQ(StoredZ(), stored);
        if (c.silentAtStart) {
            restart();
            EXPECT_EQ(DBREPORTANSWER(trs), "");
            cable_.Plug();
            // Judged before the receipt moves the day on.
            EXPECT_EQ(F(kFollowUp).rfind("PFI;T;", 0), 0u);
        } else {
            cable_.Plug();
            restart();
        }
        EXPECT_EQ(emu_.Reports().size(), reports + (c.runs ? 1 : 0));
        const std::string answer = DBREPORTANSWER(trs);
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
        EXPECT_EQ(StoredZ(), stored + (c.runs && c.sale ? 1 : 0));
        if (c.runs && c.sale) {
            // The figures read before the report: no number, 30.00 in all.
            EXPECT_NE(answer.find(":00;0;30.00;"), std::string::npos) << answer;
            EXPECT_EQ(Get("select iznos from izv where tip='D' order by broj desc limit 1;").Num(), 30);
            EXPECT_EQ(Get("select napomena from izv where tip='D' order by broj desc limit 1;").Str(),
                      "Izvestaj utvrdjen naknadno");
        }
        EXPECT_EQ(Get("select count(*) from izv_open where odgovor is null;").Int(), 0);
        // An empty day's report cannot be told from none.
        if (c.sale) {
            EXPECT_EQ(StoredZ(), DeviceZ());
        }
    }
}

// The cable pulled at the first sale of a receipt and put back a while
// later: the request is not answered while its receipt may still close; it
// waits for the device (the notice and the log say which receipt waits and
// why) and is answered T once its receipt is finished with its own lines
// and payment.  The receipt after it is printed alone.
TEST_F(Verdict, SilentForTwoReceiptsNeverMergesRequests) {
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    cable_.PullAt("*l", 0);
    EXPECT_EQ(FThen(kReceipt, 1500ms, [this] { cable_.Plug(); }), "PFI;T;1");
    bool told = false;
    for (const Box& b : boxes_->Boxes()) {
        EXPECT_FALSE(b.wait) << b.text;
        told = told || b.text.find("Ra\x9Fun 1 \x9F" "eka: Uredjaj se ne odaziva") != std::string::npos;
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(F(kFollowUp), "PFI;T;2;Sa automatskim gotovinskim placanjem od 30.00 dinara");
    const auto receipts = emu_.Receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].lines.size(), 2u);  // the first request's receipt, opened before the pull
    EXPECT_EQ(receipts[0].total, 5000);
    EXPECT_EQ(receipts[1].lines.size(), 1u);
    EXPECT_EQ(receipts[1].total, 3000);
    EXPECT_FALSE(emu_.OpenReceipt());
}

// The device silent inside a receipt longer than the driver waits (the
// cable pulled at a request of the receipt, back a while later): the
// request waits for it and is answered T once the receipt is finished with
// its own remaining lines and payment; the next request sells alone.
TEST_F(Verdict, AReceiptLeftOpenBySilenceIsFinishedWithItsOwnLines) {
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    const struct {
        const char* command;
        int nth;
    } cases[] = {{"*l", 1}, {"ENQ", 1}, {"*e", 0}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(c.nth));
        const size_t before = emu_.Receipts().size();
        const std::string first = std::to_string(++number);
        cable_.PullAt(c.command, c.nth);
        EXPECT_EQ(FThen(kReceipt, 1500ms, [this] { cable_.Plug(); }), "PFI;T;" + first);
        EXPECT_EQ(F(kFollowUp),
                  "PFI;T;" + std::to_string(++number) + ";Sa automatskim gotovinskim placanjem od 30.00 dinara");
        const auto receipts = emu_.Receipts();
        ASSERT_EQ(receipts.size(), before + 2);
        EXPECT_EQ(receipts[before].lines.size(), 2u);
        EXPECT_EQ(receipts[before].total, 5000);
        EXPECT_EQ(receipts[before].paid, 5000);
        EXPECT_EQ(receipts[before + 1].total, 3000);
        EXPECT_FALSE(emu_.OpenReceipt());
        EXPECT_EQ(Get("select napomena from racun where broj=" + first + ";").Str(), "T;" + first);
    }
}

// A stop request (SIGTERM) ends the wait for a silent device, and for a
// printer that reports a problem, at once rather than at their limits.
TEST_F(Verdict, StopEndsEveryWait) {
    Article(2, "A1", "Hleb", 1000);
    device_->settings.replyWait = 900s;
    device_->settings.paperWait = 900s;
    for (const bool paper : {false, true}) {
        ResetStop();
        if (paper)
            emu_.PaperOut(1000000);
        else
            cable_.PullAt("*l", 0);
        size_t boxesAtStop = 0;
        std::atomic<std::chrono::steady_clock::time_point> stoppedAt{std::chrono::steady_clock::now()};
        std::thread stopper([&] {
            // Inside the receipt's wait: the cable came out at the sale (a
            // loaded machine may take a while to get there).
            const auto latest = std::chrono::steady_clock::now() + 20s;
            while (!paper && !cable_.Pulled() && std::chrono::steady_clock::now() < latest)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(300ms);
            boxesAtStop = boxes_->Boxes().size();
            stoppedAt = std::chrono::steady_clock::now();
            RequestStop();
        });
        log_.clear();
        const std::string answer = F(kFollowUp);
        const auto answeredAt = std::chrono::steady_clock::now();
        stopper.join();
        // Over within seconds of the stop.
        EXPECT_LT(answeredAt - stoppedAt.load(), 5s) << (paper ? "paper" : "silent");
        // Paper out before the receipt: nothing sold, F; the device silent
        // inside it: left in flight, unanswered, for the next start.
        if (paper)
            EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
        else
            EXPECT_EQ(answer, "") << answer;
        if (!paper) {
            // The sale's wait that the stop cut short is logged as such, and
            // no box tells of a device that does not answer.
            const std::string cut = Utf8ToCp852("[TBingo:*l] Čekanje odgovora uređaja prekinuto: program se zatvara");
            EXPECT_TRUE(std::any_of(log_.begin(), log_.end(),
                                    [&](const std::string& l) { return l.find(cut) != std::string::npos; }))
                << ::testing::PrintToString(log_);
            EXPECT_EQ(boxes_->Boxes().size(), boxesAtStop);
        }
        ResetStop();
        emu_.ClearConditions();
        cable_.Plug();
    }
    // A sale refused for paper that does not come back: the stop ends that
    // wait too, the receipt left open, the request unanswered.
    ASSERT_EQ(F(kFollowUp).rfind("PFI;T;", 0), 0u);  // what the stops above left open is settled first
    ASSERT_FALSE(emu_.OpenReceipt());
    emu_.ArmPassing("*l", 12, 100000s);
    std::thread stopper([] {
        std::this_thread::sleep_for(300ms);
        RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = F(kFollowUp);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ResetStop();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(emu_.OpenReceipt());
}

// Digraph names read back with two capitals after "ACS" still name the
// articles the receipts sold: nothing is programmed again, and the mirror
// keeps the names as the business program wrote them.
TEST_F(Verdict, DigraphNamesSellBeforeAndAfterTheArticleReading) {
    const std::string receipt = "PRO;1;Ljubljana;2;1;10\r\nPRO;2;Njego\xE7;2;1;20\r\nPRO;3;D\xA7" "em;2;1;30\r\n";
    EXPECT_EQ(F(receipt), "PFI;T;1;Sa automatskim gotovinskim placanjem od 60.00 dinara");
    EXPECT_EQ(emu_.Executed("#r"), 3);
    const std::string acs = K("ACS");
    EXPECT_NE(acs.find(";Ljubljana"), std::string::npos) << acs;
    EXPECT_EQ(F(receipt), "PFI;T;2;Sa automatskim gotovinskim placanjem od 60.00 dinara");
    EXPECT_EQ(emu_.Executed("#r"), 3);
    // An article the device holds that the mirror never had: read back as
    // "LJUTA..." and still matched.
    emu_.AddArticle({9, device_->FormatTxt("Ljutenica", "CP_852", "CP_FPR_CYR") + std::string(7, ' '), 2, 500});
    EXPECT_EQ(K("ACS").find("ACS;F"), std::string::npos);
    EXPECT_EQ(Get("select trim(naziv) from artikli where plu=9;").Str(), "LJutenica");
    EXPECT_EQ(F("PRO;4;Ljutenica;2;1;5\r\n"), "PFI;T;3;Sa automatskim gotovinskim placanjem od 5.00 dinara");
    EXPECT_EQ(emu_.Executed("#r"), 3);
    ASSERT_EQ(emu_.Receipts().size(), 3u);
    EXPECT_EQ(emu_.Receipts()[2].lines.at(0).plu, 9u);
}

// A run killed while "KASIR" was logged in and an article had just been
// programmed: the next run logs out, reads the article back, and sells.
TEST_F(Verdict, DeviceLeftByAKilledRunIsBroughtToAKnownState) {
    Article(2, "A1", "Hleb", 1000);
    ASSERT_TRUE(device_->LogIn("KASIR"));
    // Programmed on the device; the mirror never heard of it.
    emu_.AddArticle({3, device_->FormatTxt("Sok", "CP_852", "CP_FPR_CYR") + std::string(13, ' '), 2, 1500});
    device_->Close();
    device_->Destroy();
    device_ = MakeDevice();
    ASSERT_TRUE(device_->Open());
    device_->SettleInterrupted();
    EXPECT_EQ(emu_.LoggedIn(), "");
    EXPECT_EQ(Get("select plu from artikli where trim(naziv)='Sok';").Num(), 3);
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nPRO;C3;Sok;2;1;15\r\n"),
              "PFI;T;1;Sa automatskim gotovinskim placanjem od 25.00 dinara");
    EXPECT_EQ(emu_.Executed("#r"), 0);
}

// A receipt the device holds open with the first of its lines is finished
// from the stored receipt: the other lines, the stored payment, the close.
TEST_F(Verdict, OpenReceiptResumedFromTheStoredLines) {
    struct Resuming : TBingo {
        using TBingo::ResumeReceipt;
        using TBingo::View;
    };
    Article(2, "A1", "Hleb", 1000);
    Article(3, "B2", "Mleko", 2000);
    cable_.PullAt("*l", 1);  // the run ends after the first line was sold
    // The program ends while the receipt waits for the device: no answer.
    EXPECT_EQ(FThen(kReceipt, 1000ms, [] { RequestStop(); }), "");
    ResetStop();
    EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "");
    cable_.Plug();
    device_->Close();
    device_->Destroy();
    auto d = std::make_shared<Resuming>();
    d->Init(Value(bench_.SlavePath()), Value(19200), Value(false), Value("NAZIV"));
    d->Create();
    d->settings.replyWait = 250ms;
    device_ = d;
    ASSERT_TRUE(d->Open());
    const auto view = d->View();
    EXPECT_TRUE(view.answered);
    EXPECT_TRUE(view.open);
    EXPECT_EQ(view.soldCents, 1000);
    EXPECT_EQ(d->ResumeReceipt(1, 1), "PFI;T;1");
    ASSERT_EQ(emu_.Receipts().size(), 1u);
    EXPECT_EQ(emu_.Receipts()[0].lines.size(), 2u);
    EXPECT_EQ(emu_.Receipts()[0].total, 5000);
    EXPECT_EQ(emu_.Receipts()[0].paid, 5000);
    EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1");
    EXPECT_EQ(emu_.LoggedIn(), "");
    // Closed: the device's running totals tell a receipt closed since.
    const auto closed = d->View();
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.lastReceipt, 5000);
}

// Lines the device cannot take are refused before anything is sent.
TEST_F(Verdict, LinesTheDeviceCannotTakeAreRefusedFirst) {
    Article(2, "A1", "Hleb", 1000);
    EXPECT_EQ(F("PRO;A1;Hleb;2;-1;10\r\n"), "PFI;F;Storno bez prodaje na isecku:{PRO, A1, Hleb, 2, -1, 10}");
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nPRO;A1;Hleb;2;-2;10\r\n"),
              "PFI;F;Storno bez prodaje na isecku:{PRO, A1, Hleb, 2, -2, 10}");
    EXPECT_TRUE(emu_.Journal().empty());
    EXPECT_EQ(Get("select count(*) from racun;").Num(), 0);
    // A line of nothing is never sent; a receipt of none but such lines is
    // stored, nothing is opened, and the answer names them.
    EXPECT_EQ(F("PRO;A1;Hleb;2;0.0004;10\r\nPRO;A1;Hleb;2;0;10\r\n"), "PFI;F;1;Stavke koje uredjaj nije prihvatio: 1,2");
    for (const auto& x : emu_.Journal()) {
        EXPECT_NE(x.cmd, "*t");
        EXPECT_NE(x.cmd, "*l");
    }
    // A void of what the receipt sold before is taken.
    EXPECT_EQ(F("PRO;A1;Hleb;2;2;10\r\nPRO;A1;Hleb;2;-1;10\r\n").rfind("PFI;T;2;", 0), 0u);
    // Beside a line that sells, a line of nothing is named, the receipt sold.
    EXPECT_EQ(F("PRO;A1;Hleb;2;0;10\r\nPRO;A1;Hleb;2;1;10\r\n").rfind("PFI;T;3;", 0), 0u);
}

}  // namespace
}  // namespace tervan
