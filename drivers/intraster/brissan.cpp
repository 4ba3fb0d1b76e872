// The library Brissan: the factories of the IntRaster models on the serial port.
#include "drivers/common/driver_abi.h"
#include "drivers/intraster/dp25.h"

namespace tervan {

DriverRef DP25(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TDp25>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan

TERVAN_DRIVER_TABLE({"DP25", &tervan::DP25})
