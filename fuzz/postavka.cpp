// "Postavka.cfg", the settings file: read as the start and the settings
// panel read it, from whatever the file holds, and judged as the start
// judges it.
#include "app/config.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::Scratch() / "Postavka.cfg";
    fuzz::WriteFile(file, fuzz::Bytes(data, size));
    const Postavka p = PostavkaRead(file.string(), StartupDefaults());
    TERVAN_FUZZ_CHECK(p.position >= 55 && p.position <= 255);
    (void)PostavkaLine(p);
    (void)PortSetting(fuzz::Bytes(data, size));
    // What start-up says of the file names it without passing on a control
    // character of it, and stays a line or two long.
    const Value drivers = Value::NewArray({Value::NewArray({"Test", Value::NewArray({"Test"})})});
    const std::string fault = PostavkaFault(file.string(), drivers);
    for (char c : fault) TERVAN_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    TERVAN_FUZZ_CHECK(fault.size() < 1024);
    return 0;
}
