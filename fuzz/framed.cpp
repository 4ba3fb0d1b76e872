// The framed family's answer reader: bytes fed one at a time as they come
// from the line, each frame judged by its fixed positions, split, and its
// status bytes decoded.
#include "drivers/common/framed_frame.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;
using namespace tervan::framed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameReader reader;
    for (size_t i = 0; i < size; ++i) {
        const FrameReader::Result r = reader.Push(data[i]);
        if (r != FrameReader::Result::Frame) continue;
        const std::string frame = reader.Frame();
        TERVAN_FUZZ_CHECK(frame.size() <= i + 1);
        if (CheckAnswer(frame) == 0) {
            const Answer a = SplitAnswer(frame);
            TERVAN_FUZZ_CHECK(a.data.size() < frame.size());
            (void)StatusText(DecodeStatus(a.status));
            for (int byte = 0; byte < 6; ++byte)
                for (int bit = 0; bit < 8; ++bit) (void)StatusBit(a.status, byte, bit);
        }
        reader.Reset();
    }
    // Whatever the bytes, a whole frame split anyhow is judged alike.
    (void)CheckAnswer(fuzz::Bytes(data, size));
    return 0;
}
