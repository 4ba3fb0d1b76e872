// The driver against the Bingo emulator over a pseudo-terminal: the real
// serial port, the real protocol, the device's own account of what it did,
// and the bench's faults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/process.h"
#include "core/numconv.h"
#include "core/registry.h"
#include "core/text.h"
#include "drivers/common/answers.h"
#include "drivers/common/passing.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/hcp.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/command_cases.h"
#include "support/framed_emu.h"
#include "support/tempdir.h"

namespace tervan {
namespace {

using namespace std::chrono_literals;
using emu::Fault;

// How the device answers where its answer is left open: the reading of a
// PLU it lacks, the two characters its replies carry (none: the request's),
// and a log-in while an operator is logged in.
struct Reading {
    const char* name;
    emu::BingoEmptyRead emptyRead = emu::BingoEmptyRead::Zero;
    std::optional<std::string> replyCommand;
    bool loginTakesOver = false;
};

class OnBench : public ::testing::Test {
protected:
    void SetUp() override {
        emu_.SetEmptyRead(reading_.emptyRead);
        emu_.SetReplyCommand(reading_.replyCommand);
        emu_.SetLoginTakesOver(reading_.loginTakesOver);
        SetRegistryPlaces({dir_.path().string(), dir_.path().string(), "", ""});
        SetLogCapture([this](const std::string& l) { log_.push_back(l); });
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        oSq()->Exec(Value("pragma synchronous=off;"));
        ASSERT_TRUE(DBCHECK());
        emu_.SetClock(Date::FromYmd(2024, 3, 15), 10, 30);
        MakeDevice();
        // The device has answered since the port was opened, as at
        // supervision's start: the requests get the waits of a device that
        // is there.  The journal starts clean for the test.
        ASSERT_TRUE(device_->Hello());
        emu_.ClearJournal();
    }
    // A driver on the bench, created and open (with short waits); on the
    // terminal, or on the port's path, which goes with a pulled adapter.
    void MakeDevice(bool onPortPath = false) {
        device_ = std::make_shared<TBingo>();
        device_->Init(Value(onPortPath ? bench_.PortPath() : bench_.SlavePath()), Value(19200), Value(false),
                      Value("NAZIV"));
        device_->Create();
        device_->settings.replyWait = 400ms;
        device_->settings.paperWait = 3s;
        device_->settings.helloWait = 300ms;
        ASSERT_TRUE(device_->Open());
    }
    void TearDown() override {
        device_->Close();
        device_->Destroy();
        SetOSq(nullptr);
        db_->DisConnect();
        SetLogCapture(nullptr);
        SetRegistryPlaces({});
    }

    std::string K(const std::string& line) { return device_->Exec(Value(1), "K", line); }
    std::string F(const std::string& text) { return device_->Exec(Value(1), "F", text); }
    Value Get(const std::string& sql) { return SQGET(oSq(), Value(sql)); }
    // Each operation's requests lie between one log-in and one log-out.
    void LoggedInAround(const std::vector<std::string>& users) {
        std::vector<std::string> seen;
        for (const emu::BingoLogin& l : emu_.Logins())
            seen.push_back(l.kind == emu::BingoLogin::Kind::In ? "in " + l.user
                           : l.kind == emu::BingoLogin::Kind::Out ? "out" : "failed");
        std::vector<std::string> expected;
        for (const std::string& u : users) {
            expected.push_back("in " + u);
            expected.push_back("out");
        }
        EXPECT_EQ(seen, expected);
    }

