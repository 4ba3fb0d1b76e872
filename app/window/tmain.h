// The operator's window: a fixed-size window with the picture of the
// configured device family and four buttons down its left edge (START/STOP,
// "Postavka", "Printer", "Izlaz").  It holds the flag that says whether
// supervision runs, and it is the supervision host while the program has a
// window: supervision's waits turn this window's events.
#pragma once

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>

#include "app/headless.h"
#include "app/nadzor.h"
#include "ui/boxes.h"

namespace tervan {

class TMain : public QWidget, public SupervisionHost {
public:
    // The window is made hidden; the caller places and shows it.
    explicit TMain(QWidget* parent = nullptr);

    // True while supervision runs.
    bool State = false;
    QPushButton* BtnStart = nullptr;
    QPushButton* BtnPostavka = nullptr;
    QPushButton* BtnPrinter = nullptr;
    QPushButton* BtnIzlaz = nullptr;

    // START/STOP: toggles supervision.  Also the way back to the stopped
    // state when the device cannot be made or opened.
    void Nadzor();
    // The settings panel and the device-operations panel, placed in the
    // window beside the buttons; each removes itself when closed.
    void Postavka();
    void Printer();
    // The exit question; only while supervision is stopped.
    void Izlaz();
    // The end asked from outside (SIGTERM, SIGINT): supervision is stopped
    // and the event loop ends without a question.
    void Quit();

    // 2 once the program is to end.
    int ModalResult() const { return modalResult_; }

    // The background picture by its number (10 to 14).
    void SetPicture(int number, bool redraw);
    int Picture() const { return picture_; }

    // SupervisionHost.
    bool Running() override { return State; }
    void Stop() override;
    bool WaitEvent(Millis limit) override;
    // While a device wait of supervision pauses: the event loop turns for
    // at most `limit` (the window stays live, a notice appears, STOP can be
    // pressed), ending early once supervision is stopped.
    bool Pause(Millis limit) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    int modalResult_ = 0;
    int picture_ = 10;
    QPixmap background_;
};

// The window's title: product name and version from SysApp Ident.
std::string MainTitle();
// The number of the background picture for a model: 11 Galeb, 12 IntRaster
// (DP25, FP600), 13 Telefonia, 14 HCP, 10 for every other model.
int PictureOfModel(const std::string& model);
// Sets the main window's picture for the configured model; with `configure`
// the window is redrawn at once.
void DRIVERBITMAP(bool configure = true);
// The main window (SysApp App), nullptr when there is none.
TMain* MainWindow();

// The window toolkit for the whole run of a program that has a display:
// the QApplication and the window's boxes.  Made before anything can ask
// for a box, so that the boxes of the start-up (a second copy, the
// regional settings, a database that cannot be opened) are shown as
// windows too.  One per process.
class WindowToolkit {
public:
    WindowToolkit();
    ~WindowToolkit();
    WindowToolkit(const WindowToolkit&) = delete;
    WindowToolkit& operator=(const WindowToolkit&) = delete;

private:
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<ScopedWindowBoxes> boxes_;
};

// The windowed part of the run: the main window is made, centred, shown and
// driven by the event loop until the exit question is answered "Da" (or a
// signal of `host` ends the program); with `supervise` supervision starts
// at once.  Needs a QApplication.  Returns the exit code of the process.
int WindowLoop(bool supervise, SignalHost* host, ExchangeRoad& road);
// WindowLoop on the program's QApplication (made here when no
// WindowToolkit made it before); for MAIN.
int RunMainWindow(bool supervise, SignalHost& host, ExchangeRoad& road);

}  // namespace tervan
