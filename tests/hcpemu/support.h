// Helpers of the HCP emulator tests: hex byte texts and whole exchanges.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/emu_test.h"
#include "emulators/hcp.h"

namespace tervan::emu::test {


// Sends one request and acknowledges a reply frame; returns the answer units.
inline std::vector<std::string> Ask(HcpEmulator& emu, uint8_t cmd, const std::string& data = {}) {
    auto out = Units(emu, hcp::Frame(cmd, data));
    if (!out.empty() && (out.back()[0] == '\x02' || out.back()[0] == '\x03')) Units(emu, std::string(1, hcp::kAck));
    return out;
}

// The data of the reply frame of an accepted command, "" otherwise.
inline std::string Data(const std::vector<std::string>& units) {
    if (units.size() < 2 || units[0] != std::string(1, hcp::kAck)) return "";
    const std::string& f = units.back();
    std::size_t head = f[0] == '\x02' ? 3 : 4;
    if (f.size() < head + 2 || static_cast<unsigned char>(f[head - 1]) == hcp::kErrorReply) return "";
    return f.substr(head, f.size() - head - 2);
}

// The device error code of a refused command (either form), 0 when none.
inline int ErrorOf(const std::vector<std::string>& units) {
    if (units.size() != 2) return 0;
    const std::string& u = units[1];
    if (u.size() == 2 && u[0] == hcp::kStatus) return static_cast<unsigned char>(u[1]);
    if (u.size() == 6 && u[0] == '\x02' && static_cast<unsigned char>(u[2]) == hcp::kErrorReply)
        return static_cast<unsigned char>(u[3]);
    return 0;
}


inline std::string Article(uint32_t plu, const std::string& name, int tax, uint32_t price) {
    return hcp::Le(plu, 4) + name + static_cast<char>(tax) + hcp::Le(price, 4);
}

}  // namespace tervan::emu::test
