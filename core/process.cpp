/*
 * Keeps the shared settings record and the database connection in function-local statics, built at
 * first use; setting a null record installs a fresh TType, while a null connection stays null.
 */
#include "core/process.h"

namespace tervan {

namespace {

std::shared_ptr<TType>& AppSlot() {
    static std::shared_ptr<TType> app = TType::New();
    return app;
}

std::shared_ptr<TSqLite>& SqSlot() {
    static std::shared_ptr<TSqLite> sq;
    return sq;
}

}  // namespace

std::shared_ptr<TType> SysApp() { return AppSlot(); }
void SetSysApp(std::shared_ptr<TType> app) { AppSlot() = app ? std::move(app) : TType::New(); }

std::shared_ptr<TSqLite> oSq() { return SqSlot(); }
void SetOSq(std::shared_ptr<TSqLite> connection) { SqSlot() = std::move(connection); }

}  // namespace tervan
