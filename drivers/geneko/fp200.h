// The Geneko FP200 driver class on the framed-protocol core.
//
// Against the core's defaults (100 s per answer, no resend, the ordinary
// error box) the FP200 changes:
//   - no hardware handshake on the port;
//   - its status map has no condition for byte 0 bit 0;
//   - a sale line is command 58, "S" +|- PLU [*quantity], sold in whole
//     units and thousandths; "+" before positive payments; no paper wait
//     between sale lines;
//   - a receipt reads the payment counters (110) right before it opens and
//     answers with their fifth field, the device's receipt number; the
//     field less one is the last receipt the device closed;
//   - the X report takes cash, cheque and card from fields 1, 2, 3 of 110,
//     the Z report from fields 1, 3, 4; both read their number with 64.
#pragma once

#include "drivers/framed/framed.h"

namespace tervan {

class TFp200 : public FramedDriver {
public:
    TFp200(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
           const Value& nameMode = Value())
        : FramedDriver(framed::kFp200, port, speed, cyrillic, nameMode) {}
    void Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) override;

protected:
    int64_t ClosedReceiptsMark() override;
    // Its mark counts receipts.
    bool LastReceiptCountsAmounts() const override { return false; }
    ReceiptVerdict ClosedAnswer(int64_t number, const DeviceView& now) override;
    // A receipt finished after a restart answers with the number the
    // device gave it, read once it is closed.
    std::string ResumeReceipt(int64_t number, int64_t sold) override;
    std::string ResumeOtherwise(int64_t number, const DeviceView& view) override;
    // A T answer of a finished receipt with the device's number of the
    // receipt it closed last in place of the one it carries.
    std::string DeviceNumbered(const std::string& answer);
    std::string ReceiptAnswerNumber(int64_t) const override { return deviceNumber_; }

    // The fifth field of the 110 read when the last receipt opened ("0"
    // when the request failed or its answer holds fewer fields).
    std::string deviceNumber_ = "0";
};

// The factory: an FP200 on the serial port the arguments name.
DriverRef FP200(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
