// Every framed model against the emulator with one answer gone astray at a
// time (lost, garbled, another sequence number) at each step of a receipt
// and of the X and Z reports, each followed by a normal receipt.  The
// answers are compared with what the emulated device printed: T with the
// receipt's number exactly when the device closed this request's receipt,
// no line sold twice or split over two receipts, every Z the device ran
// stored.  Also: waits that end once the program is asked to stop, and a
// device silent for two receipts that never merges requests.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/stop.h"
#include "drivers/common/receipt.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::framedfault {
namespace {

namespace fe = emu::framed;
using emu::AnswerFault;

struct Model {
    const char* name;
    DriverFactory factory;
    int sale;                // command of a sale line
    bool deviceNumber;       // the answer carries the device's receipt number
    bool reportNumber;       // the device tells its last report number (64)
    int resends = 0;         // a request whose answer was lost is sent again this often
    bool tellsRepeats = true;  // a frame sent again unchanged is answered again, not carried out twice
    int counters = 110;      // the day's payments, asked before a report
    bool xNumber64 = true;   // the X report answers with the last daily report's number (64)
    const char* otherModel = nullptr;  // another model the driver drives alike; none: another unit
};
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

const Model kModels[] = {
    {"FP550", &FP550, 52, false, true, 2},
    {"GP550", &GP550, 52, false, true, 0, true, 110, true, "GP350"},
    {"GP350", &GP350, 52, false, true, 0, true, 110, true, "GP100"},
    {"GP100", &GP100, 52, false, true, 0, true, 110, true, "GP350"},
    {"DP25", &DP25, 52, false, false, 0, false, 65, false, "DP35"},
    {"DP35", &DP35, 52, false, false, 0, false, 65, false, "DP25"},
    {"FP600", &FP600, 52, false, true, 0, true, 110, false},
    {"FP200", &FP200, 58, true, true},
};

const std::vector<std::string> kReceipt = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;200;0;0"};

struct Fault {
    const char* name;
    AnswerFault fault;
    int times = 1;  // answers bent: the first, or its repeats of the same frame too
};
const Fault kFaults[] = {{"lost", AnswerFault::Lost},
                         {"garbled", AnswerFault::Garbled},
                         {"other sequence", AnswerFault::OtherSequence}};
// The same steps with their answer delivered twice as well: the copy
// answers no later question; and with a garbled answer whose repeats come
// garbled too, which leaves the step to be judged from the device's state.
const Fault kBentOrTwice[] = {{"lost", AnswerFault::Lost},
                              {"garbled", AnswerFault::Garbled},
                              {"garbled, its repeats too", AnswerFault::Garbled, 3},
                              {"other sequence", AnswerFault::OtherSequence},
                              {"twice", AnswerFault::Twice}};

// A model's device and driver, with what the cases compare: the receipts,
// reports and cash the device printed against the answers and izv.
class MatrixBase : public test::FramedEmulatorTest {
protected:
    const Model& model() const { return *model_; }
    void StartModel(const Model& m) {
        model_ = &m;
        // Every handler can freeze the device right after it answered
        // (FreezeAfter): a request that then comes meets a frozen device.
        profileChange_ = [plan = freeze_](fe::Profile& p) {
            for (auto& [cmd, handler] : p.commands) {
                handler = [plan, cmd = cmd, full = handler](fe::Device& d, const fe::Request& q, fe::Reply& r) {
                    full(d, q, r);
                    std::chrono::milliseconds freeze{0};
                    {
                        std::lock_guard<std::mutex> l(plan->m);
                        if (plan->command == cmd) {
                            freeze = plan->d;
                            plan->command = -1;
                        }
                    }
                    if (freeze.count() > 0) d.FreezeFor(freeze);
                };
            }
        };
        // Every model's answer limit (5 s on the FP550, 100 s on the others)
        // passes in an eighth of a second of real time; the presence check
        // (5 s) of a driver object's first request runs slower (Checked).
        Start(m.name, m.factory, IsFp550() ? 40 : 800);
    }
    bool IsFp550() const { return std::string(model().name) == "FP550"; }
    // The device freezes for `d` (program clock) once it has answered the
    // next request of `command`.
    void FreezeAfter(int command, std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> l(freeze_->m);
        freeze_->command = command;
        freeze_->d = d;
    }
    // How long the driver waits for one answer, its resends included.
    std::chrono::milliseconds Exchange() const {
        return std::chrono::milliseconds((IsFp550() ? 5000 : 100000) * (1 + model().resends));
    }
    // Waits until a frozen device woke and answered what it took in.
    void AwaitAwake() {
        for (int i = 0; i < 2000 && device_->Frozen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(device_->Frozen());
        ASSERT_TRUE(bench_->WaitIdle(std::chrono::seconds(5)));
    }
    // The number a receipt the device closed last answers with: the
    // device's own fiscal receipt number (its receipt counter also counts
    // non-fiscal texts).
    std::string Expected() {
        if (model().deviceNumber) return std::to_string(device_->Receipts().back().fiscalNumber);
        return Rows("select max(broj) from racun;").at(0);
    }
    // The lines of a closed receipt as "plu*milli" texts.
    static std::vector<std::string> Lines(const fe::Receipt& r) {
        std::vector<std::string> out;
        for (const auto& l : r.lines) out.push_back(std::to_string(l.plu) + "*" + std::to_string(l.qty));
        return out;
    }
    // The receipt is answered as the device shows it, and the next one
    // prints alone.
    void CheckReceipt(const std::string& answer, std::size_t closedBefore) {
        const auto closed = device_->Receipts();
        const auto whole = Lines(closed.front());
        if (closed.size() > closedBefore) {
            ASSERT_EQ(closed.size(), closedBefore + 1);
            EXPECT_EQ(answer, "PFI;T;" + Expected()) << answer;
            EXPECT_EQ(Lines(closed.back()), whole) << answer;
        } else {
            EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
        }
        // Nothing is left open that would block the till; the next receipt
        // prints alone.
        const std::string next = F(kReceipt);
        const auto after = device_->Receipts();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(next, "PFI;T;" + Expected());
        EXPECT_EQ(Lines(after.back()), whole);
        EXPECT_FALSE(device_->OpenReceipt().has_value());
    }
    // Reports of a kind ('X', 'Z') the device printed.
    int Printed(char kind) {
        int n = 0;
        for (const auto& r : device_->Reports()) n += r.kind == kind;
        return n;
    }
    // The answer to a report carries the figures of the report the device
    // printed last, and the stored report (the latest izv row) what the
    // answer says.
    void ExpectAsPrinted(const std::string& answer) {
        ASSERT_FALSE(device_->Reports().empty());
        const fe::Report printed = device_->Reports().back();
        const bool z = printed.kind == 'Z';
        const std::string word = z ? "IZD" : "IZP";
        std::vector<std::string> f;
        for (std::size_t at = 0;;) {
            const std::size_t semi = answer.find(';', at);
            f.push_back(answer.substr(at, semi - at));
            if (semi == std::string::npos) break;
            at = semi + 1;
        }
        ASSERT_EQ(f.size(), 18u) << answer;
        EXPECT_EQ(f[0] + ";" + f[1], word + ";T") << answer;
        // An X report on most models answers with the last daily report's number.
        const int number = !z && model().xNumber64 ? device_->LastZNumber() : printed.number;
        std::vector<std::string> figures{std::to_string(number), MoneyText(printed.total), MoneyText(printed.cash),
                                         MoneyText(printed.cheque), MoneyText(printed.card)};
        for (const auto g : printed.groups) figures.push_back(MoneyText(g));
        EXPECT_EQ(std::vector<std::string>(f.begin() + 4, f.end()), figures) << answer;
        const std::string last = "(select max(broj) from izv)";
        EXPECT_EQ(Rows("select tip||';'||bi||';'||cast(round(iznos*100) as integer) from izv where broj=" + last + ";"),
                  std::vector<std::string>{std::string(z ? "D" : "P") + ";" + std::to_string(number) + ";" +
                                           std::to_string(printed.total)});
        std::vector<std::string> rows;
        for (const auto c : {printed.cash, printed.cheque, printed.card}) rows.push_back(std::to_string(c));
        for (const auto g : printed.groups) rows.push_back(std::to_string(g));
        EXPECT_EQ(Rows("select cast(round(iznos*100) as integer) from (select 0 as t, sifra, iznos from izv_placanja "
                       "where broj=" + last + " union all select 1, sifra, iznos from izv_promet where broj=" + last +
                       ") order by t, sifra;"),
                  rows);
        EXPECT_EQ(Rows("select count(*) from izv where broj=" + last + " and napomena like '%Nepotpun%';").at(0), "0");
    }
    // The cash answer is the device's own answer to the movement it carried out.
    void ExpectCashAsMoved(const std::string& answer) {
        std::string moved;
        for (const auto& e : device_->Journal())
            if (e.cmd == 70 && e.outcome == fe::Executed::Outcome::Done) moved = e.answer;
        ASSERT_FALSE(moved.empty());
        std::string expected = "DEP;" + std::string(moved[0] == 'P' ? "T" : "F");
        for (std::size_t at = moved.find(','); at != std::string::npos;) {
            const std::size_t next = moved.find(',', at + 1);
            expected += ";" + MoneyText(std::stoll(moved.substr(at + 1, next - at - 1)));
            at = next;
        }
        EXPECT_EQ(answer, expected);
    }

private:
    struct FreezePlan {
        std::mutex m;
        int command = -1;
        std::chrono::milliseconds d{0};
    };
    std::shared_ptr<FreezePlan> freeze_ = std::make_shared<FreezePlan>();
    const Model* model_ = nullptr;
};

class Matrix : public MatrixBase, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        StartModel(GetParam());
        // The articles go into the device with the first receipt.
        ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    }
    void TearDown() override {
        ResetStop();
        test::FramedEmulatorTest::TearDown();
    }
    // Another device of the model: another tax number and fiscal memory
    // number (the DP25 and DP35 tell it by 90's fiscal memory number, their
    // tax number being a setting).
    std::unique_ptr<fe::Device> AnotherDevice() {
        auto other = std::make_unique<fe::Device>(*fe::ProfileFor(GetParam().name));
        other->SetIdentity("109876543", "TV99", "TV99999999");
        return other;
    }
    // The receipt in `run` is kept waiting; the program is asked to stop:
    // the receipt ends within seconds.
    static void StopWhileWaiting(std::future<std::string>& run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto asked = std::chrono::steady_clock::now();
        RequestStop();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    // Whether the device was asked for its whole article table.
    static bool TableRead(const fe::Device& d) {
        for (const auto& e : d.Journal())
            if (e.cmd == 107 && e.data == "I") return true;
        return false;
    }
};

TEST_P(Matrix, OneAnswerAstrayInAReceipt) {
    const int sale = GetParam().sale;
    struct Step {
        const char* name;
        int command, skip;
    } steps[] = {
        {"open", 48, 0},   {"first sale", sale, 0}, {"second sale", sale, 1},
        {"payment", 53, 0}, {"close", 56, 0},       {"closing check", 76, 1},
    };
    for (const Fault& f : kBentOrTwice) {
        // A model that carries out every frame is not asked again.
        if (f.times > 1 && !GetParam().tellsRepeats) continue;
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(f.name) + " answer to the " + s.name);
            device_->ClearArmed();
            const std::size_t before = device_->Receipts().size();
            const int drawer = device_->DrawerOpened();
            device_->ArmAnswer(s.command, f.fault, f.times, s.skip);
            std::string answer;
            EXPECT_LT(RealMs([&] { answer = F(kReceipt); }), 5000);
            // Each of these the device carried out: the receipt closed.
            EXPECT_EQ(device_->Receipts().size(), before + 1) << answer;
            EXPECT_LE(device_->DrawerOpened() - drawer, 1);
            CheckReceipt(answer, before);
        }
    }
}

