// Supervision stopped and started again in one process (the main window's
// STOP and START): what the road knew at STOP that the file log did not hold
// yet (an answer handed over whose record was refused, an answer the log
// refused, a finish not recorded, an input set aside for the archive) is
// still settled in the next run, once, and nothing is handed over twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/process_support.h"
#include "app/config.h"
#include "app/nadzor.h"
#include "app/startup.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/message.h"
#include "core/files.h"
#include "core/folder.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/exchange.h"
#include "store/store.h"

namespace tervan::test {
namespace {

namespace fs = std::filesystem;

// Supervision's host for a fixed number of scans: each wait is idle and
// takes its whole limit on the fake clock.
class ScansHost : public SupervisionHost {
public:
    explicit ScansHost(FakeClock& clock, const size_t& scans, size_t until)
        : clock_(clock), scans_(scans), until_(until) {}
    bool Running() override { return running_ && scans_ < until_; }
    void Stop() override { running_ = false; }
    bool WaitEvent(Millis limit) override {
        clock_.Advance(limit);
        return false;
    }

private:
    FakeClock& clock_;
    const size_t& scans_;
    size_t until_;
    bool running_ = true;
};

class RoadRuns : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<FakeClock>();
        prevClock_ = Clock::Set(clock_);
        prevApp_ = SysApp();
        prevDb_ = oSq();
        APPSYS(home_.path().string(), "Tervan");
        auto app = SysApp();
        app->Set("PosModel", Value("Test_Test"));
        app->Set("PosUCSet", Value("OEM"));
        app->Set("PosFormat", Value("TERVAN"));
        app->Set("PosPath", Value(ex_.string()));
        SetSettingsFault("");
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((home_.path() / "Tervan.db").string()));
        SetOSq(db_);
        ASSERT_TRUE(DBCHECK());
        if (Drivers().Libraries().empty()) Drivers().LoadFolder(TERVAN_BIN_DIR);
    }
    void TearDown() override {
        SetOSq(prevDb_);
        db_->DisConnect();
        SetSysApp(prevApp_);
        Clock::Set(prevClock_);
    }

    // One run from START to STOP, of `scans` scans, as the window makes it
    // with the program's road.
    void Run(ExchangeRoad& road, size_t scans) {
        SupervisionSetup setup = ConfiguredSupervision(road);
        size_t done = 0;
        setup.scan = [&done, scan = setup.scan](const DriverRef& device) {
            ++done;
            return scan(device);
        };
        ScansHost host(*clock_, done, scans);
        EXPECT_EQ(NADZOR(host, setup), SupervisionEnd::Stopped);
    }
    // The business program takes the answers that came, and writes its
    // next request.
    void TakeAnswers() {
        for (const std::string& name : Names(ex_ / "Odgovor")) {
            taken_.push_back(name + ":" + ReadFile(ex_ / "Odgovor" / name));
            fs::remove(ex_ / "Odgovor" / name);
        }
    }

    void Sql(const std::string& sql) { ASSERT_EQ(db_->Exec(Value(sql)), SQ_OK) << sql; }
    std::vector<std::string> Rows(const std::string& sql) { return test::Rows(home_.path() / "Tervan.db", sql); }
    fs::path Day() const { return ex_ / "Arhiva" / "2024-03-15"; }

    TempDir home_;
    fs::path ex_ = home_.path() / "Razmena";
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    std::shared_ptr<TType> prevApp_;
    SqLiteRef prevDb_;
    SqLiteRef db_;
    ScopedRecorder boxes_;
    std::vector<std::string> taken_;
};

