// The main window on Qt's offscreen platform, driven the way a user drives
// it, with the whole start-up around it (MAIN) and the simulated device.
// A script of steps runs from a timer inside the program's own event loop.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <vector>

#include "app/process_support.h"
#include "app/startup.h"
#include "app/window/tmain.h"
#include "app/window/tpostavka.h"
#include "app/window/tprinter.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/process.h"
#include "core/registry.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "ui/alert.h"
#include "ui/ui_support.h"
#include "ui/layer.h"

using namespace tervan;
using namespace tervan::test;

namespace {

::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new tervan::testing::QtEnvironment);

// Steps run one after the other from a timer in whatever event loop turns
// (the program's, supervision's or a box's); each returns true when done.
// When the time runs out, the window is ended so the test cannot hang.
class Script {
public:
    using Step = std::function<bool()>;
    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
        start_ = std::chrono::steady_clock::now();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
    }
    bool Finished() const { return next_ == steps_.size(); }
    size_t At() const { return next_; }

private:
    void Tick() {
        if (busy_) return;  // a step is inside a box's loop
        // Also after the last step: the program must end in time.
        if (std::chrono::steady_clock::now() - start_ > std::chrono::seconds(15)) {
            ADD_FAILURE() << "the program did not end; script at step " << next_;
            timer_.stop();
            if (TMain* w = MainWindow()) w->Quit();
            return;
        }
        if (Finished()) return;
        busy_ = true;
        if (steps_[next_]()) ++next_;
        busy_ = false;
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    QTimer timer_;
    std::chrono::steady_clock::time_point start_;
};

// Answers the next modal box with the button of that number (1-based), and
// keeps its text.
void AnswerBox(int button, std::string* text = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        auto* box = dynamic_cast<TAlert*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        if (text)
            for (const auto& line : box->aText) *text += line.text + "\n";
        box->aPushBtn.at(static_cast<size_t>(button - 1))->click();
    });
    timer->start();
}

bool Exists(const fs::path& p) { return fs::exists(p); }

// The open panel of that class on the main window, nullptr when none.
template <class T>
T* OpenPanel(TMain* w) {
    for (QObject* c : w->children())
        if (auto* p = dynamic_cast<T*>(c); p && p->isVisible()) return p;
    return nullptr;
}

// A program folder with the simulated device, and the start-up of the
// program in this process up to the point where MAIN takes over.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_.Configure("Test_Test", "TERVAN");
        setenv("XDG_CONFIG_HOME", (home_.Home() / "config").c_str(), 1);
        SetLogFile((home_.Home() / "Tervan.log").string());
        APPSYS(home_.Home().string(), "Tervan");
        DBESYS();
    }
    // A signal of a test raises the process-wide stop request; the next
    // test starts without it.
    void TearDown() override {
        APPEXIT();
        ResetStop();
    }

    // MAIN with the window on this test's QApplication.
    int Run(const std::string& argument) {
        return MAIN(argument, host_, [](bool supervise, SignalHost& host, ExchangeRoad& road) {
            return WindowLoop(supervise, &host, road);
        });
    }
    fs::path Ex() const { return home_.Exchange(); }

    ProgramHome home_;
    SignalHost host_;
};

}  // namespace

