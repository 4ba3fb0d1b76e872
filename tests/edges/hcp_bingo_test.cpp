// Text at the edges on the HCP and Bingo emulators: the blanks of an
// article's name, letters (and signs) the device's sets lack, the header
// lines of a receipt (HCP), control bytes in what an answer echoes.  Each
// case reads what the emulator printed and holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/hcp/tp2ds.h"
#include "drivers/telefonia/bingo.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/hcp.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "support/tempdir.h"

namespace tervan::test {
namespace {

using namespace std::chrono_literals;

bool HasControlChar(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A fresh database and the driver `make` gives, on `bench`'s terminal.
class EdgesBase : public ::testing::Test {
protected:
    void OpenDatabase() {
        SetRegistryPlaces({dir_.path().string(), dir_.path().string(), "", ""});
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((dir_ / "Tervan.db").string()));
        SetOSq(db_);
        oSq()->Exec(Value("pragma synchronous=off;"));
        ASSERT_TRUE(DBCHECK());
    }
    void TearDown() override {
        if (device_) {
            device_->Close();
            device_->Destroy();
        }
        device_.reset();
        SetOSq(nullptr);
        if (db_) db_->DisConnect();
        SetRegistryPlaces({});
    }
    std::string F(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return device_->Exec(Value(0), "F", text);
    }
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> out;
        auto t = SQUSE(oSq(), Value(sql));
        for (; !t->Empty() && !t->Eof(); t->Skip()) {
            const Value v = t->Get(Value(1));
            out.push_back(v.IsNumber() ? std::to_string(v.Int()) : v.Str());
        }
        SQCLOSE(t);
        return out;
    }

    TempDir dir_;
    SqLiteRef db_;
    DriverRef device_;
    ScopedRecorder boxes_;
};

// The names of an emulator's articles, trimmed, by PLU.
template <class Article>
std::vector<std::string> TrimmedNames(const std::vector<Article>& articles) {
    std::vector<std::string> out;
    for (const auto& a : articles) out.push_back(TrimBlanks(a.name));
    return out;
}

// One name a receipt sells.
struct Letters {
    std::string name;    // code page 852, as the request gives it
    std::string device;  // the bytes the device holds
    std::string kept;    // the name the mirror keeps
};
// A receipt of one line per name (at 10.00, paid in cash), and what the
// device and the mirror hold then.
struct SaleLetters {
    std::vector<std::string> lines, device, kept;
};
template <size_t N>
SaleLetters SaleOf(const Letters (&cases)[N]) {
    SaleLetters s;
    for (size_t i = 0; i < N; ++i) {
        s.lines.push_back("PRO;" + std::to_string(i + 1) + ";" + cases[i].name + ";2;1;10");
        s.device.push_back(cases[i].device);
        s.kept.push_back(cases[i].kept);
    }
    s.lines.push_back("UPL;" + std::to_string(10 * N) + ";0;0");
    return s;
}

class HcpEdges : public EdgesBase {
protected:
    void SetUp() override {
        OpenDatabase();
        emu_.SetClock(emu::hcp::DeviceMs(2026, 12, 17, 10, 0, 0));
        device_ = P2DS(Value(bench_.SlavePath()), Value(115200), Value(false), Value("NAZIV"));
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }
    std::vector<std::string> DeviceNames() { return TrimmedNames(emu_.Articles()); }
    emu::HcpEmulator emu_;
    emu::Bench bench_{emu_, 0};
};

TEST_F(HcpEdges, BlanksInsideANameMakeOneArticleForTheDevice) {
    // The device takes no void: two sales of one article.
    EXPECT_EQ(F({"PRO;1;Hleb  beli;2;1;50", "PRO;1;Hleb beli;2;2;50", "PRO;2;Mleko;2;1;100", "UPL;250;0;0"}),
              "PFI;T;1");
    const auto receipts = emu_.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    ASSERT_EQ(receipts[0].lines.size(), 3u);
    EXPECT_EQ(receipts[0].lines[0].plu, receipts[0].lines[1].plu);
    EXPECT_EQ(receipts[0].total, 25000u);
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Hleb beli", "Mleko"}));
}

TEST_F(HcpEdges, LettersAndSignsTheDeviceLacksGoAsLookAlikesAndStayOneArticle) {
    const Letters cases[] = {
        // Serbian letters: the device's own Latin bytes (š ć are 7Dh 5Bh).
        {Utf8ToCp852("Šećer"), "\x82" "e[er", Utf8ToCp852("Šećer")},
        {Utf8ToCp852("CAFÉ Latte"), "CAFE Latte", "CAFE Latte"},  // a letter it lacks
        // Signs whose codes its Latin set gives to letters, and one it lacks.
        {"Sok [1l] ~ A\\B " + Utf8ToCp852("«x»"), "Sok (1l) - A/B \"x\"", "Sok (1l) - A/B \"x\""},
        {"Hleb 1/2", "Hleb 1/2", "Hleb 1/2"},  // a plain name stays as it is
    };
    const SaleLetters sale = SaleOf(cases);
    const auto& lines = sale.lines;
    const auto& device = sale.device;
    const auto& kept = sale.kept;
    ASSERT_EQ(F(lines), "PFI;T;1");
    EXPECT_EQ(DeviceNames(), device);
    std::vector<std::string> mirror;
    for (const std::string& n : Rows("select naziv from artikli order by plu;")) mirror.push_back(TrimBlanks(n));
    EXPECT_EQ(mirror, kept);
    // Read back and sold again: the same articles, none added.
    ASSERT_EQ(device_->Exec(Value(0), "K", "ACS").rfind("ACS;T;", 0), 0u);
    ASSERT_EQ(F(lines), "PFI;T;2");
    EXPECT_EQ(DeviceNames(), device);
    EXPECT_EQ(Rows("select count(*) from artikli;"), std::vector<std::string>{"4"});
}

TEST_F(HcpEdges, HeaderTextsArePrintedOnTheirOwnReceiptOnly) {
    ASSERT_EQ(F({"INF;Kupac;Adresa", "PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;1");
    ASSERT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;2");
    const auto receipts = emu_.Receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].header, (std::vector<std::string>{"Kupac", "Adresa"}));
    EXPECT_TRUE(receipts[1].header.empty());
}

TEST_F(HcpEdges, ControlBytesOfTheRequestAreBlanksInTheAnswer) {
    for (const std::string text : {"PRO;1;Sok\n;2;1\r\n", "PRO;1;Sok\x1B;2;1x;10\r\n"}) {
        const std::string answer = device_->Exec(Value(0), "F", text);
        EXPECT_FALSE(HasControlChar(answer)) << answer;
        EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
        EXPECT_NE(answer.find("Sok "), std::string::npos) << answer;
    }
    EXPECT_EQ(device_->Exec(Value(0), "K", "XYZ\x1B\r\n"), "XYZ   ;F;Komanda nije deklarisana");
    EXPECT_TRUE(emu_.Receipts().empty());
}

class BingoEdges : public EdgesBase {
protected:
    void SetUp() override {
        OpenDatabase();
        emu_.SetClock(Date::FromYmd(2024, 3, 15), 10, 30);
        auto bingo = std::make_shared<TBingo>();
        bingo->Init(Value(bench_.SlavePath()), Value(19200), Value(false), Value("NAZIV"));
        bingo->Create();
        bingo->settings.replyWait = 400ms;
        bingo->settings.paperWait = 3s;
        bingo->settings.helloWait = 300ms;
        device_ = bingo;
        ASSERT_TRUE(device_->Open());
    }
    std::vector<std::string> DeviceNames() { return TrimmedNames(emu_.Articles()); }
    emu::BingoEmulator emu_;
    emu::Bench bench_{emu_, 0};
};

TEST_F(BingoEdges, BlanksInsideANameMakeOneArticleForTheVoidAndForTheDevice) {
    EXPECT_EQ(F({"PRO;1;Hleb  beli;2;1;50", "PRO;1;Hleb beli;2;-1;50", "PRO;2;Mleko;2;1;100", "UPL;100;0;0"}),
              "PFI;T;1");
    const auto receipts = emu_.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    // Hleb beli and Mleko in the device's Cyrillic letters.
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"\xD5\xEB\xE5\xE1 \xE1\xE5\xEB\xE8", "\xCC\xEB\xE5\xEA\xEE"}));
}

