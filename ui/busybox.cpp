/*
 * Shows an animated wait window while work runs and disables the owner window meanwhile. Create
 * loads the frames, and Show starts the timer, which steps the frame and repaints only the
 * animation's square. Run shows the box, does the work on a second thread through RunOffThread and
 * hides the box again, whether the work returns or throws. The busy_ flag pairs Show with Hide, so
 * that the owner is enabled again.
 */
#include "ui/busybox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPainter>

#include <exception>
#include <thread>

#include "ui/layer.h"

namespace tervan {

namespace {
constexpr int kWidth = 340, kHeight = 140;
}

TBusyBox::TBusyBox(QWidget* parent, QWidget* owner)
    : QWidget(nullptr), parent_(parent), owner_(owner ? owner : AppWindow()) {
    SetWindowClass(this, "TBusyBox");
    // Above its owner (a transient window of it), not above every window: a
    // box asked for while it shows must come above it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(kWidth, kHeight);
    ApplyPresentation(this, {PresBg(8)});

    Info = new QLabel(this);
    SetWindowClass(Info, "XbpStatic");
    ApplyPresentation(Info, {PresFont("10.MS Sans Serif Bold"), PresBg(8), PresFg(7)});
    Info->setAlignment(Qt::AlignCenter);
    Info->setWordWrap(true);
    PlaceLowerLeft(Info, 96, 34, 228, 72);

    timer_.setInterval(kIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % kFrames;
        update(AnimationRect());
    });
}

TBusyBox::~TBusyBox() { Destroy(); }

QRect TBusyBox::AnimationRect() const {
    // Lower left {12, 34}, upper right {82, 104}.
    const QPointF top = TopLeftOf(this, QPointF(12, 34), 70);
    return QRect(top.toPoint(), QSize(70, 70));
}

TBusyBox& TBusyBox::Create() {
    if (owner_ && owner_ != parent_) SetOwner(this, owner_);
    Bmp.clear();
    for (int i = 0; i < kFrames; ++i) {
        QPixmap frame;
        // A frame that fails to load stays in the list as a null pixmap, so the other frames keep
        // their places.
        frame.loadFromData(ProgramResource("PNG", kFirstFrame + i), "PNG");
        Bmp.push_back(frame);
    }
    return *this;
}

TBusyBox& TBusyBox::Show(const std::optional<std::string>& text) {
    if (text) Info->setText(FromOem(*text));
    // A box already up only changes its text.
    if (busy_) return *this;
    if (owner_ && owner_ != parent_) owner_->setEnabled(false);
    // Centred over the owner (the desktop when there is none).
    QPointF pos;
    QSizeF over;
    if (owner_) {
        pos = LowerLeftPos(owner_);
        over = owner_->isWindow() ? QSizeF(owner_->frameGeometry().size()) : QSizeF(owner_->size());
    } else {
        over = QSizeF(DesktopSize());
    }
    // An 800 by 600 owner at (100, 50) puts the box at (100 + 230, 50 + 230) = (330, 280).
    PlaceLowerLeft(this, pos + QPointF((over.width() - kWidth) / 2, (over.height() - kHeight) / 2),
                   QSizeF(kWidth, kHeight));
    show();
    NoteBusyWindow(this, true);
    if (QWidget* box = QApplication::activeModalWidget(); box && box != this) {
        // A box already open keeps the front, the mouse and the keys.
        BringToFront(box);
    } else {
        raise();
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
    busy_ = true;
    frame_ = 0;
    timer_.start();
    update();
    return *this;
}

void TBusyBox::Hide() {
    if (!busy_) return;
    busy_ = false;
    timer_.stop();
    // A disabled window cannot take the activation, so the owner is enabled before the box goes.
    if (owner_ && owner_ != parent_) owner_->setEnabled(true);
    hide();
    NoteBusyWindow(this, false);
}

void TBusyBox::Destroy() {
    if (busy_) Hide();
    Bmp.clear();
    hide();
    NoteBusyWindow(this, false);
}

void RunOffThread(const std::function<void()>& work) {
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried to
            // the caller's thread.
            failure = std::current_exception();
        }
        // Queued, so that a quit asked for before exec runs waits in the event queue instead of
        // being lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joined before failure is read and before the locals the thread refers to go away.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

void TBusyBox::Run(const std::string& text, const std::function<void()>& work) {
    Show(text);
    try {
        RunOffThread(work);
    } catch (...) {
        Hide();
        throw;
    }
    Hide();
}

void TBusyBox::closeEvent(QCloseEvent* e) {
    if (busy_) e->ignore();
    else QWidget::closeEvent(e);
}

void TBusyBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(PaletteColor(15));  // a thin edge: the window has no frame of its own
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // Before Create and after Destroy there are no frames, and only the edge is drawn.
    if (busy_ && frame_ < static_cast<int>(Bmp.size())) p.drawPixmap(AnimationRect(), Bmp[static_cast<size_t>(frame_)]);
}

}  // namespace tervan
