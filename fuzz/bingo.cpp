// The Bingo family's link reader: the bytes from the line taken apart into
// frames, single bytes and stray end markers as they come, split anyhow;
// each frame unpacked and its fields split.
#include "drivers/telefonia/frame.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;
using namespace tervan::bingo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes = fuzz::Bytes(data, size);
    // The first byte says how the bytes arrive: in pieces of 1 to 64.
    const size_t piece = 1 + fuzz::Choose(bytes, 64);
    Incoming in;
    size_t frames = 0, taken = 0;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        in.Add(std::string_view(bytes).substr(at, piece));
        while (std::optional<Incoming::Piece> p = in.Next()) {
            if (p->kind != Incoming::Piece::Frame) continue;
            ++frames;
            taken += p->frame.size();
            const Reply r = Unpack(p->frame);
            if (r.kind == Reply::Data) (void)SplitFields(r.data);
        }
        (void)in.InFrame();
    }
    TERVAN_FUZZ_CHECK(in.Taken() == bytes.size());
    TERVAN_FUZZ_CHECK(in.Rest().size() <= bytes.size());
    TERVAN_FUZZ_CHECK(taken <= bytes.size());
    const Reply whole = Unpack(bytes);
    if (whole.kind == Reply::Data) (void)SplitFields(whole.data);
    (void)HasEnd(bytes);
    (void)frames;
    return 0;
}