    Reading reading_{"as before", emu::BingoEmptyRead::Zero, std::nullopt, false};
    test::TempDir dir_;
    emu::BingoEmulator emu_;
    emu::Bench bench_{emu_};
    std::vector<std::string> log_;
    SqLiteRef db_;
    std::shared_ptr<TBingo> device_;
    ScopedRecorder boxes_;
};

// Every case runs against each reading of the device.
class Bingo : public OnBench, public ::testing::WithParamInterface<Reading> {
protected:
    Bingo() { reading_ = GetParam(); }
};
void PrintTo(const Reading& r, std::ostream* os) { *os << r.name; }

// An article programmed on the device's keyboard at PLU 40, which the
// mirror does not know: the reading of every empty PLU below it (the free
// PLU a new article takes, the delete settled by reading back) is an answer
// however the device gives it (the empty record, that article, the "last
// record" refusal past it), taken at once, never a lost reply.
TEST_P(Bingo, ReadsOfEmptyPlusAreAnswersHoweverTheDeviceGivesThem) {
    ASSERT_EQ(F("PRO;A1;Hleb;2;1;45.50\r\n").rfind("PFI;T;", 0), 0u);
    ASSERT_EQ(emu_.Articles().size(), 1u);
    const uint32_t first = emu_.Articles()[0].plu;
    ASSERT_LT(first, 39u);
    emu_.AddArticle({40, "\xCC\xCB\xC5\xCA\xCE", 2, 1250});
    log_.clear();
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = F("PRO;B2;Mleko;2;1;100\r\n");
    EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
    // The new article took the first PLU after the mirror's, below 40.
    ASSERT_EQ(emu_.Articles().size(), 3u);
    ASSERT_TRUE(emu_.Article(first + 1));
    EXPECT_EQ(emu_.Article(40)->price, 1250);
    ASSERT_EQ(emu_.Receipts().size(), 2u);
    EXPECT_EQ(emu_.Receipts().back().lines.at(0).plu, first + 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    for (const std::string& l : log_) {
        EXPECT_EQ(l.find("izgubljen"), std::string::npos) << l;
        EXPECT_EQ(l.find("ne odaziva"), std::string::npos) << l;
    }
    EXPECT_TRUE(boxes_->Boxes().empty());
    // Its delete, whose reply is lost, is settled by reading it back.
    emu_.ArmAnswer("#d", emu::AnswerFault::Lost);
    EXPECT_EQ(K("ABR;B2"), "ABR;T");
    EXPECT_FALSE(emu_.Article(first + 1));
    EXPECT_TRUE(emu_.Article(40));
    EXPECT_EQ(emu_.Executed("#d"), 1);
}

TEST_P(Bingo, ReceiptWithSeveralLinesAndPayments) {
    const std::string answer = F("INF;Kupac 1\r\nPRO;A1;Hleb;2;2;45.50\r\nPRO;B2;Mleko;2;1.5;100\r\n"
                                 "PRO;A1;Hleb;2;-1;45.50\r\nUPL;100;50;0\r\n");
    EXPECT_EQ(answer, "PFI;T;1;Sa automatskim dodavanjem gotovine od 45.50 dinara");
    const auto receipts = emu_.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].lines.size(), 3u);
    EXPECT_EQ(receipts[0].total, 19550);
    EXPECT_TRUE(receipts[0].closed);
    EXPECT_FALSE(emu_.OpenReceipt());
    EXPECT_EQ(emu_.Articles().size(), 2u);
    // Who the device is and its articles (a new mirror), the articles
    // programmed, then the sale.
    LoggedInAround({"ADMIN", "ADMIN", "ADMIN", "KASIR"});
    EXPECT_EQ(Get("select napomena from racun_stav where broj=1 and stav=2;").Str(),
              "FpPluAdd = OK Prodaja = OK");
    // The same articles again: nothing is programmed a second time.
    emu_.ClearJournal();
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;45.50\r\n"), "PFI;T;2;Sa automatskim gotovinskim placanjem od 45.50 dinara");
    EXPECT_EQ(emu_.Executed("#r"), 0);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// What cannot fit the device's 8-character fields, a negative payment and a
// void of nothing sold are refused before the receipt opens; a receipt of
// 0.00 closes; a card above the amount due pays what is due, no change.
TEST_P(Bingo, WhatCannotFitIsRefusedBeforeTheReceiptOpens) {
    const struct {
        const char* text;
        const char* answer;
    } cases[] = {
        {"PRO;1;Auto;2;2;600000.00\r\n", "PFI;F;Nevalidan iznos:{PRO, 1, Auto, 2, 2, 600000.00}"},
        {"PRO;1;Auto;2;1;600000.00\r\nPRO;2;Bus;2;1;500000.00\r\n",
         "PFI;F;Nevalidan iznos:{PRO, 2, Bus, 2, 1, 500000.00}"},
        {"PRO;1;Mleko;2;1;10\r\nUPL;-20;5;20\r\n", "PFI;F;Nevalidan iznos:{UPL, -20, 5, 20}"},
        {"PRO;1;Mleko;2;1;10\r\nUPL;0;0;1000000\r\n", "PFI;F;Nevalidan iznos:{UPL, 0, 0, 1000000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(F(c.text), c.answer);
    }
    EXPECT_TRUE(emu_.Receipts().empty());
    EXPECT_FALSE(emu_.OpenReceipt());
    EXPECT_EQ(Get("select count(*) from racun;").Int(), 0);

    EXPECT_EQ(F("PRO;1;Poklon;2;0.001;1\r\nUPL;0;0;0\r\n"), "PFI;T;1");
    EXPECT_EQ(F("PRO;1;Mleko;2;1;50\r\nUPL;0;5;80\r\n"), "PFI;T;2");
    const auto receipts = emu_.Receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].total, 0);
    EXPECT_EQ(receipts[1].total, 5000);
    EXPECT_EQ(receipts[1].change, 0);
    int64_t card = 0, cheque = 0;
    for (const auto& p : receipts[1].payments) card += p.card, cheque += p.cheque;
    EXPECT_EQ(card, 5000);
    EXPECT_EQ(cheque, 0);
    EXPECT_FALSE(emu_.OpenReceipt());
}

TEST_P(Bingo, AnotherDeviceOnThePortHasItsArticlesReadAndProgrammed) {
    emu_.SetIdentity("101234567", "ST12345");
    ASSERT_EQ(F("PRO;A1;Hleb;2;1;45.50\r\n").rfind("PFI;T;", 0), 0u);
    ASSERT_EQ(emu_.Articles().size(), 1u);
    // The port now leads to another device, which never had this article
    // and holds another one under the PLU the first device gave it.
    const uint32_t firstPlu = emu_.Articles()[0].plu;
    emu::BingoEmulator other;
    other.AddArticle({firstPlu, "SIR", 2, 10000});
    other.SetClock(Date::FromYmd(2024, 3, 15), 10, 30);
    other.SetIdentity("109876543", "ST54321");
    emu::Bench otherBench(other);
    device_->Close();
    device_->Init(Value(otherBench.SlavePath()), Value(19200), Value(false), Value("NAZIV"));
    device_->settings.replyWait = 400ms;
    device_->settings.paperWait = 3s;
    device_->settings.helloWait = 300ms;
    ASSERT_TRUE(device_->Open());
    log_.clear();
    const std::string answer = F("PRO;A1;Hleb;2;1;45.50\r\n");
    EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer << "\n" << ::testing::PrintToString(log_);
    // Its own table was read, and the article programmed into it and sold.
    bool read = false;
    for (const std::string& l : log_) read = read || l.find("Tabela artikala se") != std::string::npos;
    EXPECT_TRUE(read);
    ASSERT_EQ(other.Articles().size(), 2u);
    EXPECT_EQ(other.Executed("#r"), 1);
    const auto receipts = other.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_TRUE(receipts[0].closed);
    ASSERT_EQ(receipts[0].lines.size(), 1u);
    EXPECT_NE(receipts[0].lines[0].plu, firstPlu);
    EXPECT_EQ(receipts[0].total, 4550);
    // The other article kept its name and price.
    ASSERT_TRUE(other.Article(firstPlu).has_value());
    EXPECT_EQ(other.Article(firstPlu)->name.rfind("SIR", 0), 0u);
    EXPECT_EQ(other.Article(firstPlu)->price, 10000);
    device_->Close();
}

TEST_P(Bingo, AnEmptiedArticleMemoryIsReadAgainAndTheReceiptSells) {
    // The device lost its article table under the same identity (a service
    // reset), in this run and again before the program starts anew: the
    // same receipt sells, each line once, no empty receipt is closed, and
    // the mirror follows the device.
    const std::string receipt = "PRO;A1;Hleb;2;2;45.50\r\nPRO;B2;Mleko;2;1;100\r\nUPL;200;0;0\r\n";
    ASSERT_EQ(F(receipt), "PFI;T;1");
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        emu_.ForgetArticles();
        if (restart) {
            device_->Close();
            device_->Destroy();
            MakeDevice();
        }
        const std::size_t before = emu_.Receipts().size();
        const std::string answer = F(receipt);
        EXPECT_EQ(answer, "PFI;T;" + NTRIM(Get("select max(broj) from racun;")));
        ASSERT_EQ(emu_.Receipts().size(), before + 1);
        const auto sold = emu_.Receipts().back();
        ASSERT_EQ(sold.lines.size(), 2u);
        EXPECT_EQ(sold.lines[0].quantity, 2000);
        EXPECT_EQ(sold.lines[1].quantity, 1000);
        EXPECT_EQ(sold.total, 19100);
        EXPECT_FALSE(emu_.OpenReceipt());
        std::vector<std::string> held, mirror;
        for (const auto& a : emu_.Articles())
            held.push_back(std::to_string(a.plu) + "|" + std::to_string(a.tax) + "|" + std::to_string(a.price));
        auto t = SQUSE(oSq(), Value("select plu, tarifa, cast(round(cena*100) as integer) as c from artikli order by plu;"));
        for (; !t->Empty() && !t->Eof(); t->Skip())
            mirror.push_back(NTRIM(t->Get(Value("plu"))) + "|" + NTRIM(t->Get(Value("tarifa"))) + "|" +
                             NTRIM(t->Get(Value("c"))));
        SQCLOSE(t);
        EXPECT_EQ(mirror, held);
        // The next receipt programs nothing.
        emu_.ClearJournal();
        const std::string next = F(receipt);
        EXPECT_EQ(next, "PFI;T;" + NTRIM(Get("select max(broj) from racun;")));
        EXPECT_EQ(emu_.Executed("#r"), 0);
    }
}

TEST_P(Bingo, RefusedLineIsNamedAndNotSold) {
    emu_.Refuse("*l", emu::bingo::kTooManyLines);
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nPRO;B2;Voda;2;1;20\r\nUPL;20;0;0\r\n"),
              "PFI;T;1;Stavke koje uredjaj nije prihvatio: 1");
    ASSERT_EQ(emu_.Receipts().size(), 1u);
    EXPECT_EQ(emu_.Receipts()[0].lines.size(), 1u);
    EXPECT_EQ(Get("select napomena from racun_stav where broj=1 and stav=1;").Str(),
              "FpPluAdd = OK Prodaja = ERROR");
}

TEST_P(Bingo, ReportsClockAndArticles) {
    EXPECT_EQ(F("PRO;A1;Hleb;2;2;45.50\r\n").rfind("PFI;T;1", 0), 0u);
    EXPECT_EQ(K("FDT").substr(0, 15), "FDT;T;20240315;");
    const std::string x = K("IZP");
    EXPECT_EQ(x.rfind("IZP;T;20240315;", 0), 0u) << x;
    EXPECT_NE(x.find(";91.00"), std::string::npos) << x;
    EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
    ASSERT_EQ(emu_.Reports().size(), 2u);
    EXPECT_EQ(emu_.Reports()[1].kind, 'Z');
    EXPECT_EQ(Get("select group_concat(tip||iznos) from izv;").Str(), "P91.0,D91.0");
    // Article sync: the device's table becomes the mirror.
    emu_.AddArticle({7, device_->FormatTxt("Sok", "CP_852", "CP_FPR_CYR"), 2, 12000});
    oSq()->Exec(Value("insert into artikli (plu, sifra, naziv, tarifa, cena) values (9, 'X', 'Stari', 2, 1);"));
    const std::string acs = K("ACS");
    EXPECT_EQ(acs.rfind("ACS;T;2;A1;Hleb", 0), 0u) << acs;
    EXPECT_NE(acs.find("ACS;T;7;;Sok"), std::string::npos) << acs;
    EXPECT_EQ(Get("select count(*) from artikli;").Num(), 2);
    EXPECT_EQ(K("ABR;A1"), "ABR;T");
    EXPECT_FALSE(emu_.Article(2));
}

TEST_P(Bingo, WrongOperatorCodeIsRefusedAndSkipsTheCommand) {
    emu_.SetOperatorCode("ADMIN", "1111");
    EXPECT_EQ(K("FDT"), "FDT;F;Komanda neuspesno izvedena");
    EXPECT_EQ(emu_.Executed("$c"), 0);
    device_->settings.adminCode = "1111";
    EXPECT_EQ(K("FDT").rfind("FDT;T;", 0), 0u);
    for (const std::string& l : log_) EXPECT_EQ(l.find("1111"), std::string::npos) << l;
}

