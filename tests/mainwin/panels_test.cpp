// The settings panel and the device-operations panel on the main window,
// on Qt's offscreen platform, with the simulated device (Test_Test) or a
// scripted one where a device must refuse or stay silent.  Boxes are
// answered by the recorder in the order they come.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/config.h"
#include "app/process_support.h"
#include "app/startup.h"
#include "app/window/tmain.h"
#include "app/window/tpostavka.h"
#include "app/window/tprinter.h"
#include "base/log.h"
#include "base/clock.h"
#include "base/message.h"
#include "core/process.h"
#include "core/registry.h"
#include "drivers/common/loader.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "emulators/bench.h"
#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"
#include "support/fake_device.h"
#include "support/framed_emu.h"
#include "ui/alert.h"
#include "ui/boxes.h"
#include "ui/busybox.h"
#include "ui/layer.h"
#include "ui/ui_support.h"

using namespace tervan;
using namespace tervan::test;
using tervan::testing::FakeDevice;
using tervan::testing::WhenModal;

namespace {

const std::string kPaznjaText = "Pa\xA7nja";
const std::string kRun = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

template <class T>
T* PanelOf(QWidget* w) {
    for (QObject* c : w->children())
        if (auto* p = dynamic_cast<T*>(c); p && p->isVisible()) return p;
    return nullptr;
}

// Runs the deferred deletions, so a closed panel is gone.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Accepts the next save dialog with `path` (or cancels it when empty).
// The watching timer is returned; it deletes itself once it has answered.
QTimer* AnswerSaveDialog(const QString& path, bool* shown) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, path, shown] {
        auto* dlg = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        *shown = true;
        if (path.isEmpty()) {
            dlg->reject();
            return;
        }
        dlg->selectFile(path);
        static_cast<QDialog*>(dlg)->accept();
    });
    timer->start();
    return timer;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryPlaces places;
        places.programFolder = home_.Home().string();
        places.configHome = (home_.Home() / "config").string();
        places.sysClassTty = (home_.Home() / "tty").string();
        places.autostartFolder = (home_.Home() / "config" / "autostart").string();
        places.serialById = (home_.Home() / "by-id").string();
        fs::create_directories(places.sysClassTty);
        SetRegistryPlaces(places);

        APPSYS(home_.Home().string(), "Tervan");
        DBESYS();
        DRIVERLOAD();
        ASSERT_TRUE(oSq()->Connect((home_.Home() / "Tervan.db").string()));
        DBCHECK();
        win_ = std::make_unique<TMain>();
        SysApp()->Set("App", Value(WindowHandle(win_.get())));
        SetAppWindow(win_.get());
        win_->show();
    }
    void TearDown() override {
        SetPanelDeviceMaker({});
        SetAppWindow(nullptr);
        win_.reset();
        Settle();
        SysApp()->Set("App", Value());
        APPEXIT();
        SetRegistryPlaces({});
    }

    void Ports(std::initializer_list<const char*> names) {
        for (const char* n : names) fs::create_directories(home_.Home() / "tty" / n);
    }
    // The configured device: the simulated one unless a test says otherwise.
    void Configure(const std::string& model) {
        home_.Configure(model, "TERVAN");
        PostavkaApply(PostavkaFile(home_.Home().string()), *SysApp());
    }
    std::shared_ptr<FakeDevice> Fake() {
        auto dev = std::make_shared<FakeDevice>();
        SetPanelDeviceMaker([dev](const DeviceSettings&) { return dev; });
        return dev;
    }
    void Sql(const std::string& sql) { ASSERT_EQ(oSq()->Exec(Value(sql)), 0) << sql; }
    std::string Settings() const { return ReadFile(home_.Home() / "Postavka.cfg"); }

    bool MainButtonsEnabled() const {
        bool all = true, none = true;
        for (QPushButton* b : {win_->BtnStart, win_->BtnPostavka, win_->BtnPrinter, win_->BtnIzlaz}) {
            all = all && b->isEnabled();
            none = none && !b->isEnabled();
        }
        EXPECT_TRUE(all || none);
        return all;
    }

    TPostavka* OpenSettings() {
        win_->BtnPostavka->click();
        return PanelOf<TPostavka>(win_.get());
    }
    TPrinter* OpenPrinter() {
        win_->BtnPrinter->click();
        return PanelOf<TPrinter>(win_.get());
    }
    void Close(QPushButton* zatvori) {
        zatvori->click();
        Settle();
    }

    ProgramHome home_;
    std::unique_ptr<TMain> win_;
    ScopedRecorder boxes_;
};

std::vector<std::string> Captions(const TArListBox* l) {
    std::vector<std::string> out;
    for (const auto& p : l->Data) out.push_back(p.first);
    return out;
}

}  // namespace

// ---- Settings panel -------------------------------------------------------

TEST_F(PanelTest, SettingsRoundTripThroughTheFile) {
    Ports({"ttyS9", "ttyS1", "ttyS0"});
    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(MainButtonsEnabled());
    EXPECT_EQ(LowerLeftPos(p), QPointF(156, 4));
    EXPECT_EQ(p->LstModel->Data.size(), 16u);
    EXPECT_EQ(p->LstModel->Data.front().first, "Test [Test]");
    EXPECT_EQ(p->LstModel->Data.back().second, Value("Telefonia_Termal"));
    // Ports in the order of their numbers, not of their texts.
    EXPECT_EQ(Captions(p->LstPort), (std::vector<std::string>{"1", "2", "10"}));
    EXPECT_FALSE(p->ChkAutoStart->isChecked());

    // No file: the first entry of each list, the default folder, opaque.
    Close(p->BtnZatvori);
    EXPECT_EQ(PanelOf<TPostavka>(win_.get()), nullptr);
    EXPECT_TRUE(MainButtonsEnabled());
    EXPECT_EQ(Settings(), "Test_Test;ANSI;LAT;NAZIV;1;1200;TERVAN;" + DefaultExchangeFolder() + ";55");
    EXPECT_EQ(SysApp()->Get("PosModel").Str(), "Test_Test");
    EXPECT_EQ(SysApp()->Get("PosPort").Int(), 1);
    EXPECT_EQ(SysApp()->Get("Alpha").Int(), 255);
    EXPECT_TRUE(boxes_->Boxes().empty());

    // Changed values: the opacity follows the scroll bar at once, the rest on closing.
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    p->LstModel->SetData(Value("Galeb_Fp550"));
    p->LstICSet->SetData(Value("CYR"));
    p->LstPort->SetData(Value("10"));
    p->LstSpeed->SetData(Value("19200"));
    p->LstFormat->SetData(Value("QUENOR"));
    p->EdtPath->setText("  /srv/razmena  ");
    p->ScrTrans->setValue(255);
    EXPECT_NEAR(win_->windowOpacity(), 55.0 / 255, 0.01);
    p->ChkAutoStart->setChecked(true);
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings(), "Galeb_Fp550;ANSI;CYR;NAZIV;10;19200;QUENOR;/srv/razmena;255");
    EXPECT_EQ(SysApp()->Get("PosPort").Int(), 10);
    EXPECT_EQ(SysApp()->Get("PosSpeed").Int(), 19200);
    EXPECT_EQ(SysApp()->Get("PosPath").Str(), "/srv/razmena");
    EXPECT_EQ(SysApp()->Get("Alpha").Int(), 55);
    EXPECT_EQ(win_->Picture(), 11);
    const std::string entry = REGREADENTRY(Value(kRun), Value("Tervan")).Str();
    EXPECT_NE(entry.find("Tervan"), std::string::npos) << entry;
    EXPECT_NE(entry.find("/s"), std::string::npos) << entry;

    // Reopened: the controls show the file; clearing AutoStart removes the entry.
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->LstModel->GetData(), Value("Galeb_Fp550"));
    EXPECT_EQ(p->LstPort->GetData(), Value("10"));
    EXPECT_EQ(p->LstFormat->GetData(), Value("QUENOR"));
    EXPECT_EQ(p->EdtPath->text().toStdString(), "/srv/razmena");
    EXPECT_EQ(p->ScrTrans->value(), 255);
    EXPECT_TRUE(p->ChkAutoStart->isChecked());
    p->ChkAutoStart->setChecked(false);
    Close(p->BtnZatvori);
    EXPECT_EQ(REGREADENTRY(Value(kRun), Value("Tervan")).Str(), "");
}

