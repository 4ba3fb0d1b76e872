// The program's road in this process (supervision, the exchange folder, the
// database) with a device of a family that can hold a receipt open, on its
// emulator: supervision runs on a thread of its own, its driver calls a
// hook of the test after each answer it read (on the driver's own thread,
// before it goes on), so that a row can make something happen right after a
// step of the receipt.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app_support.h"
#include "app/process_support.h"
#include "app/road_support.h"
#include "base/stop.h"
#include "core/files.h"
#include "core/registry.h"
#include "receiptstop/families.h"
#include "sqlite/sqcall.h"

namespace tervan::test {

// 50.00 and 100.00, paid 50.00 by card and 100.00 in cash, and the receipt
// the device prints of it.
inline const std::string kStopReceipt = "PRO;001;Hleb;2;1;50.00\r\nPRO;002;Mleko;1;1;100.00\r\nUPL;100;0;50\r\n";
inline const Printed kStopPrinted{{{5000, 1000}, {10000, 1000}}, 5000, 0, 10000};

// Where the paper runs out in a receipt of kStopReceipt: after its first
// sale, after its last sale, as its first payment arrives, or between its
// payments (not on a family whose payments go in one command).
enum class PaperFault { AfterFirstSale, AfterLastSale, AtThePayment, BetweenPayments };
inline std::vector<std::pair<PaperFault, const char*>> PaperFaults(const Family& f) {
    std::vector<std::pair<PaperFault, const char*>> all = {{PaperFault::AfterFirstSale, "PaperOutAfterTheFirstSale"},
                                                           {PaperFault::AfterLastSale, "PaperOutAfterTheLastSale"},
                                                           {PaperFault::AtThePayment, "PaperOutAtThePayment"}};
    if (!f.OnePayment()) all.emplace_back(PaperFault::BetweenPayments, "PaperOutBetweenPayments");
    return all;
}

// Waits, in real time, for `done`; false when 10 s passed.
inline bool WaitReal(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// `Param` has the member `family`.
template <class Param>
class ReceiptRoad : public RoadOnEmulator<Param> {
protected:
    using Base = RoadOnEmulator<Param>;
    const Family& Fam() const { return *this->GetParam().family; }
    emu::Protocol& Dev() { return *this->device_; }

    // The program clock `factor` times as fast as real time.
    void Open(int factor) {
        SetRegistryPlaces({this->home_.path().string(), (this->home_.path() / "config").string(), "", ""});
        this->OpenRoad(Fam().Make());
        this->clock_->SetFactor(factor);
    }
    void TearDown() override {
        SetHook(nullptr);
        StopSupervision();
        ResetStop();
        this->CloseRoad();
        SetRegistryPlaces({});
    }
    // The driver's paper wait, where the model takes it from a setting.
    void SetPaperWait(int seconds) {
        if (!Fam().PaperKey()) return;
        auto key = TRegistry::New(Value(Fam().PaperKey()), Value(true));
        ASSERT_TRUE(key->Status());
        ASSERT_TRUE(key->SetValue(Value(Fam().PaperValue()), Value(std::to_string(seconds))));
        key->Destroy();
    }

    void StartSupervision() {
        host_ = std::make_unique<IdleHost>();
        SupervisionSetup s = this->Setup(Fam().Model(), this->bench_->SlavePath());
        const auto make = s.makeDevice;
        s.makeDevice = [this, make] {
            DriverRef d = make();
            d->SetRx = Value::Block([this](const std::vector<Value>& a) {
                if (!a.empty() && !a[0].Log()) {
                    std::lock_guard<std::mutex> l(hookMutex_);
                    if (hook_) hook_();
                }
                return Value();
            });
            return d;
        };
        run_ = std::thread([this, s] { NADZOR(*host_, s); });
        ASSERT_TRUE(WaitReal([this] { return std::filesystem::exists(this->ex_ / "Odgovor"); }));
    }
    void StopSupervision() {
        if (!run_.joinable()) return;
        host_->Stop();
        run_.join();
    }
    void SetHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> l(hookMutex_);
        hook_ = std::move(hook);
    }

    // The paper runs out at `fault` of the next receipt (`armed` once it has);
    // `then`, when given, runs in the same hook after each answer the driver
    // read, on the driver's thread: what it does falls between two of the
    // driver's exchanges, never while a frame is on its way.
    void ArmPaperOut(PaperFault fault, std::atomic<bool>& armed, std::function<void()> then = nullptr) {
        const Family& f = Fam();
        emu::Protocol& d = Dev();
        if (fault == PaperFault::AtThePayment) {
            f.PaperOutAtPayment(d);
            armed = true;
            if (then) SetHook(std::move(then));
            return;
        }
        SetHook([&f, &d, fault, &armed, then = std::move(then)] {
            if (!armed) {
                const bool now = (fault == PaperFault::AfterFirstSale && f.Done(d, Step::Sale) == 1) ||
                                 (fault == PaperFault::AfterLastSale && f.Done(d, Step::Sale) == 2) ||
                                 (fault == PaperFault::BetweenPayments && f.Done(d, Step::Pay) == 1);
                if (!now) return;
                f.PaperOut(d);
                armed = true;
            }
            if (then) then();
        });
    }

    std::filesystem::path AnswerOf(const std::string& name) const {
        return this->ex_ / "Odgovor" / ("V" + name.substr(1));
    }
    // The answer of request `name`, once it went out and the request left
    // the folder.
    std::string Answer(const std::string& name) {
        if (!WaitReal([&] { return std::filesystem::exists(AnswerOf(name)) && !std::filesystem::exists(this->ex_ / name); }))
            return "<no answer>";
        return ReadFile(AnswerOf(name));
    }
    std::string Note(int number) {
        return SQGET(oSq(), Value("select coalesce(napomena,'') from racun where broj=" + std::to_string(number) + ";"))
            .Str();
    }
    static bool PlainT(const std::string& a) { return a.rfind("PFI;T;", 0) == 0 && a.find(';', 6) == std::string::npos; }

    // Request 1 answered once, from the device: T, the receipt printed once
    // as the request gives it, nothing left open; then a normal receipt.
    void ExpectAnsweredOnceAndTheTillGoesOn(const std::string& name) {
        const Family& f = Fam();
        emu::Protocol& d = Dev();
        const std::string answer = Answer(name);
        EXPECT_TRUE(PlainT(answer)) << answer << this->Log();
        EXPECT_EQ(answer, "PFI;" + Note(1));
        ASSERT_EQ(f.Closed(d).size(), 1u) << this->Log();
        EXPECT_EQ(f.Closed(d)[0], kStopPrinted);
        EXPECT_FALSE(f.Open(d));
        EXPECT_EQ(SQGET(oSq(), Value("select count(*) from file_out;")).Int(), 1);
        // One answer file (the road's own probe of the folder, a dot file,
        // may be there a moment).
        std::vector<std::string> answers = Names(this->ex_ / "Odgovor");
        std::erase_if(answers, [](const std::string& n) { return n.rfind('.', 0) == 0; });
        EXPECT_EQ(answers, std::vector<std::string>{"V" + name.substr(1)});
        WriteFile(this->ex_ / "PF0002.DAT", kStopReceipt);
        EXPECT_TRUE(PlainT(Answer("PF0002.DAT"))) << this->Log();
        ASSERT_EQ(f.Closed(d).size(), 2u);
        EXPECT_EQ(f.Closed(d)[1], kStopPrinted);
        EXPECT_FALSE(f.Open(d));
    }

    std::unique_ptr<IdleHost> host_;
    std::thread run_;
    std::mutex hookMutex_;
    std::function<void()> hook_;
};

}  // namespace tervan::test
