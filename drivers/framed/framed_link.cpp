// The framed link's reading of the line around an exchange: what waits
// unread dropped before a request, and whether a NAK came alone.
#include "drivers/framed/framed_link.h"

namespace tervan::framed {

namespace {

// Reads and bytes a drain spends at most on what waits unread.
constexpr int kDrainReads = 4096;
constexpr std::size_t kDrainBytes = 64 * 1024;

}  // namespace

bool Link::NakAlone(bool listen) {
    using Wire = std::chrono::steady_clock;
    const auto others = [](const std::string& bytes) {
        return bytes.find_first_not_of(static_cast<char>(kNak)) != std::string::npos;
    };
    if (others(unread_)) return false;
    if (!listen || !oComm.line) return true;
    // A line that cannot wait gives what it holds now.
    const bool waits = static_cast<bool>(oComm.readFor);
    const Wire::time_point until = Wire::now() + kFrameRest;
    for (int i = 0; i < kDrainReads; ++i) {
        const Wire::duration left = waits ? until - Wire::now() : Wire::duration::zero();
        const std::string more =
            ReadFor(std::chrono::ceil<std::chrono::microseconds>(std::max(left, Wire::duration::zero())));
        if (!more.empty()) {
            MarkHeard();
            unread_ += more;
            if (others(more)) return false;
        } else if (left <= Wire::duration::zero()) {
            break;
        }
    }
    return true;
}

std::string Link::ReadFor(std::chrono::microseconds wait) {
    if (!oComm.line) return "";
    return oComm.readFor ? oComm.readFor(wait) : oComm.line->Read();
}

std::chrono::microseconds Link::FrameOverrun(int baud) {
    const auto wire = baud > 0 ? std::chrono::microseconds(static_cast<int64_t>(kMaxAnswer) * 10 * 1'000'000 / baud)
                               : std::chrono::microseconds(0);
    return wire + kFrameRest;
}

void Link::Drain(int baud) {
    if (!oComm.line) return;
    using Wire = std::chrono::steady_clock;
    // What is dropped goes through a reader only to tell whether it ends
    // inside a frame; no frame of it is taken.
    FrameReader dropped;
    const auto drop = [&dropped](const std::string& bytes) {
        for (unsigned char c : bytes)
            if (dropped.Push(c) == FrameReader::Result::Frame) dropped.Reset();
    };
    drop(unread_);
    unread_.clear();
    // A frame begun is waited for to its end while its bytes keep coming,
    // once per drain: a line that cannot wait gives only what is there.
    const bool waits = static_cast<bool>(oComm.readFor);
    const Wire::time_point restBy = Wire::now() + FrameOverrun(baud);
    std::size_t taken = 0;
    for (int i = 0; i < kDrainReads && taken <= kDrainBytes; ++i) {
        Wire::duration left = Wire::duration::zero();
        if (waits && dropped.InFrame()) left = std::min(LastHeard() + Wire::duration(kFrameRest), restBy) - Wire::now();
        const std::string stale =
            ReadFor(std::chrono::ceil<std::chrono::microseconds>(std::max(left, Wire::duration::zero())));
        if (stale.empty()) {
            if (left <= Wire::duration::zero()) break;
            continue;
        }
        MarkHeard();
        taken += stale.size();
        drop(stale);
    }
}

}  // namespace tervan::framed