// One answer to an X or Z report astray: the report prints once and is
// answered with the figures the device printed, or, where nothing it tells
// gives them (the DP25 and DP35 neither answer a frame again nor tell their
// last report), with the outcome unknown and nothing stored.
TEST_P(Matrix, OneAnswerAstrayInAReport) {
    const std::string unknown = std::string(";F;") + kOutcomeUnknown;
    for (const Fault& f : kFaults) {
        for (const char* word : {"IZP", "IZD"}) {
            SCOPED_TRACE(std::string(f.name) + " answer to " + word);
            const bool z = std::string(word) == "IZD";
            device_->ClearArmed();
            const int before = Printed(z ? 'Z' : 'X');
            const std::string stored = Rows("select count(*) from izv;").at(0);
            device_->ArmAnswer(69, f.fault);
            const std::string answer = K(word);
            EXPECT_EQ(Printed(z ? 'Z' : 'X'), before + 1) << answer;
            // A Z's total and turnovers come only with its own answer: got
            // by sending the very frame again, after a garbled answer on
            // every model that tells repeats, after a lost one on the FP550
            // (its resends); elsewhere it ran with its figures unknown.
            const bool garbled = f.fault.kind == AnswerFault::Kind::Garbled;
            const bool resent = garbled ? GetParam().tellsRepeats : GetParam().resends > 0;
            if (z ? resent : GetParam().tellsRepeats) {
                ExpectAsPrinted(answer);
            } else {
                EXPECT_EQ(answer, word + unknown);
                EXPECT_EQ(Rows("select count(*) from izv;").at(0), stored);
            }
            // A normal receipt and report follow.
            const std::size_t closed = device_->Receipts().size();
            const std::string receipt = F(kReceipt);
            CheckReceipt(receipt, closed);
            const std::string next = K(word);
            ExpectAsPrinted(next);
        }
    }
}

// A garbled answer of each command that changes the device, the reports
// included: on a model that tells repeats the very same frame goes again
// at once, before anything is asked of the device's state, and the
// device's repeat answers the request as if nothing had gone astray (a Z
// stored once with the figures it printed).  The DP25 and DP35 carry out
// every frame: nothing is sent again, and the receipt steps are settled
// from the device's state as before.
TEST_P(Matrix, AGarbledAnswerIsAskedForWithTheSameFrameBeforeTheDeviceIsAsked) {
    const bool repeats = GetParam().tellsRepeats;
    const auto has = [this](int cmd) { return device_->profile().commands.count(static_cast<uint8_t>(cmd)) > 0; };
    int article = 0;
    const auto newArticle = [&article] {
        ++article;
        return std::vector<std::string>{"PRO;7" + std::to_string(article) + ";Sok" + std::to_string(article) +
                                            ";2;1;80.00",
                                        "UPL;100;0;0"};
    };
    struct Case {
        const char* name;
        int command, skip;
        std::function<std::string()> run;
        std::function<void(const std::string&)> check;  // on a model that tells repeats
        bool receiptStep = false;                        // answered T on every model
    };
    const auto receiptT = [this](const std::string& a) { EXPECT_EQ(a, "PFI;T;" + Expected()); };
    const auto plain = [](const char* t) { return [t](const std::string& a) { EXPECT_EQ(a, t); }; };
    const auto receipt = [this] { return F(kReceipt); };
    const int sale = GetParam().sale;
    const Case cases[] = {
        {"open", 48, 0, receipt, receiptT, true},
        {"first sale", sale, 0, receipt, receiptT, true},
        {"second sale", sale, 1, receipt, receiptT, true},
        {"payment", 53, 0, receipt, receiptT, true},
        {"close", 56, 0, receipt, receiptT, true},
        {"article programmed", 107, 0, [&] { return F(newArticle()); }, receiptT, true},
        {"X report", 69, 0, [this] { return K("IZP"); }, [this](const std::string& a) { ExpectAsPrinted(a); }},
        {"Z report", 69, 0, [this] { return K("IZD"); }, [this](const std::string& a) { ExpectAsPrinted(a); }},
        {"period report", 79, 0, [this] { return K("IZR;20240101;20240131"); }, plain("IZR;T")},
        {"article report", 111, 0, [this] { return K("IZA"); }, plain("IZA;T")},
        {"cash in", 70, 0, [this] { return K("DEP;100"); }, [this](const std::string& a) { ExpectCashAsMoved(a); }},
        {"paper feed", 44, 0, [this] { return K("ROL;1;3"); }, plain("ROL;T")},
        {"summer time", 60, 0, [this] { return K("VRE;L"); }, plain("VRE;T")},
        {"text opened", 38, 0, [this] { return Exec("N", "Red 1\r\n"); }, plain("T")},
        {"text line", 42, 0, [this] { return Exec("N", "Red 1\r\n"); }, plain("T")},
        {"text closed", 39, 0, [this] { return Exec("N", "Red 1\r\n"); }, plain("T")},
    };
    for (const Case& c : cases) {
        if (!has(c.command)) continue;
        SCOPED_TRACE(c.name);
        device_->ClearArmed();
        device_->ClearJournal();
        const std::size_t closed = device_->Receipts().size();
        const int zs = Printed('Z');
        const int zStored = std::stoi(Rows("select count(*) from izv where tip='D';").at(0));
        device_->ArmAnswer(c.command, AnswerFault::Garbled, 1, c.skip);
        const std::string answer = c.run();
        const auto journal = device_->Journal();
        std::size_t at = 0;
        while (at < journal.size() && !journal[at].bent) ++at;
        ASSERT_LT(at, journal.size()) << answer;
        EXPECT_EQ(journal[at].cmd, c.command);
        EXPECT_EQ(journal[at].outcome, fe::Executed::Outcome::Done);
        int repeated = 0;
        for (const auto& e : journal) repeated += e.outcome == fe::Executed::Outcome::Repeated;
        if (repeats) {
            // The very frame at once, its answer whole.
            ASSERT_LT(at + 1, journal.size());
            EXPECT_EQ(journal[at + 1].outcome, fe::Executed::Outcome::Repeated);
            EXPECT_EQ(journal[at + 1].seq, journal[at].seq);
            EXPECT_EQ(journal[at + 1].cmd, c.command);
            EXPECT_FALSE(journal[at + 1].bent.has_value());
            EXPECT_EQ(repeated, 1);
            c.check(answer);
        } else {
            EXPECT_EQ(repeated, 0) << answer;
            // A receipt step is judged from the device's state.
            if (c.receiptStep) receiptT(answer);
        }
        // Each carried out once; every Z that ran stored once.
        EXPECT_LE(device_->Receipts().size(), closed + 1);
        if (std::string(c.name) == "Z report") {
            EXPECT_EQ(Printed('Z'), zs + 1);
            if (repeats) {
                EXPECT_EQ(Rows("select count(*) from izv where tip='D';").at(0), std::to_string(zStored + 1));
            }
        }
        EXPECT_FALSE(device_->OpenReceipt().has_value());
    }
    // Nothing is left for a later request to settle, and a receipt prints alone.
    CheckReceipt(F(kReceipt), device_->Receipts().size());
}

