// The library Dunmeer: the factory of the Geneko FP200 on the serial port.
#include "drivers/common/driver_abi.h"
#include "drivers/geneko/fp200.h"

namespace tervan {

DriverRef FP200(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TFp200>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan

TERVAN_DRIVER_TABLE({"FP200", &tervan::FP200})
