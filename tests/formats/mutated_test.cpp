// The receipt readers of the exchange formats against mutated copies of a
// good file: each copy is read or refused with a FormatError, never
// anything else, and what is read is a command text whose sale lines carry
// numbers where numbers stand.  The mutations follow from a fixed seed, so
// a failure comes back on every run; the sanitizer build runs them too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/formats.h"
#include "store/store.h"
#include "tests/formats/dbf_fixture.h"

namespace tervan {
namespace {

// A small generator of our own: the same sequence on every platform.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : state_(seed | 1) {}
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }

    // One to four changes: a byte replaced, inserted or dropped, a piece
    // repeated; the bytes put in are those the readers give a meaning to.
    std::string Mutate(std::string s) {
        static const char kBytes[] = {'0', '9', '1', ' ', ',', ';', '.', '-', '+', '"', '\r', '\n',
                                      '\x1A', '\0', '\x0D', '\xFF', '*', 'A', '\x7F', '\x03'};
        for (size_t n = 1 + Below(4); n > 0; --n) {
            const size_t at = Below(s.size() + 1);
            const char c = Next() % 4 == 0 ? static_cast<char>(Next()) : kBytes[Below(sizeof kBytes)];
            switch (Below(5)) {
                case 0:
                    if (at < s.size()) s[at] = c;
                    break;
                case 1: s.insert(at, 1, c); break;
                case 2:
                    if (at < s.size()) s.erase(at, 1 + Below(3));
                    break;
                case 3: s.insert(at, s.substr(Below(s.size()), 1 + Below(40))); break;
                default:
                    // a byte of a little-endian header number (a DBF's count
                    // and lengths lie in the first twelve)
                    if (s.size() > 12) s[Below(12)] = c;
                    break;
            }
        }
        return s;
    }

private:
    uint64_t state_;
};

std::vector<std::string> Split(const std::string& s, const std::string& by) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = s.find(by, from)) != std::string::npos; from = at + by.size())
        out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
}

// What a command text that was read must hold: sale lines first, one
// payment line last, and in each sale line of six fields a whole tax group
// and a quantity and a price that are numbers.
void ExpectCommandText(const std::string& text, const std::string& input) {
    const std::vector<std::string> lines = Split(text, "\r\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("UPL;", 0), 0u) << input;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], ";");
        EXPECT_TRUE(f[0] == "PRO" || f[0] == "INF") << input;
        if (f[0] != "PRO" || f.size() != 6) continue;
        EXPECT_TRUE(IsTaxGroupText(f[3])) << f[3] << " in " << input;
        EXPECT_TRUE(IsNumberText(f[4]) && IsNumberText(f[5])) << lines[i] << " in " << input;
    }
    for (const std::string& pay : Split(lines.back().substr(4), ";"))
        EXPECT_TRUE(IsNumberText(pay)) << lines.back() << " in " << input;
}

// Reads `rounds` mutated copies of `good`, up to the first failure, so
// that a fault does not bury the report.
void Fuzz(const char* what, const std::string& good, uint64_t seed, int rounds,
          const std::function<std::string(const std::string&)>& read) {
    Mutator m(seed);
    int read_ = 0, refused = 0;
    for (int i = 0; i < rounds && !::testing::Test::HasFailure(); ++i) {
        const std::string input = m.Mutate(good);
        try {
            ExpectCommandText(read(input), input);
            ++read_;
        } catch (const FormatError&) {
            ++refused;
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": " << e.what() << " for " << input;
        }
    }
    // Both ways are taken, or the mutations test nothing.
    EXPECT_GT(read_, 0) << what;
    EXPECT_GT(refused, 0) << what;
}

std::string Pad(std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
}

TEST(MutatedFiles, DravelReceiptsAreReadWholeOrRefused) {
    const std::string dravel = "100 header\r\n200" + Pad("Mleko 1l", 20) + "00000990" + "00000500" + " 0" +
                               Pad("123", 13) + "01\r\n200Hleb" + "00004500" + "00001000" + "01" + Pad("7", 13) +
                               "02\r\n3000000050000 0\r\n30000000200 2\r\n";
    Fuzz("DRAVEL", dravel, 0x5eed1, 4000, [](const std::string& in) { return DRAVELBON(Value(in)); });
}

TEST(MutatedFiles, QuenorFixedWidthReceiptsAreReadWholeOrRefused) {

    const std::string txt = Pad("1234", 20) + "2" + Pad("MLEKO", 50) + "    120.50" + "     2.000\r\n" +
                            Pad("FOOTER_1", 20) + " " + Pad("Hvala", 50) + "\r\n" + Pad("PAY_CASH", 20) + " " +
                            Pad("", 50) + "    241.00\r\n" + "END_OF_PAY\r\n";
    Fuzz("QUENOR TXT", txt, 0x5eed2, 4000, [](const std::string& in) { return QUENORBON(Value("ABC1.TXT"), Value(in)); });
}

TEST(MutatedFiles, QuenorCommaSeparatedReceiptsAreReadWholeOrRefused) {

    const std::string csv = "A1,2,SOK,99.90,1\r\nFOOTER_1,,Hvala\r\nPAY_3,,,50\r\nPAY_2,,,49.90\r\nKRAJBONA\r\n";
    Fuzz("QUENOR CSV", csv, 0x5eed3, 4000, [](const std::string& in) { return QUENORBON(Value("ABC1.CSV"), Value(in)); });
}

TEST(MutatedFiles, QuenorTablesAreReadWholeOrRefused) {

    const std::string dbf = test::DbfBytes(
        {{"ART_ID", 'C', 10}, {"ART_DESC", 'C', 10}, {"TAX_ID", 'C', 1}, {"SALE_QTY", 'N', 8, 3},
         {"SALE_PRICE", 'N', 8, 2}},
        {{{"7", "CAJ", "1", "1.000", "80.00"}}, {{"FOOTER_1", "Hvala", "", "", ""}},
         {{"PAY_CASH", "", "", "", "80.00"}}});
    Fuzz("QUENOR DBF", dbf, 0x5eed4, 4000, [](const std::string& in) { return QUENORBON(Value("ABC1.DBF"), Value(in)); });
}

}  // namespace
}  // namespace tervan