// Faults on the reply to the sale: the wait ends at its limit, the line is
// never sold twice, and the answer says what the device did: a sale whose
// reply went astray is one the device shows it took.
TEST_P(Bingo, FaultMatrix) {
    struct Case {
        const char* what;
        Fault fault;
        bool refused;  // the device refuses the sale (an error reply)
        bool named;    // the answer names the line as refused
    } cases[] = {
        {"silence", {Fault::Kind::Silent, 0ms, 0, 1, ""}, false, false},
        {"bad check", {Fault::Kind::Corrupt, 0ms, 2, 1, ""}, false, false},
        {"broken framing", {Fault::Kind::DropEnd, 0ms, 0, 2, ""}, false, false},
        {"error reply", {Fault::Kind::Late, 0ms, 0, 1, ""}, true, true},
        {"in pieces", {Fault::Kind::Split, 20ms, 0, 3, ""}, false, false},
        {"filler", {Fault::Kind::Filler, 0ms, 0, 1, std::string("\x00\xFF\x11 ", 4)}, false, false},
    };
    // Units of a receipt of a programmed article: ENQ *i $b (the device is
    // asked for the article) $t *q DLE *i *w *t DLE, then the sale (the
    // first receipt after Open may ask more: it is made before).
    emu_.AddArticle({2, device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR") + std::string(12, ' '), 2, 1000});
    oSq()->Exec(Value("insert into artikli (plu, sifra, naziv, tarifa, cena) values (2, 'A1', 'Hleb', 2, 10);"));
    ASSERT_EQ(F("PRO;A1;Hleb;2;1;10\r\n").rfind("PFI;T;1;", 0), 0u);
    int receipt = 1;
    for (const Case& c : cases) {
        emu_.ClearJournal();
        bench_.ClearJournal();
        bench_.ClearFaults();
        bench_.Arm(c.fault, 1, 10);
        if (c.refused) emu_.Refuse("*l", emu::bingo::kBadField);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = F("PRO;A1;Hleb;2;1;10\r\nUPL;10;0;0\r\n");
        const auto took = std::chrono::steady_clock::now() - start;
        ++receipt;
        EXPECT_LT(took, 3s) << c.what;
        if (c.fault.kind == Fault::Kind::Silent) {  // the fault met the sale's reply
            EXPECT_EQ(bench_.Sent().find("\x1BP*l"), std::string::npos) << c.what;
        }
        // Sold once, whatever became of its reply.
        EXPECT_EQ(emu_.Executed("*l"), c.refused ? 0 : 1) << c.what;
        EXPECT_FALSE(emu_.OpenReceipt()) << c.what;
        // "T" only for a receipt the device closed with a line of the
        // request; a sale it did not take is named.
        const std::string n = std::to_string(receipt);
        EXPECT_EQ(answer.rfind(c.refused ? "PFI;F;" + n : "PFI;T;" + n, 0), 0u) << c.what << ": " << answer;
        EXPECT_EQ(answer.find("nije prihvatio") != std::string::npos, c.named) << c.what << ": " << answer;
    }
    for (const std::string& l : log_) {
        EXPECT_EQ(l.find("7351"), std::string::npos) << l;
        EXPECT_EQ(l.find("5826"), std::string::npos) << l;
    }
}

TEST_P(Bingo, SilentDeviceEndsEveryWaitAtItsLimit) {
    bench_.Arm({Fault::Kind::Silent, 0ms, 0, 1, ""}, 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device_->Hello());
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\n"), "PFI;F;1;Uredjaj se ne odaziva");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(emu_.Executed("*l"), 0);
}

// The port vanishes inside a receipt (a USB adapter pulled right after the
// device sold the first line, its reply lost with the port) and is back
// under its path a second later: it is opened again within the request,
// the device is asked what it holds, the receipt is finished whole and
// nobody is left logged in.
// The first receipt after Open asks who the device is with the status
// query alone: no setting is sent and the VAT flag stays as it was.
TEST_P(Bingo, TheFirstReceiptOnlyAsksWhoTheDeviceIs) {
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\n").rfind("PFI;T;1", 0), 0u);
    EXPECT_EQ(emu_.Executed("#y"), 0);
    EXPECT_EQ(emu_.Executed("$v"), 0);
    EXPECT_GE(emu_.Executed("$s"), 1);
}

// The port vanishes inside a receipt (a USB adapter pulled right after the
// device carried out a sale or the payment, its answer lost with the port)
// and is back under its path a second or 30 s later on the program clock:
// it is opened again within the request and the receipt finished whole,
// each line once, answered T, also when the port stayed away longer than
// the request waits for a reply (it waits for the port; no box holds it).
TEST_P(Bingo, PortVanishingInsideAReceiptIsOpenedAgainWhenBack) {
    struct Step {
        const char* name;
        const char* cmd;
        int skip;
    } steps[] = {{"first sale", "*l", 0}, {"second sale", "*l", 1}, {"payment", "*e", 0}};
    int number = 0;
    for (const auto back : {1000ms, 30000ms}) {
        // 30 s of the program clock pass in three of real time.
        auto quick = std::make_shared<test::QuickClock>(back > 1000ms ? 10 : 1);
        struct Restore {
            std::shared_ptr<Clock> prev;
            ~Restore() { Clock::Set(prev); }
        } restore{Clock::Set(quick)};
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.name) + " back after " + std::to_string(back.count() / 1000) + " s");
            device_->Close();
            device_->Destroy();
            device_ = std::make_shared<TBingo>();
            device_->Init(Value(bench_.PortPath()), Value(19200), Value(false), Value("NAZIV"));
            device_->Create();
            device_->settings.replyWait = 3s;  // the port back after 1 s: within one wait
            device_->settings.paperWait = 3s;
            device_->settings.helloWait = 300ms;
            ASSERT_TRUE(device_->Open());
            boxes_->Clear();
            const size_t before = emu_.Receipts().size();
            emu_.PullAdapterAfter(st.cmd, back, st.skip);
            const MonoTime start = quick->Mono();
            const std::string answer = F("PRO;A1;Hleb;2;1;10\r\nPRO;B2;Mleko;2;2;20\r\nUPL;50;0;0\r\n");
            EXPECT_GE(quick->Mono() - start, back);
            EXPECT_EQ(answer, "PFI;T;" + std::to_string(++number));
            const auto receipts = emu_.Receipts();
            ASSERT_EQ(receipts.size(), before + 1);
            EXPECT_EQ(receipts.back().lines.size(), 2u);
            EXPECT_EQ(receipts.back().total, 5000);
            EXPECT_FALSE(emu_.OpenReceipt());
            EXPECT_EQ(emu_.LoggedIn(), "");
            for (const Box& b : boxes_->Boxes()) EXPECT_FALSE(b.wait) << b.text;

            // The till goes on as before.
            EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nUPL;10;0;0\r\n"), "PFI;T;" + std::to_string(++number));
            ASSERT_EQ(emu_.Receipts().size(), before + 2);
            EXPECT_EQ(emu_.Receipts().back().lines.size(), 1u);
            EXPECT_FALSE(emu_.OpenReceipt());
        }
    }
}

