// Folders worked in through descriptors: which links a walk follows, what a
// swapped folder redirects, and the names and files the steps in a folder
// make and remove.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/files.h"
#include "core/folder.h"
#include "support/other_user.h"
#include "support/tempdir.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

// A user other than root and the test's own: the owner of links nobody
// trusted made.
constexpr uid_t kOther = 65534;

void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
bool SameInode(const Folder& f, const fs::path& p) {
    struct stat a {}, b {};
    return f.Stat(a) && ::stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
// A symbolic link as another user made it (only root can give it away).
bool OthersLink(const fs::path& target, const fs::path& link) {
    fs::create_symlink(target, link);
    return ::lchown(link.c_str(), kOther, kOther) == 0;
}

}  // namespace

// A walk follows the links root and the program's user made (an
// administrator's archive on another disk) and no other, anywhere on the
// way; a file in the way, or a ".." below a folder, ends it.
TEST(Folder, WalkFollowsOnlyTheAdministratorsLinks) {
    test::TempDir tmp;
    const fs::path real = tmp / "disk" / "Arhiva";
    fs::create_directories(real);
    fs::create_directories(tmp / "Razmena");
    fs::create_directory_symlink(real, tmp / "Razmena" / "Arhiva");
    fs::create_directory_symlink("../disk", tmp / "Razmena" / "relativna");
    Write(tmp / "Razmena" / "fajl", "x");

    const Folder arhiva = Folder::Open((tmp / "Razmena" / "Arhiva").string());
    ASSERT_TRUE(arhiva.Ok()) << arhiva.Why();
    EXPECT_TRUE(SameInode(arhiva, real));
    const Folder relative = Folder::Open((tmp / "Razmena").string()).Below("relativna\\Arhiva");
    EXPECT_TRUE(SameInode(relative, real)) << relative.Why();

    const Folder file = Folder::Open((tmp / "Razmena" / "fajl" / "x").string(), true);
    EXPECT_FALSE(file.Ok());
    EXPECT_EQ(file.Why(), (tmp / "Razmena" / "fajl").string() + ": nije folder");
    EXPECT_FALSE(Folder::Open(tmp.path().string()).Below("Razmena\\..\\disk").Ok());

    // Made on the way, each part as a folder of its own.
    const Folder made = Folder::Open((tmp / "Razmena").string()).Below("Arhiva\\2024-03-15", true);
    EXPECT_TRUE(SameInode(made, real / "2024-03-15")) << made.Why();

    if (!OthersLink(real, tmp / "Razmena" / "Temp")) GTEST_SKIP() << "links of another user need root to be made";
    const Folder refused = Folder::Open((tmp / "Razmena").string()).Below("Temp", true);
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Why(), (tmp / "Razmena" / "Temp").string() + ": simbolicka veza korisnika 65534 se ne prati");
    // Behind a trusted link too.
    ASSERT_TRUE(OthersLink(real, tmp / "disk" / "drugi"));
    fs::create_directory_symlink("../disk/drugi", tmp / "Razmena" / "preko");
    EXPECT_FALSE(Folder::Open((tmp / "Razmena" / "preko").string()).Ok());
    // The system's own resolution (a folder the operator named) follows it.
    EXPECT_TRUE(Folder::Trusted((tmp / "Razmena" / "Temp").string()).Ok());
}

// A folder on the way needs no more than the right to pass through it, as
// for the system's own resolution; the folder reached is read where it may be.
TEST(Folder, FoldersOnTheWayNeedOnlyToBePassed) {
    if (*test::NoOtherUser()) GTEST_SKIP() << test::NoOtherUser();
    test::TempDir tmp;
    fs::create_directories(tmp / "prolaz" / "Razmena");
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(tmp / "prolaz", fs::perms::owner_all | fs::perms::others_exec);  // 0701
    fs::permissions(tmp / "prolaz" / "Razmena", fs::perms::all);
    EXPECT_TRUE(test::AsOtherUser([&] {
        const Folder f = Folder::Open((tmp / "prolaz" / "Razmena").string());
        return f.Ok() && SaveReplacing(f, "VF1.DAT", "PFI;T;1", true) && f.Sync();
    }));
    EXPECT_EQ(Read(tmp / "prolaz" / "Razmena" / "VF1.DAT"), "PFI;T;1");
}

