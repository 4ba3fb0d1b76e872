// The HCP driver when one answer goes astray at each step of a receipt and
// of the X and Z reports, when the cable is pulled for a while, and when
// the line babbles: the answers are compared with what the emulated device
// printed, never with the driver's own notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "drivers/common/receipt.h"
#include "core/text.h"
#include "drivers/hcp/tp2ds.h"
#include "emulators/bench.h"
#include "emulators/hcp.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/command_cases.h"
#include "support/framed_emu.h"
#include "support/tempdir.h"
#include "support/waiting.h"
#include "hcp_readings.h"

namespace tervan::hcptest {
namespace {

// How the answer to one request goes astray while the device carries the
// request out, or how the cable is pulled at it.
enum class Bend {
    Lost,         // carried out, the reply never sent
    Garbled,      // carried out, the reply damaged every time it is sent
    Pull,         // the cable is pulled as the request is sent: the device never hears it
    LostAndPull,  // carried out, then the cable is pulled before anything of its answer leaves
};
using std::chrono::milliseconds;

// What a test turns on a driver object beyond its interface.
struct Knobs {
    virtual ~Knobs() = default;
    // The port goes away; it is looked for under `path` from now on.
    virtual void PortGone(const std::string& path) = 0;
    // Finishes the device's open receipt of stored receipt `number`.
    virtual std::string Resume(int64_t number, int64_t sold) = 0;
    // Sells `quantity` of PLU `plu` on the device alone, as another program
    // would: nothing is stored or journalled.
    virtual bool Sale(int64_t plu, double quantity) = 0;
    // The paper wait, and the wait for a daily report printing long.
    virtual void Waits(Millis paper, Millis report, Millis reportPause) = 0;
};

// A model class with its waits shortened, so that no test waits the real limits.
template <class Model>
class Quick : public Model, public Knobs {
public:
    using Model::Model;
    void Shorten(Millis readWait, Millis phase) {
        this->oComm->ReadWait = readWait;
        this->link_.phaseLimit = phase;
        this->reportWait_ = Millis(3000);
        this->reportAskPause_ = Millis(500);
    }
    void PortGone(const std::string& path) override {
        this->oComm->DisConnect();
        this->oComm->Port = path;
    }
    std::string Resume(int64_t number, int64_t sold) override { return this->ResumeReceipt(number, sold); }
    bool Sale(int64_t plu, double quantity) override {
        return this->TrsLine(Value(static_cast<long long>(plu)), Value::Number(quantity, 3));
    }
    void Waits(Millis paper, Millis report, Millis reportPause) override {
        this->paperWait_ = paper;
        this->reportWait_ = report;
        this->reportAskPause_ = reportPause;
    }
};

std::shared_ptr<FiscalDriver> MakeModel(const std::string& name, const std::string& path, Millis readWait,
                                        Millis phase) {
    const Value port(path), speed(115200), cyr(false), mode("NAZIV");
    if (name == "FLEXI") {
        auto d = std::make_shared<Quick<TFlexi>>(port, speed, cyr, mode);
        d->Shorten(readWait, phase);
        return d;
    }
    if (name == "SECUNDA") {
        auto d = std::make_shared<Quick<TSecunda>>(port, speed, cyr, mode);
        d->Shorten(readWait, phase);
        return d;
    }
    auto d = std::make_shared<Quick<TP2DS>>(port, speed, cyr, mode);
    d->Shorten(readWait, phase);
    return d;
}

// The requests (their command bytes) in what the driver wrote: frames by
// their own length, with ACK and NAK bytes between them.
std::vector<uint8_t> RequestsIn(std::string_view bytes) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b != 0x02 && b != 0x03) {
            ++i;
            continue;
        }
        const size_t head = b == 0x02 ? 2 : 3;
        if (bytes.size() - i < head + 1) break;
        size_t len = static_cast<unsigned char>(bytes[i + 1]);
        if (b == 0x03) len |= static_cast<size_t>(static_cast<unsigned char>(bytes[i + 2])) << 8;
        if (bytes.size() - i < head + len + 2) break;
        out.push_back(static_cast<uint8_t>(bytes[i + head]));
        i += head + len + 2;
    }
    return out;
}

// The HCP emulator that freezes when the request of `cmd` after `skip` of
// them arrives: that request and all after it wait, untouched, until the
// device wakes (Thaw), and are then carried out in order with every answer
// in one burst.
class FreezingHcp : public emu::HcpEmulator {
public:
    using HcpEmulator::HcpEmulator;
    void FreezeAt(uint8_t cmd, int skip) {
        std::lock_guard l(m_);
        cmd_ = cmd;
        skip_ = skip;
        armed_ = true;
    }
    // The index (among all requests that reached the device) of the one it
    // froze at; -1 before.
    int FrozeAt() const {
        std::lock_guard l(m_);
        return frozeAt_;
    }

protected:
    void Receive(std::string_view in, std::vector<emu::Unit>& out) override {
        size_t cut = in.size();
        {
            std::lock_guard l(m_);
            // The driver's bytes as they reach the device: where the armed
            // request begins, the device freezes.
            const size_t before = seen_.size();
            seen_.append(in);
            const std::vector<uint8_t> all = RequestsIn(seen_);
            for (size_t k = counted_; k < all.size(); ++k) {
                if (armed_ && all[k] == cmd_ && skip_-- == 0) {
                    armed_ = false;
                    frozeAt_ = static_cast<int>(k);
                    cut = StartOf(seen_, k) - before;
                    break;
                }
            }
            counted_ = all.size();
        }
        if (cut >= in.size()) {
            HcpEmulator::Receive(in, out);
            return;
        }
        HcpEmulator::Receive(in.substr(0, cut), out);
        Freeze();
        OnBytes(in.substr(cut), out);  // taken in while frozen
    }

private:
    // Where the k-th whole request in `bytes` begins.
    static size_t StartOf(const std::string& bytes, size_t k) {
        size_t i = 0, n = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b != 0x02 && b != 0x03) {
                ++i;
                continue;
            }
            if (n == k) return i;
            const size_t head = b == 0x02 ? 2 : 3;
            size_t len = static_cast<unsigned char>(bytes[i + 1]);
            if (b == 0x03) len |= static_cast<size_t>(static_cast<unsigned char>(bytes[i + 2])) << 8;
            i += head + len + 2;
            ++n;
        }
        return i;
    }

    mutable std::mutex m_;
    bool armed_ = false;
    uint8_t cmd_ = 0;
    int skip_ = 0;
    std::string seen_;
    size_t counted_ = 0;
    int frozeAt_ = -1;
};

struct Bought {
    std::string name;
    double quantity;
    double price;
};

const std::vector<Bought> kFirst = {{"Mleko", 2, 100.00}, {"Hleb", 1, 40.00}};
const std::vector<Bought> kSecond = {{"Sok", 1, 60.00}, {"Mleko", 1, 100.00}};
const std::vector<Bought> kThird = {{"Hleb", 3, 40.00}};
// Three lines whose first ones make amounts no other count of them makes.
const std::vector<Bought> kFour = {{"Mleko", 1, 100.00}, {"Hleb", 1, 40.00}, {"Sok", 1, 60.00}};

std::string ReceiptText(const std::vector<Bought>& lines, const std::string& pay) {
    std::string text = "INF;Hvala\r\n";
    int code = 0;
    for (const Bought& l : lines) {
        char row[96];
        std::snprintf(row, sizeof row, "PRO;%03d;%s;1;%.3f;%.2f\r\n", l.name == "Mleko" ? 1 : l.name == "Hleb" ? 2 : 3,
                      l.name.c_str(), l.quantity, l.price);
        text += row;
        ++code;
    }
    return text + pay;
}

class HcpMatrix : public ::testing::TestWithParam<std::string> {
protected:
    // With `factor` above 1 the program clock, the driver's and the
    // emulator's alike, runs that many times as fast as the machine's (the
    // waits of a device busy or stopped for long pass quickly); the link's
    // phase limit is that many times as long, so that what the link waits
    // for on the line keeps its real time.
    void Start(Millis readWait = Millis(20), Millis phase = Millis(800), int factor = 1) {
        Stop();
        if (factor > 1) {
            clock_ = std::make_shared<test::QuickClock>(factor);
            prevClock_ = Clock::Set(clock_);
        }
        phase_ = phase * factor;
        dir_ = std::make_unique<test::TempDir>();
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_->path() / "Tervan.db").string()));
        SetOSq(db_);
        oSq()->Exec(Value("pragma synchronous=off;"));
        ASSERT_TRUE(DBCHECK());
        emu_ = std::make_unique<FreezingHcp>(ModelWithReadings(GetParam()));
        emu_->SetClock(emu::hcp::DeviceMs(2026, 12, 17, 10, 0, 0));
        bench_ = std::make_unique<emu::Bench>(*emu_, 0);
        device_ = MakeModel(GetParam(), bench_->SlavePath(), readWait, phase_);
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }
    // The driver object closed and a new one opened on `port`, as the
    // program started anew on the same device and database; false when
    // it could not open the port.
    bool NewDriver(const std::string& port) {
        device_->Close();
        device_->Destroy();
        device_ = MakeModel(GetParam(), port, Millis(20), phase_);
        device_->Create();
        return device_->Open();
    }
    // Start, with the driver on the port as a USB adapter's path names it
    // (Bench::PortPath), so that the adapter can be pulled.
    void StartOnAdapter() {
        Start();
        ASSERT_TRUE(NewDriver(bench_->PortPath()));
    }
    void Stop() {
        if (device_) {
            device_->Close();
            device_->Destroy();
        }
        device_.reset();
        bench_.reset();
        emu_.reset();
        SetOSq(nullptr);
        if (db_) db_->DisConnect();
        db_.reset();
        if (clock_) Clock::Set(prevClock_);
        clock_.reset();
    }
    void TearDown() override { Stop(); }

    std::string Receipt(const std::vector<Bought>& lines, long long trs, const std::string& pay = "UPL;500;0;0\r\n") {
        return device_->Exec(Value(trs), "F", ReceiptText(lines, pay));
    }
    // Receipt while `meanwhile` runs on another thread after `after` (real
    // time): the cable put back, the program asked to end.
    std::string ReceiptThen(const std::vector<Bought>& lines, long long trs, milliseconds after,
                            const std::function<void()>& meanwhile) {
        return test::RunThen([&] { return Receipt(lines, trs); }, after, meanwhile);
    }
    // Receipt, with `meanwhile` run once the receipt waits for the device
    // (its notice is up).
    std::string ReceiptOnceWaiting(const std::vector<Bought>& lines, long long trs, const std::function<void()>& meanwhile) {
        return test::RunOnceWaiting(*boxes_, [&] { return Receipt(lines, trs); }, meanwhile);
    }
    std::string K(const std::string& line) { return device_->Exec(Value(0), "K", line); }
    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }

    // The device printed exactly these lines in this receipt.
    static bool Same(const emu::HcpReceipt& r, const std::vector<Bought>& lines) {
        if (r.lines.size() != lines.size()) return false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (TrimBlanks(emu::hcp::To852(r.lines[i].name)) != lines[i].name) return false;
            if (r.lines[i].quantity != static_cast<uint32_t>(lines[i].quantity * 1000 + 0.5)) return false;
        }
        return true;
    }

    // A receipt's answer tells the truth: T with its stored number exactly
    // when the device closed one more receipt, holding exactly its lines.
    void ExpectTruthful(const std::string& answer, size_t receiptsBefore, const std::vector<Bought>& lines) {
        const auto receipts = emu_->Receipts();
        const bool printed = receipts.size() == receiptsBefore + 1 && Same(receipts.back(), lines);
        EXPECT_LE(receipts.size(), receiptsBefore + 1) << "one request, two receipts";
        if (printed) {
            const Value n = Get("select max(broj) from racun;");
            const std::string t = "PFI;T;" + NTRIM(n);
            EXPECT_TRUE(answer == t || answer.rfind(t + ";", 0) == 0) << "printed, but answered " << answer;
        } else {
            EXPECT_NE(answer.substr(0, 6), "PFI;T;") << "answered T for a receipt the device did not close whole";
        }
    }

    // Follow-up: a normal receipt printed alone and answered T, then a Z
    // report; every Z the device ran is stored.
    void ExpectFollowUp(long long trs) {
        EXPECT_FALSE(emu_->OpenReceipt()) << "a receipt left open";
        const size_t before = emu_->Receipts().size();
        const std::string answer = Receipt(kThird, trs);
        EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
        ASSERT_EQ(emu_->Receipts().size(), before + 1);
        EXPECT_TRUE(Same(emu_->Receipts().back(), kThird));
        EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
        ExpectZStored();
    }
    void ExpectZStored() {
        size_t z = 0;
        for (const auto& r : emu_->Reports()) z += r.kind == 'Z';
        EXPECT_EQ(Get("select count(*) from izv where tip='D';").Int(), static_cast<int64_t>(z));
    }

    // The request of `cmd` after `skip` others of it meets `bend`.
    void Arm(uint8_t cmd, Bend bend, int skip = 0) {
        switch (bend) {
            case Bend::Lost: emu_->ArmAnswer(cmd, emu::AnswerFault::Lost, 1, skip); break;
            case Bend::Garbled: emu_->ArmAnswer(cmd, emu::AnswerFault::Garbled, 1, skip); break;
            case Bend::Pull: emu_->UnplugAt(cmd, skip); break;
            case Bend::LostAndPull: emu_->UnplugAfter(cmd, skip); break;
        }
    }
    // An armed bend met its request.
    bool Fired() const {
        if (!emu_->Plugged()) return true;
        for (const auto& x : emu_->Journal())
            if (x.bent) return true;
        return false;
    }

    std::unique_ptr<test::TempDir> dir_;
    std::shared_ptr<test::QuickClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    Millis phase_{800};
    SqLiteRef db_;
    std::unique_ptr<FreezingHcp> emu_;
    std::unique_ptr<emu::Bench> bench_;
    std::shared_ptr<FiscalDriver> device_;
    ScopedRecorder boxes_;
};

TEST_P(HcpMatrix, OneAnswerAstrayAtEachStep) {
    enum Work { FirstReceipt, Receipt2, X, Z, Period };
    struct Row {
        const char* what;
        Work work;
        uint8_t cmd;
        int skip;
        Bend bend;
        bool done;             // answered T
        bool unknown = false;  // answered that the outcome is unknown
    } rows[] = {
        {"article programmed, reply lost", FirstReceipt, 0x0C, 1, Bend::Lost, true},
        {"article programmed, reply damaged", FirstReceipt, 0x0C, 0, Bend::Garbled, true},
        {"article programmed, request never heard", FirstReceipt, 0x0C, 0, Bend::Pull, false},
        {"open check, reply lost", Receipt2, 0x38, 0, Bend::Lost, true},
        {"first sale (opens), reply lost", Receipt2, 0x30, 0, Bend::Lost, true},
        {"first sale (opens), reply damaged", Receipt2, 0x30, 0, Bend::Garbled, true},
        {"second sale, reply lost", Receipt2, 0x30, 1, Bend::Lost, true},
        {"second sale, reply damaged", Receipt2, 0x30, 1, Bend::Garbled, true},
        {"state before the opening, reply lost", Receipt2, 0x38, 1, Bend::Lost, true},
        {"state after the sales, reply damaged", Receipt2, 0x38, 2, Bend::Garbled, true},
        {"payment, reply lost", Receipt2, 0x33, 0, Bend::Lost, true},
        {"payment, reply damaged", Receipt2, 0x33, 0, Bend::Garbled, true},
        {"close check, reply lost", Receipt2, 0x38, 3, Bend::Lost, true},
        {"close check, reply damaged", Receipt2, 0x38, 3, Bend::Garbled, true},
        // No counter tells whether an X or period report printed.
        {"X report, reply lost", X, 0x59, 0, Bend::Lost, false, true},
        {"X report, reply damaged", X, 0x59, 0, Bend::Garbled, false, true},
        {"X report, request never heard", X, 0x59, 0, Bend::Pull, false, true},
        {"period report, reply lost", Period, 0x5A, 0, Bend::Lost, false, true},
        {"Z report, reply lost", Z, 0x58, 0, Bend::Lost, true},
        {"Z report, reply damaged", Z, 0x58, 0, Bend::Garbled, true},
        {"Z report, reply lost and the device silent", Z, 0x58, 0, Bend::LostAndPull, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start();
        if (row.work != FirstReceipt) {
            ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
        }
        const size_t before = emu_->Receipts().size();
        Arm(row.cmd, row.bend, row.skip);
        if (row.work == FirstReceipt || row.work == Receipt2) {
            const auto& lines = row.work == FirstReceipt ? kFirst : kSecond;
            const std::string answer = Receipt(lines, 2);
            EXPECT_TRUE(Fired());
            EXPECT_EQ(answer.rfind("PFI;T;", 0) == 0, row.done) << answer;
            ExpectTruthful(answer, before, lines);
        } else {
            const std::string answer = K(row.work == X ? "IZP" : row.work == Z ? "IZD" : "IZR;20261201;20261217");
            EXPECT_TRUE(Fired());
            EXPECT_EQ(answer.find(";T") != std::string::npos, row.done) << answer;
            EXPECT_EQ(answer.find(";F;" + std::string(kOutcomeUnknown)) != std::string::npos, row.unknown)
                << answer;
            if (row.bend != Bend::LostAndPull) ExpectZStored();
        }
        // A Z whose answer was lost while the device fell silent is stored
        // once the device answers again (checked after the follow-up).
        if (row.bend == Bend::Pull || row.bend == Bend::LostAndPull) emu_->Plug();
        ExpectFollowUp(3);
    }
}

// A line that delivers every answer twice (a faulty adapter), or loops the
// driver's own bytes back to it, at a speed where a repeated answer is still
// on its way when the next request goes out: each receipt of a sweep is
// answered T with exactly what the device printed and closed; then a normal
// receipt.  (The fifth receipt's counters carry a 09h, the sixth receipt's
// state a 06h.)
TEST_P(HcpMatrix, EchoedAnswersNeverTurnAPrintedReceiptIntoF) {
    struct Row {
        const char* what;
        bool answersTwice;  // else the requests come back
        int baud;
    } rows[] = {{"every answer delivered twice", true, 38400}, {"the driver's own bytes echoed back", false, 115200}};
    const std::vector<std::vector<Bought>> sweep = {kFirst, kSecond, kThird, kSecond, kFirst, kThird};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start();
        bench_->SetBaud(row.baud);
        auto echo = [&](bool on) {
            if (row.answersTwice)
                emu_->EchoAnswers(on ? -1 : 0);
            else
                bench_->EchoRequests(on);
        };
        echo(true);
        for (size_t i = 0; i < sweep.size(); ++i) {
            SCOPED_TRACE("receipt " + std::to_string(i + 1));
            const size_t before = emu_->Receipts().size();
            const std::string answer = Receipt(sweep[i], static_cast<long long>(i + 1));
            EXPECT_EQ(answer, "PFI;T;" + std::to_string(i + 1));
            ExpectTruthful(answer, before, sweep[i]);
            EXPECT_FALSE(emu_->OpenReceipt());
        }
        EXPECT_EQ(emu_->Receipts().size(), sweep.size());
        echo(false);
        bench_->WaitIdle(milliseconds(500));
        ExpectFollowUp(10);
    }
}

// The device freezes at one step of a receipt: it takes in what the driver
// sends but carries out and answers nothing until it wakes, and then runs
// everything it took in at once, its answers in one burst.  It wakes once
// `wake` (commands; 0 any) have reached it after the request it froze at,
// or once the request is answered.
struct Freeze {
    uint8_t cmd;
    int skip;
    std::vector<uint8_t> wake;
};

class HcpFreeze : public HcpMatrix {
protected:
    // The receipt of `lines` with the device freezing as `f` says; the
    // device is awake and quiet when it returns.
    std::string FrozenReceipt(const Freeze& f, const std::vector<Bought>& lines, long long trs, const std::string& pay) {
        emu_->FreezeAt(f.cmd, f.skip);
        std::atomic<bool> answered{false};
        auto thaw = std::async(std::launch::async, [&] {
            while (!answered) {
                const int at = emu_->FrozeAt();
                if (at >= 0) {
                    const std::vector<uint8_t> sent = RequestsIn(bench_->Received());
                    size_t k = 0;
                    for (size_t i = static_cast<size_t>(at) + 1; i < sent.size() && k < f.wake.size(); ++i)
                        if (f.wake[k] == 0 || f.wake[k] == sent[i]) ++k;
                    if (k == f.wake.size()) break;
                }
                std::this_thread::sleep_for(milliseconds(2));
            }
            emu_->Thaw();
        });
        const std::string answer = Receipt(lines, trs, pay);
        answered = true;
        thaw.wait();
        bench_->WaitIdle(milliseconds(2000));
        return answer;
    }

    // No receipt the device holds, closed or open, has a line twice.
    void ExpectNothingSoldTwice() {
        auto receipts = emu_->Receipts();
        if (auto open = emu_->OpenReceipt()) receipts.push_back(*open);
        for (const auto& r : receipts)
            for (size_t i = 0; i < r.lines.size(); ++i)
                for (size_t j = i + 1; j < r.lines.size(); ++j)
                    EXPECT_NE(r.lines[i].plu, r.lines[j].plu) << "sold twice: " << emu::hcp::To852(r.lines[i].name);
    }
};

TEST_P(HcpFreeze, DeviceFrozenAtEachStepOfAReceipt) {
    struct Row {
        const char* what;
        Freeze freeze;
        bool done;  // answered T (else any answer the device bears out)
    } rows[] = {
        {"the check for an open receipt", {0x38, 0, {0, 0, 0}}, false},
        {"the article programmed", {0x0C, 0, {0, 0, 0}}, false},
        // Asleep through the questions before the opening: no line is sold
        // (ReceiptOpensOnlyAfterTheQuestionsBeforeIt).
        {"the header lines", {0x16, 0, {0, 0, 0}}, false},
        {"the drawer", {0x24, 0, {0, 0, 0}}, false},
        {"the state before the opening", {0x38, 1, {0, 0, 0}}, false},
        {"the first sale (opens)", {0x30, 0, {0, 0, 0}}, true},
        {"the second sale", {0x30, 1, {0, 0, 0}}, true},
        {"the state after the sales", {0x38, 2, {0, 0, 0}}, true},
        {"the payment", {0x33, 0, {0, 0, 0}}, true},
        {"the close check", {0x38, 3, {0, 0, 0}}, true},
        {"the first sale, awake after one question", {0x30, 0, {0x38}}, true},
        {"the second sale, awake after one question", {0x30, 1, {0x38}}, true},
        {"the payment, awake after one question", {0x33, 0, {0x38}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start(Millis(10), Millis(400));
        ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
        const size_t before = emu_->Receipts().size();
        const std::string answer = FrozenReceipt(row.freeze, kSecond, 2, "UPL;500;0;0\r\n");
        EXPECT_GE(emu_->FrozeAt(), 0);
        ExpectNothingSoldTwice();
        if (row.done) {
            EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
        }
        ExpectTruthful(answer, before, kSecond);
        if (emu_->OpenReceipt()) {
            EXPECT_NE(answer.find(kOutcomeUnknown), std::string::npos) << "F, with its receipt left open: " << answer;
        }
        // The next request stands on its own.
        const size_t now = emu_->Receipts().size();
        const std::string next = Receipt(kThird, 3);
        EXPECT_EQ(next.rfind("PFI;T;", 0), 0u) << next;
        ASSERT_GE(emu_->Receipts().size(), now + 1);
        EXPECT_TRUE(Same(emu_->Receipts().back(), kThird));
        EXPECT_FALSE(emu_->OpenReceipt());
        ExpectNothingSoldTwice();
    }
}

// The first sale opens the receipt, and it goes out only once the
// questions before it were answered: the drawer (24h) and the device's
// state for the journal (38h, and with no receipt open the day's counters,
// 56h).  One that goes unanswered -- its answer lost, or the device asleep
// until the request is answered -- stops the receipt before any line
// reaches the device, and the answer says so.
TEST_P(HcpFreeze, ReceiptOpensOnlyAfterTheQuestionsBeforeIt) {
    struct Row {
        const char* what;
        uint8_t cmd;
        int skip;   // of its requests in the receipt
        int lost;   // answers lost; 0: the device freezes at it instead
    } rows[] = {
        {"the drawer's answer lost", 0x24, 0, 1},
        {"the device asleep from the drawer on", 0x24, 0, 0},
        {"the state for the journal unanswered", 0x38, 1, 2},
        {"the device asleep from the state for the journal on", 0x38, 1, 0},
        {"the day's counters for the journal unanswered", 0x56, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start(Millis(10), Millis(400));
        ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
        const int sales = emu_->Executed(0x30);
        std::string answer;
        if (row.lost > 0) {
            emu_->ArmAnswer(row.cmd, emu::AnswerFault::Lost, row.lost, row.skip);
            answer = Receipt(kSecond, 2);
        } else {
            // Awake only once the request was answered.
            answer = FrozenReceipt({row.cmd, row.skip, std::vector<uint8_t>(64, 0)}, kSecond, 2, "UPL;500;0;0\r\n");
        }
        EXPECT_EQ(answer, "PFI;F;2;Uredjaj se ne odaziva, fiskalni isecak nije zapocet");
        bench_->WaitIdle(milliseconds(2000));
        EXPECT_EQ(emu_->Executed(0x30), sales) << "a line sold although a question before it went unanswered";
        EXPECT_FALSE(emu_->OpenReceipt());
        EXPECT_EQ(emu_->Receipts().size(), 1u);
        ExpectFollowUp(3);
    }
}

// Two articles, 1 x 151.00 and 2 x 152.00, paid 455.00 in cash: the device
// froze at the question before the opening and woke when the driver asked
// it again, answering both questions at once.  The first of those answers
// belongs to the earlier question; the second answers the question just
// asked, so the receipt opens, and it is printed once.
TEST_P(HcpFreeze, WokenDeviceAnswersEarlierQuestionsFirst) {
    Start(Millis(10), Millis(400));
    const std::vector<Bought> roba = {{"Roba 5-1", 1, 151.00}, {"Roba 5-2", 2, 152.00}};
    std::string text = "PRO;051;Roba 5-1;1;1.000;151.00\r\nPRO;052;Roba 5-2;1;2.000;152.00\r\nUPL;455;0;0\r\n";
    ASSERT_EQ(device_->Exec(Value(1), "F", text).rfind("PFI;T;1", 0), 0u);
    emu_->FreezeAt(0x38, 1);
    std::atomic<bool> answered{false};
    auto thaw = std::async(std::launch::async, [&] {
        // Awake once the question has come again.
        while (!answered) {
            const int at = emu_->FrozeAt();
            const std::vector<uint8_t> sent = RequestsIn(bench_->Received());
            bool asked = false;
            for (size_t i = static_cast<size_t>(std::max(at, 0)) + 1; at >= 0 && i < sent.size(); ++i)
                if (sent[i] == 0x38) asked = true;
            if (asked) break;
            std::this_thread::sleep_for(milliseconds(2));
        }
        emu_->Thaw();
    });
    const std::string answer = device_->Exec(Value(2), "F", text);
    answered = true;
    thaw.wait();
    bench_->WaitIdle(milliseconds(2000));
    EXPECT_EQ(answer, "PFI;T;2");
    ASSERT_EQ(emu_->Receipts().size(), 2u);
    EXPECT_TRUE(Same(emu_->Receipts()[1], roba));
    EXPECT_EQ(emu_->Receipts()[1].total, 45500u);
    EXPECT_FALSE(emu_->OpenReceipt());
}

// A stop request (SIGTERM) while the device is frozen inside a receipt, on
// the real limits: the driver stops asking within a second or two and
// leaves the request unanswered, its receipt without a final note; the
// device, once awake, holds the sale once and the next request finishes
// it before its own.
TEST_P(HcpFreeze, StopRequestWhileTheDeviceIsFrozen) {
    Start(TP2DS::kReadWait, hcp::Link::kPhaseLimit);
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    std::vector<std::string> log;
    SetLogCapture([&log](const std::string& l) { log.push_back(l); });
    emu_->FreezeAt(0x30, 0);
    std::chrono::steady_clock::time_point stopped;
    size_t boxesAtStop = 0;
    auto stopper = std::async(std::launch::async, [&] {
        while (emu_->FrozeAt() < 0) std::this_thread::sleep_for(milliseconds(2));
        std::this_thread::sleep_for(milliseconds(1000));
        stopped = std::chrono::steady_clock::now();
        boxesAtStop = boxes_->Boxes().size();
        RequestStop();
    });
    const std::string answer = Receipt(kSecond, 2);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    stopper.wait();
    ResetStop();
    SetLogCapture(nullptr);
    EXPECT_LT(s, 2.0);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(Get("select coalesce(napomena,'') from racun where broj=2;").Str(), "");
    // The wait the stop cut short is logged as such, with no box.
    const std::string cut = Utf8ToCp852("] Čekanje odgovora uređaja prekinuto: program se zatvara");
    const std::string who = GetParam() == "P2DS" ? "[TP2DS:" : GetParam() == "FLEXI" ? "[TFlexi:" : "[TSecunda:";
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&](const std::string& l) { return l.find(who + "30" + cut) != std::string::npos; }))
        << ::testing::PrintToString(log);
    EXPECT_EQ(boxes_->Boxes().size(), boxesAtStop);
    emu_->Thaw();
    bench_->WaitIdle(milliseconds(2000));
    ExpectNothingSoldTwice();
    const std::string next = Receipt(kThird, 3);
    EXPECT_EQ(next.rfind("PFI;T;", 0), 0u) << next;
    EXPECT_TRUE(Same(emu_->Receipts().back(), kThird));
    EXPECT_FALSE(emu_->OpenReceipt());
    EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(), "T;2");
    ExpectNothingSoldTwice();
}

