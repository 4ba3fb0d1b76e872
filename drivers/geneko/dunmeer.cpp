// The library Dunmeer: the Geneko FP200, its factory and its class.
#include "drivers/common/driver_abi.h"
#include "drivers/framed/framed_class.h"
#include "drivers/geneko/fp200.h"

TERVAN_DRIVER_TABLE({"FP200", &tervan::FP200})

TERVAN_DRIVER_CLASS(TFP200, "TFp200", "", &tervan::FP200)
