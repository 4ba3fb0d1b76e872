// Every framed model against the emulator in the device's own states: a
// paper or cover stop that passes at each step of a receipt and of a
// non-fiscal text, a line printed as the paper runs out, an article changed
// on the device's keyboard, a bit riding on every answer, a daily report
// that keeps the device busy.  The answers are compared with what the
// device printed: T exactly when it closed this request's receipt with the
// request's lines, prices and payments, and nothing printed twice.
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/log.h"
#include "base/stop.h"
#include "drivers/common/passing.h"
#include "drivers/common/receipt.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::framedfault {
namespace {

namespace fe = emu::framed;
using fe::Cents;
using namespace std::chrono_literals;

struct StatesModel {
    const char* name;
    DriverFactory factory;
    int sale;  // command of a sale line
};
void PrintTo(const StatesModel& m, std::ostream* os) { *os << m.name; }

const StatesModel kStatesModels[] = {
    {"FP550", &FP550, 52}, {"GP550", &GP550, 52}, {"GP350", &GP350, 52}, {"GP100", &GP100, 52},
    {"DP25", &DP25, 52},   {"DP35", &DP35, 52},   {"FP600", &FP600, 52}, {"FP200", &FP200, 58},
};

// 150.00 in all: 100 cash and 50 by card.
const std::vector<std::string> kStatesReceipt = {"PRO;001;Hleb;2;1;50.00", "PRO;002;Mleko;1;1;100.00", "UPL;100;0;50"};

// A driver of `factory_` that can be started again on the same device and
// database, as the program starts after it was killed.
class Restarting : public test::FramedEmulatorTest {
protected:
    void Begin(const char* model, DriverFactory factory) {
        factory_ = factory;
        // The FP550's answer limit (5 s) stays 50 ms of real time, the
        // others' (100 s) 250 ms.
        Start(model, factory, std::string(model) == "FP550" ? 100 : 400);
    }
    // A new driver on the same device and database, started as the
    // program starts (the settle of what an earlier run left).
    void Restart() {
        driver_->Close();
        driver_->Destroy();
        driver_ = factory_(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        EXPECT_TRUE(driver_->Open());
        SettleInterrupted();
    }
    // The run of receipt `number` never ended (no note): a new driver at the
    // start settles it.  Its note after the settle.
    std::string RestartAndSettle(int number) {
        Run("update racun set napomena='' where broj=" + std::to_string(number) + ";");
        Restart();
        return Rows("select napomena from racun where broj=" + std::to_string(number) + ";").at(0);
    }
    static bool IsT(const std::string& a) { return a.rfind("PFI;T;", 0) == 0 && a.find(';', 6) == std::string::npos; }
    // A receipt's note of a plain T, without any further text.
    static bool IsPlainT(const std::string& note) { return note.rfind("T;", 0) == 0 && note.find(';', 2) == std::string::npos; }
    DriverFactory factory_ = nullptr;
};

class States : public Restarting, public ::testing::WithParamInterface<StatesModel> {
protected:
    void SetUp() override { Begin(GetParam().name, GetParam().factory); }
    bool Has(std::optional<fe::Bit> fe::StatusBits::*bit) const { return (device_->profile().bits.*bit).has_value(); }
    // The receipt the device closed last holds the request's two lines at
    // its prices and was paid 50 by card and 100 in cash, each once.
    void ExpectClosedAsRequested() {
        ASSERT_FALSE(device_->OpenReceipt().has_value());
        ASSERT_FALSE(device_->Receipts().empty());
        const fe::Receipt r = device_->Receipts().back();
        // Each line as the request gives it; a line put right on the receipt
        // is there once more with its void.
        std::map<Cents, fe::Milli> held;
        for (const fe::SaleLine& l : r.lines) held[l.price] += l.qty;
        std::erase_if(held, [](const auto& h) { return h.second == 0; });
        EXPECT_EQ(held, (std::map<Cents, fe::Milli>{{5000, 1000}, {10000, 1000}}));
        EXPECT_EQ(r.Total(), 15000);
        ASSERT_EQ(r.payments.size(), 2u);
        EXPECT_EQ(r.payments[0].kind, 'D');
        EXPECT_EQ(r.payments[0].amount, 5000);
        EXPECT_EQ(r.payments[1].kind, 'P');
        EXPECT_EQ(r.payments[1].amount, 10000);
    }
    // The receipt the device closed last holds, net of its voids, each of
    // the two lines of `first` once, under its name in its tax group.
    void ExpectLinesOf(const fe::Receipt& first) {
        std::map<std::pair<std::string, uint8_t>, fe::Milli> held;
        const fe::Receipt r = device_->Receipts().back();
        for (const fe::SaleLine& l : r.lines) held[{l.name, l.tax}] += l.qty;
        std::erase_if(held, [](const auto& h) { return h.second == 0; });
        EXPECT_EQ(held, (std::map<std::pair<std::string, uint8_t>, fe::Milli>{
                            {{first.lines[0].name, first.lines[0].tax}, 1000},
                            {{first.lines[1].name, first.lines[1].tax}, 1000}}));
    }
    // The device holds the article of `line` with its price and tax group.
    void ExpectArticleOf(const fe::SaleLine& line) {
        const std::optional<fe::Article> a = device_->FindArticle(line.plu);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->price, line.price);
        EXPECT_EQ(a->tax, line.tax);
    }
    // Of the boxes shown: none held the work, and one told that receipt
    // `number` waits, with `reason`.
    void ExpectToldWaiting(int64_t number, const std::string& reason) {
        bool told = false;
        for (const Box& b : boxes_->Boxes()) {
            EXPECT_FALSE(b.wait) << b.text;
            told = told || b.text.find("Ra\x9Fun " + std::to_string(number) + " \x9F" "eka: " + reason) !=
                               std::string::npos;
        }
        EXPECT_TRUE(told) << reason;
    }
    std::string Note(int64_t receipt, int stav) {
        return Rows("select napomena from racun_stav where broj=" + std::to_string(receipt) +
                    " and stav=" + std::to_string(stav) + ";")
            .at(0);
    }
};

// A stop that passes within the paper wait (paper, cover, head), at a sale
// line, a payment or the close: the step is sent again once it clears and the receipt is
// finished in the request, answered T; the next receipt is its own.
TEST_P(States, APassingStopAtAnyStepIsWaitedOut) {
    struct Step {
        const char* name;
        int cmd;
        int skip;
    };
    const Step steps[] = {{"first sale", GetParam().sale, 0},
                          {"second sale", GetParam().sale, 1},
                          {"card payment", 53, 0},
                          {"cash payment", 53, 1},
                          {"close", 56, 0}};
    std::vector<std::pair<const char*, fe::Condition>> stops = {{"paper", fe::Condition::PaperOut()}};
    if (Has(&fe::StatusBits::coverOpen)) stops.emplace_back("cover", fe::Condition::CoverOpen());
    if (Has(&fe::StatusBits::mechanism)) stops.emplace_back("head", fe::Condition::Mechanism());
    for (const auto& [what, stop] : stops) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(what) + " at " + s.name);
            const std::size_t before = device_->Receipts().size();
            device_->ArmPassing(s.cmd, stop, 4s, s.skip);
            const std::string answer = F(kStatesReceipt);
            EXPECT_TRUE(IsT(answer)) << answer;
            EXPECT_EQ(device_->Receipts().size(), before + 1);
            ExpectClosedAsRequested();
            const std::string next = F(kStatesReceipt);
            EXPECT_TRUE(IsT(next)) << next;
            EXPECT_EQ(device_->Receipts().size(), before + 2);
            ExpectClosedAsRequested();
        }
    }
}

