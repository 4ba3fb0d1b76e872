// The class objects a framed-family library exports beside the entry the
// loader uses (driver_abi.h): one C function per driver class, named after
// the class in upper case (TFP550, TDP25, ...), that returns the class
// object.  The object is defined on the first call, under the lock C++ puts
// around the first initialisation of a function's static, and its
// `InitClass` runs then, once; every later call returns the same object.
// Nothing in the program calls these: the program asks for models by their
// factories.
#pragma once

#include "core/device.h"
#include "drivers/common/driver_abi.h"

extern "C" {

struct TervanDriverClass {
    const char* name;        // the class name, e.g. "TFp550"
    const char* superclass;  // the parent class's name, "" for none
    tervan::DriverFactory factory;  // makes an object of the class
};

}  // extern "C"

namespace tervan {

// The class method run once when a class object is made; it does nothing
// but hand the object back.
inline const TervanDriverClass* InitClass(const TervanDriverClass* cls) { return cls; }

}  // namespace tervan

// TERVAN_DRIVER_CLASS(TFP550, "TFp550", "", &tervan::FP550) at namespace scope.
#define TERVAN_DRIVER_CLASS(ACCESSOR, NAME, SUPERCLASS, FACTORY)                            \
    extern "C" TERVAN_DRIVER_EXPORT const TervanDriverClass* ACCESSOR() {                   \
        static const TervanDriverClass cls{NAME, SUPERCLASS, FACTORY};                     \
        static const TervanDriverClass* const defined = tervan::InitClass(&cls);           \
        return defined;                                                                     \
    }
