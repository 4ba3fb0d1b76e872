// The real program with its program folder elsewhere (TERVAN_HOME): the
// folder holds only the settings and the database, the driver libraries
// stay beside the executable.
#include <gtest/gtest.h>

#include "app/process_support.h"

using namespace tervan;
using namespace tervan::test;

TEST(RunningProgram, DriversBesideTheExecutableServeAProgramFolderElsewhere) {
    ProgramHome home;
    for (const auto& entry : fs::directory_iterator(home.Home()))
        if (entry.path().extension() == ".so") fs::remove(entry.path());
    home.Configure("Test_Test", "TERVAN");
    const fs::path ex = home.Exchange();
    fs::create_directories(ex);
    WriteFile(ex / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");

    Program tervan(home);
    const fs::path answer = ex / "Odgovor" / "VF0001.DAT";
    ASSERT_TRUE(WaitFor({ex}, [&] { return fs::exists(answer); }, &tervan)) << home.Log();
    EXPECT_EQ(ReadFile(answer), "PFI;T;1");
    EXPECT_EQ(tervan.Stop(), 0) << home.Log();
    EXPECT_EQ(home.Log().find("Nema drajvera"), std::string::npos) << home.Log();
}