// Programming an article whose answer went astray: the device is asked for
// the PLU; an article it holds as sent is not sent again, one it does not
// hold is sent once more, and a device that stays silent fails the receipt
// before anything is printed.
TEST_P(Matrix, AnArticleWhoseAnswerWentAstrayIsAskedFor) {
    // Each case sells an article of its own, new to the device.
    auto receipt = [](int i) {
        return std::vector<std::string>{"PRO;1" + std::to_string(i) + ";Sok" + std::to_string(i) + ";2;1;80.00",
                                        "UPL;100;0;0"};
    };
    auto mirrored = [this](int i) {
        return Rows("select count(*) from artikli where naziv like 'Sok" + std::to_string(i) + " %';").at(0);
    };
    struct Case {
        const char* name;
        AnswerFault fault;
        bool carriedOut;  // the device programmed it before its answer went astray
        bool nak = false;  // the device answered NAK, carrying nothing out
    };
    const Case cases[] = {
        {"lost", AnswerFault::Lost, true},
        {"garbled", AnswerFault::Garbled, true},
        {"other sequence", AnswerFault::OtherSequence, true},
        {"refused, the refusal lost", AnswerFault::Lost, false},
        {"NAK", AnswerFault::Lost, false, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++i;
        device_->ClearArmed();
        device_->ClearJournal();
        const std::size_t closed = device_->Receipts().size();
        // The programming (107 "P"), not the question before it whether
        // its PLU is free.
        if (c.nak) {
            // The request answered NAK (a NAK is not answered by a resend).
            device_->ArmNak(107, 1, 0, "P");
        } else {
            if (!c.carriedOut) device_->Arm(107, fe::Condition::SyntaxError(), 1, 0, "P");
            // The answer and every resend of it astray.
            device_->ArmAnswer(107, c.fault, c.fault.kind == AnswerFault::Kind::Lost ? 1 + GetParam().resends : 1, 0,
                               "P");
        }
        const std::string answer = F(receipt(i));
        EXPECT_EQ(answer, "PFI;T;" + Expected()) << answer;
        ASSERT_EQ(device_->Receipts().size(), closed + 1);
        // Programmed once: sent once more only when the device did not hold it.
        int programmed = 0, sent = 0;
        for (const auto& e : device_->Journal()) {
            if (e.cmd != 107 || e.data.rfind("P", 0) != 0 || e.outcome == fe::Executed::Outcome::Repeated ||
                e.outcome == fe::Executed::Outcome::Nak)
                continue;
            ++sent;
            programmed += e.outcome == fe::Executed::Outcome::Done;
        }
        EXPECT_EQ(programmed, 1);
        EXPECT_EQ(sent, c.carriedOut || c.nak ? 1 : 2);
        EXPECT_EQ(mirrored(i), "1");
    }
    // Silent from the article on: the receipt fails, nothing printed, and
    // the answer names the silence, not an article the device refused.
    ++i;
    device_->ClearArmed();
    const std::size_t closed = device_->Receipts().size();
    device_->UnplugAfter(107);
    const std::string silent = F(receipt(i));
    EXPECT_EQ(silent, "PFI;F;" + Rows("select max(broj) from racun;").at(0) + ";" + kDeviceSilent) << silent;
    device_->Plug();
    EXPECT_EQ(device_->Receipts().size(), closed);
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    EXPECT_EQ(mirrored(i), "0");
}

// Cash in and out whose answer, or that of a frame repeating it, went
// astray: the cash moves exactly once.  A device that answers a frame again
// answers with its figures; the DP25 and DP35, which carry out every frame
// and have no question for their cash, answer in the failure shape.  A
// movement the device did not take (a NAK) goes out once more, the very
// frame, on every model.
TEST_P(Matrix, CashInWhoseAnswerWentAstrayIsTakenOnce) {
    // Every cash movement (70) that reached the device, and those it
    // carried out.
    auto movements = [this](bool done) {
        int n = 0;
        for (const auto& e : device_->Journal())
            if (e.cmd == 70 && (!done || e.outcome == fe::Executed::Outcome::Done)) ++n;
        return n;
    };
    for (const Fault& f : kFaults) {
        for (int skip = 0; skip <= 2; ++skip) {
            for (const char* amount : {"100", "-40"}) {
                SCOPED_TRACE(std::string(f.name) + " answer " + std::to_string(skip) + " of DEP;" + amount);
                device_->ClearArmed();
                device_->ClearJournal();
                const auto before = device_->CashInDrawer();
                device_->ArmAnswer(70, f.fault, 1, skip);
                const std::string answer = K(std::string("DEP;") + amount);
                const auto cash = device_->CashInDrawer();
                EXPECT_EQ(cash - before, std::string(amount) == "100" ? 10000 : -4000) << answer;
                EXPECT_EQ(movements(true), 1) << answer;
                if (GetParam().tellsRepeats) {
                    ExpectCashAsMoved(answer);
                } else {
                    // One frame: the fault meets it only at the first.
                    EXPECT_EQ(movements(false), 1) << answer;
                    if (skip == 0) {
                        EXPECT_EQ(answer, "DEP;F;0;0;0");
                    } else {
                        ExpectCashAsMoved(answer);
                    }
                }
            }
        }
    }
    device_->ClearArmed();
    device_->ClearJournal();
    const auto before = device_->CashInDrawer();
    device_->ArmNak(70, 1);
    const std::string answer = K("DEP;100");
    EXPECT_EQ(device_->CashInDrawer() - before, 10000) << answer;
    EXPECT_EQ(movements(true), 1) << answer;
    ExpectCashAsMoved(answer);
}

// A daily report whose answer went astray runs once: refused with the
// refusal astray it is sent once more; run on a day without payments, on a
// device that tells no report number, the outcome is unknown and it is not
// sent again.
TEST_P(Matrix, ADailyReportWhoseAnswerWentAstrayRunsOnce) {
    auto zs = [this] {
        int n = 0;
        for (const auto& r : device_->Reports()) n += r.kind == 'Z';
        return n;
    };
    // Refused, the refusal lost: the device shows it did not run.
    device_->ClearArmed();
    device_->Arm(69, fe::Condition::SyntaxError());
    device_->ArmAnswer(69, AnswerFault::Lost, 1 + GetParam().resends);
    std::string answer = K("IZD");
    ExpectAsPrinted(answer);
    EXPECT_EQ(zs(), 1);
    EXPECT_EQ(Rows("select count(*) from izv where tip='D';").at(0), "1");

    // Its answer lost however often it is sent: it ran once (a day without
    // payments: a Z clears nothing the DP25 tells), and its total and
    // turnovers, which came only with that answer, are unknown.
    device_->ClearArmed();
    device_->ClearJournal();
    device_->ArmAnswer(69, AnswerFault::Lost, 1 + GetParam().resends);
    answer = K("IZD");
    EXPECT_EQ(zs(), 2) << answer;
    EXPECT_EQ(answer, std::string("IZD;F;") + kOutcomeUnknown);
    EXPECT_EQ(Rows("select count(*) from izv where tip='D';").at(0), "1");
    // The next request leaves it as it is and prints.
    EXPECT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    EXPECT_EQ(zs(), 2);
}

TEST_P(Matrix, APortGoneAndBackUnderItsPathIsOpenedAgainAndItsDeviceAsked) {
    // The driver opens the port through a path that can go away, as a USB
    // adapter's does.
    const std::string link = (tmp_ / "ttyUSB0").string();
    std::filesystem::create_symlink(bench_->SlavePath(), link);
    driver_->Close();
    driver_->Destroy();
    driver_ = GetParam().factory(Value(link), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    const std::size_t closed = device_->Receipts().size();

    // Pulled: a clear failure, nothing printed.
    std::filesystem::remove(link);
    const std::string gone = F(kReceipt);
    EXPECT_EQ(gone, "PFI;F;" + Rows("select max(broj) from racun;").at(0) +
                        ";COM port se ne moze otvoriti, fiskalni isecak nije zapocet");
    EXPECT_EQ(device_->Receipts().size(), closed);

    // Back under its path, the same device: opened again, asked who it is,
    // its table not read again.
    std::filesystem::create_symlink(bench_->SlavePath(), link);
    device_->ClearJournal();
    NextChecksPresence();
    const std::string back = F(kReceipt);
    EXPECT_EQ(back, "PFI;T;" + Expected());
    EXPECT_EQ(Sent(90), 1);
    EXPECT_EQ(Sent(107), 0);

    // Back leading to another device: its table is read and the articles
    // go into it before the receipt.
    const auto other = AnotherDevice();
    emu::Bench otherBench(*other);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(otherBench.SlavePath(), link);
    NextChecksPresence();
    EXPECT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    ASSERT_EQ(other->Receipts().size(), 1u);
    EXPECT_EQ(other->Articles().size(), 2u);
    EXPECT_TRUE(TableRead(*other));
    driver_->Close();
}

// The USB adapter of the port pulled inside a receipt, before the device
// carries a step out or right after it did, and put back 8 s or 30 s later
// under the same path: the port is opened again within the request, which
// goes on as soon as it is back and ends with the device's verdict, not
// after the waits of its remaining exchanges; nothing is sold twice and the
// next receipt prints alone; no box holds the request for a fault that has
// already healed (the notice of the port away does not wait).  A port away
// for longer than the request waits for one answer (30 s on the FP550,
// whose limit is 15 s; ten times the limit on every model) leaves the
// request waiting for it, its receipt open on the device, without writing
// to the dead port: once it is back the receipt is finished and answered T.
TEST_P(Matrix, APortPulledInsideAReceiptIsOpenedAgainWithinIt) {
    // Each model's answer limit passes in 2.5 s or less of real time.
    clock_->SetFactor(40);
    driver_->Close();
    driver_->Destroy();
    driver_ = GetParam().factory(Value(bench_->PortPath()), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    const Millis limit(std::string(GetParam().name) == "FP550" ? 5000 : 100000);
    const int sale = GetParam().sale;
    struct Step {
        const char* name;
        int command;
        bool carriedOut;  // pulled once the device carried the step out
    } steps[] = {
        {"open", 48, false}, {"first sale", sale, true}, {"second sale", sale, false},
        {"payment", 53, true}, {"close", 56, true},
    };
    for (const Millis back : {Millis(8000), Millis(30000)})
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " back after " + std::to_string(back.count() / 1000) + " s");
        device_->ClearArmed();
        const std::size_t before = device_->Receipts().size();
        const int skip = std::string(s.name) == "second sale" ? 1 : 0;
        if (s.carriedOut) device_->PullAdapterAfter(s.command, back, skip);
        else device_->PullAdapterAt(s.command, back, skip);
        boxes_->Clear();
        const MonoTime start = clock_->Mono();
        const std::string answer = F(kReceipt);
        const Millis took = std::chrono::duration_cast<Millis>(clock_->Mono() - start);
        for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << b.title << ": " << b.text;
        // Away before the open went out for longer than the request waits
        // for its port: nothing was opened, F.
        const bool notOpened = s.command == 48 && !s.carriedOut && back > limit * (1 + GetParam().resends);
        if (notOpened) {
            EXPECT_EQ(answer, "PFI;F;" + Rows("select max(broj) from racun;").at(0) + ";" + kReceiptNotStarted);
            EXPECT_EQ(device_->Receipts().size(), before);
            EXPECT_FALSE(device_->OpenReceipt().has_value());
            for (int i = 0; i < 1000 && !(device_->AdapterIn() && std::filesystem::exists(bench_->PortPath())); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            EXPECT_EQ(device_->Receipts().size(), before + 1) << answer;
            EXPECT_GE(took, back) << answer;
            // Not after the waits of its remaining exchanges: well within
            // what one exchange gives a silent device. The program clock runs
            // 40 times faster than the machine's, so a loaded machine's 100 ms
            // late turn counts 4 s.
            const Millis lateTurns(4000);
            EXPECT_LT(took, back + std::min(limit * (1 + GetParam().resends), Millis(20000)) + lateTurns) << answer;
        }
        EXPECT_TRUE(device_->AdapterIn());
        CheckReceipt(answer, before);
    }

    // Pulled for longer than the request waits for one answer: the request
    // waits for the port, the operator told of the port and of the receipt
    // that waits in notices that do not hold it, and once the port is back
    // the receipt is finished and answered T.
    // The clock runs faster while the port is away (1000 s on the models
    // whose limit is 100 s pass in 5 s of real time): what the request may
    // take once the port is back (an answer limit and 5 s more) still
    // leaves half a second of real time.
    const std::size_t before = device_->Receipts().size();
    device_->ClearArmed();
    const Millis away(10 * limit.count());
    device_->PullAdapterAfter(sale, away);
    boxes_->Clear();
    clock_->SetFactor(IsFp550() ? 40 : 200);
    const MonoTime start = clock_->Mono();
    const std::string waited = F(kReceipt);
    const Millis took = std::chrono::duration_cast<Millis>(clock_->Mono() - start);
    clock_->SetFactor(40);
    EXPECT_EQ(waited, "PFI;T;" + Expected()) << waited;
    EXPECT_EQ(device_->Receipts().size(), before + 1);
    EXPECT_GE(took, away);
    EXPECT_LT(took, away + limit * (1 + GetParam().resends) + Millis(5000)) << waited;
    {
        bool port = false, receipt = false;
        for (const Box& b : boxes_->Boxes()) {
            EXPECT_FALSE(b.wait) << b.text;
            port = port || b.text.find("COM port se ne mo\xA7" "e otvoriti") != std::string::npos;
            receipt = receipt || b.text.find(" \x9F" "eka: " + std::string(kPortUnreachable)) != std::string::npos;
        }
        EXPECT_TRUE(port);
        EXPECT_TRUE(receipt);
    }
    CheckReceipt(waited, before);
    driver_->Close();
}

// A silent device is asked who it is once: after the first identity
// question goes unanswered the others are not sent (each would wait the
// whole answer limit), for "FPI" and for the first receipt after Open.
// The VAT flag (the test article's tax group) stays as "FPI" left it.
TEST_P(Matrix, ASilentDeviceIsAskedOneIdentityQuestion) {
    // The identity questions that reached the line (a question sent again
    // after a time-out counts once).
    auto asked = [this] {
        const std::string in = bench_->Received();
        std::set<int> cmds;
        for (std::size_t at = in.find('\x01'); at != std::string::npos && at + 3 < in.size();
             at = in.find('\x01', at + 1)) {
            const int cmd = static_cast<unsigned char>(in[at + 3]);
            if (cmd == 83 || cmd == 99 || cmd == 90) cmds.insert(cmd);
        }
        return cmds.size();
    };
    ASSERT_EQ(K("FPI").rfind("FPI;T;", 0), 0u);
    ASSERT_EQ(K("ATA"), "ATA;T");
    const std::string tax = Rows("select tarifa from artikli where plu=1;").at(0);

    // Frozen: it takes in what comes and answers nothing.
    device_->Freeze();
    bench_->ClearJournal();
    EXPECT_EQ(K("FPI").rfind("FPI;F;", 0), 0u);
    EXPECT_EQ(asked(), 1u);
    // A new device object asks at its first receipt, once the device has
    // answered it since its port was opened (its presence check) and then
    // fell silent again.
    driver_->Close();
    driver_->Destroy();
    driver_ = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    device_->Thaw();
    ASSERT_TRUE(bench_->WaitIdle(std::chrono::seconds(2)));
    ASSERT_TRUE(Checked([&] { return driver_->Hello(); }));
    device_->Freeze();
    ASSERT_EQ(K("FPI").rfind("FPI;F;", 0), 0u);
    bench_->ClearJournal();
    EXPECT_EQ(F(kReceipt).rfind("PFI;F;", 0), 0u);
    EXPECT_EQ(asked(), 1u);

    // Back: the test article goes in with the tax group "FPI" gave it on
    // the first object; this one has not run "FPI" answered yet.
    device_->Thaw();
    ASSERT_TRUE(bench_->WaitIdle(std::chrono::seconds(2)));
    ASSERT_EQ(K("FPI").rfind("FPI;T;", 0), 0u);
    ASSERT_EQ(K("ATA"), "ATA;T");
    EXPECT_EQ(Rows("select tarifa from artikli where plu=1;").at(0), tax);
    const std::string answer = F(kReceipt);
    EXPECT_EQ(answer, "PFI;T;" + Expected());
    EXPECT_EQ(K("ATA"), "ATA;T");
    EXPECT_EQ(Rows("select tarifa from artikli where plu=1;").at(0), tax);
}

TEST_P(Matrix, AnAnswerThatStaysAstraySaysTheOutcomeIsUnknown) {
    const std::string unknown = std::string(";F;") + kOutcomeUnknown;
    // Every answer astray, however often the device is asked again; the
    // waits for it pass quickly (none of them gets an answer).
    const int forever = 100000;
    if (IsFp550()) clock_->SetFactor(400);
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.name);
        // Cash in astray, also when asked again: taken once, the answer
        // cannot tell.
        device_->ClearArmed();
        const auto cash = device_->CashInDrawer();
        device_->ArmAnswer(70, f.fault, forever);
        // Its answer keeps its shape: "F" and the three amounts, zero as
        // after any failed exchange; the unknown outcome goes to the log.
        EXPECT_EQ(K("DEP;100"), "DEP;F;0;0;0");
        EXPECT_EQ(device_->CashInDrawer() - cash, 10000);
        // An X report astray however often it is asked, printed once.
        device_->ClearArmed();
        const int xs = Printed('X');
        device_->ArmAnswer(69, f.fault, forever);
        EXPECT_EQ(K("IZP"), "IZP" + unknown);
        EXPECT_EQ(Printed('X'), xs + 1);
        // The periodic and the article report print without a second ask.
        device_->ClearArmed();
        device_->ArmAnswer(79, f.fault, 10);
        device_->ArmAnswer(111, f.fault, 10);
        EXPECT_EQ(K("IZR;20240101;20240131"), "IZR" + unknown);
        EXPECT_EQ(K("IZA"), "IZA" + unknown);
    }
    if (IsFp550()) clock_->SetFactor(40);
    // A Z the device ran before it fell silent: nothing tells yet that it
    // ran; the next request, with the device back, finds it ran, and as its
    // total and turnovers came only with its lost answer it notes the
    // outcome unknown and stores nothing.
    device_->ClearArmed();
    const std::size_t reports = device_->Reports().size();
    device_->UnplugAfter(69);
    EXPECT_EQ(K("IZD"), "IZD" + unknown);
    device_->Plug();
    EXPECT_EQ(device_->Reports().size(), reports + 1);
    EXPECT_EQ(K("FDT").rfind("FDT;T;", 0), 0u);
    EXPECT_EQ(Printed('Z'), 1);
    EXPECT_EQ(DBREPORTANSWER(0), "IZD" + unknown);
    EXPECT_EQ(Rows("select count(*) from izv where tip='D';").at(0), "0");
    // Refusals the device answered stay plain failures.
    device_->Arm(70, fe::Condition::SyntaxError());
    EXPECT_EQ(K("DEP;100"), "DEP;F;0;0;0");
    device_->Arm(69, fe::Condition::SyntaxError());
    EXPECT_EQ(K("IZD"), "IZD;F;Dnevni izvestaj neuspesno izveden");
    // A normal receipt and report follow.
    CheckReceipt(F(kReceipt), device_->Receipts().size());
    ExpectAsPrinted(K("IZD"));
}