TEST_F(MainWindowTest, StartAnswersFilesAndStopEndsIt) {
    TMain* w = nullptr;
    std::string question;
    std::chrono::steady_clock::time_point stopped;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            EXPECT_EQ(w->windowTitle().toStdString(), "Tervan Verzija:1.5");
            EXPECT_EQ(w->size(), QSize(640, 480));
            EXPECT_EQ(w->minimumSize(), w->maximumSize());
            EXPECT_EQ(w->focusWidget(), w->BtnStart);
            EXPECT_FALSE(w->State);
            EXPECT_EQ(w->Picture(), 10);
            EXPECT_FALSE(w->windowIcon().isNull());
            w->BtnStart->click();
            return true;
        },
        [&] {
            // Running: the folders exist once supervision has started.
            if (!Exists(Ex() / "Odgovor")) return false;
            EXPECT_TRUE(w->State);
            EXPECT_EQ(w->BtnStart->text().toStdString(), "STOP");
            EXPECT_FALSE(w->BtnPostavka->isEnabled());
            EXPECT_FALSE(w->BtnPrinter->isEnabled());
            EXPECT_FALSE(w->BtnIzlaz->isEnabled());
            EXPECT_TRUE(w->isMinimized());
            WriteFile(Ex() / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
            return true;
        },
        [&] {
            if (!Exists(Ex() / "Odgovor" / "VF0001.DAT") || Exists(Ex() / "PF0001.DAT")) return false;
            EXPECT_EQ(ReadFile(Ex() / "Odgovor" / "VF0001.DAT"), "PFI;T;1");
            w->BtnStart->click();
            EXPECT_FALSE(w->State);
            EXPECT_EQ(w->BtnStart->text().toStdString(), "START");
            EXPECT_TRUE(w->BtnPostavka->isEnabled());
            EXPECT_TRUE(w->BtnIzlaz->isEnabled());
            WriteFile(Ex() / "PF0002.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
            stopped = std::chrono::steady_clock::now();
            return true;
        },
        [&] {
            // Three scan intervals while stopped: nothing is answered.
            if (std::chrono::steady_clock::now() - stopped < 3 * kScanInterval) return false;
            EXPECT_TRUE(Exists(Ex() / "PF0002.DAT"));
            EXPECT_FALSE(Exists(Ex() / "Odgovor" / "VF0002.DAT"));
            AnswerBox(2, &question);
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
    EXPECT_EQ(question, "Izlaz iz programa ?\n");
    EXPECT_EQ(MainWindow(), nullptr);
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select broj, iznos from racun"), std::vector<std::string>{"1|45.5"});
}

TEST_F(MainWindowTest, SwitchStartsAtOnceAndASignalEndsCleanlyWhileRunning) {
    TMain* w = nullptr;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->State || !Exists(Ex() / "Odgovor")) return false;
            // Neither the exit button nor the close box ends a running supervision.
            w->Izlaz();
            w->close();
            EXPECT_EQ(w->ModalResult(), 0);
            EXPECT_TRUE(w->State);
            WriteFile(Ex() / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
            return true;
        },
        [&] {
            if (!Exists(Ex() / "Odgovor" / "VF0001.DAT")) return false;
            pthread_kill(pthread_self(), SIGTERM);
            return true;
        },
    });
    EXPECT_EQ(Run(" /s "), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
    EXPECT_EQ(host_.Signal(), SIGTERM);
    EXPECT_NE(home_.Log().find("Nadzor zavr"), std::string::npos) << home_.Log();
}

TEST_F(MainWindowTest, ExitAnsweredNoGoesOn) {
    TMain* w = nullptr;
    int asked = 0;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            AnswerBox(1);
            w->close();
            ++asked;
            EXPECT_EQ(w->ModalResult(), 0);
            EXPECT_TRUE(w->isVisible());
            AnswerBox(2);
            w->close();
            ++asked;
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(asked, 2);
}

TEST_F(MainWindowTest, DeviceThatCannotBeMadeGoesBackToStart) {
    home_.Configure("Hcp_Prima", "TERVAN");
    TMain* w = nullptr;
    std::string error;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            AnswerBox(1, &error);
            w->BtnStart->click();
            return true;
        },
        [&] {
            // The box is shown first, then the window goes back to START,
            // no longer minimised.
            if (error.empty() || w->State) return false;
            EXPECT_FALSE(w->State);
            EXPECT_FALSE(w->isMinimized());
            EXPECT_EQ(w->BtnStart->text().toStdString(), "START");
            EXPECT_TRUE(w->BtnIzlaz->isEnabled());
            EXPECT_TRUE(Exists(Ex() / "Odgovor"));
            AnswerBox(2);
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
    EXPECT_NE(error.find("Hcp_Prima"), std::string::npos) << error;
}

