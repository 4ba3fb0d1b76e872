// The library Vostrel: the factories of the Galeb models on the serial port.
#include <chrono>

#include "drivers/common/driver_abi.h"
#include "drivers/common/tcomm.h"
#include "drivers/galeb/galeb.h"

namespace tervan {

namespace {

PortLink SerialPort(const PortSettings& s) {
    auto port = std::make_unique<TCOMM>();
    port->Port = s.port;
    port->Baud = s.baud;
    port->Parity = s.parity;
    port->Data = s.data;
    port->Stop = s.stop;
    port->Hard = s.hard;
    port->Soft = s.soft;
    port->Dtr = s.dtr;
    port->Rts = s.rts;
    port->Create();
    TCOMM* raw = port.get();
    // Unread bytes are dropped without waiting for more.
    auto drain = [raw] {
        const auto wait = raw->ReadWait;
        raw->ReadWait = std::chrono::milliseconds(0);
        for (int i = 0; i < 64 && !raw->Read().empty(); ++i) {
        }
        raw->ReadWait = wait;
    };
    return PortLink{std::move(port), drain};
}

template <class T>
DriverRef Make(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    auto d = std::make_shared<T>(port, speed, cyrillic, nameMode);
    d->SetPortMaker(&SerialPort);
    return d;
}

}  // namespace

DriverRef FP550(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return Make<TFp550>(port, speed, cyrillic, nameMode);
}
DriverRef GP550(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return Make<TGp550>(port, speed, cyrillic, nameMode);
}
DriverRef GP350(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return Make<TGp350>(port, speed, cyrillic, nameMode);
}
DriverRef GP100(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return Make<TGp100>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan

TERVAN_DRIVER_TABLE({"FP550", &tervan::FP550}, {"GP550", &tervan::GP550}, {"GP350", &tervan::GP350},
                    {"GP100", &tervan::GP100})
