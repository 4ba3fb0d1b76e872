// The driver loader against the real built libraries and two test-tool
// libraries it must refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "drivers/common/driver_abi.h"
#include "drivers/common/loader.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace tervan;
using tervan::test::TempDir;

namespace {

// The first skipped record with this file name decides the result. A file that was never skipped
// gives false, just like one skipped for another reason. `words` may be any part of the reason, so
// the checks don't depend on its full text.
bool SkippedWith(const DriverLoader& loader, const std::string& file, const std::string& words) {
    for (const auto& s : loader.Skipped())
        if (s.path.filename() == file) return s.reason.find(words) != std::string::npos;
    return false;
}

}  // namespace

TEST(DriverLoader, FindsTheSimulatedDeviceWithoutRegardToCase) {
    DriverLoader loader;
    EXPECT_GE(loader.LoadFolder(TERVAN_BIN_DIR), 1u);
    for (const char* name : {"test", "TEST", "Test"}) {
        ASSERT_NE(loader.Find(name), nullptr) << name;
        // Both spellings must lead to the same registered entry, not to two equal ones.
        EXPECT_EQ(loader.Find(name), loader.Find("TEST"));
    }
    // The folder's other libraries (the core, the database layer) are no
    // drivers: skipped with a reason, not taken.
    EXPECT_TRUE(SkippedWith(loader, "libdovavov.so", "nije drajver"));
    for (const auto& lib : loader.Libraries()) EXPECT_NE(lib.filename(), "libdovavov.so");

    // Create takes the full model name: "Test_Test" is cut to "Test", which finds the factory
    // listed as "TEST".
    DriverRef device = loader.Create("Test_Test", Value(1), Value(19200), Value(false), Value("NAZIV"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->ClassName(), "TTest");
    device->Create();
    EXPECT_TRUE(device->Open());
    EXPECT_TRUE(device->lConnected);
    EXPECT_TRUE(device->Hello());
    EXPECT_TRUE(device->Close());
    EXPECT_FALSE(device->lConnected);
    device->Destroy();
}

TEST(DriverLoader, AModelWithoutFactoryIsATypedError) {
    DriverLoader loader;
    loader.LoadFolder(TERVAN_BIN_DIR);
    EXPECT_EQ(loader.Find("FP9999"), nullptr);
    // Caught by hand rather than with EXPECT_THROW, because the error must also carry the full
    // model name as the caller gave it. FAIL is reached only if Create returns.
    try {
        loader.Create("Galeb_Fp9999", Value(), Value(), Value(), Value());
        FAIL() << "no error";
    } catch (const DriverNotFound& e) {
        EXPECT_EQ(e.Model(), "Galeb_Fp9999");
    }
    // Without "_" there is no factory name at all.
    EXPECT_THROW(loader.Create("Test", Value(), Value(), Value(), Value()), DriverNotFound);
    // Find answers an unknown name with nullptr, while Factory raises.
    EXPECT_THROW(loader.Factory("nothing"), DriverError);
}

TEST(DriverLoader, SkipsWhatIsNoDriverAndRefusesAnotherAbi) {
    TempDir dir;
    fs::copy_file(fs::path(TERVAN_TEST_DRIVER_DIR) / "libtvtest_wrong_abi.so", dir.path() / "libtvtest_wrong_abi.so");
    fs::copy_file(fs::path(TERVAN_TEST_DRIVER_DIR) / "libtvtest_not_a_driver.so",
                  dir.path() / "libtvtest_not_a_driver.so");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the folder is read.
    std::ofstream(dir.path() / "libbroken.so") << "not an ELF file";
    std::ofstream(dir.path() / "notes.txt") << "ignored";

    DriverLoader loader;
    EXPECT_EQ(loader.LoadFolder(dir.path()), 0u);
    EXPECT_TRUE(loader.Models().empty());
    // Four files lie in the folder but three are recorded: notes.txt is passed over without a
    // reason.
    EXPECT_EQ(loader.Skipped().size(), 3u);
    // The reason names the library's own ABI number, one above the loader's. Computing it keeps
    // the check valid when TERVAN_DRIVER_ABI changes.
    EXPECT_TRUE(SkippedWith(loader, "libtvtest_wrong_abi.so", "ABI verziju " + std::to_string(TERVAN_DRIVER_ABI + 1)));
    EXPECT_TRUE(SkippedWith(loader, "libtvtest_not_a_driver.so", "nije drajver"));
    EXPECT_TRUE(SkippedWith(loader, "libbroken.so", "ne moze se ucitati"));
    EXPECT_EQ(loader.Find("WRONGABI"), nullptr);

    // A missing folder loads nothing and raises nothing.
    EXPECT_EQ(loader.LoadFolder(dir.path() / "missing"), 0u);
}

TEST(DriverLoader, LoadingALibraryTwiceTakesItOnce) {
    DriverLoader loader;
    const fs::path fennick = fs::path(TERVAN_BIN_DIR) / "libFennick.so";
    std::string reason;
    EXPECT_TRUE(loader.LoadLibrary(fennick, &reason)) << reason;
    // A repeated load still reports success; only the list of libraries shows that nothing was
    // added. The reason argument may be left out.
    EXPECT_TRUE(loader.LoadLibrary(fennick));
    EXPECT_EQ(loader.Libraries().size(), 1u);
    EXPECT_EQ(loader.Models(), std::vector<std::string>{"TEST"});
}

TEST(DriverLoader, EachLibraryNameIsLoadedOnceFromTheFirstFolderThatHasIt) {
    // The program folder holds a copy of one driver; the folder of the
    // executable holds them all.
    TempDir home;
    fs::copy_file(fs::path(TERVAN_BIN_DIR) / "libFennick.so", home.path() / "libFennick.so");
    DriverLoader loader;
    // One library comes from home and five from the program's folder, whose own libFennick.so is
    // passed over. The "/ ." entry spells home a second way. A driver added to the build changes
    // this total and the one below.
    EXPECT_EQ(loader.LoadFolders({home.path(), TERVAN_BIN_DIR, home.path() / ".", TERVAN_BIN_DIR}), 6u);
    const auto libs = loader.Libraries();
    ASSERT_EQ(libs.size(), 6u);
    // Libraries are listed in load order, so the copy from the first folder leads.
    EXPECT_EQ(libs[0], home.path() / "libFennick.so");
    for (size_t i = 1; i < libs.size(); ++i) {
        EXPECT_EQ(libs[i].parent_path(), fs::path(TERVAN_BIN_DIR));
        EXPECT_NE(libs[i].filename(), "libFennick.so");
    }
    for (const char* model : {"TEST", "FP550", "DP25", "P2DS", "FP200", "BINGO"}) EXPECT_NE(loader.Find(model), nullptr);
    // A folder named twice is read once: its other libraries are not skipped again.
    size_t ownSkipped = 0;
    // Each comparison adds 0 or 1; reading TERVAN_BIN_DIR twice would give 2.
    for (const auto& s : loader.Skipped()) ownSkipped += s.path.filename() == "libdovavov.so";
    EXPECT_EQ(ownSkipped, 1u);
}

TEST(DriverLoader, DevicesOutliveTheLoader) {
    DriverRef device;
    {
        DriverLoader loader;
        loader.LoadLibrary(fs::path(TERVAN_BIN_DIR) / "libFennick.so");
        // The loader is destroyed at the end of this block, yet the device's code lives in the
        // library. The library must therefore stay loaded for as long as the device is held, or
        // the Exec below would run unmapped code.
        device = loader.Factory("test")(Value(), Value(), Value(), Value());
    }
    EXPECT_EQ(device->Exec(Value(0), "N", "text"), "T");
}

TEST(DriverLoader, FactoryNameIsThePartAfterTheUnderscore) {
    EXPECT_EQ(FactoryNameOf("Galeb_Fp550"), "Fp550");
    EXPECT_EQ(FactoryNameOf("Test_Test"), "Test");
    // The name ends at a second underscore and loses its surrounding blanks: " P2DS " becomes
    // "P2DS" and "x" is dropped.
    EXPECT_EQ(FactoryNameOf("Hcp_ P2DS _x"), "P2DS");
    EXPECT_EQ(FactoryNameOf("Test"), "");
}