// No "Postavka.cfg" in the program folder: START's box says which file the
// program needs, with its full path, between the error and the operation;
// the log names it from the start.
TEST_F(MainWindowTest, WithoutTheSettingsFileStartNamesIt) {
    fs::remove(home_.Home() / "Postavka.cfg");
    TMain* w = nullptr;
    std::string error;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            AnswerBox(1, &error);
            w->BtnStart->click();
            return true;
        },
        [&] {
            if (error.empty() || w->State) return false;
            AnswerBox(2);
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
    const std::string file = (home_.Home() / "Postavka.cfg").string();
    const std::string named = "Nema fajla pode\xE7" "avanja " + file;
    EXPECT_NE(error.find("\n" + named + "\n"), std::string::npos) << error;
    EXPECT_NE(home_.Log().find("Nema fajla pode\xC5\xA1" "avanja " + file + ": model"), std::string::npos) << home_.Log();
}

// A settings file start-up finds wrong (an exchange format no run knows):
// a box names the file and the field before the window opens, START is
// refused with the same words (the window comes back) and nothing is
// watched, until the settings panel has written good settings.
TEST_F(MainWindowTest, ASettingsFaultStopsStartUntilThePanelSavesTheSettings) {
    WriteFile(home_.Home() / "Postavka.cfg",
              "Test_Test;OEM;LAT;NAZIV;0;19200;FOO;" + home_.Exchange().string() + ";55");
    const std::string says = "Fajl pode\xE7" "avanja " + (home_.Home() / "Postavka.cfg").string() +
                             ": polje 7 (format razmene) \"FOO\" nije poznat format razmene";
    std::string refused;
    TMain* w = nullptr;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            // (Here the start's box, asked before the window, goes to the log.)
            EXPECT_NE(home_.Log().find("[Pa\xC5\xBEnja] " + Cp852ToUtf8(says)), std::string::npos) << home_.Log();
            AnswerBox(1, &refused);
            w->BtnStart->click();
            return true;
        },
        [&] {
            if (refused.empty() || w->State) return false;
            EXPECT_EQ(refused.rfind(says, 0), 0u) << refused;
            EXPECT_FALSE(w->isMinimized());
            EXPECT_FALSE(Exists(Ex()));
            // The panel shows no format for FOO; one chosen, the file is good.
            w->BtnPostavka->click();
            TPostavka* p = OpenPanel<TPostavka>(w);
            if (!p) return false;
            p->LstFormat->SetData(Value("TERVAN"));
            p->BtnZatvori->click();
            w->BtnStart->click();
            return true;
        },
        [&] {
            if (!Exists(Ex() / "Odgovor")) return false;
            EXPECT_TRUE(w->State);
            w->BtnStart->click();  // STOP
            return true;
        },
        [&] {
            if (w->State) return false;
            AnswerBox(2);
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
}

TEST(MainWindowPicture, PictureOfEachModel) {
    const std::pair<const char*, int> cases[] = {
        {"Galeb_Fp550", 11}, {"Galeb_Gp100", 11},   {"Galeb_Gp350", 11},     {"Galeb_Gp550", 11},
        {"IntRaster_Dp25", 12}, {"IntRaster_Fp600", 12}, {"IntRaster_Dp35", 10}, {"Telefonia_Bingo", 13},
        {"Telefonia_Termal", 13}, {"Hcp_Flexi", 14}, {"Hcp_P2DS", 14}, {"Hcp_Secunda", 14},
        {"Hcp_Prima", 14}, {"Hcp_P2ds", 14}, {"GALEB_FP550", 11}, {"Geneko_X", 10}, {"Test_Test", 10}, {"", 10}, {"Galeb", 10},
    };
    for (const auto& [model, picture] : cases) EXPECT_EQ(PictureOfModel(model), picture) << model;
    // Every picture is compiled in.
    for (int n = 10; n <= 14; ++n) EXPECT_FALSE(ProgramResource("BMP", n).isEmpty()) << n;
    // And the window's icon.
    EXPECT_FALSE(ProgramResource("ICO", 100).isEmpty());
}

