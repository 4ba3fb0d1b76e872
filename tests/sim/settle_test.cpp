// Requests whose run was cut short, settled at the next start from what the
// simulated device holds (its memory: test_fp, test_fp_stanje), and the
// shared pieces they rest on: the opening journal and the count of a
// receipt's lines that make the amount a device sold.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "app/nadzor.h"
#include "base/log.h"
#include "base/stop.h"
#include "drivers/common/dispatcher.h"
#include "drivers/common/receipt.h"
#include "store/store.h"
#include "sim/sim_fixture.h"
#include "store/dbutil.h"

namespace tervan::simtest {

namespace {

using Texts = std::vector<std::string>;

const Texts kThree = {"PRO;1;A;1;1;10", "PRO;2;B;1;1;20", "PRO;3;C;1;1;30", "UPL;60;0;0"};
// A line of amount 0: one line sold and two lines sold make the same amount.
const Texts kWithZero = {"PRO;1;A;1;1;10", "PRO;2;Z;1;1;0", "PRO;3;C;1;1;30", "UPL;40;0;0"};

}  // namespace

class Settle : public SimDevice {};

// Each case: receipt 2 ran through the device and was then cut short at a
// given point (the device's memory and the journal set as they were), with
// receipt 1 closed before it; SettleInterrupted notes it from the device.
TEST_F(Settle, InterruptedReceiptIsAnsweredFromTheDevice) {
    struct Case {
        const char* what;
        Texts lines;
        int sold;              // lines the device holds on the open receipt; -1 closed, -2 never opened
        bool journal = true;   // the opening was journalled
        bool linesHidden = false;  // the device tells the amount sold only
        bool silent = false;
        bool another = false;  // the open receipt is not the device's receipt of this request
        std::string note;      // the answer noted, "" for none
        std::string device;    // the device's receipts after: "number:lines:amount:closed" each
    };
    const Case cases[] = {
        {"closed whole", kThree, -1, true, false, false, false, "PFI;T;2", "1:3:6000:1 2:3:6000:1"},
        {"open, no line", kThree, 0, true, false, false, false, "PFI;T;2", "1:3:6000:1 2:3:6000:1"},
        {"open, two lines", kThree, 2, true, false, false, false, "PFI;T;2", "1:3:6000:1 2:3:6000:1"},
        {"open, amount of two lines", kThree, 2, true, true, false, false, "PFI;T;2", "1:3:6000:1 2:3:6000:1"},
        // Closed with what it holds, which of the lines is not known: never T.
        {"open, amount two counts make", kWithZero, 1, true, true, false, false,
         std::string("PFI;F;2;") + kContentUnknown, "1:3:4000:1 2:1:1000:1"},
        {"open, cannot be finished", kThree, 2, true, false, false, true,
         "PFI;T;2;Sa automatskim gotovinskim placanjem od 30.00 dinara;Stavke koje uredjaj nije prihvatio: 3",
         "1:3:6000:1 2:2:3000:1"},
        {"journalled, never opened", kThree, -2, true, false, false, false, "PFI;F;2;Fiskalni isecak nije zapocet",
         "1:3:6000:1"},
        {"not journalled", kThree, -2, false, false, false, false, "PFI;F;2;Fiskalni isecak nije zapocet", "1:3:6000:1"},
        // The start waits for a silent device; asked to end meanwhile, it
        // leaves the receipt as it was.
        {"silent device", kThree, 2, true, false, true, false, "", "1:3:6000:1 2:2:3000:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run("delete from racun; delete from racun_stav; delete from racun_open; delete from test_fp; "
            "delete from artikli; delete from artikli_owner;"
            "update test_fp_stanje set tih=0, bez_stavki=0;");
        ASSERT_EQ(F(c.lines, 1), c.lines == kThree ? "PFI;T;1" : "PFI;T;1");
        ASSERT_EQ(F(c.lines, 2), "PFI;T;2");
        // Cut short: no final note, and the device as it was at that moment.
        Run("update racun set napomena='' where broj=2;");
        if (c.sold == -2) Run("delete from test_fp where broj=2;");
        if (c.sold >= 0) {
            Run("update test_fp set zatvoren=0, placeno=0, stavke=" + std::to_string(c.sold) +
                ", iznos=(select coalesce(sum(iznos*100),0) from racun_stav where broj=2 and stav<=" +
                std::to_string(c.sold) + ") where broj=2;");
            if (c.another) Run("update test_fp set broj=99 where broj=2;");
        }
        if (!c.journal) Run("delete from racun_open where broj=2;");
        if (c.linesHidden) Run("update test_fp_stanje set bez_stavki=1;");
        if (c.silent) Run("update test_fp_stanje set tih=1;");

        std::thread stop;
        if (c.silent)
            stop = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                RequestStop();
            });
        device_->SettleInterrupted();
        if (stop.joinable()) stop.join();
        ResetStop();
        EXPECT_EQ(Get("select napomena from racun where broj=2;").Str(), c.note.empty() ? "" : c.note.substr(4));
        EXPECT_EQ(Get("select napomena from racun where broj=1;").Str(), "T;1");
        EXPECT_EQ(Get("select group_concat(fp_broj||':'||stavke||':'||iznos||':'||zatvoren, ' ') from "
                      "(select * from test_fp order by fp_broj);")
                      .Str(),
                  c.device);
    }
}

