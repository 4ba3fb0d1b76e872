// The library Vostrel: the Galeb models and their factories.
#include "drivers/common/driver_abi.h"
#include "drivers/galeb/galeb.h"

TERVAN_DRIVER_TABLE({"FP550", &tervan::FP550}, {"GP550", &tervan::GP550}, {"GP350", &tervan::GP350},
                    {"GP100", &tervan::GP100})