// The steps of the receipt after its first sale: a stop met there finds
// the request's lines on a receipt the device holds open.
struct AfterFirstSale {
    const char* name;
    int cmd, skip;
};
std::vector<AfterFirstSale> StepsAfterFirstSale(int sale) {
    return {{"second sale", sale, 1}, {"card payment", 53, 0}, {"cash payment", 53, 1}, {"close", 56, 0}};
}

// A stop that outlasts the paper wait at a step after the first sale: the
// request is not answered F while its lines are on the receipt the device
// holds open.  The wait goes on (the device asked at the paper wait's
// interval, a notice and the log telling which receipt waits and why, no
// box that holds the work), and the answer goes out once the stop clears:
// T, the receipt closed with the request's lines and payments, each once
// (a card already taken is not taken again).  The next receipt is its own.
TEST_P(States, AStopOutlastingTheWaitKeepsTheRequestUntilItsReceiptCloses) {
    std::vector<std::pair<fe::Condition, const char*>> stops = {{fe::Condition::PaperOut(), "Nema papira"}};
    if (Has(&fe::StatusBits::coverOpen)) stops.emplace_back(fe::Condition::CoverOpen(), nullptr);
    // Heard since the port was opened: the first stop is waited out on the
    // fast clock too.
    ASSERT_TRUE(Checked([&] { return driver_->Hello(); }));
    std::vector<std::string> log;
    std::mutex m;
    SetLogCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> l(m);
        log.push_back(line);
    });
    int number = 0;
    for (const auto& [stop, reason] : stops) {
        for (const AfterFirstSale& s : StepsAfterFirstSale(GetParam().sale)) {
            SCOPED_TRACE(std::string(reason ? reason : "cover") + " at " + s.name);
            const std::size_t before = device_->Receipts().size();
            boxes_->Clear();
            device_->ClearJournal();
            ++number;
            // Longer than the paper wait (300 s on every model).
            device_->ArmPassing(s.cmd, stop, 400s, s.skip);
            const MonoTime start = clock_->Mono();
            const std::string answer = F(kStatesReceipt);
            const auto took = clock_->Mono() - start;
            EXPECT_TRUE(IsT(answer)) << answer;
            EXPECT_GE(took, 400s);
            EXPECT_EQ(device_->Receipts().size(), before + 1);
            ExpectClosedAsRequested();
            ExpectToldWaiting(number, reason ? reason : "");
            EXPECT_FALSE(boxes_->Withdrawn().empty());
            // Asked while it waits, never faster than the paper wait's interval.
            EXPECT_GE(Sent(74), 2);
            EXPECT_LE(Sent(74), 400 / 0.5 + 20);
            {
                std::lock_guard<std::mutex> l(m);
                const std::string waits = "Ra\x9Fun " + std::to_string(number) + " \x9F" "eka: ";
                EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                        [&](const std::string& line) { return line.find(waits) != std::string::npos; }));
            }
            ++number;
            const std::string next = F(kStatesReceipt);
            EXPECT_TRUE(IsT(next)) << next;
            EXPECT_EQ(device_->Receipts().size(), before + 2);
            ExpectClosedAsRequested();
        }
    }
    SetLogCapture(nullptr);
    for (const fe::Receipt& r : device_->Receipts()) EXPECT_EQ(r.Paid(), 15000);
}

// The program asked to end (SIGTERM) while a receipt waits for a stop at a
// step after its first sale: the wait ends within seconds and the request
// gets no answer; its receipt stays open on the device, journalled, with
// no final note.  The next start settles it from the device: with the
// stop cleared before, or clearing while the start waits for it, the
// receipt is finished with its own lines and payments, noted T (the answer
// the road then hands over), nothing twice.
TEST_P(States, TheProgramEndingWhileAReceiptWaitsLeavesItForTheNextStart) {
    long long trs = 100;
    bool clearedBefore = true;
    for (const AfterFirstSale& s : StepsAfterFirstSale(GetParam().sale)) {
        clearedBefore = !clearedBefore;
        SCOPED_TRACE(std::string(s.name) + (clearedBefore ? ", cleared before the start" : ", cleared at the start"));
        const std::size_t before = device_->Receipts().size();
        device_->ArmPassing(s.cmd, fe::Condition::PaperOut(), 100000s, s.skip);
        ++trs;
        const std::string answer = FUntilStop(kStatesReceipt, [this] { return device_->Stopped(); }, trs);
        EXPECT_EQ(answer, "");
        ASSERT_TRUE(device_->OpenReceipt().has_value());
        const std::string n = Rows("select max(broj) from racun;").at(0);
        EXPECT_EQ(Rows("select coalesce(napomena,'') from racun where broj=" + n + ";").at(0), "");
        EXPECT_EQ(DBRACUNANSWER(trs), "");
        std::thread clear;
        if (clearedBefore) {
            device_->ClearArmed();
        } else {
            clear = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                device_->ClearArmed();
            });
        }
        Restart();
        if (clear.joinable()) clear.join();
        EXPECT_EQ(Rows("select napomena from racun where broj=" + n + ";").at(0), "T;" + n);
        EXPECT_EQ(DBRACUNANSWER(trs), "PFI;T;" + n);
        EXPECT_EQ(device_->Receipts().size(), before + 1);
        ExpectClosedAsRequested();
        EXPECT_TRUE(IsT(F(kStatesReceipt)));
        EXPECT_EQ(device_->Receipts().size(), before + 2);
        ExpectClosedAsRequested();
    }
}

