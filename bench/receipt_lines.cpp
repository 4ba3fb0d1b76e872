// What one large receipt costs the road, per line: a receipt of 10,000 and
// one of 80,000 lines (more sizes can be given) go through the road to the
// simulated device, each in a process of its own so that each has its own
// peak memory.  The lines sell articles the device's table holds (500 of
// them, at their price); the device's pause is skipped.
//   time per line      wall time of the road divided by the lines; the
//                      largest receipt's against the smallest's
//   memory per line    growth of the process's peak resident memory while
//                      the receipt went through; per further line, from the
//                      smallest receipt to the largest
// The figures are printed beside their targets.
// Usage: bench_receipt_lines [lines ...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/road.h"
#include "core/text.h"

using namespace tervan;
using namespace tervan::bench;

namespace {

constexpr int kArticles = 500;

long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Figures {
    double seconds = 0;
    long grewKb = 0;
    bool answered = false;
};

// One receipt of `lines` lines through a fresh road; in the calling process.
Figures OneReceipt(const fs::path& root, int lines) {
    Figures out;
    Road road(root, true);
    AddArticles(kArticles);
    {
        std::ofstream text(fs::path(road.exchange) / "PF000001.DAT.tmp", std::ios::binary);
        text << "INF;Kasa 1;Veliki racun\r\n";
        for (int l = 1; l <= lines; ++l) {
            const int a = (l * 7919) % kArticles + 1;
            text << "PRO;" << a << ";Artikal " << a << ";2;" << 1 + l % 3 << ";10.00\r\n";
        }
    }
    fs::rename(fs::path(road.exchange) / "PF000001.DAT.tmp", fs::path(road.exchange) / "PF000001.DAT");
    auto previous = Clock::Set(std::make_shared<NoPauseClock>());
    const long before = ResidentKb();
    const auto t0 = std::chrono::steady_clock::now();
    Drain(road, 1);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.grewKb = PeakKb() - before;
    Clock::Set(previous);
    std::ifstream answer(fs::path(road.exchange) / "Odgovor" / "VF000001.DAT", std::ios::binary);
    std::string a;
    std::getline(answer, a);
    out.answered = a.rfind("PFI;T;", 0) == 0;
    if (!out.answered) std::fprintf(stderr, "%d lines answered: %s\n", lines, a.c_str());
    return out;
}

// The same in a child process: a peak of its own.
Figures InChild(const fs::path& root, int lines) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        const Figures f = OneReceipt(root, lines);
        (void)!write(pipeFd[1], &f, sizeof f);
        _exit(0);
    }
    close(pipeFd[1]);
    Figures f;
    if (read(pipeFd[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
    close(pipeFd[0]);
    waitpid(pid, nullptr, 0);
    fs::remove_all(root);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.size() < 2) sizes = {10000, 80000};
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    SetLogCapture([](const std::string&) {});
    const fs::path root = fs::temp_directory_path() / ("tervan-bench-lines-" + std::to_string(getpid()));

    std::vector<Figures> runs;
    std::printf("one receipt through the road to the simulated device (pause skipped), lines of %d known articles\n",
                kArticles);
    for (int lines : sizes) {
        runs.push_back(InChild(root, lines));
        const Figures& f = runs.back();
        std::printf("  %7d lines: %7.2f s, %6.1f us/line; peak memory grew %7.1f MB, %5.2f KB/line%s\n", lines,
                    f.seconds, 1e6 * f.seconds / lines, f.grewKb / 1024.0, static_cast<double>(f.grewKb) / lines,
                    f.answered ? "" : "  NOT ANSWERED");
    }
    const Figures &small = runs.front(), &large = runs.back();
    const int a = sizes.front(), b = sizes.back();
    const double timeRatio = (large.seconds / b) / (small.seconds / a);
    const double perLineKb = static_cast<double>(large.grewKb - small.grewKb) / (b - a);
    const double at160k = (small.grewKb + perLineKb * (160000 - a)) / 1024.0;
    std::printf("  time per line, %d against %d lines:  %.2fx   (target: at most 1.25x)\n", b, a, timeRatio);
    std::printf("  peak memory per further line:         %.3f KB (target: at most 0.35 KB)\n", perLineKb);
    std::printf("  peak memory of a 160,000-line receipt: %.0f MB (from the two; target: under 90 MB)\n", at160k);
    return small.answered && large.answered ? 0 : 2;
}
