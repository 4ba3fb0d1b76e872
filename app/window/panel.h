// What the two panels of the main window share: their place and look, the
// main window's buttons they disable while they are open, and the one road
// by which they reach the device.
//
// Device work started from a panel runs on a worker thread while the
// user-interface thread keeps its event loop turning: the window repaints,
// the busy window animates, and the boxes that the work asks for are shown
// (the worker waits for the answer).  The panel is disabled meanwhile, so
// one operation runs at a time; the main window's buttons are disabled for
// as long as a panel is open, so supervision never holds the device then.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>

#include "base/value.h"
#include "core/device.h"
#include "ui/layer.h"

namespace tervan {

class TBusyBox;

// Texts shared by the panels (code page 852).
extern const char* const kPaznja;    // "Pažnja"
extern const char* const kNoAnswer;  // "Uređaj se ne odaziva,"

// The four settings a device object is made from.
struct DeviceSettings {
    std::string model;  // maker "_" model, e.g. "Galeb_Fp550"
    Value port;         // number, or a device path as text
    Value speed;
    bool cyrillic = false;
    std::string naziv;  // "NAZIV" or "SIFRA NAZIV"
};

// The configured device: SysApp PosModel, PosPort, PosSpeed, PosICSet, PosNaziv.
DeviceSettings ConfiguredDevice();

// How the panels make device objects: the driver libraries by default.
// Tests put a maker of their own; an empty one restores the default.
using DeviceMaker = std::function<DriverRef(const DeviceSettings&)>;
void SetPanelDeviceMaker(DeviceMaker maker);

class TAlert;
// While `notice` is up, the keys of `window` that close it (Enter, Esc)
// close it, wherever the desktop leaves them in the window; it takes the
// keys now.
void NoticeTakesKeys(TAlert* notice, QWidget* window);

// Enables or disables every push button among the direct children of
// `parent` (recognised by class name): the main window's own buttons, not
// the ones inside a panel.
void EnableButtons(QWidget* parent, bool enabled);

// A static panel of the main window at (156, 4), 476 x 440, drawn as a
// recessed box over the window's picture.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent);

    // Runs `work` on a worker thread; the panel is disabled and the event
    // loop turns until the work has ended.  An error of the work is raised
    // again here.
    void RunWork(const std::function<void()>& work);
    bool Working() const { return working_; }

    // The keys go back to `control` once an operation it started has ended
    // (its boxes, the busy window and the disabled panel took them): to it
    // when it can still take them, else to the panel's first control.
    void ReturnFocus(QWidget* control);
    // The first control of the panel that the Tab key reaches.
    QWidget* FirstControl() const;
    // The keys go to `control`, not back to the button, once the
    // operation in hand has ended (a field it refused).
    void KeysAfter(QWidget* control) { keysAfter_ = control; }

protected:
    // Enables the main window's buttons again and removes the panel; the
    // keys go back to the main window's button that opened it.
    void Dismiss();

    // Controls of the layouts, placed from the lower left of `parent`.
    QFrame* Frame(QWidget* parent, double x, double y, double w, double h);
    QLabel* Heading(QWidget* frame, const char* text, double y);
    QLabel* Label(QWidget* parent, const char* text, double x, double y, double w, double h, const char* font);
    QPushButton* Button(QWidget* parent, const char* caption, double x, double y, double w, double h,
                        const char* font, std::function<void()> action);

private:
    bool working_ = false;
    QPointer<QWidget> opener_;  // the main window's control that had the keys
    QPointer<QWidget> keysAfter_;  // KeysAfter
};

// One connection of a panel to the device, run on the worker thread:
// the device object is made, created, opened and greeted, the operation's
// work runs, and the device is closed (when it was opened) and destroyed.
// Every error from the making of the object to its destruction is caught
// and shown with the operation's error title; the device is then released
// and the busy window, when one shows, goes away.
class DeviceSession {
public:
    enum class Result {
        NotOpened,  // Open failed: the driver has shown its own box
        NoAnswer,   // Hello failed: "Uređaj se ne odaziva," was shown (with a title)
        Done,       // the work ran to its end
        Failed,     // an error was caught and shown
    };

    // `owner`: the window the busy window stands over (the main window).
    // An empty no-answer title shows nothing when Hello fails.
    DeviceSession(QWidget* owner, std::string noAnswerTitle, std::string errorTitle);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    Result Run(const DeviceSettings& settings, const std::function<void(DeviceSession&)>& work);

    // One device command: Exec with transaction number 0 and kind "K".
    std::string Command(const std::string& text);
    // The busy window with its text over the owner, until EndBusy.
    void Busy(const std::string& text);
    void EndBusy();
    // Runs `fn` on the user-interface thread (for the panel's controls).
    static void Ui(const std::function<void()>& fn);

private:
    void Release();

    QWidget* owner_;
    std::string noAnswerTitle_, errorTitle_;
    DriverRef device_;
    bool open_ = false;
    std::string step_;
    std::unique_ptr<TBusyBox> busy_;
};

// The operation's description of an error caught by a panel.
std::string DescribeError(const std::exception_ptr& e);

}  // namespace tervan