// The device asleep inside a receipt for longer than the driver waits for
// one answer (from the second of three sales on): the request is not
// answered while the receipt may still close; it waits for the device and,
// once it is awake, finishes the receipt with its own third line and
// payment and answers T.  The next request prints its own.
TEST_P(HcpFreeze, AReceiptLeftOpenByALongSilenceIsFinishedByTheNextRequest) {
    Start(Millis(10), Millis(400), 10);  // the driver's waits on the frozen device pass ten times as fast
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    const std::string answer =
        FrozenReceipt({0x30, 1, std::vector<uint8_t>(64, 0)}, kFour, 2, "UPL;500;0;0\r\n");
    EXPECT_EQ(answer, "PFI;T;2");
    EXPECT_FALSE(emu_->OpenReceipt());

    const std::string next = Receipt(kThird, 3);
    EXPECT_EQ(next, "PFI;T;3");
    const auto receipts = emu_->Receipts();
    ASSERT_EQ(receipts.size(), 3u);
    EXPECT_TRUE(Same(receipts[1], kFour));
    EXPECT_EQ(receipts[1].paid - receipts[1].change, receipts[1].total);
    EXPECT_TRUE(Same(receipts[2], kThird));
    EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(), "T;2");
    EXPECT_FALSE(emu_->OpenReceipt());
    ExpectNothingSoldTwice();
}

INSTANTIATE_TEST_SUITE_P(Models, HcpFreeze, ::testing::Values("P2DS", "FLEXI", "SECUNDA"),
                         [](const auto& info) { return info.param; });

// The payment refused once: the receipt is finished in cash before the
// answer, which says so; nothing is left open.
TEST_P(HcpMatrix, ReceiptWhosePaymentWasRefusedIsFinishedInCash) {
    Start();
    emu_->Refuse(0x33, emu::hcp::kCannotDo, 1);
    EXPECT_EQ(Receipt(kFirst, 1), "PFI;T;1;Sa automatskim gotovinskim placanjem od 240.00 dinara");
    EXPECT_FALSE(emu_->OpenReceipt());
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));
}

// The payment refused twice: also when it was to be finished in cash; the
// receipt can still close (its payments close it), so the payment is tried
// again until the device takes it, inside the request (never F for a
// receipt the device holds, nor left for the next request to absorb).
TEST_P(HcpMatrix, ReceiptLeftOpenIsSettledNotAbsorbed) {
    Start();
    emu_->Refuse(0x33, emu::hcp::kCannotDo, 2);
    const std::string first = Receipt(kFirst, 1);
    EXPECT_EQ(first, "PFI;T;1;Sa automatskim gotovinskim placanjem od 240.00 dinara");
    ASSERT_FALSE(emu_->OpenReceipt());
    const std::string second = Receipt(kSecond, 2);
    EXPECT_EQ(second.rfind("PFI;T;2", 0), 0u) << second;
    const auto receipts = emu_->Receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_TRUE(Same(receipts[0], kFirst));
    EXPECT_TRUE(Same(receipts[1], kSecond));
    EXPECT_EQ(receipts[1].paid - receipts[1].change, receipts[1].total);
    EXPECT_FALSE(emu_->OpenReceipt());
}

// The close command (FTP) on a receipt another program left open on the
// device (2 x 100.00 and 1 x 40.00): T only
// when the device closed it -- also when the answer to its payment was lost --
// and never for a receipt a restart cancelled.  A card goes first, the cash
// closes the receipt and gives the change.
TEST_P(HcpMatrix, CloseCommandIsAnsweredAsTheDeviceShowsIt) {
    struct Row {
        const char* what;
        const char* line;
        int bend;  // 0 none, 1 the payment's answer lost, 2 switched off and on at the payment
        bool closed;
        uint64_t change;
    } rows[] = {
        {"paid", "FTP;240;0;0", 0, true, 0},
        {"the payment's answer lost", "FTP;240;0;0", 1, true, 0},
        {"cash above the due beside a card", "FTP;500;0;100", 0, true, 36000},
        {"switched off and on at the payment", "FTP;240;0;0", 2, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start();
        ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);  // Mleko under PLU 2, Hleb under 3
        auto* knobs = dynamic_cast<Knobs*>(device_.get());
        ASSERT_TRUE(knobs);
        ASSERT_TRUE(knobs->Sale(2, 2));
        ASSERT_TRUE(knobs->Sale(3, 1));
        EXPECT_EQ(K("FTS"), "FTS;T;240.00");
        if (row.bend == 1) Arm(0x33, Bend::Lost, 0);
        if (row.bend == 2) emu_->PowerCycleAt(0x33);
        EXPECT_EQ(K(row.line), row.closed ? "FTP;T" : "FTP;F;Zatvaranje isecka neuspesno izvedeno");
        EXPECT_FALSE(emu_->OpenReceipt());
        ASSERT_EQ(emu_->Receipts().size(), row.closed ? 2u : 1u);
        EXPECT_EQ(emu_->Cancelled().size(), row.closed ? 0u : 1u);
        if (row.closed) {
            EXPECT_TRUE(Same(emu_->Receipts()[1], kFirst));
            EXPECT_EQ(emu_->Receipts()[1].change, row.change);
        }
    }
    // Payments of nothing are never sent: the receipt stays open and the
    // close is not answered T.
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    auto* knobs = dynamic_cast<Knobs*>(device_.get());
    ASSERT_TRUE(knobs);
    ASSERT_TRUE(knobs->Sale(2, 2));
    EXPECT_EQ(K("FTP;0;0;0"), "FTP;F;Zatvaranje isecka neuspesno izvedeno");
    EXPECT_TRUE(emu_->OpenReceipt());
    EXPECT_EQ(K("FTP;0;0;200"), "FTP;T");
    EXPECT_FALSE(emu_->OpenReceipt());
}

// An earlier run programmed an article and was cut off before the mirror
// knew it: the device answers "exists".  The article is read back; the
// same one is taken as programmed, another one is taken into the mirror
// and the receipt's article goes under the next PLU.
TEST_P(HcpMatrix, ArticleLeftByAnEarlierRunNeverBlocksTheTill) {
    for (const char* there : {"Mleko", "Kafa"}) {
        SCOPED_TRACE(there);
        Start();
        ASSERT_EQ(Receipt(kThird, 1).rfind("PFI;T;1", 0), 0u);  // Hleb under PLU 2
        emu_->AddArticle({3, there, 1, 10000});
        const std::string answer = Receipt(kFirst, 2);
        EXPECT_EQ(answer.rfind("PFI;T;2", 0), 0u) << answer;
        ASSERT_EQ(emu_->Receipts().size(), 2u);
        EXPECT_TRUE(Same(emu_->Receipts()[1], kFirst));
        EXPECT_EQ(Get("select count(*) from artikli;").Int(), std::string(there) == "Mleko" ? 2 : 3);
        EXPECT_EQ(Receipt(kFirst, 3).rfind("PFI;T;3", 0), 0u);
    }
}

// The device's articles are read before the first receipt after Open:
// one the receipt sells is found there by its name, not programmed again.
TEST_P(HcpMatrix, ArticleTheDeviceHoldsIsFoundByTheFirstReceipt) {
    Start();
    emu_->AddArticle({2, "Mleko", 1, 10000});
    const std::string answer = Receipt(kFirst, 1);
    EXPECT_EQ(answer.rfind("PFI;T;1", 0), 0u) << answer;
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));
    EXPECT_EQ(emu_->Receipts()[0].lines[0].plu, 2u);
    EXPECT_EQ(emu_->Executed(0x0C), 1);  // Hleb only
}

// A daily report that ran while its answer was lost and the device fell
// silent, with the program ended before the device came back: the next
// start finds it journalled and stores it from the device's report number;
// one the device never ran is not stored.
TEST_P(HcpMatrix, DailyReportOfASilentDeviceIsSettledAtTheNextStart) {
    for (Bend bend : {Bend::LostAndPull, Bend::Pull}) {
        SCOPED_TRACE(bend == Bend::Pull ? "never heard" : "ran, answer lost");
        Start();
        ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
        Arm(0x58, bend);
        EXPECT_EQ(K("IZD"), "IZD;F;" + std::string(kOutcomeUnknown));
        EXPECT_EQ(Get("select count(*) from izv;").Int(), 0);
        device_->Close();
        device_->Destroy();
        emu_->Plug();
        device_ = MakeModel(GetParam(), bench_->SlavePath(), Millis(20), phase_);
        device_->Create();
        ASSERT_TRUE(device_->Open());
        device_->SettleInterrupted();
        const bool ran = bend == Bend::LostAndPull;
        ASSERT_EQ(emu_->Reports().size(), ran ? 1u : 0u);
        EXPECT_EQ(Get("select count(*) from izv where tip='D';").Int(), ran ? 1 : 0);
        if (ran) {
            EXPECT_EQ(Get("select bi from izv;").Int(), 1);
            EXPECT_EQ(Get("select iznos from izv;").Num(), 240.0);
        }
        EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
        ExpectZStored();
    }
}

// A port that went away is opened again at the next request; one that
// cannot be opened answers each request with a clear failure.
TEST_P(HcpMatrix, PortOpenedAgain) {
    Start();
    auto* knobs = dynamic_cast<Knobs*>(device_.get());
    ASSERT_TRUE(knobs);
    knobs->PortGone(bench_->SlavePath());
    EXPECT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
    knobs->PortGone("/nonexistent/tty-tervan");
    EXPECT_EQ(Receipt(kFirst, 2), "PFI;F;COM port se ne moze otvoriti");
    EXPECT_EQ(K("FDT"), "FDT;F;COM port se ne moze otvoriti");
    // Words whose answer never needs the device keep it, port or no port.
    const std::pair<const char*, const char*> fixed[] = {
        {"VRE;L", "VRE;F;Komanda neuspesno izvedena"},
        {"IZA", "IZA;F;Izvestaj artikala neuspesno izveden"},
        {"DEP;100", "DEP;F;0;0;0"},
        {"FDI", "FDI;F;Komanda nije dovrsena"},
    };
    for (const auto& [word, answer] : fixed) EXPECT_EQ(K(word), answer);
    // One box for the fault, naming it as the answers do.
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text.rfind("COM port se ne mo\xA7" "e otvoriti", 0), 0u) << boxes_->Boxes()[0].text;
    knobs->PortGone(bench_->SlavePath());
    EXPECT_EQ(Receipt(kFirst, 3).rfind("PFI;T;2", 0), 0u);
    EXPECT_EQ(emu_->Receipts().size(), 2u);
}