// Paper out while the device has lost its article table (a service reset):
// the table is read again and the lines sold once the paper is back,
// whether the paper runs out before the receipt, at its opening, at the
// first sale, while the table is read, or as the first line is printed.
// T, each line once, and no empty receipt printed.
TEST_P(States, PaperOutOnADeviceThatLostItsArticlesPrintsNoEmptyReceipt) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    struct Case {
        const char* name;
        int cmd;  // where the paper runs out; 0: before the receipt, back after 100 s
        bool printsFirst;
    } cases[] = {{"before the receipt", 0, false},
                 {"at the opening", 48, false},
                 {"at the first sale", GetParam().sale, false},
                 {"while the table is read", 107, false},
                 {"as the first line is printed", GetParam().sale, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = device_->Receipts().size();
        device_->ForgetArticles();
        boxes_->Clear();
        std::thread back;
        if (c.cmd == 0) {
            device_->SetPaperOut(true);
            const MonoTime start = clock_->Mono();
            back = std::thread([this, start] {
                while (clock_->Mono() - start < 100s) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                device_->SetPaperOut(false);
            });
        } else {
            device_->ArmPassing(c.cmd, fe::Condition::PaperOut(), 30s, 0, c.printsFirst);
        }
        const std::string answer = F(kStatesReceipt);
        if (back.joinable()) back.join();
        EXPECT_TRUE(IsT(answer)) << answer;
        EXPECT_EQ(device_->Receipts().size(), before + 1);
        ExpectClosedAsRequested();
        for (const fe::Receipt& r : device_->Receipts()) EXPECT_FALSE(r.lines.empty()) << "an empty receipt printed";
        EXPECT_EQ(device_->Articles().size(), 2u);
        // The paper and the article table read again are notices: nothing
        // waited for the operator.
        for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << b.text;
        device_->ClearArmed();
    }
}

// A line the device printed while flagging the paper out is sold, and so
// recorded; it is not sold again.
TEST_P(States, ALinePrintedAsThePaperRunsOutIsRecordedAsSold) {
    device_->ArmPassing(GetParam().sale, fe::Condition::PaperOut(), 4s, 1, true);
    const std::string answer = F(kStatesReceipt);
    EXPECT_TRUE(IsT(answer)) << answer;
    ExpectClosedAsRequested();
    EXPECT_NE(Note(1, 2).find("Prodaja = OK"), std::string::npos) << Note(1, 2);
    EXPECT_EQ(Note(1, 2).find("ERROR"), std::string::npos) << Note(1, 2);
}

// A non-fiscal text whose paper runs out: the line is printed once the
// paper is back and the text closed; one the paper outlasts is closed
// before the next receipt, as is a text the device holds at the start.
TEST_P(States, ANonFiscalTextNeverBlocksTheTill) {
    if (!device_->LeaveTextOpen()) GTEST_SKIP() << "no non-fiscal text";
    // The one left open here is closed at the next start.
    Restart();
    driver_->CloseHeldReceipt();
    EXPECT_FALSE(device_->OpenReceipt().has_value());

    device_->ArmPassing(42, fe::Condition::PaperOut(), 4s, 1);
    EXPECT_EQ(Exec("N", "Red 1\r\nRed 2\r\n"), "T");
    ASSERT_FALSE(device_->OpenReceipt().has_value());
    EXPECT_EQ(device_->Receipts().back().text, (std::vector<std::string>{"Red 1", "Red 2"}));

    device_->ArmPassing(42, fe::Condition::PaperOut(), 1000s, 1);
    EXPECT_EQ(Exec("N", "Red 1\r\nRed 2\r\n"), "F");
    device_->ClearArmed();
    EXPECT_TRUE(IsT(F(kStatesReceipt)));
    ExpectClosedAsRequested();
}

// An article repriced or retaxed on the device's keyboard after the
// program read it: the receipt carries the request's price and tax group,
// no cash is added for a price the request did not give, and the article
// holds the request's figures again afterwards.
TEST_P(States, AnArticleChangedOnTheDeviceIsPutRightOnTheReceipt) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    const fe::Receipt first = device_->Receipts().back();
    const int plu = first.lines[0].plu;
    struct Change {
        const char* name;
        bool reprice, retax;
    };
    for (const Change c : {Change{"price", true, false}, Change{"tax group", false, true},
                           Change{"price and tax group", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.reprice) {
            ASSERT_TRUE(device_->RepriceOnKeyboard(plu, 9000));
        }
        if (c.retax) {
            ASSERT_TRUE(device_->RetaxOnKeyboard(plu, 4));
        }
        const std::string answer = F(kStatesReceipt);
        EXPECT_TRUE(IsT(answer)) << answer;
        ExpectClosedAsRequested();
        // Net of the voids, each line in the request's tax group.
        ExpectLinesOf(first);
        // The article itself holds the request's figures again.
        ExpectArticleOf(first.lines[0]);
    }
}

