/*
 * Joins the program's own conventions to Qt: code page text, positions counted from the lower left
 * corner, colour numbers, font names, window owners and numeric window handles. The conversions
 * keep no state. The application window, the busy windows and the handles are remembered in
 * file-level variables through QPointer, which turns null when a widget is destroyed, so lookups
 * do not return a dead window. These variables have no lock and belong to the user-interface
 * thread; other threads get there through RunOnUiThread.
 */
#include "ui/layer.h"

#include <vector>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <unordered_map>

#include "base/codepage.h"
#include "base/stop.h"

namespace tervan {

namespace {

QString FromPage(const std::string& text, CodePage cp) {
    std::u32string points = ToCodePoints(text, cp);
    return QString::fromUcs4(points.data(), static_cast<qsizetype>(points.size()));
}

std::string ToPage(const QString& text, CodePage cp) {
    QList<uint> ucs = text.toUcs4();
    std::u32string points(ucs.begin(), ucs.end());
    return FromCodePoints(points, cp);
}

int Px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

QString FromOem(const std::string& text) { return FromPage(text, CodePage::Cp852); }
std::string ToOem(const QString& text) { return ToPage(text, CodePage::Cp852); }
QString FromAnsi(const std::string& text) { return FromPage(text, CodePage::Cp1250); }
std::string ToAnsi(const QString& text) { return ToPage(text, CodePage::Cp1250); }

QString CaptionText(const std::string& caption) {
    QString s = FromOem(caption);
    // The ampersands are doubled before the tildes become ampersands, or the mnemonic marks would
    // be doubled too: "~Save & quit" gives "&Save && quit".
    s.replace(QLatin1Char('&'), QLatin1String("&&"));
    s.replace(QLatin1Char('~'), QLatin1Char('&'));
    return s;
}

namespace {

class EnterPress : public QObject {
public:
    explicit EnterPress(QAbstractButton* b) : QObject(b), button_(b) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != button_ || e->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
        // The keypad's Enter carries KeypadModifier, which is masked out; with Ctrl, Alt or Shift
        // the key goes on to the button as usual.
        if ((k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // Repeats of a held key are swallowed without a click, so one press clicks once however
        // long it lasts.
        if (!k->isAutoRepeat() && button_->isEnabled()) button_->click();
        return true;
    }

private:
    QAbstractButton* button_;
};

}  // namespace

void PressOnEnter(QAbstractButton* b) {
    if (b) b->installEventFilter(new EnterPress(b));
}

void FitCaption(QAbstractButton* b) {
    if (!b) return;
    auto needed = [b](const QFont& f) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.fontMetrics = QFontMetrics(f);
        const QSize text = opt.fontMetrics.size(Qt::TextShowMnemonic, b->text());
        return b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, text, b).width();
    };
    QFont f = b->font();
    // A font sized in pixels reports -1 here and is left alone. Otherwise the size falls by half
    // points, 8, 7.5, 7 and so on, and stops at 6 even if the text is still too wide. The button
    // must have its final width before the call.
    if (f.pointSizeF() <= 0) return;
    while (needed(f) > b->width() && f.pointSizeF() - 0.5 >= 6) f.setPointSizeF(f.pointSizeF() - 0.5);
    if (f != b->font()) b->setFont(f);
}

void RejectOnStop(QDialog* d) {
    if (!d) return;
    QPointer<QDialog> dialog(d);
    auto reject = [dialog] {
        if (dialog && dialog->isVisible()) dialog->reject();
    };
    if (const int fd = StopFd(); fd >= 0) {
        auto* n = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, d);
        QObject::connect(n, &QSocketNotifier::activated, d, [n, reject] {
            // The descriptor may stay readable, and the notifier would then fire again on each
            // turn of the loop.
            n->setEnabled(false);
            reject();
        });
    } else {
        auto* t = new QTimer(d);
        QObject::connect(t, &QTimer::timeout, d, [t, reject] {
            if (!StopRequested()) return;
            t->stop();
            reject();
        });
        t->start(100);
    }
}

