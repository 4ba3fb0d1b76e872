/*
 * Builds outgoing frames and recognises incoming ones, with one checksum routine serving both
 * directions. ScanFrame keeps nothing between calls: while it answers NeedMore, the caller must
 * offer the same bytes again with more appended.
 */
#include "drivers/hcp/frame.h"

namespace tervan::hcp {

uint16_t Checksum(std::string_view bytes) {
    uint32_t sum = 0;
    for (unsigned char b : bytes) sum += b;
    return static_cast<uint16_t>(sum & 0xFFFF);
}

std::optional<std::string> BuildFrame(unsigned char command, std::string_view data, Form form) {
    const size_t len = 1 + data.size();
    std::string f;
    if (form == Form::Short) {
        if (len > 0xFF) return std::nullopt;
        f += static_cast<char>(kShort);
        f += static_cast<char>(len);
    } else {
        if (len > 0xFFFF) return std::nullopt;
        f += static_cast<char>(kLong);
        f += static_cast<char>(len & 0xFF);
        f += static_cast<char>(len >> 8);
    }
    f += static_cast<char>(command);
    f += data;
    // Skips the start byte but includes the length: command 1Ch without data sums 01 and 1C,
    // giving 02 01 1C 00 1D.
    const uint16_t bcc = Checksum(std::string_view(f).substr(1));
    f += static_cast<char>(bcc >> 8);
    f += static_cast<char>(bcc & 0xFF);
    return f;
}

Scan ScanFrame(std::string_view b) {
    Scan s;
    if (b.empty()) return s;
    const bool longForm = static_cast<unsigned char>(b[0]) == kLong;
    const size_t head = longForm ? 3 : 2;
    if (b.size() < head) return s;
    const size_t len = longForm ? (static_cast<unsigned char>(b[1]) | (static_cast<unsigned char>(b[2]) << 8))
                                : static_cast<unsigned char>(b[1]);
    const size_t total = head + len + 2;
    if (b.size() < total) return s;
    // Set before the checksum is judged, so a caller can also step over a damaged frame.
    s.length = total;
    const uint16_t want = Checksum(b.substr(1, head - 1 + len));
    const uint16_t got = static_cast<uint16_t>((static_cast<unsigned char>(b[total - 2]) << 8) |
                                               static_cast<unsigned char>(b[total - 1]));
    // LEN 0 is rejected even with a matching sum, since there is no command byte and len - 1 below
    // would wrap around.
    if (len == 0 || want != got) {
        s.state = Scan::BadChecksum;
        return s;
    }
    s.state = Scan::Complete;
    s.command = static_cast<unsigned char>(b[head]);
    s.data = std::string(b.substr(head + 1, len - 1));
    return s;
}

}  // namespace tervan::hcp