TEST_P(Matrix, ANoSaleReceiptIsAFailureNamingItsLines) {
    // Quantities the driver refuses itself: nothing is opened.
    device_->ClearJournal();
    const std::size_t before = device_->Receipts().size();
    const std::string own = F({"PRO;001;Hleb;2;0;45.50", "PRO;002;Mleko;1;0;100.00"});
    EXPECT_EQ(own, "PFI;F;" + Rows("select max(broj) from racun;").at(0) + ";Stavke koje uredjaj nije prihvatio: 1,2");
    EXPECT_EQ(Sent(48), 0);
    EXPECT_EQ(device_->Receipts().size(), before);
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    // Every sale refused by the device: answered F, nothing left open.
    device_->Arm(GetParam().sale, fe::Condition::SyntaxError(), 2);
    const std::string answer = F(kReceipt);
    EXPECT_EQ(answer, "PFI;F;" + Rows("select max(broj) from racun;").at(0) + ";Stavke koje uredjaj nije prihvatio: 1,2");
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    const std::string next = F(kReceipt);
    EXPECT_EQ(next, "PFI;T;" + Expected());
}

TEST_P(Matrix, APaperWaitEndsOnceTheProgramIsAskedToStop) {
    clock_->SetFactor(1);
    device_->ClearJournal();
    device_->SetPaperOut(true);
    auto run = std::async(std::launch::async, [this] { return F(kReceipt); });
    ASSERT_NO_FATAL_FAILURE(StopWhileWaiting(run));
    EXPECT_EQ(run.get().rfind("PFI;F;", 0), 0u);
    EXPECT_EQ(Sent(48), 0);
    // Polls twice a second, but one box for the wait (and one for the
    // display check of the models that make it).
    EXPECT_LE(boxes_->Boxes().size(), 2u);
}

