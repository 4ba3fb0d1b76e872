// Run-time settings that the program sets once at start: the display date
// format with its two-digit-year epoch, the decimal point, the character-set
// setting of the database conversions and the collation used to order texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "value.h"

namespace tervan {

struct RunSettings {
    std::string dateFormat = "dd.mm.yyyy";
    int epoch = 1991;            // two-digit years fall in epoch .. epoch + 99
    char decimalPoint = '.';
    char thousandsSeparator = ',';
    bool ansi = false;           // character-set setting: false is OEM (code page 852)
    bool collationSet = false;   // false: texts compare byte by byte
    std::array<uint8_t, 256> weights{};
    std::string defaultFolder;
};

RunSettings& Settings();

// Installs a table of 256 sort weights (a permutation of 0..255).
void SetCollation(const std::array<uint8_t, 256>& weights);
// Compares two texts under the installed collation: <0, 0, >0.
int CompareCollated(const std::string& a, const std::string& b);

// The date in the display date format; blanks of the format's length for the blank date.
std::string DateToText(const Date& d);
// Reads a date written in the display date format; the blank date when it is no valid date.
Date TextToDate(const std::string& s);

}  // namespace tervan
