// The library Brissan: the IntRaster models and their factories.
#include "drivers/common/driver_abi.h"
#include "drivers/intraster/dp25.h"

TERVAN_DRIVER_TABLE({"DP25", &tervan::DP25})
