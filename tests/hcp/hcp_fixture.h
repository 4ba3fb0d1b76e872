// An HCP device made by the real Colvane library through the loader, on
// the emulator's pseudo-terminal, with a fresh database and a recorder of
// message boxes.  The test's parameter is the model ("P2DS", "FLEXI",
// "SECUNDA").
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/message.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "emulators/bench.h"
#include "emulators/hcp.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/tempdir.h"
#include "hcp_readings.h"

namespace tervan::hcptest {

inline DriverLoader& Drivers() {
    static DriverLoader* loader = [] {
        auto* l = new DriverLoader;
        l->LoadLibrary(std::filesystem::path(TERVAN_BIN_DIR) / "libColvane.so");
        return l;
    }();
    return *loader;
}

class HcpDevice : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        Run("pragma synchronous=off;");
        ASSERT_TRUE(DBCHECK());
        emu_ = std::make_unique<emu::HcpEmulator>(ModelWithReadings(GetParam()));
        // Device time: 17 December 2026, 10:00 (UTC).
        emu_->SetClock(emu::hcp::DeviceMs(2026, 12, 17, 10, 0, 0));
        bench_ = std::make_unique<emu::Bench>(*emu_, 0);
        device_ = Drivers().Create("Hcp_" + GetParam(), Value(bench_->SlavePath()), Value(115200), Value(cyrillic_),
                                   Value(nameMode_));
        ASSERT_TRUE(device_);
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }

    void TearDown() override {
        if (device_) {
            device_->Close();
            device_->Destroy();
        }
        device_.reset();
        bench_.reset();
        SetOSq(nullptr);
        if (db_) db_->DisConnect();
    }

    std::string K(const std::string& line, long long trs = 0) { return device_->Exec(Value(trs), "K", line); }
    // A receipt or a non-fiscal text from its lines, joined by CR LF.
    std::string Doc(const std::string& kind, const std::vector<std::string>& lines, long long trs = 0) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return device_->Exec(Value(trs), kind, text);
    }
    std::string F(const std::vector<std::string>& lines, long long trs = 0) { return Doc("F", lines, trs); }

    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    void Run(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), SQ_OK) << sql; }
    // The rows of a query, each row's columns joined by "|".
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> out;
        auto t = SQUSE(oSq(), Value(sql));
        for (; !t->Empty() && !t->Eof(); t->Skip()) {
            std::string row;
            for (int i = 1; i <= t->ColCount(); ++i) {
                Value v = t->Get(Value(i));
                row += (i > 1 ? "|" : "") + (v.IsNumber() ? FormatNumber(v) : Cp852ToUtf8(v.Str()));
            }
            out.push_back(row);
        }
        SQCLOSE(t);
        return out;
    }
    // The boxes shown so far, as "title|text" in UTF-8.
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const Box& b : boxes_->Boxes()) out.push_back(Cp852ToUtf8(b.title + "|" + b.text));
        return out;
    }
    // Seconds a call took.
    template <class F>
    double Timed(F&& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    bool cyrillic_ = false;
    std::string nameMode_ = "NAZIV";
    test::TempDir dir_;
    SqLiteRef db_;
    std::unique_ptr<emu::HcpEmulator> emu_;
    std::unique_ptr<emu::Bench> bench_;
    DriverRef device_;
    ScopedRecorder boxes_;
};

// The hour the driver shows for device time 10:00
// UTC: 11 in winter, 12 in summer time, by the PC's date (as the driver
// decides it: from the last Sunday of March to the day before the last
// Sunday of October).
inline std::string TenUtcShown() {
    const Date today = Clock::Get().Wall().date;
    auto lastSunday = [&](int month) {
        Date d = Date::FromYmd(today.Year(), month, 31);
        const Date sunday = Date::FromYmd(2000, 1, 2);
        while (((d.DayNumber() - sunday.DayNumber()) % 7 + 7) % 7 != 0) d = d + -1;
        return d;
    };
    const bool summer = !(today < lastSunday(3)) && today < lastSunday(10);
    return summer ? "12:00:" : "11:00:";
}

inline std::string ModelName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace tervan::hcptest
