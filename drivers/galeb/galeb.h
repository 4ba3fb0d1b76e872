// The Galeb driver classes on the framed-protocol core: each is the
// family's driver under its model's row of facts (framed_models.cpp, where
// the models stand side by side).
//
//   TFp550   5 s per answer with two resends of the same frame after a
//            time-out; the operating system's error box with the code; "+"
//            before positive payments; quantities below 100000, sold in
//            whole units and thousandths; the Z report reads its number
//            with command 64
//   TGp550   100 s per answer, no resend; the ordinary box; waits for paper
//            before every sale line
//   TGp350   its Z report reads six payment counters (its class object
//            names TGp550 its parent)
//   TGp100   as the TGp350 (its class object's parent)
#pragma once

#include "drivers/framed/framed.h"

namespace tervan {

class TFp550 : public FramedDriver {
public:
    TFp550(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
           const Value& nameMode = Value())
        : FramedDriver(framed::kFp550, port, speed, cyrillic, nameMode) {}
};

class TGp550 : public FramedDriver {
public:
    TGp550(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
           const Value& nameMode = Value())
        : FramedDriver(framed::kGp550, port, speed, cyrillic, nameMode) {}
};

class TGp350 : public FramedDriver {
public:
    TGp350(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
           const Value& nameMode = Value())
        : FramedDriver(framed::kGp350, port, speed, cyrillic, nameMode) {}
};

class TGp100 : public FramedDriver {
public:
    TGp100(const Value& port = Value(), const Value& speed = Value(), const Value& cyrillic = Value(),
           const Value& nameMode = Value())
        : FramedDriver(framed::kGp100, port, speed, cyrillic, nameMode) {}
};

// The factories: (port number or device path, speed, Cyrillic flag, name mode).
DriverRef FP550(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
DriverRef GP550(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
DriverRef GP350(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);
DriverRef GP100(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
