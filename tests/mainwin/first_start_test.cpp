// The program with the window started on a program folder that holds
// neither "Postavka.cfg" nor a database, through the start itself (MAIN)
// and the window's own boxes, on Qt's offscreen platform: the notice of the
// new database takes the keys as a box does, and the settings panel closed
// writes the first entry of each list and what was changed, refusing only
// what the chosen model cannot run with.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/headless.h"
#include "app/startup.h"
#include "app/window/tmain.h"
#include "app/window/tpostavka.h"
#include "base/codepage.h"
#include "base/log.h"
#include "core/registry.h"
#include "support/tempdir.h"
#include "ui/alert.h"
#include "ui/boxes.h"
#include "ui/ui_support.h"

using namespace tervan;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TMain* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = dynamic_cast<TMain*>(w); m && m->isVisible()) return m;
    return nullptr;
}

TPostavka* Panel(TMain& win) {
    for (QObject* c : win.children())
        if (auto* p = dynamic_cast<TPostavka*>(c); p && p->isVisible()) return p;
    return nullptr;
}

// The notice of the start on screen, nullptr when there is none.
TAlert* StartNotice() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = dynamic_cast<TAlert*>(w); a && a->isVisible() && a->bNotice) return a;
    return nullptr;
}

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        home_ = home ? home : "";
        // The default exchange folder lies under the home.
        setenv("HOME", tmp_.path().c_str(), 1);
        RegistryPlaces places;
        places.programFolder = tmp_.path().string();
        places.configHome = (tmp_ / "config").string();
        places.sysClassTty = (tmp_ / "tty").string();
        places.autostartFolder = (tmp_ / "config" / "autostart").string();
        places.serialById = (tmp_ / "by-id").string();
        fs::create_directories(places.sysClassTty);
        SetRegistryPlaces(places);
        SetLogCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> l(mutex_);
            log_ += line + "\n";
        });
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        APPEXIT();
        SetRegistryPlaces({});
        setenv("HOME", home_.c_str(), 1);
    }

    // The start on `folder` with the window: `act` runs on the window's
    // loop once the main window is up, then the window is closed.  Every
    // box that waits (the no-port warning, a refusal) is answered with its
    // first button.
    void Start(const fs::path& folder, const std::function<void(TMain&)>& act) {
        fs::create_directories(folder);
        APPSYS(folder.string(), "Tervan");
        DBESYS();
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* a = dynamic_cast<TAlert*>(QApplication::activeModalWidget()); a && a->isVisible())
                QTimer::singleShot(0, a->aPushBtn.front(), &QPushButton::click);
        });
        answer.start();
        QTimer::singleShot(0, [&] {
            TMain* win = ShownMainWindow();
            if (!win) return;
            act(*win);
            win->Quit();
        });
        // As the program with a display has them: the start's boxes too are windows.
        ScopedWindowBoxes windowBoxes;
        SignalHost host;
        MAIN("", host, &RunMainWindow);
        // The boxes outlive the window (their owner); the process of the
        // program ends here, the test's goes on.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = dynamic_cast<TAlert*>(w)) {
                a->hide();
                a->deleteLater();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string Log() {
        std::lock_guard<std::mutex> l(mutex_);
        return log_;
    }

    test::TempDir tmp_;
    std::string home_;
    std::mutex mutex_;
    std::string log_;
};

}  // namespace

// The notice of the new database has the keys: Enter, also where the
// desktop left them in the main window, closes it and does not press
// START.  Then the keys are on START.
TEST_F(FirstStart, TheNewDatabasesNoticeTakesTheKeys) {
    for (const bool leftInTheWindow : {false, true}) {
        SCOPED_TRACE(leftInTheWindow ? "Enter left in the window" : "Enter on the notice");
        const fs::path folder = tmp_ / (leftInTheWindow ? "kasa2" : "kasa1");
        Start(folder, [&](TMain& win) {
            ASSERT_TRUE(QTest::qWaitFor([] { return StartNotice() != nullptr; }, 3000));
            QPointer<TAlert> notice(StartNotice());
            EXPECT_EQ(notice->windowTitle().toStdString(), "Baza podataka");
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == notice->aPushBtn.at(0); }, 2000));
            QTest::keyClick(leftInTheWindow ? static_cast<QWidget*>(win.BtnStart) : QApplication::focusWidget(),
                            Qt::Key_Return);
            EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull() || !notice->isVisible(); }, 2000));
            QTest::qWait(50);
            EXPECT_FALSE(win.State) << "START was pressed";
            EXPECT_EQ(win.focusWidget(), win.BtnStart);
        });
        EXPECT_EQ(Log().find("Nadzor: model"), std::string::npos) << Log();
        EXPECT_FALSE(fs::exists(tmp_ / "Tervan"));
    }
}

