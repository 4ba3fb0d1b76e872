// Code-page conversion between the program's code page 852, the files'
// Windows-1250 and 1251 and the database's UTF-8, both ways.
#include "base/codepage.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz::Bytes(data, size);
    static const CodePage kPages[] = {CodePage::Cp852, CodePage::Cp1250, CodePage::Cp1251, CodePage::Utf8};
    const unsigned pick = fuzz::Choose(text, 16);
    const CodePage from = kPages[pick / 4], to = kPages[pick % 4];
    const std::string out = Convert(text, from, to);
    // A character takes at most four bytes in UTF-8, one byte elsewhere.
    TERVAN_FUZZ_CHECK(out.size() <= 4 * text.size());
    const std::u32string points = ToCodePoints(text, from);
    TERVAN_FUZZ_CHECK(points.size() <= text.size());
    (void)FromCodePoints(points, to);
    // The letters the devices print keep the text's length.
    TERVAN_FUZZ_CHECK(SerbianLatin(text).size() == text.size());
    if (from != CodePage::Utf8)
        for (unsigned char b : text) (void)ByteToUnicode(b, from);
    return 0;
}