// The port vanishes inside a receipt (a USB adapter pulled right after the
// device carried out a sale or the payment, its answer lost with the port)
// and is back under its path a second or 30 s later on the program clock:
// it is opened again within the request, the device is asked what it
// holds, and the receipt is finished whole, each line once, and answered T.
// Away for longer than the request waits for one answer, the request waits
// for the port (the notices say so, none holds the work), its receipt open
// on the device.
TEST_P(HcpMatrix, PortVanishingInsideAReceiptIsOpenedAgainWhenBack) {
    struct Step {
        const char* name;
        uint8_t cmd;
        int skip;
    } steps[] = {{"first sale", 0x30, 0}, {"second sale", 0x30, 1}, {"payment", 0x33, 0}};
    for (const Millis back : {Millis(1000), Millis(30000)}) {
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.name) + " back after " + std::to_string(back.count() / 1000) + " s");
            // 30 s of the program clock pass in three of real time.
            auto quick = std::make_shared<test::QuickClock>(back > Millis(1000) ? 10 : 1);
            struct Restore {
                std::shared_ptr<Clock> prev;
                ~Restore() { Clock::Set(prev); }
            } restore{Clock::Set(quick)};
            StartOnAdapter();
            ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
            boxes_->Clear();
            emu_->PullAdapterAfter(st.cmd, back, st.skip);
            const MonoTime start = quick->Mono();
            const std::string answer = Receipt(kSecond, 2);
            EXPECT_GE(quick->Mono() - start, back);
            EXPECT_EQ(answer.rfind("PFI;T;2", 0), 0u) << answer;
            ASSERT_EQ(emu_->Receipts().size(), 2u);
            EXPECT_TRUE(Same(emu_->Receipts()[1], kSecond));
            EXPECT_FALSE(emu_->OpenReceipt());
            for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << Cp852ToUtf8(b.text);
            EXPECT_EQ(Receipt(kThird, 3).rfind("PFI;T;3", 0), 0u);
            for (const auto& r : emu_->Receipts()) EXPECT_LE(r.lines.size(), 2u);
            Stop();
        }
    }
}

// The port goes away (a USB adapter pulled) while the first receipt asks
// the device who it is or reads its article table, and stays away: the
// receipt is answered as a port fault, never as an article the device
// refused, and nothing is sold; once the adapter is back, the next receipt
// is printed.
TEST_P(HcpMatrix, PortGoneDuringTheFirstReceiptsReadsIsAPortFault) {
    for (uint8_t cmd : {uint8_t{0x03}, uint8_t{0x13}}) {
        SCOPED_TRACE(cmd == 0x03 ? "identity" : "article table");
        StartOnAdapter();
        emu_->PullAdapterAfter(cmd, std::chrono::hours(1));
        EXPECT_EQ(Receipt(kFirst, 1), "PFI;F;1;COM port nije otvoren, fiskalni isecak nije zapocet");
        EXPECT_EQ(emu_->Executed(0x30), 0);
        EXPECT_TRUE(emu_->Receipts().empty());
        EXPECT_FALSE(emu_->OpenReceipt());
        emu_->PutAdapterBack();
        for (int i = 0; i < 100 && !std::filesystem::exists(bench_->PortPath()); ++i)
            std::this_thread::sleep_for(milliseconds(10));
        const std::string answer = Receipt(kFirst, 2);
        EXPECT_EQ(answer.rfind("PFI;T;2", 0), 0u) << answer;
        ASSERT_EQ(emu_->Receipts().size(), 1u);
        EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));
        Stop();  // the driver lets go of the port before the device goes
    }
}

// The article mirror follows the device on the port.  A device without
// articles has its table read once, not at every receipt.  When the port
// leads to another device (another identity) that holds another article
// under the PLU the first one gave this receipt's article, that device's
// table is read and the article programmed under a PLU it does not use;
// its own article stays as it was.
TEST_P(HcpMatrix, MirrorFollowsTheDeviceOnThePort) {
    Start();
    // Walks of the whole table, which begin at PLU 1 (a receipt reads its
    // own articles' page from their lowest PLU, 2 and above, too).
    auto tableReads = [](const emu::HcpEmulator& d) {
        int n = 0;
        for (const auto& x : d.Journal()) n += x.cmd == 0x13 && emu::hcp::FromLe(x.data.substr(0, 4)) == 1;
        return n;
    };
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
    ASSERT_EQ(Receipt(kFirst, 2).rfind("PFI;T;2", 0), 0u);
    EXPECT_EQ(tableReads(*emu_), 1);
    ASSERT_TRUE(emu_->Article(2));
    ASSERT_EQ(emu::hcp::To852(emu_->Article(2)->name), "Mleko");

    emu::HcpEmulator other(ModelWithReadings(GetParam()));
    other.SetClock(emu::hcp::DeviceMs(2026, 12, 17, 11, 0, 0));
    other.SetIdentity("109876543", "ZZ900009");
    other.AddArticle({2, "Kafa", 2, 15000});
    emu::Bench otherBench(other, 0);
    auto* knobs = dynamic_cast<Knobs*>(device_.get());
    ASSERT_TRUE(knobs);
    knobs->PortGone(otherBench.SlavePath());
    const std::string answer = Receipt(kFirst, 3);
    EXPECT_EQ(answer.rfind("PFI;T;3", 0), 0u) << answer;
    const int reads = tableReads(other);
    EXPECT_GE(reads, 1);
    ASSERT_EQ(other.Receipts().size(), 1u);
    EXPECT_TRUE(Same(other.Receipts()[0], kFirst));
    const auto sold = other.Receipts();
    for (const auto& line : sold[0].lines) EXPECT_NE(line.plu, 2u);
    ASSERT_TRUE(other.Article(2));
    EXPECT_EQ(emu::hcp::To852(other.Article(2)->name), "Kafa");
    EXPECT_EQ(other.Article(2)->price, 15000u);
    EXPECT_EQ(other.Executed(0x0B), 0);  // nothing repriced
    EXPECT_EQ(Receipt(kFirst, 4).rfind("PFI;T;4", 0), 0u);

    // A third device whose table cannot be read: the receipt fails in the
    // words every family uses, with its number, and nothing is sold.
    emu::HcpEmulator third(ModelWithReadings(GetParam()));
    third.SetClock(emu::hcp::DeviceMs(2026, 12, 17, 11, 0, 0));
    third.SetIdentity("101010101", "ZZ900010");
    third.AddArticle({2, "Kafa", 2, 15000});
    third.ArmAnswer(0x13, emu::AnswerFault::Garbled, 100);
    emu::Bench thirdBench(third, 0);
    knobs->PortGone(thirdBench.SlavePath());
    EXPECT_EQ(Receipt(kFirst, 5), "PFI;F;5;Artikli uredjaja nisu procitani");
    EXPECT_TRUE(third.Receipts().empty());
    EXPECT_EQ(tableReads(other), reads);
    EXPECT_EQ(emu_->Receipts().size(), 2u);
    Stop();  // the driver lets go of the port before the device goes
}

// The device switched off and on inside a receipt, which cancels the
// receipt it held open: the answer is T only when the device's counters
// show it closed this receipt, F naming the cancellation when they show
// nothing closed; nothing is left open and a normal receipt follows.
TEST_P(HcpMatrix, ADeviceThatDroppedItsReceiptIsNeverAnsweredT) {
    struct Row {
        const char* what;
        uint8_t cmd;
        int skip;
        bool after;    // switched off once it carried the request out (its answer lost)
        bool closed;   // the device closed the receipt before it went off
    } rows[] = {
        {"at the payment", 0x33, 0, false, false},
        {"at the second sale", 0x30, 1, false, false},
        {"at the question after the sales", 0x38, 2, false, false},
        {"the payment carried out, its answer lost", 0x33, 0, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start();
        ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
        if (row.after)
            emu_->PowerCycleAfter(row.cmd, row.skip);
        else
            emu_->PowerCycleAt(row.cmd, row.skip);
        const std::string answer = Receipt(kSecond, 2);
        ExpectTruthful(answer, 1, kSecond);
        if (row.closed) {
            EXPECT_EQ(answer, "PFI;T;2");
            EXPECT_TRUE(emu_->Cancelled().empty());
        } else {
            EXPECT_EQ(answer, "PFI;F;2;" + std::string(kReceiptCancelled));
            ASSERT_EQ(emu_->Cancelled().size(), 1u);
            EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(), "F;2;" + std::string(kReceiptCancelled));
        }
        ExpectFollowUp(3);
    }
}

// Another unit of the model put on the port at the payment: the first
// device's journal does not judge it, so the answer is never T (the first
// device still holds the receipt, away from the port), and the unit now on
// the port is not blocked: two normal receipts follow on it.
TEST_P(HcpMatrix, AnotherUnitOnThePortInsideAReceiptIsNotJudgedByTheFirstOnesJournal) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    std::unique_ptr<emu::HcpEmulator> next = emu_->AnotherUnit();
    emu::HcpEmulator* other = next.get();
    emu_->ReplaceAt(0x33, std::move(next));
    EXPECT_EQ(Receipt(kSecond, 2), "PFI;F;2;" + std::string(kAnotherDevice));
    EXPECT_TRUE(emu_->OpenReceipt());
    EXPECT_TRUE(other->Receipts().empty());
    for (long long trs : {3, 4}) {
        const std::string answer = Receipt(kFirst, trs);
        EXPECT_EQ(answer, "PFI;T;" + std::to_string(trs)) << answer;
        ASSERT_EQ(other->Receipts().size(), static_cast<size_t>(trs - 2));
        EXPECT_TRUE(Same(other->Receipts().back(), kFirst));
        EXPECT_FALSE(other->OpenReceipt());
    }
}

