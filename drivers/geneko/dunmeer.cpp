// The library Dunmeer: the Geneko FP200 and its factory.
#include "drivers/common/driver_abi.h"
#include "drivers/geneko/fp200.h"

TERVAN_DRIVER_TABLE({"FP200", &tervan::FP200})
