// The Telefonia Bingo's tables: its error texts and its letters.
//
// A request and a reply as they cross the line, e.g. the log-out "*q" and
// the clock request "$c" with its answer 9 March 2024, 14:05:
//
//   1B 50 2A 71 41 34 1B 5C                       ESC P "*q" "A4" ESC "\" (end)
//   1B 50 24 63 check 1B 5C                        the clock request "$c"
//   1B 50 24 63 "24" 09 "3" 09 "9" 09 "14" 09 "5" 0A check 1B 5C
//
// The check is FFh XORed with every byte from the command to the last
// field terminator, as two upper-case hexadecimal digits.  A refusal has
// "#Z" in the command's place and the device's error code from the seventh
// byte of the frame on, e.g. ESC P "#Z" "00" "104" check ESC "\" (end).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tervan::bingo {

// The text of a device error code ("Nedokumentovani kod greške" for an
// unknown one), code page 852.
std::string DeviceErrorText(int code);

// The text of a link error of the driver (11, 12, 21, 22, 31, 43); "" for
// any other.  Code 51 is built from the device's code by the caller.
std::string LinkErrorText(int code);

// One letter of the Serbian alphabet: Latin capital and small in code page
// 852 (placeholders FAh..FFh for the digraphs LJ, NJ, DŽ), Cyrillic capital
// and small in Windows-1251.
using LetterRow = std::array<uint8_t, 4>;

// The 30 letters in Cyrillic order.
const std::vector<LetterRow>& Letters();

}  // namespace tervan::bingo
