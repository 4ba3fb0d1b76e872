// Helpers every emulator's tests share: byte texts written in hex, one
// exchange with an emulator without a serial line, and a frozen clock.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "emulators/bench.h"

namespace tervan::emu::test {

// "02 01 65" -> the three bytes; anything but hex digits is skipped.
inline std::string Hex(const std::string& text) {
    std::string r;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) continue;
        v = v * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            r += static_cast<char>(v);
            v = 0;
            digits = 0;
        }
    }
    return r;
}

// The bytes as "02 01 65".
inline std::string ToHex(const std::string& bytes) {
    std::string r;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, r.empty() ? "%02X" : " %02X", c);
        r += b;
    }
    return r;
}

// The answer units of the device to these bytes.
inline std::vector<std::string> Units(Protocol& device, const std::string& bytes) {
    std::vector<Unit> out;
    device.OnBytes(bytes, out);
    return out;
}

// A frozen program clock, so that the device clock stands still.
struct FrozenClock {
    FrozenClock() : fake(std::make_shared<FakeClock>()), old(Clock::Set(fake)) {}
    ~FrozenClock() { Clock::Set(old); }
    std::shared_ptr<FakeClock> fake;
    std::shared_ptr<Clock> old;
};

}  // namespace tervan::emu::test
