// A 20-line receipt through the Bingo driver (the real Elvorra library)
// against the Bingo emulator at 19200 baud, both directions paced; the frame
// and the figures are those of receipts.h.
//
// Every receipt logs in as "ADMIN" for its articles and as "KASIR" for the
// sale, asks the printer's state (DLE) before every line and the receipt's
// state (ENQ) after them: many short requests, each of which costs a round
// trip besides its bytes.  The requests are counted with the bytes.
// Usage: bench_bingo [receipts after the first] [database folder]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/receipts.h"
#include "drivers/common/loader.h"
#include "emulators/bingo.h"

using namespace tervan;

namespace {

std::string Receipt(int n) {
    std::string text = "INF;Kasa 1;Racun " + std::to_string(n) + "\r\n";
    for (int i = 1; i <= 20; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "PRO;%03d;Artikal broj %d;%d;%d;%d.%02d\r\n", i, i, 1 + i % 5, 1 + i % 3,
                      10 + i, i);
        text += line;
    }
    return text + "UPL;10000;0;0\r\n";
}

// Requests in what the driver sent: frames (1B 50 .. 1B 5C) and the single
// status bytes ENQ and DLE between them.
std::string Requests(const std::string& sent) {
    int n = 0;
    bool frame = false;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == emu::bingo::kEsc && i + 1 < sent.size()) {
            if (sent[i + 1] == 'P') {
                ++n;
                frame = true;
            } else if (sent[i + 1] == '\\') {
                frame = false;
            }
            ++i;
        } else if (!frame && (sent[i] == emu::bingo::kEnq || sent[i] == emu::bingo::kDle)) {
            ++n;
        }
    }
    return std::to_string(n) + " requests";
}

}  // namespace

int main(int argc, char** argv) {
    DriverLoader loader;
    std::string why;
    if (!loader.LoadLibrary(std::filesystem::path(TERVAN_BIN_DIR) / "libElvorra.so", &why)) {
        std::fprintf(stderr, "libElvorra.so: %s\n", why.c_str());
        return 1;
    }
    emu::BingoEmulator device;
    bench::ReceiptRun run;
    run.name = "Bingo";
    run.more = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 2) run.base = argv[2];
    run.driver = [&loader](const std::string& port, int baud) {
        return loader.Create("Telefonia_Bingo", Value(port), Value(baud), Value(true), Value("NAZIV"));
    };
    run.receipt = Receipt;
    run.detail = Requests;
    const int code = bench::RunReceipts(device, run);
    std::printf("device: %zu receipts, %zu articles\n", device.Receipts().size(), device.Articles().size());
    return code;
}