// Index 0 and numbers outside -2 to 15 take the window colour of the application palette as it is
// at the call.
QColor PaletteColor(int index) {
    switch (index) {
        case -2: return QColor(255, 255, 255);
        case -1: return QColor(0, 0, 0);
        case 1: return QColor(0, 0, 192);
        case 2: return QColor(176, 0, 0);
        case 3: return QColor(224, 64, 160);
        case 4: return QColor(0, 160, 0);
        case 5: return QColor(0, 160, 176);
        case 6: return QColor(224, 200, 0);
        case 7: return QColor(232, 232, 232);
        case 8: return QColor(80, 80, 88);
        case 9: return QColor(0, 0, 112);
        case 10: return QColor(112, 0, 0);
        case 11: return QColor(128, 0, 96);
        case 12: return QColor(0, 96, 0);
        case 13: return QColor(0, 96, 112);
        case 14: return QColor(128, 80, 0);
        case 15: return QColor(204, 204, 204);
        default: break;
    }
    return QGuiApplication::palette().color(QPalette::Window);
}

QFont FontFromName(const std::string& name) {
    QString fontName = QString::fromLatin1(name.c_str()).trimmed();
    double points = 0;
    int dot = fontName.indexOf(QLatin1Char('.'));
    // Text before the first dot counts as a size only if it is a number: "8.MS Sans Serif" splits
    // into 8 and "MS Sans Serif"; otherwise the name stays whole.
    if (dot > 0) {
        bool ok = false;
        double p = fontName.left(dot).toDouble(&ok);
        if (ok) {
            points = p;
            fontName = fontName.mid(dot + 1).trimmed();
        }
    }
    bool bold = false, italic = false;
    // The suffixes come off the end one at a time, so "Courier Bold Italic" loses " Italic" first
    // and " Bold" on the next pass.
    for (bool again = true; again;) {
        again = false;
        if (fontName.endsWith(QLatin1String(" Bold"), Qt::CaseInsensitive)) {
            bold = true;
            fontName.chop(5);
            again = true;
        } else if (fontName.endsWith(QLatin1String(" Italic"), Qt::CaseInsensitive)) {
            italic = true;
            fontName.chop(7);
            again = true;
        }
    }
    const QString face = fontName.toLower();
    QFont font;
    if (face.contains(QLatin1String("courier")) || face.contains(QLatin1String("console")) ||
        face.contains(QLatin1String("mono")) || face.contains(QLatin1String("fixed"))) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else if (face.contains(QLatin1String("times")) ||
               (face.contains(QLatin1String("serif")) && !face.contains(QLatin1String("sans")))) {
        font = QFont(QStringLiteral("Serif"));
        font.setStyleHint(QFont::Serif);
    } else {
        // "MS Sans Serif" lands here, since "sans" keeps it out of the serif branch.
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    if (points > 0) font.setPointSizeF(points);
    else font.setPointSizeF(QApplication::font().pointSizeF());
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void ApplyPresentation(QWidget* w, const PresParams& params) {
    if (!w) return;
    // Colours gather in a copy of the palette that is set once at the end, and only if an entry
    // named a colour, so a font alone leaves the palette untouched. Of two entries of one kind the
    // later wins.
    QPalette pal = w->palette();
    bool colours = false;
    for (const PresParam& p : params) {
        switch (p.kind) {
            case PresParam::Kind::Font:
                w->setFont(FontFromName(p.font));
                break;
            case PresParam::Kind::Foreground:
                for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                    pal.setColor(role, PaletteColor(p.color));
                colours = true;
                break;
            case PresParam::Kind::Background:
                for (auto role : {QPalette::Window, QPalette::Base})
                    pal.setColor(role, PaletteColor(p.color));
                // Without this a plain child widget would let its parent's background show
                // through.
                w->setAutoFillBackground(true);
                colours = true;
                break;
        }
    }
    if (colours) w->setPalette(pal);
}

QSize DesktopSize() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

int ContainerHeight(const QWidget* w) {
    if (w && !w->isWindow() && w->parentWidget()) return w->parentWidget()->height();
    return DesktopSize().height();
}

// A widget 30 high at y 20 in a container 400 high gets top = 400 - 20 - 30 = 350. The container
// needs its final height first, as a later change of it does not move w.
void PlaceLowerLeft(QWidget* w, QPointF pos, QSizeF size) {
    if (!w) return;
    const int width = Px(size.width()), height = Px(size.height());
    const int x = Px(pos.x());
    const int top = ContainerHeight(w) - Px(pos.y()) - height;
    if (w->isWindow()) {
        // A window's size is its outer size, frame included (the frame is
        // known once the window has been shown).
        const QSize frame = w->frameGeometry().size() - w->size();
        w->resize(width - frame.width(), height - frame.height());
        w->move(x, top);
    } else {
        w->setGeometry(x, top, width, height);
    }
}

// The reverse of PlaceLowerLeft: top 350 and height 30 in a container of 400 give 400 - 350 - 30 =
// 20.
QPointF LowerLeftPos(const QWidget* w) {
    if (!w) return {};
    if (w->isWindow()) {
        QRect f = w->frameGeometry();
        return QPointF(f.x(), DesktopSize().height() - f.y() - f.height());
    }
    return QPointF(w->x(), ContainerHeight(w) - w->y() - w->height());
}

QPointF TopLeftOf(const QWidget* area, QPointF lowerLeft, double height) {
    return QPointF(lowerLeft.x(), area->height() - lowerLeft.y() - height);
}

namespace {
QPointer<QWidget> g_appWindow;
}

void SetAppWindow(QWidget* w) { g_appWindow = w; }
QWidget* AppWindow() { return g_appWindow.data(); }

namespace {
// The busy windows on screen, the latest last (user-interface thread only).
std::vector<QPointer<QWidget>> g_busy;
}

void NoteBusyWindow(QWidget* w, bool shown) {
    // Taking w out first keeps it in the list once at most and makes a window shown again the
    // latest; entries of destroyed windows go too.
    std::erase_if(g_busy, [w](const QPointer<QWidget>& b) { return !b || b == w; });
    if (shown && w) g_busy.emplace_back(w);
}

QWidget* BoxOwner(QWidget* owner) {
    // Searched from the latest back, passing over hidden or destroyed windows; with none left the
    // caller's owner stands.
    for (auto it = g_busy.rbegin(); it != g_busy.rend(); ++it)
        if (*it && (*it)->isVisible()) return *it;
    return owner;
}

void BringToFront(QWidget* box) {
    if (!box) return;
    box->raise();
    box->activateWindow();
}

void SetOwner(QWidget* window, QWidget* owner) {
    if (!window || !owner) return;
    QWidget* top = owner->window();
    // A desktop hides the windows that belong to a minimised one: a box
    // asked for while the main window is minimised (supervision runs) stands
    // on its own.
    if (top->isMinimized()) return;
    // winId creates the native window; until then windowHandle may be null and the owner could not
    // be set.
    window->winId();
    top->winId();
    if (window->windowHandle() && top->windowHandle())
        window->windowHandle()->setTransientParent(top->windowHandle());
}

QByteArray ProgramResource(const char* type, int number) {
    QFile f(QStringLiteral(":/%1/%2").arg(QLatin1String(type)).arg(number));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool RunOnUiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // A blocking call queued to the caller's own thread would deadlock, so fn runs directly here.
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    // The caller sleeps until fn has run, so the user-interface thread must be turning its event
    // loop and must not be waiting for the caller by other means.
    return QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void SetWindowClass(QWidget* w, const char* name) {
    if (w) w->setProperty("tervanClass", QString::fromLatin1(name));
}

std::string WindowClass(const QWidget* w) {
    if (!w) return {};
    QVariant v = w->property("tervanClass");
    if (v.isValid()) return v.toString().toStdString();
    return w->metaObject()->className();
}

namespace {
std::unordered_map<int64_t, QPointer<QWidget>> g_handles;
int64_t g_nextHandle = 0x10000;
}  // namespace

// A widget gets its number at the first call and keeps it as a property. Numbers count up from
// 0x10000 and are not given out again, so an old handle cannot come to mean another widget.
int64_t WindowHandle(QWidget* w) {
    if (!w) return 0;
    QVariant v = w->property("tervanHandle");
    if (v.isValid()) return v.toLongLong();
    const int64_t h = g_nextHandle++;
    w->setProperty("tervanHandle", static_cast<qlonglong>(h));
    g_handles[h] = w;
    // The number is captured, not the widget, which is already being destroyed when this runs.
    QObject::connect(w, &QObject::destroyed, [h] { g_handles.erase(h); });
    return h;
}

// 0 and the handles of destroyed widgets are not in the map and give null.
QWidget* WindowFromHandle(int64_t handle) {
    auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second.data();
}

}  // namespace tervan