// A box sink that notes whether the settings panel was on screen.
class PanelShownAtBox : public MessageSink {
public:
    explicit PanelShownAtBox(QWidget* main) : main_(main) {}
    int Show(const Box&) override {
        shown = PanelOf<TPostavka>(main_) != nullptr;
        return 1;
    }
    bool shown = false;

private:
    QWidget* main_;
};

TEST_F(PanelTest, SettingsPanelIsOnScreenWhenItsLoadingWarns) {
    auto sink = std::make_shared<PanelShownAtBox>(win_.get());
    auto prev = SetMessageSink(sink);
    TPostavka* p = OpenSettings();
    SetMessageSink(prev);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(sink->shown);  // the no-port warning came with the panel showing
    Close(p->BtnZatvori);
}

TEST_F(PanelTest, SettingsEdgesOfPortsFileAndAutostart) {
    // No serial port: a warning, and port "0" is saved.
    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].title, "Upozorenje");
    EXPECT_EQ(boxes_->Boxes()[0].text, "Na Va\xE7" "em ra\x9F" "unaru nema instaliranih serijskih portova.");
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings().substr(0, 27), "Test_Test;ANSI;LAT;NAZIV;0;");

    // A file with values no list holds: a model none of the list's is
    // refused on closing, naming the field (no run could make the device);
    // once one is chosen the rest is kept as the file holds it.  A Run
    // value of another folder is not rewritten.
    WriteFile(home_.Home() / "Postavka.cfg", "Nema_Modela;ANSI;LAT;NAZIV;/dev/ttyUSB3;9600;TERVAN;/srv/r;100");
    REGWRITEENTRY(Value(kRun), Value("Tervan"), Value("/opt/stari/Tervan /s"));
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->LstModel->GetData().IsNil());
    EXPECT_TRUE(p->ChkAutoStart->isChecked());
    boxes_->Clear();
    Close(p->BtnZatvori);
    ASSERT_EQ(PanelOf<TPostavka>(win_.get()), p);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text.rfind("Model ure\xD0" "aja: \"Nema_Modela\" nije model sa spiska", 0), 0u);
    EXPECT_EQ(Settings(), "Nema_Modela;ANSI;LAT;NAZIV;/dev/ttyUSB3;9600;TERVAN;/srv/r;100");
    p->LstModel->SetData(Value("Galeb_Gp100"));
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings(), "Galeb_Gp100;ANSI;LAT;NAZIV;/dev/ttyUSB3;9600;TERVAN;/srv/r;100");
    EXPECT_EQ(SysApp()->Get("PosPort").Str(), "/dev/ttyUSB3");
    EXPECT_EQ(SysApp()->Get("Alpha").Int(), 210);
    EXPECT_EQ(REGREADENTRY(Value(kRun), Value("Tervan")).Str(), "/opt/stari/Tervan /s");

    // A folder that would split the field: said so, naming the field, the
    // old file stays and the panel with it, the keys on the folder.
    boxes_->Clear();
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    p->EdtPath->setText("/srv/a;b");
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings(), "Galeb_Gp100;ANSI;LAT;NAZIV;/dev/ttyUSB3;9600;TERVAN;/srv/r;100");
    ASSERT_EQ(boxes_->Boxes().size(), 2u);  // the port warning, then the refusal
    EXPECT_EQ(boxes_->Boxes()[1].text.rfind("Lokacija razmene: ", 0), 0u) << boxes_->Boxes()[1].text;
    EXPECT_NE(boxes_->Boxes()[1].text.find("/srv/a;b"), std::string::npos);
    EXPECT_EQ(PanelOf<TPostavka>(win_.get()), p);
    EXPECT_EQ(win_->focusWidget(), p->EdtPath);
    EXPECT_FALSE(MainButtonsEnabled());
    p->EdtPath->setText("/srv/r");
    Close(p->BtnZatvori);
    EXPECT_EQ(PanelOf<TPostavka>(win_.get()), nullptr);
    EXPECT_TRUE(MainButtonsEnabled());
}

