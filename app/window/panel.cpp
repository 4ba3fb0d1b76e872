#include "app/window/panel.h"

#include <QApplication>
#include <QKeyEvent>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/config.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/message.h"
#include "core/process.h"
#include "drivers/common/loader.h"
#include "ui/alert.h"
#include "ui/busybox.h"

namespace tervan {

const char* const kPaznja = "Pa\xA7nja";
const char* const kNoAnswer = "Ure\xD0" "aj se ne odaziva,";

namespace {

std::mutex g_makerMutex;
DeviceMaker g_maker;

DriverRef MakeDevice(const DeviceSettings& s) {
    DeviceMaker maker;
    {
        std::lock_guard<std::mutex> l(g_makerMutex);
        maker = g_maker;
    }
    const auto make = [&] {
        if (maker) return maker(s);
        return Drivers().Create(s.model, s.port, s.speed, Value(s.cyrillic), Value(s.naziv));
    };
    // No model, for want of the settings file: the error says which file.
    if (s.model.empty()) return MakeNamingPostavka(make, SysApp()->Get("Path").Str());
    return make();
}

// While a notice of a panel's operation is up, the keys that close it
// (Esc, Enter) reach it also where the desktop left them in the main
// window: they never start the operation again meanwhile.
class NoticeKeys : public QObject {
public:
    NoticeKeys(TAlert* notice, QWidget* window) : QObject(notice), notice_(notice), window_(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || notice_->aPushBtn.empty()) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (!w || w->window() != window_ || (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter))
            return false;
        return notice_->KeyHandler(key == Qt::Key_Escape ? 27 : 13, notice_->aPushBtn.front());
    }

private:
    TAlert* notice_;
    QWidget* window_;
};

// Whether a control can take the keys now: a tab stop, enabled, on screen.
bool TakesKeys(const QWidget* w) {
    return w && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible();
}

}  // namespace

void NoticeTakesKeys(TAlert* notice, QWidget* window) {
    if (!notice) return;
    new NoticeKeys(notice, window);
    KeysToNotice(notice);
}

DeviceSettings ConfiguredDevice() {
    auto app = SysApp();
    return {app->Get("PosModel").Str(), app->Get("PosPort"), app->Get("PosSpeed"),
            app->Get("PosICSet").Str() == "CYR", app->Get("PosNaziv").Str()};
}

void SetPanelDeviceMaker(DeviceMaker maker) {
    std::lock_guard<std::mutex> l(g_makerMutex);
    g_maker = std::move(maker);
}

void EnableButtons(QWidget* parent, bool enabled) {
    if (!parent) return;
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && Upper(WindowClass(w)) == "QPUSHBUTTON") w->setEnabled(enabled);
    }
}

// ---- TPanel -------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QFrame(parent), opener_(parent ? parent->window()->focusWidget() : nullptr) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    setPalette(QPalette(PaletteColor(0)));
    PlaceLowerLeft(this, 156, 4, 476, 440);
}

void TPanel::RunWork(const std::function<void()>& work) {
    working_ = true;
    setEnabled(false);
    try {
        RunOffThread(work);
    } catch (...) {
        setEnabled(true);
        working_ = false;
        throw;
    }
    setEnabled(true);
    working_ = false;
}

QWidget* TPanel::FirstControl() const {
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && TakesKeys(w)) return w;
    return nullptr;
}

void TPanel::ReturnFocus(QWidget* control) {
    if (!isVisible()) return;
    QWidget* to = TakesKeys(control) && isAncestorOf(control) ? control : FirstControl();
    if (!to) return;
    // The keys come back to the window the operator works in, which the
    // boxes and the busy window took them from; an operator who went over
    // to another program meanwhile finds them there when he comes back.
    if (QApplication::activeWindow() && !window()->isMinimized()) window()->activateWindow();
    to->setFocus(Qt::OtherFocusReason);
}

void TPanel::Dismiss() {
    QWidget* main = parentWidget();
    EnableButtons(main, true);
    hide();
    if (TakesKeys(opener_) && opener_ != this && !isAncestorOf(opener_)) opener_->setFocus(Qt::OtherFocusReason);
    deleteLater();
}

QFrame* TPanel::Frame(QWidget* parent, double x, double y, double w, double h) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::Box);
    f->setFrameShadow(QFrame::Plain);
    PlaceLowerLeft(f, x, y, w, h);
    return f;
}

QLabel* TPanel::Heading(QWidget* frame, const char* text, double y) {
    auto* l = new QLabel(FromOem(text), frame);
    l->setFont(FontFromName("10.MS Sans Serif Bold"));
    l->setAutoFillBackground(true);
    l->setPalette(QPalette(PaletteColor(15)));
    l->setAlignment(Qt::AlignCenter);
    PlaceLowerLeft(l, 0, y, frame->width(), 20);
    return l;
}

