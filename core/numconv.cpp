#include "core/numconv.h"

namespace tervan {

std::string NTRIM(const Value& n) { return FormatNumber(n); }

}  // namespace tervan
