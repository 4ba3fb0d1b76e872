#include "core/text.h"

namespace tervan {

std::string QUOTELITERAL(const std::string& text) { return "'" + text + "'"; }

}  // namespace tervan