// Another device put on the port inside a receipt (another unit of the
// model, or a device of another model), at a sale or at the payment,
// before or after the first one carried it out: the receipt is never
// judged by the new device's figures (the first one is not there to tell:
// its outcome is unknown), and the next receipt sells alone on the unit
// now on the port.
TEST_P(Bingo, AnotherDeviceOnThePortIsNeverJudgedByTheFirstOnesJournal) {
    const struct {
        const char* what;
        const char* command;
        int skip;
        bool after;       // once the first device carried the request out
        bool otherModel;  // an HCP P2DS, not another Bingo unit
    } cases[] = {
        {"another unit at the second sale", "*l", 1, false, false},
        {"another unit before the payment", "*e", 0, false, false},
        {"another unit once the payment closed it", "*e", 0, true, false},
        {"an HCP once the payment closed it", "*e", 0, true, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device for each case, met by a fresh driver.
        auto fresh = std::make_unique<emu::BingoEmulator>();
        fresh->SetClock(Date::FromYmd(2024, 3, 15), 10, 30);
        auto& first = static_cast<emu::BingoEmulator&>(bench_.Replace(std::move(fresh)));
        device_->Close();
        device_->Destroy();
        MakeDevice();
        std::unique_ptr<emu::Protocol> next;
        emu::BingoEmulator* unit = nullptr;
        if (c.otherModel) {
            next = std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS());
        } else {
            auto u = first.AnotherUnit();
            unit = u.get();
            next = std::move(u);
        }
        if (c.after)
            first.ReplaceAfter(c.command, std::move(next), c.skip);
        else
            first.ReplaceAt(c.command, std::move(next), c.skip);
        const std::string n = std::to_string(++number);
        const std::string text = "PRO;A1;Hleb;2;1;10\r\nPRO;B2;Mleko;2;2;20\r\nUPL;50;0;0\r\n";
        if (c.otherModel) {
            // A device of another family answers nothing this driver can
            // read: it is a device that does not answer, and the receipt
            // waits for it until the program is to end.
            std::thread stop([] {
                std::this_thread::sleep_for(1500ms);
                RequestStop();
            });
            EXPECT_EQ(F(text), "");
            stop.join();
            ResetStop();
        } else {
            EXPECT_EQ(F(text), "PFI;F;" + n + ";" + kAnotherDevice);
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string next2 = F("PRO;A1;Hleb;2;3;10\r\n");
        ++number;
        if (unit) {
            EXPECT_EQ(next2, "PFI;T;" + std::to_string(number) + ";Sa automatskim gotovinskim placanjem od 30.00 dinara");
            ASSERT_EQ(unit->Receipts().size(), 1u);
            EXPECT_EQ(unit->Receipts()[0].lines.size(), 1u);
            EXPECT_EQ(unit->Receipts()[0].total, 3000);
            EXPECT_FALSE(unit->OpenReceipt());
        } else {
            EXPECT_EQ(next2.rfind("PFI;F;" + std::to_string(number) + ";", 0), 0u) << next2;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        }
    }
}

// A port whose adapter is pulled while the program is idle: requests are
// answered at once with the port named as it cannot be opened (the words
// that never need the device keep their own answers), the dead terminal
// is let go at the idle moment, so the adapter comes back under its own
// name, and the next receipt sells.
TEST_P(Bingo, APortPulledWhileIdleIsLetGoAndNamedAlike) {
    device_->Close();
    device_->Destroy();
    MakeDevice(true);
    ASSERT_EQ(F("PRO;A1;Hleb;2;1;10\r\n").rfind("PFI;T;1;", 0), 0u);
    boxes_->Clear();
    const std::string path = bench_.PortPath();
    emu_.PullAdapter();
    for (int i = 0; i < 200 && std::filesystem::exists(path); ++i) std::this_thread::sleep_for(5ms);
    device_->Idle();  // as supervision's idle time calls it
    const std::string unreachable = std::string(";F;") + kPortUnreachable;
    EXPECT_EQ(K("IZD"), "IZD" + unreachable);
    EXPECT_EQ(K("EKR;a;b"), "EKR;F;Prikaz na despleju neuspesno izveden");
    EXPECT_EQ(K("VRE;L"), "VRE;F;Komanda neuspesno izvedena");
    EXPECT_EQ(K("OTF"), "OTF;T");
    EXPECT_EQ(K("DEP;100"), "DEP;F;0;0;0");
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text.rfind("COM port se ne mo\xA7" "e otvoriti", 0), 0u) << boxes_->Boxes()[0].text;
    emu_.PutAdapterBack();
    std::this_thread::sleep_for(600ms);  // longer than the bench gives a driver to let go of the old terminal
    EXPECT_EQ(bench_.AdapterPath(), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(F("PRO;A1;Hleb;2;2;10\r\n").rfind("PFI;T;", 0), 0u);
    ASSERT_EQ(emu_.Receipts().size(), 2u);
    EXPECT_EQ(emu_.Receipts()[1].total, 2000);
}

// The port gone for good while a receipt programs a new article: the
// answer names the port, never an article the device refused; nothing is
// opened, and once the port is back the next receipt sells.
TEST_P(Bingo, APortGoneWhileAnArticleIsProgrammedIsNamedAsSuch) {
    device_->Close();
    device_->Destroy();
    MakeDevice(true);
    emu_.PullAdapterAfter("#r", 60s);
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\n"), std::string("PFI;F;1;") + kPortUnreachable);
    EXPECT_EQ(emu_.Executed("*t"), 0);
    emu_.PutAdapterBack();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\n").rfind("PFI;T;2;", 0), 0u);
    ASSERT_EQ(emu_.Receipts().size(), 1u);
    EXPECT_EQ(emu_.Receipts()[0].lines.size(), 1u);
}

// The table of a newly chosen device is read from an empty mirror: an
// article the mirror held under that PLU for another device (its code)
// does not survive, and an article the Bingo holds sells without being
// programmed again.
TEST_P(Bingo, AnotherDevicesMirrorIsReadFromEmpty) {
    ASSERT_TRUE(DBSETMIRROROWNER(MirrorOwner{"P2DS", "100200300", "HC000001"}));
    SQAPPEND(oSq(), "artikli", {"plu", "sifra", "naziv", "tarifa", "cena"},
             {Value(2), Value("401"), Value("\xE6" "argarepa"), Value(2), Value::Number(45, 2)});
    std::string name = device_->FormatTxt("Jabuka", "CP_852", "CP_FPR_CYR");
    name.resize(16, ' ');
    emu_.AddArticle({2, name, 2, 5000});
    const std::string acs = K("ACS");
    EXPECT_EQ(acs.rfind("ACS;T;2;;Jabuka", 0), 0u) << acs;
    EXPECT_EQ(Get("select count(*) from artikli where sifra='401';").Int(), 0);
    EXPECT_EQ(F("PRO;A7;Jabuka;2;1;50\r\n").rfind("PFI;T;", 0), 0u);
    EXPECT_EQ(emu_.Executed("#r"), 0);
    ASSERT_EQ(emu_.Receipts().size(), 1u);
    EXPECT_EQ(emu_.Receipts()[0].lines.at(0).plu, 2u);
}

}  // namespace
}  // namespace tervan

