// "Tervan.db" as start-up finds it before opening it: any bytes (a file
// another program, a disk fault or a bad restore left), looked at read-only.
// Whatever the file holds, the look changes nothing in it and its cause is
// a line fit for a box.
#include "fuzz/fuzz_support.h"
#include "store/store.h"

using namespace tervan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::Scratch() / "Tervan.db";
    for (const char* end : {"-journal", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
    const std::string bytes = fuzz::Bytes(data, size);
    fuzz::WriteFile(file, bytes);
    const DatabaseFile found = DBINSPECT(file.string());
    for (char c : found.why) TERVAN_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    TERVAN_FUZZ_CHECK(found.why.size() < 2048);
    TERVAN_FUZZ_CHECK((found.state == DatabaseFile::State::Refused) == !found.why.empty() ||
                      found.state == DatabaseFile::State::Unopenable);
    std::ifstream in(file, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TERVAN_FUZZ_CHECK(after == bytes);
    return 0;
}
