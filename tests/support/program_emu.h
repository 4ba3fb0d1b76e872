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

// Request `name` ("PF0001.DAT") was left in flight by the program's end: no
// answer, its file where it lay, and its receipt (the only one stored)
// journalled as opened, without a final note.
inline void ExpectLeftInFlight(const ProgramHome& home, const std::string& name) {
    const fs::path ex = home.Exchange();
    const fs::path answer = ex / "Odgovor" / ("V" + name.substr(1));
    EXPECT_FALSE(fs::exists(answer)) << ReadFile(answer) << home.Log();
    EXPECT_TRUE(fs::exists(ex / name));
    EXPECT_EQ(Rows(home.Home() / "Tervan.db",
                   "select r.broj||'|'||coalesce(r.napomena,'') from racun r join racun_open o on o.broj=r.broj;"),
              std::vector<std::string>{"1|"});
}

// The program started again settles the receipt of request `name` and
// answers it `expected`, taking the request from the folder.
inline void ExpectAnsweredAtTheNextStart(const ProgramHome& home, const std::string& name, const std::string& expected) {
    const fs::path ex = home.Exchange();
    const fs::path answer = ex / "Odgovor" / ("V" + name.substr(1));
    Program again(home);
    ASSERT_TRUE(WaitFor({ex, ex / "Odgovor"}, [&] { return fs::exists(answer) && !fs::exists(ex / name); }, &again))
        << home.Log();
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_EQ(ReadFile(answer), expected) << home.Log();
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
