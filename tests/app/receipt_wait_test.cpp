// The program without a window (supervision, the exchange road) with a model
// of each family on its emulator, the paper running out at each step of a
// receipt after its first sale: the business program gets no F for a sale
// the device will close.  The request is not answered while the receipt
// waits (later requests wait behind it); its answer T goes out once the
// paper is back.  Asked to end meanwhile (SIGTERM), the program stops
// within seconds and leaves the request unanswered where it lies, journalled;
// the next start finishes the receipt from the device and answers it T.
#include <gtest/gtest.h>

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
#include "base/stop.h"
#include "core/files.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/common/loader.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/framed_emu.h"

using namespace tervan;
using namespace tervan::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A step of the receipt after its first sale, and how the device's paper
// runs out there (for good, until it is put back).
struct Step {
    const char* name;
    std::function<void(emu::Protocol&)> paperOut;
};

struct WaitFamily {
    const char* model;
    std::function<std::unique_ptr<emu::Protocol>()> device;
    // The driver setting of the paper wait (seconds).
    const char* key;
    const char* value;
    std::vector<Step> steps;
    std::function<void(emu::Protocol&)> paperBack;
    // A receipt the device closed (by its place, from 0): its lines and total.
    std::function<std::pair<size_t, int64_t>(emu::Protocol&, size_t)> closedAt;
    std::function<size_t(emu::Protocol&)> closed;
};
void PrintTo(const WaitFamily& m, std::ostream* os) { *os << m.model; }

namespace fe = emu::framed;

fe::Device& FramedDevice(emu::Protocol& p) { return dynamic_cast<fe::Device&>(p); }
emu::HcpEmulator& Hcp(emu::Protocol& p) { return dynamic_cast<emu::HcpEmulator&>(p); }
emu::BingoEmulator& Bingo(emu::Protocol& p) { return dynamic_cast<emu::BingoEmulator&>(p); }

const WaitFamily kWaitFamilies[] = {
    {"Galeb_Fp550",
     [] { return std::make_unique<fe::Device>(fe::Fp550()); },
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Galeb",
     "CekanjePapira",
     {{"second sale", [](emu::Protocol& p) { FramedDevice(p).ArmPassing(52, fe::Condition::PaperOut(), 1h, 1); }},
      {"payment", [](emu::Protocol& p) { FramedDevice(p).ArmPassing(53, fe::Condition::PaperOut(), 1h, 0); }},
      {"close", [](emu::Protocol& p) { FramedDevice(p).ArmPassing(56, fe::Condition::PaperOut(), 1h, 0); }}},
     [](emu::Protocol& p) { FramedDevice(p).ClearArmed(); },
     [](emu::Protocol& p, size_t i) {
         const fe::Receipt r = FramedDevice(p).Receipts().at(i);
         return std::make_pair(r.lines.size(), static_cast<int64_t>(r.Total()));
     },
     [](emu::Protocol& p) { return FramedDevice(p).Receipts().size(); }},
    {"Hcp_P2ds",
     [] { return std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS()); },
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Colvane",
     "CekanjePapira",
     {{"second sale", [](emu::Protocol& p) { Hcp(p).ArmPassing(0x30, 0xDA, 1h, 1); }},
      {"payment", [](emu::Protocol& p) { Hcp(p).ArmPassing(0x33, 0xDA, 1h, 0); }}},
     [](emu::Protocol& p) { Hcp(p).ClearConditions(); },
     [](emu::Protocol& p, size_t i) {
         const emu::HcpReceipt r = Hcp(p).Receipts().at(i);
         return std::make_pair(r.lines.size(), static_cast<int64_t>(r.total));
     },
     [](emu::Protocol& p) { return Hcp(p).Receipts().size(); }},
    {"Telefonia_Bingo",
     [] { return std::make_unique<emu::BingoEmulator>(); },
     kBingoSettingsKey,
     "PaperWait",
     {{"second sale", [](emu::Protocol& p) { Bingo(p).ArmPassing("*l", 12, 1h, 1); }},
      {"payment", [](emu::Protocol& p) { Bingo(p).ArmPassing("*e", 12, 1h, 0); }}},
     [](emu::Protocol& p) { Bingo(p).ClearConditions(); },
     [](emu::Protocol& p, size_t i) {
         const emu::BingoReceipt r = Bingo(p).Receipts().at(i);
         return std::make_pair(r.lines.size(), static_cast<int64_t>(r.total));
     },
     [](emu::Protocol& p) { return Bingo(p).Receipts().size(); }},
};

// 45.50 + 2 x 100.00, paid in cash.
const std::string kWaitReceipt = "PRO;001;Hleb;2;1;45.50\r\nPRO;002;Mleko;1;2;100.00\r\nUPL;300;0;0\r\n";

class ReceiptWait : public RoadOnEmulator<WaitFamily> {
protected:
    void SetUp() override {
        // The paper wait of the family's driver: 1 s.
        SetRegistryPlaces({home_.path().string(), (home_.path() / "config").string(), "", ""});
        auto key = TRegistry::New(Value(GetParam().key), Value(true));
        ASSERT_TRUE(key->Status());
        ASSERT_TRUE(key->SetValue(Value(GetParam().value), Value("1")));
        key->Destroy();
        OpenRoad(GetParam().device());
    }
    void TearDown() override {
        StopSupervision();
        ResetStop();
        CloseRoad();
        SetRegistryPlaces({});
    }

    // Starts supervision on a thread of its own.
    void StartSupervision() {
        host_ = std::make_unique<IdleHost>();
        run_ = std::thread([this, s = Setup(GetParam().model, bench_->SlavePath())] { NADZOR(*host_, s); });
        for (int i = 0; i < 500 && !fs::exists(ex_ / "Odgovor"); ++i) std::this_thread::sleep_for(10ms);
    }
    void StopSupervision() {
        if (!run_.joinable()) return;
        host_->Stop();
        run_.join();
    }

    fs::path AnswerOf(const std::string& name) const { return ex_ / "Odgovor" / ("V" + name.substr(1)); }
    // Waits, in real time, for the answer to `name`.
    std::string Answer(const std::string& name, std::chrono::seconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(AnswerOf(name)) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(20ms);
        return fs::exists(AnswerOf(name)) ? ReadFile(AnswerOf(name)) : "<no answer>";
    }
    // Waits, in real time, until the log says that receipt `number` waits.
    bool Waiting(int number) {
        const std::string waits = "Ra\x9F" "un " + std::to_string(number) + " \x9F" "eka: ";
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> l(logMutex_);
                for (const std::string& line : log_)
                    if (line.find(waits) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::string Note(int number) {
        return SQGET(oSq(), Value("select coalesce(napomena,'') from racun where broj=" + std::to_string(number) + ";"))
            .Str();
    }
    // The device's receipt `closed` (counted from 1) printed whole, and no
    // other after it (`more`: the receipt of a request behind it may have
    // closed too by now).
    void ExpectClosedWhole(size_t closed, bool more = false) {
        emu::Protocol& d = *device_;
        if (more) {
            ASSERT_GE(GetParam().closed(d), closed);
            ASSERT_LE(GetParam().closed(d), closed + 1);
        } else {
            ASSERT_EQ(GetParam().closed(d), closed);
        }
        const auto [lines, total] = GetParam().closedAt(d, closed - 1);
        EXPECT_EQ(lines, 2u);
        EXPECT_EQ(total, 24550);
    }

    std::unique_ptr<IdleHost> host_;
    std::thread run_;
};

}  // namespace

TEST_P(ReceiptWait, AnOutlastedPaperWaitOrTheProgramsEndNeverAnswersFForASaleTheDeviceWillClose) {
    const WaitFamily& f = GetParam();
    StartSupervision();
    int number = 0, file = 0;
    const auto name = [&file] { return "PF" + std::string(file < 10 ? "000" : "00") + std::to_string(file) + ".DAT"; };
    // The articles go into the device with a first receipt.
    ++file;
    WriteFile(ex_ / name(), kWaitReceipt);
    ASSERT_EQ(Answer(name()), "PFI;T;" + std::to_string(++number)) << Log();
    size_t closed = f.closed(*device_);
    for (const Step& s : f.steps) {
        SCOPED_TRACE(s.name);
        // Outlasting the paper wait (1 s): no answer while it waits, the
        // request behind it waits too; T once the paper is back.
        s.paperOut(*device_);
        ++file;
        const std::string waiting = name();
        WriteFile(ex_ / waiting, kWaitReceipt);
        ASSERT_TRUE(Waiting(++number)) << Log();
        ++file;
        const std::string behind = name();
        WriteFile(ex_ / behind, kWaitReceipt);
        std::this_thread::sleep_for(300ms);  // longer than the paper wait on the program clock
        EXPECT_FALSE(fs::exists(AnswerOf(waiting)));
        EXPECT_FALSE(fs::exists(AnswerOf(behind)));
        f.paperBack(*device_);
        EXPECT_EQ(Answer(waiting), "PFI;T;" + std::to_string(number)) << Log();
        ExpectClosedWhole(++closed, true);
        EXPECT_EQ(Answer(behind), "PFI;T;" + std::to_string(++number)) << Log();
        ExpectClosedWhole(++closed);
        for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << b.text;

        // The program asked to end while the receipt waits: it ends within
        // seconds, the request unanswered where it lies, its receipt open
        // on the device with no final note.
        s.paperOut(*device_);
        ++file;
        const std::string cut = name();
        WriteFile(ex_ / cut, kWaitReceipt);
        ASSERT_TRUE(Waiting(++number)) << Log();
        const auto asked = std::chrono::steady_clock::now();
        RequestStop();
        run_.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
        EXPECT_FALSE(fs::exists(AnswerOf(cut)));
        EXPECT_TRUE(fs::exists(ex_ / cut));
        EXPECT_EQ(Note(number), "");
        EXPECT_EQ(f.closed(*device_), closed);
        // The next start, the paper back: the receipt is finished with its
        // own lines, and the request answered T.
        ResetStop();
        f.paperBack(*device_);
        StartSupervision();
        EXPECT_EQ(Answer(cut), "PFI;T;" + std::to_string(number)) << Log();
        ExpectClosedWhole(++closed);
        EXPECT_FALSE(fs::exists(ex_ / cut));
    }
    StopSupervision();
}

INSTANTIATE_TEST_SUITE_P(Families, ReceiptWait, ::testing::ValuesIn(kWaitFamilies),
                         [](const auto& info) { return std::string(info.param.model); });
