// The real program started with "/S" for a model on the emulator's
// pseudo-terminal: configured for the TERVAN format, fed exchange files, run
// until the last answer is written and every file has been taken, stopped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/process_support.h"
#include "emulators/bench.h"

namespace tervan::test {

// Configures the program for `model` on the bench's terminal at `speed`, in
// the TERVAN format; makes the exchange folder and returns it.
inline fs::path ConfigureOn(const ProgramHome& home, const emu::Bench& bench, const std::string& model,
                            int speed = 19200) {
    const fs::path ex = home.Exchange();
    fs::create_directories(ex);
    WriteFile(home.Home() / "Postavka.cfg", model + ";OEM;LAT;NAZIV;" + bench.SlavePath() + ";" +
                                                std::to_string(speed) + ";TERVAN;" + ex.string() + ";55");
    return ex;
}

// Sends SIGTERM: the program ends cleanly within 15 s, whatever it waits for.
inline void ExpectQuickStop(Program& tervan, const ProgramHome& home) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tervan.Stop(), 0) << home.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// Runs the program over `files` (name, content) with `model` on the bench's
// terminal; the answers are in home.Exchange() / "Odgovor".
inline void RunOnEmulator(const ProgramHome& home, const emu::Bench& bench, const std::string& model,
                          const std::vector<std::pair<std::string, std::string>>& files, const std::string& lastAnswer) {
    const fs::path ex = ConfigureOn(home, bench, model);
    for (const auto& [name, content] : files) WriteFile(ex / name, content);

    Program tervan(home);
    const fs::path answers = ex / "Odgovor";
    ASSERT_TRUE(WaitFor({ex, answers}, [&] { return fs::exists(answers / lastAnswer) && Names(ex).empty(); },
                        &tervan))
        << home.Log() << ReadFile(home.Home() / "stderr.txt");
    EXPECT_EQ(tervan.Stop(), 0) << home.Log();
}

}  // namespace tervan::test