TEST_F(PanelTest, PortFieldListsTheMachineAndTakesATypedPath) {
    Ports({"ttyS0", "ttyUSB0"});
    const fs::path byId = home_.Home() / "by-id";
    fs::create_directories(byId);
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const std::string link = (byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    // The model in another case than the list's, a port the machine does not list.
    WriteFile(home_.Home() / "Postavka.cfg", "hcp_p2ds;ANSI;LAT;NAZIV;/dev/pts/7;115200;TERVAN;/srv/r;55");

    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Captions(p->LstPort), (std::vector<std::string>{"1", "101", link, "/dev/pts/7"}));
    EXPECT_EQ(p->LstPort->currentText().toStdString(), "/dev/pts/7");
    EXPECT_EQ(p->LstModel->GetData(), Value("Hcp_P2DS"));
    EXPECT_EQ(p->LstModel->currentText().toStdString(), "Hcp [P2DS]");
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings(), "Hcp_P2DS;ANSI;LAT;NAZIV;/dev/pts/7;115200;TERVAN;/srv/r;55");

    // A path typed in the field.  What cannot be a port stays as typed and
    // is refused on closing, naming the field (a ";" would split the
    // file's field): the file and the panel stay.
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    for (const char* typed : {"/tmp/emu;pty", "abc"}) {
        SCOPED_TRACE(typed);
        boxes_->Clear();
        p->LstPort->lineEdit()->clear();
        QTest::keyClicks(p->LstPort->lineEdit(), typed);
        EXPECT_EQ(p->LstPort->currentText().toStdString(), typed);
        Close(p->BtnZatvori);
        ASSERT_EQ(PanelOf<TPostavka>(win_.get()), p);
        ASSERT_EQ(boxes_->Boxes().size(), 1u);
        EXPECT_EQ(boxes_->Boxes()[0].text.rfind("Serijska veza (Port): \"" + std::string(typed) + "\" nije broj porta", 0),
                  0u)
            << boxes_->Boxes()[0].text;
        EXPECT_EQ(Settings(), "Hcp_P2DS;ANSI;LAT;NAZIV;/dev/pts/7;115200;TERVAN;/srv/r;55");
    }
    boxes_->Clear();
    p->LstPort->lineEdit()->clear();
    QTest::keyClicks(p->LstPort->lineEdit(), "/tmp/emupty");
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings(), "Hcp_P2DS;ANSI;LAT;NAZIV;/tmp/emupty;115200;TERVAN;/srv/r;55");
    EXPECT_EQ(SysApp()->Get("PosPort"), Value("/tmp/emupty"));

    // Shown again; then the adapter's stable name, then its number, picked from the list.
    struct Pick {
        int row;
        std::string field;
        Value port;
    };
    for (const Pick& pick : {Pick{2, link, Value(link)}, Pick{1, "101", Value(101)}}) {
        p = OpenSettings();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->LstPort->currentText().toStdString(), pick.row == 2 ? "/tmp/emupty" : link);
        p->LstPort->setCurrentIndex(pick.row);
        Close(p->BtnZatvori);
        EXPECT_EQ(Settings(), "Hcp_P2DS;ANSI;LAT;NAZIV;" + pick.field + ";115200;TERVAN;/srv/r;55");
        EXPECT_EQ(SysApp()->Get("PosPort"), pick.port);
    }

    // An emptied field saves no port.
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    p->LstPort->lineEdit()->clear();
    Close(p->BtnZatvori);
    EXPECT_EQ(Settings(), "Hcp_P2DS;ANSI;LAT;NAZIV;0;115200;TERVAN;/srv/r;55");
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(PanelTest, AProgramFolderNamedWithCarons) {
    // "kasa čš" as the file system names it; the program holds it in code page 852.
    const fs::path folder = home_.Home() / "kasa \xC4\x8D\xC5\xA1";
    fs::create_directories(folder);
    WriteFile(folder / "Tervan", "");
    APPSYS(folder.string(), "Tervan");
    SysApp()->Set("App", Value(WindowHandle(win_.get())));
    EXPECT_EQ(SysApp()->Get("Path").Str(), (home_.Home() / "kasa \x9F\xE7").string());

    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    p->EdtPath->setText(QString::fromUtf8("/srv/razmena-\xC4\x8D\xC5\xA1"));
    p->ChkAutoStart->setChecked(true);
    boxes_->Clear();  // the no-port warning
    Close(p->BtnZatvori);
    EXPECT_TRUE(boxes_->Boxes().empty()) << boxes_->Boxes().at(0).text;
    // The file is in Windows-1250.
    EXPECT_EQ(ReadFile(folder / "Postavka.cfg"), "Test_Test;ANSI;LAT;NAZIV;0;1200;TERVAN;/srv/razmena-\xE8\x9A;55");
    EXPECT_EQ(SysApp()->Get("PosPath").Str(), "/srv/razmena-\x9F\xE7");
    // The entry starts the program from its own folder, on the program
    // folder it runs on.
    const std::string desktop = ReadFile(home_.Home() / "config" / "autostart" / "Tervan.desktop");
    EXPECT_NE(desktop.find("\nExec=\"/usr/bin/env\" \"TERVAN_HOME=" + folder.string() + "\" \"" + TERVAN_BIN_DIR +
                           "/Tervan\" \"/s\"\n"),
              std::string::npos)
        << desktop;

    // Read back by start-up and by the panel.
    SysApp()->Set("PosPath", Value(""));
    PostavkaApply(PostavkaFile(SysApp()->Get("Path").Str()), *SysApp());
    EXPECT_EQ(SysApp()->Get("PosPath").Str(), "/srv/razmena-\x9F\xE7");
    p = OpenSettings();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->EdtPath->text(), QString::fromUtf8("/srv/razmena-\xC4\x8D\xC5\xA1"));
    EXPECT_TRUE(p->ChkAutoStart->isChecked());
    Close(p->BtnZatvori);
}

TEST_F(PanelTest, ConnectionTestUsesTheValuesOnScreen) {
    Configure("Hcp_Prima");  // saved: a model without a driver
    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    boxes_->Clear();

    p->LstModel->SetData(Value("Test_Test"));
    p->BtnVeza->click();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "Test veze uspesno izveden");
    EXPECT_EQ(boxes_->Boxes()[0].title, kPaznjaText);

    boxes_->Clear();
    p->LstModel->SetData(Value("Hcp_Prima"));
    p->BtnVeza->click();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [TPostavka:Test]");
    EXPECT_NE(boxes_->Boxes()[0].text.find("\r\n"), std::string::npos);
    EXPECT_NE(boxes_->Boxes()[0].text.find("Hcp_Prima"), std::string::npos) << boxes_->Boxes()[0].text;

    // A device that does not answer: only the driver's own box, none of the panel's.
    boxes_->Clear();
    auto dev = Fake();
    dev->helloResult = false;
    p->BtnVeza->click();
    EXPECT_TRUE(boxes_->Boxes().empty());
    EXPECT_EQ(dev->life, (std::vector<std::string>{"Create", "Open", "Hello", "Close", "Destroy"}));
    // Nothing was saved by the tests.
    EXPECT_EQ(Settings().substr(0, 10), "Hcp_Prima;");
}

// "Test veze" against a device that does not answer, one model of each
// family: the busy window stands while the driver waits, and one press
// brings one box of the silence, however often the driver asks again
// before it gives up.
TEST_F(PanelTest, ConnectionTestOfASilentDeviceShowsTheBusyWindowAndOneBox) {
    auto clock = std::make_shared<QuickClock>(100);
    const auto prevClock = Clock::Set(clock);
    struct Back {
        std::shared_ptr<Clock> clock;
        ~Back() { Clock::Set(clock); }
    } back{prevClock};
    struct Case {
        const char* model;
        std::function<std::unique_ptr<emu::Line>()> device;
    } cases[] = {
        {"Galeb_Fp550", [] { return std::make_unique<emu::framed::Device>(emu::framed::Fp550()); }},
        {"Galeb_Gp550", [] { return std::make_unique<emu::framed::Device>(emu::framed::Gp550()); }},
        {"Hcp_P2ds", [] { return std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS()); }},
        {"Telefonia_Bingo", [] { return std::make_unique<emu::BingoEmulator>(); }},
    };
    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto device = c.device();
        emu::Bench bench(*device);
        device->Unplug();
        p->LstModel->SetData(Value(c.model));
        p->LstPort->setEditText(QString::fromStdString(bench.PortPath()));
        p->LstSpeed->SetData(Value("19200"));
        boxes_->Clear();
        bool busySeen = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = dynamic_cast<TBusyBox*>(w); b && b->isVisible() && b->Busy()) busySeen = true;
        });
        watch.start(2);
        p->BtnVeza->click();
        watch.stop();
        EXPECT_TRUE(busySeen);
        const auto boxes = boxes_->Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].wait);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = dynamic_cast<TBusyBox*>(w)) {
                EXPECT_FALSE(b->isVisible());
            }
        }
    }
}

// ---- Device-operations panel ------------------------------------------------

