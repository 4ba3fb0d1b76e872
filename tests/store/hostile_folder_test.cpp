// An exchange folder that other users may write: symbolic links and other
// files put where the road reads and writes are neither followed nor read,
// and a write that fails leaves nothing behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <iostream>

#include "base/log.h"
#include "core/collation.h"
#include "core/files.h"
#include "core/listing.h"
#include "store/formats.h"
#include "fixture.h"
#include "store/exchange.h"
#include "support/fake_device.h"
#include "support/other_user.h"
#include "support/small_disk.h"

namespace tervan::test {

class HostileFolder : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InstallCollation852();
        clock->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
        for (const char* d : {"Odgovor", "Temp", "Arhiva/2024-03-15"}) fs::create_directories(root / d);
        outside = root.string() + "-van";
        fs::create_directories(outside);
        Write(outside / "tajna", "TAJNA");
        SetLogCapture([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        fs::remove_all(outside);
        StoreTest::TearDown();
    }
    std::vector<DirEntry> Listing() { return ListFolder(root.string() + "\\P*.DAT"); }
    bool Logged(const std::string& text) {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    fs::path outside;
    testing::FakeDevice device;
    ExchangeRoad road;
    std::vector<std::string> log;
};

// Links put in the places the answer is written: the file they point to
// stays as it was, and each place gets an ordinary file of its own.
TEST_F(HostileFolder, AnswerIsNeverWrittenThroughALink) {
    for (const fs::path& place : {root / "Temp" / "VF8.DAT", root / "Odgovor" / "VF8.DAT",
                                  root / "Arhiva" / "2024-03-15" / "VF8.DAT"}) {
        SCOPED_TRACE(place);
        fs::remove_all(root / "Odgovor");
        fs::create_directories(root / "Odgovor");
        fs::remove_all(root / "Arhiva" / "2024-03-15");
        fs::create_directories(root / "Arhiva" / "2024-03-15");
        fs::create_symlink(outside / "tajna", place);
        Write(root / "PF8.DAT", "PRO;1;A;0;1;1");
        device.Answer("PFI;T;8");
        TERVANOBRADA(road, device, Listing());
        EXPECT_EQ(Read(outside / "tajna"), "TAJNA");
        for (const fs::path& p : {root / "Odgovor" / "VF8.DAT", root / "Arhiva" / "2024-03-15" / "VF8.DAT"}) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
            EXPECT_EQ(Read(p), "PFI;T;8") << p;
        }
        EXPECT_TRUE(Names(root / "Temp").empty());
        EXPECT_FALSE(fs::exists(root / "PF8.DAT"));
    }
}

// Folders an administrator made symbolic links, to another disk where one
// can be mounted: they are followed, and the answer and the archive land
// there as they would in the folder itself.
TEST_F(HostileFolder, FolderMadeALinkIsFollowed) {
    SmallDisk disk(outside / "disk", 1024 * 1024);
    if (!disk.Mounted()) std::cout << "same disk only: " << disk.Why() << "\n";
    for (const char* folder : {"Arhiva", "Odgovor", "Temp"}) {
        SCOPED_TRACE(folder);
        const fs::path there = outside / "disk" / folder;
        fs::create_directories(there);
        fs::remove_all(root / folder);
        fs::create_directory_symlink(there, root / folder);
        Write(root / "PF8.DAT", "PRO;1;A;0;1;1");
        device.Answer("PFI;T;8");
        TERVANOBRADA(road, device, Listing());
        EXPECT_TRUE(fs::is_symlink(root / folder));
        EXPECT_FALSE(fs::exists(root / "PF8.DAT"));
        EXPECT_EQ(Read(root / "Odgovor" / "VF8.DAT"), "PFI;T;8");
        EXPECT_EQ(Read(root / "Arhiva" / "2024-03-15" / "PF8.DAT"), "PRO;1;A;0;1;1");
        EXPECT_EQ(Read(root / "Arhiva" / "2024-03-15" / "VF8.DAT"), "PFI;T;8");
        EXPECT_TRUE(Names(root / "Temp").empty());
        fs::remove(root / folder);
        for (const char* d : {"Odgovor", "Temp", "Arhiva/2024-03-15"}) fs::create_directories(root / d);
        for (const char* f : {"Odgovor/VF8.DAT", "Arhiva/2024-03-15/PF8.DAT", "Arhiva/2024-03-15/VF8.DAT"})
            fs::remove(root / f);
    }
}

// What the road makes gets the modes the umask leaves: the answer and its
// archive copy readable by the group of a umask 027, a folder it makes too.
TEST_F(HostileFolder, FilesFollowTheUmask) {
    fs::remove_all(root / "Odgovor");
    const mode_t before = ::umask(027);
    Write(root / "PF8.DAT", "PRO;1;A;0;1;1");
    TERVANOBRADA(road, device, Listing());
    ::umask(before);
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(root / "Odgovor"), 0750u);
    EXPECT_EQ(mode(root / "Odgovor" / "VF8.DAT"), 0640u);
    EXPECT_EQ(mode(root / "Arhiva" / "2024-03-15" / "VF8.DAT"), 0640u);
}

// The set-up README gives: an exchange folder the business program's group
// may write (2770, set-group-ID) and the umask 0007.  The folders the road
// makes and the answers take the group and let it work: a user of the group
// reads and deletes the answer and drops the next request.
TEST_F(HostileFolder, SetUpOfTheReadmeLetsTheGroupWorkWithItsFiles) {
    if (*NoOtherUser()) GTEST_SKIP() << NoOtherUser();
    for (const char* made : {"Odgovor", "Arhiva", "Temp"}) fs::remove_all(root / made);
    ASSERT_TRUE(ShareWithOtherGroup(root));
    const mode_t before = ::umask(0007);
    ASSERT_TRUE(AsOtherUser([&] {
        std::ofstream(root / "PF8.DAT") << "PRO;1;A;0;1;1";
        return fs::exists(root / "PF8.DAT");
    }));
    TERVANOBRADA(road, device, Listing());
    ::umask(before);
    for (const fs::path& p : {root / "Odgovor", root / "Arhiva", root / "Arhiva" / "2024-03-15", root / "Temp",
                              root / "Odgovor" / "VF8.DAT", root / "Arhiva" / "2024-03-15" / "VF8.DAT"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_gid, kOtherGroup) << p;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 02770u : 0660u) << p;
    }
    EXPECT_TRUE(AsOtherUser([&] {
        std::error_code ec;
        const bool read = std::ifstream(root / "Odgovor" / "VF8.DAT").good();
        std::ofstream(root / "PF9.DAT") << "PRO;1;A;0;1;1";
        return read && fs::remove(root / "Odgovor" / "VF8.DAT", ec) && fs::exists(root / "PF9.DAT");
    }));
}

// A listed request that is swapped, before it is read, for a link (to a
// file its writer may not read, or to a device), or that is a pipe or a
// folder, is not read, logged or answered; it stays, and the log says why.
TEST_F(HostileFolder, RequestThatIsNoOrdinaryFileIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {  // each logged once per change of its reason
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(outside / "tajna", p); }, "simbolicka veza"},
        {"pipe", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "nije obican fajl"},
        {"link to a device", [&](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "simbolicka veza"},
        {"folder", [&](const fs::path& p) { fs::create_directory(p); }, "nije obican fajl"},
        {"second name of a file", [&](const fs::path& p) { fs::create_hard_link(outside / "tajna", p); },
         "fajl ima vise imena (tvrda veza)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Write(root / "PX8.DAT", "x");
        const auto rows = Listing();
        ASSERT_EQ(rows.size(), 1u);
        fs::remove(root / "PX8.DAT");
        c.make(root / "PX8.DAT");
        TERVANOBRADA(road, device, rows);
        EXPECT_TRUE(device.calls.empty());
        EXPECT_EQ(One("select count(*) from file_in;"), "0");
        EXPECT_TRUE(Names(root / "Odgovor").empty());
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / "PX8.DAT")));
        EXPECT_TRUE(Logged(std::string("PX8.DAT: ") + c.why + "; fajl se ne obradjuje")) << (log.empty() ? "" : log[0]);
        fs::remove_all(root / "PX8.DAT");
    }
    EXPECT_EQ(Read(outside / "tajna"), "TAJNA");
}

// One of the program's folders relinked by a member of the exchange folder's
// group (renamed aside, a symbolic link to a folder only root may use put in
// its place): nothing there is written, replaced, moved or deleted, not the
// file named like the answer nor a temporary the sweep would take, and the
// request waits; once the folder is back it is answered, and carried out
// only once.
TEST_F(HostileFolder, FoldersRelinkedByAnotherUserAreNotFollowed) {
    if (*NoOtherUser()) GTEST_SKIP() << NoOtherUser();
    struct Case {
        const char* relinked;
        std::function<void(FiscalDriver&)> scan;
        fs::path request;
        fs::path answer;  // where it is delivered once the folder is back
    } cases[] = {
        {"Temp", [&](FiscalDriver& d) { TERVANOBRADA(road, d, Listing()); }, root / "PF8.DAT", root / "Odgovor" / "VF8.DAT"},
        {"Odgovor", [&](FiscalDriver& d) { TERVANOBRADA(road, d, Listing()); }, root / "PF8.DAT", root / "Odgovor" / "VF8.DAT"},
        {"Arhiva", [&](FiscalDriver& d) { TERVANOBRADA(road, d, Listing()); }, root / "PF8.DAT", root / "Odgovor" / "VF8.DAT"},
        {"Arhiva/2024-03-15", [&](FiscalDriver& d) { TERVANOBRADA(road, d, Listing()); }, root / "PF8.DAT",
         root / "Odgovor" / "VF8.DAT"},
        {"Exch/Link/From_FP",
         [&](FiscalDriver& d) { QUENOROBRADA(road, d, ListFolder(root.string() + "\\Exch\\Link\\To_FP\\CMD*.*")); },
         root / "Exch" / "Link" / "To_FP" / "CMDpwn", root / "Exch" / "Link" / "From_FP" / "CMDERR"},
        {"Exch/Link/To_FP",
         [&](FiscalDriver& d) { QUENOROBRADA(road, d, ListFolder(root.string() + "\\Exch\\Link\\To_FP\\CMD*.*")); },
         root / "Exch" / "Link" / "To_FP" / "CMDpwn", root / "Exch" / "Link" / "From_FP" / "CMDERR"},
    };
    const mode_t umask = ::umask(007);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relinked);
        fs::remove_all(outside);
        fs::create_directories(outside);
        fs::permissions(outside, fs::perms::owner_all);  // root's alone
        for (const char* n : {"VF8.DAT", "PF8.DAT", "CMDERR", "CMDpwn", ".~tv0123456789abcdef"}) Write(outside / n, "ROOT");
        for (const char* d : {"Odgovor", "Temp", "Arhiva", "Arhiva/2024-03-15", "Exch", "Exch/Link", "Exch/Link/To_FP",
                              "Exch/Link/From_FP"})
            fs::create_directories(root / d);
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_directory()) {
                ASSERT_TRUE(ShareWithOtherGroup(e.path()));
            }
        }
        ASSERT_TRUE(ShareWithOtherGroup(root));
        Write(c.request, "IZD");
        device.calls.clear();
        log.clear();

        const fs::path place = root / c.relinked;
        ASSERT_TRUE(AsOtherUser([&] {
            std::error_code ec;
            fs::rename(place, place.string() + ".staro", ec);
            if (!ec) fs::create_directory_symlink(outside, place, ec);
            return !ec;
        }));
        c.scan(device);
        c.scan(device);
        for (const auto& e : fs::directory_iterator(outside)) EXPECT_EQ(Read(e.path()), "ROOT") << e.path();
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 5);
        // The input stays: under its name, or set aside in its folder with
        // its answer waiting in "Temp" when only the answer folder failed.
        bool kept = fs::exists(c.request);
        for (const auto& e : fs::directory_iterator(c.request.parent_path()))
            kept = kept || e.path().filename().string().rfind(".Tervan.", 0) == 0;
        EXPECT_TRUE(kept);
        EXPECT_TRUE(Logged("simbolicka veza korisnika 65534 se ne prati")) << (log.empty() ? "" : log.back());

        fs::remove(place);
        fs::rename(place.string() + ".staro", place);
        c.scan(device);
        EXPECT_FALSE(fs::exists(c.request));
        EXPECT_FALSE(Read(c.answer).empty());
        EXPECT_LE(device.calls.size(), 1u);
        fs::remove(c.answer);
    }
    ::umask(umask);
}

// A file larger than allowed is not read, however it grows.
TEST_F(HostileFolder, LargeFileIsNotRead) {
    Write(root / "PF1.DAT", std::string(100, 'x'));
    EXPECT_EQ(LoadWritten((root / "PF1.DAT").string(), 100).content.size(), 100u);
    const WrittenFile large = LoadWritten((root / "PF1.DAT").string(), 99);
    EXPECT_EQ(large.state, Written::Refused);
    EXPECT_TRUE(large.content.empty());
    EXPECT_EQ(large.why.rfind("prevelik fajl", 0), 0u) << large.why;
}

// A write that fails (the file size limit stands in for a full disk) leaves
// no file behind in "Temp", nor does a run that was killed, and the request
// is delivered once it can be.
TEST_F(HostileFolder, FailedAnswerWriteLeavesNothingInTemp) {
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    device.Step([&](const Value&, const std::string&, const std::string&) {
        struct rlimit small = before;
        small.rlim_cur = 4;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        return std::string("PFI;T;1");
    });
    TERVANOBRADA(road, device, Listing());
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(Names(root / "Temp").empty());
    EXPECT_TRUE(fs::exists(root / "PF1.DAT"));

    // A temporary answer a killed run left goes too.
    Write(root / "Temp" / ".~tv0123456789abcdef", "PFI");
    TERVANOBRADA(road, device, Listing());
    EXPECT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(Read(root / "Odgovor" / "VF1.DAT"), "PFI;T;1");
    EXPECT_TRUE(Names(root / "Temp").empty());
}

}  // namespace tervan::test