// A folder renamed aside and replaced by a link once it was opened: every
// step still works in the folder that was opened.
TEST(Folder, SwappedFolderRedirectsNothing) {
    test::TempDir tmp;
    fs::create_directories(tmp / "Razmena" / "Odgovor");
    fs::create_directories(tmp / "van");
    Write(tmp / "Razmena" / "Odgovor" / "stari", "x");
    const Folder out = Folder::Open((tmp / "Razmena" / "Odgovor").string());
    ASSERT_TRUE(out.Ok());
    fs::rename(tmp / "Razmena" / "Odgovor", tmp / "Razmena" / "Odgovor.bak");
    fs::create_directory_symlink(tmp / "van", tmp / "Razmena" / "Odgovor");

    EXPECT_TRUE(SaveReplacing(out, "VF1.DAT", "PFI;T;1", true));
    EXPECT_TRUE(MoveFile(out, "VF1.DAT", out, "VF2.DAT"));
    EXPECT_TRUE(RemoveFile(out, "stari"));
    EXPECT_TRUE(fs::is_empty(tmp / "van"));
    EXPECT_EQ(Read(tmp / "Razmena" / "Odgovor.bak" / "VF2.DAT"), "PFI;T;1");
    EXPECT_FALSE(fs::exists(tmp / "Razmena" / "Odgovor.bak" / "stari"));
}

// Names for the archive: a name that fits stays; one too long for the file
// system is cut to fit, keeping its front and ending, the same each time
// and different for different names; further names (a folder took the
// first) differ again.  Lengths count the bytes the file system stores.
TEST(Folder, FittingNames) {
    test::TempDir tmp;
    const Folder dir = Folder::Open(tmp.path().string());
    ASSERT_EQ(dir.NameMax(), 255u);
    const std::string dotted = std::string(120, 'a') + "." + std::string(120, 'b') + ".BON";  // 245 bytes
    std::string drawn;
    for (char c : dotted) drawn += c == '.' ? std::string("_Out.") : std::string(1, c);  // 253: fits
    const std::string longer = std::string(160, 'c') + "_In." + std::string(100, 'd') + "_In.BON";  // 271
    // "č" is one byte of the system's text and two on the disk.
    const std::string wide = std::string(200, '\x9F') + ".DAT";

    EXPECT_EQ(FittingName(dir, "PF1.DAT"), "PF1.DAT");
    EXPECT_EQ(FittingName(dir, drawn), drawn);
    for (const std::string& name : {longer, wide}) {
        const std::string first = FittingName(dir, name);
        SCOPED_TRACE(first);
        EXPECT_LE(NativePath(first).size(), 255u);
        EXPECT_GT(NativePath(first).size(), 240u);
        EXPECT_EQ(first.substr(0, 20), name.substr(0, 20));
        EXPECT_EQ(first.substr(first.size() - 4), name.substr(name.size() - 4));
        EXPECT_EQ(FittingName(dir, name), first);
        const std::string second = FittingName(dir, name, 1);
        EXPECT_NE(second, first);
        EXPECT_LE(NativePath(second).size(), 255u);
        Write(tmp / NativePath(first), "x");  // the file system takes it
        EXPECT_TRUE(fs::exists(tmp / NativePath(first)));
    }
    EXPECT_NE(FittingName(dir, longer), FittingName(dir, longer + "x"));
    EXPECT_NE(FittingName(dir, "PF1.DAT", 1), "PF1.DAT");
}

// The sweep of temporaries removes the files (and links) under the names
// the steps use, nothing else, and no folder.
TEST(Folder, SweepRemovesOnlyTemporaries) {
    test::TempDir tmp;
    fs::create_directories(tmp / "Temp" / ".~tvfolder");
    Write(tmp / "Temp" / ".~tv0123456789abcdef", "PFI");
    Write(tmp / "Temp" / "VF1.DAT", "PFI;T;1");
    Write(tmp / "kept", "kept");
    fs::create_symlink(tmp / "kept", tmp / "Temp" / ".~tvlink");
    const Folder temp = Folder::Open((tmp / "Temp").string());
    EXPECT_EQ(RemoveTemporaries(temp), 2);
    EXPECT_EQ(Read(tmp / "kept"), "kept");
    EXPECT_TRUE(fs::is_directory(tmp / "Temp" / ".~tvfolder"));
    EXPECT_TRUE(fs::exists(tmp / "Temp" / "VF1.DAT"));
    EXPECT_EQ(RemoveTemporaries(Folder()), 0);
}
