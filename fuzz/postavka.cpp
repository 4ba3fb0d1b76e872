// "Postavka.cfg", the settings file: read as the start and the settings
// panel read it, from whatever the file holds.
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
    return 0;
}
