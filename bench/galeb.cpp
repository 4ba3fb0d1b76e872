// A 20-line receipt through a Galeb driver (or the DP25, DP35 of IntRaster) against the framed emulator at
// 19200 baud, both directions paced; the frame and the figures are those of
// receipts.h.  The first receipt also programs its 20 articles into the
// device; the following ones find them.  On a disk each receipt adds the
// time of its two commits (the stored receipt before printing, the notes and
// outcome after).
// Usage: bench_galeb [receipts after the first] [model] [database folder]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/receipts.h"
#include "drivers/galeb/galeb.h"
#include "drivers/intraster/dp25.h"
#include "emulators/framed.h"

using namespace tervan;
namespace fe = tervan::emu::framed;

namespace {

std::string Receipt(int n) {
    std::string text = "INF;Kasa 1;Racun " + std::to_string(n) + "\r\n";
    for (int i = 1; i <= 20; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "PRO;%03d;Artikal broj %d;%d;%d;%d.%02d\r\n", i, i, i % 5, 1 + i % 3,
                      10 + i, i);
        text += line;
    }
    return text + "UPL;10000;0;0\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string model = argc > 2 ? argv[2] : "FP550";
    auto profile = fe::ProfileFor(model);
    if (!profile) return 1;
    fe::Device device(*profile);
    bench::ReceiptRun run;
    run.name = model;
    run.more = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 3) run.base = argv[3];
    run.driver = [&model](const std::string& port, int baud) {
        const auto make = model == "FP550"   ? FP550
                          : model == "GP550" ? GP550
                          : model == "GP350" ? GP350
                          : model == "DP25"  ? DP25
                          : model == "DP35"  ? DP35
                                             : GP100;
        return make(Value(port), Value(baud), Value(false), Value("NAZIV"));
    };
    run.receipt = Receipt;
    return bench::RunReceipts(device, run);
}
