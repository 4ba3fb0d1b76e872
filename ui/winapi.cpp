/*
 * Offers window calls with Windows names on top of Qt widgets. Calls given a handle look its
 * widget up through WindowFromHandle and answer 0 or do nothing when there is none. The extended
 * style and the alpha live as dynamic properties on the widget itself, so they last as long as it
 * does, and ApplyOpacity turns the two into the window's real opacity. The API functions combine
 * the plain calls, and the order matters for layering: the style bit must be set before the alpha
 * is accepted.
 */
#include "ui/winapi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

#include <cmath>
#include <cstring>

#include "base/codepage.h"
#include "base/stop.h"
#include "ui/alert.h"
#include "ui/layer.h"

namespace tervan {

namespace {

int64_t ExStyle(const QWidget* w) {
    QVariant v = w->property("tervanExStyle");
    return v.isValid() ? v.toLongLong() : 0;
}

// The window's opacity follows its layered bit and the alpha last given.
void ApplyOpacity(QWidget* w) {
    // A window given no alpha counts as opaque. Alpha 51 with the layered bit gives opacity 0.2;
    // without the bit the opacity is 1.0, but the stored alpha stays and applies again once the
    // bit returns.
    QVariant a = w->property("tervanAlpha");
    const int alpha = a.isValid() ? a.toInt() : 255;
    w->setWindowOpacity((ExStyle(w) & kWsExLayered) ? alpha / 255.0 : 1.0);
}

// A missing pattern matches every text, which lets a search go by class or by title alone.
bool SameText(const QString& a, const std::optional<std::string>& b) {
    return !b || a.compare(FromAnsi(*b), Qt::CaseInsensitive) == 0;
}

}  // namespace

int64_t MESSAGEBOXA(int64_t owner, const std::optional<std::string>& text, const std::optional<std::string>& caption,
                    int64_t type) {
    QMessageBox box;
    SetWindowClass(&box, "#32770");
    box.setWindowTitle(caption ? FromAnsi(*caption) : QStringLiteral("Error"));
    box.setText(text ? FromAnsi(*text) : QString());
    // Without this Qt guesses the format, and a text that looks like HTML would be shown as
    // markup.
    box.setTextFormat(Qt::PlainText);
    // `type` packs several choices: bits 4 to 7 pick the icon, bits 0 to 3 the buttons, so 0x24
    // splits into 0x20 and 4. An icon value not listed shows no icon; a button value not listed
    // gives a single Ok.
    switch (type & 0xF0) {
        case kMbIconHand: box.setIcon(QMessageBox::Critical); break;
        case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
        case kMbIconExclamation: box.setIcon(QMessageBox::Warning); break;
        case kMbIconAsterisk: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    struct Button {
        QMessageBox::StandardButton button;
        int64_t id;
    };
    std::vector<Button> buttons;
    switch (type & 0xF) {
        case kMbOkCancel: buttons = {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}}; break;
        case kMbAbortRetryIgnore:
            buttons = {{QMessageBox::Abort, kIdAbort}, {QMessageBox::Retry, kIdRetry}, {QMessageBox::Ignore, kIdIgnore}};
            break;
        case kMbYesNoCancel:
            buttons = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}, {QMessageBox::Cancel, kIdCancel}};
            break;
        case kMbYesNo: buttons = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}}; break;
        case kMbRetryCancel: buttons = {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, kIdCancel}}; break;
        default: buttons = {{QMessageBox::Ok, kIdOk}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const Button& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    // The first button listed is the default, so Enter answers "Da" in a yes/no box.
    box.setDefaultButton(buttons.front().button);
    // The button words of the program's other boxes.
    for (const auto& [button, word] : {std::pair{QMessageBox::Ok, "Ok"}, std::pair{QMessageBox::Yes, "Da"},
                                       std::pair{QMessageBox::No, "Ne"}})
        if (QAbstractButton* b = box.button(button)) b->setText(QString::fromLatin1(word));
    // The title bar has room for the whole title, as in the other boxes: a
    // short text would make the box too narrow for it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A spacer of no height, in a row of its own across all columns, forces the grid to at
        // least this width. Rounding up keeps a fraction of a pixel from being cut off the title.
        const int room = static_cast<int>(std::ceil(TitleRoom(box.windowTitle())));
        if (room > 0)
            grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                          grid->columnCount());
    }
    box.setWindowModality(Qt::ApplicationModal);
    // Set before the box is shown, because changing window flags hides a visible widget.
    if (type & kMbSystemModal) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (QWidget* o = BoxOwner(WindowFromHandle(owner))) SetOwner(&box, o);
    // Runs once exec() turns the event loop, when the box is already shown. With &box as context
    // the call is dropped if the box is destroyed first, as when exec() is skipped below.
    QTimer::singleShot(0, &box, [&box] { BringToFront(&box); });
    // Once the program is to end the box is not waited for: it answers as
    // closed without a button.
    if (!StopRequested()) {
        RejectOnStop(&box);
        box.exec();
    }
    // When no button was clicked this is NoButton, which matches no entry, and the search falls
    // through to the closing rules below.
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const Button& b : buttons)
        if (b.button == pressed) return b.id;
    // Closed without a button: the answer of the box's cancel button, or of
    // its only button.
    for (const Button& b : buttons)
        if (b.id == kIdCancel) return kIdCancel;
    // Closing a yes/no or abort/retry/ignore box ends here with 0, as neither set has a cancel
    // button.
    return buttons.size() == 1 ? buttons.front().id : 0;
}