TEST_F(PanelTest, PrinterPanelOpensWithTheMirroredArticles) {
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values "
        "('Hleb', 7, 'ABCDEFGHI', 2, 125), ('Mleko sveze punomasno u tetrapaku 1l', 12, 'A1', 0, 99.99)");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(MainButtonsEnabled());
    EXPECT_TRUE(p->LstArtikli->isVisible());
    EXPECT_EQ(p->Rows(), (std::vector<std::string>{
                             "    7;ABCDEF;Hleb                          ;2;     125.0",
                             "   12;A1    ;Mleko sveze punomasno u tetrap;0;     99.99",
                         }));
    const Date today = Clock::Get().Wall().date;
    EXPECT_EQ(p->EdtOd->GetData(), Date::FromYmd(today.Year(), today.Month(), 1));
    EXPECT_EQ(p->EdtDo->GetData(), today);
    Close(p->BtnZatvori);
    EXPECT_EQ(PanelOf<TPrinter>(win_.get()), nullptr);
    EXPECT_TRUE(MainButtonsEnabled());
}

TEST_F(PanelTest, ArticlesAgainstTheSimulatedDevice) {
    Configure("Test_Test");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->Rows().empty());

    // Deleting all with nothing listed: no question.
    p->BtnDeleteAll->click();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "Nema odabranih artikala.");
    EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [TPrinter:ArtDeleteAll]");

    // The test article, then a read of the device's table.
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnTest->click();
    boxes_->Answer(2);
    p->BtnSinhro->click();
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, 'H1', 0, 45.5), ('Sok', 3, 'S1', 1, 120)");
    boxes_->Answer(2);
    p->BtnSinhro->click();
    auto b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0].text, "Dodati TEST artikal u FP ?");
    EXPECT_EQ(b[1].text, "Test artikal uspesno unet");
    EXPECT_EQ(b[1].title, "Info [TPrinter:ArtTest]");
    EXPECT_EQ(b[3].text, "U\x9F" "itano 1 artikala");
    EXPECT_EQ(b[5].text, "U\x9F" "itano 3 artikala");
    EXPECT_EQ(b[5].title, "Info [TPrinter:ArtLoad]");
    ASSERT_EQ(p->Rows().size(), 3u);
    EXPECT_EQ(p->Rows()[2].substr(0, 14), "    3;S1    ;S");

    // Deleting all spares the test article and reads the table again.
    boxes_->Clear();
    boxes_->Answer(2);
    boxes_->Answer(1);  // the result box
    boxes_->Answer(2);  // the question of the re-read
    p->BtnDeleteAll->click();
    b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1].text, "Obrisano 2 artikala");
    EXPECT_EQ(b[2].text, "Sinhronizovati artikle sa FP-om ?");
    EXPECT_EQ(b[3].text, "U\x9F" "itano 1 artikala");
    ASSERT_EQ(p->Rows().size(), 1u);
    EXPECT_EQ(p->Rows()[0].substr(0, 6), "    1;");
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select plu from artikli"), std::vector<std::string>{"1"});

    // Deleting the selected rows: the test article is sent like any other.
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, 'H1', 0, 45.5), ('Sok', 3, 'S1', 1, 120)");
    boxes_->Answer(2);
    p->BtnSinhro->click();
    p->LstArtikli->item(0)->setSelected(true);
    p->LstArtikli->item(2)->setSelected(true);
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnDelete->click();
    b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].text, "Obrisati listu artikala iz FP-a ?");
    EXPECT_EQ(b[1].text, "Obrisano 2 artikala");
    EXPECT_EQ(b[1].title, "Info [TPrinter:ArtDelete]");
    ASSERT_EQ(p->Rows().size(), 1u);
    EXPECT_EQ(p->Rows()[0].substr(0, 5), "    2");
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select plu from artikli"), std::vector<std::string>{"2"});
}

TEST_F(PanelTest, ReportsSendTheirCommandsOnlyAfterYes) {
    Configure("Test_Test");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);

    // The simulated device stores the daily report under transaction 0.
    boxes_->Answer(2);
    p->BtnDnevni->click();
    EXPECT_EQ(boxes_->Boxes().at(0).text, "Uraditi dnevni izve\xE7taj ?");
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select trs_id, tip from izv"), std::vector<std::string>{"0|D"});

    auto dev = Fake();
    boxes_->Clear();
    boxes_->Answer(1);  // "Ne": connected, greeted, nothing sent
    p->BtnPresek->click();
    EXPECT_EQ(dev->life, (std::vector<std::string>{"Create", "Open", "Hello", "Close", "Destroy"}));
    EXPECT_TRUE(dev->calls.empty());

    p->EdtOd->SetData(Date::FromYmd(2026, 3, 1));
    p->EdtDo->SetData(Date::FromYmd(2026, 3, 15));
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnPeriodicni->click();
    boxes_->Answer(2);
    p->BtnArtikli->click();
    p->BtnOperateri->click();  // no such report: connection only, no question
    ASSERT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "Uraditi periodi\x9Fni izve\xE7taj za period 01.03.2026-15.03.2026 ?");
    ASSERT_EQ(dev->calls.size(), 2u);
    EXPECT_EQ(dev->calls[0].text, "IZR;20260301;20260315");
    EXPECT_EQ(dev->calls[0].kind, "K");
    EXPECT_EQ(dev->calls[0].trsId.Int(), 0);
    EXPECT_EQ(dev->calls[1].text, "IZA");
}

// A period that cannot be one (a day the calendar does not have, a date
// left empty, the first day after the last) is named in a box before the
// device is even made: nothing is sent or stored.
TEST_F(PanelTest, APeriodThatCannotBeAPeriodIsNamedBeforeTheDevice) {
    Configure("Test_Test");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    auto dev = Fake();
    auto typed = [](TDate* e, int d, int m, int y) {
        e->Day->setValue(d);
        e->Month->setValue(m);
        e->Year->setValue(y);
    };
    const struct {
        const char* name;
        std::function<void()> set;
        std::string text;
    } cases[] = {
        {"31.02", [&] { typed(p->EdtOd, 31, 2, 2026); p->EdtDo->SetData(Date::FromYmd(2026, 12, 15)); },
         "Po\x9F" "etni datum perioda (31.02.2026) ne postoji."},
        {"Do 30.02", [&] { p->EdtOd->SetData(Date::FromYmd(2026, 2, 1)); typed(p->EdtDo, 30, 2, 2026); },
         "Krajnji datum perioda (30.02.2026) ne postoji."},
        {"Od empty", [&] { p->EdtOd->SetData(Date()); p->EdtDo->SetData(Date::FromYmd(2026, 12, 15)); },
         "Po\x9F" "etni datum perioda nije unet."},
        {"Do empty", [&] { p->EdtOd->SetData(Date::FromYmd(2026, 12, 1)); p->EdtDo->SetData(Date()); },
         "Krajnji datum perioda nije unet."},
        {"Od after Do", [&] { p->EdtOd->SetData(Date::FromYmd(2026, 12, 16)); p->EdtDo->SetData(Date::FromYmd(2026, 12, 15)); },
         "Po\x9F" "etni datum perioda (16.12.2026) je posle krajnjeg (15.12.2026)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        boxes_->Clear();
        boxes_->Answer(2);
        p->BtnPeriodicni->click();
        ASSERT_EQ(boxes_->Boxes().size(), 1u);
        EXPECT_EQ(boxes_->Boxes()[0].text, c.text);
        EXPECT_EQ(boxes_->Boxes()[0].title, "Gre\xE7ka [TPrinter:Report]");
        EXPECT_TRUE(dev->life.empty());
        EXPECT_TRUE(dev->calls.empty());
    }
    // One day is a period.
    p->EdtOd->SetData(Date::FromYmd(2026, 12, 15));
    p->EdtDo->SetData(Date::FromYmd(2026, 12, 15));
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnPeriodicni->click();
    ASSERT_EQ(dev->calls.size(), 1u);
    EXPECT_EQ(dev->calls[0].text, "IZR;20261215;20261215");
}

TEST_F(PanelTest, RefusalsSilenceAndErrorsOfTheDevice) {
    Configure("Test_Test");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    auto dev = Fake();

    // A refused and an accepted answer; the panel is disabled while the
    // command runs.
    bool panelDisabled = false;
    dev->Step([&](const Value&, const std::string&, const std::string&) {
        RunOnUiThread([&] { panelDisabled = !p->isEnabled(); });
        return std::string("VRE;F;Nije dozvoljeno");
    });
    boxes_->Answer(2);
    p->BtnLetnje->click();
    boxes_->Answer(2);
    p->BtnZimsko->click();
    EXPECT_TRUE(panelDisabled);
    EXPECT_TRUE(p->isEnabled());
    auto b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].text, "Podesiti letnje vreme na fiskalnom \xE7tampa\x9Fu ?");
    EXPECT_EQ(b[1].text, "Letnje vreme nije pode\xE7" "eno");
    EXPECT_EQ(b[1].title, "Gre\xE7ka [TPrinter:Letnje]");
    EXPECT_EQ(b[3].text, "Zimsko vreme uspe\xE7no pode\xE7" "eno");
    EXPECT_EQ(b[3].title, "Info [TPrinter:Zimsko]");

    // Two rows selected, the device deletes one: only that row goes.  The
    // busy window stands over the main window meanwhile.
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, 'H1', 0, 45.5), ('Sok', 3, 'S1', 1, 120)");
    Close(p->BtnZatvori);
    p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    p->LstArtikli->item(0)->setSelected(true);
    p->LstArtikli->item(1)->setSelected(true);
    bool busyShown = false;
    dev->Step([&](const Value&, const std::string&, const std::string&) {
        RunOnUiThread([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (WindowClass(w) == "TBusyBox" && w->isVisible()) busyShown = !win_->isEnabled() && !p->isEnabled();
        });
        return std::string("ABR;T");
    });
    dev->Answer("ABR;F;Nema artikla");
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnDelete->click();
    EXPECT_TRUE(busyShown);
    EXPECT_TRUE(win_->isEnabled());
    EXPECT_EQ(dev->calls.at(dev->calls.size() - 2).text, "ABR;#2");
    EXPECT_EQ(boxes_->Boxes().back().text, "Obrisano 1 artikala");
    ASSERT_EQ(p->Rows().size(), 1u);
    EXPECT_EQ(p->Rows()[0].substr(0, 5), "    3");

    // No answer: the panel's box under the no-answer title, nothing sent,
    // the list untouched.
    dev->helloResult = false;
    dev->calls.clear();
    p->LstArtikli->item(0)->setSelected(true);
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnDelete->click();
    boxes_->Answer(2);
    p->BtnSinhro->click();
    b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1].text, "Ure\xD0" "aj se ne odaziva,");
    EXPECT_EQ(b[1].title, "Gre\x9F" "ka [TPrinter:ArtDelete]");
    EXPECT_EQ(b[3].title, "Gre\xE7ka [TPrinter:ArtLoad]");
    EXPECT_TRUE(dev->calls.empty());
    EXPECT_EQ(p->Rows().size(), 1u);
    EXPECT_TRUE(p->LstArtikli->isVisible());

    // An error inside the driver ends the operation with its error box; the
    // device is still closed and destroyed.
    dev->helloResult = true;
    dev->life.clear();
    dev->Throw("veza prekinuta");
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnTest->click();
    b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].text, "veza prekinuta\r\nExec ATA");
    EXPECT_EQ(b[1].title, "Gre\xE7ka [TPrinter:ArtTest]");
    EXPECT_EQ(dev->life.back(), "Destroy");

    // A model no driver offers, and one without "_".
    SetPanelDeviceMaker({});
    for (const char* model : {"Hcp_Prima", ""}) {
        SysApp()->Set("PosModel", Value(model));
        boxes_->Clear();
        boxes_->Answer(2);
        p->BtnZimsko->click();
        b = boxes_->Boxes();
        ASSERT_EQ(b.size(), 2u) << model;
        EXPECT_EQ(b[1].title, "Gre\xE7ka [TPrinter:Zimsko]") << model;
    }
}

TEST_F(PanelTest, AnAnswerShortOfTheFieldsReadEndsTheOperation) {
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, 'H1', 0, 45.5)");
    Configure("Test_Test");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    auto dev = Fake();
    const std::string before = p->Rows().at(0);

    struct Case {
        QPushButton* button;
        std::string answer, text, title;
        std::vector<std::string> rows;  // the list afterwards
    };
    const Case cases[] = {
        {p->BtnTest, "ATA", "\"ATA\"\r\nExec ATA", "Gre\xE7ka [TPrinter:ArtTest]", {before}},
        {p->BtnLetnje, "", "\"\"\r\nExec VRE;L", "Gre\xE7ka [TPrinter:Letnje]", {before}},
        // Not thinned: the row stays.
        {p->BtnDelete, "ABR", "\"ABR\"\r\nExec ABR;#2", "Gre\xE7ka [TPrinter:ArtDelete]", {before}},
        // A read that breaks off keeps the list as it was.
        {p->BtnSinhro, "ACS;T;5;A5;Pet;0;5.00\r\nACS;T;6;A6", "\"ACS;T;6;A6\"\r\nExec ACS",
         "Gre\xE7ka [TPrinter:ArtLoad]", {before}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        p->LstArtikli->item(0)->setSelected(true);
        dev->life.clear();
        dev->Answer(c.answer);
        boxes_->Clear();
        boxes_->Answer(2);
        c.button->click();
        const auto b = boxes_->Boxes();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[1].text, "Nepotpun odgovor ure\xD0" "aja: " + c.text);
        EXPECT_EQ(b[1].title, c.title);
        EXPECT_EQ(p->Rows(), c.rows);
        EXPECT_TRUE(p->LstArtikli->isVisible());
        EXPECT_TRUE(win_->isEnabled());  // no busy window left
        EXPECT_EQ(dev->life.back(), "Destroy");
    }
}

