// A device that has not answered since its port was opened (off, or at
// another speed: a line that stays silent, or brings only noise or NUL
// bytes), for a model of each family on its emulator: supervision's start
// and every request are over within the presence check's bound, answered
// that the device does not answer, and nothing but the family's presence
// question goes out; the operator gets one notice that holds nothing.  The
// device back, the next request is served, and a device that answered once
// keeps the waits of a device that is there.  A device that answers the
// presence question in any way its reading allows is there.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include "app/nadzor.h"
#include "app/road_support.h"
#include "base/stop.h"
#include "drivers/common/dispatcher.h"
#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "sqlite/sqcall.h"
#include "support/waiting.h"

using namespace tervan;
using namespace tervan::test;
using namespace std::chrono_literals;

namespace {

// The length of the presence question the bytes begin with, 0 when they
// begin with anything else.
using Question = std::function<size_t(std::string_view)>;

// A framed request of command `cmd` with data `data` (its sequence number
// and checksum as they come): 01 LEN SEQ CMD data 05 BCC 03.
Question FramedQuestion(int cmd, std::string data) {
    return [cmd, data](std::string_view b) -> size_t {
        if (b.size() < 10 || static_cast<unsigned char>(b[0]) != 0x01) return 0;
        const size_t length = static_cast<unsigned char>(b[1]) - 26u;
        if (length < 10 || b.size() < length || static_cast<unsigned char>(b[3]) != cmd) return 0;
        return b.substr(4, length - 10) == data ? length : 0;
    };
}
// A request of fixed bytes.
Question FixedQuestion(std::string bytes) {
    return [bytes](std::string_view b) -> size_t { return b.substr(0, bytes.size()) == bytes ? bytes.size() : 0; };
}
// How many presence questions `bytes` are; -1 when they hold anything else.
int Questions(const Question& question, std::string_view bytes) {
    int n = 0;
    while (!bytes.empty()) {
        const size_t length = question(bytes);
        if (length == 0) return -1;
        bytes.remove_prefix(length);
        ++n;
    }
    return n;
}

// A way the device may answer its presence question, armed on it.
struct Reading {
    const char* what;
    std::function<void(emu::Protocol&)> arm;
};

struct Away;
struct AbsentFamily {
    const char* model;
    std::function<std::unique_ptr<emu::Protocol>()> device;
    Question presence;
    // Bytes that on their own answer the presence question, or lengthen
    // its wait (the HCP's 06h, a framed NAK or SYN).
    std::string answering;
    // Every way the device may answer the presence question.
    std::vector<Reading> readings;
    // The receipts the device closed.
    std::function<size_t(emu::Protocol&)> closed;
    // The paper out (true) or back (false), lasting.
    std::function<void(emu::Protocol&, bool)> paper;
    const Away* away = nullptr;  // how the device is away, in the cases of one way
};

void FramedPaper(emu::Protocol& p, bool out) { dynamic_cast<emu::framed::Device&>(p).SetPaperOut(out); }

// A case prints as its model.
void PrintTo(const AbsentFamily& f, std::ostream* os) { *os << f.model; }

template <class D>
D& As(emu::Protocol& p) {
    return dynamic_cast<D&>(p);
}

// A framed model whose presence question is command `cmd`: answered, with
// a NAK, or after SYN bytes while the device is busy past the check's bound.
AbsentFamily FramedFamily(const char* model, emu::framed::Profile (*profile)(), int cmd, std::string data) {
    using D = emu::framed::Device;
    return {model,
            [profile] { return std::make_unique<D>(profile()); },
            FramedQuestion(cmd, std::move(data)),
            "\x15\x16",
            {{"its answer", [](emu::Protocol&) {}},
             {"a NAK", [cmd](emu::Protocol& p) { As<D>(p).ArmNak(cmd); }},
             {"SYN while it is busy past the bound",
              [cmd](emu::Protocol& p) { As<D>(p).ArmBusy(cmd, DispatchingDriver::kPresenceLimit + 3s); }}},
            [](emu::Protocol& p) { return As<D>(p).Receipts().size(); },
            FramedPaper};
}

const AbsentFamily kAbsentFamilies[] = {
    FramedFamily("Galeb_Fp550", emu::framed::Fp550, 74, "X"),
    FramedFamily("Galeb_Gp550", emu::framed::Gp550, 74, "X"),
    FramedFamily("IntRaster_Dp25", emu::framed::Dp25, 45, ""),
    FramedFamily("IntRaster_Fp600", emu::framed::Fp600, 74, "X"),
    FramedFamily("Geneko_Fp200", emu::framed::Fp200, 74, "X"),
    {"Hcp_P2ds",
     [] { return std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS()); },
     FixedQuestion(std::string("\x02\x01\x65\x00\x66", 5)),
     "\x06",
     {{"06h and a reply frame", [](emu::Protocol&) {}},
      {"06h alone", [](emu::Protocol& p) { As<emu::HcpEmulator>(p).ArmAnswer(0x65, emu::AnswerFault::Lost, 1000); }}},
     [](emu::Protocol& p) { return As<emu::HcpEmulator>(p).Receipts().size(); },
     [](emu::Protocol& p, bool out) { As<emu::HcpEmulator>(p).SetPaperOut(out); }},
    // The clock asked as "ADMIN": the log-in goes first.
    {"Telefonia_Bingo",
     [] { return std::make_unique<emu::BingoEmulator>(); },
     FixedQuestion("\x1BP*i7351\nB6\x1B\\"),
     "",
     {{"its clock", [](emu::Protocol&) {}}},
     [](emu::Protocol& p) { return As<emu::BingoEmulator>(p).Receipts().size(); },
     [](emu::Protocol& p, bool out) { As<emu::BingoEmulator>(p).PaperOut(out ? 1000000 : 0); }},
};

