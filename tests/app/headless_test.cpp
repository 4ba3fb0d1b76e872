// The host without a window and the one-copy lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include "app/app_support.h"
#include "support/other_user.h"
#include "app/headless.h"
#include "app/lock.h"
#include "base/stop.h"

using namespace tervan;
namespace fs = std::filesystem;

TEST(Headless, TermAndIntEndSupervision) {
    SignalHost host;
    host.Start();
    EXPECT_FALSE(host.WaitEvent(Millis(0)));  // nothing pending
    EXPECT_TRUE(host.Running());
    for (int sig : {SIGTERM, SIGINT}) {
        host.Start();
        ASSERT_EQ(raise(sig), 0);  // blocked: stays pending until read
        EXPECT_TRUE(host.WaitEvent(Millis(1000)));
        EXPECT_FALSE(host.Running());
        EXPECT_EQ(host.Signal(), sig);
        // Every wait of the program is asked to give up as well.
        EXPECT_TRUE(StopRequested());
        ResetStop();
    }
}

TEST(Headless, SecondLockOnTheSameFileIsRefused) {
    test::TempDir tmp;
    const std::string file = (tmp.path() / "Tervan.lock").string();
    {
        InstanceLock first, second;
        ASSERT_TRUE(first.Acquire(file));
        EXPECT_FALSE(second.Acquire(file));
        EXPECT_TRUE(second.Busy());
    }
    InstanceLock again;  // released with its holder
    EXPECT_TRUE(again.Acquire(file));
    InstanceLock nowhere;
    EXPECT_FALSE(nowhere.Acquire((tmp.path() / "nema" / "Tervan.lock").string()));
    EXPECT_FALSE(nowhere.Busy());
    EXPECT_FALSE(nowhere.Error().empty());
}

// Only those who may write a folder can open its lock file, so nobody else
// can take the lock first and keep the program from starting: in a folder
// others may read but not write, the file is the owner's alone (an older
// file open to all is closed when the lock is taken); in a folder its group
// may write, the group's too.  Who cannot write the folder cannot make the
// file either.  So for the program folder's lock and the exchange folder's.
TEST(Headless, LockFilesOpenOnlyToWritersOfTheirFolder) {
    if (*test::NoOtherUser()) GTEST_SKIP() << test::NoOtherUser();
    test::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path folder = tmp / "folder";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);  // 0755
    const fs::path program = folder / "Tervan.lock", exchange = folder / InstanceLock::kFolderLock;
    const auto opens = [](const fs::path& file, int flags) {
        return test::AsOtherUser([&] {
            const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0666);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    };
    EXPECT_FALSE(opens(exchange, O_RDONLY | O_CREAT));
    test::WriteFile(program, "1\n");
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);  // 0644, as an older version left it
    {
        InstanceLock a, b;
        ASSERT_TRUE(a.Acquire(program.string()));
        ASSERT_TRUE(b.AcquireFolder(Folder::Open(folder.string())));
        EXPECT_FALSE(opens(program, O_RDONLY));
        EXPECT_FALSE(opens(exchange, O_RDONLY));
    }
    EXPECT_EQ(fs::status(program).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(test::ShareWithOtherGroup(folder));
    InstanceLock a, b;
    ASSERT_TRUE(a.Acquire(program.string()));
    ASSERT_TRUE(b.AcquireFolder(Folder::Open(folder.string())));
    EXPECT_TRUE(opens(program, O_RDONLY));
    EXPECT_TRUE(opens(exchange, O_RDONLY));
    struct stat st {};
    ASSERT_EQ(::stat(exchange.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, test::kOtherGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}
