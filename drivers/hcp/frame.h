// The HCP frame: bytes in, frames out.  Requests and replies share one
// layout; numbers are unsigned little-endian except the checksum.
//
//   short form   02h LEN             CMD data... BCChi BCClo   LEN 1..255
//   long form    03h LENlo LENhi     CMD data... BCChi BCClo   LEN 1..65535
//
// LEN counts the command byte and the data (1 + data length).  BCC is the
// sum of every byte after the start byte up to the last data byte, modulo
// 65536, high byte first.  Sample: the presence request of command 65h
// without data is 02 01 65 00 66.
//
// Control bytes on the line, outside frames:
//   06h     ACK (both ways)
//   0Fh     NAK, "send it again" (both ways)
//   07h xx  status from the device: 00h command done but a paper or printer
//           problem; any other value is a device error code
//   09h     the device got the request damaged
// An error reply is a frame of LEN 2 whose command byte is 7Fh and whose
// one data byte (above 0) is the device error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervan::hcp {

constexpr unsigned char kShort = 0x02;
constexpr unsigned char kLong = 0x03;
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x0F;
constexpr unsigned char kStatus = 0x07;
constexpr unsigned char kDamaged = 0x09;
constexpr unsigned char kErrorReply = 0x7F;
constexpr unsigned char kPresence = 0x65;  // the presence frame's command

enum class Form { Short, Long };

// The 16-bit byte sum of `bytes`, modulo 65536.
uint16_t Checksum(std::string_view bytes);

// A request frame; nothing when the data does not fit the form (over 254
// bytes short, over 65534 long): such a request is refused, never sent cut.
std::optional<std::string> BuildFrame(unsigned char command, std::string_view data, Form form);

// One frame read from the start of a buffer whose first byte is a start byte.
struct Scan {
    enum State {
        NeedMore,     // not all of it has arrived
        Complete,     // a whole frame with a good checksum
        BadChecksum,  // a whole frame whose checksum does not match (or LEN 0)
    } state = NeedMore;
    size_t length = 0;  // bytes of the frame, when whole
    unsigned char command = 0;
    std::string data;  // the bytes after the command byte
};
// Bytes after the frame's own length are not looked at.
Scan ScanFrame(std::string_view buffer);

// True for an error reply: LEN 2, command 7Fh, data byte above 0.
inline bool IsErrorReply(const Scan& s) {
    return s.command == kErrorReply && s.data.size() == 1 && static_cast<unsigned char>(s.data[0]) > 0;
}

}  // namespace tervan::hcp
