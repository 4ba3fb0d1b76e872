// The registry store: a store file as another program may have left it
// (any bytes), read through every reading operation; an autostart entry
// file of the session read back; key paths split.  The first byte picks
// which.
#include "core/registry.h"
#include "core/registry_store.h"
#include "fuzz/fuzz_support.h"

using namespace tervan;
using namespace tervan::reg;

// libFuzzer calls this once before the first input. The folders are made first and then named as
// the registry's places, so the inputs work on scratch files instead of the user's own settings.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& dir = fuzz::Scratch();
    for (const char* d : {"program", "config", "tty", "autostart"}) std::filesystem::create_directories(dir / d);
    SetRegistryPlaces({(dir / "program").string(), (dir / "config").string(), (dir / "tty").string(),
                       (dir / "autostart").string()});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes = fuzz::Bytes(data, size);
    const unsigned pick = fuzz::Choose(bytes, 3);
    if (pick == 0) {
        const std::string file = MachineRegistryFile();
        // Clears the store file (the empty ending) and SQLite's side files. A journal or
        // write-ahead log left from the previous input could otherwise be applied to the bytes
        // written next, and a result would depend on the order of the inputs.
        for (const char* end : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + end);
        fuzz::WriteFile(file, bytes);
        CheckRegistryStores();
        for (const std::vector<std::string>& parts :
             {std::vector<std::string>{}, {"SOFTWARE"}, {"Software", "Tervan"}, {"software", "tervan", "Postavka"}}) {
            const KeyPath key{kLocalMachine, parts};
            KeyInfo info;
            (void)QueryKey(key, info);
            std::vector<SubKey> subs;
            (void)ListSubKeys(key, subs, info);
            std::vector<Entry> entries;
            (void)ListEntries(key, entries, info);
            // Each name the listing gave is asked for again by itself, so names as read from a
            // damaged store also go through the single lookup.
            for (const Entry& e : entries) {
                Entry again;
                bool found = false;
                (void)GetEntry(key, e.name, again, found, info);
            }
        }
    } else if (pick == 1) {
        const auto dir = fuzz::Scratch() / "autostart";
        fuzz::WriteFile(dir / "Tervan.desktop", bytes);
        std::vector<Entry> out;
        int64_t newest = 0;
        (void)AutostartList(out, newest);
    } else {
        std::vector<std::string> parts;
        // Only an accepted path is checked: no part may be empty or longer than kMaxKeyName.
        if (SplitPath(bytes, parts))
            for (const std::string& p : parts) TERVAN_FUZZ_CHECK(!p.empty() && p.size() <= kMaxKeyName);
        (void)Fold(bytes);
    }
    return 0;
}
