// The HCP device's texts and letters as data: the link and device error
// messages, and the letter table between code page 852 and the device's
// Latin and Cyrillic letter codes.
//
// Sample: the error reply 02 02 7F 12 00 93 carries device code 12h (18),
// shown as "Fiskalni printer:" CR LF "(18) Nepostojeći artikal".
#pragma once

#include <array>
#include <string>

namespace tervan::hcp {

// Driver error codes (nError).
enum ErrorCode {
    kNoError = 0,
    kPortOpen = 11,       // port already open
    kPortCannotOpen = 12,
    kPortNotOpen = 21,
    kPortCannotClose = 22,
    kNoAnswer = 31,       // the device does not answer
    kRefused = 32,        // the device refused the request a third time (NAK)
    kRequestDamaged = 42,       // the device reported the request damaged (09h)
    kBadChecksum = 43,    // the reply's checksum was wrong a third time
    kDeviceError = 51,    // the device reported an error; its code is nErrSub
};

// Device error codes the driver reads as "no more articles".
constexpr int kPluExists = 10;     // 0Ah "Artikal sa zadatim kodom već postoji"
constexpr int kLastArticle = 104;  // 68h "Poslednji artikal u bazi"
constexpr int kEmptyBase = 43;     // 2Bh "Baza je prazna"
constexpr int kNoSuchArticle = 18; // 12h "Nepostojeći artikal"

// The text of a driver error (code page 852); "" for 0 and unknown codes.
// For 51 the text names the device code: "Fiskalni printer:" CR LF "(code) " + DeviceErrorText.
std::string ErrorText(int nError, int nErrSub);
// The device's text for its error code (code page 852); "?!?!?!?!" when unknown.
std::string DeviceErrorText(int code);

// One row of the letter table: code page 852 upper and lower case, device
// Cyrillic upper and lower, device Latin upper and lower.  The rows Lj, Nj
// and Dž hold the placeholder codes 250..255 in the code page 852 columns
// and 0 in the Latin ones (the device writes those letters as two Latin
// letters).
using LetterRow = std::array<unsigned char, 6>;
const std::array<LetterRow, 30>& LetterTable();

}  // namespace tervan::hcp