// Noise as a line at another speed brings it: bytes of every kind, among
// them those the families give a meaning of their own (the starts of their
// frames, ESC), but none of those that on their own answer the family's
// presence question (`answering`): a line that brings one is a device that
// answers, as the device's own reading has it.
std::string Noise(const std::string& answering) {
    std::mt19937 random(60);
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>(random() & 0xFF);
    bytes += "\x01\x02\x16\x06\x15\x1B";
    std::erase_if(bytes, [&](char c) { return answering.find(c) != std::string::npos; });
    return bytes;
}

// How the device is away, and how it comes back.
struct Away {
    const char* what;
    const char* name;  // in the case's name
    std::function<void(emu::Line&, const AbsentFamily&)> begin;
    std::function<void(emu::Line&)> end;
};
const Away kAway[] = {
    {"a silent line", "Silent", [](emu::Line& l, const AbsentFamily&) { l.Unplug(); }, [](emu::Line& l) { l.Plug(); }},
    {"a line of noise", "Noise",
     [](emu::Line& l, const AbsentFamily& f) {
         l.PowerCycleFor(24h);
         l.Babble(Noise(f.answering), 20ms);
     },
     [](emu::Line& l) {
         l.StopBabble();
         l.PowerCycle();
     }},
    {"a line of NUL bytes", "Nul",
     [](emu::Line& l, const AbsentFamily&) {
         l.PowerCycleFor(24h);
         l.Babble(std::string(1, '\0'), 20ms);
     },
     [](emu::Line& l) {
         l.StopBabble();
         l.PowerCycle();
     }},
};

// Each family with each way of being away.
std::vector<AbsentFamily> AwayCases() {
    std::vector<AbsentFamily> out;
    for (const AbsentFamily& f : kAbsentFamilies)
        for (const Away& a : kAway) {
            out.push_back(f);
            out.back().away = &a;
        }
    return out;
}

const std::string kAbsentReceipt = "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n";
// The presence check's bound, with a read of the line and the scheduling
// of a loaded machine on a program clock four times as fast as real time
// (the Bingo's reads of a line of noise take 200 ms of real time).
const Millis kBound = DispatchingDriver::kPresenceLimit + 2s;

class DeviceAbsent : public RoadOnEmulator<AbsentFamily> {
protected:
    void SetUp() override {
        OpenRoad(GetParam().device());
        clock_->SetFactor(4);
        line_ = dynamic_cast<emu::Line*>(device_.get());
        ASSERT_TRUE(line_);
    }
    void TearDown() override {
        if (driver_) {
            driver_->Close();
            driver_->Destroy();
        }
        driver_.reset();
        CloseRoad();
    }
    // A new device object on the bench, its port open.
    void OpenDriver() {
        if (driver_) {
            driver_->Close();
            driver_->Destroy();
        }
        driver_ = Drivers().Create(GetParam().model, Value(bench_->SlavePath()), Value(19200), Value(false),
                                   Value("NAZIV"));
        ASSERT_TRUE(driver_);
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
    }
    // `run`, with the time it took on the program clock.
    std::string Timed(const std::function<std::string()>& run, Millis& took) {
        const MonoTime start = Clock::Get().Mono();
        std::string answer = run();
        took = std::chrono::duration_cast<Millis>(Clock::Get().Mono() - start);
        return answer;
    }
    std::string Exec(const std::string& kind, const std::string& text) { return driver_->Exec(Value(++trs_), kind, text); }
    int64_t Count(const std::string& sql) { return SQGET(oSq(), Value(sql)).Int(); }

    emu::Line* line_ = nullptr;
    DriverRef driver_;
    long long trs_ = 0;
};

// The cases of one way of being away.
class DeviceAway : public DeviceAbsent {};

}  // namespace

