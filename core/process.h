// The process-wide objects: SysApp, the record of settings and identity, and
// oSq, the one database connection.  The program creates them at start; the
// document store and every driver library look them up here at the moment of
// use (one instance per process, since dovavov is one shared library).
// Tests replace them.
#pragma once

#include <memory>

#include "core/ttype.h"

namespace tervan {

class TSqLite;

std::shared_ptr<TType> SysApp();
void SetSysApp(std::shared_ptr<TType> app);

std::shared_ptr<TSqLite> oSq();
void SetOSq(std::shared_ptr<TSqLite> connection);

}  // namespace tervan