// A daily report whose number cannot be read after it (the device stops
// answering the counters): never answered or stored with 0 for its number;
// the outcome is unknown, and the next request stores it with the number
// the device then tells, once.
TEST_P(HcpMatrix, DailyReportWhoseNumberIsNotReadIsStoredLaterWithIt) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    emu_->ArmAnswer(0x56, emu::AnswerFault::Lost, 2, 1);
    EXPECT_EQ(K("IZD"), "IZD;F;" + std::string(kOutcomeUnknown));
    EXPECT_EQ(Get("select count(*) from izv;").Int(), 0);
    EXPECT_EQ(K("FDT").rfind("FDT;T;", 0), 0u);
    ASSERT_EQ(emu_->Reports().size(), 1u);
    EXPECT_EQ(Get("select count(*) from izv where tip='D';").Int(), 1);
    EXPECT_EQ(Get("select bi from izv;").Int(), 1);
    EXPECT_EQ(Get("select iznos from izv;").Num(), 240.0);
    ExpectFollowUp(3);
}

// The stored lines cannot be read once the receipt is about to open (the
// database fails while the device answers the question before the first
// sale): the answer names the database, not the device, with the outcome
// unknown, and nothing is sold; the next request settles it from the device.
TEST_P(HcpMatrix, ALineReadTheDatabaseFailsIsNamedNotTheDevice) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    const int asked = emu_->Executed(0x38), sales = emu_->Executed(0x30);
    // The state for the journal (the second 38h of the receipt) answers late.
    emu_->ArmAnswer(0x38, emu::AnswerFault::Late(milliseconds(300)), 1, 1);
    auto run = std::async(std::launch::async, [this] { return Receipt(kSecond, 2); });
    for (int i = 0; i < 2000 && emu_->Executed(0x38) < asked + 2; ++i) std::this_thread::sleep_for(milliseconds(1));
    // While the driver awaits that answer, the lines' table goes away.
    oSq()->Exec(Value("alter table racun_stav rename to racun_stav_x;"));
    const std::string answer = run.get();
    EXPECT_EQ(answer, "PFI;F;2;" + std::string(kLinesNotRead));
    EXPECT_EQ(emu_->Executed(0x30), sales);
    EXPECT_FALSE(emu_->OpenReceipt());
    oSq()->Exec(Value("alter table racun_stav_x rename to racun_stav;"));
    ExpectFollowUp(3);
    EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(), "F;2;" + std::string(kReceiptNotStarted));
}

// The article table of another device is read from an empty mirror: no
// code of the first device's articles stays with a PLU of the other one.
TEST_P(HcpMatrix, AnotherDevicesTableIsReadFromEmpty) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);  // Mleko 001 under PLU 2
    emu::HcpEmulator other(ModelWithReadings(GetParam()));
    other.SetIdentity("109876543", "ZZ900009");
    other.AddArticle({2, "Kafa", 2, 15000});
    emu::Bench otherBench(other, 0);
    auto* knobs = dynamic_cast<Knobs*>(device_.get());
    ASSERT_TRUE(knobs);
    knobs->PortGone(otherBench.SlavePath());
    const std::string all = K("ACS");
    EXPECT_EQ(all.rfind("ACS;T;2;;Kafa", 0), 0u) << all;
    EXPECT_EQ(Get("select count(*) from artikli where sifra<>'';").Int(), 0);
    Stop();  // the driver lets go of the port before the device goes
}

// The USB adapter pulled while the program is idle: supervision's idle
// check lets the dead port go at once, so the adapter put back comes back
// under its own name and the next request is carried out on it.
TEST_P(HcpMatrix, APortPulledWhileIdleIsLetGoAndComesBackUnderItsOwnName) {
    StartOnAdapter();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    const std::string path = bench_->PortPath();
    emu_->PullAdapter();
    for (int i = 0; i < 200 && std::filesystem::exists(path); ++i) std::this_thread::sleep_for(milliseconds(5));
    device_->Idle();  // as supervision's idle time calls it
    emu_->PutAdapterBack();
    for (int i = 0; i < 200 && !std::filesystem::exists(bench_->AdapterPath()); ++i)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(bench_->AdapterPath(), path);
    const std::string answer = Receipt(kFirst, 2);
    EXPECT_EQ(answer.rfind("PFI;T;2", 0), 0u) << answer;
    EXPECT_EQ(emu_->Receipts().size(), 2u);
    Stop();
}

// A receipt cut off after its first sale (the device fell silent, as after
// a kill) is finished later with its other lines and its payment.
TEST_P(HcpMatrix, OpenReceiptResumedWithItsOtherLines) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
    Arm(0x30, Bend::Pull, 1);
    // The program ends while the receipt waits for the device: unanswered.
    EXPECT_EQ(ReceiptThen(kFirst, 2, milliseconds(1500), [] { RequestStop(); }), "");
    ResetStop();
    emu_->Plug();
    ASSERT_TRUE(emu_->OpenReceipt());
    EXPECT_EQ(emu_->OpenReceipt()->lines.size(), 1u);
    auto* knobs = dynamic_cast<Knobs*>(device_.get());
    ASSERT_TRUE(knobs);
    EXPECT_EQ(knobs->Resume(2, 1), "PFI;T;2");
    ASSERT_EQ(emu_->Receipts().size(), 2u);
    EXPECT_TRUE(Same(emu_->Receipts()[1], kFirst));
    EXPECT_FALSE(emu_->OpenReceipt());
    EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(), "T;2");
    EXPECT_EQ(knobs->Resume(2, 1), "");  // nothing open: nothing to finish
}

TEST_P(HcpMatrix, DeviceSilentForTwoReceiptsNeverMerges) {
    for (Bend bend : {Bend::Pull, Bend::LostAndPull}) {
        SCOPED_TRACE(bend == Bend::Pull ? "pulled before the first sale" : "pulled after the first sale");
        Start();
        ASSERT_EQ(Receipt(kThird, 1).rfind("PFI;T;", 0), 0u);  // articles programmed
        ASSERT_EQ(Receipt(kFirst, 2).rfind("PFI;T;", 0), 0u);
        ASSERT_EQ(Receipt(kSecond, 3).rfind("PFI;T;", 0), 0u);
        const size_t before = emu_->Receipts().size();
        Arm(0x30, bend, 0);
        // Silent before its first sale opened the receipt: nothing sold, F.
        // Silent once the device took the first line: the request waits for
        // the device, and its receipt is finished with its own other line
        // and payment once the device is back, answered T.
        boxes_->Clear();
        const std::string first = ReceiptOnceWaiting(kFirst, 4, [this] { emu_->Plug(); });
        if (bend == Bend::LostAndPull)
            EXPECT_EQ(first, "PFI;T;4") << first;
        else
            EXPECT_EQ(first.rfind("PFI;F;4;", 0), 0u) << first;
        const std::string third = Receipt(kThird, 6);
        EXPECT_EQ(third.rfind("PFI;T;", 0), 0u) << third;
        const auto receipts = emu_->Receipts();
        ASSERT_GE(receipts.size(), before + 1);
        EXPECT_TRUE(Same(receipts.back(), kThird)) << "the third request printed with others' lines";
        EXPECT_EQ(receipts.size(), before + (bend == Bend::LostAndPull ? 2u : 1u));
        if (bend == Bend::LostAndPull) {
            EXPECT_TRUE(Same(receipts[before], kFirst));
            EXPECT_EQ(Get("select napomena from racun where broj=4;").Str(), "T;4");
        }
        EXPECT_FALSE(emu_->OpenReceipt());
    }
}

TEST_P(HcpMatrix, BabblingLineEndsEveryExchange) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
    // The device is gone and the line brings a byte faster than a read
    // waits (no read ever comes back empty), or 00h every 120 ms.
    const std::pair<std::string, int> babbles[] = {{"\x55", 5}, {std::string(1, '\0'), 120}};
    for (const auto& [bytes, every] : babbles) {
        emu_->IgnoreRequests(2);  // both questions whether a receipt is open
        emu_->Babble(bytes, milliseconds(every));
        std::string answer;
        const auto start = std::chrono::steady_clock::now();
        answer = Receipt(kSecond, 2);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
        EXPECT_LT(s, 4 * 0.8 + 1.0);  // at most four exchanges, each within its limit
        emu_->StopBabble();
        ExpectFollowUp(3);
    }
}

