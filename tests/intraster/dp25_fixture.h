// A DP25 device object on a scripted serial line, with a fresh database,
// a fake clock and a recorder of message boxes.  Requests and answers are
// built by the small packer of the framed tests (its own sum).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/numconv.h"
#include "core/registry.h"
#include "core/ttype.h"
#include "drivers/intraster/dp25.h"
#include "framed/framed_fixture.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/tempdir.h"

namespace tervan::dp25test {

using framedtest::Answer;
using framedtest::B;
using framedtest::Request;

// Status bytes of a DP25 with nothing to report, and with the paper out.
inline const std::string kQuiet = B({0x80, 0x80, 0x80, 0x80, 0x86, 0x9A});
inline const std::string kPaperOut = B({0x80, 0x80, 0x81, 0x80, 0x86, 0x9A});
// Syntax error (0.0) and not allowed in this state (1.1).
inline const std::string kSyntax = B({0x81, 0x80, 0x80, 0x80, 0x86, 0x9A});
inline const std::string kNotAllowed = B({0x80, 0x82, 0x80, 0x80, 0x86, 0x9A});

class Dp25Probe : public framedtest::Probe<TDp25> {
public:
    using Probe::Probe;
    using FramedDriver::CpCyr;
    using FramedDriver::DspOut;
    using FramedDriver::lObv;
    using FramedDriver::PluAdd;
    using FramedDriver::PluGet;
    using FramedDriver::WaitPaper;
};

class Dp25Line : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<FakeClock>();
        prevClock_ = Clock::Set(clock_);
        clock_->SetWall(Date::FromYmd(2024, 3, 1), 10, 15, 0);
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        Sql("pragma synchronous=off;");
        ASSERT_TRUE(DBCHECK());
        prevApp_ = SysApp();
        auto app = TType::New();
        app->Set("Pib", Value(std::string(9, ' ')));
        SetSysApp(app);
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "config");
        SetRegistryPlaces({(dir_ / "home").string(), (dir_ / "config").string(), "", ""});
        device_ = std::make_shared<Dp25Probe>();
        device_->SetPortMaker([this](const PortSettings& s) {
            settings_ = s;
            auto l = std::make_unique<test::ScriptedLine>();
            line_ = l.get();
            return PortLink{std::move(l), {}};
        });
        device_->Create();
        ASSERT_TRUE(device_->Open());
        OwnMirror();
        // The device has answered since the port was opened (its presence
        // question, 45): the requests get the waits of a device that is
        // there.  The line and the sequence numbers start clean for the
        // test.
        Expect({{45, ""}});
        ASSERT_TRUE(device_->Hello());
        Sent();
        expected_ = 0;
        device_->nSEQ = 31;
        line_->written.clear();
        line_->writes.clear();
        line_->readCalls = 0;
    }
    void TearDown() override {
        device_->Close();
        device_->Destroy();
        SetSysApp(prevApp_);
        SetRegistryPlaces({});
        SetOSq(nullptr);
        db_->DisConnect();
        Clock::Set(prevClock_);
    }

    // The next sequence number the device will use.
    int NextSeq() const { return device_->nSEQ + 1 > 127 ? 32 : device_->nSEQ + 1; }
    // Scripts requests, each with its answer data (status kQuiet) in order.
    struct Ex {
        int cmd;
        std::string data;
        std::string answer = "";
        std::string status = kQuiet;
    };
    void Expect(const std::vector<Ex>& exchanges) {
        // Steps scripted before and not yet sent come first.
        const int unsent = expected_ - static_cast<int>(line_->writes.size());
        int seq = device_->nSEQ;
        for (int i = 0; i < unsent; ++i) seq = seq + 1 > 127 ? 32 : seq + 1;
        for (const Ex& e : exchanges) {
            seq = seq + 1 > 127 ? 32 : seq + 1;
            line_->Add(Request(seq, e.cmd, e.data), {Answer(seq, e.cmd, e.answer, e.status)});
            ++expected_;
        }
    }
    // The article mirror recorded as read from the scripted device (tax
    // number `pib`, fiscal number "FM1"); the first receipt after Open asks
    // the device who it is (Who()) and, finding this one, reads no table.
    void OwnMirror(const std::string& pib = std::string(9, ' ')) {
        ASSERT_TRUE(DBSETMIRROROWNER({"DP25", pib, "FM1"}));
    }
    static Ex Who() { return {90, "1", "a,b,c,d,e,FM1"}; }
    // True when the driver wrote exactly what was scripted.
    void Sent() {
        EXPECT_TRUE(line_->Done()) << "requests not sent";
        EXPECT_TRUE(line_->mismatches.empty()) << "first unexpected request: " << Hex(line_->mismatches.front());
    }
    static std::string Hex(const std::string& s) {
        static const char* d = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) out += std::string{d[c >> 4], d[c & 15], ' '};
        return out;
    }

    std::string K(const std::string& line, long long trs = 0) { return device_->Exec(Value(trs), "K", line); }
    std::string F(const std::vector<std::string>& lines, long long trs = 1) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return device_->Exec(Value(trs), "F", text);
    }
    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    void Sql(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), SQ_OK) << sql; }

    test::TempDir dir_;
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    std::shared_ptr<TSqLite> db_;
    std::shared_ptr<TType> prevApp_;
    std::shared_ptr<Dp25Probe> device_;
    test::ScriptedLine* line_ = nullptr;
    PortSettings settings_;
    ScopedRecorder boxes_;
    int expected_ = 0;  // requests scripted so far
};

}  // namespace tervan::dp25test
