/*
 * Checks wildcard matching on plain name pairs, then lists a real folder filled with entries that
 * a listing must tell apart. The folder test creates files, a subfolder, links and a pipe under
 * one root, then lists them by mask. It expects plain files back as rows and each other match back
 * as a refusal with its reason. The same folder is then reached through one text that joins path
 * and mask.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "core/listing.h"
#include "fixture.h"

namespace tervan::test {

TEST(Listing, MaskMatch) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // The whole name has to fit, so PF1.DAT.bak fails P*.DAT. Case is ignored, a star may stand
    // for nothing (P.DAT), and *.* takes names without a dot, such as noext. A question mark takes
    // one character, which is why iik.sys fails ?K.SYS.
    const Case cases[] = {
        {"P*.DAT", "PF0001.DAT", true}, {"P*.DAT", "pf0001.dat", true}, {"P*.DAT", "P.DAT", true},
        {"P*.DAT", "PF1.DATA", false},  {"P*.DAT", "XPF.DAT", false},   {"P*.DAT", "PF1.DAT.bak", false},
        {"ABC*.*", "abc1.txt", true},   {"ABC*.*", "ABC1", true},       {"ABC*.*", "AB1.TXT", false},
        {"*.*", "noext", true},         {"*.BON", "1.bon", true},       {"?K.SYS", "ik.sys", true},
        {"?K.SYS", "iik.sys", false},   {"*", "", true},                {"a*b*c", "aXbYbZc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskMatch(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

using ListingTest = StoreTest;

TEST_F(ListingTest, OrdinaryFilesWithSafeNamesOnly) {
    // The names with byte 1 and with a newline are two separate files, yet both are reported as
    // P?.DAT, so that refusal is expected twice.
    for (const char* n : {"PF1.DAT", "pk2.dat", "X.DAT", "P\\x.DAT", "P\x01.DAT", "P\n.DAT"}) Write(root / n, "12345");
    fs::create_directories(root / "PD.DAT");
    fs::create_symlink(root / "PF1.DAT", root / "PL.DAT");
    ASSERT_EQ(::mkfifo((root / "PP.DAT").c_str(), 0666), 0);
    Write(root / "hard", "12345");
    // The other name, "hard", does not match the mask, so only PH.DAT shows up among the refusals.
    fs::create_hard_link(root / "hard", root / "PH.DAT");
    // A known write time: 2023-12-31 23:58:07 local time.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 123 and 11 mean December 2023.
    tm.tm_year = 123, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 58, tm.tm_sec = 7;
    // -1 lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "pk2.dat").c_str(), times, 0), 0);

    std::vector<Refusal> refused;
    auto rows = ListFolder(root.string(), "P*.DAT", &refused);
    ASSERT_EQ(rows.size(), 2u);
    // Each left out with its reason; X.DAT matches no mask and is no word's worth.
    const std::string name = "ime sadrzi \"\\\", \"/\", kontrolni znak ili slovo van kodne strane 852";
    std::vector<Refusal> expected = {{"P\\x.DAT", name},
                                     {"P?.DAT", name},
                                     {"P?.DAT", name},
                                     {"PD.DAT", "folder"},
                                     {"PH.DAT", "fajl ima vise imena (tvrda veza)"},
                                     {"PL.DAT", "simbolicka veza"},
                                     {"PP.DAT", "imenovana cev"}};
    // Both lists are sorted because the order of refusals is not under test.
    std::sort(refused.begin(), refused.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(refused.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(refused[i] == expected[i]) << refused[i].name << ": " << refused[i].why;
    // Rows are not sorted here, so the listing itself has to return PF1.DAT before pk2.dat.
    EXPECT_EQ(rows[0].name, "PF1.DAT");
    EXPECT_EQ(rows[1].name, "pk2.dat");
    EXPECT_EQ(rows[1].size, 5);
    EXPECT_EQ(rows[1].writeDate, Date::FromYmd(2023, 12, 31));
    EXPECT_EQ(rows[1].writeTime, "23:58:07");
    for (const auto& r : rows) {
        // The test cannot choose a creation time, so only its presence and its HH:MM:SS shape are
        // checked.
        EXPECT_FALSE(r.creationDate.Blank());
        ASSERT_EQ(r.creationTime.size(), 8u);
        EXPECT_EQ(r.creationTime[2], ':');
    }
    // Folder and mask as one text, with "\" between them.
    EXPECT_EQ(ListFolder(root.string() + "\\p*.dat").size(), 2u);
    // A missing folder gives an empty list.
    EXPECT_TRUE(ListFolder(root.string() + "\\missing\\*.*").empty());
}

}  // namespace tervan::test