// An article repriced on the device's keyboard while every PLU the spare
// could take holds an article programmed on the keyboard: none of them is
// overwritten, the receipt (at the device's price) is closed and never
// answered T, but as a receipt to be checked.
TEST_P(States, AReceiptThePutRightCannotMendIsNotAnsweredT) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    const fe::Receipt first = device_->Receipts().back();
    const int plu = first.lines[0].plu;
    const int top = std::max(first.lines[0].plu, first.lines[1].plu);
    for (int p = top + 1; p <= top + 100; ++p) {
        fe::Article a;
        a.plu = p;
        a.tax = first.lines[0].tax;
        a.price = 100 + p;
        a.name = "Tastatura " + std::to_string(p);
        device_->AddArticle(a);
    }
    ASSERT_TRUE(device_->RepriceOnKeyboard(plu, 9000));
    const std::string answer = F(kStatesReceipt);
    EXPECT_EQ(answer, std::string("PFI;F;2;") + kContentUnknown);
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    ASSERT_EQ(device_->Receipts().size(), 2u);
    EXPECT_EQ(device_->Receipts().back().Total(), 19000);
    for (int p = top + 1; p <= top + 100; ++p) {
        const std::optional<fe::Article> a = device_->FindArticle(p);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->price, 100 + p);
    }
    EXPECT_EQ(Rows("select napomena from racun where broj=2;").at(0), std::string("F;2;") + kContentUnknown);
}

// An article programmed on the device's keyboard under the name of one the
// mirror holds, just past the mirror's highest PLU: a reading of the
// device's table leaves it out (one row per name).  An article of the
// receipt changed on the keyboard is put right under a spare PLU past it,
// a new article takes a PLU past it too, and it is never overwritten.
TEST_P(States, AKeyboardArticleOfAMirroredNameIsNeitherMirroredNorOverwritten) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    const fe::Receipt first = device_->Receipts().back();
    const int plu = first.lines[0].plu;
    const int top = std::max(first.lines[0].plu, first.lines[1].plu);
    fe::Article twin = *device_->FindArticle(plu);
    twin.plu = top + 1;
    twin.price = 4400;
    device_->AddArticle(twin);
    const auto expectTwin = [&] {
        const std::optional<fe::Article> a = device_->FindArticle(twin.plu);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->name, twin.name);
        EXPECT_EQ(a->price, twin.price);
    };
    const std::string all = K("ACS");
    EXPECT_EQ(all.rfind("ACS;T;", 0), 0u) << all;
    EXPECT_EQ(Rows("select plu from artikli order by plu;"),
              (std::vector<std::string>{std::to_string(std::min(plu, first.lines[1].plu)),
                                        std::to_string(std::max(plu, first.lines[1].plu))}));

    ASSERT_TRUE(device_->RepriceOnKeyboard(plu, 9000));
    const std::string answer = F(kStatesReceipt);
    EXPECT_TRUE(IsT(answer)) << answer;
    ExpectClosedAsRequested();
    ExpectArticleOf(first.lines[0]);
    expectTwin();
    EXPECT_FALSE(device_->FindArticle(top + 2).has_value()) << "the spare is left behind";

    const std::string added = F({"PRO;003;Sir;2;1;20.00", "UPL;20;0;0"});
    EXPECT_TRUE(IsT(added)) << added;
    expectTwin();
    EXPECT_EQ(device_->Receipts().back().lines.at(0).plu, top + 2);
}

