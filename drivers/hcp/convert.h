// Conversions between the system's values and the HCP device's bytes:
// texts (code page 852 <-> the device's Latin or Cyrillic letter codes),
// little-endian integers checked against their field width, reply fields,
// and the device time stamp (milliseconds since 1 January 2000).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace tervan::hcp {

// Text conversion between code pages named "CP_852" (the system's text),
// "CP_FPR_LAT" / "CP_FPR_CYR" (the device's Latin / Cyrillic letters) and
// "CP_FPR" (text read from the device, either set).  Pairs: CP_852 ->
// CP_FPR_LAT, CP_852 -> CP_FPR_CYR, CP_FPR -> CP_852; any other pair gives
// "".  Case option "A" upper case, "F" first letter upper and the rest
// lower, anything else unchanged.  Towards Cyrillic the digraphs Lj, Nj and
// Dž become one letter (the case of their first letter decides); read back
// they return as two letters ("LJ", "lj", ...).  Towards the device no byte
// is a control code or 00h: those go out as blanks, and a character the
// device's sets lack goes as its look-alike first (DeviceLetters).  From
// the device a 00h byte is padding and is dropped.
std::string FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                      const std::string& caseOption = "*");

// A code page 852 text in the characters the device prints as they are
// read back: ASCII and the Serbian letters stay; any other character
// becomes its look-alike (SerbianLatin: É -> E, € -> E), and the signs
// whose codes the device's Latin set gives to letters ([ \ ] { } ~, read
// back as ć đ č ž š Đ) and DEL (its Cyrillic Ш) their nearest plain sign.
// The length stays.
std::string DeviceLetters(const std::string& text);

// A text for the device in its Latin or Cyrillic letters, padded with blanks
// or cut to `width` (0: as it is).
std::string ToDevice(const std::string& text, bool cyrillic, size_t width = 0);
// A device text in code page 852.
std::string FromDevice(const std::string& bytes);

// `value` as `width` bytes, low byte first; nothing when it does not fit.
std::optional<std::string> PackUnsigned(uint64_t value, int width);
// A number in whole units of 10^-places (rounded half away from zero) as
// `width` bytes; nothing when it is negative, not finite or does not fit.
std::optional<std::string> PackScaled(const Value& number, int places, int width);
// Bytes read low byte first.
uint64_t UnpackUnsigned(const std::string& bytes);

// One field of a reply: width in bytes, type "C" bytes as text, "N" a
// number with `places` decimals, "D" a device time stamp.
struct Field {
    int width;
    char type;
    int places = 0;
};
// The fields cut from `data` in order; a short buffer gives short texts and
// zeros, an unknown type consumes its bytes and gives nothing.
std::vector<Value> Extract(const std::string& data, const std::vector<Field>& fields);
// Total width of a field list.
size_t Width(const std::vector<Field>& fields);

// A device time stamp as {date, "hh:mm:ss"}: one hour is added, and one more
// while the PC's date is in summer time (from the last Sunday of March up to
// the day before the last Sunday of October).  A stamp whose date would
// fall after 31 December 9999 gives a blank date and "__:__:__".
struct DateTime {
    Date date;
    std::string time;
};
DateTime ByteToDate(const std::string& bytes);
// Midnight of `date` as a device time stamp of `width` bytes; nothing for a
// blank date or one before 1 January 2000.
std::optional<std::string> DateToByte(const Date& date, int width);

// The device's option word: eleven fields filling its 32 bits.  Fields 1-3
// (3 bits each, from bit 0) are read with their lowest bit first; fields 4,
// 5, 6 and 10 are single bits; fields 7-9 (4 bits) and 11 (7 bits) are read
// with their lowest bit as the most significant one.
using OptionList = std::array<uint32_t, 11>;
OptionList SplitOptions(uint32_t word);
// Nothing when a value does not fit its field.
std::optional<uint32_t> JoinOptions(const OptionList& fields);

}  // namespace tervan::hcp
