// The class objects the framed-family libraries export beside their
// loader entry, found by name in the built libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drivers/framed/framed_class.h"

namespace tervan::framedtest {
namespace {

struct ClassCase {
    const char* library;
    const char* accessor;
    const char* name;
    // Empty, not null, for a class without a parent: EXPECT_STREQ tells the two apart.
    const char* superclass;
};

TEST(DriverClasses, EachLibraryExportsItsClassesUnderTheirUpperCaseNames) {
    const ClassCase cases[] = {
        {"libVostrel.so", "TFP550", "TFp550", ""},    {"libVostrel.so", "TGP550", "TGp550", ""},
        {"libVostrel.so", "TGP350", "TGp350", "TGp550"}, {"libVostrel.so", "TGP100", "TGp100", "TGp350"},
        {"libBrissan.so", "TDP25", "TDp25", ""},      {"libBrissan.so", "TDP35", "TDp35", "TDp25"},
        {"libBrissan.so", "TFP600", "TFp600", ""},    {"libDunmeer.so", "TFP200", "TFp200", ""},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.accessor);
        const std::string path = (std::filesystem::path(TERVAN_BIN_DIR) / c.library).string();
        // RTLD_NOW resolves the library's functions at once, so a missing one fails here with its
        // dlerror text and not later in a call. The handle stays open because cls and the device's
        // code live inside the library.
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        // The loader's entry stays beside the classes.
        EXPECT_NE(dlsym(lib, "TervanDriverEntry"), nullptr);
        // dlsym knows names but no types, so this signature must match the exported accessor; a
        // mismatch would not be noticed here.
        auto accessor = reinterpret_cast<const TervanDriverClass* (*)()>(dlsym(lib, c.accessor));
        ASSERT_NE(accessor, nullptr);
        const TervanDriverClass* cls = accessor();
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(accessor(), cls);  // defined once
        EXPECT_STREQ(cls->name, c.name);
        EXPECT_STREQ(cls->superclass, c.superclass);
        // Four empty Values must be enough to make a device, and making one must not connect it,
        // as lConnected shows below.
        const DriverRef device = cls->factory(Value(), Value(), Value(), Value());
        ASSERT_TRUE(device);
        EXPECT_EQ(device->ClassName(), c.name);
        EXPECT_FALSE(device->lConnected);
    }
}

}  // namespace
}  // namespace tervan::framedtest