TEST_F(BingoEdges, LettersTheDeviceLacksGoAsLookAlikesAndStayOneArticle) {
    const Letters cases[] = {
        {Utf8ToCp852("Šećer"), "\xD8\xE5\x9E\xE5\xF0", Utf8ToCp852("Šećer")},  // Шећер
        {Utf8ToCp852("CAFÉ"), "\xD6\xC0\xD4\xC5", "CAFE"},                      // ЦАФЕ: the E it lacks
        {Utf8ToCp852("«Sok»"), "\"\xD1\xEE\xEA\"", "\"Sok\""},                 // "Сок"
    };
    const SaleLetters sale = SaleOf(cases);
    const auto& lines = sale.lines;
    const auto& device = sale.device;
    const auto& kept = sale.kept;
    ASSERT_EQ(F(lines), "PFI;T;1");
    EXPECT_EQ(DeviceNames(), device);
    std::vector<std::string> mirror;
    for (const std::string& n : Rows("select naziv from artikli order by plu;")) mirror.push_back(TrimBlanks(n));
    EXPECT_EQ(mirror, kept);
    ASSERT_EQ(F(lines), "PFI;T;2");
    EXPECT_EQ(DeviceNames(), device);
    EXPECT_EQ(Rows("select count(*) from artikli;"), std::vector<std::string>{"3"});
    // A letter its set lacks that looks like one it cannot print at all is
    // refused as that letter.
    EXPECT_EQ(F({"PRO;9;" + Utf8ToCp852("Ýogurt") + ";2;1;10"}).rfind("PFI;F;Nedozvoljeni karakteri u nazivu", 0), 0u);
}

TEST_F(BingoEdges, ControlBytesOfTheRequestAreBlanksInTheAnswer) {
    for (const std::string text : {"PRO;1;Quiz\x1B\n;2;1;10\r\n", "PRO;1;Sok\n;2;1\r\n"}) {
        const std::string answer = device_->Exec(Value(0), "F", text);
        EXPECT_FALSE(HasControlChar(answer)) << answer;
        EXPECT_EQ(answer.rfind("PFI;F;", 0), 0u) << answer;
    }
    EXPECT_TRUE(emu_.Receipts().empty());
}

}  // namespace
}  // namespace tervan::test
