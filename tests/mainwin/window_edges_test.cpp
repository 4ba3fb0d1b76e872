// Where the window meets a Linux desktop: Enter on a focused button,
// captions that fit their buttons, boxes in the log, boxes that stand on
// their own while the main window is minimised, and boxes that give way
// when the program is to end.
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/process_support.h"
#include "app/startup.h"
#include "app/window/tmain.h"
#include "app/window/tpostavka.h"
#include "app/window/tprinter.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/process.h"
#include "core/registry.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "ui/alert.h"
#include "ui/boxes.h"
#include "ui/layer.h"
#include "ui/ui_support.h"

using namespace tervan;
using namespace tervan::test;

namespace {

// The main window over a program folder of its own, with its database.
class WindowEdges : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryPlaces places;
        places.programFolder = home_.Home().string();
        places.configHome = (home_.Home() / "config").string();
        places.sysClassTty = (home_.Home() / "tty").string();
        places.autostartFolder = (home_.Home() / "config" / "autostart").string();
        fs::create_directories(home_.Home() / "tty" / "ttyS0");
        SetRegistryPlaces(places);
        APPSYS(home_.Home().string(), "Tervan");
        DBESYS();
        ASSERT_TRUE(oSq()->Connect((home_.Home() / "Tervan.db").string()));
        DBCHECK();
        win_ = std::make_unique<TMain>();
        SysApp()->Set("App", Value(WindowHandle(win_.get())));
        SetAppWindow(win_.get());
        win_->show();
    }
    void TearDown() override {
        ResetStop();
        SetLogCapture(nullptr);
        SetAppWindow(nullptr);
        win_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SysApp()->Set("App", Value());
        APPEXIT();
        SetRegistryPlaces({});
    }

    template <class T>
    T* Panel() {
        for (QObject* c : win_->children())
            if (auto* p = dynamic_cast<T*>(c); p && p->isVisible()) return p;
        return nullptr;
    }

    ProgramHome home_;
    std::unique_ptr<TMain> win_;
};

// The push buttons of the main window and of both panels.
std::vector<QPushButton*> ButtonsOf(QWidget* w) {
    std::vector<QPushButton*> out;
    for (QPushButton* b : w->findChildren<QPushButton*>()) out.push_back(b);
    return out;
}

// The width the style asks for the button's caption in its font.
int CaptionWidth(const QPushButton* b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QSize text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
    return b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, text, b).width();
}

}  // namespace

TEST_F(WindowEdges, EnterPressesEveryButtonAndEveryCaptionFits) {
    ScopedRecorder boxes;  // the settings panel's questions, if any
    std::vector<QPushButton*> buttons = {win_->BtnStart, win_->BtnPostavka, win_->BtnPrinter, win_->BtnIzlaz};
    win_->BtnPostavka->click();
    TPostavka* settings = Panel<TPostavka>();
    ASSERT_NE(settings, nullptr);
    for (QPushButton* b : ButtonsOf(settings)) buttons.push_back(b);
    new TPrinter(win_.get());  // both panels at once, for this test only
    TPrinter* printer = Panel<TPrinter>();
    ASSERT_NE(printer, nullptr);
    for (QPushButton* b : ButtonsOf(printer)) buttons.push_back(b);
    ASSERT_GE(buttons.size(), 4u + 2u + 13u);

    for (QPushButton* b : buttons) {
        const std::string name = b->text().toStdString();
        EXPECT_LE(CaptionWidth(b), b->width()) << name;
        // Only the key is under test here, not what the button starts.
        QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
        b->setEnabled(true);
        QSignalSpy clicked(b, &QPushButton::clicked);
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Return);
        QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicked.count(), 2) << name;
        // A key held down presses once; Enter with Ctrl is not a press.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(b, &repeat);
        QTest::keyClick(b, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(clicked.count(), 2) << name;
        // A disabled button takes no key.
        b->setEnabled(false);
        QTest::keyClick(b, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), 2) << name;
    }
    // The two captions that the system's font made too wide are whole now.
    EXPECT_LE(CaptionWidth(printer->BtnLetnje), 100);
    EXPECT_LE(CaptionWidth(printer->BtnZimsko), 100);
}

TEST_F(WindowEdges, EnterOnTheFocusedStartRunsTheAction) {
    // The real actions behind the keys: Postavka opens its panel, its
    // "Zatvori" closes it, START toggles supervision's state.
    ScopedRecorder boxes;
    win_->BtnPostavka->setFocus();
    QTest::keyClick(win_->BtnPostavka, Qt::Key_Return);
    TPostavka* settings = Panel<TPostavka>();
    ASSERT_NE(settings, nullptr);
    settings->BtnZatvori->setFocus();
    QTest::keyClick(settings->BtnZatvori, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Panel<TPostavka>(), nullptr);
    EXPECT_TRUE(win_->BtnStart->isEnabled());
    win_->BtnStart->setFocus();
    QTest::keyClick(win_->BtnStart, Qt::Key_Return);
    EXPECT_TRUE(win_->State);
    EXPECT_EQ(win_->BtnStart->text().toStdString(), "STOP");
    win_->BtnStart->setFocus();
    QTest::keyClick(win_->BtnStart, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(win_->State);
    EXPECT_EQ(win_->BtnStart->text().toStdString(), "START");
}

TEST_F(WindowEdges, BoxesAreLoggedAndStandOnTheirOwnWhileTheWindowIsMinimised) {
    std::vector<std::string> log;
    SetLogCapture([&log](const std::string& line) { log.push_back(line); });
    ScopedWindowBoxes boxes;
    struct Seen {
        std::string title;
        bool owned = false;
    };
    std::vector<Seen> seen;
    auto answer = [&seen](int button) {
        tervan::testing::WhenModal([&seen, button](QWidget* w) {
            QWindow* parent = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
            seen.push_back({w->windowTitle().toStdString(), parent != nullptr});
            if (auto* box = tervan::testing::AsAlert(w)) box->aPushBtn.at(static_cast<size_t>(button - 1))->click();
            else if (auto* mb = dynamic_cast<QMessageBox*>(w)) mb->buttons().front()->click();
        });
    };
    answer(2);
    EXPECT_EQ(YesNo("Izlaz iz programa ?", "Pa\xA7nja"), 2);
    // Supervision minimises the window: a driver's error box must not be
    // hidden with it.
    win_->showMinimized();
    ASSERT_TRUE(win_->isMinimized());
    answer(1);
    ErrorBox("(12) COM port se ne mo\xA7" "e otvoriti", "Gre\xE7ka [TFp550:]");
    answer(1);
    Alert("Zadnji fiskalni ra\x9Fun nije regularno zavr\xE7" "en", "Pa\xA7nja");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].owned);
    EXPECT_FALSE(seen[1].owned);
    EXPECT_FALSE(seen[2].owned);
    // Title and text of every box, as the program without a window writes them.
    const std::vector<std::string> expected = {"[Pa\xA7nja] Izlaz iz programa ?",
                                               "[Gre\xE7ka [TFp550:]] (12) COM port se ne mo\xA7" "e otvoriti",
                                               "[Pa\xA7nja] Zadnji fiskalni ra\x9Fun nije regularno zavr\xE7" "en"};
    std::vector<std::string> boxLines;
    for (const std::string& l : log)
        if (!l.empty() && l.find('[') != std::string::npos) boxLines.push_back(l.substr(l.find('[')));
    EXPECT_EQ(boxLines, expected);
}

TEST_F(WindowEdges, ABoxGivesWayWhenTheProgramIsToEnd) {
    ScopedWindowBoxes boxes;
    // Raised while the box waits (from another thread, as the signal
    // watcher does): the box closes with Esc's answer.
    for (BoxKind kind : {BoxKind::YesNo, BoxKind::Alert, BoxKind::Error}) {
        ResetStop();
        bool up = false;
        tervan::testing::WhenModal([&up](QWidget*) { up = true; });
        std::thread raiser([&up] {
            for (int i = 0; i < 300 && !up; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            RequestStop();
        });
        const auto start = std::chrono::steady_clock::now();
        const int answer = ShowBox({kind, "Pitanje", "Pa\xA7nja", 1});
        raiser.join();
        EXPECT_TRUE(up);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(answer, kind == BoxKind::Error ? 1 : 0);  // closed without a button
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Asked for after the request: not shown at all, Esc's answer at once,
    // also from a worker thread.
    std::atomic<int> answer{-1};
    std::thread worker([&answer] { answer = YesNo("Izlaz iz programa ?", "Pa\xA7nja"); });
    while (answer < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(ALERTBOX(nullptr, "Pa\xA7nja", "Izvesti listu artikala u fajl ?", {"Ne", "Da"}), 0);
}