// Searches this program's own top-level windows, hidden ones included, and returns the first
// match; the list is in no promised order, so a caller should not count on which of several it
// gets.
int64_t FINDWINDOWA(const std::optional<std::string>& className, const std::optional<std::string>& windowName) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!SameText(QString::fromStdString(WindowClass(w)), className)) continue;
        if (!SameText(w->windowTitle(), windowName)) continue;
        return WindowHandle(w);
    }
    return 0;
}

// Fills the first 16 bytes of `rect` with left, top, right and bottom as 32-bit numbers, lowest
// byte first. These are screen coordinates with y downwards, unlike the dialogs' own. A shorter
// buffer is refused and left untouched.
int64_t GETWINDOWRECT(int64_t handle, std::string& rect) {
    QWidget* w = WindowFromHandle(handle);
    if (!w || rect.size() < 16) return 0;
    QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    // Right and bottom lie one past the last pixel: left 10 and width 100 give 110, where
    // QRect::right() would say 109.
    const int32_t v[4] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    for (int i = 0; i < 4; ++i) {
        const uint32_t u = static_cast<uint32_t>(v[i]);
        for (int b = 0; b < 4; ++b) rect[static_cast<size_t>(i * 4 + b)] = static_cast<char>((u >> (8 * b)) & 0xFF);
    }
    return 1;
}

int64_t ISWINDOW(int64_t handle) { return WindowFromHandle(handle) ? 1 : 0; }

int64_t GETWINDOWLONGA(int64_t handle, int64_t index) {
    QWidget* w = WindowFromHandle(handle);
    if (!w || index != kGwlExStyle) return 0;
    return ExStyle(w);
}

int64_t GETCLASSNAMEA(int64_t handle, std::string& buffer, int64_t size) {
    QWidget* w = WindowFromHandle(handle);
    // The smaller of the stated and the real size limits the copy, and one byte is kept for the
    // closing zero: "TPrinter" with room for 5 gives "TPri" and returns 4.
    const int64_t room = std::min<int64_t>(size, static_cast<int64_t>(buffer.size()));
    if (!w || room <= 0) return 0;
    const std::string name = WindowClass(w);
    const size_t n = std::min(name.size(), static_cast<size_t>(room - 1));
    std::memcpy(buffer.data(), name.data(), n);
    buffer[n] = '\0';
    return static_cast<int64_t>(n);
}

int64_t SETWINDOWLONGA(int64_t handle, int64_t index, int64_t value) {
    QWidget* w = WindowFromHandle(handle);
    if (!w || index != kGwlExStyle) return 0;
    const int64_t previous = ExStyle(w);
    // Kept as an unsigned 32-bit value, so -1 is stored and later read back as 4294967295.
    w->setProperty("tervanExStyle", static_cast<qlonglong>(value & 0xFFFFFFFF));
    ApplyOpacity(w);
    return previous;
}

// Refused unless the layered bit is already set. The colour key has no effect, and without the
// alpha flag the call succeeds but changes nothing.
int64_t SETLAYEREDWINDOWATTRIBUTES(int64_t handle, int64_t colorKey, int64_t alpha, int64_t flags) {
    (void)colorKey;
    QWidget* w = WindowFromHandle(handle);
    if (!w || !(ExStyle(w) & kWsExLayered)) return 0;
    if (flags & kLwaAlpha) {
        w->setProperty("tervanAlpha", static_cast<int>(std::clamp<int64_t>(alpha, 0, 255)));
        ApplyOpacity(w);
    }
    return 1;
}

// Converts from code page 852 because MESSAGEBOXA reads its texts as Windows-1250.
void APIMSGBOX(QWidget* owner, const std::string& text, const std::string& title) {
    MESSAGEBOXA(owner ? WindowHandle(owner) : 0, OemToAnsi(text), OemToAnsi(title),
                kMbOk | kMbIconHand | kMbSystemModal);
}

int64_t APIFINDWINDOW(const std::optional<std::string>& className, const std::optional<std::string>& title) {
    return FINDWINDOWA(className, title);
}

std::pair<int, int> APIGETWINDOWSRECT(const std::optional<std::string>& className,
                                      const std::optional<std::string>& title) {
    const int64_t handle = APIFINDWINDOW(className, title);
    // Zero-filled, so a window that is not found gives width 0 and height 0.
    std::string rect(16, '\0');
    if (handle != 0) GETWINDOWRECT(handle, rect);
    auto at = [&](int i) {
        uint32_t u = 0;
        // The step through unsigned char matters: where char is signed, a byte from 0x80 up would
        // otherwise spread ones over the higher bytes.
        for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(static_cast<unsigned char>(rect[static_cast<size_t>(i * 4 + b)])) << (8 * b);
        return static_cast<int32_t>(u);
    };
    return {at(2) - at(0), at(3) - at(1)};
}

QWidget* APIFINDCHILD(QWidget* parent, const std::string& className) {
    if (!parent) return nullptr;
    const std::string wanted = QString::fromStdString(className).toUpper().toStdString();
    // Looks at direct children only, not at their children.
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && QString::fromStdString(WindowClass(w)).toUpper().toStdString() == wanted) return w;
    }
    return nullptr;
}

// Returns all 256 bytes: the name, a zero byte, then blanks. An unknown handle gives blanks alone,
// so callers must cut the name at the zero themselves.
std::string APIGETCLASSNAME(int64_t handle) {
    std::string buffer(256, ' ');
    GETCLASSNAMEA(handle, buffer, 256);
    return buffer;
}

void APISETLAYEREDWINDOWATTRIBUTES(int64_t handle, int64_t opacity) {
    if (ISWINDOW(handle) == 0) return;
    const int64_t style = GETWINDOWLONGA(handle, kGwlExStyle);
    SETWINDOWLONGA(handle, kGwlExStyle, style | kWsExLayered);
    SETLAYEREDWINDOWATTRIBUTES(handle, 0, opacity, kLwaAlpha);
    // Full opacity needs no layering, so the earlier style is put back; a layered bit that was
    // there before the call stays.
    if (opacity == 255) SETWINDOWLONGA(handle, kGwlExStyle, style);
}

void APISETOVERLAPPEDWINDOW(int64_t handle) {
    if (ISWINDOW(handle) == 0) return;
    const int64_t style = GETWINDOWLONGA(handle, kGwlExStyle);
    // Adds to the style read above, so a layered window keeps its bit and its opacity.
    SETWINDOWLONGA(handle, kGwlExStyle, style | kWsExOverlappedWindow);
}

}  // namespace tervan