// Paper out while a receipt's new article is programmed: the device takes
// the article all the same (its answer carries the paper condition), the
// receipt waits for the paper and prints once it is back.
TEST_P(Matrix, PaperOutWhileANewArticleIsProgrammed) {
    clock_->SetFactor(1);
    device_->ClearJournal();
    device_->SetPaperOut(true);
    auto run = std::async(std::launch::async, [this] { return F({"PRO;077;Kifla;2;1;20.00", "UPL;20;0;0"}); });
    const auto held = [this] {
        for (const auto& a : device_->Articles())
            if (a.name.rfind("Kifla", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 500 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(held());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device_->SetPaperOut(false);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), "PFI;T;" + Expected());
    int sent = 0;
    for (const auto& e : device_->Journal()) sent += e.cmd == 107 && e.data.rfind("P", 0) == 0;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(Rows("select count(*) from artikli where naziv like 'Kifla%' and plu>0;").at(0), "1");
}

// The program asked to end while a receipt waits for a silent device: the
// wait ends within seconds and the request is left unanswered, its receipt
// without a final note, for the next start.
TEST_P(Matrix, ASilentDeviceWaitEndsOnceTheProgramIsAskedToStop) {
    clock_->SetFactor(1);
    device_->UnplugAt(GetParam().sale);
    auto run = std::async(std::launch::async, [this] { return F(kReceipt); });
    ASSERT_NO_FATAL_FAILURE(StopWhileWaiting(run));
    const std::string answer = run.get();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(Rows("select coalesce(napomena,'') from racun where broj=(select max(broj) from racun);").at(0), "");
}

// The program asked to end while a report waits for the device's answer:
// the wait ends within seconds and is logged as the stop, not shown as a
// device that does not answer.
TEST_P(Matrix, AStopThatEndsAReportsWaitIsLoggedAsTheStop) {
    clock_->SetFactor(1);
    std::mutex m;
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> l(m);
        log.push_back(line);
    });
    boxes_->Clear();
    device_->Unplug();
    auto run = std::async(std::launch::async, [this] { return K("IZP"); });
    ASSERT_NO_FATAL_FAILURE(StopWhileWaiting(run));
    EXPECT_EQ(run.get().rfind("IZP;F", 0), 0u);
    SetLogCapture(nullptr);
    for (const auto& b : boxes_->Boxes()) {
        EXPECT_EQ(b.text.find("odaziva"), std::string::npos) << b.text;
        EXPECT_EQ(b.text.find("u prekidu"), std::string::npos) << b.text;
    }
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("prekinuto: program se zatvara") != std::string::npos;
    }));
}

TEST_P(Matrix, ADeviceSilentForTwoReceiptsNeverMergesThem) {
    const std::size_t before = device_->Receipts().size();
    const auto whole = Lines(device_->Receipts().back());
    device_->UnplugAt(GetParam().sale);
    // Pulled at the first sale: the device holds a receipt with no line.
    // The request waits for the device (the requests after it wait behind
    // it) and, once the cable is back, its receipt is finished with its own
    // lines alone.
    boxes_->Clear();
    const std::string first = FOnceWaiting(kReceipt, [this] { device_->Plug(); });
    EXPECT_EQ(first, "PFI;T;" + Expected());
    const std::string back = F(kReceipt);
    EXPECT_EQ(back, "PFI;T;" + Expected());
    const auto closed = device_->Receipts();
    ASSERT_GE(closed.size(), before + 1);
    EXPECT_EQ(Lines(closed.back()), whole);
    // No receipt holds more than one request's lines.
    for (std::size_t i = before; i < closed.size(); ++i) EXPECT_LE(closed[i].lines.size(), whole.size());
    EXPECT_FALSE(device_->OpenReceipt().has_value());
}

TEST_P(Matrix, AnotherDeviceOnThePortHasItsTableReadAndTheArticleProgrammed) {
    // Device A gave Hleb a PLU; device B (another identity) never had Hleb
    // and holds another article under that PLU.
    const auto a = device_->Articles();
    ASSERT_FALSE(a.empty());
    const fe::Article hleb = a.front();
    auto other = AnotherDevice();
    fe::Article sir;
    sir.plu = hleb.plu;
    sir.tax = hleb.tax;
    sir.price = 12345;
    sir.name = "Sir";
    other->AddArticle(sir);
    auto otherBench = std::make_unique<emu::Bench>(*other);
    driver_->Close();
    driver_->Destroy();
    std::swap(device_, other);
    std::swap(bench_, otherBench);
    driver_ = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());

    const std::string answer = F(kReceipt);
    EXPECT_EQ(answer, "PFI;T;" + Expected());
    // B's table was read, then the receipt's articles programmed and sold.
    EXPECT_TRUE(TableRead(*device_));
    ASSERT_EQ(device_->Receipts().size(), 1u);
    const auto sold = device_->Receipts().back();
    ASSERT_EQ(sold.lines.size(), 2u);
    for (const auto& l : sold.lines) EXPECT_NE(l.plu, hleb.plu);
    EXPECT_EQ(sold.Total(), 2 * 4550 + 10000);
    // B's own article kept its name and price, and no code of A's article
    // stays with its PLU in the mirror.
    const auto kept = device_->FindArticle(hleb.plu);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->name.rfind("Sir", 0), 0u);
    EXPECT_EQ(kept->price, 12345);
    EXPECT_EQ(Rows("select sifra from artikli where plu=" + std::to_string(hleb.plu) + ";"),
              std::vector<std::string>{""});
    EXPECT_EQ(device_->Articles().size(), 3u);
    // The next receipt on B asks nothing again and programs nothing.
    device_->ClearJournal();
    const std::string again = F(kReceipt);
    EXPECT_EQ(again, "PFI;T;" + Expected());
    EXPECT_EQ(Sent(107), 0);
    driver_->Close();
}

TEST_P(Matrix, AnEmptiedArticleMemoryIsReadAgainAndTheReceiptSells) {
    // The device lost its article table under the same identity (a service
    // reset), in this run and again before the program starts anew: the
    // same receipt sells, each line once, and the mirror follows the device.
    const auto whole = Lines(device_->Receipts().front());
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        device_->ForgetArticles();
        if (restart) {
            driver_->Close();
            driver_->Destroy();
            driver_ = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
            driver_->Create();
            ASSERT_TRUE(driver_->Open());
        }
        const std::size_t before = device_->Receipts().size();
        boxes_->Clear();
        const std::string answer = F(kReceipt);
        EXPECT_EQ(answer, "PFI;T;" + Expected());
        // The refusal the driver puts right itself (the table read again)
        // holds nothing: a notice, not a box that waits.
        for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << b.text;
        ASSERT_EQ(device_->Receipts().size(), before + 1);
        const auto sold = device_->Receipts().back();
        EXPECT_EQ(Lines(sold), whole);
        EXPECT_EQ(sold.Total(), 2 * 4550 + 10000);
        EXPECT_FALSE(device_->OpenReceipt().has_value());
        std::vector<std::string> held;
        for (const auto& a : device_->Articles())
            held.push_back(std::to_string(a.plu) + " " + a.name.substr(0, a.name.find_last_not_of(' ') + 1) + " " +
                           std::to_string(a.price));
        EXPECT_EQ(Rows("select plu||' '||trim(naziv)||' '||cast(round(cena*100) as integer) from artikli order by plu;"),
                  held);
        EXPECT_EQ(Rows("select napomena from racun where broj=(select max(broj) from racun);").at(0),
                  "T;" + Expected());
        // Each line is noted sold once, also the one sold again after the reading.
        EXPECT_EQ(Rows("select count(*) from racun_stav where broj=(select max(broj) from racun) and "
                       "(napomena not like '% Prodaja = OK' or napomena like '%Prodaja%Prodaja%');")
                      .at(0),
                  "0");
        // The next receipt finds its articles as they are.
        device_->ClearJournal();
        const std::string next = F(kReceipt);
        EXPECT_EQ(next, "PFI;T;" + Expected());
        EXPECT_EQ(Sent(107), 0);
    }
}

// ---- the device decides the verdict --------------------------------------

// How long a request waits for a silent device at the most (its answer
// limit, the resends and the questions after a lost answer).
Millis Outlasts(const Model& m) {
    return Millis(std::string(m.name) == "FP550" ? 5000 : 100000) * (1 + m.resends) * 4;
}

// The device switched off and on between the payment and the close, which
// cancels the receipt it held open: the answer is never T.  Back within the
// request, the device shows neither the receipt open nor a new one closed:
// F naming that it cancelled it; off for longer than the request waits for
// an answer, the request waits for the device and then tells the same.
// Normal receipts follow.
TEST_P(Matrix, APowerCycleBetweenPaymentAndCloseIsAnsweredAsTheDeviceShowsIt) {
    struct Case {
        const char* name;
        int command;
        bool after;        // switched off once the device carried the command out
        bool long_;        // off for longer than the request waits
        const char* note;  // the receipt's note from the 5th character of the answer on, after the number
    } cases[] = {
        {"payment carried out, its answer lost", 53, true, false, kReceiptCancelled},
        {"the close reaching a device just switched off", 56, false, false, kReceiptCancelled},
        {"off for longer than the request waits", 56, false, true, kReceiptNotStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->ClearArmed();
        const std::size_t closed = device_->Receipts().size(), cancelled = device_->Cancelled().size();
        const Millis down = c.long_ ? Outlasts(GetParam()) : Millis(0);
        if (c.after) device_->PowerCycleAfter(c.command, 0, down);
        else device_->PowerCycleAt(c.command, 0, down);
        const std::string answer = F(kReceipt);
        const std::string n = Rows("select max(broj) from racun;").at(0);
        // Off for longer than the request waits for one answer: it waits
        // for the device, which once back shows the receipt neither open
        // nor closed.
        EXPECT_EQ(answer, "PFI;F;" + n + ";" + c.note);
        if (c.long_) {
            EXPECT_TRUE(device_->Powered());
        }
        EXPECT_EQ(device_->Receipts().size(), closed) << answer;
        EXPECT_EQ(device_->Cancelled().size(), cancelled + 1) << answer;
        CheckReceipt(F(kReceipt), closed);
        // The receipt's note tells what the device showed, also when the next
        // request found it out.
        EXPECT_EQ(Rows("select napomena from racun where broj=" + n + ";"),
                  std::vector<std::string>{"F;" + n + ";" + c.note});
    }
}

// Another unit of the model, or a device of another model the driver drives
// alike, put on the port inside a receipt: the first device's journal does
// not judge it, so the answer is never T (the first device still holds the
// receipt, away from the port), and the device now on the port is not
// blocked: two normal receipts follow on it.
TEST_P(Matrix, AnotherDeviceOnThePortInsideAReceiptIsNotJudgedByTheFirstOnesJournal) {
    const auto whole = Lines(device_->Receipts().front());
    struct Case {
        const char* name;
        int command, skip;
    } cases[] = {{"at the payment", 53, 0}, {"at the second sale", GetParam().sale, 1}};
    fe::Device* onPort = device_.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<fe::Device> next =
            GetParam().otherModel ? std::make_unique<fe::Device>(*fe::ProfileFor(GetParam().otherModel))
                                  : onPort->AnotherUnit();
        fe::Device* other = next.get();
        onPort->ReplaceAt(c.command, std::move(next), c.skip);
        const std::string answer = F(kReceipt);
        // The second device of another model carries the numbers of the one
        // the first case put on the port: nothing tells it from that one,
        // and the figures cannot tell.
        const char* unknown = GetParam().otherModel && onPort != device_.get() ? kOutcomeUntold : kAnotherDevice;
        EXPECT_EQ(answer, "PFI;F;" + Rows("select max(broj) from racun;").at(0) + ";" + unknown);
        EXPECT_TRUE(onPort->OpenReceipt().has_value());
        EXPECT_TRUE(other->Receipts().empty());
        for (int i = 1; i <= 2; ++i) {
            const std::string normal = F(kReceipt);
            const auto closed = other->Receipts();
            ASSERT_EQ(closed.size(), static_cast<std::size_t>(i)) << normal;
            EXPECT_EQ(normal, "PFI;T;" + (GetParam().deviceNumber ? std::to_string(closed.back().number)
                                                                   : Rows("select max(broj) from racun;").at(0)));
            EXPECT_EQ(Lines(closed.back()).size(), whole.size());
            EXPECT_EQ(closed.back().Total(), 2 * 4550 + 10000);
            EXPECT_FALSE(other->OpenReceipt().has_value());
        }
        onPort = other;
    }
}

