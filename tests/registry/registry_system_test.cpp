// The keys the system answers: serial ports, autostart entries and the
// seeded regional settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "registry_fixture.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

const char kSerial[] = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char kRun[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

TEST_F(RegistryTest, SerialPortsFromTheTtyClass) {
    const std::string tty = places_.sysClassTty;
    for (const char* d : {"ttyS0", "ttyS1", "ttyS12", "ttyUSB0", "ttyACM3", "tty0", "ttyS05", "ttySAC0", "ttyUSB100",
                          "console", "ttyprintk"})
        fs::create_directories(tty + "/" + d);
    WriteFile(tty + "/ttyS0/type", "4\n");
    WriteFile(tty + "/ttyS1/type", "0\n");  // a slot without a UART
    WriteFile(tty + "/ttyS12/type", "4\n");

    auto r = TRegistry::New(kSerial);
    ASSERT_TRUE(r->Status());
    Value list = r->ValueList();
    std::vector<std::pair<std::string, std::string>> got;
    for (size_t i = 1; i <= list.Len(); ++i) got.emplace_back(list.At(i).At(1).Str(), list.At(i).At(2).Str());
    const std::vector<std::pair<std::string, std::string>> want = {
        {"\\Device\\ttyACM3", "COM204"}, {"\\Device\\ttyS0", "COM1"}, {"\\Device\\ttyS12", "COM13"},
        {"\\Device\\ttyUSB0", "COM101"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(r->Values(), 4);
    EXPECT_EQ(r->MaxValueLen(), 7);  // "COM204" and its NUL
    EXPECT_EQ(r->GetValue("\\device\\TTYS0"), Value("COM1"));

    // The number maps back to the device path.
    for (const auto& [name, data] : got) {
        const int n = std::stoi(data.substr(3));
        EXPECT_EQ(SerialPortDevice(n), "/dev/" + name.substr(8));
        EXPECT_EQ(SerialPortNumber(name.substr(8)), n);
    }
    EXPECT_EQ(SerialPortDevice(0), "");
    EXPECT_EQ(SerialPortDevice(301), "");
    EXPECT_EQ(SerialPortNumber("ttyS05"), 0);

    // Plugging a device in shows at the next call.
    fs::create_directories(tty + "/ttyUSB1");
    EXPECT_EQ(r->GetValue("\\Device\\ttyUSB1"), Value("COM102"));

    // The list belongs to the system.
    EXPECT_FALSE(r->SetValue("\\Device\\ttyS9", "COM10"));
    EXPECT_EQ(r->CallSuccess(), TRegistry::kAccessDenied);
    EXPECT_FALSE(r->DelValue("\\Device\\ttyS0"));
    auto map = TRegistry::New("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP");
    EXPECT_TRUE(map->Status());
    EXPECT_EQ(map->KeyList().At(1), Value("SERIALCOMM"));
    EXPECT_FALSE(map->DelKey("SERIALCOMM"));
    EXPECT_FALSE(TRegistry::New("HKEY_LOCAL_MACHINE")->DelKey("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
    EXPECT_TRUE(TRegistry::New(kSerial)->Status());

    // No tty class folder: an empty list, no failure.
    RegistryPlaces p = places_;
    p.sysClassTty = root_ + "/none";
    SetRegistryPlaces(p);
    EXPECT_TRUE(TRegistry::New(kSerial)->Status());
    EXPECT_EQ(TRegistry::New(kSerial)->ValueList().Len(), 0u);
}

TEST_F(RegistryTest, StartWithTheSessionIsAnAutostartEntry) {
    const std::string dir = places_.autostartFolder;
    // The program lives in a folder with a blank in its name.
    const std::string prog = root_ + "/my apps";
    WriteFile(prog + "/Tervan", "#!/bin/sh\n");
    const std::string command = prog + "\\Tervan /s";

    // Files of other programs are neither listed nor touched.
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=Tervan\nExec=/usr/bin/other\n";
    WriteFile(dir + "/Tervan.desktop", foreign);

    EXPECT_EQ(REGREADENTRY(kRun, "Tervan"), Value(""));
    EXPECT_EQ(REGWRITEENTRY(kRun, "Tervan", command), Value(true));
    EXPECT_EQ(REGREADENTRY(kRun, "Tervan"), Value(command));
    EXPECT_EQ(REGREADENTRY(kRun, "TERVAN"), Value(command));
    EXPECT_EQ(ReadFile(dir + "/Tervan.desktop"), foreign);

    const std::string ours = ReadFile(dir + "/Tervan-2.desktop");
    EXPECT_NE(ours.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(ours.find("\nExec=\"" + prog + "/Tervan\" \"/s\"\n"), std::string::npos) << ours;
    EXPECT_NE(ours.find("\nType=Application\n"), std::string::npos);

    // Rewriting keeps the one file.
    const std::string moved = "\"" + prog + "/Tervan\" /s -x";
    EXPECT_EQ(REGWRITEENTRY(kRun, "tervan", moved), Value(true));
    EXPECT_EQ(REGREADENTRY(kRun, "Tervan"), Value(moved));
    auto run = TRegistry::New(kRun);
    EXPECT_TRUE(run->Status());
    Value list = run->ValueList();
    ASSERT_EQ(list.Len(), 1u);
    EXPECT_EQ(list.At(1).At(1), Value("Tervan"));
    EXPECT_NE(ReadFile(dir + "/Tervan-2.desktop").find("Exec=\"" + prog + "/Tervan\" \"/s\" \"-x\"\n"), std::string::npos);

    // Only texts make an entry.
    EXPECT_FALSE(run->SetValue("Other", 5));
    EXPECT_FALSE(run->SetValue("Other", "   "));
    EXPECT_FALSE(fs::exists(dir + "/Other.desktop"));

    EXPECT_EQ(REGDELETEENTRY(kRun, "TERVAN"), Value(true));
    EXPECT_EQ(REGREADENTRY(kRun, "Tervan"), Value(""));
    EXPECT_FALSE(fs::exists(dir + "/Tervan-2.desktop"));
    EXPECT_EQ(ReadFile(dir + "/Tervan.desktop"), foreign);
    EXPECT_EQ(REGDELETEENTRY(kRun, "Tervan"), Value(false));
}

TEST_F(RegistryTest, AutostartExecQuoting) {
    // Characters the Exec line reserves, and names that are no file names.
    const std::string command = "\"/opt/a$b/x`y\" 50% \"two words\" c:\\d";
    ASSERT_EQ(REGWRITEENTRY(kRun, "../we ird/name", command), Value(true));
    EXPECT_EQ(REGREADENTRY(kRun, "../we ird/name"), Value(command));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(places_.autostartFolder)) files.push_back(e.path().filename());
    ASSERT_EQ(files, std::vector<std::string>{"___we_ird_name.desktop"});
    const std::string text = ReadFile(places_.autostartFolder + "/" + files[0]);
    // Quoted for the Exec rules ($ ` \ " escaped, % doubled), then backslashes
    // doubled for the file's string rules.
    EXPECT_NE(text.find("\nExec=\"/opt/a\\\\$b/x\\\\`y\" \"50%%\" \"two words\" \"c:\\\\\\\\d\"\n"), std::string::npos)
        << text;
}

TEST_F(RegistryTest, RegionalSettingsAreSeeded) {
    const char* key = "HKEY_CURRENT_USER\\Control Panel\\International";
    const std::pair<const char*, const char*> expected[] = {
        {"sDate", "."},         {"sTime", ":"},         {"sDecimal", "."},          {"sThousand", ","},
        {"sList", ";"},         {"sShortDate", "dd.MM.yyyy"}, {"sLongDate", "dd.MM.yyyy"}, {"sTimeFormat", "HH:mm:ss"},
    };
    auto r = TRegistry::New(key);
    ASSERT_TRUE(r->Status());
    for (const auto& [name, text] : expected) EXPECT_EQ(r->GetValue(name), Value(text)) << name;
    // They are ordinary values from then on.
    ASSERT_TRUE(r->SetValue("sDate", "/"));
    EXPECT_EQ(REGREADENTRY(key, "sDate"), Value("/"));
    // The user's store is private to the user.
    struct stat st{};
    ASSERT_EQ(::stat((places_.configHome + "/Tervan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
