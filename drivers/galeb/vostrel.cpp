// The library Vostrel: the Galeb models and their factories, and the
// classes under their upper-case names.
#include "drivers/common/driver_abi.h"
#include "drivers/framed/framed_class.h"
#include "drivers/galeb/galeb.h"

TERVAN_DRIVER_TABLE({"FP550", &tervan::FP550}, {"GP550", &tervan::GP550}, {"GP350", &tervan::GP350},
                    {"GP100", &tervan::GP100})

TERVAN_DRIVER_CLASS(TFP550, "TFp550", "", &tervan::FP550)
TERVAN_DRIVER_CLASS(TGP550, "TGp550", "", &tervan::GP550)
TERVAN_DRIVER_CLASS(TGP350, "TGp350", "TGp550", &tervan::GP350)
TERVAN_DRIVER_CLASS(TGP100, "TGp100", "TGp350", &tervan::GP100)
