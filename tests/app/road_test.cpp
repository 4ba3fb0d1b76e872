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
    // Names from all the subfolders of Arhiva go into one list, so the expected lists need not
    // know what those subfolders are called.
    std::vector<std::string> out;
    // With an error code given, a missing Arhiva folder yields the end iterator: the result is an
    // empty list and a failed comparison, not an exception.
    std::error_code ec;
    for (const auto& day : fs::directory_iterator(exchange / "Arhiva", ec))
        for (const std::string& n : Names(day.path())) out.push_back(n);
    // Directory iteration has no promised order; the tests compare with lists sorted by name.
    std::sort(out.begin(), out.end());
    return out;
}

bool Exists(const fs::path& p) { return fs::exists(p); }

}  // namespace

// Four files wait before the start and a fifth comes later. One of them is refused and one is a
// command, so transaction numbers (1 to 5) and receipt numbers (1 to 3) drift apart, which the
// answers and the rows must both show.
TEST(RunningProgram, TervanFilesThroughTheRunningProgram) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    const fs::path ex = home.Exchange();
    // The files are put here before the program runs, so the test makes the folder itself.
    fs::create_directories(ex);
    // Waiting before the start: found by the first scan.
    WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
    // Without a UPL line the sum, 2 x 100.00 = 200, is paid in cash automatically, and the answer
    // says so.
    WriteFile(ex / "PF0002.DAT", "PRO;002;Mleko;2;2;100.00\r\n");
    // The PRO line stops one field short of the others, with no price: the whole file is refused
    // in spite of its UPL line.
    WriteFile(ex / "PF0003.DAT", "PRO;003;Sir;2;1\r\nUPL;100;0;0\r\n");
    WriteFile(ex / "PK0004.DAT", "IZD");

    Program tervan(home);
    const fs::path answers = ex / "Odgovor";
    // An answer alone is not the end of the work: the input files must be gone from the folder
    // too. Odgovor already stands in it by then, so Names has to leave folders out.
    ASSERT_TRUE(WaitFor({ex}, [&] { return Exists(answers / "VK0004.DAT") && Names(ex).empty(); }, &tervan))
        << home.Log() << ReadFile(home.Home() / "stderr.txt");

    EXPECT_EQ(ReadFile(answers / "VF0001.DAT"), "PFI;T;1");
    // rfind from position 0 can match only at the start, so a result of 0 means "begins with"; the
    // rest of the answer is left open.
    EXPECT_EQ(ReadFile(answers / "VF0002.DAT").rfind("PFI;T;2;Sa automatskim gotovinskim placanjem od 200", 0), 0u)
        << ReadFile(answers / "VF0002.DAT");
    EXPECT_EQ(ReadFile(answers / "VF0003.DAT").rfind("PFI;F;Nevalidan broj parametara:", 0), 0u)
        << ReadFile(answers / "VF0003.DAT");
    EXPECT_EQ(ReadFile(answers / "VK0004.DAT").rfind("IZD;T", 0), 0u) << ReadFile(answers / "VK0004.DAT");

    // Dropped while the program runs: found by a later scan.
    WriteFile(ex / "PF0005.DAT", "PRO;001;Hleb;2;2;45.50\r\nUPL;91;0;0\r\n");
    ASSERT_TRUE(WaitFor({ex, answers}, [&] { return Exists(answers / "VF0005.DAT") && Names(ex).empty(); }, &tervan))
        << home.Log();
    // Receipt 3, though this is the fifth file: the refused PF0003 and the command PK0004 used up
    // no receipt number.
    EXPECT_EQ(ReadFile(answers / "VF0005.DAT"), "PFI;T;3");

    // The program is stopped first, so that nothing moves files or writes rows during the checks
    // below.
    EXPECT_EQ(tervan.Stop(), 0) << home.Log();

    EXPECT_TRUE(Names(ex).empty());
    EXPECT_TRUE(Names(ex / "Temp").empty());
    EXPECT_EQ(Names(answers),
              (std::vector<std::string>{"VF0001.DAT", "VF0002.DAT", "VF0003.DAT", "VF0005.DAT", "VK0004.DAT"}));
    // Inputs and answers are both archived, and the answers checked above are still in Odgovor:
    // the archive holds a second copy of them.
    EXPECT_EQ(Archived(ex), (std::vector<std::string>{"PF0001.DAT", "PF0002.DAT", "PF0003.DAT", "PF0005.DAT",
                                                      "PK0004.DAT", "VF0001.DAT", "VF0002.DAT", "VF0003.DAT",
                                                      "VF0005.DAT", "VK0004.DAT"}));

    const fs::path db = home.Home() / "Tervan.db";
    // The refused file has its row as well. A backslash stands before the file name even though
    // the folder's own path is written as the system gives it.
    EXPECT_EQ(Rows(db, "select trs_id, trs_driver, trs_type, file_name from file_in order by trs_id"),
              (std::vector<std::string>{"1|TERVAN|F|" + ex.string() + "\\PF0001.DAT",
                                        "2|TERVAN|F|" + ex.string() + "\\PF0002.DAT",
                                        "3|TERVAN|F|" + ex.string() + "\\PF0003.DAT",
                                        "4|TERVAN|K|" + ex.string() + "\\PK0004.DAT",
                                        "5|TERVAN|F|" + ex.string() + "\\PF0005.DAT"}));
    // An input without an answer row would be missing from this list, and one with two would
    // appear twice.
    EXPECT_EQ(Rows(db, "select i.trs_id from file_in i join file_out o on o.trs_id = i.trs_id order by 1"),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // Receipt 3 belongs to transaction 5, with 2 x 45.50 = 91.0.
    EXPECT_EQ(Rows(db, "select broj, trs_id, iznos from racun order by broj"),
              (std::vector<std::string>{"1|1|45.5", "2|2|200.0", "3|5|91.0"}));
    // One item for each of the three receipts; the refused file leaves none behind.
    EXPECT_EQ(Rows(db, "select broj, stav, naziv, kolicina from racun_stav order by broj, stav").size(), 3u);
    EXPECT_EQ(Rows(db, "select trs_id, tip from izv"), (std::vector<std::string>{"4|D"}));

    const std::string log = home.Log();
    EXPECT_NE(log.find("Nadzor zavr"), std::string::npos) << log;
}