// Every answer delivered twice, or every request echoed back, on a line
// paced at 9600 baud, so that the copy arrives while the next question is
// awaited: it answers nothing, the receipts run in the same questions as
// without it, each closed once and answered T.
TEST_P(Matrix, AnswersEchoedOnTheLineAnswerNoLaterQuestion) {
    bench_->SetBaud(9600);
    device_->ClearJournal();
    {
        const std::string printed = F(kReceipt);
        ASSERT_EQ(printed, "PFI;T;" + Expected());
    }
    const std::vector<int> plain = Commands();
    const struct {
        const char* what;
        std::function<void(bool)> echo;
    } echoes[] = {
        {"answers twice", [this](bool on) { device_->EchoAnswers(on ? -1 : 0); }},
        {"requests echoed", [this](bool on) { bench_->EchoRequests(on); }},
    };
    for (const auto& e : echoes) {
        e.echo(true);
        for (int i = 0; i < 2; ++i) {
            device_->ClearJournal();
            const std::size_t closed = device_->Receipts().size();
            {
                const std::string printed = F(kReceipt);
                EXPECT_EQ(printed, "PFI;T;" + Expected()) << e.what;
            }
            EXPECT_EQ(device_->Receipts().size(), closed + 1) << e.what;
            EXPECT_EQ(Commands(), plain) << e.what;
        }
        e.echo(false);
    }
}

// Every answer in pieces with the line standing still between them for 5
// or 20 ms (a USB adapter hands bytes over after its latency timer), also
// with every answer delivered twice, and with every answer and its copy
// torn by a pause right after their first bytes: each receipt prints once,
// answered T, the device hears the very commands of a receipt whose answers
// come whole and holds nothing open afterwards, and a receipt over a sound
// line follows.  The answer limit passes within an eighth of a second of
// real time here, less than a piece-wise answer (and the copy ahead of it)
// takes on the line.
TEST_P(Matrix, AnswersInPiecesWithPausesInsideAnswerAsTheDeviceDid) {
    using emu::Fault;
    const struct {
        const char* what;
        Fault fault;
        bool twice;
    } kCases[] = {
        {"pieces of 4 bytes, 5 ms apart", {Fault::Kind::Split, Millis(5), 0, 4, ""}, false},
        {"pieces of 4 bytes, 20 ms apart", {Fault::Kind::Split, Millis(20), 0, 4, ""}, false},
        {"pieces of 4 bytes, 5 ms apart, every answer twice", {Fault::Kind::Split, Millis(5), 0, 4, ""}, true},
        {"pieces of 4 bytes, 20 ms apart, every answer twice", {Fault::Kind::Split, Millis(20), 0, 4, ""}, true},
        {"30 ms still after 3 bytes, every answer twice", {Fault::Kind::Pause, Millis(30), 3, 1, ""}, true},
    };
    bench_->SetBaud(9600);
    device_->ClearJournal();
    {
        const std::string printed = F(kReceipt);
        ASSERT_EQ(printed, "PFI;T;" + Expected());
    }
    const std::vector<int> plain = Commands();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        device_->ClearJournal();
        const std::size_t closed = device_->Receipts().size();
        if (c.twice) device_->EchoAnswers(-1);
        bench_->Arm(c.fault, 100000);
        const std::string printed = F(kReceipt);
        bench_->ClearFaults();
        device_->EchoAnswers(0);
        EXPECT_EQ(printed, "PFI;T;" + Expected());
        EXPECT_EQ(device_->Receipts().size(), closed + 1);
        EXPECT_EQ(Commands(), plain);
        EXPECT_FALSE(device_->OpenReceipt().has_value());
        ASSERT_TRUE(bench_->WaitIdle(std::chrono::seconds(5)));
    }
    const std::size_t closed = device_->Receipts().size();
    device_->ClearJournal();
    const std::string printed = F(kReceipt);
    EXPECT_EQ(printed, "PFI;T;" + Expected());
    EXPECT_EQ(device_->Receipts().size(), closed + 1);
    EXPECT_EQ(Commands(), plain);
}

// The device off and the line bringing a frame's start again and again (a
// line of noise, each start 20 ms after the last, none ever ending): every
// wait for an answer ends, the frame begun read for its rest once, and the
// request is answered as failed.
TEST_P(Matrix, ALineThatBeginsFramesAgainAndAgainHoldsNoRequest) {
    device_->PowerCycleFor(std::chrono::hours(24));
    device_->Babble("\x01\x30\x31\x32", std::chrono::milliseconds(20));
    auto run = std::async(std::launch::async, [this] { return K("ROL;1;3"); });
    const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    device_->StopBabble();
    device_->PowerCycle();
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.get().rfind("ROL;F", 0), 0u);
}