// The panels inside the program's own loop, with the window's boxes: the
// boxes that the device work asks for on its worker thread are shown by the
// window and answered there.
TEST_F(MainWindowTest, PanelsWorkInsideTheProgramsLoop) {
    // One serial port, so the settings panel has no warning to give.
    fs::create_directories(home_.Home() / "tty" / "ttyS0");
    SetRegistryPlaces({home_.Home().string(), (home_.Home() / "config").string(), (home_.Home() / "tty").string(),
                       (home_.Home() / "config" / "autostart").string()});
    TMain* w = nullptr;
    std::vector<std::string> texts;
    // Answers the boxes as they come, one after the other, with `buttons`.
    auto answerBoxes = [&texts](std::vector<int> buttons) {
        auto* timer = new QTimer;
        auto last = std::make_shared<QPointer<QWidget>>();
        auto next = std::make_shared<size_t>(0);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, buttons, last, next, &texts] {
            auto* box = dynamic_cast<TAlert*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == *last) return;
            *last = box;
            std::string text;
            for (const auto& line : box->aText) text += line.text;
            texts.push_back(text);
            box->aPushBtn.at(static_cast<size_t>(buttons[*next] - 1))->click();
            if (++*next == buttons.size()) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    };
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            answerBoxes({1});
            w->BtnPostavka->click();
            auto* p = OpenPanel<TPostavka>(w);
            EXPECT_NE(p, nullptr);
            if (!p) return true;
            EXPECT_FALSE(w->BtnStart->isEnabled());
            p->BtnVeza->click();  // returns when the test and its box are over
            p->BtnZatvori->click();
            EXPECT_TRUE(w->BtnStart->isEnabled());
            return true;
        },
        [&] {
            answerBoxes({2, 1});
            w->BtnPrinter->click();
            auto* p = OpenPanel<TPrinter>(w);
            EXPECT_NE(p, nullptr);
            if (!p) return true;
            p->BtnTest->click();
            EXPECT_EQ(p->Rows().size(), 0u);  // the list changes only by a read
            p->BtnZatvori->click();
            answerBoxes({2});
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
    EXPECT_EQ(texts, (std::vector<std::string>{"Test veze uspesno izveden", "Dodati TEST artikal u FP ?",
                                               "Test artikal uspesno unet", "Izlaz iz programa ?"}));
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select plu, naziv from artikli"),
              std::vector<std::string>{"1|**** TEST ARTIKAL ****"});
    SetRegistryPlaces({});
}

// A port fault told during supervision: its notice stands while the port is
// away and supervision runs, and goes with STOP, the port still away.
TEST_F(MainWindowTest, StopTakesThePortFaultNoticeBack) {
    emu::framed::Device device(emu::framed::Fp550());
    emu::Bench bench(device);
    WriteFile(home_.Home() / "Postavka.cfg",
              "Galeb_Fp550;OEM;LAT;NAZIV;" + bench.PortPath() + ";19200;TERVAN;" + Ex().string() + ";55");
    const auto notice = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = dynamic_cast<TAlert*>(w); a && a->isVisible() && a->bNotice) return a;
        return static_cast<TAlert*>(nullptr);
    };
    TMain* w = nullptr;
    QPointer<TAlert> shown;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->isVisible()) return false;
            w->BtnStart->click();
            return true;
        },
        [&] {
            if (!Exists(Ex() / "Odgovor")) return false;
            device.PullAdapter();
            return true;
        },
        [&] {
            if (fs::exists(bench.PortPath())) return false;
            WriteFile(Ex() / "PF0001.DAT", "PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n");
            return true;
        },
        [&] {
            if (!Exists(Ex() / "Odgovor" / "VF0001.DAT") || !notice()) return false;
            shown = notice();
            w->BtnStart->click();
            return true;
        },
        [&] {
            if (shown) return false;
            EXPECT_FALSE(fs::exists(bench.PortPath()));
            AnswerBox(2);
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(script.Finished()) << script.At();
    EXPECT_NE(ReadFile(Ex() / "Odgovor" / "VF0001.DAT").find("COM port se ne moze otvoriti"), std::string::npos);
}