namespace tervan {
namespace {

// A reply slower than the device's quiet time (HelloWait) while the device
// answers its status at once: the device is still logged in, so it has not
// restarted, and the reply is waited for.  A cash movement that took effect
// is "T"; a receipt whose opening, sale or payment answers late closes once
// with its lines, answered from the replies themselves.
TEST_P(Bingo, ASlowReplyOfADeviceStillLoggedInIsWaitedFor) {
    std::string name = device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR");
    name.resize(16, ' ');
    emu_.AddArticle({2, name, 2, 1000});
    ASSERT_EQ(F("PRO;A1;Hleb;2;1;10\r\nPRO;A1;Hleb;2;2;10\r\nUPL;50;0;0\r\n"), "PFI;T;1");
    device_->settings.helloWait = 150ms;
    device_->settings.replyWait = 20s;
    const auto start = std::chrono::steady_clock::now();
    emu_.ArmSlowReply("*p", 700ms);
    EXPECT_EQ(K("DEP;100"), "DEP;T;0;0;0");
    EXPECT_EQ(emu_.CashMoves(), std::vector<int64_t>{10000});
    int number = 1;
    for (const char* request : {"*t", "*l", "*e"}) {
        SCOPED_TRACE(request);
        emu_.ArmSlowReply(request, 700ms);
        EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nPRO;A1;Hleb;2;2;10\r\nUPL;50;0;0\r\n"),
                  "PFI;T;" + std::to_string(++number));
        ASSERT_EQ(emu_.Receipts().size(), static_cast<size_t>(number));
        EXPECT_EQ(emu_.Receipts().back().lines.size(), 2u);
        EXPECT_EQ(emu_.Receipts().back().total, 3000);
        EXPECT_FALSE(emu_.OpenReceipt());
    }
    // A daily report that prints long: its own answer, one report.
    emu_.ArmSlowReply("#z", 700ms);
    EXPECT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
    EXPECT_EQ(emu_.Reports().size(), 1u);
    EXPECT_EQ(Get("select count(*) from izv where tip='D'").Int(), 1);
    // Each late reply was taken as its own request's, none waited to the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(emu_.Cancelled().empty());
    EXPECT_EQ(emu_.LoggedIn(), "");
}

// A payment whose reply came back garbled, the receipt closed by it: the
// device shows it closed, once; with the device's quiet time shorter than
// the reply wait too.
TEST_P(Bingo, AGarbledPaymentReplyOfAReceiptTheDeviceClosedIsT) {
    std::string name = device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR");
    name.resize(16, ' ');
    emu_.AddArticle({2, name, 2, 1000});
    const std::string receipt = "PRO;A1;Hleb;2;1;10\r\nPRO;A1;Hleb;2;2;10\r\nUPL;50;0;0\r\n";
    device_->settings.replyWait = 20s;
    device_->settings.helloWait = 150ms;
    int number = 0;
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow too" : "at once");
        emu_.ArmAnswer("*e", emu::AnswerFault::Garbled);
        if (slow) emu_.ArmSlowReply("*e", 700ms);
        EXPECT_EQ(F(receipt), "PFI;T;" + std::to_string(++number));
        ASSERT_EQ(emu_.Receipts().size(), static_cast<size_t>(number));
        EXPECT_EQ(emu_.Receipts().back().payments.size(), 1u);
        EXPECT_FALSE(emu_.OpenReceipt());
        EXPECT_EQ(emu_.LoggedIn(), "");
    }
    EXPECT_EQ(F(receipt), "PFI;T;" + std::to_string(++number));
    EXPECT_EQ(emu_.Receipts().size(), static_cast<size_t>(number));
    EXPECT_TRUE(emu_.Cancelled().empty());
}

