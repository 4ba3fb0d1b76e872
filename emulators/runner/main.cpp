// tvemu: one emulated device on a pseudo-terminal, for trying the program
// (or a terminal program) against it by hand.
//
//     tvemu FAMILY [BAUD] [-v]
//
// prints the pseudo-terminal's path (give it as the port in Postavka.cfg),
// then serves until Ctrl+C (SIGINT) or SIGTERM.  BAUD paces the answers
// (10 bits a byte); without it they go at full speed.  -v prints every
// exchange in hexadecimal as it happens.
//
// Adding a family: write its emulator in emulators/ (a class deriving from
// emu::Protocol) and add one line to kFamilies below:
//
//     {"galeb", "Galeb FP550 family (framed protocol)", [] { return Make<GalebDevice>(); }},
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/echo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"

namespace {

using namespace tervan::emu;

template <class Device>
std::unique_ptr<Protocol> Make() {
    return std::make_unique<Device>();
}

std::unique_ptr<Protocol> Hcp(HcpModel model) {
    return std::make_unique<HcpEmulator>(std::move(model));
}

// A device of the framed family with the given model profile.
template <framed::Profile (*profile)()>
std::unique_ptr<Protocol> Framed() {
    return std::make_unique<framed::Device>(profile());
}

struct Family {
    const char* name;
    const char* what;
    std::unique_ptr<Protocol> (*make)();
};

// One line per family.
const Family kFamilies[] = {
    {"echo", "sends back whatever it receives", [] { return Make<EchoDevice>(); }},
    {"hcp", "HCP P2DS (binary frames, ACK/NAK)", [] { return Hcp(HcpModel::P2DS()); }},
    {"hcp-flexi", "HCP Flexi", [] { return Hcp(HcpModel::Flexi()); }},
    {"hcp-secunda", "HCP Secunda", [] { return Hcp(HcpModel::Secunda()); }},
    {"fp550", "Galeb FP550 (framed protocol)", Framed<framed::Fp550>},
    {"gp550", "Galeb GP550 (framed protocol)", Framed<framed::Gp550>},
    {"gp350", "Galeb GP350 (framed protocol)", Framed<framed::Gp350>},
    {"gp100", "Galeb GP100 (framed protocol)", Framed<framed::Gp100>},
    {"dp25", "IntRaster DP25 (framed protocol)", Framed<framed::Dp25>},
    {"dp35", "IntRaster DP35 (framed protocol)", Framed<framed::Dp35>},
    {"fp600", "IntRaster FP600 (framed protocol)", Framed<framed::Fp600>},
    {"fp200", "Geneko FP200 (framed protocol)", Framed<framed::Fp200>},
    {"bingo", "Telefonia Bingo (escape-framed text, operator log-in)", [] { return Make<BingoEmulator>(); }},
};

void Usage() {
    fprintf(stderr, "usage: tvemu FAMILY [BAUD] [-v]\nfamilies:\n");
    for (const Family& f : kFamilies) fprintf(stderr, "  %-12s %s\n", f.name, f.what);
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    const Family* family = nullptr;
    for (const Family& f : kFamilies)
        if (strcasecmp(f.name, argv[1]) == 0) family = &f;
    if (!family) {
        fprintf(stderr, "tvemu: no family \"%s\"\n", argv[1]);
        Usage();
        return 2;
    }
    int baud = 0;
    bool verbose = false;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "-v") == 0) {
            verbose = true;
            continue;
        }
        char* end = nullptr;
        const long b = strtol(argv[i], &end, 10);
        if (!end || *end || b < 0 || b > 4000000) {
            fprintf(stderr, "tvemu: \"%s\" is not a baud rate\n", argv[i]);
            return 2;
        }
        baud = static_cast<int>(b);
    }

    // Signals are taken by sigtimedwait below, not by handlers.  A shell
    // starts background jobs with SIGINT ignored, which would discard it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::unique_ptr<Protocol> device = family->make();
    try {
        Bench bench(*device, baud);
        printf("%s\n", bench.SlavePath().c_str());
        fflush(stdout);
        fprintf(stderr, "tvemu: %s on %s%s; Ctrl+C ends\n", family->name, bench.SlavePath().c_str(),
                baud ? (" at " + std::to_string(baud) + " baud").c_str() : " at full speed");
        size_t shown = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            timespec wait{0, 100'000'000};
            if (sigtimedwait(&stop, nullptr, &wait) > 0) break;
            if (!verbose) continue;
            const auto journal = bench.Journal();
            for (; shown < journal.size(); ++shown) {
                const JournalEntry& e = journal[shown];
                const double at = std::chrono::duration<double>(e.at - t0).count();
                fprintf(stderr, "%10.3f %s %s\n", at, e.dir == Dir::In ? "<-" : "->", Hex(e.bytes).c_str());
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "tvemu: %s\n", e.what());
        return 1;
    }
    return 0;
}
