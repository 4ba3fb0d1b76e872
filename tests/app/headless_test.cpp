// The host without a window and the one-copy lock.
#include <gtest/gtest.h>

#include <signal.h>

#include "app/app_support.h"
#include "app/headless.h"
#include "app/lock.h"
#include "base/stop.h"

using namespace tervan;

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
