// A device that freezes and wakes with a burst, for every family: while
// frozen it takes in what arrives and sends nothing back; on waking it
// carries out each request once, in order, and its answers leave together.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "drivers/common/tcomm.h"
#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "tests/support/emu_test.h"

namespace tervan::emu::test {
namespace {

using namespace std::chrono_literals;

struct Family {
    const char* name;
    std::function<std::unique_ptr<Line>()> make;
    std::vector<std::string> requests;
    std::function<int(Line&)> sales;  // sales the device carried out
    int expectSales;
};

std::unique_ptr<Line> Framed() {
    auto d = std::make_unique<framed::Device>(framed::Fp550());
    d->AddArticle({2, framed::kTaxLetters[1], 1000, "Hleb"});
    return d;
}

std::unique_ptr<Line> Hcp() {
    auto d = std::make_unique<HcpEmulator>();
    d->AddArticle({5, "HLEB", 1, 5000});
    return d;
}

std::unique_ptr<Line> Bingo() {
    auto d = std::make_unique<BingoEmulator>();
    d->AddArticle({2, "HLEB", 1, 5000});
    return d;
}

std::string HcpSale() { return hcp::Frame(0x30, hcp::Le(5, 4) + hcp::Le(1000, 4)); }
std::string BingoSale() { return bingo::Frame("*l", bingo::Fields("^@@@", {"0", "2", "5000", "1000"})); }

const std::vector<Family>& Families() {
    static const std::vector<Family> families{
        {"framed", Framed,
         // status, open, sale, the same sale frame again (same sequence), another sale
         {framed::RequestFrame(32, 74, "X"), framed::RequestFrame(33, 48, "1;7351,1"),
          framed::RequestFrame(34, 52, "S2"), framed::RequestFrame(34, 52, "S2"), framed::RequestFrame(35, 52, "S2")},
         [](Line& l) { return dynamic_cast<framed::Device&>(l).SalesPrinted(2); }, 2},
        {"hcp", Hcp,
         // a driver asking after a sale that seemed lost, and selling again
         {hcp::Frame(0x38, ""), hcp::Frame(0x38, ""), HcpSale(), hcp::Frame(0x38, ""), HcpSale(), HcpSale()},
         [](Line& l) { return dynamic_cast<HcpEmulator&>(l).Executed(0x30); }, 3},
        {"bingo", Bingo,
         {bingo::Frame("*i", bingo::Fields("*", {"5826"})), bingo::Frame("*t", ""), BingoSale(), BingoSale(),
          std::string(1, bingo::kEnq)},
         [](Line& l) { return dynamic_cast<BingoEmulator&>(l).Executed("*l"); }, 2},
    };
    return families;
}

// Everything the device sends at a time of its own, due now.
std::vector<Unit> DueNow(Line& l) {
    std::vector<Unit> out;
    l.Due(std::chrono::steady_clock::now(), out);
    return out;
}

TEST(DeviceFreeze, SilentWhileFrozenThenEveryRequestOnceInOneBurst) {
    FrozenClock clock;
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.name);
        auto dev = f.make();
        auto twin = f.make();  // the same device, never frozen
        std::vector<Unit> expected;
        for (const std::string& r : f.requests)
            for (Unit& u : Units(*twin, r)) expected.push_back(std::move(u));
        ASSERT_EQ(f.sales(*twin), f.expectSales);

        dev->Freeze();
        EXPECT_TRUE(dev->Frozen());
        for (const std::string& r : f.requests) EXPECT_TRUE(Units(*dev, r).empty());
        EXPECT_TRUE(DueNow(*dev).empty());
        EXPECT_EQ(f.sales(*dev), 0);
        EXPECT_FALSE(dev->Holding());  // nothing comes until a test thaws it

        dev->Thaw();
        EXPECT_FALSE(dev->Frozen());
        EXPECT_TRUE(dev->Holding());
        // Carried out as if each request had just arrived, answered at once.
        EXPECT_EQ(DueNow(*dev), expected);
        EXPECT_EQ(f.sales(*dev), f.expectSales);
        EXPECT_FALSE(dev->Holding());
        EXPECT_TRUE(DueNow(*dev).empty());
    }
}

// Input that arrives after the device woke but before the bench looked
// follows what the device took in while frozen.
TEST(DeviceFreeze, InputAfterWakingFollowsTheFrozenInput) {
    FrozenClock clock;
    const Family& f = Families()[1];
    auto dev = f.make();
    auto twin = f.make();
    std::vector<Unit> expected;
    for (const std::string& r : f.requests)
        for (Unit& u : Units(*twin, r)) expected.push_back(std::move(u));
    dev->Freeze();
    for (std::size_t i = 0; i + 1 < f.requests.size(); ++i) Units(*dev, f.requests[i]);
    dev->Thaw();
    EXPECT_EQ(Units(*dev, f.requests.back()), expected);
    EXPECT_TRUE(DueNow(*dev).empty());
    EXPECT_EQ(f.sales(*dev), f.expectSales);
}

