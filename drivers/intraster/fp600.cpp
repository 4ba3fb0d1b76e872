// The FP600 class: its clock, which it reads from the PC when the device's
// is unset; its other facts are its row (framed_models.cpp).
#include "drivers/intraster/fp600.h"

#include "base/log.h"
#include "base/settings.h"

namespace tervan {

namespace {

// The device code of the condition "date and time not set".
constexpr int kClockUnset = 12;

}  // namespace

TFp600::TFp600(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode)
    : FramedDriver(framed::kFp600, port, speed, cyrillic, nameMode) {}

DispatchingDriver::ClockReading TFp600::GetClk() {
    const ClockReading failed{false, Date(), "__:__:__"};
    if (Message("62")) {
        const Value f = Extract({"D", "T"}, " ");
        const Date date = f.Len() >= 1 ? f.At(1).Dt() : Date();
        const std::string time = f.Len() >= 2 ? f.At(2).Str() : "";
        if (!date.Blank() || !TrimBlanks(time).empty()) return {true, date, time};
    } else if (!(nError == 51 && nErrSub == kClockUnset)) {
        // Only a clock the device says is unset is set from the PC.
        return failed;
    }
    const WallTime now = Clock::Get().Wall();
    // A PC date the device's two-digit year cannot carry would set another
    // year on the device: the clock is left unset.
    if (!CarriesDate(now.date)) {
        LogLine(ClassName() + ": sat uredjaja se ne postavlja, datum racunara " + DateToText(now.date) +
                " uredjaj ne moze da primi");
        return failed;
    }
    const std::string ymd = now.date.Dtos();
    const std::string data = ymd.substr(6, 2) + "-" + ymd.substr(4, 2) + "-" + ymd.substr(2, 2) + " " + now.TimeText();
    if (!Message("61", data)) return failed;
    return {true, now.date, now.TimeText()};
}

DriverRef FP600(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TFp600>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan
