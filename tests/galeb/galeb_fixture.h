// A Galeb driver made by its factory on the emulator's pseudo-terminal
// (support/framed_emu.h), one test per model.
#pragma once

#include <string>

#include "drivers/galeb/galeb.h"
#include "support/framed_emu.h"

namespace tervan::galebtest {

namespace fe = emu::framed;

using test::QuickClock;

inline emu::Fault SilentFault() { return test::MakeFault(emu::Fault::Kind::Silent); }

inline DriverFactory FactoryOf(const std::string& model) {
    if (model == "FP550") return &FP550;
    if (model == "GP550") return &GP550;
    if (model == "GP350") return &GP350;
    return &GP100;
}

class EmulatorBase : public test::FramedEmulatorTest {
protected:
    void Start(const std::string& model, int baud = 0) {
        model_ = model;
        FramedEmulatorTest::Start(model, FactoryOf(model), 20, baud, nameMode_);
    }

    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    long long Count(const std::string& sql) { return Get(sql).Int(); }
    std::vector<std::string> Column(const std::string& sql) { return Rows(sql); }
    // Sales the emulator carried out, by journal: no request may take effect twice.
    int SalesDone() { return Done(52); }
    bool IsFp550() const { return model_ == "FP550"; }

    std::string model_;
    std::string nameMode_ = "NAZIV";
};

// One test per model.
class OnEmulator : public EmulatorBase, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { Start(GetParam()); }
};

inline std::string ModelName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace tervan::galebtest