// A receipt cut short after its first line (the program died) whose other
// article is changed on the device's keyboard before the next start: the
// receipt finished at the start carries the request's prices and tax
// groups, and the article holds the request's figures again.
TEST_P(States, AReceiptFinishedLaterPutsRightAnArticleChangedOnTheDevice) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    const fe::Receipt first = device_->Receipts().back();
    const int plu = first.lines[1].plu;
    struct Change {
        const char* name;
        bool reprice, retax;
    };
    int number = 1;
    for (const Change c : {Change{"price", true, false}, Change{"tax group", false, true},
                           Change{"price and tax group", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::size_t before = device_->Receipts().size();
        ++number;
        device_->UnplugAt(GetParam().sale, 1);
        EXPECT_EQ(FUntilStop(kStatesReceipt, [this] { return !device_->Plugged(); }), "");
        device_->Plug();
        ASSERT_TRUE(device_->OpenReceipt().has_value());
        if (c.reprice) {
            ASSERT_TRUE(device_->RepriceOnKeyboard(plu, 9000));
        }
        if (c.retax) {
            ASSERT_TRUE(device_->RetaxOnKeyboard(plu, 4));
        }
        const std::string note = RestartAndSettle(number);
        EXPECT_TRUE(IsPlainT(note)) << note;
        EXPECT_EQ(device_->Receipts().size(), before + 1);
        ExpectClosedAsRequested();
        ExpectLinesOf(first);
        ExpectArticleOf(first.lines[1]);
    }
}

// The program dies while an article repriced on the device's keyboard is
// sold or put right: at its first sale, after it was sold at the device's
// price, before the void, between the void and the sale again under the
// spare, or once the spare is sold.  The next start finishes the receipt
// once with the request's lines, prices and payments, answered T, and puts
// the article right; the next receipt is printed as requested.
TEST_P(States, AKillInsideThePutRightSettlesTheReceiptOnce) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    const fe::Receipt first = device_->Receipts().back();
    const int plu = first.lines[0].plu;
    int number = 1;
    // Each line as requested: its name in its own tax group, once.
    const auto expectRequested = [&] {
        ExpectClosedAsRequested();
        ExpectLinesOf(first);
    };
    // The sale lines: Hleb, Mleko, the void of Hleb, Hleb under its spare.
    for (const bool retax : {false, true}) {
        for (const int at : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(std::string(retax ? "tax " : "price ") + std::to_string(at));
            if (retax) ASSERT_TRUE(device_->RetaxOnKeyboard(plu, 4));
            else ASSERT_TRUE(device_->RepriceOnKeyboard(plu, 9000));
            const std::size_t before = device_->Receipts().size();
            ++number;
            if (at < 4) device_->UnplugAt(GetParam().sale, at);
            else device_->UnplugAt(53);
            EXPECT_EQ(FUntilStop(kStatesReceipt, [this] { return !device_->Plugged(); }), "");
            device_->Plug();
            ASSERT_TRUE(device_->OpenReceipt().has_value());
            const std::string note = RestartAndSettle(number);
            EXPECT_TRUE(IsPlainT(note)) << note;
            ASSERT_EQ(device_->Receipts().size(), before + 1);
            expectRequested();
            // Killed once the spare was sold too, the start that finishes
            // the receipt puts the article right.
            ExpectArticleOf(first.lines[0]);
            ++number;
            EXPECT_TRUE(IsT(F(kStatesReceipt)));
            expectRequested();
            ExpectArticleOf(first.lines[0]);
        }
    }
}

// A bit that rides on every answer without stopping the device (the last
// daily report failed; a display the DP25 and DP35 do not need) is no
// refusal: the receipt is printed once, and none is left empty or open.
TEST_P(States, AConditionRidingOnTheAnswersStopsNoReceipt) {
    const std::string model = GetParam().name;
    const bool display = model == "DP25" || model == "DP35";
    if (display) device_->SetDisplayConnected(false);
    else if (Has(&fe::StatusBits::lastZFailed)) device_->SetLastZFailed(true);
    else GTEST_SKIP() << "no riding bit";
    for (int i = 1; i <= 2; ++i) {
        const std::string answer = F(kStatesReceipt);
        EXPECT_TRUE(IsT(answer)) << answer;
        EXPECT_EQ(device_->Receipts().size(), static_cast<std::size_t>(i));
        ExpectClosedAsRequested();
    }
    for (const fe::Receipt& r : device_->Receipts()) EXPECT_EQ(r.lines.size(), 2u);
}

