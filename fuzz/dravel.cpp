// The DRAVEL converters: fixed-width receipt files and named command files,
// each read as the road reads a file (a UTF-8 mark makes it UTF-8).  The
// first byte picks the receipt converter or a command file's name.
#include "fuzz/fuzz_support.h"
#include "store/exchange.h"
#include "store/formats.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw = fuzz::Bytes(data, size);
    static const char* const kNames[] = {"", "pd0.sys", "pd1.sys", "pd2.sys", "pi.sys", "di.sys", " PD1.SYS ", "x.sys"};
    const unsigned pick = fuzz::Choose(raw, 1 + std::size(kNames));
    const std::string content = RequestText(raw, FileCodeOf(raw, false));
    TERVAN_FUZZ_CHECK(content.size() <= raw.size());
    try {
        if (pick == 0) {
            const std::string out = DRAVELBON(Value(content));
            TERVAN_FUZZ_CHECK(out.size() <= 64 * content.size() + 64);
        } else {
            const Value out = DRAVELSYS(Value(kNames[pick - 1]), Value(content));
            if (out.IsText()) TERVAN_FUZZ_CHECK(out.Str().size() <= content.size() + 64);
        }
    } catch (const FormatError&) {
    }
    return 0;
}
