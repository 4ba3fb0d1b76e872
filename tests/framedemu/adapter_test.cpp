// A USB adapter pulled between the program and the device: the port itself
// goes away under the driver (its open port hangs up, its path names
// nothing) and comes back under the same path as a new device file, the
// device behind it the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "drivers/common/tcomm.h"
#include "emulators/framed.h"
#include "tests/support/emu_test.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

// What comes back within `limit`, once `count` bytes are in.
std::string Take(TCOMM& port, std::size_t count, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < end) got += port.Read();
    return got;
}

// Waits until the port's path is there again (the bench puts it back on
// its own thread).
bool PathBack(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Adapter, PulledThePortGoesAwayPutBackItIsThereAgainUnderItsPath) {
    framed::Device dev(framed::Fp550());
    Bench bench(dev);
    TCOMM port;
    port.Port = bench.PortPath();
    port.ReadWait = 10ms;
    ASSERT_TRUE(EnsureConnected(port)) << port.LastError();
    const std::string status = framed::RequestFrame(32, 74, "X");
    ASSERT_TRUE(port.Write(status));
    EXPECT_EQ(Take(port, 17, 2000ms).size(), 17u);

    dev.PullAdapter();
    EXPECT_FALSE(dev.AdapterIn());
    EXPECT_FALSE(dev.Plugged());
    // The open port hangs up and its path names nothing.
    EXPECT_EQ(Take(port, 1, 200ms), "");
    EXPECT_TRUE(port.Gone());
    EXPECT_FALSE(std::filesystem::exists(bench.PortPath()));
    EXPECT_FALSE(EnsureConnected(port));
    EXPECT_FALSE(port.Write(status));

    dev.PutAdapterBack();
    ASSERT_TRUE(PathBack(bench.PortPath()));
    ASSERT_TRUE(EnsureConnected(port)) << port.LastError();
    // The same device: it tells the frame it answered before from a new one.
    ASSERT_TRUE(port.Write(framed::RequestFrame(33, 74, "X")));
    EXPECT_EQ(Take(port, 17, 2000ms).size(), 17u);
    EXPECT_EQ(dev.Journal().size(), 2u);
}

// Pulled at a request, once the device carried it out: nothing of its
// answer leaves; put back by itself after a while on the program clock.
TEST(Adapter, PulledAtARequestAndBackByItselfOnTheProgramClock) {
    FrozenClock clock;
    framed::Device dev(framed::Fp550());
    Bench bench(dev);
    TCOMM port;
    port.Port = bench.PortPath();
    port.ReadWait = 10ms;
    ASSERT_TRUE(EnsureConnected(port)) << port.LastError();
    dev.PullAdapterAfter(70, 8s);
    ASSERT_TRUE(port.Write(framed::RequestFrame(32, 70, "+10.00")));
    EXPECT_EQ(Take(port, 1, 300ms), "");
    EXPECT_TRUE(port.Gone());
    // Released, the hung-up terminal leaves the name free for the adapter.
    port.DisConnect();
    EXPECT_EQ(dev.CashInDrawer(), 1000);
    clock.fake->Advance(7s);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(bench.PortPath()));
    clock.fake->Advance(1s);
    ASSERT_TRUE(PathBack(bench.PortPath()));
    EXPECT_TRUE(dev.AdapterIn());
    ASSERT_TRUE(EnsureConnected(port)) << port.LastError();
    ASSERT_TRUE(port.Write(framed::RequestFrame(33, 74, "X")));
    EXPECT_EQ(Take(port, 17, 2000ms).size(), 17u);
}

// Waits until `path` names nothing (the bench hangs the port up on its own
// thread).
bool PathGone(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (!std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Pulled while the driver is idle and put back while it still holds the
// hung-up terminal: that name is taken, so the adapter comes back under
// the next one; once nothing holds the old terminals it comes back under
// the first name again.
TEST(Adapter, BackUnderAnotherNameWhileTheOldTerminalIsHeld) {
    framed::Device dev(framed::Fp550());
    Bench bench(dev);
    EXPECT_EQ(bench.AdapterPath(), bench.PortPath());
    const int held = open(bench.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    dev.PullAdapter();
    ASSERT_TRUE(PathGone(bench.PortPath()));
    dev.PutAdapterBack();
    const std::string next = std::filesystem::path(bench.PortPath()).replace_filename("ttyUSB1").string();
    ASSERT_TRUE(PathBack(next));
    EXPECT_EQ(bench.AdapterPath(), next);
    EXPECT_FALSE(std::filesystem::exists(bench.PortPath()));
    {
        TCOMM port;
        port.Port = bench.AdapterPath();
        port.ReadWait = 10ms;
        ASSERT_TRUE(EnsureConnected(port)) << port.LastError();
        ASSERT_TRUE(port.Write(framed::RequestFrame(32, 74, "X")));
        EXPECT_EQ(Take(port, 17, 2000ms).size(), 17u);
    }
    // Released before the adapter comes back: under its own name as before.
    close(held);
    dev.PullAdapter();
    ASSERT_TRUE(PathGone(next));
    dev.PutAdapterBack();
    ASSERT_TRUE(PathBack(bench.PortPath()));
    EXPECT_EQ(bench.AdapterPath(), bench.PortPath());
    EXPECT_FALSE(std::filesystem::exists(next));
    EXPECT_EQ(dev.Journal().size(), 1u);
}

}  // namespace
}  // namespace tervan::emu::test
