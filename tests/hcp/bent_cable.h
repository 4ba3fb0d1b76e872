// A test tool: the HCP emulator behind a cable that bends the answer to one
// chosen request while the device still carries it out (the reply lost, or
// damaged every time it is sent), that is pulled at a chosen request, or
// that babbles bytes of its own while the device is silent.
//
// Requests are told apart from the driver's bytes by the frame layout:
// 02 LEN CMD .. BCC(2), 03 LENl LENh CMD .. BCC(2); a single 06h or 0Fh
// is the driver's acknowledgement of a reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/bench.h"
#include "emulators/hcp.h"

namespace tervan::hcptest {

class BentCable : public emu::Protocol {
public:
    enum class Bend {
        None,
        Lost,         // carried out, the reply frame never sent
        Garbled,      // carried out, the reply frame sent with a bad check every time
        Pull,         // the cable is pulled as the request is sent: the device never hears it
        LostAndPull,  // carried out, then the cable is pulled before the reply
    };

    explicit BentCable(emu::HcpEmulator& device) : d_(device) {}

    // The request of `cmd` after `skip` others of it, from now on.
    void Arm(uint8_t cmd, Bend bend, int skip = 0) {
        std::lock_guard<std::mutex> l(m_);
        cmd_ = cmd;
        bend_ = bend;
        skip_ = skip;
    }
    void Plug(bool plugged) {
        {
            std::lock_guard<std::mutex> l(m_);
            pulled_ = !plugged;
        }
        Nudge();
    }
    // `bytes` sent every `every` (while the cable is pulled, too); empty stops it.
    void Babble(std::string bytes, std::chrono::milliseconds every) {
        {
            std::lock_guard<std::mutex> l(m_);
            babble_ = std::move(bytes);
            every_ = every;
            next_ = std::chrono::steady_clock::now();
        }
        Nudge();
    }
    bool Fired() const {
        std::lock_guard<std::mutex> l(m_);
        return fired_;
    }

    void OnBytes(std::string_view in, std::vector<emu::Unit>& out) override {
        std::lock_guard<std::mutex> l(m_);
        pending_ += in;
        for (;;) {
            if (pending_.empty()) return;
            const auto first = static_cast<unsigned char>(pending_[0]);
            size_t size = 1;
            std::optional<uint8_t> cmd;
            if (first == 0x02 || first == 0x03) {
                const size_t head = first == 0x02 ? 2 : 3;
                if (pending_.size() < head + 1) return;
                const size_t len = first == 0x02 ? static_cast<unsigned char>(pending_[1])
                                                 : static_cast<unsigned char>(pending_[1]) +
                                                       256u * static_cast<unsigned char>(pending_[2]);
                size = head + len + 2;
                if (pending_.size() < size) return;
                cmd = static_cast<uint8_t>(pending_[head]);
            }
            const std::string item = pending_.substr(0, size);
            pending_.erase(0, size);
            Take(item, cmd, out);
        }
    }

    std::optional<emu::TimePoint> Due(emu::TimePoint now, std::vector<emu::Unit>& out) override {
        std::optional<emu::TimePoint> next = d_.Due(now, out);
        std::lock_guard<std::mutex> l(m_);
        if (babble_.empty()) return next;
        while (next_ <= now) {
            out.push_back(babble_);
            next_ += every_;
        }
        return next && *next < next_ ? next : std::optional<emu::TimePoint>(next_);
    }
    bool Holding() const override { return d_.Holding(); }
    bool Plugged() const override { return d_.Plugged(); }

private:
    void Take(const std::string& item, std::optional<uint8_t> cmd, std::vector<emu::Unit>& out) {
        if (cmd) bending_ = Bend::None;  // a new request ends the bending of the last one
        if (cmd && bend_ != Bend::None && *cmd == cmd_ && skip_-- == 0) {
            bending_ = bend_;
            bend_ = Bend::None;
            fired_ = true;
            if (bending_ == Bend::Pull) pulled_ = true;
        }
        if (pulled_) return;
        std::vector<emu::Unit> units;
        d_.OnBytes(item, units);
        for (emu::Unit& u : units) {
            const bool frame = u.size() > 1;
            if (bending_ == Bend::Lost && frame) continue;
            if (bending_ == Bend::LostAndPull && frame) {
                pulled_ = true;
                continue;
            }
            if (bending_ == Bend::Garbled && frame) u.back() = static_cast<char>(u.back() ^ 0x5A);
            if (!pulled_) out.push_back(std::move(u));
        }
        if (!cmd && item == std::string(1, '\x06')) bending_ = Bend::None;
    }

    emu::HcpEmulator& d_;
    mutable std::mutex m_;
    std::string pending_;
    uint8_t cmd_ = 0;
    Bend bend_ = Bend::None, bending_ = Bend::None;
    int skip_ = 0;
    bool pulled_ = false, fired_ = false;
    std::string babble_;
    std::chrono::milliseconds every_{50};
    emu::TimePoint next_{};
};

}  // namespace tervan::hcptest
