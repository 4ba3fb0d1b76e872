// An FP200 driver made by its factory on the emulator's pseudo-terminal
// (support/framed_emu.h).
#pragma once

#include "drivers/geneko/fp200.h"
#include "support/framed_emu.h"

namespace tervan::fp200test {

namespace fe = emu::framed;

inline emu::Fault Fault(emu::Fault::Kind kind) { return test::MakeFault(kind); }

class Fp200Emulator : public test::FramedEmulatorTest {
protected:
    void SetUp() override { Start("FP200", &FP200); }
};

}  // namespace tervan::fp200test
