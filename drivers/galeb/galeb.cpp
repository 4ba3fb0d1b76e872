// The Galeb models' factories: each model is the family's driver under
// its own row of facts (framed_models.cpp).
#include "drivers/galeb/galeb.h"

namespace tervan {

DriverRef FP550(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TFp550>(port, speed, cyrillic, nameMode);
}
DriverRef GP550(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TGp550>(port, speed, cyrillic, nameMode);
}
DriverRef GP350(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TGp350>(port, speed, cyrillic, nameMode);
}
DriverRef GP100(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TGp100>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan
