#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/files.h"

using namespace tervan;
namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tervan-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

    fs::path dir_;
};

TEST_F(Files, LoadAndSaveKeepEveryByte) {
    const std::string bytes("\x00\x0D\x41", 3);
    Write(Path("raw"), bytes);
    EXPECT_EQ(FILELOAD(Path("raw")), bytes);

    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    all += "\r\n\n\r";
    EXPECT_TRUE(FILESAVE(Path("all"), all));
    EXPECT_EQ(Read(Path("all")), all);
    EXPECT_EQ(FILELOAD(Path("all")), all);

    Write(Path("big"), std::string(200000, 'x'));  // more than one read
    EXPECT_EQ(FILELOAD(Path("big")).size(), 200000u);
    EXPECT_EQ(FILELOAD(Path("missing")), "");
}

TEST_F(Files, SaveTruncatesAndReportsFailure) {
    Write(Path("f"), "a much longer old content");
    EXPECT_TRUE(FILESAVE(Path("f"), "new"));
    EXPECT_EQ(Read(Path("f")), "new");
    EXPECT_TRUE(FILESAVE(Path("f"), ""));
    EXPECT_EQ(fs::file_size(Path("f")), 0u);

    EXPECT_FALSE(FILESAVE(Path("no/such/folder/f"), "x"));
    EXPECT_FALSE(fs::exists(Path("no")));
}

TEST_F(Files, BackslashIsAFolderSeparator) {
    fs::create_directory(dir_ / "Temp");
    EXPECT_TRUE(FILESAVE(dir_.string() + "\\Temp\\VF1.DAT", "PFI;T;1"));
    EXPECT_EQ(Read(Path("Temp/VF1.DAT")), "PFI;T;1");
    EXPECT_EQ(FILELOAD(dir_.string() + "\\Temp\\VF1.DAT"), "PFI;T;1");
}

TEST_F(Files, Delete) {
    Write(Path("f"), "x");
    EXPECT_TRUE(FILEDELETE(Path("f")));
    EXPECT_FALSE(fs::exists(Path("f")));
    EXPECT_FALSE(FILEDELETE(Path("f")));
    fs::create_directory(dir_ / "sub");
    EXPECT_FALSE(FILEDELETE(Path("sub")));
    EXPECT_TRUE(fs::exists(dir_ / "sub"));
}

TEST_F(Files, CopyReplacesTheTargetWhole) {
    const std::string bytes("PFI;T;17\r\n\x00\xFF", 12);
    Write(Path("src"), bytes);
    Write(Path("dst"), "an older and longer answer that must go");
    EXPECT_TRUE(FILECOPY(Path("src"), Path("dst")));
    EXPECT_EQ(Read(Path("dst")), bytes);
    EXPECT_EQ(Read(Path("src")), bytes);
    EXPECT_TRUE(FILECOPY(Path("src"), Path("new")));
    EXPECT_EQ(Read(Path("new")), bytes);
    EXPECT_EQ(EntryCount(), 3u);  // no temporary file left behind
}

// An answer's archive copy: a second name of the answer file where the file
// system allows it, the text written where it cannot.  What stands at the
// target, a symbolic link too, is replaced and never written through, and a
// later answer under the same name (a new file) leaves the copy alone.
TEST_F(Files, LinkReplacingGivesTheFileASecondName) {
    const Folder dir = Folder::Open(dir_.string());
    ASSERT_TRUE(dir.Ok()) << dir.Why();
    Write(Path("answer"), "PFI;T;17");
    Write(Path("kept"), "not to be touched");
    fs::create_symlink(Path("kept"), Path("archived"));
    EXPECT_TRUE(LinkReplacing(dir, "answer", dir, "archived", "PFI;T;17"));
    EXPECT_FALSE(fs::is_symlink(Path("archived")));
    EXPECT_TRUE(fs::equivalent(Path("answer"), Path("archived")));
    EXPECT_EQ(Read(Path("kept")), "not to be touched");
    ASSERT_TRUE(SaveReplacing(dir, "answer", "PFI;T;18"));
    EXPECT_EQ(Read(Path("archived")), "PFI;T;17");

    // No file to link (here: none at all; in use: another disk): written.
    EXPECT_TRUE(LinkReplacing(dir, "gone", dir, "written", "PFI;F;x"));
    EXPECT_EQ(Read(Path("written")), "PFI;F;x");
    // A folder at the target is not replaced; a name of more than one part
    // is refused.
    fs::create_directory(dir_ / "taken");
    EXPECT_FALSE(LinkReplacing(dir, "answer", dir, "taken", "PFI;T;18"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(LinkReplacing(dir, "answer", dir, "taken/x", "PFI;T;18"));
    EXPECT_FALSE(SaveReplacing(dir, "..", "x"));
    EXPECT_EQ(EntryCount(), 5u);  // answer, kept, archived, written, taken: no temporary left
    EXPECT_TRUE(fs::is_empty(dir_ / "taken"));
}

TEST_F(Files, FailedCopyLeavesTheTargetAlone) {
    Write(Path("dst"), "kept");
    EXPECT_FALSE(FILECOPY(Path("missing"), Path("dst")));
    EXPECT_EQ(Read(Path("dst")), "kept");
    fs::create_directory(dir_ / "sub");
    EXPECT_FALSE(FILECOPY(Path("sub"), Path("dst")));  // a folder is no file
    EXPECT_FALSE(FILECOPY(Path("dst"), Path("no/folder/dst")));
    EXPECT_EQ(Read(Path("dst")), "kept");
    EXPECT_EQ(EntryCount(), 2u);
}
