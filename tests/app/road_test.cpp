// The whole road through the real program: Tervan started with "/S" in a
// temporary program folder with the simulated device, exchange files dropped
// in, answers, archive, database rows, and the end by SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/process_support.h"

using namespace tervan;
using namespace tervan::test;

namespace {

// Every file of the archive folders, by name.
std::vector<std::string> Archived(const fs::path& exchange) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& day : fs::directory_iterator(exchange / "Arhiva", ec))
        for (const std::string& n : Names(day.path())) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

bool Exists(const fs::path& p) { return fs::exists(p); }

}  // namespace

TEST(Road, TervanFilesThroughTheRunningProgram) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    const fs::path ex = home.Exchange();
    fs::create_directories(ex);
    // Waiting before the start: found by the first scan.
    WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
    WriteFile(ex / "PF0002.DAT", "PRO;002;Mleko;2;2;100.00\r\n");
    WriteFile(ex / "PF0003.DAT", "PRO;003;Sir;2;1\r\nUPL;100;0;0\r\n");
    WriteFile(ex / "PK0004.DAT", "IZD");

    Program tervan(home);
    const fs::path answers = ex / "Odgovor";
    ASSERT_TRUE(WaitFor({ex}, [&] { return Exists(answers / "VK0004.DAT") && Names(ex).empty(); }, &tervan))
        << home.Log() << ReadFile(home.Home() / "stderr.txt");

    EXPECT_EQ(ReadFile(answers / "VF0001.DAT"), "PFI;T;1");
    EXPECT_EQ(ReadFile(answers / "VF0002.DAT").rfind("PFI;T;2;Sa automatskim gotovinskim placanjem od 200", 0), 0u)
        << ReadFile(answers / "VF0002.DAT");
    EXPECT_EQ(ReadFile(answers / "VF0003.DAT").rfind("PFI;F;Nevalidan broj parametara:", 0), 0u)
        << ReadFile(answers / "VF0003.DAT");
    EXPECT_EQ(ReadFile(answers / "VK0004.DAT").rfind("IZD;T", 0), 0u) << ReadFile(answers / "VK0004.DAT");

    // Dropped while the program runs: found by a later scan.
    WriteFile(ex / "PF0005.DAT", "PRO;001;Hleb;2;2;45.50\r\nUPL;91;0;0\r\n");
    ASSERT_TRUE(WaitFor({ex, answers}, [&] { return Exists(answers / "VF0005.DAT") && Names(ex).empty(); }, &tervan))
        << home.Log();
    EXPECT_EQ(ReadFile(answers / "VF0005.DAT"), "PFI;T;3");

    EXPECT_EQ(tervan.Stop(), 0) << home.Log();

    EXPECT_TRUE(Names(ex).empty());
    EXPECT_TRUE(Names(ex / "Temp").empty());
    EXPECT_EQ(Names(answers),
              (std::vector<std::string>{"VF0001.DAT", "VF0002.DAT", "VF0003.DAT", "VF0005.DAT", "VK0004.DAT"}));
    EXPECT_EQ(Archived(ex), (std::vector<std::string>{"PF0001.DAT", "PF0002.DAT", "PF0003.DAT", "PF0005.DAT",
                                                      "PK0004.DAT", "VF0001.DAT", "VF0002.DAT", "VF0003.DAT",
                                                      "VF0005.DAT", "VK0004.DAT"}));

    const fs::path db = home.Home() / "Tervan.db";
    EXPECT_EQ(Rows(db, "select trs_id, trs_driver, trs_type, file_name from file_in order by trs_id"),
              (std::vector<std::string>{"1|TERVAN|F|" + ex.string() + "\\PF0001.DAT",
                                        "2|TERVAN|F|" + ex.string() + "\\PF0002.DAT",
                                        "3|TERVAN|F|" + ex.string() + "\\PF0003.DAT",
                                        "4|TERVAN|K|" + ex.string() + "\\PK0004.DAT",
                                        "5|TERVAN|F|" + ex.string() + "\\PF0005.DAT"}));
    EXPECT_EQ(Rows(db, "select i.trs_id from file_in i join file_out o on o.trs_id = i.trs_id order by 1"),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Rows(db, "select broj, trs_id, iznos from racun order by broj"),
              (std::vector<std::string>{"1|1|45.5", "2|2|200.0", "3|5|91.0"}));
    EXPECT_EQ(Rows(db, "select broj, stav, naziv, kolicina from racun_stav order by broj, stav").size(), 3u);
    EXPECT_EQ(Rows(db, "select trs_id, tip from izv"), (std::vector<std::string>{"4|D"}));

    const std::string log = home.Log();
    EXPECT_NE(log.find("Nadzor zavr"), std::string::npos) << log;
}

TEST(Road, SecondCopyIsRefused) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    Program first(home);
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return Exists(home.Exchange() / "Odgovor"); }, &first)) << home.Log();
    Program second(home);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(home.Log().find("Aplikacija ve"), std::string::npos) << home.Log();
    EXPECT_EQ(first.Stop(), 0);
}

TEST(Road, DeviceThatCannotBeMadeEndsTheProgram) {
    for (const char* model : {"Hcp_Prima", ""}) {
        SCOPED_TRACE(model);
        ProgramHome home;
        home.Configure(model, "TERVAN");
        Program tervan(home);
        EXPECT_EQ(tervan.Wait(), 1);
        EXPECT_NE(home.Log().find("[Gre"), std::string::npos) << home.Log();
        // The folders are made before the device.
        EXPECT_TRUE(fs::is_directory(home.Exchange() / "Odgovor"));
    }
}
