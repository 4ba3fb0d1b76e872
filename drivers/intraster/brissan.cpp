// The library Brissan: the IntRaster models and their factories.
#include "drivers/common/driver_abi.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"

TERVAN_DRIVER_TABLE({"DP25", &tervan::DP25}, {"DP35", &tervan::DP35}, {"FP600", &tervan::FP600})