namespace {

// A model of each family on its emulator for the waits of a receipt in the
// window: how its paper runs out at a step after the first sale (for good,
// until it is put back), the setting of its paper wait, what it closed.
struct WaitFamily {
    const char* model;
    const char* step;
    std::function<std::unique_ptr<emu::Protocol>()> device;
    const char* key;
    const char* value;
    std::function<void(emu::Protocol&)> paperOut, paperBack;
    std::function<std::vector<size_t>(emu::Protocol&)> closedLines;  // lines of each receipt it closed
};
void PrintTo(const WaitFamily& m, std::ostream* os) { *os << m.model << ", " << m.step; }

namespace fe = emu::framed;
// The lines of each receipt an emulator closed.
template <class Emulator>
std::vector<size_t> LinesClosed(emu::Protocol& p) {
    std::vector<size_t> n;
    for (const auto& r : dynamic_cast<Emulator&>(p).Receipts()) n.push_back(r.lines.size());
    return n;
}
fe::Device& FramedOf(emu::Protocol& p) { return dynamic_cast<fe::Device&>(p); }
emu::HcpEmulator& HcpOf(emu::Protocol& p) { return dynamic_cast<emu::HcpEmulator&>(p); }
emu::BingoEmulator& BingoOf(emu::Protocol& p) { return dynamic_cast<emu::BingoEmulator&>(p); }

WaitFamily Framed(const char* step, int cmd, int skip) {
    return {"Galeb_Fp550",
            step,
            [] { return std::make_unique<fe::Device>(fe::Fp550()); },
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Galeb",
            "CekanjePapira",
            [cmd, skip](emu::Protocol& p) {
                FramedOf(p).ArmPassing(cmd, fe::Condition::PaperOut(), std::chrono::hours(1), skip);
            },
            [](emu::Protocol& p) { FramedOf(p).ClearArmed(); },
            &LinesClosed<fe::Device>};
}
WaitFamily Hcp(const char* step, uint8_t cmd, int skip) {
    return {"Hcp_P2ds",
            step,
            [] { return std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS()); },
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Colvane",
            "CekanjePapira",
            [cmd, skip](emu::Protocol& p) { HcpOf(p).ArmPassing(cmd, 0xDA, std::chrono::hours(1), skip); },
            [](emu::Protocol& p) { HcpOf(p).ClearConditions(); },
            &LinesClosed<emu::HcpEmulator>};
}
WaitFamily Bingo(const char* step, const char* cmd, int skip) {
    return {"Telefonia_Bingo",
            step,
            [] { return std::make_unique<emu::BingoEmulator>(); },
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Elvorra",
            "PaperWait",
            [cmd, skip](emu::Protocol& p) { BingoOf(p).ArmPassing(cmd, 12, std::chrono::hours(1), skip); },
            [](emu::Protocol& p) { BingoOf(p).ClearConditions(); },
            &LinesClosed<emu::BingoEmulator>};
}

const WaitFamily kWaitFamilies[] = {
    Framed("second sale", 52, 1), Framed("payment", 53, 0), Framed("close", 56, 0),
    Hcp("second sale", 0x30, 1),  Hcp("payment", 0x33, 0),  Bingo("second sale", "*l", 1),
    Bingo("payment", "*e", 0),
};

