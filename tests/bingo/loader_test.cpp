// The Elvorra library as the program finds it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/registry.h"
#include "drivers/common/loader.h"
#include "support/tempdir.h"

namespace tervan {
namespace {

TEST(BingoLibrary, OffersTheBingoModel) {
    test::TempDir dir;
    // Both registry folders lie in the temporary directory, so settings stored elsewhere on the
    // machine stay out of the test.
    SetRegistryPlaces({dir.path().string(), dir.path().string(), "", ""});
    DriverLoader loader;
    std::string reason;
    EXPECT_TRUE(loader.LoadLibrary(std::filesystem::path(TERVAN_BIN_DIR) / "libElvorra.so", &reason)) << reason;
    DriverRef d = loader.Create("Telefonia_Bingo", Value(1), Value(19200), Value(false), Value("NAZIV"));
    // A null driver has to end the test here, because the lines below dereference it.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ClassName(), "TBingo");
    // Creating the driver by model name does not open its port.
    EXPECT_FALSE(d->lConnected);
    d->Destroy();
    SetRegistryPlaces({});
}

}  // namespace
}  // namespace tervan
