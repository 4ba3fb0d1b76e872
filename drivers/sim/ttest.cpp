/*
 * Runs the simulated device's life cycle without touching a port: settings, opening, indicators
 * and a clock taken from the program's own. Open succeeds even with no database connected; View,
 * TrsEnd and GetSts call EnsureMemory again, so a database connected later is still picked up.
 */
#include "drivers/sim/ttest.h"

#include <algorithm>
#include <cstdlib>

#include "base/clock.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/receipt_lines.h"
#include "drivers/common/driver_abi.h"

namespace tervan {

TTest::TTest(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    Init(port, speed, cyrillic, nameMode);
}

void TTest::Init(const Value&, const Value&, const Value& cyrillic, const Value& nameMode) {
    CpCyr = cyrillic.IsNil() ? Value(false) : cyrillic;
    CpNaziv = nameMode.IsNil() ? Value("NAZIV") : nameMode;
    CpLen = Value(30);
    SilentHooks();
}

void TTest::Destroy() {
    ReleaseHooks();
    CpCyr = Value();
    CpNaziv = Value();
    CpLen = Value();
}

bool TTest::EnsureMemory() {
    // The device's memory (see ttest.h), made once per database; an
    // existing one is kept.
    const SqLiteRef db = oSq();
    if (!db || !db->Connected()) return false;
    // Compares the address of the database object, so switching to another one makes the memory
    // there too.
    if (memory_ == db.get()) return true;
    memory_ = db.get();
    SimMakeMemory();
    return true;
}

bool TTest::Open() {
    EnsureMemory();
    const char* pause = std::getenv("TERVAN_TEST_PRINT_MS");
    // Unset, non-numeric or negative text gives 0, meaning no pause; "20" makes each PrintStep
    // sleep 20 ms.
    printMs_ = pause ? std::max(0, std::atoi(pause)) : 0;
    ForgetDevice();
    lConnected = true;
    return true;
}

bool TTest::Close() {
    lConnected = false;
    return true;
}

void TTest::LedSend(bool on) { SetTx.Eval({Value(on)}); }
void TTest::LedReceive(bool on) { SetRx.Eval({Value(on)}); }

// Leaves the receive indicator lit until ExecEnd, so each call needs its matching ExecEnd.
void TTest::ExecBegin() {
    LedSend(true);
    Clock::Get().Sleep(Millis(10));
    LedSend(false);
    LedReceive(true);
}

void TTest::ExecEnd() { LedReceive(false); }

DispatchingDriver::ClockReading TTest::GetClk() {
    WallTime now = Clock::Get().Wall();
    return {true, now.date, now.TimeText()};
}

DriverRef TEST(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<TTest>(port, speed, cyrillic, nameMode);
}

}  // namespace tervan

TERVAN_DRIVER_TABLE({"TEST", &tervan::TEST})
