// The HCP family's frame reader and the readers of a reply's fields: frames
// taken one after the other out of the bytes from the line (a start byte
// opens one), their data cut into fields of every type, device texts and
// time stamps read back.
#include "drivers/hcp/convert.h"
#include "drivers/hcp/frame.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;
using namespace tervan::hcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzz::Bytes(data, size);
    static const std::vector<Field> kFields = {{1, 'N'}, {4, 'N', 2}, {6, 'N', 3}, {4, 'D'}, {16, 'C'},
                                               {2, 'X'}, {8, 'N', 2}, {32, 'C'}, {5, 'D'}};
    std::string_view rest(bytes);
    for (size_t at; (at = rest.find_first_of(std::string_view("\x02\x03", 2))) != std::string_view::npos;) {
        rest.remove_prefix(at);
        const Scan s = ScanFrame(rest);
        if (s.state == Scan::NeedMore) break;
        TERVAN_FUZZ_CHECK(s.length > 0 && s.length <= rest.size());
        if (s.state == Scan::Complete) {
            TERVAN_FUZZ_CHECK(s.data.size() < s.length);
            (void)IsErrorReply(s);
            const std::vector<Value> values = Extract(s.data, kFields);
            TERVAN_FUZZ_CHECK(values.size() <= kFields.size());
            (void)FromDevice(s.data);
            (void)FormatTxt(s.data, "CP_FPR", "CP_852", "F");
            (void)UnpackUnsigned(s.data.substr(0, 8));
            (void)ByteToDate(s.data.substr(0, 4));
        }
        rest.remove_prefix(s.length);
    }
    return 0;
}
