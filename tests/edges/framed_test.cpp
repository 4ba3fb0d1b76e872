// Text at the edges on every framed model's emulator: the blanks of an
// article's name, letters the device's sets lack, the header lines of a
// receipt, a non-fiscal line longer than a frame, control bytes in what an
// answer echoes.  Each case reads what the emulator printed and holds.
#include <algorithm>

#include "base/codepage.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::test {
namespace {

DriverFactory FactoryOf(const std::string& model) {
    if (model == "FP550") return &FP550;
    if (model == "GP550") return &GP550;
    if (model == "DP25") return &DP25;
    if (model == "FP600") return &FP600;
    return &FP200;
}

class FramedEdges : public FramedEmulatorTest, public ::testing::WithParamInterface<std::string> {
protected:
    // The FP550's answer limit (5 s) stays 125 ms of real time.
    void SetUp() override { Start(GetParam(), FactoryOf(GetParam()), GetParam() == "FP550" ? 40 : 400); }
    // The DP25 prints neither header texts nor non-fiscal texts.
    bool PrintsTexts() const { return GetParam() != "DP25"; }
    // The device's article names, trimmed, by PLU.
    std::vector<std::string> DeviceNames() {
        std::vector<std::string> out;
        for (const auto& a : device_->Articles()) out.push_back(TrimBlanks(a.name));
        return out;
    }
};

bool HasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

TEST_P(FramedEdges, BlanksInsideANameMakeOneArticleForTheVoidAndForTheDevice) {
    EXPECT_EQ(F({"PRO;1;Hleb  beli;2;1;50", "PRO;1;Hleb beli;2;-1;50", "PRO;2;Mleko;2;1;100", "UPL;100;0;0"}),
              "PFI;T;1");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    const auto& lines = receipts[0].lines;
    ASSERT_EQ(lines.size(), 3u);
    // The void takes back the very article the first line sold.
    EXPECT_EQ(lines[0].plu, lines[1].plu);
    EXPECT_EQ(lines[0].qty, 1000);
    EXPECT_EQ(lines[1].qty, -1000);
    EXPECT_EQ(receipts[0].Total(), 10000);
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Hleb beli", "Mleko"}));
    EXPECT_EQ(Rows("select distinct trim(naziv) from racun_stav order by 1;"),
              (std::vector<std::string>{"Hleb beli", "Mleko"}));
}

TEST_P(FramedEdges, LettersTheDeviceLacksGoAsLookAlikesAndStayOneArticle) {
    const std::string sugar = Utf8ToCp852("Šećer"), cafe = Utf8ToCp852("CAFÉ Latte"),
                      juice = Utf8ToCp852("«Sok» köln"), plain = "Hleb 1/2";
    struct Case {
        std::string name;    // code page 852, as the request gives it
        std::string device;  // the bytes the device holds (its Latin set)
        std::string kept;    // the name the mirror and the receipt keep
    } cases[] = {
        {sugar, "\xDE" "e\xFC" "er", sugar},  // Serbian letters: the device's own bytes
        {cafe, "CAFE Latte", "CAFE Latte"},    // a letter of code page 852 the device lacks
        {juice, "\"Sok\" koln", "\"Sok\" koln"},  // signs and letters it lacks
        {plain, plain, plain},                 // a plain name stays as it is
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::size(cases); ++i) lines.push_back("PRO;" + std::to_string(i + 1) + ";" + cases[i].name + ";2;1;10");
    lines.push_back("UPL;40;0;0");
    ASSERT_EQ(F(lines), "PFI;T;1");
    std::vector<std::string> device, kept;
    for (const Case& c : cases) {
        device.push_back(c.device);
        kept.push_back(c.kept);
    }
    EXPECT_EQ(DeviceNames(), device);
    EXPECT_EQ(Rows("select trim(naziv) from artikli order by plu;"), kept);
    // Read back and sold again: the same articles, none added.
    ASSERT_EQ(K("ACS").rfind("ACS;T;", 0), 0u);
    EXPECT_EQ(Rows("select trim(naziv) from artikli order by plu;"), kept);
    ASSERT_EQ(F(lines), "PFI;T;2");
    EXPECT_EQ(DeviceNames(), device);
    EXPECT_EQ(Rows("select count(*) from artikli;"), std::vector<std::string>{"4"});
}

TEST_P(FramedEdges, HeaderTextsArePrintedOnTheirOwnReceiptOnly) {
    if (!PrintsTexts()) GTEST_SKIP() << "the model prints no header texts";
    ASSERT_EQ(F({"INF;Kupac;Adresa", "PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;1");
    ASSERT_EQ(F({"PRO;1;Hleb;2;1;50", "UPL;50;0;0"}), "PFI;T;2");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 2u);
    const auto holds = [](const std::vector<std::string>& header, const std::string& text) {
        return std::find(header.begin(), header.end(), text) != header.end();
    };
    EXPECT_TRUE(holds(receipts[0].header, "Kupac"));
    EXPECT_TRUE(holds(receipts[0].header, "Adresa"));
    EXPECT_FALSE(holds(receipts[1].header, "Kupac"));
    EXPECT_FALSE(holds(receipts[1].header, "Adresa"));
}

TEST_P(FramedEdges, ANonFiscalLineLongerThanAFrameIsCutAndTheTextPrinted) {
    if (!PrintsTexts()) GTEST_SKIP() << "the model prints no non-fiscal texts";
    const std::string longLine(300, 'x');
    EXPECT_EQ(Exec("N", "Prvi\r\n" + longLine + "\r\nTreci\r\n"), "T");
    const auto receipts = device_->Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_FALSE(receipts[0].fiscal);
    const std::size_t width = device_->profile().limits.textWidth;
    EXPECT_EQ(receipts[0].text, (std::vector<std::string>{"Prvi", longLine.substr(0, width), "Treci"}));
}

TEST_P(FramedEdges, ControlBytesOfTheRequestAreBlanksInTheAnswer) {
    // What the answer begins with, and the echoed text it holds (the
    // DP25 shows a refused line as it stands, the others its fields).
    struct Case {
        std::string kind, text, begins, holds;
    } cases[] = {
        {"F", "PRO;1;Sok\n;2;1\r\n", "PFI;F;Nevalidan broj parametara:PRO", "Sok "},
        {"F", "PRO;1;Sok\x1B;2;1x;10\r\n", "PFI;F;Nevalidan broj:PRO", "Sok "},
        {"F", "PRO;1;Sok;2;1;10\r\nUPL;x\x1B;0;0\r\n", "PFI;F;Nevalidan broj:UPL", "x "},
        {"K", "XYZ\x1B\r\n", "XYZ   ;F;Komanda nije deklarisana", ""},
        {"K", "ROL;1;1\na", "ROL;F;Nevalidan broj:1 a", ""},
        {"Q", "a\r\nb", "Tip=Q;Data=a  b;Nepoznata struktura", ""},
    };
    for (const Case& c : cases) {
        const std::string answer = Exec(c.kind, c.text);
        EXPECT_FALSE(HasControlByte(answer)) << answer;
        EXPECT_EQ(answer.rfind(c.begins, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.holds), std::string::npos) << answer;
    }
    EXPECT_TRUE(device_->Receipts().empty());
}

INSTANTIATE_TEST_SUITE_P(Framed, FramedEdges, ::testing::Values("FP550", "GP550", "DP25", "FP600", "FP200"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tervan::test