const char* const kWaitReceipt = "PRO;001;Hleb;2;1;45.50\r\nPRO;002;Mleko;1;2;100.00\r\nUPL;300;0;0\r\n";

// The notice on screen whose text holds `part`, nullptr when none.
TAlert* NoticeWith(const std::string& part) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* a = dynamic_cast<TAlert*>(w);
        if (!a || !a->isVisible() || !a->bNotice) continue;
        for (const auto& line : a->aText)
            if (line.text.find(part) != std::string::npos) return a;
    }
    return nullptr;
}

class WindowWait : public MainWindowTest, public ::testing::WithParamInterface<WaitFamily> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        SetRegistryPlaces({home_.Home().string(), (home_.Home() / "config").string(), "", ""});
        auto key = TRegistry::New(Value(GetParam().key), Value(true));
        ASSERT_TRUE(key->Status());
        ASSERT_TRUE(key->SetValue(Value(GetParam().value), Value("1")));
        key->Destroy();
        device_ = GetParam().device();
        bench_ = std::make_unique<emu::Bench>(*device_);
        WriteFile(home_.Home() / "Postavka.cfg", std::string(GetParam().model) + ";OEM;LAT;NAZIV;" + bench_->SlavePath() +
                                                     ";19200;TERVAN;" + Ex().string() + ";55");
    }
    void TearDown() override {
        SetRegistryPlaces({});
        MainWindowTest::TearDown();
    }
    // The answer file of request `name` ("PF0002.DAT").
    fs::path AnswerOf(const std::string& name) const { return Ex() / "Odgovor" / ("V" + name.substr(1)); }
    // No box waits for the operator while the receipt waits.
    static bool NoModalBox() { return QApplication::activeModalWidget() == nullptr; }

    std::unique_ptr<emu::Protocol> device_;
    std::unique_ptr<emu::Bench> bench_;
};

const std::string kWaits = " \x9F" "eka: ";

}  // namespace

// With the window, paper out at a step after the first sale: the device's
// state and the waiting receipt are notices that hold nothing (no modal
// box), the wait goes on past the paper wait and polls as without a window,
// and the answer T goes out soon after the paper is back, the notice taken
// down.  STOP while the receipt waits ends the wait at once: the request
// stays unanswered where it lies, and START again finishes the receipt and
// answers it T.
TEST_P(WindowWait, APaperWaitIsANoticeThatHoldsNothingAndStopEndsIt) {
    const WaitFamily& f = GetParam();
    TMain* w = nullptr;
    std::chrono::steady_clock::time_point back;
    Script script({
        [&] {
            w = MainWindow();
            if (!w || !w->State || !Exists(Ex() / "Odgovor")) return false;
            WriteFile(Ex() / "PF0001.DAT", kWaitReceipt);
            return true;
        },
        [&] {
            if (!Exists(AnswerOf("PF0001.DAT"))) return false;
            EXPECT_EQ(ReadFile(AnswerOf("PF0001.DAT")), "PFI;T;1");
            f.paperOut(*device_);
            WriteFile(Ex() / "PF0002.DAT", kWaitReceipt);
            return true;
        },
        [&] {
            // Past the paper wait (1 s): the receipt waits, told in a notice.
            EXPECT_TRUE(NoModalBox());
            if (!NoticeWith("Ra\x9Fun 2" + kWaits)) return false;
            EXPECT_FALSE(Exists(AnswerOf("PF0002.DAT")));
            f.paperBack(*device_);
            back = std::chrono::steady_clock::now();
            return true;
        },
        [&] {
            if (!Exists(AnswerOf("PF0002.DAT"))) return false;
            // Polled as without a window: answered within a few polls.
            EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(3));
            EXPECT_EQ(ReadFile(AnswerOf("PF0002.DAT")), "PFI;T;2");
            f.paperOut(*device_);
            WriteFile(Ex() / "PF0003.DAT", kWaitReceipt);
            return true;
        },
        [&] {
            EXPECT_TRUE(NoModalBox());
            if (!NoticeWith("Ra\x9Fun 3" + kWaits)) return false;
            EXPECT_EQ(NoticeWith("Ra\x9Fun 2" + kWaits), nullptr);
            w->BtnStart->click();  // STOP
            return true;
        },
        [&] {
            if (w->State || NoticeWith("Ra\x9Fun 3" + kWaits)) return false;
            EXPECT_EQ(w->BtnStart->text().toStdString(), "START");
            EXPECT_FALSE(Exists(AnswerOf("PF0003.DAT")));
            EXPECT_TRUE(Exists(Ex() / "PF0003.DAT"));
            f.paperBack(*device_);
            w->BtnStart->click();  // START: the receipt is finished first
            return true;
        },
        [&] {
            if (!Exists(AnswerOf("PF0003.DAT"))) return false;
            EXPECT_EQ(ReadFile(AnswerOf("PF0003.DAT")), "PFI;T;3");
            w->BtnStart->click();
            AnswerBox(2);
            w->BtnIzlaz->click();
            return true;
        },
    });
    EXPECT_EQ(Run(" /s "), 0);
    EXPECT_TRUE(script.Finished()) << script.At() << home_.Log();
    EXPECT_EQ(f.closedLines(*device_), (std::vector<size_t>{2, 2, 2}));
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select broj, napomena from racun order by broj"),
              (std::vector<std::string>{"1|T;1", "2|T;2", "3|T;3"}));
}

