// The busy window: its frames, the animation while work runs on a worker
// thread, the owner disabled meanwhile, and its life cycle.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/message.h"
#include "ui/boxes.h"
#include "ui/busybox.h"
#include "ui/layer.h"
#include "ui_support.h"

namespace tervan {
namespace {

using testing::AsAlert;
using testing::WaitFor;
using testing::WhenModal;

struct Owner : QWidget {
    Owner() {
        resize(800, 600);
        show();
    }
};

TEST(BusyBox, TenFramesOfSeventyPixelsWithoutAlpha) {
    for (int n = TBusyBox::kFirstFrame; n < TBusyBox::kFirstFrame + TBusyBox::kFrames; ++n) {
        QImage img = QImage::fromData(ProgramResource("PNG", n), "PNG");
        ASSERT_FALSE(img.isNull()) << n;
        EXPECT_EQ(img.size(), QSize(70, 70));
        EXPECT_FALSE(img.hasAlphaChannel());
    }
    TBusyBox busy;
    busy.Create();
    EXPECT_EQ(busy.FramesLoaded(), 10);
}

TEST(BusyBox, AnimatesWhileTheWorkRunsAndTheOwnerIsDisabled) {
    Owner owner;
    TBusyBox busy(nullptr, &owner);
    busy.Create();
    // The user-interface thread notes what is on screen while the worker
    // waits until three frames have gone by.
    std::vector<int> frames;
    bool ownerDisabled = true, visible = true;
    std::atomic<int> seen{0};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!busy.Busy()) return;
        if (frames.empty() || frames.back() != busy.Frame()) frames.push_back(busy.Frame());
        ownerDisabled = ownerDisabled && !owner.isEnabled();
        visible = visible && busy.isVisible();
        seen = static_cast<int>(frames.size());
    });
    watch.start(10);
    busy.Run("Brisanje artikala ...", [&] {
        // The bound only keeps a broken animation from hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.load() < 4 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    watch.stop();
    ASSERT_GE(frames.size(), 4u);
    // The frames are the ten pictures 120..129, each shown in turn; a loaded
    // machine may let the watch miss one.
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GE(frames[i], 120);
        EXPECT_LE(frames[i], 129);
        if (i > 0) {
            EXPECT_NE(frames[i], frames[i - 1]);
        }
    }
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(visible);
    EXPECT_EQ(busy.Info->text(), QStringLiteral("Brisanje artikala ..."));
    // Afterwards the owner has its input back and the window is gone.
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(busy.isVisible());
    EXPECT_FALSE(busy.Busy());
}

TEST(BusyBox, ShowTwiceChangesTheTextOnlyAndHideAgainRestarts) {
    Owner owner;
    TBusyBox busy(nullptr, &owner);
    busy.Create();
    busy.Hide();  // never shown: nothing
    EXPECT_TRUE(owner.isEnabled());
    busy.Show(std::string("U\x9F" "itavanje artikala ..."));
    EXPECT_EQ(busy.Info->text(), QString::fromUtf8("Učitavanje artikala ..."));
    ASSERT_TRUE(WaitFor([&] { return busy.Frame() >= 122; }));
    busy.Show(std::string("Brisanje artikala ..."));
    EXPECT_EQ(busy.Info->text(), QStringLiteral("Brisanje artikala ..."));
    EXPECT_GE(busy.Frame(), 122);  // the running animation was not restarted
    busy.Show();                   // no text: the text stays
    EXPECT_EQ(busy.Info->text(), QStringLiteral("Brisanje artikala ..."));
    busy.Hide();
    busy.Hide();
    EXPECT_TRUE(owner.isEnabled());
    busy.Show();
    EXPECT_EQ(busy.Frame(), 120);  // a new run starts from the first frame
    busy.Hide();
}

TEST(BusyBox, DestroyWithoutHideGivesTheOwnerBack) {
    Owner owner;
    TBusyBox busy(nullptr, &owner);
    busy.Create().Show(std::string("Brisanje artikala ..."));
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_FALSE(busy.close());  // not while busy
    EXPECT_TRUE(busy.isVisible());
    busy.Destroy();
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(busy.isVisible());
    EXPECT_FALSE(busy.Busy());
}

