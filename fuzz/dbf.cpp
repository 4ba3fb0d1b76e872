// The dBase table reader: a table from the bytes of its file, every field
// of every record read by its type.
#include "fuzz/fuzz_support.h"
#include "store/dbf.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzz::Bytes(data, size);
    DbfTable table;
    if (!table.Read(bytes, "T.DBF")) {
        TERVAN_FUZZ_CHECK(!table.Error().empty());
        return 0;
    }
    // Records lie in the file's bytes: no table holds more than they can.
    size_t width = 1;
    for (const DbfField& f : table.Fields()) width += f.length;
    TERVAN_FUZZ_CHECK(table.Size() <= bytes.size() / width);
    for (size_t r = 0; r < table.Size(); ++r)
        for (const DbfField& f : table.Fields()) {
            TERVAN_FUZZ_CHECK(table.Raw(r, f).size() == f.length);
            (void)table.Get(r, f);
            TERVAN_FUZZ_CHECK(table.Find(f.name) != nullptr);
        }
    return 0;
}
