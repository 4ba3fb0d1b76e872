/*
 * Checks how three readers, QUENORBON for receipts, QUENORTXT for text jobs and QUENORCMD for
 * commands, turn input files into lines of fields joined by ";". The ending of the path picks the
 * layout: fixed-width text, comma-separated text or a DBF table. Many cases pass the content as a
 * second argument, so the path need not exist; others write a table to a temporary folder and pass
 * the path alone. Bad input must end in a FormatError for the whole file, while an unknown ending
 * merely yields the result of an empty one.
 */
#include <gtest/gtest.h>

#include "store/formats.h"
#include "tests/formats/dbf_fixture.h"

namespace tervan {
namespace {

using test::DbfColumn;
using test::DbfRow;
using test::TempDir;

// A fixed-width receipt record: key 20, tax 1, name 50, price 10, quantity 10.
std::string Rec(const std::string& key, const std::string& tax = "", const std::string& name = "",
                const std::string& price = "", const std::string& qty = "") {
    // Pads on the right with blanks and cuts what is too long, so the fields after it keep their
    // place.
    auto left = [](std::string s, size_t w) { s.resize(w, ' '); return s; };
    // Precondition: s must fit in w. A longer one would make the unsigned w - s.size() wrap round
    // to a huge count, and building the string would throw.
    auto right = [](const std::string& s, size_t w) { return std::string(w - s.size(), ' ') + s; };
    return left(key, 20) + left(tax, 1) + left(name, 50) + right(price, 10) + right(qty, 10);
}

// Ends every line with CR LF, the last one too. A case that needs a final line without an ending
// must build its content by hand.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// The record holds price before quantity, but the PRO line gives quantity first: code, name, tax,
// quantity, price. UPL holds cash, cheque and card, with a plain 0 for a kind that did not occur.
// Payments of one kind are added and keep the longer decimals: 10.00 + 5.5 gives 15.50. The
// substr(0, 81) case stops after the price (20 + 1 + 50 + 10), so its quantity of five characters
// leaves the line short of 91.
TEST(QuenorBon, FixedWidthReceipts) {
    struct Case {
        const char* what;
        std::string content, text;
    } cases[] = {
        {"article, payment, end",
         Lines({Rec("1234", "2", "MLEKO", "120.50", "2.000"), Rec("PAY_CASH", "", "", "241.00"), Rec("END_OF_PAY")}),
         "PRO;1234;MLEKO;2;2.000;120.50\r\nUPL;241.00;0;0"},
        {"footers first, in file order",
         Lines({Rec("A1", "0", "SOK", "99.90", "1"), Rec("FOOTER_2", "", "Hvala"), Rec("FOOTER_1", "", "Dodjite opet"),
                Rec("END_OF_SALE"), Rec("USER_ID", "", "7"), Rec("USER_NAME", "", "Pera")}),
         "INF;Hvala;Dodjite opet\r\nPRO;A1;SOK;0;1;99.90\r\nUPL;0;0;0"},
        {"payments add up, keys in any case, codes keep theirs",
         Lines({Rec("abc", "1", "X", "1.5", "3"), Rec("pay_cash", "", "", "10.00"), Rec("PAY_CASH", "", "", "5.5"),
                Rec("Pay_Cheque", "", "", "2"), Rec("PAY_DEBIT", "", "", "0.25")}),
         "PRO;abc;X;1;3;1.5\r\nUPL;15.50;2;0.25"},
        {"blank lines are skipped, a short line is padded",
         "\r\n" + Lines({"   ", Rec("B2", "1", "HLEB", "45.00").substr(0, 81) + "1.000", "END_OF_SALE"}) + "\r\n",
         "PRO;B2;HLEB;1;1.000;45.00\r\nUPL;0;0;0"},
        {"no records", "", "UPL;0;0;0"},
    };
    for (const Case& c : cases) EXPECT_EQ(QUENORBON(Value("/x/ABC1.TXT"), Value(c.content)), c.text) << c.what;
}

// PAY_1 and PAY_CHEQUE share one sum, as do PAY_2 and PAY_DEBIT: 12.5 + 1.25 gives 13.75 and 3 + 1
// gives 4. Records end at CR LF, so a lone line feed stays inside its field and becomes a blank,
// as ";" does. Otherwise a name could start a new output line or shift the fields behind it.
TEST(QuenorBon, CommaSeparatedReceipts) {
    struct Case {
        const char* what;
        std::string content, text;
    } cases[] = {
        {"article and cash payment", "A1,2,SOK,99.90,1\r\nPAY_3,,,100\r\n", "PRO;A1;SOK;2;1;99.90\r\nUPL;100;0;0"},
        {"PAY_1 cheque, PAY_2 card, long names too",
         "PAY_1,,,12.5\r\nPAY_2,,,3\r\npay_cheque,,,1.25\r\nPAY_DEBIT,,,1\r\nPAY_CASH,,, 2 \r\n", "UPL;2;13.75;4"},
        {"blank line and KRAJBONA skipped", "A1,2,SOK,99.90,1\r\n\r\nKRAJBONA\r\n", "PRO;A1;SOK;2;1;99.90\r\nUPL;0;0;0"},
        {"quotes vanish", "\"A1\",\"2\",\"SOK\",\"99.90\",\"1\"", "PRO;A1;SOK;2;1;99.90\r\nUPL;0;0;0"},
        {"footer", "FOOTER_1,,Hvala\r\nA1,2,SOK,1,1", "INF;Hvala\r\nPRO;A1;SOK;2;1;1\r\nUPL;0;0;0"},
        {"a field cannot add fields or lines", "A1,2,SO;K\nX,1,1\r\nFOOTER_1,,a;b", "INF;a b\r\nPRO;A1;SO K X;2;1;1\r\nUPL;0;0;0"},
    };
    for (const Case& c : cases) EXPECT_EQ(QUENORBON(Value("abc1.csv"), Value(c.content)), c.text) << c.what;
}

// The least number of columns depends on the key: five for an article, four for a payment, three
// for a footer. Each content here is one short of that, apart from the bare "A1".
TEST(QuenorBon, CommaSeparatedRecordWithTooFewColumnsRefusesTheFile) {
    for (const char* content : {"A1,2,SOK,99.90", "PAY_3,,", "FOOTER_1,", "A1"})
        EXPECT_THROW(QUENORBON(Value("abc1.csv"), Value(std::string("END_OF_SALE\r\n") + content)), FormatError)
            << content;
}

// A number field holding other text or nothing, a tax group that is no
// whole number from 0 to 8, or a record with more than its layout holds
// refuses the file.
TEST(QuenorBon, FieldsThatAreNoNumbersRefuseTheFile) {
    auto pad = [](std::string s, size_t w) {
        s.resize(w, ' ');
        return s;
    };
    // Price and quantity stand at the left of their fields here, unlike in Rec. The tax goes in
    // unpadded, so it must be exactly one character or every later field shifts. A full record is
    // 91 characters, which makes the case with "5" appended one too long.
    auto txt = [&](const std::string& key, const std::string& tax, const std::string& price, const std::string& qty) {
        return pad(key, 20) + tax + pad("ARTIKAL", 50) + pad(price, 10) + pad(qty, 10);
    };
    // Quotes do not protect a comma: "99,90" splits into two columns and the record has six
    // instead of five. An extra column counts even when it is empty, hence the refusal of a
    // trailing comma after a complete article.
    struct Case {
        const char* path;
        std::string content;
    } cases[] = {
        {"ABC1.TXT", txt("A1", "2", "45,50", "1")},
        {"ABC1.TXT", txt("A1", "2", "45.50", "abc")},
        {"ABC1.TXT", txt("A1", "9", "45.50", "1")},
        {"ABC1.TXT", txt("PAY_CASH", " ", "12abc", "")},
        {"ABC1.TXT", txt("A1", " ", "45.50", "1")},
        {"ABC1.TXT", txt("A1", "2", "", "1")},
        {"ABC1.TXT", txt("A1", "2", "45.50", "")},
        {"ABC1.TXT", txt("PAY_CASH", " ", "", "")},
        {"ABC1.TXT", "K7"},                                   // a short line: no tax group, price or quantity
        {"ABC1.TXT", txt("A1", "2", "45.50", "1.00000000") + "5"},  // a quantity wider than its field
        {"ABC1.CSV", "A1,x,SOK,45.50,1"},
        {"ABC1.CSV", "A1,2,SOK,nan,1"},
        {"ABC1.CSV", "PAY_3,,,2x"},
        {"ABC1.CSV", "A2,2,SOK2,\"99,90\",1"},  // would sell 90 x 99
        {"ABC1.CSV", "A1,2,SOK,99.90,1,"},
        {"ABC1.CSV", "PAY_3,,,100,,"},
        {"ABC1.CSV", "A1,2,SOK,,1"},
        {"ABC1.CSV", "A1,2,SOK,99.90, "},
        {"ABC1.CSV", "A1,,SOK,99.90,1"},
        {"ABC1.CSV", "A1,2.7,SOK,99.90,1"},
        {"ABC1.CSV", "PAY_3,,,"},
    };
    // In the accepted record that follows, tax and price lose their blanks but the quantity keeps
    // its own, giving "; 1;". Its payment has five columns, which is still allowed; the case with
    // two trailing commas has six.
    for (const Case& c : cases) EXPECT_THROW(QUENORBON(Value(c.path), Value(c.content)), FormatError) << c.content;
    // Blanks around a value are no part of it; a payment's unread columns may stay empty.
    EXPECT_EQ(QUENORBON(Value("ABC1.CSV"), Value("A1, 2 ,SOK, 99.90 , 1\r\nPAY_3,,,100,")),
              "PRO;A1;SOK;2; 1;99.90\r\nUPL;100;0;0");
    // An amount paid in or out must be a number too.
    EXPECT_THROW(QUENORCMD(Value("CMD1.TXT"), Value("CMD70P    1.500,00")), FormatError);
    // The sign comes from the command word, "+" for CMD70P and "-" for CMD70M, not from the
    // amount.
    EXPECT_EQ(QUENORCMD(Value("CMD1.CSV"), Value("CMD70M,150.00")), "DEP;-150.00");
}

// The order matters: a later test changes TAX_ID by its index 2 and drops SALE_PRICE as the last
// column.
const std::vector<DbfColumn> kReceiptCols = {{"ART_ID", 'C', 12},  {"ART_DESC", 'C', 20},     {"TAX_ID", 'C', 2},
                                             {"SALE_QTY", 'N', 9, 3}, {"SALE_PRICE", 'N', 10, 2}};

TEST(QuenorBon, TableReceipt) {
    TempDir dir;
    // The row marked true is deleted and must not show up. The tax group keeps the full width of
    // its field, so "2" comes out as "2 ", while codes lose their blanks. Numbers take the
    // decimals of their column: 5 becomes 5.00. A card payment of 0 therefore gives 0.00, whereas
    // the cheque sum, which has no row, stays 0. CR and LF each become one blank, which leaves two
    // in "HLEB  PRO X".
    test::WriteDbf(dir / "ABC1.DBF", kReceiptCols,
                   {{{"  A1", "MLEKO 1L", "2", "2.000", "120.50"}},
                    {{"A2", "VOIDED", "1", "1.000", "1.00"}, true},
                    {{"footer_1", " Hvala\r\n", "", "", ""}},
                    {{"", "BEZ SIFRE", "0", "1", "5"}},
                    {{"B;2", "HLEB\r\nPRO;X", "1", "-1.000", "45"}},
                    {{"PAY_CASH", "", "", "", "246.50"}},
                    {{"PAY_DEBIT", "", "", "", "0"}}});
    // the system's own folder texts separate folders with "\"
    EXPECT_EQ(QUENORBON(Value(dir.path().string() + "\\ABC1.DBF")),
              "INF;Hvala\r\n"
              "PRO;A1;MLEKO 1L;2 ;2.000;120.50\r\n"
              "PRO;;BEZ SIFRE;0 ;1.000;5.00\r\n"
              "PRO;B 2;HLEB  PRO X;1 ;-1.000;45.00\r\n"
              "UPL;246.50;0;0.00");
}

// The tables with a wrong or absent column hold no rows, so the refusal has to come from the
// column check and not from a value. missing.dbf is never written and stands for a file that
// cannot be opened.
TEST(QuenorBon, TableThatCannotServeRefusesTheFile) {
    TempDir dir;
    auto cols = kReceiptCols;
    cols[2].type = 'N';  // TAX_ID must be text
    test::WriteDbf(dir / "numtax.dbf", cols, {});
    test::WriteDbf(dir / "noprice.dbf", {kReceiptCols.begin(), kReceiptCols.end() - 1}, {});
    test::WriteDbf(dir / "badqty.dbf", kReceiptCols, {{{"A1", "X", "1", "abc", "1"}}});
    test::WriteDbf(dir / "badtax.dbf", kReceiptCols, {{{"A1", "X", "A", "1", "1"}}});
    test::WriteBytes(dir / "broken.dbf", "not a table");
    for (const char* name : {"numtax.dbf", "noprice.dbf", "badqty.dbf", "badtax.dbf", "broken.dbf", "missing.dbf"})
        EXPECT_THROW(QUENORBON(Value((dir / name).string())), FormatError) << name;
}

// A table whose values do not fit its fields, or whose header disagrees
// with its size, refuses the file.
TEST(QuenorBon, TableThatLiesRefusesTheFile) {
    TempDir dir;
    // Both number columns have no decimals, so 1.5 and 99.90 cannot be held exactly.
    const std::vector<DbfColumn> whole = {{"ART_ID", 'C', 12}, {"ART_DESC", 'C', 20}, {"TAX_ID", 'C', 2},
                                          {"SALE_QTY", 'N', 10, 0}, {"SALE_PRICE", 'N', 12, 0}};
    const std::vector<DbfRow> sale = {{{"A1", "X", "1", "2", "100"}}, {{"PAY_CASH", "", "", "", "200"}}};
    const std::string good = test::DbfBytes(whole, sale);
    // The untouched bytes must read well first; otherwise the refusals below would prove nothing
    // about the single change each case makes.
    ASSERT_EQ(QUENORBON(Value("ABC1.DBF"), Value(good)), "PRO;A1;X;1 ;2;100\r\nUPL;200;0;0");
    // Works on a copy, so each case starts from the intact table. The offsets are those of the DBF
    // header: 4 for the record count, 8 for the header length, 10 for the record length. The
    // fields add up to 56 bytes and the deletion flag makes 57, so 58 is one too many; the true
    // count is 2, so 1 and 3 are both wrong.
    auto patched = [&](size_t at, uint32_t v, int bytes) {
        std::string b = good;
        test::PutLe(b, at, v, bytes);
        return b;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"1.5 in N(10,0)", test::DbfBytes(whole, {{{"A1", "X", "1", "1.5", "100"}}})},
        {"99.90 in N(12,0)", test::DbfBytes(whole, {{{"A1", "X", "1", "2", "99.90"}}})},
        {"blank quantity", test::DbfBytes(whole, {{{"A1", "X", "1", "", "100"}}})},
        {"blank price", test::DbfBytes(whole, {{{"A1", "X", "1", "2", ""}}})},
        {"blank payment", test::DbfBytes(whole, {{{"PAY_CASH", "", "", "", ""}}})},
        {"blank tax group", test::DbfBytes(whole, {{{"A1", "X", "", "2", "100"}}})},
        {"tax group 2.7", test::DbfBytes(whole, {{{"A1", "X", "2.7", "2", "100"}}})},
        {"count lower than the records", patched(4, 1, 4)},
        {"count higher than the records", patched(4, 3, 4)},
        {"header length past the end", patched(8, static_cast<uint32_t>(good.size() + 1), 2)},
        {"record length other than the fields'", patched(10, 58, 2)},
        {"truncated copy", good.substr(0, good.size() - 5)},
        {"one byte", good.substr(0, 1)},
        {"bytes after the records", good + "x"},
        {"empty", ""},
    };
    // What follows the records decides: a stray "x" refuses the table, but a missing end mark or a
    // tail of zero bytes does not.
    for (const auto& c : cases) EXPECT_THROW(QUENORBON(Value("ABC1.DBF"), Value(c.bytes)), FormatError) << c.what;
    // Without the end-of-file mark, or with a block filled up after it, the
    // table is whole too.
    for (const std::string& whole : {good.substr(0, good.size() - 1), good + std::string(20, '\0')})
        EXPECT_EQ(QUENORBON(Value("ABC1.DBF"), Value(whole)), "PRO;A1;X;1 ;2;100\r\nUPL;200;0;0");
}

// An unknown ending is no error: the result equals that of a file without records. The same record
// is read at the end under "tXt", which shows that the ending alone made the difference, and that
// it is compared whole and in any case.
TEST(QuenorBon, OtherEndingsReadNothing) {
    const Value record(Rec("A1", "1", "X", "1", "1"));
    for (const char* path : {"ABC1.XML", "ABC1.xml", "ABC1.TXTX", "ABC1.XT", "ABC1.TX", ""})
        EXPECT_EQ(QUENORBON(Value(path), record), "UPL;0;0;0") << path;
    EXPECT_EQ(QUENORBON(Value("abc1.tXt"), record), "PRO;A1;X;1;1;1\r\nUPL;0;0;0");
}

TEST(QuenorTxt, TextJobs) {
    TempDir dir;
    test::WriteDbf(dir / "t.dbf", {{"TEXT_DESC", 'C', 10}},
                   {{{"HVALA"}}, {{"SKRIVENO"}, true}, {{"DOVIDJENJA"}}, {{"A\r\nB;C"}}});
    // Rows are joined at their full width of 10 with nothing between them, so "HVALA" brings five
    // blanks along and "DOVIDJENJA" runs straight into the next row. Table text has ";" and line
    // breaks replaced by blanks; text and comma-separated content below passes through unchanged.
    EXPECT_EQ(QUENORTXT(Value((dir / "t.dbf").string())), "HVALA     DOVIDJENJAA  B C    ");
    EXPECT_EQ(QUENORTXT(Value("TXT1.TXT"), Value(" Red 1\r\nRed;2\r\n")), " Red 1\r\nRed;2\r\n");
    EXPECT_EQ(QUENORTXT(Value("txt1.csv"), Value("a,b")), "a,b");
    EXPECT_EQ(QUENORTXT(Value("TXT1.XML"), Value("<x/>")), "");
    test::WriteDbf(dir / "nofield.dbf", {{"TEXT", 'C', 10}}, {});
    EXPECT_THROW(QUENORTXT(Value((dir / "nofield.dbf").string())), FormatError);
}

// A fixed-width command record: word in characters 1-10, parameter from 11.
std::string Cmd(std::string word, const std::string& parameter = "") {
    // Cuts a word longer than 10 as well, so the parameter always starts at character 11.
    word.resize(10, ' ');
    return word + parameter;
}

// DSP47 fills the first EKR field and DSP35 the second, whichever comes first, and "_" stands for
// an absent one. With two DSP47 and one DSP35, the single text serves both lines. REP79 turns each
// ddmmyy into "20" + yy + mm + dd: 010324 gives 20240301. The short "0103" has no year, which
// leaves 200301, and its absent second date leaves just 20. Command words must match in case,
// unlike receipt keys, so "rep-z" gives nothing.
TEST(QuenorCmd, FixedWidthCommands) {
    struct Case {
        std::string content, text;
    } cases[] = {
        {Lines({Cmd("DSP47", "DOBAR DAN"), Cmd("DSP35", "UKUPNO 100.00")}), "EKR;DOBAR DAN;UKUPNO 100.00"},
        {Lines({Cmd("DSP35", "UKUPNO 100.00"), Cmd("DSP47", "DOBAR DAN")}), "EKR;DOBAR DAN;UKUPNO 100.00"},
        {Cmd("DSP47", "HVALA"), "EKR;HVALA;_"},
        {Cmd("DSP35", "HVALA"), "EKR;_;HVALA"},
        {Lines({Cmd("DSP47", "A"), Cmd("DSP47", "B"), Cmd("DSP35", "C")}), "EKR;A;C\r\nEKR;B;C"},
        {Lines({Cmd("DSP47", "ekr2 x"), Cmd("DSP35", "Y")}), "EKR;Y x;Y"},
        {Cmd("CMD70P", "1500.00"), "DEP;+1500.00"},
        {Cmd("CMD70M", "200"), "DEP;-200"},
        {Cmd("REP-Z"), "IZD"},
        {Lines({Cmd("REP-Z"), Cmd("CMD106")}), "IZD\r\nOTF"},
        {Lines({Cmd("rep-z"), Cmd("BEEP"), Cmd("ZETS-BACK"), Cmd("REP50"), Cmd("UNKNOWN"), ""}), ""},
        {Cmd("STATUS"), "SFP"},
        {Lines({Cmd("DEL-ART"), Cmd("SUMMER"), Cmd("WINTER"), Cmd("REP-X"), Cmd("REP111")}),
         "ABS\r\nVRE;L\r\nVRE;Z\r\nIZP\r\nIZA"},
        {Cmd("REP79", "010324-150324"), "IZR;20240301;20240315"},
        {Cmd("REP79", "0103"), "IZR;200301;20"},
        {Cmd("  REP-X   ", "  ignored  "), "IZP"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(QUENORCMD(Value("/q/CMD1.TXT"), Value(c.content)), c.text) << c.content;
}

TEST(QuenorCmd, CommaSeparatedCommands) {
    EXPECT_EQ(QUENORCMD(Value("cmd1.csv"), Value("DSP47, DOBAR DAN \r\n\r\nDSP35,HVALA\r\nCMD70P,100")),
              "EKR;DOBAR DAN;HVALA\r\nDEP;+100");
    EXPECT_EQ(QUENORCMD(Value("cmd1.csv"), Value("\"REP-Z\",")), "");  // the quotes stay part of the word
    EXPECT_EQ(QUENORCMD(Value("cmd1.csv"), Value("DSP47,a;b\nc")), "EKR;a b c;_");
    // The comma is required even without a parameter, so the bare CMD106 refuses the file,
    // including the good REP-Z before it.
    EXPECT_THROW(QUENORCMD(Value("cmd1.csv"), Value("REP-Z,\r\nCMD106")), FormatError);
    // A refused amount names the line it stands on, blank lines counted.
    try {
        QUENORCMD(Value("cmd1.csv"), Value("REP-X,\r\n\r\nCMD70P,12abc"));
        ADD_FAILURE() << "not refused";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Nevalidan broj u redu 3: CMD70P 12abc");
    }
}

TEST(QuenorCmd, TableCommandsAndOtherForms) {
    TempDir dir;
    // The DSP47 row comes last, yet its text joins the DSP35 row and the EKR line precedes the
    // deposit. The deleted REP-Z leaves no trace, and the blank before 50.00 is dropped so that
    // the sign stands right at the number.
    test::WriteDbf(dir / "CMD1.DBF", {{"CMD_ID", 'C', 10}, {"CMD_DESC", 'C', 30}},
                   {{{"DSP35", "UKUPNO\r\n5"}}, {{"REP-Z", ""}, true}, {{"CMD70M", " 50.00"}}, {{"DSP47", "DAN"}}});
    EXPECT_EQ(QUENORCMD(Value((dir / "CMD1.DBF").string())), "EKR;DAN;UKUPNO  5\r\nDEP;-50.00");
    EXPECT_EQ(QUENORCMD(Value("CMD1.XML"), Value(Cmd("REP-Z"))), "");
    // The column is required even though the table has no rows that would use it.
    test::WriteDbf(dir / "nodesc.dbf", {{"CMD_ID", 'C', 10}}, {});
    EXPECT_THROW(QUENORCMD(Value((dir / "nodesc.dbf").string())), FormatError);
}

}  // namespace
}  // namespace tervan
