// Window functions on this program's own windows: finding, size, class
// name, children, opacity and edge styles.
#include <QMessageBox>
#include <QPushButton>

#include "ui/layer.h"
#include "ui/winapi.h"
#include "ui_support.h"

namespace tervan {
namespace {

// Checks the window functions against widgets the tests create themselves, so handles and lookup
// results can be compared with known QWidget objects. MainLike is the shared fixture: its
// constructor sets the class name and title that the lookups search for, then shows the window. A
// test usually takes a handle from WindowHandle, passes it to the function under test and reads
// the effect back from the widget or through GETWINDOWLONGA. Modal boxes block their caller, so
// the callback that answers one is handed to testing::WhenModal beforehand.
struct MainLike : QWidget {
    MainLike() {
        SetWindowClass(this, "TMain");
        setWindowTitle(QStringLiteral("Tervan Verzija:1.0"));
        resize(640, 480);
        show();
    }
};

TEST(WinApi, FindsOwnWindowsByClassAndTitleWithoutCase) {
    MainLike main;
    const int64_t h = WindowHandle(&main);
    EXPECT_NE(h, 0);
    EXPECT_EQ(APIFINDWINDOW("TMain", "Tervan Verzija:1.0"), h);
    EXPECT_EQ(APIFINDWINDOW("tmain", "TERVAN VERZIJA:1.0"), h);
    // A nullopt leaves that criterion out, so the title alone or the class alone is enough to
    // match.
    EXPECT_EQ(APIFINDWINDOW(std::nullopt, "Tervan Verzija:1.0"), h);
    EXPECT_EQ(APIFINDWINDOW("TMain", std::nullopt), h);
    EXPECT_EQ(APIFINDWINDOW("TMain", "Tervan Verzija:2.0"), 0);
    // This is the class of the Windows taskbar: a window of another process must not be found,
    // even where one exists.
    EXPECT_EQ(APIFINDWINDOW("Shell_TrayWnd", std::nullopt), 0);
    EXPECT_EQ(WindowFromHandle(h), &main);
}

TEST(WinApi, WindowSizeAndRectangle) {
    MainLike main;
    const auto [w, hgt] = APIGETWINDOWSRECT("TMain", std::nullopt);
    EXPECT_EQ(w, main.frameGeometry().width());
    EXPECT_EQ(hgt, main.frameGeometry().height());
    EXPECT_EQ(APIGETWINDOWSRECT("NoSuchClass", std::nullopt), std::make_pair(0, 0));
    // Sixteen bytes is the size of a Windows RECT, four 32-bit integers; a null handle returns 0
    // and leaves the buffer untouched.
    std::string rect(16, '\0');
    EXPECT_EQ(GETWINDOWRECT(0, rect), 0);
    EXPECT_EQ(rect, std::string(16, '\0'));
}

TEST(WinApi, ClassNameIsAlways256Characters) {
    MainLike main;
    const std::string name = APIGETCLASSNAME(WindowHandle(&main));
    ASSERT_EQ(name.size(), 256u);
    // The name and its NUL take positions 0 to 5; blanks fill the rest up to 255.
    EXPECT_EQ(name.substr(0, 6), std::string("TMain\0", 6));
    EXPECT_EQ(name.find_first_not_of(' ', 6), std::string::npos);
    EXPECT_EQ(APIGETCLASSNAME(0), std::string(256, ' '));
    QPushButton plain(&main);
    // Without SetWindowClass the name falls back to the Qt class name.
    EXPECT_EQ(WindowClass(&plain), "QPushButton");
}

TEST(WinApi, FindChildDirectChildrenOnlyFirstMatch) {
    QWidget parent;
    QWidget first(&parent), second(&parent), other(&parent);
    SetWindowClass(&first, "TArListBox");
    SetWindowClass(&second, "TArListBox");
    SetWindowClass(&other, "TDate");
    QWidget grandchild(&other);
    SetWindowClass(&grandchild, "XbpStatic");
    EXPECT_EQ(APIFINDCHILD(&parent, "tarlistbox"), &first);
    EXPECT_EQ(APIFINDCHILD(&parent, "TDATE"), &other);
    EXPECT_EQ(APIFINDCHILD(&parent, "XbpStatic"), nullptr);
    EXPECT_EQ(APIFINDCHILD(&parent, "TDat"), nullptr);
}

TEST(WinApi, LayeredOpacity) {
    MainLike main, never;
    const int64_t h = WindowHandle(&main), n = WindowHandle(&never);
    APISETLAYEREDWINDOWATTRIBUTES(h, 128);
    EXPECT_TRUE(GETWINDOWLONGA(h, kGwlExStyle) & kWsExLayered);
    // The tolerance of 0.01 is wider than one opacity step, 1/255 or about 0.004.
    EXPECT_NEAR(main.windowOpacity(), 128 / 255.0, 0.01);
    APISETLAYEREDWINDOWATTRIBUTES(h, 255);  // already layered: stays so, opaque
    EXPECT_TRUE(GETWINDOWLONGA(h, kGwlExStyle) & kWsExLayered);
    EXPECT_NEAR(main.windowOpacity(), 1.0, 0.01);
    APISETLAYEREDWINDOWATTRIBUTES(n, 255);  // never layered: not layered after
    EXPECT_FALSE(GETWINDOWLONGA(n, kGwlExStyle) & kWsExLayered);
    EXPECT_NEAR(never.windowOpacity(), 1.0, 0.01);
    APISETLAYEREDWINDOWATTRIBUTES(0, 10);  // no window: nothing
    APISETOVERLAPPEDWINDOW(0);
    APISETOVERLAPPEDWINDOW(n);
    EXPECT_EQ(GETWINDOWLONGA(n, kGwlExStyle), kWsExOverlappedWindow);
    EXPECT_NEAR(never.windowOpacity(), 1.0, 0.01);
}

TEST(WinApi, ErrorBoxConvertsFromCodePage852AndAnswersOk) {
    QString text, title;
    bool onTop = false;
    testing::WhenModal([&](QWidget* w) {
        auto* box = dynamic_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // Copied out because the expectations run after the box has closed.
        text = box->text();
        title = box->windowTitle();
        onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
        box->close();
    });
    // In code page 852 the byte 9F is č and E7 is š.
    APIMSGBOX(nullptr, "Papir \x9F\xE7", "Gre\xE7ka [TFP550:Receive]");
    EXPECT_EQ(text, QString::fromUtf8("Papir čš"));
    EXPECT_EQ(title, QString::fromUtf8("Greška [TFP550:Receive]"));
    EXPECT_TRUE(onTop);
    testing::WhenModal([](QWidget* w) { dynamic_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
    EXPECT_EQ(MESSAGEBOXA(0, std::string("?"), std::string("t"), kMbYesNo), kIdNo);
}

}  // namespace
}  // namespace tervan