// A printer problem that passes (no paper, lever up) at the opening, a sale
// line or the payment: waited out within the paper wait, the refused step
// sent again, the receipt finished in the request, once, with its lines.
// One that outlasts the wait: the opening refused names the problem and
// opens nothing; a sale or payment refused leaves the receipt open with the
// device's reason, and the next request finishes it before its own.
TEST_P(Bingo, APrinterProblemThatPassesIsWaitedOutAndTheStepSentAgain) {
    std::string name = device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR");
    name.resize(16, ' ');
    emu_.AddArticle({2, name, 2, 1000});
    const std::string receipt = "PRO;A1;Hleb;2;1;10\r\nPRO;A1;Hleb;2;2;10\r\nUPL;20;0;10\r\n";
    // Paid once, in the request's kinds.
    const auto paidAsAsked = [](const emu::BingoReceipt& r) {
        return r.payments.size() == 1 && r.payments[0].cash == 2000 && r.payments[0].cheque == 0 &&
               r.payments[0].card == 1000;
    };
    ASSERT_EQ(F(receipt), "PFI;T;1");
    device_->settings.paperWait = 20s;
    struct Case {
        const char* at;
        int skip, code;
    } passing[] = {{"*t", 0, 12}, {"*l", 0, 11}, {"*l", 1, 12}, {"*e", 0, 12}, {"*e", 0, 11}};
    int number = 1;
    for (const Case& c : passing) {
        SCOPED_TRACE(std::string(c.at) + " #" + std::to_string(c.skip) + " " + std::to_string(c.code));
        emu_.ArmPassing(c.at, c.code, 800ms, c.skip);
        EXPECT_EQ(F(receipt), "PFI;T;" + std::to_string(++number));
        EXPECT_FALSE(emu_.Stopped());
        ASSERT_EQ(emu_.Receipts().size(), static_cast<size_t>(number));
        EXPECT_EQ(emu_.Receipts().back().lines.size(), 2u);
        EXPECT_EQ(emu_.Receipts().back().total, 3000);
        EXPECT_TRUE(paidAsAsked(emu_.Receipts().back()));
        EXPECT_FALSE(emu_.OpenReceipt());
    }

    device_->settings.paperWait = 500ms;
    emu_.ArmPassing("*t", 12, 3s);
    EXPECT_EQ(F(receipt), "PFI;F;" + std::to_string(++number) + ";Nema papira, fiskalni isecak nije zapocet");
    EXPECT_FALSE(emu_.OpenReceipt());
    EXPECT_EQ(emu_.Receipts().size(), static_cast<size_t>(number - 1));
    while (emu_.Stopped()) std::this_thread::sleep_for(50ms);
    size_t closed = emu_.Receipts().size();
    for (const char* at : {"*l", "*e"}) {
        SCOPED_TRACE(at);
        // Outlasting the paper wait after the receipt opened: the request
        // waits on for its receipt, which is finished once the paper is
        // back, and answered T; the next request prints its own.
        emu_.ArmPassing(at, 12, 3s);
        const std::string left = std::to_string(++number);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(F(receipt), "PFI;T;" + left);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_FALSE(emu_.Stopped());
        const std::string own = std::to_string(++number);
        EXPECT_EQ(F(receipt), "PFI;T;" + own);
        ASSERT_EQ(emu_.Receipts().size(), closed + 2);
        for (size_t i = closed; i < closed + 2; ++i) {
            EXPECT_EQ(emu_.Receipts()[i].lines.size(), 2u);
            EXPECT_EQ(emu_.Receipts()[i].total, 3000);
            EXPECT_TRUE(paidAsAsked(emu_.Receipts()[i]));
        }
        EXPECT_EQ(Get("select napomena from racun where broj=" + left).Str(), "T;" + left);
        closed += 2;
    }
    EXPECT_TRUE(emu_.Cancelled().empty());
    EXPECT_EQ(emu_.LoggedIn(), "");
}

