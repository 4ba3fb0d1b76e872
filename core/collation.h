// Sort weights of code page 852 that order texts in the Serbian Latin
// alphabet: Č Ć follow C, Đ follows D, Š follows S, Ž follows Z (and the
// same for the small letters); every other code keeps its own order.
#pragma once

#include <array>
#include <cstdint>

#include "base/value.h"

namespace tervan {

// The 256 weights, indexed by character code.
const std::array<uint8_t, 256>& Collation852();
// A new array of 256 numbers: element k + 1 is the weight of code k.
Value COLAT852();
// Makes the table the process-wide collation of texts (base/settings.h).
void InstallCollation852();

}  // namespace tervan
