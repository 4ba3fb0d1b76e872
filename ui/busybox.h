// The busy window: a small undecorated window with a text and a ten-frame
// animation, shown over its owner while a long operation runs; the owner is
// disabled meanwhile.
//
// The animation is drawn by the user-interface thread, which must keep its
// event loop turning: Run carries the long work out on a worker thread and
// turns the loop until the work has ended.  A box that the work asks for
// meanwhile (base/message.h) is shown by the user-interface thread while the
// worker waits for the answer.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tervan {

// Carries `work` out on a worker thread while this (the user-interface)
// thread turns its event loop; returns when the work has ended and raises an
// exception of the work again here.
void RunOffThread(const std::function<void()>& work);

class TBusyBox : public QWidget {
public:
    static constexpr int kFirstFrame = 120;  // the frames are pictures "PNG" 120 to 129
    static constexpr int kFrames = 10;
    static constexpr int kIntervalMs = 100;

    // No parent: the desktop; no owner: the application window.  When the
    // owner is the parent (both the desktop) nothing is disabled.
    explicit TBusyBox(QWidget* parent = nullptr, QWidget* owner = nullptr);
    ~TBusyBox() override;

    // Loads the ten frames.
    TBusyBox& Create();
    // Shows the window centred over its owner, disables the owner and starts
    // the animation from its first frame.  A text replaces the shown one;
    // while already busy only the text changes.
    TBusyBox& Show(const std::optional<std::string>& text = std::nullopt);
    // Stops the animation, enables the owner and hides the window; nothing
    // when not busy.
    void Hide();
    // Hide when busy, then drops the frames and closes the window.
    void Destroy();

    // Show(text), `work` on a worker thread while the animation runs, then
    // Hide.  An exception of the work is raised again here, after Hide.
    void Run(const std::string& text, const std::function<void()>& work);

    bool Busy() const { return busy_; }
    // The picture number of the frame on screen (120 to 129), 0 when none.
    int Frame() const { return busy_ ? kFirstFrame + frame_ : 0; }
    int FramesLoaded() const { return static_cast<int>(Bmp.size()); }

    QLabel* Info = nullptr;
    std::vector<QPixmap> Bmp;

protected:
    void paintEvent(QPaintEvent* e) override;
    // While busy the window cannot be closed (the work is still running).
    void closeEvent(QCloseEvent* e) override;

private:
    QRect AnimationRect() const;

    QPointer<QWidget> parent_;
    QPointer<QWidget> owner_;
    QTimer timer_;
    bool busy_ = false;
    int frame_ = 0;  // 0-based index into Bmp
};

}  // namespace tervan
