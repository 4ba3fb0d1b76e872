// The framed family's answer reader: bytes fed one at a time as they come
// from the line, each frame judged by its fixed positions, split, and its
// status bytes decoded, by the family's table and by each model's own.
#include "drivers/framed/framed_frame.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;
using namespace tervan::framed;

namespace {

// A model's driver, never opened, its status reading within reach.
template <class Model>
struct Reading : Model {
    using Model::StatusCondition;
    using Model::StatusMessage;
};

// The status bytes read by every model with a table of its own.
void ReadByModels(const std::string& status) {
    static const Reading<TFp550> fp550;
    static const Reading<TFp200> fp200;
    static const Reading<TFp600> fp600;
    static const Reading<TDp25> dp25;
    (void)fp550.StatusMessage(fp550.StatusCondition(status));
    (void)fp200.StatusMessage(fp200.StatusCondition(status));
    (void)fp600.StatusMessage(fp600.StatusCondition(status));
    (void)dp25.StatusMessage(dp25.StatusCondition(status));
}

}  // namespace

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
            ReadByModels(a.status);
            for (int byte = 0; byte < 6; ++byte)
                for (int bit = 0; bit < 8; ++bit) (void)StatusBit(a.status, byte, bit);
        }
        reader.Reset();
    }
    // Whatever the bytes, a whole frame split anyhow is judged alike.
    (void)CheckAnswer(fuzz::Bytes(data, size));
    return 0;
}