// A report, a paper feed or a cash movement refused for a printer problem
// that passes within the paper wait: waited out and carried out once,
// answered T; one the problem outlasts: F, nothing carried out.
TEST_P(Bingo, ReportsFeedAndCashWaitOutAPrinterProblemThatPasses) {
    EXPECT_EQ(F("PRO;A1;Hleb;2;2;45.50\r\n").rfind("PFI;T;1", 0), 0u);
    struct Row {
        const char* cmd;
        const char* request;
        const char* answer;  // its beginning
    } rows[] = {{"#z", "IZP", "IZP;T;"},       {"#o", "IZR;20240305;20240310", "IZR;T"},
                {"#a", "IZA", "IZA;T"},        {"$p", "ROL;2;3", "ROL;T"},
                {"*p", "DEP;100", "DEP;T;"},   {"*d", "DEP;-10", "DEP;T;"},
                {"#z", "IZD", "IZD;T;"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        device_->settings.paperWait = 20s;
        int before = emu_.Executed(r.cmd);
        emu_.ArmPassing(r.cmd, 12, 800ms);
        const std::string answer = K(r.request);
        EXPECT_EQ(answer.rfind(r.answer, 0), 0u) << answer;
        EXPECT_EQ(emu_.Executed(r.cmd), before + 1);
        EXPECT_FALSE(emu_.Stopped());

        if (std::string(r.request) == "IZD") break;  // one daily report a day
        device_->settings.paperWait = 500ms;
        before = emu_.Executed(r.cmd);
        emu_.ArmPassing(r.cmd, 11, 1500ms);
        const std::string refused = K(r.request);
        EXPECT_EQ(refused.find(";F"), 3u) << refused;
        EXPECT_EQ(emu_.Executed(r.cmd), before);
        while (emu_.Stopped()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(emu_.CashMoves(), (std::vector<int64_t>{10000, -1000}));
    // A normal receipt after them.
    EXPECT_EQ(F("PRO;A1;Hleb;2;2;45.50\r\nUPL;91;0;0\r\n"), "PFI;T;2");
    ASSERT_EQ(emu_.Receipts().size(), 2u);
    EXPECT_EQ(emu_.Receipts().back().total, 9100);
    EXPECT_FALSE(emu_.OpenReceipt());
}

// A printer problem met before the payment (the status byte shows it while
// the amount due is asked) and lasting past the paper wait: waited for once
// within the paper wait, not a second time when the payment sent after it
// is refused, and then on while the receipt stays open: the request is
// answered T once the problem passed and the receipt closed.
TEST_P(Bingo, APrinterProblemIsWaitedForOnceAStep) {
    std::string name = device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR");
    name.resize(16, ' ');
    emu_.AddArticle({2, name, 2, 1000});
    device_->settings.paperWait = 3s;
    emu_.ArmPassing("*u", 12, 8s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nUPL;10;0;0\r\n"), "PFI;T;1");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 7s);
    EXPECT_LT(took, 14s);
    EXPECT_FALSE(emu_.OpenReceipt());
    ASSERT_EQ(emu_.Receipts().size(), 1u);
    EXPECT_EQ(emu_.Receipts()[0].total, 1000);
    // Waited for in one notice, which is taken back; nothing held the work.
    std::vector<std::string> notices;
    for (const Box& b : boxes_->Boxes()) {
        EXPECT_FALSE(b.wait) << b.text;
        notices.push_back(b.text);
    }
    EXPECT_FALSE(notices.empty());
    EXPECT_FALSE(boxes_->Withdrawn().empty());
}

// A low battery rides on the status byte and stops nothing: shown once,
// the receipt printed without waiting for it.
TEST_P(Bingo, ALowBatteryIsShownOnceAndNotWaitedFor) {
    std::string name = device_->FormatTxt("Hleb", "CP_852", "CP_FPR_CYR");
    name.resize(16, ' ');
    emu_.AddArticle({2, name, 2, 1000});
    device_->settings.paperWait = 60s;
    emu_.SetBatteryLow(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(F("PRO;A1;Hleb;2;1;10\r\nPRO;A1;Hleb;2;2;10\r\nUPL;50;0;0\r\n"), "PFI;T;1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_EQ(emu_.Receipts().size(), 1u);
    EXPECT_EQ(emu_.Receipts()[0].lines.size(), 2u);
    size_t battery = 0;
    for (const Box& b : boxes_->Boxes()) battery += b.text.find("Nivo struje u bateriji nizak.") != std::string::npos;
    EXPECT_EQ(battery, 1u);
}

// The emulator ended while the driver held its terminal, the link the port
// was named by left dangling: the words answered without the device ("OTF")
// and the cash movement are answered at once, not after the reply wait.
// Single device commands as a shop's business program sends them
// (support/command_cases.h), each case on a device of its own.  The device
// keeps every name once: two articles of one name cannot be programmed on it.
class BingoCommands : public OnBench,
                      public test::CommandDevice,
                      public ::testing::WithParamInterface<test::CommandCase> {
protected:
    std::string K(const std::string& line) override { return OnBench::K(line); }
    std::string F(const std::string& text) override { return OnBench::F(text); }
    void Outside(int plu, const std::string& name, int64_t cents) override {
        emu_.AddArticle({static_cast<uint32_t>(plu), device_->FormatTxt(name, "CP_852", "CP_FPR_CYR"), 2, cents});
    }
    std::vector<std::string> Held() override {
        std::vector<std::string> out;
        for (const emu::BingoArticle& a : emu_.Articles())
            out.push_back(std::to_string(a.plu) + ";" + TrimBlanks(device_->FormatTxt(a.name, "CP_FPR", "CP_852")) +
                          ";" + std::to_string(a.price));
        return out;
    }
    int Sent(Kind kind) override {
        int n = 0;
        for (const auto& x : emu_.Journal())
            n += kind == Kind::Feed     ? x.cmd == "$p"
                 : kind == Kind::Period  ? x.cmd == "#o"
                 : kind == Kind::Article ? x.cmd == "#r" || x.cmd == "#d" || x.cmd == "$b"
                                         : x.cmd == "*p" || x.cmd == "*d";
        return n;
    }
    void BendDelete(const emu::AnswerFault& fault) override { emu_.ArmAnswer("#d", fault); }
    void RefuseDelete() override { emu_.Refuse("#d", emu::bingo::kNoSuchArticle); }
    // The walk's replies lost after its first.
    void BreakRead() override { emu_.ArmAnswer("$b", emu::AnswerFault::Lost, 100, 1); }
    std::vector<int64_t> SoldPlus() override {
        std::vector<int64_t> out;
        const auto receipts = emu_.Receipts();
        if (!receipts.empty())
            for (const emu::BingoSale& l : receipts.back().lines) out.push_back(l.plu);
        return out;
    }
    std::vector<int64_t> CashMoves() override { return emu_.CashMoves(); }
};

INSTANTIATE_TEST_SUITE_P(Readings, Bingo,
                         ::testing::Values(Reading{"EmptyReadZero", emu::BingoEmptyRead::Zero, std::nullopt, false},
                                           Reading{"EmptyReadNext", emu::BingoEmptyRead::Next, std::nullopt, false},
                                           Reading{"EmptyReadNextOrLastRepliesNamed00LoginTakesOver",
                                                   emu::BingoEmptyRead::NextOrLast, "00", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BingoCommands, AsTheDeviceHoldsIt) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Bingo, BingoCommands, ::testing::ValuesIn(test::CommandCases(false)),
                         [](const auto& info) { return std::string(info.param.name); });

// The link leads through the bench's own port name, which goes with the
// bench: a link straight to the pseudo-terminal would come alive again as
// soon as another program opens a terminal that gets the freed number.
TEST(PortGone, ADanglingPortLinkIsAnsweredAtOnce) {
    test::TempDir dir;
    SetRegistryPlaces({dir.path().string(), dir.path().string(), "", ""});
    SetLogCapture([](const std::string&) {});
    auto db = TSqLite::New();
    ASSERT_TRUE(db->Connect((dir / "Tervan.db").string()));
    SetOSq(db);
    ASSERT_TRUE(DBCHECK());
    ScopedRecorder boxes;
    auto emu = std::make_unique<emu::BingoEmulator>();
    auto bench = std::make_unique<emu::Bench>(*emu);
    const std::string link = (dir / "ttyBingo").string();
    std::filesystem::create_symlink(bench->PortPath(), link);
    auto d = std::make_shared<TBingo>();
    d->Init(Value(link), Value(19200), Value(false), Value("NAZIV"));
    d->Create();
    d->settings.replyWait = 60s;
    d->settings.helloWait = 1s;
    ASSERT_TRUE(d->Open());
    EXPECT_EQ(d->Exec(Value(1), "K", "OTF"), "OTF;T");
    bench.reset();
    emu.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d->Exec(Value(2), "K", "OTF"), "OTF;T");
    EXPECT_EQ(d->Exec(Value(3), "K", "DEP;100"), "DEP;F;0;0;0");
    EXPECT_EQ(d->Exec(Value(4), "K", "OTF"), "OTF;T");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    d->Close();
    d->Destroy();
    SetOSq(nullptr);
    db->DisConnect();
    SetLogCapture(nullptr);
    SetRegistryPlaces({});
}

}  // namespace
}  // namespace tervan
