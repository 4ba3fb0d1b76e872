// The device's own letters: the thirty letters of the Serbian alphabet in
// code page 852, in the device's Cyrillic set (the Windows-1251 codes) and
// in its Latin set, and the device's letters of the tax groups 0 to 8.
//
// Direction names as the driver passes them:
//   "CP_852" -> "CP_FPR_LAT"   to the device's Latin set
//   "CP_852" -> "CP_FPR_CYR"   to the device's Cyrillic set (Lj, Nj, Dž become
//                              one letter each: "Ljiljana" -> 8A E8 9A E0 ED E0)
//   "CP_FPR" -> "CP_852"       from either device set back (8A -> "LJ")
// Any other pair gives "".  Case option "A": all upper case, "F": the first
// character upper and the rest lower, anything else: unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace tervan::framed {

struct Letter {
    uint8_t up852, low852;  // 250..255 stand for the digraphs Lj Nj Dž (lj nj dž)
    uint8_t upCyr, lowCyr;
    uint8_t upLat, lowLat;  // 0: no Latin letter of its own (the digraphs)
};
constexpr int kLetterCount = 30;
extern const Letter kLetters[kLetterCount];

// The device's tax-group letters for the groups 0..8 (Windows-1251 А Г Д Ђ Е Ж И Ј К).
constexpr int kTaxGroups = 9;
extern const unsigned char kTaxLetters[kTaxGroups];
// The tax group of a device letter: 0..8, or -1 for a letter outside the table.
int TaxGroupOf(const std::string& letter);

std::string FormatTxt(const std::string& text, const std::string& from, const std::string& to,
                      const std::string& caseOption = "");

// A text fit to travel inside a frame: control characters become blanks.
std::string DeviceText(const std::string& text);

// Padded on the right with blanks or cut to `width` bytes.
std::string PadCut(const std::string& text, std::size_t width);

}  // namespace tervan::framed
