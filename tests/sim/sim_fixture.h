// A fresh database, a fake clock and a TTest device made by the real
// Fennick library through the loader.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/message.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

namespace tervan::simtest {

inline DriverLoader& Drivers() {
    static DriverLoader* loader = [] {
        auto* l = new DriverLoader;
        l->LoadLibrary(std::filesystem::path(TERVAN_BIN_DIR) / "libFennick.so");
        return l;
    }();
    return *loader;
}

// Closes and destroys the device (when there is one) and closes the
// database, as the end of a run does.
inline void CloseDeviceAndDatabase(FiscalDriver* device, const SqLiteRef& db) {
    if (device) {
        device->Close();
        device->Destroy();
    }
    SetOSq(nullptr);
    if (db) db->DisConnect();
}

class SimDevice : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tervan-sim-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        clock_ = std::make_shared<FakeClock>();
        prevClock_ = Clock::Set(clock_);
        At(10, 0, 0);
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        Run("pragma synchronous=off;");  // a scratch file: no need to wait for the disk
        ASSERT_TRUE(DBCHECK());
        device_ = Drivers().Create("Test_Test", Value(1), Value(19200), Value(false), Value(nameMode_));
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }

    void TearDown() override {
        CloseDeviceAndDatabase(device_.get(), db_);
        Clock::Set(prevClock_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The wall clock on 15 March 2024 at the given time.
    void At(int h, int m, int s) { clock_->SetWall(Date::FromYmd(2024, 3, 15), h, m, s); }

    std::string K(const std::string& line, long long trs = 0) { return device_->Exec(Value(trs), "K", line); }
    // A receipt from its lines, joined by CR LF.
    std::string F(const std::vector<std::string>& lines, long long trs = 0) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return device_->Exec(Value(trs), "F", text);
    }

    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    void Run(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), SQ_OK) << sql; }

    // The values of one column over the rows of a query, as texts.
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

    std::string nameMode_ = "NAZIV";
    std::filesystem::path dir_;
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    SqLiteRef db_;
    DriverRef device_;
    ScopedRecorder boxes_;
};

}  // namespace tervan::simtest
