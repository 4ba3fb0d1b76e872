// Test tool: a driver library built for another ABI version.  The loader
// must refuse it without calling anything but its entry.
#include "drivers/common/driver_abi.h"

extern "C" __attribute__((visibility("default"))) const TervanDriverTable* TervanDriverEntry() {
    static const TervanDriverModel models[] = {{"WRONGABI", nullptr}};
    static const TervanDriverTable table{TERVAN_DRIVER_ABI + 1, 1, models};
    return &table;
}