TEST_P(DeviceAway, EveryRequestIsAnsweredWithinThePresenceCheck) {
    {
        const Away& away = *GetParam().away;
        SCOPED_TRACE(away.what);
        OpenDriver();
        away.begin(*line_, GetParam());
        bench_->ClearJournal();
        boxes_->Clear();
        const size_t receipts = static_cast<size_t>(Count("select count(*) from racun;"));

        Millis took{};
        Timed(
            [&] {
                SettleAtStart(*driver_);
                return std::string();
            },
            took);
        EXPECT_LE(took.count(), kBound.count()) << "the start";
        EXPECT_EQ(Timed([&] { return Exec("F", kAbsentReceipt); }, took),
                  "PFI;F;Uredjaj se ne odaziva, fiskalni isecak nije zapocet");
        EXPECT_LE(took.count(), kBound.count()) << "the receipt";
        EXPECT_EQ(Timed([&] { return Exec("K", "IZD"); }, took), "IZD;F;Uredjaj se ne odaziva");
        EXPECT_LE(took.count(), kBound.count()) << "the daily report";

        // Nothing but the presence question went out, once for the start
        // and once for each request; nothing was stored as started.
        EXPECT_EQ(Questions(GetParam().presence, bench_->Written()), 3) << Log();
        EXPECT_EQ(static_cast<size_t>(Count("select count(*) from racun;")), receipts);
        EXPECT_EQ(Count("select count(*) from izv_open;"), 0);
        // One notice for it all, which holds nothing; the log counts the rest.
        const auto boxes = boxes_->Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_FALSE(boxes[0].wait);
        EXPECT_NE(boxes[0].text.find("\r\nOd otvaranja porta ure\xD0" "aj nije odgovorio"), std::string::npos)
            << boxes[0].text;

        // Back: the next request is served, and the notice goes.
        away.end(*line_);
        const std::string served = Exec("F", kAbsentReceipt);
        EXPECT_EQ(served.rfind("PFI;T;", 0), 0u) << served << Log();
        const auto withdrawn = boxes_->Withdrawn();
        EXPECT_NE(std::find(withdrawn.begin(), withdrawn.end(), boxes[0].notice), withdrawn.end());
    }
}

// A device that answers its presence question in any way its reading
// allows (an acknowledgement alone, a refusal, SYN while it is busy) is
// there: the first request after its port was opened is carried out, and
// after supervision's start too; no notice is shown.
TEST_P(DeviceAbsent, EveryAnswerToThePresenceQuestionTellsADeviceThere) {
    for (const Reading& r : GetParam().readings) {
        SCOPED_TRACE(r.what);
        for (const bool start : {false, true}) {
            SCOPED_TRACE(start ? "after supervision's start" : "the first request");
            OpenDriver();
            r.arm(*device_);
            boxes_->Clear();
            if (start) SettleAtStart(*driver_);
            const size_t closed = GetParam().closed(*device_);
            const std::string answer = Exec("F", kAbsentReceipt);
            EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer << Log();
            EXPECT_EQ(GetParam().closed(*device_), closed + 1);
            EXPECT_EQ(boxes_->Boxes().size(), 0u) << Log();
        }
    }
}

// A device that answered since its port was opened and then falls silent
// is waited for as before: the request's own question goes out, not a
// presence check (the wait is cut short here by the program's end).
TEST_P(DeviceAbsent, ADeviceThatAnsweredKeepsItsWaits) {
    OpenDriver();
    ASSERT_EQ(Exec("K", "FPI").rfind("FPI;T;", 0), 0u) << Log();
    line_->Unplug();
    bench_->ClearJournal();
    std::string written;
    RunThen([&] { return Exec("K", "FTS"); }, 300ms,
            [&] {
                written = bench_->Written();
                RequestStop();
            });
    ResetStop();
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(Questions(GetParam().presence, written), -1) << written;
}

// A device that answers supervision's start with its paper out is there:
// the operator is told what the device said, never that it does not
// answer, and the paper back, the next receipt is printed.
TEST_P(DeviceAbsent, PaperOutAtTheStartIsToldAsItselfNotAsSilence) {
    GetParam().paper(*device_, true);
    OpenDriver();
    boxes_->Clear();
    SettleAtStart(*driver_);
    const auto told = boxes_->Boxes();
    for (const Box& b : told) {
        EXPECT_EQ(b.text.find("Od otvaranja porta"), std::string::npos) << b.text;
        EXPECT_NE(b.text.find("papir"), std::string::npos) << b.text;
        EXPECT_FALSE(b.wait);
    }
    EXPECT_EQ(Logged("neuspelih poku\xE7" "aja"), 0u) << Log();

    GetParam().paper(*device_, false);
    const std::string served = Exec("F", kAbsentReceipt);
    EXPECT_EQ(served.rfind("PFI;T;", 0), 0u) << served << Log();
    // The notice of the paper goes once the paper is back.
    const auto withdrawn = boxes_->Withdrawn();
    for (const Box& b : told) EXPECT_NE(std::find(withdrawn.begin(), withdrawn.end(), b.notice), withdrawn.end());
    for (const Box& b : boxes_->Boxes()) EXPECT_EQ(b.text.find("Od otvaranja porta"), std::string::npos) << b.text;
    EXPECT_EQ(Logged("neuspelih poku\xE7" "aja"), 0u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Families, DeviceAbsent, ::testing::ValuesIn(kAbsentFamilies),
                         [](const auto& info) { return std::string(info.param.model); });
INSTANTIATE_TEST_SUITE_P(Families, DeviceAway, ::testing::ValuesIn(AwayCases()),
                         [](const auto& info) { return std::string(info.param.model) + "_" + info.param.away->name; });