// A stop request (SIGTERM) ends the wait within half a second, whatever the
// line does, and no receipt is opened after it.
TEST_P(HcpMatrix, StopRequestEndsTheWait) {
    Start(TP2DS::kReadWait, hcp::Link::kPhaseLimit);  // the real limits
    // The device answered since the port was opened, then never again.
    ASSERT_TRUE(device_->Hello());
    emu_->IgnoreRequests(1);
    emu_->Babble("\x55", milliseconds(50));
    auto stopper = std::async(std::launch::async, [] {
        std::this_thread::sleep_for(milliseconds(300));
        RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = K("FDT");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.wait();
    ResetStop();
    EXPECT_EQ(answer, "FDT;F;Komanda neuspesno izvedena");
    EXPECT_LT(s, 1.5);

    emu_->StopBabble();
    const size_t heard = emu_->Journal().size();
    RequestStop();
    const std::string receipt = Receipt(kFirst, 1);
    ResetStop();
    EXPECT_EQ(receipt, "PFI;F;1;Obrada prekinuta, fiskalni isecak nije zapocet");
    EXPECT_EQ(emu_->Journal().size(), heard);  // nothing more reached the device
}

// ---- the device's own states: printer problems that pass, a text left
// open, device states that keep a receipt from opening, a daily report
// printing long, the clock's range ----
class HcpDeviceStates : public HcpMatrix {
protected:
    Knobs& Knob() { return *std::dynamic_pointer_cast<Knobs>(device_); }
    // Waits (within a generous bound) until the emulator's passing stop is over.
    void UntilCleared() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (emu_->Stopped() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(emu_->Stopped());
    }
    std::string Text(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return device_->Exec(Value(0), "N", text);
    }
    int Payments(const emu::HcpReceipt& r, uint8_t kind) {
        int n = 0;
        for (const auto& p : r.payments) n += p.kind == kind;
        return n;
    }
    static constexpr const char* kPay = "UPL;200;0;40\r\n";  // card 40.00 goes first, cash 200.00 closes
};

// Paper out or the head lifted at a sale line, a payment or the close (the
// last payment), in both error forms, clearing a moment later: waited out,
// the step sent again, the receipt finished in the request and answered T.
TEST_P(HcpDeviceStates, APrinterProblemThatPassesIsWaitedOutAtEveryStep) {
    using Form = emu::HcpEmulator::Form;
    struct Row {
        const char* step;
        uint8_t cmd;
        int skip;
        uint8_t code;
        Form form;
    } rows[] = {
        {"first sale", 0x30, 0, 0xDA, Form::Frame7F},  {"second sale", 0x30, 1, 0xDB, Form::Status07},
        {"card", 0x33, 0, 0xDB, Form::Frame7F},        {"closing cash", 0x33, 1, 0xDA, Form::Status07},
        {"second sale", 0x30, 1, 0xDA, Form::Frame7F}, {"closing cash", 0x33, 1, 0xDB, Form::Frame7F},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.step) + " " + std::to_string(r.code) + (r.form == Form::Frame7F ? " 7F" : " 07"));
        Start(Millis(20), Millis(800), 10);  // the stop's and the waits' seconds pass ten times as fast
        Knob().Waits(Millis(30000), Millis(3000), Millis(500));
        emu_->ArmPassing(r.cmd, r.code, milliseconds(1500), r.skip, r.form);
        EXPECT_EQ(Receipt(kFirst, 1, kPay), "PFI;T;1");
        EXPECT_FALSE(emu_->OpenReceipt());
        ASSERT_EQ(emu_->Receipts().size(), 1u);
        EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));
        EXPECT_EQ(Payments(emu_->Receipts()[0], 1), 1);
        EXPECT_EQ(Payments(emu_->Receipts()[0], 0), 1);
        EXPECT_EQ(emu_->Receipts()[0].change, 0u);
    }
}

// The problem outlasts the paper wait inside the receipt (after its first
// sale): the request is not answered while the receipt stays open; the
// wait goes on (a notice and the log name the receipt and the device's
// reason) and the answer is T once the problem passed, the receipt
// finished with its own lines, paying only what the device has not taken
// (the card once).  The program asked to end meanwhile leaves the request
// unanswered, and the next start finishes the receipt the same way.  The
// next request prints its own.
TEST_P(HcpDeviceStates, APrinterProblemOutlastingTheWaitLeavesTheReceiptToBeFinished) {
    struct Row {
        const char* step;
        uint8_t cmd;
        int skip;
        uint8_t code;
        bool restart;  // the program is asked to end while it waits, and starts anew
    } rows[] = {{"second sale", 0x30, 1, 0xDA, false},
                {"closing cash after the card", 0x33, 1, 0xDB, false},
                {"second sale, then the end and a restart", 0x30, 1, 0xDB, true},
                {"closing cash after the card, then the end and a restart", 0x33, 1, 0xDA, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        Start(Millis(20), Millis(800), 10);  // the stop's and the waits' seconds pass ten times as fast
        boxes_->Clear();
        Knob().Waits(Millis(1000), Millis(3000), Millis(500));
        emu_->ArmPassing(r.cmd, r.code, milliseconds(r.restart ? 60000 : 3000), r.skip);
        std::thread stop;
        if (r.restart)
            stop = std::thread([] {
                std::this_thread::sleep_for(milliseconds(2000));
                RequestStop();
            });
        const std::string first = Receipt(kFirst, 1, kPay);
        if (stop.joinable()) stop.join();
        // Never a box that holds the work; the wait is told once.
        bool told = false;
        for (const Box& b : boxes_->Boxes()) {
            EXPECT_FALSE(b.wait) << Cp852ToUtf8(b.text);
            told = told || b.text.find("Ra\x9Fun 1 \x9F" "eka: " + hcp::DeviceErrorText(r.code)) != std::string::npos;
        }
        EXPECT_TRUE(told);
        if (r.restart) {
            ResetStop();
            EXPECT_EQ(first, "") << Cp852ToUtf8(first);
            ASSERT_TRUE(emu_->OpenReceipt());
            EXPECT_EQ(Get("select coalesce(napomena,'') from racun where broj=1;").Str(), "");
            emu_->ClearConditions();
            ASSERT_TRUE(NewDriver(bench_->SlavePath()));
            device_->SettleInterrupted();
        } else {
            EXPECT_EQ(first, "PFI;T;1") << Cp852ToUtf8(first);
        }
        EXPECT_FALSE(emu_->OpenReceipt());
        EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1");
        const std::string second = Receipt(kThird, 2);
        EXPECT_EQ(second.rfind("PFI;T;2", 0), 0u) << second;
        const auto receipts = emu_->Receipts();
        ASSERT_EQ(receipts.size(), 2u);
        EXPECT_TRUE(Same(receipts[0], kFirst));
        EXPECT_EQ(Payments(receipts[0], 1), 1) << "card taken twice";
        EXPECT_EQ(receipts[0].paid - receipts[0].change, receipts[0].total);
        EXPECT_EQ(receipts[0].change, 0u);
        EXPECT_TRUE(Same(receipts[1], kThird));
        EXPECT_FALSE(emu_->OpenReceipt());
    }
}

// A receipt left open between its payments (card 40.00, cheque 30.00, cash
// 200.00 for 240.00) and the program started anew: the new driver knows
// nothing of what was paid, yet finishes it in the request's kinds from
// what the device shows due: no kind twice, the cheque not turned into
// cash, the change given in cash only.  (Left open by the program's end
// while the paper was out: the request has no answer until then.)
TEST_P(HcpDeviceStates, AReceiptLeftOpenBetweenPaymentsIsFinishedInItsKindsAfterARestart) {
    struct Row {
        const char* step;
        int skip;  // payments taken before the refused one
    } rows[] = {{"cheque refused after the card", 1}, {"cash refused after card and cheque", 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        Start();
        Knob().Waits(Millis(1000), Millis(3000), Millis(500));
        emu_->ArmPassing(0x33, 0xDA, milliseconds(3000), r.skip);
        std::thread stop([] {
            std::this_thread::sleep_for(milliseconds(1500));
            RequestStop();
        });
        const std::string first = Receipt(kFirst, 1, "UPL;200;30;40\r\n");
        stop.join();
        ResetStop();
        EXPECT_EQ(first, "") << Cp852ToUtf8(first);
        ASSERT_TRUE(emu_->OpenReceipt());
        UntilCleared();
        ASSERT_TRUE(NewDriver(bench_->SlavePath()));
        device_->SettleInterrupted();
        EXPECT_FALSE(emu_->OpenReceipt());
        const std::string second = Receipt(kThird, 2);
        EXPECT_EQ(second.rfind("PFI;T;2", 0), 0u) << second;
        const auto receipts = emu_->Receipts();
        ASSERT_EQ(receipts.size(), 2u);
        const emu::HcpReceipt& left = receipts[0];
        EXPECT_TRUE(Same(left, kFirst));
        ASSERT_EQ(left.payments.size(), 3u);
        EXPECT_EQ(left.payments[0].kind, 1);
        EXPECT_EQ(left.payments[0].amount, 4000u);
        EXPECT_EQ(left.payments[1].kind, 2);
        EXPECT_EQ(left.payments[1].amount, 3000u);
        EXPECT_EQ(left.payments[2].kind, 0);
        EXPECT_EQ(left.payments[2].amount, 20000u);
        EXPECT_EQ(left.change, 3000u);
        EXPECT_TRUE(Same(receipts[1], kThird));
        EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1");
        EXPECT_FALSE(emu_->OpenReceipt());
    }
}

// Refusals of the first sale that keep any receipt from opening (fiscal
// memory full, a daily report due, a wrong clock, paper out beyond the
// wait): answered "Fiskalni isecak nije zapocet", nothing else is sold.
TEST_P(HcpDeviceStates, AFirstSaleRefusedForTheDevicesStateStartsNoReceipt) {
    for (const uint8_t code : {uint8_t{0xDD}, uint8_t{0x27}, uint8_t{0x4D}, uint8_t{0xDA}}) {
        SCOPED_TRACE(int(code));
        Start();
        Knob().Waits(Millis(1000), Millis(3000), Millis(500));
        if (code == 0xDA)
            emu_->ArmPassing(0x30, code, milliseconds(60000));
        else
            emu_->Refuse(0x30, code, -1);
        EXPECT_EQ(Receipt(kFirst, 1), "PFI;F;1;Fiskalni isecak nije zapocet");
        EXPECT_FALSE(emu_->OpenReceipt());
        EXPECT_EQ(emu_->Executed(0x33), 0);
        // Only the first line's sale went out (sent again while the paper was awaited).
        std::vector<std::string> sales;
        for (const auto& x : emu_->Journal())
            if (x.cmd == 0x30) sales.push_back(x.data);
        ASSERT_FALSE(sales.empty());
        EXPECT_EQ(std::count(sales.begin(), sales.end(), sales.front()), static_cast<long>(sales.size()));
        EXPECT_EQ(Get("select count(*) from racun_stav where broj=1 and stav=1 and napomena like '% Prodaja = ERROR';")
                      .Int(),
                  1);
        EXPECT_EQ(Get("select count(*) from racun_stav where broj=1 and napomena like '%Prodaja%';").Int(), 1);
        emu_->ClearConditions();
        ExpectFollowUp(2);
    }
}

// A non-fiscal text whose paper runs out: waited out and finished; when the
// paper stays out past the wait the text is F, left open, and closed before
// the next receipt.  A text left open by the keyboard (or by an earlier
// run of the program) is closed before the receipt too.
TEST_P(HcpDeviceStates, ANonFiscalTextWaitsOutItsPaperAndIsNeverLeftBlockingTheTill) {
    Start();
    Knob().Waits(Millis(30000), Millis(3000), Millis(500));
    emu_->ArmPassing(0x1A, 0xDA, milliseconds(1500), 1);
    EXPECT_EQ(Text({"Red 1", "Red 2", "Red 3"}), "T");
    ASSERT_EQ(emu_->Documents().size(), 1u);
    EXPECT_EQ(emu_->Documents()[0].lines.size(), 3u);
    EXPECT_TRUE(emu_->Documents()[0].closed);

    Knob().Waits(Millis(1000), Millis(3000), Millis(500));
    emu_->ArmPassing(0x1A, 0xDA, milliseconds(2500), 1);
    EXPECT_EQ(Text({"Red 1", "Red 2", "Red 3"}), "F");
    ASSERT_EQ(emu_->Documents().size(), 2u);
    EXPECT_FALSE(emu_->Documents()[1].closed);
    UntilCleared();
    EXPECT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
    EXPECT_TRUE(emu_->Documents()[1].closed);
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));

    // Left open on the device, out of this program's sight.
    Start();
    ASSERT_TRUE(emu_->LeaveTextOpen({"Ostalo"}));
    EXPECT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
    EXPECT_TRUE(emu_->Documents().back().closed);
    ASSERT_EQ(emu_->Receipts().size(), 1u);
    EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));
}

