// The thin layer between the dialogs of this program and Qt Widgets.
//
// The dialogs are laid out as the rest of the system describes windows:
// positions count from the lower left corner of the parent's drawing area
// with y growing upwards, colours are numbers of one fixed palette, fonts
// are named "size.Face[ Bold][ Italic]" ("10.MS Sans Serif Bold") and every
// text is code page 852.  This layer converts each of these once, here; the
// dialog code above it never meets Qt's top-left coordinates, QColor names
// or UTF-16 of its own.
//
// Only this folder includes Qt.  Everything here runs on the user-interface
// thread; boxes asked for on other threads reach it through the
// process-wide message interface (ui/boxes.h).
#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervan {

// ---- Text ---------------------------------------------------------------
// Code page 852 (the program's own text) and Windows-1250 ("ANSI", the text
// of the Windows-named wrappers) to and from Qt's strings.
QString FromOem(const std::string& text);
std::string ToOem(const QString& text);
QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);
// A push-button caption: "~" marks the mnemonic letter ("~Ok"), as "&" does
// in Qt; a literal "&" is doubled.
QString CaptionText(const std::string& caption);

// ---- Push buttons -------------------------------------------------------
// Enter (and the keypad's Enter) on a focused button presses it, as Space
// does; a key held down presses it once.
void PressOnEnter(QAbstractButton* b);
// Makes the caption fit the button's width: the font is made smaller, half
// a point at a time (not below 6 points), while the caption with the
// style's margins is wider than the button.  Call once the button has its
// font, caption and size.
void FitCaption(QAbstractButton* b);

// ---- Palette ------------------------------------------------------------
// The fixed palette: -2 white, -1 black, 0 the window background, 1 blue,
// 2 red, 3 pink, 4 green, 5 cyan, 6 yellow, 7 neutral, 8 dark grey, 9 dark
// blue, 10 dark red, 11 dark pink, 12 dark green, 13 dark cyan, 14 brown,
// 15 pale grey.  Any other number gives the window background.
QColor PaletteColor(int index);

// ---- Fonts --------------------------------------------------------------
// "10.MS Sans Serif Bold" -> the system's sans-serif face at 10 points, bold.
// Faces naming a fixed-pitch family ("Courier New CE", "Lucida Console")
// give the system's fixed face, serif families ("Times New Roman") its
// serif face, every other face the sans-serif one.  A name without a size
// keeps the application font's size.
QFont FontFromName(const std::string& name);

// ---- Presentation parameters -------------------------------------------
// What a caller hands to a window at creation: its font and colours.
struct PresParam {
    enum class Kind { Font, Foreground, Background };
    Kind kind = Kind::Font;
    std::string font;  // for Kind::Font
    int color = 0;     // palette number for the colours
};
using PresParams = std::vector<PresParam>;
inline PresParam PresFont(std::string name) { return {PresParam::Kind::Font, std::move(name), 0}; }
inline PresParam PresFg(int color) { return {PresParam::Kind::Foreground, {}, color}; }
inline PresParam PresBg(int color) { return {PresParam::Kind::Background, {}, color}; }
// Applies the list in order (a later entry of the same kind wins).
void ApplyPresentation(QWidget* w, const PresParams& params);

// ---- Positions from the lower left --------------------------------------
// Size of the desktop (the primary screen) in pixels.
QSize DesktopSize();
// Height of the area a window's position counts in: its parent's height, or
// the desktop's for a window without parent.
int ContainerHeight(const QWidget* w);
// Places a window: {x, y} is the lower left corner within the parent's
// drawing area (or of the frame on the desktop), y upwards; a top-level
// window's size is its outer size.  Fractions are rounded to whole pixels.
void PlaceLowerLeft(QWidget* w, QPointF pos, QSizeF size);
inline void PlaceLowerLeft(QWidget* w, double x, double y, double width, double height) {
    PlaceLowerLeft(w, QPointF(x, y), QSizeF(width, height));
}
// A window's position (lower left corner, y upwards) within its parent, or
// of its frame on the desktop for a top-level window.
QPointF LowerLeftPos(const QWidget* w);
// Converts one point of a widget's drawing area: lower-left coordinates of
// a box of the given height to the widget's own top-left coordinates.
QPointF TopLeftOf(const QWidget* area, QPointF lowerLeft, double height);

// ---- The application window ---------------------------------------------
// The main window once the program has made it its application window;
// nullptr (the desktop) before and after.  Boxes and the busy window take
// it as their default owner.
void SetAppWindow(QWidget* w);
QWidget* AppWindow();
// A busy window noted while it is on screen.  A box asked for meanwhile
// stands over it (BoxOwner gives the latest busy window on screen, else
// `owner`) and takes the mouse and the keys (BringToFront): the busy window
// never covers a question or an error.
void NoteBusyWindow(QWidget* w, bool shown);
QWidget* BoxOwner(QWidget* owner);
void BringToFront(QWidget* box);
// Makes `window` stay above `owner` (a transient window of it) without
// making it a Qt child: a disabled owner does not disable its boxes.  A
// minimised owner is not taken (the desktop would hide the window with it).
void SetOwner(QWidget* window, QWidget* owner);

// ---- Pictures --------------------------------------------------------------
// A picture compiled into the program by type and number ("PNG", 120): the
// resource ":/PNG/120".  Empty when there is none.
QByteArray ProgramResource(const char* type, int number);

// ---- Threads -------------------------------------------------------------
// Runs `fn` on the user-interface thread and waits for it to end; at once
// when the caller is that thread.  False (and `fn` not run) when the
// program has no window toolkit running.  The user-interface thread must be
// turning its event loop meanwhile (TBusyBox::Run does), never waiting for
// the caller's thread.
bool RunOnUiThread(const std::function<void()>& fn);

// ---- The end of the program ---------------------------------------------
// A modal dialog that must not hold the program up once its end is asked
// for (base/stop.h): when the request comes while the dialog waits, the
// dialog is rejected, as Esc would, and its exec() returns.  Callers check
// StopRequested() before they show one.
void RejectOnStop(QDialog* d);

// ---- Class names and handles --------------------------------------------
// The class name of a window: the one this program gave it ("TAlert",
// "TMain"), else Qt's class name ("QPushButton").
void SetWindowClass(QWidget* w, const char* name);
std::string WindowClass(const QWidget* w);
// A window's handle: a number other than 0, the same for the window's whole
// life and never given to another window; 0 for no window.
int64_t WindowHandle(QWidget* w);
// The window with that handle, nullptr when it is gone or never was.
QWidget* WindowFromHandle(int64_t handle);

}  // namespace tervan
