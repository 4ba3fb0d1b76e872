#include <gtest/gtest.h>

#include "store/formats.h"

namespace tervan {
namespace {

// A "200" record: name, price in hundredths, quantity in thousandths, void, code, tax group.
std::string Article(const std::string& name, const std::string& price, const std::string& qty,
                    const std::string& storno, const std::string& code, const std::string& tax) {
    auto pad = [](std::string s, size_t w) { s.resize(w, ' '); return s; };
    auto zeros = [](const std::string& s, size_t w) { return std::string(w - s.size(), '0') + s; };
    return "200" + name + zeros(price, 8) + zeros(qty, 8) + storno + pad(code, 13) + tax;
}

const std::string kName20 = "Mleko 1l            ";

TEST(DravelBon, ArticleLines) {
    std::string milk = Article(kName20, "990", "500", " 0", "123", "01");
    ASSERT_EQ(milk.size(), 56u);
    struct Case {
        std::string record, line;
    } cases[] = {
        {milk, "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;0.500;9.90"},
        {Article(kName20, "990", "500", "01", "123", "01"), "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;-0.500;9.90"},
        {Article(kName20, "990", "250", "  ", "123", "01"), "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;0.250;9.90"},
        // numbers written right-aligned with blanks before them
        {"200" + kName20 + "     990" + "     250" + "00" + "123          " + " 1",
         "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;0.250;9.90"},
        // a void mark on a quantity already written negative stays one minus sign
        {Article(kName20, "990", "-0000500", "01", "123", "01"), "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;-0.500;9.90"},
        // a code of thirteen digits keeps its first six, a name of 40 its first 30
        {Article("  " + std::string(20, 'A') + std::string(20, 'B'), "12345", "2000", " 0", "1234567890123", " 3"),
         "PRO;123456;" + std::string(20, 'A') + std::string(10, 'B') + ";3;2.000;123.45"},
        // the fixed fields alone: an empty name
        {Article("", "100", "1000", " 0", "A", "00"), "PRO;00000A;" + std::string(30, ' ') + ";0;1.000;1.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(DRAVELBON(Value(c.record + "\r\n")), c.line + "\r\nUPL;0;0;0") << c.record;
}

TEST(DravelBon, WholeReceipt) {
    std::string text = "100 header of the receipt\r\n" + Article(kName20, "990", "500", " 0", "123", "01") + "\r\n" +
                       Article("Hleb", "4500", "1000", " 0", "7", "02") + "\r\n" +
                       "30000000100 0\r\n3000000055000\r\n30000000200 2\r\n30000000999 5\r\n400 ignored\r\n";
    EXPECT_EQ(DRAVELBON(Value(text)),
              "PRO;000123;Mleko 1l" + std::string(22, ' ') + ";1;0.500;9.90\r\n"
              "PRO;000007;Hleb" + std::string(26, ' ') + ";2;1.000;45.00\r\n"
              "UPL;6.50;0;2.00");
}

TEST(DravelBon, PaymentsAndEmptyReceipts) {
    EXPECT_EQ(DRAVELBON(Value("100 only a header")), "UPL;0;0;0");
    EXPECT_EQ(DRAVELBON(Value("")), "UPL;0;0;0");
    EXPECT_EQ(DRAVELBON(Value()), "UPL;0;0;0");
    // a payment of a kind that was met is written with two decimals, even 0
    EXPECT_EQ(DRAVELBON(Value("3000000000001")), "UPL;0;0.00;0");
    // sums of whole hundredths, however large, as long as they fit
    EXPECT_EQ(DRAVELBON(Value("3009223372036854775000 0\r\n300807 0")), "UPL;92233720368547758.07;0;0");
}

TEST(DravelBon, RecordsTooShortForTheirFieldsRefuseTheFile) {
    std::string shortArticle = Article("", "100", "1000", " 0", "A", "00").substr(0, 35);
    EXPECT_THROW(DRAVELBON(Value(shortArticle)), FormatError);
    EXPECT_THROW(DRAVELBON(Value("3000")), FormatError);
    EXPECT_THROW(DRAVELBON(Value(Article(kName20, "1", "1", " 0", "1", "01") + "\r\n200\r\n")), FormatError);
}

// A field whose content does not fit its width or kind refuses the receipt
// naming its line: a number field holding other text, a point or nothing,
// a void mark other than 0 or 1, payment sums that would wrap.
TEST(DravelBon, FieldsThatAreNoNumbersRefuseTheFile) {
    const std::string good = Article(kName20, "990", "500", " 0", "123", "01");
    struct Case {
        std::string record, reason;
    } cases[] = {
        {Article(kName20, "ABCDEFGH", "500", " 0", "123", "01"), "Nevalidan broj u redu 2: "},
        {Article(kName20, "990", "0000,500", " 0", "123", "01"), "Nevalidan broj u redu 2: "},
        {Article(kName20, "990", "500", " x", "123", "01"), "Nevalidna oznaka storna u redu 2: "},
        {Article(kName20, "990", "500", " 2", "123", "01"), "Nevalidna oznaka storna u redu 2: "},
        {Article(kName20, "990", "500", "-1", "123", "01"), "Nevalidna oznaka storna u redu 2: "},
        {Article(kName20, "990", "500", "1 ", "123", "01"), "Nevalidna oznaka storna u redu 2: "},
        {Article(kName20, "990", "500", " 0", "123", "09"), "Nevalidna tarifa u redu 2: "},
        {Article(kName20, "990", "500", " 0", "123", "x1"), "Nevalidna tarifa u redu 2: "},
        {Article(kName20, "990", "500", " 0", "123", "  "), "Nevalidna tarifa u redu 2: "},
        {Article(kName20, "   99.90", "1000", " 0", "123", "01"), "Nevalidan broj u redu 2: "},  // would sell at 1.00
        {Article(kName20, "        ", "500", " 0", "123", "01"), "Nevalidan broj u redu 2: "},
        {Article(kName20, "990", "        ", " 0", "123", "01"), "Nevalidan broj u redu 2: "},
        {Article(kName20, "990", "1000    ", " 0", "123", "01"), "Nevalidan broj u redu 2: "},
        // a code of 14 characters moves every field before it: 1 x 9.90
        // would read as a void of 1 x 99.00
        {"200" + kName20 + "00000990" + "00001000" + " 0" + "1             " + "01", "Nevalidan broj u redu 2: "},
        {"3000000045,50 0", "Nevalidan broj u redu 2: "},
        {"30000004550 x", "Nevalidan broj u redu 2: "},
        {"30000000099.90 0", "Nevalidan broj u redu 2: "},
        {"300 0", "Nevalidan broj u redu 2: "},  // no room for an amount
        {"300        0", "Nevalidan broj u redu 2: "},
        {"30000000100  ", "Nevalidan broj u redu 2: "},
        {"30099999999999999999999 0", "Nevalidan iznos u redu 2: "},
    };
    for (const Case& c : cases) {
        try {
            DRAVELBON(Value(good + "\r\n" + c.record + "\r\n"));
            ADD_FAILURE() << c.record;
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.reason + c.record);
        }
    }
    // Payment sums that would wrap past 64 bits (10.00 in cash once they did).
    const std::string wrap = "3009223372036854775807 0\r\n3009223372036854775807 0\r\n3001002 0";
    try {
        DRAVELBON(Value(good + "\r\n" + wrap));
        ADD_FAILURE() << wrap;
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Nevalidan iznos u redu 3: 3009223372036854775807 0");
    }
}

TEST(DravelSys, CommandFiles) {
    struct Case {
        const char* name;
        const char* content;
        Value text;
    } cases[] = {
        {"ik.sys", "", Value("ABS")},
        {" Ik.Sys ", "", Value("ABS")},
        {"of.sys", "", Value("OTF")},
        {"pd0.sys", "", Value("EKR;_;_")},
        {"pd1.sys", "Dobar dan", Value("EKR;Dobar dan;_")},
        {"pd2.sys", "Hvala", Value("EKR;_;Hvala")},
        {"PD1.SYS", "a;b", Value("EKR;a;b;_")},
        {"di.sys", "ignored", Value("IZD")},
        {"ps.sys", "", Value("IZP")},
        {"pi.sys", "01.03.2024\r\n15.03.2024\r\n", Value("IZR;20240301;20240315")},
        {"PI.SYS", "abc\r\n15.03.24", Value("IZR;        ;20240315")},
        {"ai.sys", "", Value("IZA")},
        {"aib.sys", "", Value("IZA")},
        {"oi.sys", "", Value("")},
        {"ki.sys", "", Value("")},
        {"xx.sys", "", Value()},
        {"ft.sys", "", Value()},
    };
    for (const Case& c : cases) EXPECT_EQ(DRAVELSYS(Value(c.name), Value(c.content)), c.text) << c.name;
}

TEST(DravelSys, PeriodReportNeedsTwoLines) {
    EXPECT_THROW(DRAVELSYS(Value("pi.sys"), Value("01.03.2024\r\n")), FormatError);
    EXPECT_THROW(DRAVELSYS(Value("pi.sys"), Value("")), FormatError);
}

}  // namespace
}  // namespace tervan