// An answer held back before the freeze stays held while the device is
// frozen, and leaves ahead of the burst.
TEST(DeviceFreeze, AnswerHeldBeforeTheFreezeLeavesFirst) {
    framed::Device dev(framed::Fp550());
    dev.ArmAnswer(74, AnswerFault::Late(0ms));
    EXPECT_TRUE(Units(dev, framed::RequestFrame(40, 74, "X")).empty());
    dev.Freeze();
    EXPECT_TRUE(Units(dev, framed::RequestFrame(41, 90, "1")).empty());
    EXPECT_TRUE(DueNow(dev).empty());
    dev.Thaw();
    const auto out = DueNow(dev);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][3], 74);
    EXPECT_EQ(out[1][3], 90);
}

TEST(DeviceFreeze, PulledCableLosesWhatTheFrozenDeviceTookIn) {
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.name);
        auto dev = f.make();
        dev->Freeze();
        for (const std::string& r : f.requests) Units(*dev, r);
        dev->Unplug();
        dev->Thaw();
        EXPECT_TRUE(DueNow(*dev).empty());
        dev->Plug();
        EXPECT_TRUE(DueNow(*dev).empty());
        EXPECT_EQ(f.sales(*dev), 0);
        // Frozen while the cable is out, the device hears nothing either.
        dev->Unplug();
        dev->Freeze();
        for (const std::string& r : f.requests) Units(*dev, r);
        dev->Plug();
        dev->Thaw();
        EXPECT_TRUE(DueNow(*dev).empty());
        EXPECT_EQ(f.sales(*dev), 0);
    }
}

// Over the line: a device frozen for a while on the program clock wakes by
// itself, and its answers to everything sent meanwhile come back together.
TEST(DeviceFreeze, FreezeForWakesByItselfOnTheProgramClock) {
    FrozenClock clock;
    const Family& f = Families()[1];
    auto twin = f.make();
    std::string expected;
    for (const std::string& r : f.requests)
        for (const Unit& u : Units(*twin, r)) expected += u;

    auto dev = f.make();
    Bench bench(*dev);
    TCOMM port;
    port.Port = bench.SlavePath();
    port.ReadWait = 10ms;
    ASSERT_TRUE(port.Connect());
    dev->FreezeFor(12s);
    for (const std::string& r : f.requests) ASSERT_TRUE(port.Write(r));
    auto take = [&port](std::size_t count, std::chrono::milliseconds limit) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < count && std::chrono::steady_clock::now() < end) got += port.Read();
        return got;
    };
    EXPECT_EQ(take(1, 100ms), "");
    clock.fake->Advance(11s);
    EXPECT_EQ(take(1, 100ms), "");
    EXPECT_TRUE(dev->Frozen());
    EXPECT_EQ(f.sales(*dev), 0);
    clock.fake->Advance(1s);
    EXPECT_FALSE(dev->Frozen());
    EXPECT_EQ(ToHex(take(expected.size(), 2000ms)), ToHex(expected));
    EXPECT_TRUE(bench.WaitIdle(2000ms));
    EXPECT_EQ(f.sales(*dev), f.expectSales);
    // The whole burst was sent at one go.
    std::vector<JournalEntry> sent;
    for (const JournalEntry& e : bench.Journal())
        if (e.dir == Dir::Out) sent.push_back(e);
    ASSERT_FALSE(sent.empty());
    EXPECT_LT(sent.back().at - sent.front().at, 200ms);
}

// Freezes longer than any driver waits (30 s, 70 s, 5 min on the program
// clock) cost no real time: on waking the device carries out what it took
// in, in order, and every answer comes back.
TEST(DeviceFreeze, LongFreezesOnTheProgramClock) {
    FrozenClock clock;
    for (const Family& f : Families()) {
        auto twin = f.make();
        std::string expected;
        for (const std::string& r : f.requests)
            for (const Unit& u : Units(*twin, r)) expected += u;
        for (const std::chrono::milliseconds d : {30000ms, 70000ms, 300000ms}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(d.count()) + " ms");
            auto dev = f.make();
            Bench bench(*dev);
            TCOMM port;
            port.Port = bench.SlavePath();
            port.ReadWait = 5ms;
            ASSERT_TRUE(port.Connect());
            dev->FreezeFor(d);
            for (const std::string& r : f.requests) ASSERT_TRUE(port.Write(r));
            clock.fake->Advance(d - 1ms);
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(port.Read(), "");
            EXPECT_EQ(f.sales(*dev), 0);
            clock.fake->Advance(1ms);
            std::string got;
            const auto end = std::chrono::steady_clock::now() + 2000ms;
            while (got.size() < expected.size() && std::chrono::steady_clock::now() < end) got += port.Read();
            EXPECT_EQ(ToHex(got), ToHex(expected));
            EXPECT_EQ(f.sales(*dev), f.expectSales);
        }
    }
}

}  // namespace
}  // namespace tervan::emu::test
