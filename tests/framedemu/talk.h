// Talks to a framed device as a driver does, one frame at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulators/framed.h"

namespace tervan::emu::framed {

// Sends commands straight to an in-memory device and unpacks its replies into data and status
// bits. Ask frames a command and checks the one answer; Raw passes bytes unchecked, for tests that
// expect NAK, SYN or silence.
inline std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

struct Answer {
    std::string data;
    framed::Status status{};
    bool Bit(int byte, int bit) const { return (status[byte] >> bit) & 1; }
};

// Talks to a device as a driver does: one frame out, one answer back.
struct Talk {
    explicit Talk(Profile p) : dev(std::move(p)) {}
    Device dev;
    // One below the first number sent, since Ask steps before sending: 32 to 127, then 32 again.
    uint8_t seq = 31;

    std::vector<Unit> Raw(std::string_view bytes) {
        std::vector<Unit> out;
        dev.OnBytes(bytes, out);
        return out;
    }
    Answer Ask(uint8_t cmd, std::string_view data = {}) {
        seq = seq >= 127 ? 32 : seq + 1;
        auto out = Raw(RequestFrame(seq, cmd, data));
        while (out.size() > 1 && out[0] == std::string(1, kSyn)) out.erase(out.begin());
        EXPECT_EQ(out.size(), 1u);
        // ASSERT needs a void function, so a wrong count returns an empty Answer with all status
        // bits clear.
        if (out.size() != 1) return {};
        const std::string& f = out[0];
        EXPECT_GE(f.size(), 17u);
        EXPECT_EQ(f[2], static_cast<char>(seq));
        EXPECT_EQ(f[3], static_cast<char>(cmd));
        EXPECT_EQ(f.substr(f.size() - 5, 4), Bcc(f.substr(1, f.size() - 6)));
        Answer a;
        // 17 bytes surround the data: 4 before, 13 after. A 23-byte frame holds 6, such as
        // "P,1000".
        a.data = f.substr(4, f.size() - 17);
        for (int i = 0; i < 6; ++i) a.status[i] = static_cast<uint8_t>(f[f.size() - 12 + i]);
        return a;
    }
    Executed::Outcome Last() { return dev.Journal().back().outcome; }
    void Article(int plu, int tax, const char* price, const std::string& name) {
        std::string d = "P" + std::string(1, static_cast<char>(kTaxLetters[tax])) + std::to_string(plu) + "," + price +
                        "," + name;
        ASSERT_EQ(Ask(107, d).data, "P");
    }
};

}  // namespace tervan::emu::framed