TEST_F(PanelTest, ExportOfTheArticleList) {
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb; beli', 12, 'A1', 1, 120)");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    // A folder named with "č" and "š".
    const fs::path out = home_.Home() / "izvoz \xC4\x8D\xC5\xA1";
    fs::create_directories(out);

    bool shown = false;
    boxes_->Answer(2);
    AnswerSaveDialog(QString::fromStdString((out / "artikli").string()), &shown);
    p->BtnExport->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(ReadFile(out / "artikli.csv"), "   12,A1    ,Hleb, beli                    ,1,     120.0");
    EXPECT_EQ(boxes_->Boxes().back().text, "Artikli uspe\xE7no izvezeni");
    EXPECT_EQ(boxes_->Boxes().back().title, "Obave\xE7tenje");

    // ".CSV" stays as it is; a file that cannot be written is reported.
    boxes_->Answer(2);
    AnswerSaveDialog(QString::fromStdString((out / "A.CSV").string()), &shown);
    p->BtnExport->click();
    EXPECT_TRUE(fs::exists(out / "A.CSV"));
    // A write that fails (here: the file size limit of the process) leaves
    // no file behind and is not reported as success.
    boxes_->Clear();
    boxes_->Answer(2);
    AnswerSaveDialog(QString::fromStdString((out / "B.csv").string()), &shown);
    {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 8;
        auto prevHandler = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        p->BtnExport->click();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, prevHandler);
    }
    EXPECT_EQ(boxes_->Boxes().back().title, "Gre\xE7ka [TPrinter:ArtExport]");
    EXPECT_NE(boxes_->Boxes().back().text.find("B.csv"), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "B.csv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);  // artikli.csv, A.CSV

    // A name the program cannot hold in code page 852 ("€") is refused, not
    // written under another name.
    boxes_->Clear();
    boxes_->Answer(2);
    AnswerSaveDialog(QString::fromStdString((out / "\xE2\x82\xAC.csv").string()), &shown);
    p->BtnExport->click();
    EXPECT_EQ(boxes_->Boxes().back().title, "Gre\xE7ka [TPrinter:ArtExport]");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

    // An empty list: no dialog, no word.
    Sql("delete from artikli");
    Close(p->BtnZatvori);
    p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    boxes_->Clear();
    boxes_->Answer(2);
    shown = false;
    QTimer* watch = AnswerSaveDialog("", &shown);
    p->BtnExport->click();
    EXPECT_FALSE(shown);
    delete watch;
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
}

// "Sinhronizuj" tells a device without articles from a read that failed by
// the mirror of the device's table: a whole read of an empty table empties
// it, a read that broke off leaves it.  A failed read says so and keeps the
// list; a whole one replaces it.
TEST_F(PanelTest, AFailedArticleReadKeepsTheList) {
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, 'H1', 0, 45.5)");
    Configure("Test_Test");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    const std::vector<std::string> before = p->Rows();
    ASSERT_EQ(before.size(), 1u);
    auto dev = Fake();
    const std::string failed = "Artikli nisu u\x9F" "itani iz ure\xD0" "aja; lista je ostala kakva je bila.";

    struct Case {
        const char* what;
        std::string answer;
        bool emptyMirror;
        std::string text, title;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"a walk that broke off", "ACS;F;Baza artikala prazna", false, failed, "Gre\xE7ka [TPrinter:ArtLoad]", before},
        {"a port that cannot be opened", "ACS;F;COM port se ne moze otvoriti", false,
         failed + "\r\nCOM port se ne moze otvoriti", "Gre\xE7ka [TPrinter:ArtLoad]", before},
        {"a device that holds none", "ACS;F;Baza artikala prazna", true, "U\x9F" "itano 0 artikala",
         "Info [TPrinter:ArtLoad]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.emptyMirror) Sql("delete from artikli");
        dev->Answer(c.answer);
        boxes_->Clear();
        boxes_->Answer(2);
        p->BtnSinhro->click();
        const auto b = boxes_->Boxes();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[1].text, c.text);
        EXPECT_EQ(b[1].title, c.title);
        EXPECT_EQ(p->Rows(), c.rows);
        EXPECT_TRUE(p->LstArtikli->isVisible());
        EXPECT_TRUE(win_->isEnabled());
    }
}

// The same against the real driver of a Galeb on its emulator: the device
// falls silent in the middle of the walk.  The driver tells that the link is
// broken; the panel says that the read failed, not that it read nothing.
TEST_F(PanelTest, ADeviceSilentInTheMiddleOfTheWalkLeavesTheList) {
    auto clock = std::make_shared<QuickClock>(400);
    const auto prevClock = Clock::Set(clock);
    struct Back {
        std::shared_ptr<Clock> prev;
        ~Back() { Clock::Set(prev); }
    } back{prevClock};
    emu::framed::Device device(emu::framed::Fp550());
    for (int plu = 2; plu <= 4; ++plu)
        device.AddArticle({plu, emu::framed::kTaxLetters[1], 100 * plu, "Artikal " + std::to_string(plu)});
    emu::Bench bench(device);
    WriteFile(home_.Home() / "Postavka.cfg",
              "Galeb_Fp550;OEM;LAT;NAZIV;" + bench.SlavePath() + ";19200;TERVAN;" + home_.Exchange().string() + ";55");
    PostavkaApply(PostavkaFile(home_.Home().string()), *SysApp());
    Sql("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, 'H1', 0, 45.5)");
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    const std::vector<std::string> before = p->Rows();

    device.UnplugAt(107, 2);  // the second article is asked for and never answered
    boxes_->Answer(2);
    p->BtnSinhro->click();
    auto b = boxes_->Boxes();
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[b.size() - 2].text.rfind("(31) ", 0), 0u) << b[b.size() - 2].text;  // the device does not answer
    EXPECT_EQ(b.back().title, "Gre\xE7ka [TPrinter:ArtLoad]");
    EXPECT_EQ(b.back().text.rfind("Artikli nisu u\x9F" "itani", 0), 0u) << b.back().text;
    EXPECT_EQ(p->Rows(), before);
    EXPECT_EQ(Rows(home_.Home() / "Tervan.db", "select plu from artikli"), std::vector<std::string>{"2"});

    // Plugged in again, the whole table is read.
    device.Plug();
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnSinhro->click();
    b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].text, "U\x9F" "itano 3 artikala");
    EXPECT_EQ(p->Rows().size(), 3u);
}

// After every operation the keys are back on the control that started it,
// not lost (the panel was disabled, the busy window and the boxes took
// them) and not on the panel's first control, where the next key would
// change a setting.
TEST_F(PanelTest, TheKeysComeBackToTheControlThatStartedTheWork) {
    Configure("Test_Test");
    QApplication::setActiveWindow(win_.get());
    auto keysOn = [&](QWidget* expected) {
        QApplication::setActiveWindow(win_.get());
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == expected; }, 2000);
    };
    QTest::mouseClick(win_->BtnPrinter, Qt::LeftButton);
    TPrinter* p = PanelOf<TPrinter>(win_.get());
    ASSERT_NE(p, nullptr);
    // The main window's buttons are disabled: the keys are in the panel.
    EXPECT_TRUE(keysOn(p->FirstControl()));
    EXPECT_EQ(p->FirstControl(), p->BtnDnevni);

    // An X report on the simulated device, the article read under the busy
    // window, the test article; a question answered "Ne".
    for (QPushButton* b : {p->BtnPresek, p->BtnSinhro, p->BtnTest, p->BtnZimsko}) {
        SCOPED_TRACE(b->text().toStdString());
        boxes_->Answer(b == p->BtnZimsko ? 1 : 2);
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_TRUE(keysOn(b));
    }
    // Esc in a box of the window: the box of the X report's question, asked
    // while the device is open.
    {
        ScopedWindowBoxes windowBoxes;
        WhenModal([](QWidget* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape); });
        QTest::mouseClick(p->BtnPresek, Qt::LeftButton);
        EXPECT_TRUE(keysOn(p->BtnPresek));
    }
    // Closed, the panel gives the keys back to the button that opened it.
    QTest::mouseClick(p->BtnZatvori, Qt::LeftButton);
    Settle();
    EXPECT_TRUE(keysOn(win_->BtnPrinter));

    // "Test veze" in the settings panel.
    QTest::mouseClick(win_->BtnPostavka, Qt::LeftButton);
    TPostavka* s = PanelOf<TPostavka>(win_.get());
    ASSERT_NE(s, nullptr);
    QTest::mouseClick(s->BtnVeza, Qt::LeftButton);
    EXPECT_EQ(boxes_->Boxes().back().text, "Test veze uspesno izveden");
    EXPECT_TRUE(keysOn(s->BtnVeza));
}

