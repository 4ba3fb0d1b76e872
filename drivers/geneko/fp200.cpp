#include "drivers/geneko/fp200.h"

#include "core/numconv.h"

namespace tervan {

void TFp200::Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    FramedDriver::Init(port, speed, cyrillic, nameMode);
    settings_.hard = false;
    deviceNumber_ = "0";
}

int TFp200::StatusCondition(const std::string& status) const {
    // The FP200 map is the family's without byte 0 bit 0: that bit never
    // raises a condition.
    std::string s = status;
    if (!s.empty()) s[0] = static_cast<char>(static_cast<unsigned char>(s[0]) & ~1u);
    return FramedDriver::StatusCondition(s);
}

FramedDriver::PaymentCounters TFp200::PaymentCountersRequest(const std::string& kind) const {
    if (kind == "D") return {"110", "", "NNNNN", 1, 3, 4};
    return {"110", "", "NNNNN", 1, 2, 3};
}

void TFp200::BeforeReceiptHeader() {
    deviceNumber_ = "0";
    if (!Message("110")) return;
    const Value f = Extract({"N", "N", "N", "N", "N"});
    if (f.Len() >= 5 && f.At(5).IsNumber()) deviceNumber_ = NTRIM(f.At(5));
}

DriverRef FP200(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TFp200>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan
