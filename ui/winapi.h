// Window functions under the names the rest of the system calls them by,
// working on this program's own windows (a Linux desktop has no shared
// window manager interface to reach other programs' windows by class;
// one copy of the program is kept by its lock file instead).
//
// The upper-case wrappers behave as their Windows namesakes would for
// these windows: texts in the Windows ANSI code page (1250), handles from
// WindowHandle (ui/layer.h), results as numbers.  A window's extended
// style word is kept with the window; its layered bit and alpha set the
// window's opacity, its edge bits are only kept.  User-interface thread
// only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tervan {

// Flags and codes the callers pass and get.
constexpr int64_t kMbOk = 0, kMbOkCancel = 1, kMbAbortRetryIgnore = 2, kMbYesNoCancel = 3, kMbYesNo = 4,
                  kMbRetryCancel = 5;
constexpr int64_t kMbIconHand = 0x10, kMbIconQuestion = 0x20, kMbIconExclamation = 0x30, kMbIconAsterisk = 0x40;
constexpr int64_t kMbSystemModal = 0x1000;
constexpr int64_t kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7;
constexpr int64_t kGwlExStyle = -20;
constexpr int64_t kWsExWindowEdge = 0x100, kWsExClientEdge = 0x200, kWsExOverlappedWindow = 0x300,
                  kWsExLayered = 0x80000;
constexpr int64_t kLwaAlpha = 2;

// ---- Wrappers -------------------------------------------------------------
// A missing text (nullopt) is the null pointer of the Windows call.
int64_t MESSAGEBOXA(int64_t owner, const std::optional<std::string>& text, const std::optional<std::string>& caption,
                    int64_t type);
int64_t FINDWINDOWA(const std::optional<std::string>& className, const std::optional<std::string>& windowName);
// Writes left, top, right, bottom (screen pixels, y downwards) as four
// 32-bit little-endian integers into the first 16 bytes of `rect`; a buffer
// shorter than 16 bytes is left alone.  1 on success, 0 for no window.
int64_t GETWINDOWRECT(int64_t handle, std::string& rect);
int64_t ISWINDOW(int64_t handle);
int64_t GETWINDOWLONGA(int64_t handle, int64_t index);
// Writes the class name and a terminating zero into `buffer`, at most
// min(size, buffer length) bytes; returns the name's length written.
int64_t GETCLASSNAMEA(int64_t handle, std::string& buffer, int64_t size);
// Returns the previous value, 0 for no window or an index that is not kept.
int64_t SETWINDOWLONGA(int64_t handle, int64_t index, int64_t value);
int64_t SETLAYEREDWINDOWATTRIBUTES(int64_t handle, int64_t colorKey, int64_t alpha, int64_t flags);

// ---- The system's window functions ----------------------------------------
// The error box: stop icon, one OK button, modal over the whole program and
// on top of its windows.  Text and title are code page 852.
void APIMSGBOX(QWidget* owner, const std::string& text, const std::string& title);
// Class name and title compare without regard to case; nullopt matches any.
int64_t APIFINDWINDOW(const std::optional<std::string>& className, const std::optional<std::string>& title);
// {width, height} of the window's frame, {0, 0} when none is found.
std::pair<int, int> APIGETWINDOWSRECT(const std::optional<std::string>& className,
                                      const std::optional<std::string>& title);
// The first direct child whose class name equals the given one without
// regard to case; nullptr when none does.
QWidget* APIFINDCHILD(QWidget* parent, const std::string& className);
// Always 256 characters: the class name, a zero, then blanks.
std::string APIGETCLASSNAME(int64_t handle);
void APISETLAYEREDWINDOWATTRIBUTES(int64_t handle, int64_t opacity);
void APISETOVERLAPPEDWINDOW(int64_t handle);

}  // namespace tervan
