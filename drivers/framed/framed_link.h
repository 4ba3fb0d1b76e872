// What the framed link keeps from one exchange to the next: the sequence
// number of the request in hand and its frame (a repeat sends that very
// frame again), the answer read to it, what the line brought behind that
// answer, when the line last brought a byte, the answers taken last (one
// that comes again answers no later question), and whether the last
// exchange ended in NAKs alone.  The driver (FramedDriver) carries the
// exchange out over its port and keeps its link state here.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "drivers/framed/framed_frame.h"

namespace tervan::framed {

class Link {
public:
    // How often the very frame of a spoiled answer is sent again on a
    // device that tells repeats.
    static constexpr int kSpoiledRepeats = 2;
    // How often the very frame the device refused with a NAK is sent again.
    static constexpr int kNakRepeats = 2;
    // The longest the line may stand still inside a frame begun.
    static constexpr Millis kFrameRest = Millis(200);
    // How many of the last answers taken are known again when they come twice.
    static constexpr std::size_t kRecentAnswers = 8;

    // Before the first request: sequence number 31 (the first request goes
    // out with 32) and no answer read.
    void ResetSequence() {
        nSEQ = 31;
        cBuffer.clear();
    }
    // The next request's frame: the sequence number moved on (32 to 127,
    // then round again), the frame kept as the one a repeat sends.
    std::string NextFrame(int cmd, std::string_view data) {
        nSEQ = nSEQ + 1 > kLastSeq ? kFirstSeq : nSEQ + 1;
        lastFrame_ = PackRequest(nSEQ, cmd, data);
        return lastFrame_;
    }
    // The sequence number of the request in hand.
    int Sequence() const { return nSEQ; }
    // The last request frame sent ("" before the first).
    const std::string& LastFrame() const { return lastFrame_; }

    // Whether `frame` is one of the answers taken last.
    bool TakenBefore(const std::string& frame) const {
        return std::find(recentAnswers_.begin(), recentAnswers_.end(), frame) != recentAnswers_.end();
    }
    // `frame` taken as the answer of the request in hand.
    void Took(const std::string& frame) {
        recentAnswers_.insert(recentAnswers_.begin(), frame);
        if (recentAnswers_.size() > kRecentAnswers) recentAnswers_.pop_back();
    }

    // What the line brought behind the answer taken last, in the same read
    // (the head of a copy of it, say): the next drain goes on from there.
    const std::string& Unread() const { return unread_; }
    void LeaveUnread(std::string bytes) { unread_ = std::move(bytes); }
    void AddUnread(const std::string& bytes) { unread_ += bytes; }
    // What was left unread, handed over and forgotten.
    std::string TakeUnread() {
        std::string bytes = std::move(unread_);
        unread_.clear();
        return bytes;
    }

    // When the line last brought a byte, in real time (bytes travel in real
    // time, whatever the program's clock).
    void MarkHeard() { heard_ = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point LastHeard() const { return heard_; }

    // The last exchange ended in NAKs the device sent alone to every
    // sending of its frame: nothing of it was carried out.
    bool NakRefused() const { return nakRefused_; }
    void SetNakRefused(bool refused) { nakRefused_ = refused; }

protected:
    int nSEQ = 31;
    std::string cBuffer;  // the last answer as read, without filler

private:
    std::string lastFrame_;
    std::string unread_;
    std::chrono::steady_clock::time_point heard_{};
    std::vector<std::string> recentAnswers_;
    bool nakRefused_ = false;
};

}  // namespace tervan::framed
