// A Galeb driver made by its factory on the emulator's pseudo-terminal,
// with a fresh database, a recorder of message boxes and a quick clock:
// the monotonic time runs `factor` times faster than real time, so the
// driver's time limits pass quickly while the bytes still travel for real.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/message.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/galeb/galeb.h"
#include "emulators/bench.h"
#include "emulators/framed.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/tempdir.h"

namespace tervan::galebtest {

namespace fe = emu::framed;

class QuickClock : public Clock {
public:
    explicit QuickClock(int factor) : factor_(factor) { Rebase(); }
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

private:
    void Rebase() {
        baseReal_ = std::chrono::steady_clock::now();
        baseMono_ = baseReal_;
    }
    std::mutex m_;
    SystemClock system_;
    int factor_;
    MonoTime baseMono_;
    std::chrono::steady_clock::time_point baseReal_;
};

inline emu::Fault SilentFault() {
    emu::Fault f;
    f.kind = emu::Fault::Kind::Silent;
    return f;
}

inline DriverFactory FactoryOf(const std::string& model) {
    if (model == "FP550") return &FP550;
    if (model == "GP550") return &GP550;
    if (model == "GP350") return &GP350;
    return &GP100;
}

class EmulatorBase : public ::testing::Test {
protected:
    void Start(const std::string& model, int baud = 0) {
        model_ = model;
        // The driver's settings (the operator password) live in the test's registry.
        RegistryPlaces places;
        places.programFolder = tmp_.path().string();
        places.configHome = (tmp_ / "config").string();
        SetRegistryPlaces(places);
        clock_ = std::make_shared<QuickClock>(20);
        prevClock_ = Clock::Set(clock_);
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((tmp_ / "Tervan.db").string()));
        SetOSq(db_);
        Run("pragma synchronous=off;");
        ASSERT_TRUE(DBCHECK());
        auto profile = fe::ProfileFor(model);
        ASSERT_TRUE(profile);
        device_ = std::make_unique<fe::Device>(*profile);
        bench_ = std::make_unique<emu::Bench>(*device_, baud);
        driver_ = FactoryOf(model)(Value(bench_->SlavePath()), Value(19200), Value(false), Value(nameMode_));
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
        if (prevClock_ || clock_) Clock::Set(prevClock_);
    }

    std::string K(const std::string& line, long long trs = 0) { return driver_->Exec(Value(trs), "K", line); }
    std::string F(const std::vector<std::string>& lines, long long trs = 0) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return driver_->Exec(Value(trs), "F", text);
    }
    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    long long Count(const std::string& sql) { return Get(sql).Int(); }
    void Run(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), SQ_OK) << sql; }
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        auto t = SQUSE(oSq(), Value(sql));
        for (; !t->Empty() && !t->Eof(); t->Skip()) {
            Value v = t->Get(Value(1));
            out.push_back(v.IsNumber() ? FormatNumber(v) : v.Str());
        }
        SQCLOSE(t);
        return out;
    }
    // Sales the emulator carried out, by journal: no request may take effect twice.
    int SalesDone() {
        int n = 0;
        for (const auto& e : device_->Journal())
            if (e.cmd == 52 && e.outcome == fe::Executed::Outcome::Done) ++n;
        return n;
    }
    bool IsFp550() const { return model_ == "FP550"; }

    test::TempDir tmp_;
    std::string model_;
    std::string nameMode_ = "NAZIV";
    std::shared_ptr<QuickClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    std::shared_ptr<TSqLite> db_;
    std::unique_ptr<fe::Device> device_;
    std::unique_ptr<emu::Bench> bench_;
    DriverRef driver_;
    ScopedRecorder boxes_;
};

// One test per model.
class OnEmulator : public EmulatorBase, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { Start(GetParam()); }
};

inline std::string ModelName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace tervan::galebtest