// Paper out or the head lifted at an X report, a period report or a paper
// feed, clearing a moment later: waited out and the command sent again, so
// the report prints once and the feed is whole; a problem outlasting the
// wait is a refusal (nothing printed).
TEST_P(HcpDeviceStates, ReportsAndThePaperFeedWaitOutAPrinterProblemThatPasses) {
    struct Row {
        const char* what;
        uint8_t cmd;
        int skip;
        const char* request;
        const char* answer;  // its beginning
        int done;            // commands the device carried out
    } rows[] = {{"X report", 0x59, 0, "IZP", "IZP;T;", 1},
                {"period report", 0x5A, 0, "IZR;20260101;20260131", "IZR;T", 1},
                {"paper feed, its second line", 0x1C, 1, "ROL;3;1", "ROL;T", 3},
                {"daily report", 0x58, 0, "IZD", "IZD;T;", 1}};
    const auto carried = [&](uint8_t cmd) {
        int n = 0;
        for (const auto& e : emu_->Journal()) n += e.cmd == cmd && e.outcome == emu::HcpExchange::Outcome::Done;
        return n;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Start(Millis(20), Millis(800), 10);  // the stop's and the waits' seconds pass ten times as fast
        Knob().Waits(Millis(30000), Millis(3000), Millis(500));
        emu_->ArmPassing(r.cmd, 0xDA, milliseconds(1500), r.skip);
        const std::string answer = K(r.request);
        EXPECT_EQ(answer.rfind(r.answer, 0), 0u) << Cp852ToUtf8(answer);
        EXPECT_EQ(carried(r.cmd), r.done);
        EXPECT_FALSE(emu_->Stopped());

        Knob().Waits(Millis(1000), Millis(3000), Millis(500));
        emu_->ArmPassing(r.cmd, 0xDA, milliseconds(3000), r.skip);
        EXPECT_EQ(K(r.request).rfind(std::string(r.request, 3) + ";F", 0), 0u);
        EXPECT_EQ(carried(r.cmd), r.done + r.skip);
        UntilCleared();
        // A normal receipt after it.
        EXPECT_EQ(Receipt(kFirst, 1).rfind("PFI;T;1", 0), 0u);
        ASSERT_EQ(emu_->Receipts().size(), 1u);
        EXPECT_TRUE(Same(emu_->Receipts()[0], kFirst));
        EXPECT_FALSE(emu_->OpenReceipt());
    }
}

// A daily report that keeps the device busy well past the link's own
// limits, acknowledged at the end or at once: waited for, answered T with
// the device's figures and stored once; never F with a report stored later.
TEST_P(HcpDeviceStates, ADailyReportPrintingLongIsWaitedForAndAnsweredT) {
    for (const bool ackFirst : {false, true}) {
        SCOPED_TRACE(ackFirst);
        // The 25 s of the report pass in 2.5 s of real time; the driver's
        // wait for it (60 s) is 3.5 s of real time longer.
        Start(Millis(20), Millis(800), 10);
        Knob().Waits(Millis(30000), Millis(60000), Millis(1000));
        ASSERT_EQ(Receipt(kFirst, 1).rfind("PFI;T;", 0), 0u);
        emu_->ArmBusy(0x58, milliseconds(25000), 0, ackFirst);
        const std::string z = K("IZD");
        EXPECT_EQ(z.rfind("IZD;T;", 0), 0u) << z;
        ASSERT_EQ(emu_->Reports().size(), 1u);
        EXPECT_EQ(Get("select count(*) from izv where tip='D';").Int(), 1);
        EXPECT_EQ(Get("select bi from izv;").Int(), static_cast<int64_t>(emu_->LastZNumber()));
        EXPECT_EQ(Get("select iznos from izv;").Num(), 240.0);
        ExpectFollowUp(3);
    }
}

// A device clock past the four-digit years is no reading.
TEST_P(HcpDeviceStates, AClockValueNoDateCanHoldIsRefused) {
    Start();
    emu_->SetClock(emu::hcp::DeviceMs(10919, 1, 1, 10, 0, 0));
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    emu_->SetClock(emu::hcp::DeviceMs(2026, 12, 17, 10, 0, 0));
    EXPECT_EQ(K("FDT").rfind("FDT;T;20261217;", 0), 0u);
}

// Articles changed on the device's keyboard after the mirror was written (a
// price, a tax group): put right before the receipt opens, so it prints
// the request's prices and groups, answered T with no cash added.
TEST_P(HcpDeviceStates, AnArticleChangedOnTheKeyboardIsPutRightBeforeItIsSold) {
    Start();
    ASSERT_EQ(Receipt(kFirst, 1), "PFI;T;1");
    const auto plu = [&](const char* name) {
        return static_cast<uint32_t>(Get(std::string("select plu from artikli where trim(naziv)='") + name + "';").Int());
    };
    ASSERT_TRUE(emu_->RepriceOnKeyboard(plu("Mleko"), 20000));
    ASSERT_TRUE(emu_->RetaxOnKeyboard(plu("Hleb"), 4));
    EXPECT_EQ(Receipt(kFirst, 2, "UPL;240;0;0\r\n"), "PFI;T;2");
    ASSERT_EQ(emu_->Receipts().size(), 2u);
    const emu::HcpReceipt r = emu_->Receipts()[1];
    EXPECT_TRUE(Same(r, kFirst));
    EXPECT_EQ(r.total, 24000u);
    for (const auto& line : r.lines) EXPECT_EQ(line.tax, 1) << emu::hcp::To852(line.name);
    EXPECT_EQ(emu_->Article(plu("Mleko"))->price, 10000u);
    EXPECT_EQ(emu_->Article(plu("Hleb"))->tax, 1);
}

// Single device commands as a shop's business program sends them
// (support/command_cases.h), each case on a device of its own.
TEST_P(HcpMatrix, SingleCommandsAsTheDeviceHoldsThem) {
    using Self = std::remove_reference_t<decltype(*this)>;
    struct Device : test::CommandDevice {
        explicit Device(Self& t) : t(t) {}
        std::string K(const std::string& line) override { return t.K(line); }
        std::string F(const std::string& text) override { return t.device_->Exec(Value(1), "F", text); }
        void Outside(int plu, const std::string& name, int64_t cents) override {
            t.emu_->AddArticle({static_cast<uint32_t>(plu), name, 2, static_cast<uint32_t>(cents)});
        }
        std::vector<std::string> Held() override {
            std::vector<std::string> out;
            for (const emu::HcpArticle& a : t.emu_->Articles())
                out.push_back(std::to_string(a.plu) + ";" + TrimBlanks(emu::hcp::To852(a.name)) + ";" +
                              std::to_string(a.price));
            return out;
        }
        int Sent(Kind kind) override {
            const std::vector<uint8_t> cmds = kind == Kind::Feed      ? std::vector<uint8_t>{0x1C}
                                              : kind == Kind::Period  ? std::vector<uint8_t>{0x5A}
                                              : kind == Kind::Article ? std::vector<uint8_t>{0x0B, 0x0C, 0x0D, 0x13}
                                                                      : std::vector<uint8_t>{};
            int n = 0;
            for (const auto& x : t.emu_->Journal()) n += std::count(cmds.begin(), cmds.end(), x.cmd) > 0;
            return n;
        }
        void BendDelete(const emu::AnswerFault& fault) override { t.emu_->ArmAnswer(0x0D, fault); }
        void RefuseDelete() override { t.emu_->Refuse(0x0D, emu::hcp::kCannotDo); }
        // The first page's reply lost, however often asked.
        void BreakRead() override { t.emu_->ArmAnswer(0x13, emu::AnswerFault::Lost, 100); }
        std::vector<int64_t> SoldPlus() override {
            std::vector<int64_t> out;
            const auto receipts = t.emu_->Receipts();
            if (!receipts.empty())
                for (const emu::HcpSale& l : receipts.back().lines) out.push_back(l.plu);
            return out;
        }
        std::vector<int64_t> CashMoves() override { return {}; }
        // The device takes no cash in or out through this driver.
        bool TakesCash() const override { return false; }
        Self& t;
    };
    for (const test::CommandCase& c : test::CommandCases()) {
        SCOPED_TRACE(c.name);
        Start();
        Device d(*this);
        c.run(d);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, HcpDeviceStates, ::testing::Values("P2DS"), [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Models, HcpMatrix, ::testing::Values("P2DS", "FLEXI", "SECUNDA"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tervan::hcptest
