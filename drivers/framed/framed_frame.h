// The frame of the framed serial protocol (Galeb, IntRaster, Geneko), as
// data: building a request, reading an answer byte by byte, the checksum,
// and the six status bytes turned into one device status code.
//
// Request, n data bytes (n + 10 bytes in all):
//   01 LEN SEQ CMD data... 05 BCC BCC BCC BCC 03
//   LEN = n + 36 (the bytes LEN..05 plus 32), SEQ 32..127, CMD the command
//   code as one byte, BCC the sum of LEN..05 as four hex digits, each sent
//   as 30h + digit.  The status request 74 "X" with SEQ 32:
//   01 25 20 4A 58 05 30 30 3E 3C 03
//
// Answer, n data bytes (n + 17 bytes in all):
//   01 LEN SEQ CMD data... 04 S0 S1 S2 S3 S4 S5 05 BCC BCC BCC BCC 03
//   the BCC covering LEN..05.  An empty answer to 74 with SEQ 32:
//   01 2B 20 4A 04 00 00 00 00 00 3A 05 30 30 3D 38 03
//
// Outside a frame a NAK (15h) is the device's refusal, SYN (16h) is filler
// and any other byte before the 01 is dropped.  Inside a frame the six
// status bytes are taken as they stand (they may hold 03, 15h or 16h);
// SYN filler is dropped everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tervan::framed {

constexpr unsigned char kSoh = 0x01;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kSep = 0x04;  // before the status bytes
constexpr unsigned char kEnq = 0x05;  // end of data (and of status)
constexpr unsigned char kNak = 0x15;
constexpr unsigned char kSyn = 0x16;

// LEN is one byte: at most 255 - 36 data bytes.
constexpr std::size_t kMaxData = 219;
constexpr int kFirstSeq = 32, kLastSeq = 127;
constexpr std::size_t kStatusBytes = 6;
// The longest answer: LEN 255 gives 255 - 43 data bytes, 17 bytes around them.
constexpr std::size_t kMaxAnswer = 255 - 43 + 17;

// The four checksum bytes of the covered bytes (sum as four hex digits,
// each sent as 30h + digit).
std::string CheckSum(std::string_view covered);

// The request frame; the caller keeps data within kMaxData and cmd in 0..255.
std::string PackRequest(int seq, int cmd, std::string_view data);

// Judges a whole answer by its fixed positions (01 first, 04 thirteen
// bytes from the end, 05 five from the end, 03 last; checksum over LEN..05):
// 0 good, 41 checksum wrong, 42 framing wrong, 43 both wrong.
int CheckAnswer(std::string_view frame);

// The fields of an answer that CheckAnswer accepted.
struct Answer {
    int seq = 0;
    int cmd = 0;
    std::string data;
    std::string status;  // six bytes
};
Answer SplitAnswer(std::string_view frame);

// Reads answers out of the bytes as they arrive, split anyhow.
class FrameReader {
public:
    enum class Result {
        NeedMore,  // nothing decided yet
        Refused,   // a NAK outside a frame
        Frame,     // a whole frame ended: Frame() holds it, 01 to 03, without filler
    };

    // Feeds one byte.
    Result Push(unsigned char b);
    // The frame after Result::Frame.  One that broke off (a control byte
    // where the layout wants another) is given whole up to the 03 that
    // ended it, for CheckAnswer to judge.
    const std::string& Frame() const { return frame_; }
    // Back to waiting for a 01 (after a frame that was not the awaited one).
    void Reset();
    // A frame has begun (a 01 came) and has not ended yet.  One that grows
    // past the longest answer without ending is no answer: it is dropped
    // and the reader waits for a 01 again, so that a line of noise holds
    // no frame open for long.
    bool InFrame() const { return state_ != State::Idle; }
    // SYN bytes seen outside a frame so far: the device's sign that it is
    // still working on the request (a report printing).
    std::size_t Syns() const { return syns_; }

private:
    enum class State { Idle, Len, Seq, Cmd, Data, Status, WantEnq, Bcc, WantEtx, Broken };
    Result Step(unsigned char b);
    Result Take(unsigned char b, State next);
    State state_ = State::Idle;
    std::string frame_;
    std::size_t count_ = 0;
    std::size_t syns_ = 0;
};

// One device condition of the status bytes: it holds when bit `bit` of
// byte `byte` is set (or clear, for `whenClear`), and gives `code`.
struct StatusRule {
    int byte, bit;
    bool whenClear;
    int code;
};
// The operator's text of a device status code.
struct CodeText {
    int code;
    const char* text;
};

// The code of the first condition of `table` that holds; 0 when none does.
int DecodeStatus(std::string_view status, std::span<const StatusRule> table);
// The text of `code` in `texts`; "" for a code without one.
const char* StatusText(int code, std::span<const CodeText> texts);

// Bit `bit` (0 least significant) of status byte `byte` (0..5); clear
// beyond the end of the bytes.
bool StatusBit(std::string_view status, int byte, int bit);

}  // namespace tervan::framed