// With the window, SIGTERM while a receipt waits for paper after its first
// sale: the program ends within seconds, the request unanswered where it
// lies; the next start (the paper back) finishes the receipt and answers it T.
TEST_P(WindowWait, SigtermWhileAReceiptWaitsLeavesItForTheNextStart) {
    const WaitFamily& f = GetParam();
    std::chrono::steady_clock::time_point signalled;
    {
        Script script({
            [&] {
                TMain* w = MainWindow();
                if (!w || !w->State || !Exists(Ex() / "Odgovor")) return false;
                f.paperOut(*device_);
                WriteFile(Ex() / "PF0001.DAT", kWaitReceipt);
                return true;
            },
            [&] {
                if (!NoticeWith("Ra\x9Fun 1" + kWaits)) return false;
                EXPECT_TRUE(NoModalBox());
                signalled = std::chrono::steady_clock::now();
                pthread_kill(pthread_self(), SIGTERM);
                return true;
            },
        });
        EXPECT_EQ(Run(" /s "), 0);
        EXPECT_TRUE(script.Finished()) << script.At() << home_.Log();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_FALSE(Exists(AnswerOf("PF0001.DAT")));
    EXPECT_TRUE(Exists(Ex() / "PF0001.DAT"));
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select broj, coalesce(napomena,'') from racun"),
              std::vector<std::string>{"1|"});
    EXPECT_TRUE(f.closedLines(*device_).empty());

    // The next start, with the paper back.
    APPEXIT();
    ResetStop();
    f.paperBack(*device_);
    {
        Script script({
            [&] {
                if (!Exists(AnswerOf("PF0001.DAT"))) return false;
                EXPECT_EQ(ReadFile(AnswerOf("PF0001.DAT")), "PFI;T;1");
                pthread_kill(pthread_self(), SIGTERM);
                return true;
            },
        });
        EXPECT_EQ(Run(" /s "), 0);
        EXPECT_TRUE(script.Finished()) << script.At() << home_.Log();
    }
    EXPECT_EQ(f.closedLines(*device_), std::vector<size_t>{2});
    EXPECT_FALSE(Exists(Ex() / "PF0001.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Families, WindowWait, ::testing::ValuesIn(kWaitFamilies), [](const auto& info) {
    std::string name = std::string(info.param.model) + "_" + info.param.step;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
});