// A daily report that keeps the device busy for two minutes (SYN
// meanwhile), longer than any model waits for an answer, is waited for,
// sent once and answered T with the figures the device printed.
TEST_P(States, ADailyReportThatPrintsLongIsWaitedFor) {
    ASSERT_TRUE(IsT(F(kStatesReceipt)));
    // Slower, so that a loaded machine never leaves 5 s of the program
    // clock between two SYN.
    clock_->SetFactor(40);
    device_->ArmBusy(69, 120s);
    const std::string answer = K("IZD", 5);
    ASSERT_EQ(device_->Reports().size(), 1u);
    const fe::Report z = device_->Reports().back();
    ASSERT_EQ(answer.rfind("IZD;T;", 0), 0u) << answer;
    EXPECT_EQ(Sent(69), 1);
    EXPECT_EQ(Rows("select count(*) from izv where tip='D';").at(0), "1");
    EXPECT_EQ(z.total, 15000);
    EXPECT_EQ(std::stod(Rows("select iznos from izv where tip='D';").at(0)), 150.0);
    EXPECT_NE(answer.find(";150.00;"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Framed, States, ::testing::ValuesIn(kStatesModels),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the put-right cut short at each of its commands ------------------------

// Three articles of one tax group, 250.00 in all, paid 50 by card and 200 in
// cash.  Repriced to 150.00, the first line's article sold alone makes what
// the request's first two lines make: the device's amount names more than
// one point of the run.
const std::vector<std::string> kThree = {"PRO;011;Kafa;2;1;100.00", "PRO;012;Sok;2;1;50.00",
                                         "PRO;013;Sir;2;1;100.00", "UPL;200;0;50"};

struct KillCase {
    const char* name;
    const char* model;
    DriverFactory factory;
    int changed;  // the line whose article is changed on the keyboard: 0 first, 1 middle, 2 last
    bool retax;   // moved to tax group 4; else repriced to 150.00
    // The kills, by the sales (lines, voids, sales again) the device had
    // taken, after which its amount and tax groups agree with two states of
    // the run that go on differently.
    std::vector<int> ambiguous;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class PutRightKills : public Restarting, public ::testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override { Begin(GetParam().model, GetParam().factory); }
    // The lines of a receipt net of its voids: (name, tax group, price) -> quantity.
    using Net = std::map<std::tuple<std::string, uint8_t, Cents>, fe::Milli>;
    static Net NetOf(const fe::Receipt& r) {
        Net net;
        for (const fe::SaleLine& l : r.lines) {
            const std::size_t end = l.name.find_last_not_of(' ');
            net[{l.name.substr(0, end == std::string::npos ? 0 : end + 1), l.tax, l.price}] += l.qty;
        }
        std::erase_if(net, [](const auto& n) { return n.second == 0; });
        return net;
    }
    static Cents PaidBy(const fe::Receipt& r, char kind) {
        Cents c = 0;
        for (const fe::Payment& p : r.payments)
            if (p.kind == kind) c += p.amount;
        return c;
    }
    void Change(int plu) {
        if (GetParam().retax) ASSERT_TRUE(device_->RetaxOnKeyboard(plu, 4));
        else ASSERT_TRUE(device_->RepriceOnKeyboard(plu, 15000));
    }
    int LastNumber() { return std::stoi(Rows("select max(broj) from racun;").at(0)); }
};

// The program killed after each command of a receipt that puts right an
// article changed on the device's keyboard (first, middle or last line,
// repriced or retaxed), while an article programmed on the keyboard since
// the mirror was read holds the PLU the spare would take.  The next start
// answers T only when the receipt the device closed sells exactly the
// request's lines at its prices and groups, paid as requested; where the
// device's figures fit two points of the run it closes the receipt and
// answers that its content is unknown, never T.  The keyboard's article is
// never overwritten, the changed article holds the request's figures once
// the receipt is finished, and the next receipt is printed as requested.
TEST_P(PutRightKills, AKillAfterAnyCommandIsAnsweredTOnlyForTheRequestedReceipt) {
    const KillCase& c = GetParam();
    ASSERT_TRUE(IsT(F(kThree)));
    const fe::Receipt first = device_->Receipts().back();
    const Net requested = NetOf(first);
    const int plu = first.lines[static_cast<std::size_t>(c.changed)].plu;
    int top = 0;
    for (const fe::SaleLine& l : first.lines) top = std::max(top, l.plu);
    // Programmed on the device's keyboard under the PLU after the mirror's.
    fe::Article keyboard;
    keyboard.plu = top + 1;
    keyboard.tax = first.lines[0].tax;
    keyboard.price = 777;
    keyboard.name = "Sa tastature";
    device_->AddArticle(keyboard);
    const auto expectKeyboardArticle = [&] {
        const std::optional<fe::Article> k = device_->FindArticle(keyboard.plu);
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(k->name, keyboard.name);
        EXPECT_EQ(k->price, keyboard.price);
    };
    const auto expectArticleAsRequested = [&] {
        const std::optional<fe::Article> a = device_->FindArticle(plu);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->price, first.lines[static_cast<std::size_t>(c.changed)].price);
        EXPECT_EQ(a->tax, first.lines[static_cast<std::size_t>(c.changed)].tax);
        EXPECT_FALSE(device_->FindArticle(keyboard.plu + 1).has_value()) << "the spare is left behind";
    };

    // The receipt's commands when nothing cuts it short.
    Restart();
    Change(plu);
    device_->ClearJournal();
    ASSERT_TRUE(IsT(F(kThree)));
    const std::vector<fe::Executed> run = device_->Journal();
    expectKeyboardArticle();
    expectArticleAsRequested();

    // Killed just before each command from the opening on, and after the last.
    const int saleCommand = std::string(c.model) == "FP200" ? 58 : 52;
    std::map<int, int> seen;
    bool opened = false;
    int sales = 0;  // taken by the device before the kill
    for (std::size_t at = 0; at <= run.size(); ++at) {
        const int cmd = at < run.size() ? run[at].cmd : -1;
        const int skip = at < run.size() ? seen[cmd]++ : 0;
        if (at > 0 && run[at - 1].cmd == saleCommand) ++sales;
        opened = opened || cmd == 48;
        if (!opened) continue;
        SCOPED_TRACE("killed before " + (cmd < 0 ? std::string("the end") : std::to_string(cmd) + " #" + std::to_string(skip)));
        Restart();
        Change(plu);
        const std::size_t before = device_->Receipts().size();
        // Cut short there: the cable is pulled at the command and the
        // program ends while the driver waits for the device.
        if (cmd >= 0) {
            device_->UnplugAt(cmd, skip);
            FUntilStop(kThree, [this] { return !device_->Plugged(); });
        } else {
            F(kThree);
        }
        device_->Plug();
        device_->ClearArmed();
        const std::string note = RestartAndSettle(LastNumber());
        ASSERT_FALSE(device_->OpenReceipt().has_value()) << note;
        if (cmd == 48) {
            // Never opened: nothing printed, and so answered.
            EXPECT_EQ(note.rfind("F;", 0), 0u) << note;
            EXPECT_EQ(device_->Receipts().size(), before);
        } else {
            ASSERT_EQ(device_->Receipts().size(), before + 1) << note;
            const fe::Receipt r = device_->Receipts().back();
            const bool ambiguous = std::find(c.ambiguous.begin(), c.ambiguous.end(), sales) != c.ambiguous.end();
            if (note.rfind("T;", 0) == 0) {
                EXPECT_EQ(NetOf(r), requested) << note;
                EXPECT_EQ(PaidBy(r, 'D'), 5000) << note;
                EXPECT_EQ(PaidBy(r, 'P'), 20000) << note;
            }
            if (ambiguous) EXPECT_NE(note.find(kContentUnknown), std::string::npos) << note;
            else EXPECT_TRUE(IsPlainT(note)) << note;
        }
        expectKeyboardArticle();
        // The next receipt is printed as requested, the article put right.
        ASSERT_TRUE(IsT(F(kThree)));
        EXPECT_EQ(NetOf(device_->Receipts().back()), requested);
        expectArticleAsRequested();
        expectKeyboardArticle();
    }
    EXPECT_EQ(seen[saleCommand], 5);  // three lines, a void and the sale under the spare
}

INSTANTIATE_TEST_SUITE_P(
    Framed, PutRightKills,
    ::testing::Values(KillCase{"FirstRepriced", "FP550", &FP550, 0, false, {1}},
                      KillCase{"FirstRetaxed", "FP550", &FP550, 0, true, {}},
                      KillCase{"MiddleRepriced", "FP550", &FP550, 1, false, {2}},
                      KillCase{"MiddleRetaxed", "FP550", &FP550, 1, true, {}},
                      KillCase{"LastRepriced", "FP550", &FP550, 2, false, {}},
                      KillCase{"LastRetaxed", "FP550", &FP550, 2, true, {}},
                      KillCase{"FirstRepricedGP550", "GP550", &GP550, 0, false, {1}},
                      KillCase{"MiddleRetaxedFP200", "FP200", &FP200, 1, true, {}},
                      KillCase{"LastRepricedDP25", "DP25", &DP25, 2, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervan::framedfault
