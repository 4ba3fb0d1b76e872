#include "drivers/geneko/fp200.h"

#include "core/numconv.h"

namespace tervan {

void TFp200::Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    FramedDriver::Init(port, speed, cyrillic, nameMode);
    deviceNumber_ = "0";
}

int64_t TFp200::ClosedReceiptsMark() {
    // The fifth field of 110 is the number the next receipt gets: the one
    // before it is the last receipt the device closed.
    deviceNumber_ = "0";
    if (!Message("110")) return -1;
    const Value f = Extract({"N", "N", "N", "N", "N"});
    if (f.Len() < 5 || !f.At(5).IsNumber()) return -1;
    deviceNumber_ = NTRIM(f.At(5));
    return ToScaled(f.At(5).Num(), 0) - 1;
}

ReceiptVerdict TFp200::ClosedAnswer(int64_t number, const DeviceView& now) {
    // After a restart the device's own number of the receipt it closed.
    if (now.lastReceipt >= 0) return ReceiptVerdict::Closed(now.lastReceipt);
    return FramedDriver::ClosedAnswer(number, now);
}

std::string TFp200::ResumeReceipt(int64_t number, int64_t sold) {
    return DeviceNumbered(FramedDriver::ResumeReceipt(number, sold));
}

std::string TFp200::ResumeOtherwise(int64_t number, const DeviceView& view) {
    return DeviceNumbered(FramedDriver::ResumeOtherwise(number, view));
}

std::string TFp200::DeviceNumbered(const std::string& answer) {
    // The number read before it opened was lost with the run that opened
    // it: the last receipt the device closed is this one.
    if (answer.rfind("PFI;T;", 0) != 0) return answer;
    const int64_t last = ClosedReceiptsMark();
    if (last < 0) return answer;
    const size_t notes = answer.find(';', 6);
    return "PFI;T;" + std::to_string(last) + (notes == std::string::npos ? "" : answer.substr(notes));
}

DriverRef FP200(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TFp200>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan
