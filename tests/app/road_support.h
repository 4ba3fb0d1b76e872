// The program's road in this process (supervision, the exchange folder, the
// database) with a device of some family on its emulator, on a program
// clock 5 times as fast as real time (the half second a driver still awaits
// an answer on its way once the program is to end stays 100 ms of real
// time), the boxes recorded and the log kept.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/nadzor.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "emulators/bench.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"
#include "support/framed_emu.h"
#include "support/tempdir.h"

namespace tervan::test {

// Supervision's host: idle waits on the program clock until told to stop;
// the program's stop request ends supervision, as a signal does.
class IdleHost : public SupervisionHost {
public:
    bool Running() override { return running && !StopRequested(); }
    void Stop() override { running = false; }
    bool WaitEvent(Millis limit) override {
        Clock::Get().Sleep(limit);
        if (StopRequested()) running = false;
        return false;
    }
    std::atomic<bool> running{true};
};

template <class Param>
class RoadOnEmulator : public ::testing::TestWithParam<Param> {
protected:
    // The program's start-up up to supervision, and `device` on its bench.
    void OpenRoad(std::unique_ptr<emu::Protocol> device) {
        clock_ = std::make_shared<QuickClock>(5);
        prevClock_ = Clock::Set(clock_);
        APPSYS(home_.path().string(), "Tervan");
        SysApp()->Set("PosUCSet", Value("OEM"));
        SysApp()->Set("PosPath", Value(ex_.string()));
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((home_.path() / "Tervan.db").string()));
        SetOSq(db_);
        ASSERT_TRUE(DBCHECK());
        if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
        device_ = std::move(device);
        bench_ = std::make_unique<emu::Bench>(*device_);
        SetLogCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> l(logMutex_);
            log_.push_back(line);
        });
    }
    void CloseRoad() {
        SetLogCapture(nullptr);
        SetOSq(nullptr);
        if (db_) db_->DisConnect();
        if (clock_) Clock::Set(prevClock_);
    }

    // Supervision of the TERVAN folder with `model` on `port`.
    SupervisionSetup Setup(const std::string& model, const std::string& port) {
        SupervisionSetup s;
        s.exchangeFolder = ex_.string();
        s.format = "TERVAN";
        s.model = model;
        s.makeDevice = [model, port] {
            return Drivers().Create(model, Value(port), Value(19200), Value(false), Value("NAZIV"));
        };
        s.road = &road_;
        s.scan = [this](const DriverRef& d) { return ScanExchange(road_, d, ex_.string(), "TERVAN"); };
        return s;
    }

    std::string Log() {
        std::lock_guard<std::mutex> l(logMutex_);
        std::string out;
        for (const std::string& line : log_) out += line + "\n";
        return out;
    }
    size_t Logged(const std::string& part) {
        std::lock_guard<std::mutex> l(logMutex_);
        size_t n = 0;
        for (const std::string& line : log_) n += line.find(part) != std::string::npos;
        return n;
    }

    TempDir home_;
    std::filesystem::path ex_ = home_.path() / "Razmena";
    std::shared_ptr<QuickClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    SqLiteRef db_;
    ExchangeRoad road_;  // the program's, for every run
    std::unique_ptr<emu::Protocol> device_;
    std::unique_ptr<emu::Bench> bench_;
    ScopedRecorder boxes_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace tervan::test
