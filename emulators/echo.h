// The simplest emulated device: sends back whatever it receives, each
// arrival as one answer unit.  It lets the runner (and a person at a
// terminal program) try the bench before any device family has an emulator.
#pragma once

#include "emulators/bench.h"

namespace tervan::emu {

class EchoDevice : public Protocol {
public:
    void OnBytes(std::string_view in, std::vector<Unit>& out) override { out.emplace_back(in); }
};

}  // namespace tervan::emu
