// A Galeb device object on a scripted serial line, with a fake clock and a
// recorder of message boxes.  Frames in the tests are written out as bytes
// or built by the small packer below (its own sum, not the driver's).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/message.h"
#include "drivers/galeb/galeb.h"
#include "support/scripted_line.h"

namespace tervan::framedtest {

// Bytes from a list of values: B({0x01, 0x25}).
inline std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

inline std::string Sum4(const std::string& covered) {
    unsigned s = 0;
    for (unsigned char c : covered) s += c;
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char>(0x30 + ((s >> shift) & 0xF));
    return out;
}

inline const std::string kNoCondition = B({0, 0, 0, 0, 0, 0x3A});

// An answer frame of the device.
inline std::string Answer(int seq, int cmd, const std::string& data, const std::string& status = kNoCondition) {
    std::string body;
    body += static_cast<char>(data.size() + 11 + 32);
    body += static_cast<char>(seq);
    body += static_cast<char>(cmd);
    body += data;
    body += '\x04';
    body += status;
    body += '\x05';
    return "\x01" + body + Sum4(body) + "\x03";
}

// A request frame as the driver must write it.
inline std::string Request(int seq, int cmd, const std::string& data) {
    std::string body;
    body += static_cast<char>(data.size() + 36);
    body += static_cast<char>(seq);
    body += static_cast<char>(cmd);
    body += data;
    body += '\x05';
    return "\x01" + body + Sum4(body) + "\x03";
}

// A model class with its protected parts in reach of the tests.
template <class Model>
class Probe : public Model {
public:
    using Model::Model;
    using FramedDriver::Capture;
    using FramedDriver::cBuffer;
    using FramedDriver::ChkPap;
    using FramedDriver::cReg;
    using FramedDriver::cRet;
    using FramedDriver::Extract;
    using FramedDriver::Known;
    using FramedDriver::Message;
    using FramedDriver::nErrSub;
    using FramedDriver::nError;
    using FramedDriver::nSEQ;
    using FramedDriver::Status;
    using FramedDriver::TrsEnd;
    using FramedDriver::TrsLine;
};

template <class Model>
class OnScriptedLine : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<FakeClock>();
        prev_ = Clock::Set(clock_);
        device_ = std::make_shared<Probe<Model>>();
        device_->SetPortMaker([this](const PortSettings&) {
            auto l = std::make_unique<test::ScriptedLine>();
            line_ = l.get();
            ++made_;
            return PortLink{std::move(l), {}};
        });
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }
    void TearDown() override {
        device_->Destroy();
        Clock::Set(prev_);
    }
    // Milliseconds of the fake clock since `from`.
    long long Since(MonoTime from) {
        return std::chrono::duration_cast<Millis>(clock_->Mono() - from).count();
    }

    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prev_;
    std::shared_ptr<Probe<Model>> device_;
    test::ScriptedLine* line_ = nullptr;
    int made_ = 0;
    ScopedRecorder boxes_;
};

}  // namespace tervan::framedtest