// The device frozen inside a receipt for longer than the driver waits for
// one answer: the request is not answered while its receipt, open with its
// first line, may still close; it waits for the device and, once it is
// awake, finishes the receipt with its own second line and its payment and
// answers T.  The next request prints its own receipt.  No line is sold
// twice.
TEST_P(Matrix, AReceiptLeftOpenByALongSilenceIsFinishedByTheNextRequest) {
    const auto whole = Lines(device_->Receipts().front());
    const std::size_t closed = device_->Receipts().size();
    const int sale = GetParam().sale;
    const int sold = Done(sale);
    // The first sale's answer is held back a moment, and the device freezes
    // meanwhile: the driver never gets it.
    device_->ArmAnswer(sale, AnswerFault::Late(std::chrono::milliseconds(300)));
    auto run = std::async(std::launch::async, [this] { return F(kReceipt); });
    for (int i = 0; i < 1000 && Done(sale) == sold; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device_->FreezeFor(Outlasts(GetParam()));
    const std::string answer = run.get();
    const std::string n = Rows("select max(broj) from racun;").at(0);
    EXPECT_FALSE(device_->Frozen());
    EXPECT_EQ(answer, "PFI;T;" + Expected());
    EXPECT_FALSE(device_->OpenReceipt().has_value());

    const std::string next = F(kReceipt);
    const auto after = device_->Receipts();
    ASSERT_EQ(after.size(), closed + 2) << next;
    EXPECT_EQ(next, "PFI;T;" + Expected());
    EXPECT_EQ(Lines(after[closed]), whole);
    EXPECT_EQ(Lines(after[closed + 1]), whole);
    EXPECT_EQ(after[closed].Total(), 2 * 4550 + 10000);
    EXPECT_EQ(Done(sale) - sold, 4);
    const std::string number = GetParam().deviceNumber ? std::to_string(after[closed].number) : n;
    EXPECT_EQ(Rows("select napomena from racun where broj=" + n + ";"), std::vector<std::string>{"T;" + number});
    EXPECT_FALSE(device_->OpenReceipt().has_value());
}

// The stored lines cannot be read once the receipt is open (the database
// fails): the answer names the database, not the device, with the outcome
// unknown; the receipt open on the device is finished by the next request
// once the lines can be read again.
TEST_P(Matrix, ALineReadTheDatabaseFailsIsNamedAndTheReceiptFinishedLater) {
    clock_->SetFactor(1);
    const auto whole = Lines(device_->Receipts().front());
    const std::size_t closed = device_->Receipts().size();
    const int opened = Done(48);
    device_->ArmAnswer(48, AnswerFault::Late(std::chrono::milliseconds(300)));
    auto run = std::async(std::launch::async, [this] { return F(kReceipt); });
    for (int i = 0; i < 1000 && Done(48) == opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // While the driver awaits the open's answer, the lines' table goes away.
    Run("alter table racun_stav rename to racun_stav_x;");
    const std::string answer = run.get();
    const std::string n = Rows("select max(broj) from racun;").at(0);
    EXPECT_EQ(answer, "PFI;F;" + n + ";" + kLinesNotRead);
    ASSERT_TRUE(device_->OpenReceipt().has_value());
    EXPECT_TRUE(device_->OpenReceipt()->lines.empty());
    Run("alter table racun_stav_x rename to racun_stav;");
    clock_->SetFactor(std::string(GetParam().name) == "FP550" ? 40 : 800);

    const std::string next = F(kReceipt);
    const auto after = device_->Receipts();
    ASSERT_EQ(after.size(), closed + 2) << next;
    EXPECT_EQ(next, "PFI;T;" + Expected());
    EXPECT_EQ(Lines(after[closed]), whole);
    const std::string number = GetParam().deviceNumber ? std::to_string(after[closed].number) : n;
    EXPECT_EQ(Rows("select napomena from racun where broj=" + n + ";").at(0).rfind("T;" + number + ";", 0), 0u);
}

// The USB adapter pulled while the program is idle: supervision's idle
// check lets the dead port go at once, so the adapter put back comes back
// under its own name and the next request is carried out on it.
TEST_P(Matrix, APortPulledWhileIdleIsLetGoAndComesBackUnderItsOwnName) {
    driver_->Close();
    driver_->Destroy();
    driver_ = GetParam().factory(Value(bench_->PortPath()), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    {
        const std::string printed = F(kReceipt);
        ASSERT_EQ(printed, "PFI;T;" + Expected());
    }
    const std::string path = bench_->PortPath();
    device_->PullAdapter();
    for (int i = 0; i < 200 && std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    driver_->Idle();  // as supervision's idle time calls it
    device_->PutAdapterBack();
    for (int i = 0; i < 200 && !std::filesystem::exists(bench_->AdapterPath()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bench_->AdapterPath(), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    NextChecksPresence();
    {
        const std::string printed = F(kReceipt);
        EXPECT_EQ(printed, "PFI;T;" + Expected());
    }
    driver_->Close();
}

// The port gone for good while the first receipt after Open asks the device
// who it is, or programs a new article: the answer names the port, never an
// article the device refused; nothing is printed, and once the port is back
// a receipt is carried out.
TEST_P(Matrix, APortGoneDuringTheIdentityOrArticleReadIsNamedAsAPortFault) {
    const std::vector<std::string> novo = {"PRO;099;Novo;2;1;10.00", "UPL;10;0;0"};
    for (const int command : {90, 107}) {
        SCOPED_TRACE(command);
        driver_->Close();
        driver_->Destroy();
        driver_ = GetParam().factory(Value(bench_->PortPath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
        // Heard since the port was opened: the receipt waits on the fast clock.
        ASSERT_TRUE(Checked([&] { return driver_->Hello(); }));
        device_->ClearArmed();
        const std::size_t closed = device_->Receipts().size();
        device_->PullAdapterAt(command, Outlasts(GetParam()));
        const std::string answer = F(novo);
        EXPECT_EQ(answer, "PFI;F;" + Rows("select max(broj) from racun;").at(0) + ";" + kPortUnreachable);
        EXPECT_EQ(device_->Receipts().size(), closed);
        EXPECT_FALSE(device_->OpenReceipt().has_value());
        device_->PutAdapterBack();
        for (int i = 0; i < 200 && !std::filesystem::exists(bench_->PortPath()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        NextChecksPresence();
        {
            const std::string printed = F(kReceipt);
            EXPECT_EQ(printed, "PFI;T;" + Expected());
        }
        Run("delete from artikli where naziv like 'Novo%';");
    }
    // The article table read by "ACS" broken off by the port: named as the
    // port, not as an empty table; the mirror keeps its articles.
    driver_->Close();
    driver_->Destroy();
    driver_ = GetParam().factory(Value(bench_->PortPath()), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    ASSERT_TRUE(Checked([&] { return driver_->Hello(); }));
    const std::vector<std::string> mirror = Rows("select plu from artikli order by plu;");
    device_->ClearArmed();
    device_->PullAdapterAt(107, Outlasts(GetParam()));
    EXPECT_EQ(K("ACS"), std::string("ACS;F;") + kPortUnreachable);
    EXPECT_EQ(Rows("select plu from artikli order by plu;"), mirror);
    device_->PutAdapterBack();
    for (int i = 0; i < 200 && !std::filesystem::exists(bench_->PortPath()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    driver_->Close();
}

// A port that cannot be opened again is named alike in the box (the
// driver's text of error 12, titled with the request's command word on the
// FP550) and in every answer; the words whose answer needs no device keep
// it, port or no port (the DP25 and DP35 carry out neither summer time nor
// paper feed, and read the PC's clock).
TEST_P(Matrix, APortThatCannotBeOpenedIsNamedAlikeInTheBoxAndTheAnswers) {
    const std::string link = (tmp_ / "ttyUSB0").string();
    std::filesystem::create_symlink(bench_->SlavePath(), link);
    driver_->Close();
    driver_->Destroy();
    driver_ = GetParam().factory(Value(link), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    std::filesystem::remove(link);
    boxes_->Clear();
    const std::string unreachable = std::string(";F;") + kPortUnreachable;
    EXPECT_EQ(K("IZD"), "IZD" + unreachable);
    const bool fp550 = std::string(GetParam().name) == "FP550";
    const bool dp = std::string(GetParam().name).rfind("DP", 0) == 0;
    const std::string cls = driver_->ClassName();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [" + cls + (fp550 ? ":IZD]" : ":ErrDisplay]"));
    EXPECT_EQ(boxes_->Boxes()[0].text.rfind(std::string(fp550 ? "(12) " : "") + "COM port se ne mo\xA7" "e otvoriti", 0),
              0u)
        << boxes_->Boxes()[0].text;
    const std::string neuspesno = ";F;Komanda neuspesno izvedena";
    EXPECT_EQ(K("VRE;L"), "VRE" + (dp ? neuspesno : unreachable));
    EXPECT_EQ(K("ROL;1;3"), "ROL" + (dp ? neuspesno : unreachable));
    EXPECT_EQ(K("FDT").rfind(dp ? "FDT;T;" : "FDT" + unreachable, 0), 0u);
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(K("FDI"), "FDI;F;Komanda nije dovrsena");
    EXPECT_EQ(K("DEP;100"), "DEP;F;0;0;0");
    EXPECT_EQ(boxes_->Boxes().size(), 1u);  // one box for the fault
    driver_->Close();
}

// The panel reads the table of a newly chosen device: it starts from an
// empty mirror, so no code of the other device's article stays with a PLU
// of this one.
TEST_P(Matrix, ANewDevicesTableIsReadFromAnEmptyMirror) {
    const fe::Article hleb = device_->Articles().front();
    auto other = AnotherDevice();
    other->AddArticle({hleb.plu, hleb.tax, 3000, "Sargarepa"});
    auto otherBench = std::make_unique<emu::Bench>(*other);
    driver_->Close();
    driver_->Destroy();
    std::swap(device_, other);
    std::swap(bench_, otherBench);
    driver_ = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
    driver_->Create();
    ASSERT_TRUE(driver_->Open());
    const std::string all = K("ACS");
    EXPECT_EQ(all.rfind("ACS;T;" + std::to_string(hleb.plu) + ";;Sargarepa", 0), 0u) << all;
    EXPECT_EQ(Rows("select plu||'|'||sifra from artikli;"), std::vector<std::string>{std::to_string(hleb.plu) + "|"});
    // The mirror is this device's now: the receipt programs its articles.
    {
        const std::string printed = F(kReceipt);
        EXPECT_EQ(printed, "PFI;T;" + Expected());
    }
    driver_->Close();
}

INSTANTIATE_TEST_SUITE_P(Framed, Matrix, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

// A device silent longer than the driver waits for one answer (frozen, its
// port away, its answer late) at a report or a cash movement.  Before the
// report command nothing is at stake: the report does not go out.  At the
// command the device decides: nothing is sent again blind, the report
// prints once and is answered with the figures it printed (read back where
// its own answer is lost), the cash moves once and is answered with the
// device's figures; where the device tells neither (the DP25 and DP35) the
// answer says the outcome is unknown, in its own shape, after one
// exchange's wait.  A normal request follows.
struct Silence {
    const char* name;
    const char* word;  // "IZP", "IZD", "DEP;..."
    bool atCommand;    // at the report command or the movement, else at the questions before it
    enum class Kind { Freeze, FreezeLong, PortAway, PortAwayLong, Late } kind;
    // The models the silence is longer than the driver's own waits for
    // (blank: all): the FP550 sends a frame again after 5 s, so an answer
    // late or a port away for a second are its link's; the others wait
    // 100 s for the answer to a movement and once more for its repeat.
    const char* models = "";
};
void PrintTo(const Silence& m, std::ostream* os) { *os << m.name; }

const char* const kNotFp550 = "GP550 GP350 GP100 DP25 DP35 FP600 FP200";
const Silence kSilences[] = {
    {"ZFrozenAtThePayments", "IZD", false, Silence::Kind::Freeze},
    {"XFrozen", "IZP", true, Silence::Kind::Freeze},
    {"XLate", "IZP", true, Silence::Kind::Late, kNotFp550},
    {"ZFrozen", "IZD", true, Silence::Kind::Freeze},
    {"ZFrozenLong", "IZD", true, Silence::Kind::FreezeLong},
    {"ZPortAway", "IZD", true, Silence::Kind::PortAway, kNotFp550},
    {"ZPortAwayLong", "IZD", true, Silence::Kind::PortAwayLong},
    {"ZLate", "IZD", true, Silence::Kind::Late, kNotFp550},
    {"CashInFrozen", "DEP;100", true, Silence::Kind::Freeze, "FP550 DP25 DP35"},
    {"CashOutFrozenLong", "DEP;-40", true, Silence::Kind::FreezeLong, "FP550 DP25 DP35"},
    {"CashInPortAway", "DEP;100", true, Silence::Kind::PortAway, "DP25 DP35"},
};

std::vector<std::tuple<Model, Silence>> SilentCases() {
    std::vector<std::tuple<Model, Silence>> out;
    for (const Silence& s : kSilences)
        for (const Model& m : kModels)
            if (!*s.models || (std::string(" ") + s.models + " ").find(std::string(" ") + m.name + " ") != std::string::npos)
                out.emplace_back(m, s);
    return out;
}

class Silent : public MatrixBase, public ::testing::WithParamInterface<std::tuple<Model, Silence>> {
protected:
    const Silence& silence() const { return std::get<1>(GetParam()); }
    void SetUp() override {
        StartModel(std::get<0>(GetParam()));
        // The driver opens the port by a path that goes away with the
        // adapter; a receipt makes the day's figures.
        driver_->Close();
        driver_->Destroy();
        driver_ = model().factory(Value(bench_->PortPath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
        ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
        device_->ClearJournal();
        // A frozen device wakes 15 s after the driver's wait for its answer
        // ended: 75 ms of real time here, 19 ms at 800 times the machine's
        // clock, which a loaded machine misses.
        if (!IsFp550()) clock_->SetFactor(200);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        test::FramedEmulatorTest::TearDown();
    }
    // Arms the silence for the next request.
    void Arm() {
        const Silence& s = silence();
        const bool cash = std::string(s.word).rfind("DEP", 0) == 0;
        const int command = cash ? 70 : 69;
        const auto exchange = Exchange();
        switch (s.kind) {
            case Silence::Kind::Freeze:
            case Silence::Kind::FreezeLong: {
                // 30 s and 70 s on the FP550.
                const auto d = exchange + std::chrono::seconds(s.kind == Silence::Kind::Freeze ? 15 : 55);
                // The request's first frame, or the one the device answers
                // right before the frame the case is about.
                int after = 0;
                if (!s.atCommand) after = model().counters == 65 ? 0 : 62;
                else if (!cash) after = std::string(s.word) == "IZP" || !model().reportNumber ? model().counters : 64;
                if (after == 0) device_->FreezeFor(d);
                else FreezeAfter(after, d);
                break;
            }
            case Silence::Kind::PortAway: device_->PullAdapterAfter(command, std::chrono::seconds(1)); break;
            case Silence::Kind::PortAwayLong: device_->PullAdapterAfter(command, std::chrono::seconds(30)); break;
            case Silence::Kind::Late:
                // Twice the driver's wait, in real time.
                device_->ArmAnswer(command, AnswerFault::Late(exchange * 2 / clock_->Factor()));
                break;
        }
    }
};

TEST_P(Silent, TheDeviceDecidesOnceItAnswersAgain) {
    const Silence& s = silence();
    const std::string word = std::string(s.word).substr(0, 3);
    const bool cash = word == "DEP", z = word == "IZD";
    std::mutex m;
    std::vector<std::string> log;
    SetLogCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> l(m);
        log.push_back(line);
    });
    const int printed = Printed(z ? 'Z' : 'X');
    const std::string stored = Rows("select count(*) from izv;").at(0);
    const auto drawer = device_->CashInDrawer();
    Arm();
    const MonoTime start = clock_->Mono();
    const std::string answer = K(s.word, 5);
    const auto took = std::chrono::duration_cast<Millis>(clock_->Mono() - start);
    ASSERT_NO_FATAL_FAILURE(AwaitAwake());
    for (int i = 0; i < 500 && !(device_->AdapterIn() && std::filesystem::exists(bench_->PortPath())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A Z's total and turnovers come only with its own answer: one whose
    // answer the silence took ran with its figures unknown.
    const bool told = cash || !z ? model().tellsRepeats : false;
    if (!s.atCommand) {
        // Nothing was printed, and the answer says so.
        EXPECT_EQ(answer, z ? "IZD;F;Dnevni izvestaj neuspesno izveden" : "IZP;F;Presek stanja neuspesno izveden");
        EXPECT_EQ(Sent(69), 0);
        EXPECT_EQ(Printed(z ? 'Z' : 'X'), printed);
        EXPECT_EQ(Rows("select count(*) from izv;").at(0), stored);
    } else if (cash) {
        const int64_t moved = std::string(s.word) == "DEP;100" ? 10000 : -4000;
        EXPECT_EQ(device_->CashInDrawer() - drawer, moved) << answer;
        EXPECT_EQ(Done(70), 1) << answer;
        if (told) {
            ExpectCashAsMoved(answer);
        } else {
            // Sent once, waited for as one exchange, answered in its shape;
            // the log says the outcome is unknown.
            EXPECT_EQ(answer, "DEP;F;0;0;0");
            EXPECT_EQ(Sent(70), 1);
            EXPECT_LT(took, Exchange() * 3 / 2);
            std::lock_guard<std::mutex> l(m);
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
                return line.find(std::string("DEP;") + "100: " + kOutcomeUnknown) != std::string::npos ||
                       line.find(std::string("DEP;") + "-40: " + kOutcomeUnknown) != std::string::npos;
            }));
        }
    } else {
        // Printed once, never sent again blind.
        EXPECT_EQ(Printed(z ? 'Z' : 'X'), printed + 1) << answer;
        if (told) {
            ExpectAsPrinted(answer);
        } else {
            EXPECT_EQ(answer, word + ";F;" + kOutcomeUnknown);
            EXPECT_EQ(Rows("select count(*) from izv;").at(0), stored);
        }
        // The journal of the Z notes the same answer.
        if (z) {
            EXPECT_EQ(DBREPORTANSWER(5), answer);
        }
    }
    // A normal request follows, and a receipt (the port may be opened
    // anew in it).
    SetLogCapture(nullptr);
    device_->ClearArmed();
    NextChecksPresence();
    const std::string next = K(s.word, 6);
    if (cash) {
        ExpectCashAsMoved(next);
    } else {
        ExpectAsPrinted(next);
    }
    EXPECT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    // Every report stored is one the device printed with those figures.
    EXPECT_LE(std::stoi(Rows("select count(*) from izv where tip='D';").at(0)), Printed('Z'));
}

INSTANTIATE_TEST_SUITE_P(Framed, Silent, ::testing::ValuesIn(SilentCases()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tervan::framedfault

namespace tervan::framedfault {
namespace {

// A GP550 whose settling of an interrupted receipt the test calls itself.
class ResumingGp550 : public TGp550 {
public:
    using TGp550::TGp550;
    using TGp550::ResumeReceipt;
};

DriverRef MakeResuming(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<ResumingGp550>(port, speed, cyrillic, nameMode);
}

class Resume : public test::FramedEmulatorTest {};

TEST_F(Resume, AReceiptLeftOpenIsFinishedWithItsOtherLinesAndItsPayment) {
    Start("GP550", &MakeResuming, 800);
    ASSERT_EQ(F(kReceipt), "PFI;T;1");
    const auto whole = device_->Receipts().back().lines.size();
    // The run breaks off after the first line (the program ends while the
    // receipt waits for the device): the device holds it open.
    device_->UnplugAt(52, 1);
    const std::string broken = FUntilStop({"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;100;0;91"},
                                          [this] { return !device_->Plugged(); });
    EXPECT_EQ(broken, "");
    device_->Plug();
    ASSERT_TRUE(device_->OpenReceipt().has_value());
    ASSERT_EQ(device_->OpenReceipt()->lines.size(), 1u);
    auto* d = static_cast<ResumingGp550*>(driver_.get());
    EXPECT_EQ(d->ResumeReceipt(2, 1), "PFI;T;2");
    EXPECT_FALSE(device_->OpenReceipt().has_value());
    const auto closed = device_->Receipts().back();
    EXPECT_EQ(closed.lines.size(), whole);
    // Paid as stored: the card and the cash.
    ASSERT_EQ(closed.payments.size(), 2u);
    EXPECT_EQ(closed.payments[0].kind, 'D');
    EXPECT_EQ(closed.payments[0].amount, 9100);
    EXPECT_EQ(closed.payments[1].kind, 'P');
}

}  // namespace
}  // namespace tervan::framedfault

namespace tervan::framedfault {
namespace {

// A driver whose view of the device the test asks itself.
template <class D>
class Viewing : public D {
public:
    using D::D;
    using DeviceView = typename D::DeviceView;
    using D::ClosedAnswer;
    using D::View;
};

template <class D>
DriverRef MakeViewing(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) {
    return std::make_shared<Viewing<D>>(port, speed, cyrillic, nameMode);
}

using DeviceView = Viewing<TFp550>::DeviceView;

struct ViewModel {
    const char* name;
    DriverFactory factory;
    bool deviceNumber;  // the answer carries the device's receipt number
};
void PrintTo(const ViewModel& m, std::ostream* os) { *os << m.name; }

const ViewModel kViewModels[] = {
    {"FP550", &MakeViewing<TFp550>, false},
    {"DP25", &MakeViewing<TDp25>, false},
    {"FP200", &MakeViewing<TFp200>, true},
};

// After a run broken off at the close, a new driver object tells from the
// device whether the receipt was closed.
class CrashView : public test::FramedEmulatorTest, public ::testing::WithParamInterface<ViewModel> {
protected:
    void SetUp() override {
        Start(GetParam().name, GetParam().factory, std::string(GetParam().name) == "FP550" ? 40 : 800);
        ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    }
    // The driver of a restarted program on the same port.
    void Restart() {
        driver_->Close();
        driver_->Destroy();
        driver_ = GetParam().factory(Value(bench_->SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        driver_->Create();
        ASSERT_TRUE(driver_->Open());
    }
    DeviceView View() {
        if (std::string(GetParam().name) == "FP550") return static_cast<Viewing<TFp550>*>(driver_.get())->View();
        if (std::string(GetParam().name) == "DP25") return static_cast<Viewing<TDp25>*>(driver_.get())->View();
        return static_cast<Viewing<TFp200>*>(driver_.get())->View();
    }
    std::string ClosedAnswer(int64_t number, const DeviceView& now) {
        if (std::string(GetParam().name) == "FP550")
            return static_cast<Viewing<TFp550>*>(driver_.get())->ClosedAnswer(number, now).Text();
        if (std::string(GetParam().name) == "DP25")
            return static_cast<Viewing<TDp25>*>(driver_.get())->ClosedAnswer(number, now).Text();
        return static_cast<Viewing<TFp200>*>(driver_.get())->ClosedAnswer(number, now).Text();
    }
    void TearDown() override {
        ResetStop();
        test::FramedEmulatorTest::TearDown();
    }
};

TEST_P(CrashView, TheLastReceiptGrowsExactlyWhenTheDeviceClosesOne) {
    const auto idle = View();
    ASSERT_TRUE(idle.answered);
    EXPECT_FALSE(idle.open);
    ASSERT_GE(idle.lastReceipt, 0);
    // Nothing closed: the same figure, also for a new driver object.
    Restart();
    EXPECT_EQ(View().lastReceipt, idle.lastReceipt);

    // The close is carried out, its answer never comes; the program ends
    // while the request waits for the device.
    device_->UnplugAfter(56);
    const std::string broken = FUntilStop(kReceipt, [this] { return !device_->Plugged(); });
    EXPECT_EQ(broken, "");
    device_->Plug();
    ASSERT_EQ(device_->Receipts().size(), 2u) << broken;
    Restart();
    const auto now = View();
    ASSERT_TRUE(now.answered);
    EXPECT_FALSE(now.open);
    EXPECT_GT(now.lastReceipt, idle.lastReceipt);
    // Answered with the device's own number where the model answers with it.
    const std::string expected =
        GetParam().deviceNumber ? std::to_string(device_->Receipts().back().fiscalNumber) : std::string("2");
    EXPECT_EQ(ClosedAnswer(2, now), "PFI;T;" + expected);

    // A receipt held open tells no last receipt; once closed the figure grows.
    device_->UnplugAfter(GetParam().deviceNumber ? 58 : 52, 1);
    EXPECT_EQ(FUntilStop(kReceipt, [this] { return !device_->Plugged(); }), "");
    device_->Plug();
    Restart();
    const auto open = View();
    EXPECT_TRUE(open.open);
    EXPECT_EQ(open.lastReceipt, -1);
}

INSTANTIATE_TEST_SUITE_P(Framed, CrashView, ::testing::ValuesIn(kViewModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervan::framedfault