// A receipt whose request already has its answer logged is the road's to
// deliver; one without a final note and older than the latest opening is
// left (an earlier start found its device silent).
TEST_F(Settle, OnlyTheLatestUnansweredOpeningIsJudged) {
    ASSERT_EQ(F(kThree, 1), "PFI;T;1");
    ASSERT_EQ(F(kThree, 2), "PFI;T;2");
    ASSERT_EQ(F(kThree, 3), "PFI;T;3");
    Run("update racun set napomena='' where broj in (1, 2);"
        "insert into file_out (trs_id, trs_driver, trs_type, file_name, file_content, file_stamp, sys_stamp) "
        "values (1, 'TERVAN', 'F', 'x', 'PFI;F;Obrada prekinuta, ishod nepoznat', '', '');");
    device_->SettleInterrupted();
    EXPECT_EQ(Column("select napomena from racun order by broj;"), (Texts{"", "", "T;3"}));
}

// A receipt the device holds open that no request owns: supervision's start
// tells the operator the amount, closes it in cash and logs it; with
// nothing open it shows and sends nothing.
TEST_F(Settle, StartClosesAReceiptTheDeviceHoldsOpenInCash) {
    ASSERT_EQ(F(kThree, 1), "PFI;T;1");
    Run("update test_fp set zatvoren=0, placeno=0 where fp_broj=1;");
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) { log.push_back(line); });
    SettleAtStart(*device_);
    SettleAtStart(*device_);
    SetLogCapture(nullptr);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].title, "Pa\xA7nja");
    EXPECT_EQ(boxes_->Boxes()[0].text,
              "Zadnji fiskalni ra\x9Fun nije regularno zavr\xE7" "en\r\n"
              "Ra\x9Fun ce biti automatski zatvoren gotovinom\r\n"
              "u iznosu od 60.00 dinara.");
    EXPECT_EQ(Column("select zatvoren||'|'||placeno from test_fp;"), (Texts{"1|6000"}));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.ends_with(" Zatvaranje otvorenog ra\x9Funa: T"); }),
              1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(Column("select napomena from racun;"), (Texts{"T;1"}));
}

// The opening is on the disk before the open goes out, also from inside a
// transaction of the caller that is then undone.
TEST_F(Settle, OpeningIsWrittenAloneWithTheDeviceNumbers) {
    ASSERT_EQ(F(kThree, 5), "PFI;T;1");
    EXPECT_EQ(Column("select broj||'|'||trs_id||'|'||fp_racun||'|'||fp_z from racun_open;"), (Texts{"1|5|0|0"}));
    ASSERT_EQ(F(kThree, 6), "PFI;T;2");
    EXPECT_EQ(Column("select fp_racun from racun_open where broj=2;"), (Texts{"1"}));

    ReceiptOpening opening{7, 9, -1, 4, "FP550/1/2", {}};
    {
        store::SqTransaction tx(oSq());
        EXPECT_TRUE(DBOPENING(opening));
    }
    ReceiptOpening read;
    ASSERT_TRUE(DBOPENINGOF(7, read));
    EXPECT_EQ(read.trsId, 9);
    EXPECT_EQ(read.lastReceipt, -1);
    EXPECT_EQ(read.lastZ, 4);
    EXPECT_EQ(read.device, "FP550/1/2");
    EXPECT_EQ(DBLASTOPENING(), 7);
}