// Two separate refusals, told apart by their log texts: a second start in the same program folder,
// and a start from another folder that shares the exchange folder. The first program runs through
// both.
TEST(RunningProgram, SecondCopyIsRefused) {
    ProgramHome home;
    home.Configure("Test_Test", "TERVAN");
    Program first(home);
    // The first program must be well under way before the second starts, or the two would race and
    // either could be the one refused.
    ASSERT_TRUE(WaitFor({home.Home()}, [&] { return Exists(home.Exchange() / "Odgovor"); }, &first)) << home.Log();
    Program second(home);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(home.Log().find("Aplikacija ve"), std::string::npos) << home.Log();

    // Another program folder configured for the same exchange folder.
    ProgramHome other;
    // Copied settings name the same exchange folder, while the program folder differs, so only the
    // exchange folder can cause this refusal.
    WriteFile(other.Home() / "Postavka.cfg", ReadFile(home.Home() / "Postavka.cfg"));
    Program third(other);
    EXPECT_EQ(third.Wait(), 1);
    EXPECT_NE(other.Log().find("Folder razmene ve"), std::string::npos) << other.Log();
    // The refused starts must leave the first program running and able to end normally.
    EXPECT_EQ(first.Stop(), 0);
}

TEST(RunningProgram, DeviceThatCannotBeMadeEndsTheProgram) {
    // A model of the list whose library has no factory: the folders are
    // made before the device.  No model at all in the file: the start names
    // the file and the field, before anything is made.
    const struct {
        const char* model;
        // In the second case the literal is split after \x91, because a hex escape takes in all
        // hex digits that follow and the next letter, "a", is one.
        std::string told;
        bool folders;
    } cases[] = {{"Hcp_Prima", "[Gre", true},
                 {"", "/Postavka.cfg: polje 1 (model ure\xC4\x91" "aja) je prazno", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ProgramHome home;
        home.Configure(c.model, "TERVAN");
        Program tervan(home);
        // Wait, not Stop: the program has to end by itself, with 1.
        EXPECT_EQ(tervan.Wait(), 1);
        EXPECT_NE(home.Log().find(c.told), std::string::npos) << home.Log();
        EXPECT_EQ(fs::is_directory(home.Exchange() / "Odgovor"), c.folders);
    }
}

TEST(RunningProgram, DravelAndQuenorFilesThroughTheRunningProgram) {
    // Brings a field to its fixed width: blanks are added on the right, and a longer text would be
    // cut.
    auto pad = [](std::string s, size_t w) {
        s.resize(w, ' ');
        return s;
    };
    struct Drop {
        std::string path;  // below the exchange folder
        // May be empty: di.sys has no content, and its arrival alone brings the answer "IZD;T".
        std::string content;
        std::string answer;  // below the exchange folder
        std::string answerStart;
    };
    struct Case {
        std::string format;
        std::vector<std::string> inputFolders;
        std::vector<Drop> drops;
        // DRAVEL answers under the input's own name, so the archive tells the two apart by _In and
        // _Out; QUENOR's differ by extension and keep their names.
        std::vector<std::string> archived;
        std::vector<std::string> logged;  // trs_type and file name below the exchange folder, in trs_id order
    };
    // The QUENOR receipt is made of fixed columns, 20 + 1 + 50 + 10 + 10 = 91 characters a line;
    // its payment of 241.00 is 2.000 x 120.50.
    const Case cases[] = {
        {"DRAVEL",
         {"Bon", "UKasu"},
         {{"Bon/00000001.BON",
           "100header\r\n200Mleko 1l            0000099000000500 0123          01\r\n30000000495 0\r\n",
           "IzKase/00000001.BON", "PFI;T;1"},
          {"UKasu/di.sys", "", "IzKase/di.sys", "IZD;T"}},
         {"00000001_In.BON", "00000001_Out.BON", "di_In.sys", "di_Out.sys"},
         {"F|\\Bon\\00000001.BON", "K|\\UKasu\\di.sys"}},
        {"QUENOR",
         {"Exch/Link/To_FP"},
         {{"Exch/Link/To_FP/ABC0001.TXT",
           pad("1234", 20) + "2" + pad("MLEKO", 50) + pad("120.50", 10) + pad("2.000", 10) + "\r\n" +
               pad("PAY_CASH", 20) + " " + pad("", 50) + pad("241.00", 10) + pad("", 10),
           "Exch/Link/From_FP/ABC0001.OK", "PFI;T;1"},
          {"Exch/Link/To_FP/CMD0002.TXT", "REP-Z\r\n", "Exch/Link/From_FP/CMD0002.OK", "IZD;T"},
          {"Exch/Link/To_FP/TXT0003.TXT", "Hvala\r\n", "Exch/Link/From_FP/TXT0003.OK", "T"}},
         {"ABC0001.OK", "ABC0001.TXT", "CMD0002.OK", "CMD0002.TXT", "TXT0003.OK", "TXT0003.TXT"},
         {"F|\\Exch\\Link\\To_FP\\ABC0001.TXT", "K|\\Exch\\Link\\To_FP\\CMD0002.TXT",
          "N|\\Exch\\Link\\To_FP\\TXT0003.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ProgramHome home;
        home.Configure("Test_Test", c.format);
        const fs::path ex = home.Exchange();
        // Only the input folders are made here; the answer folders are left to the program.
        for (const std::string& f : c.inputFolders) fs::create_directories(ex / f);
        for (const Drop& d : c.drops) WriteFile(ex / d.path, d.content);

        Program tervan(home);
        // Done when each drop has its answer and has itself been taken away.
        auto done = [&] {
            for (const Drop& d : c.drops)
                if (!Exists(ex / d.answer) || Exists(ex / d.path)) return false;
            return true;
        };
        ASSERT_TRUE(WaitFor({ex}, done, &tervan)) << home.Log() << ReadFile(home.Home() / "stderr.txt");
        EXPECT_EQ(tervan.Stop(), 0) << home.Log();

        for (const Drop& d : c.drops)
            EXPECT_EQ(ReadFile(ex / d.answer).rfind(d.answerStart, 0), 0u) << d.answer << ": " << ReadFile(ex / d.answer);
        for (const std::string& f : c.inputFolders) EXPECT_TRUE(Names(ex / f).empty()) << f;
        EXPECT_TRUE(Names(ex / "Temp").empty());
        EXPECT_EQ(Archived(ex), c.archived);
        std::vector<std::string> logged;
        // Puts the exchange folder in after the type: "F|\Bon\00000001.BON" becomes "F|", the
        // folder, then "\Bon\00000001.BON".
        for (const std::string& l : c.logged) logged.push_back(l.substr(0, 2) + ex.string() + l.substr(2));
        const fs::path db = home.Home() / "Tervan.db";
        // Also shows that the driver is recorded under the format's name, since rows with another
        // name would drop out.
        EXPECT_EQ(Rows(db, "select trs_type, file_name from file_in where trs_driver='" + c.format + "' order by trs_id"),
                  logged);
        EXPECT_EQ(Rows(db, "select count(*) from file_in i join file_out o on o.trs_id = i.trs_id"),
                  (std::vector<std::string>{std::to_string(c.drops.size())}));
        // One drop in each case is a receipt; commands and texts add no row here.
        EXPECT_EQ(Rows(db, "select count(*) from racun"), (std::vector<std::string>{"1"}));
    }
}
