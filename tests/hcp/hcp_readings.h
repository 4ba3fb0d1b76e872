// The HCP emulator of a model, with the readings the tests spread over the
// models.
#pragma once

#include <string>

#include "emulators/hcp.h"

namespace tervan::hcptest {

// The model's emulator, answering as the model's own reading has it where
// the device's answer is left open.  The driver treats the three models
// alike, so the readings are spread over them and every suite meets each:
// the P2DS acknowledges the presence frame and replies to it, the FLEXI
// acknowledges it alone and names every reply command 00, the SECUNDA
// acknowledges it alone and sends every reply in the long form.
inline emu::HcpModel ModelWithReadings(const std::string& name) {
    emu::HcpModel m = emu::HcpModel::ByName(name);
    if (name == "FLEXI") {
        m.presence = emu::HcpPresence::AckOnly;
        m.replyCommand = 0x00;
    } else if (name == "SECUNDA") {
        m.presence = emu::HcpPresence::AckOnly;
        m.longReplies = true;
    }
    return m;
}

}  // namespace tervan::hcptest
