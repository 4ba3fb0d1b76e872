// Exchange files of every format as business programs write them today,
// through the road to the FP550's emulator: a file that begins with the
// UTF-8 mark is read as UTF-8 (whatever the code-page setting says), and
// signs of the Windows set that code page 852 lacks arrive as their
// look-alikes.  Each case reads what the emulator printed and the answer.
#include <fstream>

#include "base/codepage.h"
#include "core/collation.h"
#include "core/listing.h"
#include "core/process.h"
#include "core/ttype.h"
#include "drivers/galeb/galeb.h"
#include "store/exchange.h"
#include "store/formats.h"
#include "support/framed_emu.h"

namespace tervan::test {
namespace {

namespace fs = std::filesystem;

const std::string kMark = "\xEF\xBB\xBF";

std::string Pad(std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RoadEdges : public FramedEmulatorTest {
protected:
    void SetUp() override {
        // The FP550's answer limit (5 s) stays 125 ms of real time.
        Start("FP550", &FP550, 40);
        root_ = tmp_ / "ex";
        for (const char* d : {"Odgovor", "Bon", "UKasu", "IzKase", "Exch/Link/To_FP", "Exch/Link/From_FP", "Temp",
                              "Arhiva"})
            fs::create_directories(root_ / d);
        app_ = TType::New();
        app_->Set("PosPath", root_.string());
        app_->Set("PosUCSet", "OEM");
        SetSysApp(app_);
        InstallCollation852();
    }
    void TearDown() override {
        SetSysApp(nullptr);
        FramedEmulatorTest::TearDown();
    }
    void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    // The names the device printed on its receipts, line by line.
    std::vector<std::string> Printed() {
        std::vector<std::string> out;
        for (const auto& r : device_->Receipts())
            for (const auto& l : r.lines) out.push_back(TrimBlanks(l.name));
        return out;
    }

    fs::path root_;
    std::shared_ptr<TType> app_;
    ExchangeRoad road_;
};

TEST_F(RoadEdges, AFileThatBeginsWithTheUtf8MarkIsReadAsUtf8InEveryFormat) {
    const std::string sugar = Utf8ToCp852("Šećer"), tea = Utf8ToCp852("Čaj");
    // The device's Latin bytes of the two names.
    const std::vector<std::string> printed = {"\xDE" "e\xFC" "er", "\xDD" "aj"};
    const std::string dravelLine = "0000099000000500 0123          01\r\n";
    struct Case {
        std::string format, setting;
        fs::path file, answer;
        std::string content;  // code page 852, written as UTF-8 after the mark
        std::string answerText;
    } cases[] = {
        {"TERVAN", "OEM", "PF0001.DAT", "Odgovor/VF0001.DAT",
         "PRO;40;" + sugar + ";2;1;120\r\nPRO;41;" + tea + ";2;1;80\r\nUPL;200;0;0\r\n", "PFI;T;1"},
        {"TERVAN", "ANSI", "PF0002.DAT", "Odgovor/VF0002.DAT",
         "PRO;40;" + sugar + ";2;1;120\r\nPRO;41;" + tea + ";2;1;80\r\nUPL;200;0;0\r\n", "PFI;T;2"},
        {"DRAVEL", "OEM", "Bon/00000003.BON", "IzKase/00000003.BON",
         "100header\r\n200" + Pad(sugar, 20) + dravelLine + "200" + Pad(tea, 20) + dravelLine + "30000000990 0\r\n",
         "PFI;T;3"},
        {"QUENOR", "OEM", "Exch/Link/To_FP/ABC0004.TXT", "Exch/Link/From_FP/ABC0004.OK",
         Pad("40", 20) + "2" + Pad(sugar, 50) + Pad("120.00", 10) + Pad("1.000", 10) + "\r\n" + Pad("41", 20) + "2" +
             Pad(tea, 50) + Pad("80.00", 10) + Pad("1.000", 10) + "\r\n" + Pad("PAY_CASH", 20) + " " +
             std::string(50, ' ') + Pad("200.00", 10) + "\r\n",
         "PFI;T;4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + c.setting);
        app_->Set("PosUCSet", c.setting);
        Write(root_ / c.file, kMark + Cp852ToUtf8(c.content));
        const size_t before = device_->Receipts().size();
        if (c.format == "TERVAN") TERVANOBRADA(road_, *driver_, ListFolder(root_.string() + "\\P*.DAT"));
        if (c.format == "DRAVEL") DRAVELOBRADA(road_, *driver_, ListFolder(root_.string() + "\\Bon\\*.BON"));
        if (c.format == "QUENOR") QUENOROBRADA(road_, *driver_, ListFolder(root_.string() + "\\Exch\\Link\\To_FP\\ABC*.*"));
        EXPECT_EQ(Read(root_ / c.answer), c.answerText);
        const auto receipts = device_->Receipts();
        ASSERT_EQ(receipts.size(), before + 1);
        std::vector<std::string> names;
        for (const auto& l : receipts.back().lines) names.push_back(TrimBlanks(l.name));
        EXPECT_EQ(names, printed);
    }
}

TEST_F(RoadEdges, SignsTheCodePageLacksArriveAsTheirLookAlikesAndStayTwoArticles) {
    app_->Set("PosUCSet", "ANSI");
    // "Kafa €" and "Kafa ™" in Windows-1250, then „Sok“ and an en dash.
    Write(root_ / "PF0001.DAT", "PRO;1;Kafa \x80;2;1;100\r\nPRO;2;Kafa \x99;2;1;150\r\nPRO;3;\x84Sok\x93 \x96 1l;2;1;80\r\n"
                                "UPL;330;0;0\r\n");
    TERVANOBRADA(road_, *driver_, ListFolder(root_.string() + "\\P*.DAT"));
    EXPECT_EQ(Read(root_ / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Kafa E", "Kafa T", "\"Sok\" - 1l"}));
    EXPECT_EQ(Rows("select trim(naziv) || '|' || cena from artikli order by plu;"),
              (std::vector<std::string>{"Kafa E|100.0", "Kafa T|150.0", "\"Sok\" - 1l|80.0"}));
}

}  // namespace
}  // namespace tervan::test
