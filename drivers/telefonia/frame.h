// The Bingo's frames, bytes in and bytes out, apart from any device logic
// (a sample exchange is in tables.h).
//
// Request: ESC "P", a two-character command, the fields (each its text and
// its terminator), the two-digit check, ESC "\".  A reply has the same
// layout; "#Z" in the command's place is a refusal carrying the device's
// error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace tervan::bingo {

inline constexpr char kEsc = '\x1B';
inline constexpr std::string_view kStart = "\x1B" "P";
inline constexpr std::string_view kEnd = "\x1B\\";
inline constexpr char kFieldEnd = '\xFE';
inline constexpr char kEnq = '\x05';  // asks whether a receipt is open
inline constexpr char kDle = '\x10';  // asks for the printer's state

// One request field: its text and the kind of its terminator, '@' TAB,
// '*' LF, '^' FEh.  A field of any other kind is left out of the frame.
struct Field {
    char kind;
    std::string text;
};
using Fields = std::vector<Field>;

// FFh XORed with every byte, as two upper-case hexadecimal digits.
std::string CalcBCC(std::string_view text);

// The whole request frame.  Control characters, DEL and FEh inside a
// field's text become blanks, so that no field can end early or end the
// frame.
std::string Pack(std::string_view command, const Fields& fields);

// True once the collected bytes hold the end marker.
inline bool HasEnd(std::string_view collected) { return collected.find(kEnd) != std::string_view::npos; }

struct Reply {
    enum Kind {
        Data,     // an ordinary reply (or a refusal with code 0): `data` holds its fields
        Refused,  // the device refused the request: `code` holds its error code
        Broken,   // no frame, a wrong check, or a refusal without a code
    };
    Kind kind = Broken;
    int code = 0;
    std::string data;  // the fields, each ended by FEh (TAB and LF made FEh)
};

// Reads the reply frame out of the bytes collected up to the first end
// marker: the frame runs from the last start marker before it, so bytes
// before the frame (line noise) do not disturb it, and bytes after the end
// marker are dropped.
Reply Unpack(std::string_view collected);

// The bytes from the device taken apart in the order they came: whole
// frames (from the last start marker before an end marker, as Unpack reads
// them), single bytes outside any frame (a status byte, the echo of a
// status request, line noise), and end markers without a start.
class Incoming {
public:
    struct Piece {
        enum Kind { Frame, Byte, Stray };
        Kind kind = Byte;
        std::string frame;  // Frame: the whole frame, both markers included
        char byte = 0;      // Byte
    };
    void Add(std::string_view bytes);
    // The next whole piece; nothing while the bytes at hand end inside a
    // frame (or a marker), or there are none.
    std::optional<Piece> Next();
    // A frame has begun and not ended yet.
    bool InFrame() const;
    // Every byte taken in is taken apart.
    bool Idle() const { return at_ >= got_.size(); }
    // Bytes taken in so far.
    size_t Taken() const { return taken_; }
    // The bytes taken in and not yet taken apart (a frame begun).
    std::string Rest() const { return got_.substr(at_); }

private:
    std::string got_;
    size_t at_ = 0;
    size_t taken_ = 0;
};

// Whether the device's reply to `command` carries fields that are read
// (clock, status, totals, subtotal, an article).
bool RepliesWithData(std::string_view command);

// The fields of a reply's data: split at FEh, every field but the last
// trimmed of blanks.
Value SplitFields(const std::string& data);

// Number fields of a request, each a whole number as decimal text without
// blanks; nothing when the value is no finite number or needs more
// characters than its field holds (8, 8, 3; a minus sign counts).
std::optional<std::string> ToPrice(const Value& amount);     // in para: 12.5 -> "1250"
std::optional<std::string> ToQuant(const Value& quantity);   // in thousandths: 1.5 -> "1500"
std::optional<std::string> ToByte(const Value& number);      // 7 -> "7"

}  // namespace tervan::bingo