// Opened and closed on a first start, the settings panel writes the first
// entry of each list (the lowest port, or "0"), the default folder and 55,
// with what was changed, for every model; it refuses only what the chosen
// model cannot run with, saying what to change, and stays open.
TEST_F(FirstStart, TheSettingsPanelWritesTheDefaultsAndWhatWasChanged) {
    const std::string folder = Utf8ToCp852((tmp_ / "Tervan").string());
    const std::string untouched = "Test_Test;ANSI;LAT;NAZIV;0;1200;TERVAN;" + folder + ";55";
    const struct {
        const char* name;
        const char* program;                  // the program folder's name (UTF-8)
        std::vector<const char*> ports;       // serial ports of the machine
        std::function<void(TPostavka&)> change;
        std::string written;                  // the file, in Windows-1250 ("" when nothing is written)
        std::string refusal;                  // the start of the box that refuses ("" none)
    } cases[] = {
        {"untouched", "kasa", {}, [](TPostavka&) {}, OemToAnsi(untouched), ""},
        {"ports on the machine", "kasa", {"ttyS1", "ttyS0"}, [](TPostavka&) {},
         OemToAnsi("Test_Test;ANSI;LAT;NAZIV;1;1200;TERVAN;" + folder + ";55"), ""},
        {"a program folder named with Serbian letters", "kasa \xC4\x8D\xC5\xA1", {}, [](TPostavka&) {},
         OemToAnsi(untouched), ""},
        {"a typed port path", "kasa", {},
         [](TPostavka& p) { QTest::keyClicks(p.LstPort->lineEdit(), "/dev/ttyUSB0"); },
         OemToAnsi("Test_Test;ANSI;LAT;NAZIV;/dev/ttyUSB0;1200;TERVAN;" + folder + ";55"), ""},
        {"a chosen HCP model", "kasa", {}, [](TPostavka& p) { p.LstModel->SetData(Value("Hcp_P2DS")); },
         OemToAnsi("Hcp_P2DS;ANSI;LAT;NAZIV;0;1200;TERVAN;" + folder + ";55"), ""},
        {"the simulated device with a port that is no port", "kasa", {},
         [](TPostavka& p) { QTest::keyClicks(p.LstPort->lineEdit(), "abc"); },
         OemToAnsi("Test_Test;ANSI;LAT;NAZIV;abc;1200;TERVAN;" + folder + ";55"), ""},
        {"an HCP model with a port that is no port", "kasa", {},
         [](TPostavka& p) {
             p.LstModel->SetData(Value("Hcp_P2DS"));
             QTest::keyClicks(p.LstPort->lineEdit(), "abc");
         },
         "", "[Upozorenje] Serijska veza (Port): \"abc\" nije broj porta ni putanja ure\xD0" "aja"},
        {"an emptied folder", "kasa", {}, [](TPostavka& p) { p.EdtPath->clear(); }, "",
         "[Upozorenje] Lokacija razmene: upi\xE7" "ite folder razmene"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = tmp_ / std::to_string(++n) / c.program;
        fs::remove_all(tmp_ / "tty");
        fs::create_directories(tmp_ / "tty");
        for (const char* port : c.ports) fs::create_directories(tmp_ / "tty" / port);
        {
            std::lock_guard<std::mutex> l(mutex_);
            log_.clear();
        }
        Start(program, [&](TMain& win) {
            win.BtnPostavka->click();
            TPostavka* p = Panel(win);
            ASSERT_NE(p, nullptr);
            // The first entries are selected.
            EXPECT_EQ(p->LstModel->GetData(), Value("Test_Test"));
            EXPECT_EQ(p->LstSpeed->GetData(), Value("1200"));
            EXPECT_EQ(p->LstFormat->GetData(), Value("TERVAN"));
            c.change(*p);
            p->BtnZatvori->click();
            QTest::qWait(20);
            EXPECT_EQ(Panel(win) != nullptr, !c.refusal.empty());
        });
        const fs::path file = program / "Postavka.cfg";
        if (c.written.empty()) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(ReadAll(file), c.written);
        }
        const std::string log = Log();
        if (c.refusal.empty()) {
            EXPECT_EQ(log.find("[Upozorenje] Serijska"), std::string::npos) << log;
            EXPECT_EQ(log.find("[Upozorenje] Brzina"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
        }
    }
}
