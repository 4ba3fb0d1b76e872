// The library Brissan: its six names, the IntRaster models' factories and
// their classes under their upper-case names.
#include "drivers/common/driver_abi.h"
#include "drivers/framed/framed_class.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"

TERVAN_DRIVER_TABLE({"DP25", &tervan::DP25}, {"DP35", &tervan::DP35}, {"FP600", &tervan::FP600})

TERVAN_DRIVER_CLASS(TDP25, "TDp25", "", &tervan::DP25)
TERVAN_DRIVER_CLASS(TDP35, "TDp35", "TDp25", &tervan::DP35)
TERVAN_DRIVER_CLASS(TFP600, "TFp600", "", &tervan::FP600)
