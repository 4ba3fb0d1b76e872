// The real program started with "/S" for a model on the emulator's
// pseudo-terminal: configured for the TERVAN format, fed exchange files, run
// until the last answer is written and every file has been taken, stopped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/process_support.h"
#include "emulators/bench.h"

namespace tervan::test {

// Runs the program over `files` (name, content) with `model` on the bench's
// terminal; the answers are in home.Exchange() / "Odgovor".
inline void RunOnEmulator(const ProgramHome& home, const emu::Bench& bench, const std::string& model,
                          const std::vector<std::pair<std::string, std::string>>& files, const std::string& lastAnswer) {
    const fs::path ex = home.Exchange();
    fs::create_directories(ex);
    WriteFile(home.Home() / "Postavka.cfg",
              model + ";OEM;LAT;NAZIV;" + bench.SlavePath() + ";19200;TERVAN;" + ex.string() + ";55");
    for (const auto& [name, content] : files) WriteFile(ex / name, content);

    Program tervan(home);
    const fs::path answers = ex / "Odgovor";
    ASSERT_TRUE(WaitFor({ex, answers}, [&] { return fs::exists(answers / lastAnswer) && Names(ex).empty(); },
                        &tervan))
        << home.Log() << ReadFile(home.Home() / "stderr.txt");
    EXPECT_EQ(tervan.Stop(), 0) << home.Log();
}

}  // namespace tervan::test