// Without "Postavka.cfg" no device can be made: the operation's box says
// which file the program needs and where, below the error itself.
TEST_F(PanelTest, WithoutTheSettingsFileTheBoxNamesIt) {
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    boxes_->Answer(2);
    p->BtnLetnje->click();
    const auto b = boxes_->Boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].title, "Gre\xE7ka [TPrinter:Letnje]");
    const std::string file = (home_.Home() / "Postavka.cfg").string();
    EXPECT_NE(b[1].text.find("\r\nNema fajla pode\xE7" "avanja " + file + "\r\n"), std::string::npos) << b[1].text;
    // With the file, the error is the driver's alone.
    Configure("Hcp_Prima");
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnLetnje->click();
    EXPECT_EQ(boxes_->Boxes().at(1).text.find("Postavka.cfg"), std::string::npos);
}

namespace {

// Boxes to the recorder, and the notices on screen as the window shows them.
class NoticesOnScreen : public MessageSink {
public:
    explicit NoticesOnScreen(Recorder& rec) : rec_(rec) {}
    int Show(const Box& box) override {
        const int answer = rec_.Show(box);
        if (!box.wait) window_.Show(box);
        return answer;
    }
    void Withdraw(uint64_t notice) override {
        rec_.Withdraw(notice);
        window_.Withdraw(notice);
    }
    void WithdrawAll() override { window_.WithdrawAll(); }

private:
    Recorder& rec_;
    WindowBoxes window_;
};

// For one test: a quick program clock, the log caught, and the boxes to the
// recorder with the notices on screen; what was there is put back at its end.
class NoticeScene {
public:
    explicit NoticeScene(Recorder& boxes)
        : prevClock_(Clock::Set(std::make_shared<QuickClock>(400))),
          prevSink_(SetMessageSink(std::make_shared<NoticesOnScreen>(boxes))) {
        SetLogCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> l(mutex_);
            log_.push_back(line);
        });
    }
    ~NoticeScene() {
        SetMessageSink(prevSink_);
        SetLogCapture(nullptr);
        Clock::Set(prevClock_);
    }
    // How many log lines hold `part`.
    long Logged(const std::string& part) {
        std::lock_guard<std::mutex> l(mutex_);
        return std::count_if(log_.begin(), log_.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
    }

private:
    std::shared_ptr<Clock> prevClock_;
    std::shared_ptr<MessageSink> prevSink_;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

// The port-fault notice on screen, nullptr when there is none.
TAlert* PortNotice() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = dynamic_cast<TAlert*>(w); a && a->isVisible() && a->bNotice) return a;
    return nullptr;
}

}  // namespace

// A USB adapter pulled under a Galeb: the notice of the port fault stands
// while the port is away and closes by itself once the port opens again,
// both for the one device object supervision keeps and for the panels,
// which make one per operation; the log says why it closed.
TEST_F(PanelTest, ThePortFaultNoticeClosesWhenThePortIsBack) {
    NoticeScene scene(*boxes_);
    const std::string closing = "obave\xE7" "tenje o gre\xE7" "ci porta se zatvara";
    emu::framed::Device device(emu::framed::Fp550());
    emu::Bench bench(device);
    auto portBack = [&] {
        device.PutAdapterBack();
        return QTest::qWaitFor([&] { return fs::exists(bench.PortPath()); }, 3000);
    };
    // The bench takes the port away on its own thread.
    auto portAway = [&] {
        device.PullAdapter();
        return QTest::qWaitFor([&] { return !fs::exists(bench.PortPath()); }, 3000);
    };

    // The device supervision keeps: its request fails at once while the
    // port is away, the next one after the port is back goes through.
    DriverRef dev = Drivers().Create("Galeb_Fp550", Value(bench.PortPath()), Value(19200), Value(false), Value("NAZIV"));
    dev->Create();
    ASSERT_TRUE(dev->Open());
    ASSERT_TRUE(portAway());
    EXPECT_EQ(dev->Exec(Value(0), "K", "FTS").rfind("FTS;F;", 0), 0u);
    ASSERT_TRUE(QTest::qWaitFor([] { return PortNotice() != nullptr; }, 3000));
    QPointer<TAlert> notice(PortNotice());
    EXPECT_EQ(scene.Logged(closing), 0);
    ASSERT_TRUE(portBack());
    dev->Exec(Value(0), "K", "FTS");
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 3000));
    EXPECT_EQ(scene.Logged("Serijski port ponovo otvoren"), 1);
    EXPECT_EQ(scene.Logged(closing), 1);
    dev->Close();
    dev->Destroy();
    dev.reset();

    // The panel: one operation finds the port away (the driver's notice),
    // the next one opens it.
    WriteFile(home_.Home() / "Postavka.cfg",
              "Galeb_Fp550;OEM;LAT;NAZIV;" + bench.PortPath() + ";19200;TERVAN;" + home_.Exchange().string() + ";55");
    PostavkaApply(PostavkaFile(home_.Home().string()), *SysApp());
    TPrinter* p = OpenPrinter();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(portAway());
    boxes_->Answer(2);
    p->BtnLetnje->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return PortNotice() != nullptr; }, 3000));
    notice = PortNotice();
    ASSERT_TRUE(portBack());
    boxes_->Clear();
    boxes_->Answer(2);
    p->BtnLetnje->click();
    EXPECT_EQ(boxes_->Boxes().back().text, "Letnje vreme uspe\xE7no pode\xE7" "eno");
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 3000));
    EXPECT_EQ(scene.Logged(closing), 2);
    EXPECT_EQ(PortNotice(), nullptr);
}

// The port away when "Test veze" runs: its notice stands while the port is
// away, through closing the settings panel and opening the device panel,
// and closes by itself once the port is there again, nothing having opened
// it; the log says why it closed.
TEST_F(PanelTest, ThePortFaultNoticeClosesOnceThePortIsThereAgainWhateverRuns) {
    NoticeScene scene(*boxes_);
    emu::framed::Device device(emu::framed::Fp550());
    emu::Bench bench(device);
    device.PullAdapter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(bench.PortPath()); }, 3000));

    TPostavka* s = OpenSettings();
    ASSERT_NE(s, nullptr);
    s->LstModel->SetData(Value("Galeb_Fp550"));
    s->LstPort->setEditText(QString::fromStdString(bench.PortPath()));
    s->LstSpeed->SetData(Value("19200"));
    s->BtnVeza->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return PortNotice() != nullptr; }, 3000));
    QPointer<TAlert> notice(PortNotice());
    Close(s->BtnZatvori);
    ASSERT_NE(OpenPrinter(), nullptr);
    // Still away: the notice still stands, well past its looks at the port.
    QTest::qWait(1200);
    EXPECT_FALSE(notice.isNull());

    device.PutAdapterBack();
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 5000));
    EXPECT_GT(scene.Logged("ponovo prisutan"), 0);
}

