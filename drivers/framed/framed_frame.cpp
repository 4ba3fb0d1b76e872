/*
 * Builds request frames and takes answers apart in stages. FrameReader gathers bytes up to a
 * closing 03 and hands over broken frames too, CheckAnswer judges the whole frame by position and
 * checksum, and SplitAnswer then cuts it into fields. DecodeStatus and StatusText turn the status
 * bytes into a code and its text. Only FrameReader keeps state between calls, and it must be Reset
 * after a finished frame before the next bytes go in.
 */
#include "drivers/framed/framed_frame.h"

namespace tervan::framed {

namespace {

unsigned Sum(std::string_view bytes) {
    unsigned s = 0;
    // The unsigned loop variable keeps bytes from 80h up from being added as negative numbers
    // where char is signed.
    for (unsigned char c : bytes) s += c;
    return s;
}

}  // namespace

std::string CheckSum(std::string_view covered) {
    const unsigned s = Sum(covered) & 0xFFFF;
    std::string out(4, '0');
    for (int i = 0; i < 4; ++i) {
        // The highest digit goes first, by shifts of 12, 8, 4 and 0: a sum of 01AFh is sent as 30
        // 31 3A 3F.
        const unsigned d = (s >> (12 - 4 * i)) & 0xF;
        out[static_cast<std::size_t>(i)] = static_cast<char>(0x30 + d);
    }
    return out;
}

std::string PackRequest(int seq, int cmd, std::string_view data) {
    std::string body;
    // 219 data bytes give 255, the most the byte holds; 220 would give 256 and wrap to 0.
    body += static_cast<char>(data.size() + 36);
    body += static_cast<char>(seq);
    body += static_cast<char>(cmd);
    body += data;
    body += static_cast<char>(kEnq);
    return std::string(1, static_cast<char>(kSoh)) + body + CheckSum(body) + static_cast<char>(kEtx);
}

int CheckAnswer(std::string_view f) {
    const std::size_t n = f.size();
    auto at = [&](std::size_t pos) -> int {  // byte at a 1-based position, -1 outside
        return pos >= 1 && pos <= n ? static_cast<unsigned char>(f[pos - 1]) : -1;
    };
    const bool framing = n >= 17 && at(1) == kSoh && at(n - 12) == kSep && at(n - 5) == kEnq && at(n) == kEtx;
    bool sum = false;
    // The length test comes first because n - 6 and n - 5 would wrap round on a shorter frame,
    // which ends up as 43.
    if (n >= 17) sum = CheckSum(f.substr(1, n - 6)) == f.substr(n - 5, 4);
    if (framing) return sum ? 0 : 41;
    return sum ? 42 : 43;
}

Answer SplitAnswer(std::string_view f) {
    Answer a;
    if (f.size() < 17) return a;
    a.seq = static_cast<unsigned char>(f[2]);
    a.cmd = static_cast<unsigned char>(f[3]);
    // Four bytes stand before the data and thirteen after it, so a 17-byte answer has empty data
    // and its status starts at index 5.
    a.data = std::string(f.substr(4, f.size() - 17));
    a.status = std::string(f.substr(f.size() - 12, kStatusBytes));
    return a;
}

void FrameReader::Reset() {
    state_ = State::Idle;
    frame_.clear();
    count_ = 0;
}

FrameReader::Result FrameReader::Take(unsigned char b, State next) {
    frame_ += static_cast<char>(b);
    state_ = next;
    return Result::NeedMore;
}

FrameReader::Result FrameReader::Push(unsigned char b) {
    const Result r = Step(b);
    // Step has already stored the byte, so a frame of exactly kMaxAnswer bytes may still stand
    // open; one byte more drops it.
    if (r == Result::NeedMore && state_ != State::Idle && frame_.size() > kMaxAnswer) Reset();
    return r;
}

FrameReader::Result FrameReader::Step(unsigned char b) {
    switch (state_) {
    case State::Idle:
        if (b == kNak) return Result::Refused;
        if (b == kSoh) {
            frame_.clear();
            return Take(b, State::Len);
        }
        if (b == kSyn) ++syns_;
        return Result::NeedMore;  // filler or stray bytes before the frame
    case State::Len:
        if (b == kSyn) return Result::NeedMore;
        return Take(b, State::Seq);
    case State::Seq:
        if (b == kSyn) return Result::NeedMore;
        return Take(b, State::Cmd);
    case State::Cmd:
        if (b == kSyn) return Result::NeedMore;
        return Take(b, State::Data);
    case State::Data:
        if (b == kSyn) return Result::NeedMore;
        if (b == kSoh) {  // the frame broke off and a new one begins
            frame_.clear();
            return Take(b, State::Len);
        }
        if (b == kSep) {
            count_ = 0;
            return Take(b, State::Status);
        }
        if (b == kEtx) {
            frame_ += static_cast<char>(b);
            // The state stays as it is on a finished frame, so Frame() remains readable until
            // Reset.
            return Result::Frame;
        }
        // A 05 before any 04 means the status bytes were missed; the rest is gathered up to the
        // next 03.
        if (b == kEnq || b == kNak) return Take(b, State::Broken);
        return Take(b, State::Data);
    case State::Status:
        frame_ += static_cast<char>(b);
        // The six bytes are counted, not examined, so a 03 among them does not end the frame.
        if (++count_ == kStatusBytes) state_ = State::WantEnq;
        return Result::NeedMore;
    case State::WantEnq:
        if (b == kSyn) return Result::NeedMore;
        if (b == kEnq) {
            count_ = 0;
            return Take(b, State::Bcc);
        }
        if (b == kEtx) {
            frame_ += static_cast<char>(b);
            return Result::Frame;
        }
        return Take(b, State::Broken);
    case State::Bcc:
        if (b == kSyn) return Result::NeedMore;
        if (b >= 0x30 && b <= 0x3F) {
            frame_ += static_cast<char>(b);
            if (++count_ == 4) state_ = State::WantEtx;
            return Result::NeedMore;
        }
        if (b == kEtx) {
            frame_ += static_cast<char>(b);
            return Result::Frame;
        }
        return Take(b, State::Broken);
    case State::WantEtx:
        if (b == kSyn) return Result::NeedMore;
        frame_ += static_cast<char>(b);
        if (b == kEtx) return Result::Frame;
        state_ = State::Broken;
        return Result::NeedMore;
    case State::Broken:
        if (b == kSyn) return Result::NeedMore;
        frame_ += static_cast<char>(b);
        return b == kEtx ? Result::Frame : Result::NeedMore;
    }
    return Result::NeedMore;
}

int DecodeStatus(std::string_view status, std::span<const StatusRule> table) {
    // The order of the table is the priority when several conditions hold. A status too short for
    // a rule reads as clear, so a whenClear rule holds on an empty status.
    for (const StatusRule& c : table)
        if (StatusBit(status, c.byte, c.bit) != c.whenClear) return c.code;
    return 0;
}

bool StatusBit(std::string_view status, int byte, int bit) {
    if (byte < 0 || static_cast<std::size_t>(byte) >= status.size() || bit < 0 || bit > 7) return false;
    return (static_cast<unsigned char>(status[static_cast<std::size_t>(byte)]) >> bit) & 1;
}

const char* StatusText(int code, std::span<const CodeText> texts) {
    for (const CodeText& t : texts)
        if (t.code == code) return t.text;
    return "";
}

}  // namespace tervan::framed
