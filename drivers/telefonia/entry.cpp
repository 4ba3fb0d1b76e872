// The library's one model: "BINGO" (configured as Telefonia_Bingo).
#include "drivers/common/driver_abi.h"
#include "drivers/telefonia/bingo.h"

TERVAN_DRIVER_TABLE({"BINGO", &tervan::BINGO})
