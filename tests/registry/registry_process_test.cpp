// Several processes writing the same store at the same moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "registry_fixture.h"

using namespace tervan;

// Forks four writers that inherit the fixture's places, holds them at a pipe until all exist, and
// lets them write overlapping keys and values in one store. The parent waits for every child
// before it counts and reads back the results, so it sees the finished store.
TEST_F(RegistryTest, ProcessesWritingTheSameStoreAtOnce) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Shared";
    constexpr int kProcesses = 4;
    constexpr int kRounds = 25;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // End of file comes only when every write end is closed, so a child keeping its own
            // copy would wait forever.
            close(gate[1]);
            char go;
            if (read(gate[0], &go, 1) != 0) _exit(3);  // all start when the gate closes
            int failures = 0;
            for (int i = 0; i < kRounds; ++i) {
                const std::string mine = "p" + std::to_string(p) + "_" + std::to_string(i);
                // Everyone makes the same new keys and writes the same value too.
                auto r = TRegistry::New(key + "\\Round" + std::to_string(i) + "\\" + mine, true);
                failures += !r->Status();
                failures += !r->SetValue("v", Value(i));
                failures += REGWRITEENTRY(key, mine, Value(mine)) != Value(true);
                failures += REGWRITEENTRY(key, "Common", Value(mine)) != Value(true);
            }
            // _exit skips the fixture's TearDown, which would delete the folder the other
            // processes still use.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Nothing is ever written to the pipe; this close is what lets the children go.
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }

    auto shared = TRegistry::New(key);
    ASSERT_TRUE(shared->Status());
    // 4 * 25 = 100 values of their own, plus "Common", which all write and which counts once.
    EXPECT_EQ(shared->Values(), kProcesses * kRounds + 1);
    EXPECT_EQ(shared->SubKeys(), kRounds);
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kRounds; ++i) {
            const std::string mine = "p" + std::to_string(p) + "_" + std::to_string(i);
            EXPECT_EQ(shared->GetValue(mine), Value(mine));
            EXPECT_EQ(REGREADENTRY(key + "\\Round" + std::to_string(i) + "\\" + mine, "v"), Value(i));
        }
    // One subkey from each process: p0_0 to p3_0.
    EXPECT_EQ(TRegistry::New(key + "\\Round0")->SubKeys(), kProcesses);
    EXPECT_EQ(Sql(UserRegistryFile(), "PRAGMA integrity_check"), "ok");
}
