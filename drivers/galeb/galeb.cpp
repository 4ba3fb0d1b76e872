#include "drivers/galeb/galeb.h"

#include <cmath>

#include "base/message.h"
#include "core/numconv.h"

namespace tervan {

std::string TFp550::ErrorText(int code) {
    switch (code) {
    case 31:
        return "Veza sa Va\xE7im fiskalnim ure\xD0" "ajem je u prekidu !\r\n"
               "\r\n"
               "Proverite slede\x86" "e:\r\n"
               "1. Da li je fiskalni printer uklju\x9F" "en u struju\r\n"
               "2. Ako koristite USB adapter, da li je adekvatno povezan\r\n"
               "3. Da li su kablovi za povezivanje ispravno povezani\r\n"
               "4. Ako koristite GPS terminal, proverite da li je uklju\x9F" "en u struju";
    case 32: return "Poslata poruka ka Fiskalnom Printeru nije ispravna";
    case 42: return "Poruka je o\xE7te\x86" "ena";
    case 43: return "Poruka o\xE7te\x86" "ena, \xAC" "eksum nije ispravan";
    default: return FramedDriver::ErrorText(code);
    }
}

void TFp550::ErrDisplay(const std::string& command) {
    if (nError <= 0) return;
    ShowError(nError,
              {BoxKind::Error, "(" + std::to_string(nError) + ") " + ErrorText(nError),
               "Gre\xE7ka [" + ClassName() + ":" + command + "]"},
              PortReason(), ShowsPassing());
}

Outcome TFp550::SellLine(const Value& plu, double quantity, int64_t priceCents) {
    return SellInParts(plu, quantity, "", priceCents);
}

}  // namespace tervan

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
