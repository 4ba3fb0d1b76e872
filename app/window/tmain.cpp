#include "app/window/tmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QPainter>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cctype>
#include <sstream>

#include "app/config.h"
#include "app/startup.h"
#include "app/window/panel.h"
#include "app/window/tpostavka.h"
#include "app/window/tprinter.h"
#include "base/log.h"
#include "base/message.h"
#include "base/stop.h"
#include "core/process.h"
#include "ui/alert.h"
#include "ui/boxes.h"
#include "ui/layer.h"
#include "ui/winapi.h"

namespace tervan {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

QPushButton* MakeButton(QWidget* parent, const char* caption, int y) {
    auto* b = new QPushButton(FromOem(caption), parent);
    b->setFont(FontFromName("12.MS Sans Serif"));
    b->setFocusPolicy(Qt::StrongFocus);
    PlaceLowerLeft(b, 4, y, 140, 60);
    FitCaption(b);
    PressOnEnter(b);
    return b;
}

// Model names are compared without regard to case, as the driver loader
// and the settings panel compare them.
bool HasWord(const char* words, const std::string& model) {
    const auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::istringstream in(words);
    std::string w;
    while (in >> w)
        if (upper(w) == upper(model)) return true;
    return false;
}

}  // namespace

std::string MainTitle() {
    Value ident = SysApp()->Get("Ident");
    return ident.At(2).Str() + " Verzija:" + ident.At(3).Str();
}

int PictureOfModel(const std::string& model) {
    if (HasWord("Galeb_Fp550 Galeb_Gp100 Galeb_Gp350 Galeb_Gp550", model)) return 11;
    if (HasWord("IntRaster_Dp25 IntRaster_Fp600", model)) return 12;
    if (HasWord("Telefonia_Bingo Telefonia_Termal", model)) return 13;
    if (HasWord("Hcp_Flexi Hcp_P2DS Hcp_Secunda Hcp_Prima", model)) return 14;
    return 10;
}

TMain* MainWindow() {
    Value app = SysApp()->Get("App");
    if (!app.IsNumber()) return nullptr;
    return dynamic_cast<TMain*>(WindowFromHandle(app.Int()));
}

void DRIVERBITMAP(bool configure) {
    if (TMain* w = MainWindow()) w->SetPicture(PictureOfModel(SysApp()->Get("PosModel").Str()), configure);
}

TMain::TMain(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                                                    Qt::MSWindowsFixedSizeDialogHint) {
    SetWindowClass(this, "TMain");
    setWindowTitle(FromOem(MainTitle()));
    QPixmap icon;
    icon.loadFromData(ProgramResource("ICO", 100));
    setWindowIcon(QIcon(icon));
    // The window is placed by its drawing area, whatever frame the window
    // manager gives it; MAIN centres it afterwards.
    setFixedSize(kWidth, kHeight);
    move(274, 134);
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetPicture(10, false);
    BtnStart = MakeButton(this, "START", 384);
    BtnPostavka = MakeButton(this, "Postavka", 200);
    BtnPrinter = MakeButton(this, "Printer", 128);
    BtnIzlaz = MakeButton(this, "Izlaz", 4);
    QObject::connect(BtnStart, &QPushButton::clicked, this, [this] { Nadzor(); });
    QObject::connect(BtnPostavka, &QPushButton::clicked, this, [this] { Postavka(); });
    QObject::connect(BtnPrinter, &QPushButton::clicked, this, [this] { Printer(); });
    QObject::connect(BtnIzlaz, &QPushButton::clicked, this, [this] { Izlaz(); });
}

void TMain::Nadzor() {
    if (State) {
        BtnStart->setText(FromOem("START"));
        BtnPostavka->setEnabled(true);
        BtnPrinter->setEnabled(true);
        BtnIzlaz->setEnabled(true);
        State = false;
        return;
    }
    BtnStart->setText(FromOem("STOP"));
    BtnPostavka->setEnabled(false);
    BtnPrinter->setEnabled(false);
    BtnIzlaz->setEnabled(false);
    State = true;
    showMinimized();
}

void TMain::Postavka() { new TPostavka(this); }

void TMain::Printer() { new TPrinter(this); }

void TMain::Izlaz() {
    if (State) return;
    if (YesNo("Izlaz iz programa ?", kPaznja) == 2) modalResult_ = 2;
}

void TMain::Quit() {
    if (State) Nadzor();
    modalResult_ = 2;
}

void TMain::Stop() {
    if (State) Nadzor();
}

namespace {

// Notes whether an event other than a timer's came while it is installed:
// input, window, paint and socket events count; timers (ours, the busy
// window's, a test's) do not, so a ticking timer never holds the scans off.
class EventWatch : public QObject {
public:
    bool came = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Timer) came = true;
        return false;
    }
};

}  // namespace

bool TMain::WaitEvent(Millis limit) {
    // The event loop turns until an event comes or the limit is over; our
    // own timer makes sure the wait ends within the limit.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    EventWatch watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    timer.start(static_cast<int>(limit.count()));
    while (!watch.came && !timedOut && State) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::instance()->removeEventFilter(&watch);
    return watch.came || !timedOut;
}

