// The DP25 class: its settings (password, tax number), the names it stores
// and its identity; its other facts are its row (framed_models.cpp).
#include "drivers/intraster/dp25.h"

#include "base/codepage.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/receipt.h"

namespace tervan {

namespace {

// A setting's text, or "" when it holds a control character or a ";"
// (it travels inside a frame or an answer).
std::string Clean(const Value& v) {
    const std::string s = v.Str();
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == ';') return "";
    return s;
}

}  // namespace

TDp25::TDp25(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode)
    : TDp25(framed::kDp25, port, speed, cyrillic, nameMode) {}

TDp25::TDp25(const FramedModel& model, const Value& port, const Value& speed, const Value& cyrillic,
             const Value& nameMode)
    : FramedDriver(model, port, speed, cyrillic, nameMode) {}

std::string TDp25::OperatorPassword() const {
    // One character that cannot change the fields of the request.
    const std::string p = Clean(DriverSetting(kDp25Key, "Lozinka"));
    return p.size() == 1 && p != "," && p != " " ? p : kDp25Password;
}

std::string TDp25::TaxNumber() const {
    const Value set = DriverSetting(kDp25Key, "Pib");
    if (set.IsText() && !Clean(set).empty()) return set.Str();
    const Value app = SysApp() ? SysApp()->Get("Pib") : Value();
    return app.IsText() ? Clean(app) : std::string(9, ' ');
}

std::string TDp25::ReceiptName(const std::string& code, const std::string& name) const {
    // A letter the device's sets lack as its look-alike, cleaned of extra
    // blanks and cut to the device's width.
    return CpNaziv == "NAZIV" ? FPNAZIV(SerbianLatin(name), Value(CpLen))
                              : FPNAZIV(SerbianLatin(code), SerbianLatin(name), Value(CpLen));
}

DispatchingDriver::Identity TDp25::GetSts() {
    // From now on the test article goes in with tax group 1.
    lObv = false;
    Identity id{true, Value(TaxNumber()), Value("")};
    if (Message("90", "1")) {
        const Value f = Extract({"C", "C", "C", "C", "C", "C"});
        id.fiscalMemory = Value(f.At(6).Str());
        unit_ = UnitOf(f);
    } else {
        id.ok = false;
    }
    return id;
}

DriverRef DP25(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TDp25>(port, speed, cyrillic, nameMode);
}

DriverRef DP35(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TDp35>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan
