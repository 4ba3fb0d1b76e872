// A TBingo talking through a scripted line, with a fresh database, a fake
// clock, recorded message boxes and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/message.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/telefonia/bingo.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/scripted_line.h"
#include "support/tempdir.h"

namespace tervan::bingotest {

// Frames written independently of the driver: ESC P, command, data, the
// XOR check from FFh, ESC \.
inline std::string Frame(const std::string& command, const std::string& data = "") {
    unsigned x = 0xFF;
    for (char c : command + data) x ^= static_cast<unsigned char>(c);
    static const char hex[] = "0123456789ABCDEF";
    return "\x1BP" + command + data + std::string{hex[x >> 4], hex[x & 15]} + "\x1B\\";
}
// A refusal with the device's error code.
inline std::string Refusal(int code) { return Frame("#Z", "00" + std::to_string(code)); }
inline std::string Ok() { return Frame("OK"); }

// The request frames the driver sends for the log-in of each user (default codes) and the log-out.
inline std::string AdminIn() { return Frame("*i", "7351\n"); }
inline std::string KasirIn() { return Frame("*i", "5826\n"); }
inline std::string Out() { return Frame("*q"); }

// The driver with its presence check at hand.
class BingoProbe : public TBingo {
public:
    using DispatchingDriver::DevicePresent;
};

class BingoLine : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryPlaces({dir_.path().string(), dir_.path().string(), "", ""});
        clock_ = std::make_shared<FakeClock>();
        prevClock_ = Clock::Set(clock_);
        clock_->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
        SetLogCapture([this](const std::string& l) { log_.push_back(l); });
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        Run("pragma synchronous=off;");
        ASSERT_TRUE(DBCHECK());
        device_ = std::make_shared<BingoProbe>();
        device_->Init(Value(1), Value(19200), Value(false), Value("NAZIV"));
        device_->Create();
        device_->UseLine(line_);
        ASSERT_TRUE(device_->Open());
        // The device has answered since the port was opened (its presence
        // check, the clock as "ADMIN"): the requests get the waits of a
        // device that is there.  The line starts clean for the test.
        Expect(AdminIn(), Ok());
        Expect(Frame("$c"), Frame("$c", "24\t3\t15\t10\t0\n"));
        Expect(Out(), Ok());
        ASSERT_TRUE(static_cast<BingoProbe&>(*device_).DevicePresent());
        ASSERT_TRUE(line_.Done());
        line_.written.clear();
        line_.writes.clear();
        line_.readCalls = 0;
    }

    void TearDown() override {
        device_->Close();
        device_->Destroy();
        SetOSq(nullptr);
        db_->DisConnect();
        SetLogCapture(nullptr);
        Clock::Set(prevClock_);
        SetRegistryPlaces({});
    }

    // The next request must be `request`; the device answers `reply` (one read each piece).
    void Expect(const std::string& request, std::vector<std::string> reply) { line_.Add(request, std::move(reply)); }
    void Expect(const std::string& request, const std::string& reply) { line_.Add(request, {reply}); }

    // Every step of the script was used and every request was as expected.
    void Played() {
        EXPECT_TRUE(line_.Done()) << "requests missing";
        EXPECT_TRUE(line_.mismatches.empty()) << "unexpected request: " << Shown(line_.mismatches.front());
    }

    static std::string Shown(const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char b[8];
                snprintf(b, sizeof b, "<%02X>", c);
                out += b;
            }
        }
        return out;
    }

    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const Box& b : boxes_->Boxes()) out.push_back(b.text);
        return out;
    }

    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    void Run(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), SQ_OK) << sql; }

    std::string K(const std::string& line, long long trs = 0) { return device_->Exec(Value(trs), "K", line); }
    std::string F(const std::vector<std::string>& lines, long long trs = 0) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return device_->Exec(Value(trs), "F", text);
    }

    test::TempDir dir_;
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    std::vector<std::string> log_;
    SqLiteRef db_;
    test::ScriptedLine line_;
    std::shared_ptr<TBingo> device_;
    ScopedRecorder boxes_;
};

}  // namespace tervan::bingotest