// Each fault is made before the first run and mended before the second:
// what the first run could not record is recorded in the second, every
// answer reaches the business program once, and a normal receipt after it
// goes its usual way.
TEST_F(RoadRuns, WhatTheLogDidNotHoldAtStopIsSettledInTheNextRunOnce) {
    const std::string receipt = "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n";
    // Every name the input could take in the archive of the day is a folder.
    const auto archiveTaken = [&](bool taken) {
        fs::create_directories(Day());
        const Folder day = Folder::Open(Day().string());
        for (int attempt = 0; attempt < 8; ++attempt) {
            const fs::path p = Day() / FittingName(day, "PF1.DAT", attempt);
            if (taken)
                fs::create_directories(p / "x");
            else
                fs::remove_all(p);
        }
    };
    // The first request of each case: a receipt, or a text (whose device
    // notes no answer of its own for a later run to find).
    struct First {
        std::string name, content, answer;
    };
    const First receiptFirst{"PF1.DAT", receipt, "PFI;T;1"}, textFirst{"PN1.DAT", "Dobar dan\r\n", "T"};
    struct Case {
        const char* what;
        First first;
        std::function<void()> fault, mend;
    } cases[] = {
        {"the hand-over's record refused, the input kept from the archive", receiptFirst,
         [&] {
             Sql("create trigger refused before insert on file_sent begin select raise(abort, 'disk full'); end;");
             archiveTaken(true);
         },
         [&] {
             Sql("drop trigger refused;");
             archiveTaken(false);
         }},
        {"the answer handed over, the log refused it", receiptFirst,
         [&] { Sql("create trigger refused before insert on file_out begin select raise(abort, 'disk full'); end;"); },
         [&] { Sql("drop trigger refused;"); }},
        {"the finish refused", receiptFirst,
         [&] { Sql("create trigger refused before insert on file_done begin select raise(abort, 'disk full'); end;"); },
         [&] { Sql("drop trigger refused;"); }},
        {"the answer the log refused, its hand-over failed", textFirst,
         [&] {
             Sql("create trigger refused before insert on file_out begin select raise(abort, 'disk full'); end;");
             fs::create_directories(ex_ / "Temp" / "VN1.DAT" / "x");
         },
         [&] {
             Sql("drop trigger refused;");
             fs::remove_all(ex_ / "Temp" / "VN1.DAT");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sql("delete from file_in; delete from file_out; delete from file_sent; delete from file_done;"
            "delete from file_held; delete from racun_stav; delete from racun;");
        fs::remove_all(ex_);
        taken_.clear();
        for (const std::string& f : RunFolders(ex_.string(), "TERVAN")) fs::create_directories(NativePath(f));

        // The program's start, before the window's first START: the road
        // outlives the runs.
        ExchangeRoad road;
        ASSERT_TRUE(SettleFileLog(road));
        c.fault();
        WriteFile(ex_ / c.first.name, c.first.content);
        Run(road, 6);
        TakeAnswers();
        c.mend();
        WriteFile(ex_ / "PF2.DAT", receipt);
        Run(road, 6);
        TakeAnswers();

        const auto ids = [&](const char* table) {
            return Rows(std::string("select trs_id from ") + table + " order by trs_id;");
        };
        const std::vector<std::string> both = {"1", "2"};
        const std::string firstAnswer = "V" + c.first.name.substr(1);
        const bool firstReceipt = c.first.name == "PF1.DAT";
        const std::string secondAnswer = firstReceipt ? "PFI;T;2" : "PFI;T;1";
        std::sort(taken_.begin(), taken_.end());
        std::vector<std::string> answers = {firstAnswer + ":" + c.first.answer, "VF2.DAT:" + secondAnswer};
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(taken_, answers);
        EXPECT_EQ(Rows("select trs_id, broj from racun order by trs_id;"),
                  firstReceipt ? (std::vector<std::string>{"1|1", "2|2"}) : (std::vector<std::string>{"2|1"}));
        EXPECT_EQ(Rows("select trs_id, file_content from file_out order by trs_id;"),
                  (std::vector<std::string>{"1|" + c.first.answer, "2|" + secondAnswer}));
        EXPECT_EQ(ids("file_in"), both);
        EXPECT_EQ(ids("file_sent"), both);
        EXPECT_EQ(ids("file_done"), both);
        EXPECT_EQ(ids("file_held"), std::vector<std::string>{});
        EXPECT_EQ(Names(ex_), std::vector<std::string>{});
        EXPECT_EQ(Names(ex_ / "Temp"), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(Day() / c.first.name), c.first.content);
        EXPECT_EQ(ReadFile(Day() / firstAnswer), c.first.answer);
        EXPECT_EQ(ReadFile(Day() / "PF2.DAT"), receipt);
    }
}

// What only paces the log starts anew with each run: a condition that
// still stands at START (a link named like a request, a request the file
// log refuses) is logged once in each run, not once for the program.
TEST_F(RoadRuns, WhatOnlyPacedTheLogStartsAnewWithEachRun) {
    for (const std::string& f : RunFolders(ex_.string(), "TERVAN")) fs::create_directories(NativePath(f));
    WriteFile(home_.path() / "tajna", "x");
    fs::create_symlink(home_.path() / "tajna", ex_ / "PF1.DAT");
    WriteFile(ex_ / "PF2.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
    Sql("create trigger refused before insert on file_in begin select raise(abort, 'disk full'); end;");
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) { log.push_back(line); });
    ExchangeRoad road;
    const auto logged = [&](const std::string& part) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    for (int run = 1; run <= 2; ++run) {
        Run(road, 6);
        EXPECT_EQ(logged("fajl \"PF1.DAT\" se ne obra\xD0uje (simbolicka veza)"), run);
        EXPECT_EQ(logged("TERVAN: upis u dnevnik fajlova nije uspeo; fajlovi ostaju do oporavka baze"), run);
    }
    SetLogCapture(nullptr);
    EXPECT_TRUE(fs::exists(ex_ / "PF2.DAT"));
    EXPECT_EQ(Rows("select count(*) from racun;"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace tervan::test
