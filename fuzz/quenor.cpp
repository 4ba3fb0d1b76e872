// The QUENOR converters: receipts, text jobs and command files in the
// fixed-width, comma-separated and table forms.  The first byte picks the
// converter and the form; the rest is the file, read as the road reads a
// file of its form (a text form with a UTF-8 mark is UTF-8).
#include "fuzz/fuzz_support.h"
#include "store/exchange.h"
#include "store/formats.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw = fuzz::Bytes(data, size);
    const unsigned pick = fuzz::Choose(raw, 9);
    static const char* const kPaths[] = {"ABC1.TXT", "ABC1.CSV", "ABC1.DBF", "TXT1.TXT", "TXT1.CSV",
                                         "TXT1.DBF", "CMD1.TXT", "CMD1.CSV", "CMD1.DBF"};
    const bool table = pick % 3 == 2;
    const std::string content = table ? raw : RequestText(raw, FileCodeOf(raw, true));
    const Value path(std::string("/q/") + kPaths[pick]);
    const Value text(content);
    try {
        std::string out;
        if (pick < 3)
            out = QUENORBON(path, text);
        else if (pick < 6)
            out = QUENORTXT(path, text);
        else
            out = QUENORCMD(path, text);
        // A command file's text stays within its cap; a conversion's text
        // grows at most linearly with the file.
        TERVAN_FUZZ_CHECK(out.size() <= kLargestCommandText);
        if (pick < 6) TERVAN_FUZZ_CHECK(out.size() <= 64 * content.size() + 64);
    } catch (const FormatError&) {
    }
    return 0;
}