QLabel* TPanel::Label(QWidget* parent, const char* text, double x, double y, double w, double h,
                      const char* font) {
    auto* l = new QLabel(FromOem(text), parent);
    l->setFont(FontFromName(font));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PlaceLowerLeft(l, x, y, w, h);
    return l;
}

QPushButton* TPanel::Button(QWidget* parent, const char* caption, double x, double y, double w, double h,
                            const char* font, std::function<void()> action) {
    auto* b = new QPushButton(FromOem(caption), parent);
    b->setFont(FontFromName(font));
    b->setFocusPolicy(Qt::StrongFocus);
    PlaceLowerLeft(b, x, y, w, h);
    FitCaption(b);
    PressOnEnter(b);
    QObject::connect(b, &QPushButton::clicked, this, [this, b, action = std::move(action)] {
        if (working_) return;
        // The panel may be gone when the action has ended ("Zatvori").
        QPointer<TPanel> self(this);
        QPointer<QWidget> started(b);
        const uint64_t before = LatestNotice();
        // The operations trap their own errors; anything else is shown here
        // rather than let through the window's event loop.
        try {
            action();
        } catch (...) {
            const std::string what = Describe(std::current_exception());
            LogLine("[Gre\xE7ka] " + what);
            Alert(what, "Gre\xE7ka");
        }
        if (!self) return;
        if (self->keysAfter_) {
            started = self->keysAfter_;
            self->keysAfter_ = nullptr;
        }
        // A notice the operation put up (a port that cannot be used: it does
        // not hold the work) takes the keys, so that Enter or Esc closes it
        // instead of starting the operation again; then they come back.
        if (TAlert* notice = NoticeAfter(before)) {
            QObject::connect(notice, &QDialog::finished, self, [self, started] {
                if (self) self->ReturnFocus(started);
            });
            NoticeTakesKeys(notice, self->window());
            return;
        }
        self->ReturnFocus(started);
    });
    return b;
}

// ---- DeviceSession ----------------------------------------------------------

DeviceSession::DeviceSession(QWidget* owner, std::string noAnswerTitle, std::string errorTitle)
    : owner_(owner), noAnswerTitle_(std::move(noAnswerTitle)), errorTitle_(std::move(errorTitle)) {}

DeviceSession::~DeviceSession() {
    // Made and dropped on the user-interface thread.
    if (busy_) busy_->Destroy();
}

void DeviceSession::Ui(const std::function<void()>& fn) {
    if (!RunOnUiThread(fn)) fn();
}

DeviceSession::Result DeviceSession::Run(const DeviceSettings& settings,
                                         const std::function<void(DeviceSession&)>& work) {
    try {
        step_ = "Kreiranje objekta ure\xD0" "aja za model \"" + settings.model + "\"";
        device_ = MakeDevice(settings);
        if (!device_) throw std::runtime_error("Fabrika modela nije vratila objekat ure\xD0" "aja");
        step_ = "Create";
        device_->Create();
        step_ = "Open";
        if (!device_->Open()) {
            // The driver has shown its own box.
            Release();
            return Result::NotOpened;
        }
        open_ = true;
        step_ = "Hello";
        if (!device_->Hello()) {
            if (!noAnswerTitle_.empty()) Alert(kNoAnswer, noAnswerTitle_);
            Release();
            return Result::NoAnswer;
        }
        work(*this);
        EndBusy();
        Release();
        return Result::Done;
    } catch (...) {
        const std::string what = Describe(std::current_exception());
        LogLine("[" + errorTitle_ + "] " + what + " / " + step_);
        EndBusy();
        Alert(what + "\r\n" + step_, errorTitle_);
        try {
            Release();
        } catch (...) {
            LogLine("[" + errorTitle_ + "] " + Describe(std::current_exception()) + " / Close/Destroy");
        }
        return Result::Failed;
    }
}

std::string DeviceSession::Command(const std::string& text) {
    step_ = "Exec " + text;
    return device_->Exec(Value(0), "K", text);
}

void DeviceSession::Busy(const std::string& text) {
    Ui([&] {
        if (!busy_) {
            busy_ = std::make_unique<TBusyBox>(nullptr, owner_);
            busy_->Create();
        }
        busy_->Show(text);
    });
}

void DeviceSession::EndBusy() {
    Ui([&] {
        if (busy_) busy_->Destroy();
        busy_.reset();
    });
}

void DeviceSession::Release() {
    if (!device_) return;
    DriverRef device = std::move(device_);
    std::exception_ptr failure;
    if (open_) {
        open_ = false;
        step_ = "Close";
        try {
            device->Close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    step_ = "Destroy";
    device->Destroy();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tervan