TEST(BusyBox, CentredOverTheOwner) {
    Owner owner;
    PlaceLowerLeft(&owner, 100, 50, 800, 600);
    TBusyBox busy(nullptr, &owner);
    busy.Create().Show();
    EXPECT_EQ(LowerLeftPos(&busy), QPointF(330, 280));
    EXPECT_EQ(busy.size(), QSize(340, 140));
    busy.Hide();
}

TEST(BusyBox, OwnerThatIsTheParentIsNotDisabled) {
    Owner owner;
    TBusyBox busy(&owner, &owner);
    busy.Create().Show();
    EXPECT_TRUE(owner.isEnabled());
    busy.Hide();
    EXPECT_TRUE(owner.isEnabled());
}

TEST(BusyBox, TheWorkersBoxIsAnsweredWhileTheWindowAnimates) {
    ScopedWindowBoxes boxes;
    Owner owner;
    SetAppWindow(&owner);
    TBusyBox busy;  // owner: the application window
    busy.Create();
    bool ownerDisabledDuringBox = false, boxEnabled = false;
    WhenModal([&](QWidget* w) {
        ownerDisabledDuringBox = !owner.isEnabled();
        boxEnabled = w->isEnabled();
        AsAlert(w)->aPushBtn[1]->click();
    });
    int answer = -1;
    busy.Run("Brisanje artikala ...", [&] { answer = YesNo("Nastaviti ?", "Pa\xA7nja"); });
    SetAppWindow(nullptr);
    EXPECT_EQ(answer, 2);
    EXPECT_TRUE(ownerDisabledDuringBox);
    EXPECT_TRUE(boxEnabled);
    EXPECT_TRUE(owner.isEnabled());
}

TEST(BusyBox, AFailureOfTheWorkComesBackAfterTheWindowIsHidden) {
    Owner owner;
    TBusyBox busy(nullptr, &owner);
    busy.Create();
    EXPECT_THROW(busy.Run("x", [] { throw std::runtime_error("link lost"); }), std::runtime_error);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(busy.Busy());
}

// A box stands over the busy window (the window manager keeps a transient
// window above the one it belongs to) and takes the keys, whether the work
// asks for it while the busy window shows or the busy window comes while a
// box is open.
TEST(BusyBox, ABoxStandsOverTheBusyWindowAndTakesTheKeys) {
    ScopedWindowBoxes boxes;
    Owner owner;
    SetAppWindow(&owner);
    TBusyBox busy;
    busy.Create();
    for (BoxKind kind : {BoxKind::Alert, BoxKind::YesNo, BoxKind::Error}) {
        SCOPED_TRACE(static_cast<int>(kind));
        QWindow* over = nullptr;
        bool active = false;
        WhenModal([&](QWidget* w) {
            over = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
            active = WaitFor([w] { return QApplication::activeWindow() == w; });
            // Esc goes to the box, whatever has the focus in it.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
        });
        busy.Run("U\x9F" "itavanje artikala ...", [&] { ShowBox({kind, "(104) Poslednji artikal u bazi", "Gre\xE7ka", 0}); });
        EXPECT_EQ(over, busy.windowHandle());
        EXPECT_TRUE(active);
        EXPECT_FALSE(busy.isVisible());
    }

    // The busy window shown while a box is open does not take its place.
    bool stillActive = false;
    WhenModal([&](QWidget* w) {
        WaitFor([w] { return QApplication::activeWindow() == w; });
        busy.Show("Brisanje artikala ...");
        QCoreApplication::processEvents();
        stillActive = WaitFor([w] { return QApplication::activeWindow() == w; });
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
    });
    EXPECT_EQ(YesNo("Nastaviti ?", "Pa\xA7nja"), 0);
    busy.Hide();
    EXPECT_TRUE(stillActive);
    SetAppWindow(nullptr);
}

}  // namespace
}  // namespace tervan
