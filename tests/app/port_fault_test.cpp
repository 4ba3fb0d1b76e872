// A device whose port goes away while supervision runs, for a model of each
// family on its emulator: every request is answered with its failure within
// its wait, without STOP; the operator gets one box for the fault, with the
// port's reason on its second line, and the log counts the failures after
// it; the port back under its path carries the next request out, and a new
// fault gets its box again.  A port typed wrong is named with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app_support.h"
#include "app/road_support.h"
#include "app/nadzor.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/message.h"
#include "core/files.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/framed_emu.h"

using namespace tervan;
using namespace tervan::test;
namespace fs = std::filesystem;

namespace {

struct Family {
    const char* model;
    std::function<std::unique_ptr<emu::Protocol>()> device;
    // The first line of the box of a port gone, and of a port that cannot
    // be opened at the start.
    std::string gone;
    std::string cannotOpen;
    // Command words the family answers without the device (a work its
    // device does not carry out): their answer stays as it always is.
    std::vector<std::string> fixed = {};
};
void PrintTo(const Family& m, std::ostream* os) { *os << m.model; }

const std::string kCannotOpen = "COM port se ne mo\xA7" "e otvoriti";

const Family kFamilies[] = {
    // Each family's box names the fault as its answers do.
    {"Galeb_Fp550", [] { return std::make_unique<emu::framed::Device>(emu::framed::Fp550()); }, "(12) " + kCannotOpen,
     "(12) " + kCannotOpen},
    {"Galeb_Gp550", [] { return std::make_unique<emu::framed::Device>(emu::framed::Gp550()); }, kCannotOpen,
     kCannotOpen},
    {"Hcp_P2ds", [] { return std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS()); }, kCannotOpen, kCannotOpen,
     {"IZA", "VRE", "DEP"}},
    {"Telefonia_Bingo", [] { return std::make_unique<emu::BingoEmulator>(); }, kCannotOpen, kCannotOpen,
     {"EKR", "VRE"}},
};

const std::string kCannotOpenText = "COM port se ne moze otvoriti";
const std::string kReceipt = "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n";
const std::string kMissing = " ne postoji: proverite broj porta";

class PortGone : public RoadOnEmulator<Family> {
protected:
    void SetUp() override { OpenRoad(GetParam().device()); }
    void TearDown() override { CloseRoad(); }

    SupervisionSetup Setup(const std::string& port) { return RoadOnEmulator::Setup(GetParam().model, port); }

    // Drops a request and waits, in real time, for its answer.
    std::string Answer(const std::string& name, const std::string& content) {
        WriteFile(ex_ / name, content);
        const fs::path answer = ex_ / "Odgovor" / ("V" + name.substr(1));
        for (int i = 0; i < 500 && !fs::exists(answer); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(answer) ? ReadFile(answer) : "<no answer>";
    }

    fs::path link_ = home_.path() / "ttyUSB0";
};

}  // namespace

TEST_P(PortGone, RequestsAreAnsweredAtOnceAndTheFaultIsToldOnce) {
    fs::create_symlink(bench_->SlavePath(), link_);
    IdleHost host;
    SupervisionEnd end{};
    std::thread run([&] { end = NADZOR(host, Setup(link_.string())); });
    struct Join {
        IdleHost& host;
        std::thread& run;
        ~Join() {
            host.Stop();
            if (run.joinable()) run.join();
        }
    } join{host, run};
    for (int i = 0; i < 500 && !fs::exists(ex_ / "Odgovor"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string first = Answer("PF0001.DAT", kReceipt);
    ASSERT_EQ(first.rfind("PFI;T;", 0), 0u) << first << Log();
    fs::remove(link_);
    const auto start = std::chrono::steady_clock::now();
    // Each request gets its failure in its own shape while supervision
    // goes on; a command says the port cannot be opened, not what the
    // device holds.
    EXPECT_EQ(Answer("PK0002.DAT", "FTS"), "FTS;F;COM port se ne moze otvoriti");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(Answer("PF0003.DAT", kReceipt).rfind("PFI;F;", 0), 0u);
    EXPECT_EQ(Answer("PF0004.DAT", kReceipt).rfind("PFI;F;", 0), 0u);
    // Every other command names the port too (the article table among
    // them, never "empty"), except those whose answer never depends on the
    // device and the cash movement, whose answer has no place for a reason.
    {
        int n = 10;
        for (const char* line : {"ACI;001", "ACS", "ABR;001", "ABS", "ATA", "FTP;1;0;0", "IZP", "IZD",
                                 "IZR;01.01.2026;02.01.2026", "IZA", "EKR;a;b", "FDT", "FPI", "VRE;L", "ROL;1;1"}) {
            const std::string word = std::string(line).substr(0, 3);
            const auto& fixed = GetParam().fixed;
            if (std::find(fixed.begin(), fixed.end(), word) != fixed.end()) continue;
            const std::string answer = Answer("PK00" + std::to_string(n++) + ".DAT", line);
            EXPECT_EQ(answer, word + ";F;" + kCannotOpenText) << line;
        }
        EXPECT_EQ(Answer("PK0030.DAT", "OTF"), "OTF;T");
        EXPECT_EQ(Answer("PK0031.DAT", "DEP;10"), "DEP;F;0;0;0");
    }
    {
        const auto boxes = boxes_->Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_FALSE(boxes[0].wait);
        const std::string expected = GetParam().gone + "\r\nSerijski port " + link_.string() + kMissing;
        EXPECT_EQ(boxes[0].text.rfind(expected, 0), 0u) << boxes[0].text;
    }
    EXPECT_GE(Logged("(ponovljeno, "), 1u);

    // Back under its path: the next request is carried out.
    fs::create_symlink(bench_->SlavePath(), link_);
    EXPECT_EQ(Answer("PF0005.DAT", kReceipt).rfind("PFI;T;", 0), 0u);
    EXPECT_EQ(Logged("Serijski port ponovo otvoren"), 1u);
    // Gone again: a new fault, a new box.
    fs::remove(link_);
    EXPECT_EQ(Answer("PF0006.DAT", kReceipt).rfind("PFI;F;", 0), 0u);
    EXPECT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_TRUE(host.running);

    host.Stop();
    run.join();
    EXPECT_EQ(end, SupervisionEnd::Stopped);
}

TEST_P(PortGone, APortTypedWrongIsNamedWithItsReason) {
    IdleHost host;
    EXPECT_EQ(NADZOR(host, Setup(link_.string())), SupervisionEnd::NotStarted);
    const auto boxes = boxes_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, GetParam().cannotOpen + "\r\nSerijski port " + link_.string() + kMissing +
                                 " i da li je ure\xD0" "aj (USB adapter) priklju\x9F" "en");
}

INSTANTIATE_TEST_SUITE_P(Families, PortGone, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.model); });
