// A driver of the framed family made by its factory on the emulator's
// pseudo-terminal, with a fresh database, the driver settings in the test's
// own registry, a recorder of message boxes and a quick clock: the monotonic
// time runs `factor` times faster than real time, so the driver's time
// limits pass quickly while the bytes still travel for real.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/device.h"
#include "core/process.h"
#include "core/registry.h"
#include "emulators/bench.h"
#include "emulators/framed.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/tempdir.h"
#include "support/waiting.h"

namespace tervan::test {

class QuickClock : public Clock {
public:
    explicit QuickClock(int factor) : factor_(factor) {
        baseReal_ = std::chrono::steady_clock::now();
        baseMono_ = baseReal_;
    }
    MonoTime Mono() override {
        std::lock_guard<std::mutex> l(m_);
        return baseMono_ + (std::chrono::steady_clock::now() - baseReal_) * factor_;
    }
    WallTime Wall() override { return system_.Wall(); }
    void Sleep(Millis d) override { std::this_thread::sleep_for(std::chrono::microseconds(d) / factor_); }
    void SetFactor(int factor) {
        const MonoTime now = Mono();
        std::lock_guard<std::mutex> l(m_);
        baseMono_ = now;
        baseReal_ = std::chrono::steady_clock::now();
        factor_ = factor;
    }
    int Factor() {
        std::lock_guard<std::mutex> l(m_);
        return factor_;
    }
    // While it lives, the clock runs at most `factor` times the machine's;
    // then at the speed it had (unless it was set anew meanwhile).
    class AtMost {
    public:
        AtMost(QuickClock& clock, int factor) : clock_(clock), before_(clock.Factor()), during_(factor) {
            if (during_ < before_) clock_.SetFactor(during_);
        }
        ~AtMost() {
            if (during_ < before_ && clock_.Factor() == during_) clock_.SetFactor(before_);
        }
        AtMost(const AtMost&) = delete;
        AtMost& operator=(const AtMost&) = delete;

    private:
        QuickClock& clock_;
        const int before_, during_;
    };

private:
    std::mutex m_;
    SystemClock system_;
    int factor_;
    MonoTime baseMono_;
    std::chrono::steady_clock::time_point baseReal_;
};

inline emu::Fault MakeFault(emu::Fault::Kind kind, int pauseMs = 0, std::size_t at = 0, std::size_t size = 1,
                            std::string bytes = "") {
    emu::Fault f;
    f.kind = kind;
    f.pause = std::chrono::milliseconds(pauseMs);
    f.at = at;
    f.size = size;
    f.bytes = std::move(bytes);
    return f;
}

class FramedEmulatorTest : public ::testing::Test {
protected:
    // The emulator's profile `model` on the bench (at `baud`, 0 full speed),
    // and a driver made by `factory` on its terminal, created and open.
    void Start(const std::string& model, DriverFactory factory, int factor = 400, int baud = 0,
               const std::string& nameMode = "NAZIV") {
        RegistryPlaces places;
        places.programFolder = tmp_.path().string();
        places.configHome = (tmp_ / "config").string();
        SetRegistryPlaces(places);
        clock_ = std::make_shared<QuickClock>(factor);
        prevClock_ = Clock::Set(clock_);
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((tmp_ / "Tervan.db").string()));
        SetOSq(db_);
        Run("pragma synchronous=off;");
        ASSERT_TRUE(DBCHECK());
        auto profile = emu::framed::ProfileFor(model);
        ASSERT_TRUE(profile);
        if (profileChange_) profileChange_(*profile);
        device_ = std::make_unique<emu::framed::Device>(*profile);
        bench_ = std::make_unique<emu::Bench>(*device_, baud);
        driver_ = factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value(nameMode));
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
    }

    void TearDown() override {
        if (driver_) {
            if (driver_->lConnected) driver_->Close();
            driver_->Destroy();
        }
        driver_.reset();
        bench_.reset();
        SetOSq(nullptr);
        if (db_) db_->DisConnect();
        SetRegistryPlaces({});
        if (clock_) Clock::Set(prevClock_);
    }

    // The program clock at most this many times the machine's while a
    // driver object has not heard the device: the first exchange of its
    // first request is the presence check, whose 5 s then leave the device
    // half a second of real time to answer however fast the test runs the
    // clock otherwise (at 800 times the machine's they would be 6 ms, which
    // a loaded machine misses; 50 ms and 200 ms it missed too, once in a
    // few hundred, beside a full suite and other builds).
    static constexpr int kPresenceFactor = 10;
    // `work` (a request, a start's settling) on the driver: at
    // kPresenceFactor at most when it may begin with the presence check,
    // that is on a new driver object, after the port was opened anew
    // (NextChecksPresence), or after a request the device answered nothing.
    template <class Work>
    auto Checked(Work&& work) {
        if (driver_.get() != heardBy_ || !heard_) {
            heardBy_ = driver_.get();
            heard_ = false;
            const std::size_t before = device_ ? device_->Journal().size() : 0;
            QuickClock::AtMost presence(*clock_, kPresenceFactor);
            auto result = work();
            heard_ = device_ && device_->Journal().size() > before;
            return result;
        }
        return work();
    }
    // The next request begins with the presence check: the driver opens
    // its port anew in it (the port came back, or leads elsewhere).
    void NextChecksPresence() { heard_ = false; }
    std::string Exec(const std::string& kind, const std::string& text, long long trs = 0) {
        return Checked([&] { return driver_->Exec(Value(trs), kind, text); });
    }
    std::string K(const std::string& line, long long trs = 0) { return Exec("K", line, trs); }
    std::string F(const std::vector<std::string>& lines, long long trs = 0) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return Exec("F", text, trs);
    }
    // A new driver object's start: a receipt this program left in flight
    // is settled (after the presence check).
    void SettleInterrupted() {
        Checked([&] {
            driver_->SettleInterrupted();
            return 0;
        });
    }
    // The receipt `lines` of request `trs`, with the program asked to end
    // once `waiting` holds of the device (and a moment after): the request
    // that waits for the device ends without an answer.
    std::string FUntilStop(const std::vector<std::string>& lines, const std::function<bool()>& waiting,
                           long long trs = 0) {
        auto run = std::async(std::launch::async, [&] { return F(lines, trs); });
        for (int i = 0; i < 2000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto asked = std::chrono::steady_clock::now();
        RequestStop();
        EXPECT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        const std::string answer = run.get();
        ResetStop();
        return answer;
    }
    // The receipt `lines`, with `meanwhile` run once the receipt waits for
    // the device (a notice says so), e.g. the cable put back.
    std::string FOnceWaiting(const std::vector<std::string>& lines, const std::function<void()>& meanwhile) {
        return RunOnceWaiting(*boxes_, [&] { return F(lines); }, meanwhile);
    }
    void Run(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), SQ_OK) << sql; }
    // The first column of each row of a query (join columns with || in the query).
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> out;
        auto t = SQUSE(oSq(), Value(sql));
        for (; !t->Empty() && !t->Eof(); t->Skip()) {
            const Value v = t->Get(Value(1));
            out.push_back(v.IsNumber() ? FormatNumber(v) : v.Str());
        }
        SQCLOSE(t);
        return out;
    }
    // Requests of a command the emulator carried out; none may take effect twice.
    int Done(int cmd) {
        int n = 0;
        for (const auto& e : device_->Journal())
            if (e.cmd == cmd && e.outcome == emu::framed::Executed::Outcome::Done) ++n;
        return n;
    }
    // Requests of a command that reached the emulator.
    int Sent(int cmd) {
        int n = 0;
        for (const auto& e : device_->Journal())
            if (e.cmd == cmd) ++n;
        return n;
    }
    // The commands that reached the emulator, in order.
    std::vector<int> Commands() {
        std::vector<int> cmds;
        for (const auto& e : device_->Journal()) cmds.push_back(e.cmd);
        return cmds;
    }
    // Real milliseconds a call took.
    template <class Fn>
    long long RealMs(Fn&& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }

    // Changes the emulator's profile before Start makes the device.
    std::function<void(emu::framed::Profile&)> profileChange_;
    // The driver object that heard the device (see Checked).
    const void* heardBy_ = nullptr;
    bool heard_ = false;
    TempDir tmp_;
    std::shared_ptr<QuickClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    std::shared_ptr<TSqLite> db_;
    std::unique_ptr<emu::framed::Device> device_;
    std::unique_ptr<emu::Bench> bench_;
    DriverRef driver_;
    ScopedRecorder boxes_;
};

}  // namespace tervan::test
