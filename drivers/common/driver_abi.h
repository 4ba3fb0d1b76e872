// The contract between the program and a driver library.
//
// A driver library exports exactly one C function, TervanDriverEntry, that
// returns its table: the ABI version it was built for and its device models,
// each a model name (upper case, e.g. "TEST", "FP550") with its factory.
// The program refuses a library whose version differs from its own, since
// the table and the objects it hands out carry C++ types (Value, the device
// interface) whose layout both sides must share.
//
// A library declares its table once, at namespace scope:
//
//     TERVAN_DRIVER_TABLE({"TEST", &TEST})
#pragma once

#include <cstddef>

#include "core/device.h"

// Raise whenever Value, FiscalDriver, DriverFactory or the table below change shape.
#define TERVAN_DRIVER_ABI 1

// The one symbol the loader looks for.
#define TERVAN_DRIVER_ENTRY_NAME "TervanDriverEntry"

// A driver library is built with hidden visibility: nothing of it is seen
// from outside but what carries this mark, its entry and its class
// accessors.
#define TERVAN_DRIVER_EXPORT __attribute__((visibility("default")))

extern "C" {

struct TervanDriverModel {
    const char* name;
    tervan::DriverFactory factory;
};

struct TervanDriverTable {
    int abi;
    std::size_t count;
    const TervanDriverModel* models;
};

using TervanDriverEntryFn = const TervanDriverTable* (*)();

}  // extern "C"

#define TERVAN_DRIVER_TABLE(...)                                                          \
    extern "C" TERVAN_DRIVER_EXPORT const TervanDriverTable*                             \
    TervanDriverEntry() {                                                                 \
        static const TervanDriverModel models[] = {__VA_ARGS__};                          \
        static const TervanDriverTable table{TERVAN_DRIVER_ABI,                           \
                                             sizeof(models) / sizeof(models[0]), models}; \
        return &table;                                                                    \
    }