bool TMain::Pause(Millis limit) {
    // Supervision works on the user-interface thread; any other thread
    // only sleeps.
    if (QThread::currentThread() != thread()) {
        Clock::Get().Sleep(limit);
        return State;
    }
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    timer.start(static_cast<int>(limit.count()));
    while (!timedOut && State && !StopRequested()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return State;
}

void TMain::SetPicture(int number, bool redraw) {
    picture_ = number;
    QPixmap p;
    p.loadFromData(ProgramResource("BMP", number));
    background_ = p;
    if (redraw) update();
}

void TMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (background_.isNull())
        p.fillRect(rect(), PaletteColor(0));
    else
        p.drawPixmap(rect(), background_);
}

void TMain::closeEvent(QCloseEvent* e) {
    // The close box, the system menu and Alt+F4 ask the exit question; the
    // window itself goes only when the event loop ends.
    e->ignore();
    Izlaz();
}

int WindowLoop(bool supervise, SignalHost* host, ExchangeRoad& road) {
    TMain win;
    SysApp()->Set("App", Value(WindowHandle(&win)));
    DRIVERBITMAP(false);
    // Centred on the desktop, shown, and the application window: boxes and
    // the busy window belong to it from now on.
    const QSize desk = DesktopSize();
    win.move((desk.width() - win.width()) / 2, (desk.height() - win.height()) / 2);
    win.show();
    win.activateWindow();
    SetAppWindow(&win);
    ScopedWindowBoxes boxes;
    const int64_t alpha = SysApp()->Get("Alpha").Int();
    if (alpha < 255) APISETLAYEREDWINDOWATTRIBUTES(WindowHandle(&win), alpha);
    win.BtnStart->setFocus();
    // A notice of the start (a new database) takes the keys as a box does:
    // Enter or Esc closes it rather than pressing START.  They come back
    // to START once it is closed.
    if (TAlert* notice = NoticeAfter(0)) {
        QObject::connect(notice, &QDialog::finished, win.BtnStart, [&win] {
            if (win.BtnStart->isEnabled()) win.BtnStart->setFocus();
        });
        NoticeTakesKeys(notice, &win);
    }
    if (supervise) QTimer::singleShot(0, win.BtnStart, &QPushButton::click);

    // SIGTERM and SIGINT end the program as they do without a window: the
    // file in hand is finished, then the device is closed.
    std::unique_ptr<QSocketNotifier> signalWatch;
    if (host && host->Fd() >= 0) {
        signalWatch = std::make_unique<QSocketNotifier>(host->Fd(), QSocketNotifier::Read);
        QObject::connect(signalWatch.get(), &QSocketNotifier::activated, [host, &win] {
            host->WaitEvent(Millis(0));
            if (host->Signal() != 0) win.Quit();
        });
    }

    while (win.ModalResult() != 2) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (win.State) {
            SupervisionSetup setup = ConfiguredSupervision(road);
            // A device that cannot be made for want of the settings file
            // says which file, in the box of the window too.
            setup.makeDevice = [make = setup.makeDevice] {
                return MakeNamingPostavka(make, SysApp()->Get("Path").Str());
            };
            LogLine("Nadzor: model " + BlankControls(setup.model) + ", format " + BlankControls(setup.format) +
                    ", folder " + BlankControls(setup.exchangeFolder, 256));
            // Stopped: a port fault told meanwhile no longer concerns anyone.
            const SupervisionEnd end = NADZOR(win, setup);
            if (end == SupervisionEnd::Stopped) WithdrawNotices();
            // A run that did not start or broke off: the window that START
            // minimised comes back, with the keys on START.
            if (end != SupervisionEnd::Stopped && win.isMinimized()) {
                win.showNormal();
                win.activateWindow();
                win.BtnStart->setFocus(Qt::OtherFocusReason);
            }
            LogLine("Nadzor zavr\xE7" "en.");
        }
    }
    signalWatch.reset();
    SetAppWindow(nullptr);
    SysApp()->Set("App", Value());
    return 0;
}

namespace {

// Qt keeps the arguments for the application's life; the program's own
// arguments ("/S") are not Qt's to read.
int g_argc = 1;
char g_name[] = "Tervan";
char* g_argv[] = {g_name, nullptr};

}  // namespace

// Never a desktop's own file dialog: it would read the files of the folder
// it lists (the database among them) to tell their types.
WindowToolkit::WindowToolkit()
    : app_((QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs), std::make_unique<QApplication>(g_argc, g_argv))),
      boxes_(std::make_unique<ScopedWindowBoxes>()) {}

WindowToolkit::~WindowToolkit() = default;

int RunMainWindow(bool supervise, SignalHost& host, ExchangeRoad& road) {
    if (QCoreApplication::instance()) return WindowLoop(supervise, &host, road);
    WindowToolkit toolkit;
    return WindowLoop(supervise, &host, road);
}

}  // namespace tervan
