// What a state-changing exchange with the device came to, as the device
// tells it: carried out, refused, or not known (its answer went astray and
// the device could not be brought to say).
#pragma once

namespace tervan {

enum class Outcome { Done, Refused, Unknown };

}  // namespace tervan