// A device error of a panel's operation that the window shows as a notice
// (a port that cannot be used does not hold the work: "Test veze" on a
// missing port, "Presek stanja" on a bad one) takes the keys once the
// operation is over, so that Enter or Esc closes it, also where the
// desktop left the keys in the main window: the key does not start the
// operation again.  Then the keys are back on the button.
TEST_F(PanelTest, TheNoticeOfAnOperationTakesTheKeysAndTheKeyDoesNotRunItAgain) {
    NoticeScene scene(*boxes_);
    WriteFile(home_.Home() / "Postavka.cfg", "Galeb_Fp550;OEM;LAT;NAZIV;" + (home_.Home() / "nema-porta").string() +
                                                 ";19200;TERVAN;" + home_.Exchange().string() + ";55");
    PostavkaApply(PostavkaFile(home_.Home().string()), *SysApp());
    const auto notices = [&] {
        const auto b = boxes_->Boxes();
        return std::count_if(b.begin(), b.end(), [](const Box& box) { return !box.wait; });
    };
    const struct {
        const char* name;
        bool printer;
        Qt::Key key;
        bool keysLeftInTheWindow;
    } cases[] = {
        {"Test veze, Enter on the notice", false, Qt::Key_Return, false},
        {"Test veze, Esc on the notice", false, Qt::Key_Escape, false},
        {"Test veze, Enter left in the window", false, Qt::Key_Return, true},
        {"Presek stanja, Enter on the notice", true, Qt::Key_Return, false},
        {"Presek stanja, Esc left in the window", true, Qt::Key_Escape, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(win_.get());
        TPanel* panel = nullptr;
        QPushButton* button = nullptr;
        QPushButton* zatvori = nullptr;
        if (c.printer) {
            TPrinter* p = OpenPrinter();
            ASSERT_NE(p, nullptr);
            panel = p;
            button = p->BtnPresek;
            zatvori = p->BtnZatvori;
            boxes_->Answer(2);  // the question before the report
        } else {
            TPostavka* s = OpenSettings();
            ASSERT_NE(s, nullptr);
            panel = s;
            button = s->BtnVeza;
            zatvori = s->BtnZatvori;
        }
        const auto before = notices();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([] { return PortNotice() != nullptr; }, 3000));
        QPointer<TAlert> notice(PortNotice());
        EXPECT_EQ(notices(), before + 1);
        if (c.keysLeftInTheWindow) {
            QTest::keyClick(button, c.key);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return notice && QApplication::focusWidget() == notice->aPushBtn.at(0); },
                                        2000));
            QTest::keyClick(QApplication::focusWidget(), c.key);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 2000));
        QTest::qWait(50);
        EXPECT_EQ(notices(), before + 1);  // the operation did not run again
        EXPECT_EQ(win_->focusWidget(), button);
        EXPECT_TRUE(panel->isVisible());
        Close(zatvori);
        if (!c.printer) {
            ASSERT_EQ(PanelOf<TPostavka>(win_.get()), nullptr);
        }
    }
}

// Closing the settings panel refuses values no run could use, naming the
// field (its caption), which then has the keys: nothing is written, the
// start with the session is left as it was, and the panel stays.  Esc
// closes the panel as "Zatvori" does; a save clears the fault the start
// found in the file.
TEST_F(PanelTest, SavingRefusesWhatNoRunCouldUseAndEscClosesAsZatvori) {
    const std::string saved = "Test_Test;ANSI;LAT;NAZIV;0;1200;TERVAN;/srv/r;55";
    const struct {
        const char* name;
        std::string file;  // what the file holds when the panel opens
        std::function<void(TPostavka*)> change;
        std::string says;  // the start of the refusal
        std::function<QWidget*(TPostavka*)> field;
    } cases[] = {
        {"an empty exchange folder", saved, [](TPostavka* p) { p->EdtPath->setText("   "); },
         "Lokacija razmene: upi\xE7" "ite folder razmene", [](TPostavka* p) -> QWidget* { return p->EdtPath; }},
        {"a folder with a tab in it", saved, [](TPostavka* p) { p->EdtPath->setText("/srv/\tr"); },
         "Lokacija razmene: folder ne sme da sadr\xA7i znak \";\"", [](TPostavka* p) -> QWidget* { return p->EdtPath; }},
        {"a speed from the file none of the list's", "Galeb_Fp550;ANSI;LAT;NAZIV;0;12345;TERVAN;/srv/r;55", {},
         "Brzina komunikacije: \"12345\" nije brzina sa spiska", [](TPostavka* p) -> QWidget* { return p->LstSpeed; }},
        {"an exchange format from the file none of the list's", "Test_Test;ANSI;LAT;NAZIV;0;1200;FOO;/srv/r;55", {},
         "Format: \"FOO\" nije format sa spiska", [](TPostavka* p) -> QWidget* { return p->LstFormat; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(home_.Home() / "Postavka.cfg", c.file);
        TPostavka* p = OpenSettings();
        ASSERT_NE(p, nullptr);
        if (c.change) c.change(p);
        p->ChkAutoStart->setChecked(true);
        SetSettingsFault("Fajl pode\xE7" "avanja ...");
        for (const bool esc : {false, true}) {
            boxes_->Clear();
            if (esc)
                QTest::keyClick(p->LstModel, Qt::Key_Escape);
            else
                Close(p->BtnZatvori);
            Settle();
            ASSERT_EQ(PanelOf<TPostavka>(win_.get()), p);
            ASSERT_EQ(boxes_->Boxes().size(), 1u);
            EXPECT_EQ(boxes_->Boxes()[0].title, "Upozorenje");
            EXPECT_EQ(boxes_->Boxes()[0].text.rfind(c.says, 0), 0u) << boxes_->Boxes()[0].text;
            EXPECT_EQ(win_->focusWidget(), c.field(p));
            EXPECT_EQ(ReadFile(home_.Home() / "Postavka.cfg"), c.file);
            EXPECT_EQ(REGREADENTRY(Value(kRun), Value("Tervan")).Str(), "");
            EXPECT_FALSE(SettingsFault().empty());
        }
        // Put right, Esc saves and closes.
        p->LstModel->SetData(Value("Test_Test"));
        p->EdtPath->setText("/srv/r");
        p->LstSpeed->SetData(Value("1200"));
        p->LstFormat->SetData(Value("TERVAN"));
        p->ChkAutoStart->setChecked(false);
        boxes_->Clear();
        QTest::keyClick(p->EdtPath, Qt::Key_Escape);
        Settle();
        EXPECT_EQ(PanelOf<TPostavka>(win_.get()), nullptr);
        EXPECT_EQ(ReadFile(home_.Home() / "Postavka.cfg"), saved);
        EXPECT_TRUE(SettingsFault().empty());
    }
    // The simulated device uses no speed: the file's is kept.
    WriteFile(home_.Home() / "Postavka.cfg", "Test_Test;ANSI;LAT;NAZIV;0;12345;TERVAN;/srv/r;55");
    TPostavka* p = OpenSettings();
    ASSERT_NE(p, nullptr);
    boxes_->Clear();
    Close(p->BtnZatvori);
    EXPECT_EQ(PanelOf<TPostavka>(win_.get()), nullptr);
    EXPECT_TRUE(boxes_->Boxes().empty());
    EXPECT_EQ(ReadFile(home_.Home() / "Postavka.cfg"), "Test_Test;ANSI;LAT;NAZIV;0;12345;TERVAN;/srv/r;55");
}