TEST_F(Settle, LinesMakingAnAmount) {
    ASSERT_EQ(F(kThree, 1), "PFI;T;1");
    ASSERT_EQ(F(kWithZero, 2), "PFI;T;2");
    struct Case {
        int64_t number, cents, lines;
    };
    const Case cases[] = {
        {1, 0, 0},    {1, 1000, 1}, {1, 3000, 2}, {1, 6000, 3},  // each prefix
        {1, 2000, -1}, {1, 7000, -1}, {1, -1, -1},                // no prefix, unknown
        {2, 1000, -1}, {2, 4000, 3},                              // a zero line: two counts
        {9, 0, 0},                                                // no lines at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinesMakingAmount(c.number, c.cents), c.lines) << c.number << " " << c.cents;
}

// The settle's judgement of the latest interrupted receipt, from its
// journal row and what the device shows alone: no device, no database.
namespace {
struct Judge : DispatchingDriver {
    using DispatchingDriver::DeviceView;
    using DispatchingDriver::JudgeInterrupted;
    using DispatchingDriver::Settlement;
};
}  // namespace

TEST(SettleJudgement, FromTheJournalRowAndTheDeviceView) {
    using Kind = Judge::Settlement::Kind;
    auto view = [](bool answered, bool open, int64_t last, int64_t lines = -1) {
        Judge::DeviceView v;
        v.answered = answered;
        v.open = open;
        v.lastReceipt = last;
        v.lines = lines;
        return v;
    };
    struct Case {
        const char* what;
        int64_t journalled;  // racun_open.last_receipt
        Judge::DeviceView now;
        bool countsAmounts;
        std::optional<int64_t> stored;
        int64_t linesForSold;
        Kind kind;
        int64_t lines;
    } cases[] = {
        {"silent device", 5, view(false, false, -1), false, 100, -1, Kind::Leave, -1},
        {"closed since", 5, view(true, false, 6), false, 100, -1, Kind::Closed, -1},
        {"never opened", 5, view(true, false, 5), false, 100, -1, Kind::NotStarted, -1},
        {"never opened, sum of payments", 500, view(true, false, 500), true, 100, -1, Kind::NotStarted, -1},
        {"amount 0 on a sum of payments", 500, view(true, false, 500), true, 0, -1, Kind::Leave, -1},
        {"amount not known on a sum of payments", 500, view(true, false, 500), true, std::nullopt, -1, Kind::Leave, -1},
        {"a negative amount moves the sum", 500, view(true, false, 500), true, -300, -1, Kind::NotStarted, -1},
        {"another device (counts below)", 5, view(true, false, 3), false, 100, -1, Kind::Leave, -1},
        {"last receipt not known", 5, view(true, false, -1), false, 100, -1, Kind::Leave, -1},
        {"journal without a mark", -1, view(true, false, 6), false, 100, -1, Kind::Leave, -1},
        {"open, lines told", 5, view(true, true, -1, 2), false, 100, -1, Kind::Resume, 2},
        {"open, lines from the amount", 5, view(true, true, -1), false, 100, 1, Kind::Resume, 1},
        {"open, lines not known", 5, view(true, true, -1), false, 100, -1, Kind::Resume, -1},
        {"open, none of its lines", 5, view(true, true, 5, 0), false, 100, -1, Kind::Resume, 0},
        {"open receipt of a later request", 5, view(true, true, 7, 2), false, 100, -1, Kind::Leave, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiptOpening opening;
        opening.number = 2;
        opening.lastReceipt = c.journalled;
        const auto judged = Judge::JudgeInterrupted(opening, c.now, c.countsAmounts, c.stored, c.linesForSold);
        EXPECT_EQ(judged.kind, c.kind);
        if (c.kind == Kind::Resume) {
            EXPECT_EQ(judged.lines, c.lines);
        }
    }
}

}  // namespace tervan::simtest
