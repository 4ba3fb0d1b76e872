// The real program with a display (Qt's offscreen platform): the boxes of
// the start-up are windows that wait for the operator, their texts are in
// the log, and SIGTERM ends the program while one of them is open, as it
// does while a driver's box is open during supervision.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "app/lock.h"
#include "app/process_support.h"
#include "base/value.h"
#include "core/registry.h"

using namespace tervan;
using namespace tervan::test;

namespace {

const std::vector<std::string> kDisplay = {"QT_QPA_PLATFORM=offscreen"};

class WindowProcess : public ::testing::Test {
protected:
    bool LogHas(const std::string& text, const Program& program) {
        return WaitFor({home_.Home()}, [&] { return home_.Log().find(text) != std::string::npos; }, &program,
                       std::chrono::seconds(20));
    }
    // The program waits in the box: it is still there a moment after the
    // box's line was written, and SIGTERM ends it within a few seconds.
    void EndsOnSigtermInTheBox(Program& program, int code) {
        EXPECT_EQ(program.Wait(std::chrono::milliseconds(500)), -1) << "the program did not wait in the box";
        kill(program.Pid(), SIGTERM);
        EXPECT_EQ(program.Wait(std::chrono::seconds(5)), code) << home_.Log();
    }

    ProgramHome home_;
};

// The libraries a running process has mapped.
std::string Maps(pid_t pid) { return ReadFile("/proc/" + std::to_string(pid) + "/maps"); }

}  // namespace

TEST_F(WindowProcess, OnlyTheProgramWithADisplayLoadsTheWindowToolkit) {
    home_.Configure("Test_Test", "TERVAN");
    {
        Program headless(home_, {"/s"});
        ASSERT_TRUE(LogHas("Nadzor: model Test_Test", headless)) << home_.Log();
        EXPECT_EQ(Maps(headless.Pid()).find("libQt6"), std::string::npos);
        EXPECT_EQ(headless.Stop(), 0);
    }
    fs::remove(home_.Home() / "Tervan.log");
    // With a display the same process (same id, same arguments) goes on as
    // the program with the window.
    Program windowed(home_, {"/s"}, kDisplay);
    ASSERT_TRUE(LogHas("Nadzor: model Test_Test", windowed)) << home_.Log();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(windowed.Pid()) + "/exe", ec).filename(), "Tervan-prozor");
    EXPECT_NE(Maps(windowed.Pid()).find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(windowed.Stop(), 0);
}

TEST_F(WindowProcess, SecondCopyIsToldInABox) {
    InstanceLock first;
    ASSERT_TRUE(first.Acquire((home_.Home() / "Tervan.lock").string()));
    {
        Program second(home_, {}, kDisplay);
        ASSERT_TRUE(LogHas("[Pažnja] Aplikacija već podignuta", second)) << home_.Log();
        EndsOnSigtermInTheBox(second, 1);
    }
    // Without a display the box is only in the log and the copy ends at once.
    Program headless(home_, {});
    EXPECT_EQ(headless.Wait(std::chrono::seconds(20)), 1);
    EXPECT_NE(home_.Log().find("[Pažnja] Aplikacija već podignuta"), std::string::npos);
}

TEST_F(WindowProcess, DatabaseThatCannotBeOpenedIsToldInABox) {
    fs::create_directories(home_.Home() / "Tervan.db");  // a folder where the database should be
    Program program(home_, {}, kDisplay);
    ASSERT_TRUE(LogHas("[Pažnja] Inicijalizacija baze nije moguća !", program)) << home_.Log();
    EndsOnSigtermInTheBox(program, 1);
}

TEST_F(WindowProcess, RegionalSettingsQuestionIsAskedInABox) {
    RegistryPlaces places;
    places.programFolder = home_.Home().string();
    places.configHome = (home_.Home() / "config").string();
    SetRegistryPlaces(places);
    auto key = TRegistry::New(Value("HKEY_CURRENT_USER\\Control Panel\\International"));
    ASSERT_TRUE(key->SetValue(Value("sDate"), Value("/")));
    key->Destroy();
    SetRegistryPlaces({});

    Program program(home_, {}, kDisplay);
    ASSERT_TRUE(LogHas("[Pažnja] Vaša regionalna podešavanja ne odgovaraju", program)) << home_.Log();
    // Asked before the database is opened.
    EXPECT_FALSE(fs::exists(home_.Home() / "Tervan.db"));
    // Closed by the end of the program: not "Da", and the program ends as it
    // does when its window is closed by a signal.
    EndsOnSigtermInTheBox(program, 0);
}

TEST_F(WindowProcess, SigtermEndsTheProgramUnderADriversBox) {
    // START with "/S" on a port that does not exist: the driver's box, shown
    // while the window is minimised, stays until the signal.
    WriteFile(home_.Home() / "Postavka.cfg", "Galeb_Fp550;OEM;LAT;NAZIV;" + (home_.Home() / "nema-porta").string() +
                                                 ";19200;TERVAN;" + home_.Exchange().string() + ";55");
    Program program(home_, {"/s"}, kDisplay);
    ASSERT_TRUE(LogHas("COM port se ne može otvoriti", program)) << home_.Log();
    EndsOnSigtermInTheBox(program, 0);
    EXPECT_NE(home_.Log().find("Nadzor završen."), std::string::npos) << home_.Log();
}
