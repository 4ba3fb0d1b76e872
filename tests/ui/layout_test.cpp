// Centring, absolute positions and anchoring on resize, in lower-left
// coordinates.
#include "ui/layer.h"
#include "ui/layout.h"
#include "ui_support.h"

namespace tervan {
namespace {

// The first size is centred in the second: (300 - 100) / 2 = 100 and (50 - 20) / 2 = 15. Halves
// are cut toward zero, so 3.5 gives 3 and -3.5 gives -3, not -4.
TEST(Layout, CenterPos) {
    EXPECT_EQ(CENTERPOS(QSizeF(100, 20), QSizeF(300, 50)), QPoint(100, 15));
    EXPECT_EQ(CENTERPOS(QSizeF(10, 10), QSizeF(17, 17)), QPoint(3, 3));
    EXPECT_EQ(CENTERPOS(QSizeF(17, 17), QSizeF(10, 10)), QPoint(-3, -3));
}

TEST(Layout, LowerLeftPlacing) {
    QWidget parent;
    parent.resize(400, 300);
    QWidget child(&parent);
    PlaceLowerLeft(&child, 10, 20, 50, 30);
    // Qt counts y downwards from the top, so a bottom edge 20 above the parent's lower edge puts
    // the top at 250.
    EXPECT_EQ(child.geometry(), QRect(10, 300 - 20 - 30, 50, 30));
    EXPECT_EQ(LowerLeftPos(&child), QPointF(10, 20));
}

TEST(Layout, AbsPosSumsTheParentChain) {
    QWidget top;
    top.resize(400, 300);
    QWidget panel(&top);
    PlaceLowerLeft(&panel, 100, 50, 200, 200);
    QWidget control(&panel);
    PlaceLowerLeft(&control, 10, 20, 30, 10);
    EXPECT_EQ(ABSPOS(&control, &panel), QPointF(10, 20));
    EXPECT_EQ(ABSPOS(&control, &top), QPointF(110, 70));
    // Without a second argument the sum includes the position of the top window itself, so it is
    // read here rather than fixed.
    EXPECT_EQ(ABSPOS(&control), QPointF(110, 70) + LowerLeftPos(&top));
}

struct Anchors : ::testing::Test {
    QWidget top;
    QWidget* panel = new QWidget(&top);
    QWidget* inner = new QWidget(panel);
    // a and b start from the same rectangle, so different results come from their codes alone.
    QWidget* a = new QWidget(&top);
    QWidget* b = new QWidget(&top);
    void SetUp() override {
        top.resize(400, 300);
        PlaceLowerLeft(panel, 0, 0, 200, 100);
        PlaceLowerLeft(inner, 10, 10, 40, 20);
        PlaceLowerLeft(a, 50, 40, 100, 30);
        PlaceLowerLeft(b, 50, 40, 100, 30);
    }
    QRectF Rect(QWidget* w) { return QRectF(LowerLeftPos(w), QSizeF(w->size())); }
};

// inner is listed first, yet its group comes after that of its parent's parent. Within a group the
// order given is kept.
TEST_F(Anchors, GroupsOuterBeforeInner) {
    AnchorTable t = ANCHORING({{inner, "", "", "", ""}, {a, "", "", "", ""}, {panel, "", "", "", ""}, {b, "", "", "", ""}});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].parent, &top);
    ASSERT_EQ(t[0].children.size(), 3u);
    EXPECT_EQ(t[0].children[0].control, a);
    EXPECT_EQ(t[1].parent, panel);
    EXPECT_TRUE(ANCHORING({}).empty());
    ONRESIZE({});
}

TEST_F(Anchors, ResizeFollowsTheCodesAndComesBackExactly) {
    AnchorTable t = ANCHORING({{a, "XF", "YR", "XR", "YR"}, {b, "", "yr", "xf", ""}, {panel, "", "", "XR", "YF"},
                              {inner, "XR", "YR", "XF", "YF"}});
    top.resize(500, 360);
    ONRESIZE(t);
    // The parent grew by 100 and 60. The codes stand for x, y, width and height: F keeps the
    // value, R adds the growth, so y is 40 + 60 and the width 100 + 100.
    EXPECT_EQ(Rect(a), QRectF(50, 100, 200, 90));
    // "yr" and "xf" are not codes: proportional; 62.5 becomes a whole pixel.
    EXPECT_EQ(Rect(b), QRectF(63, 48, 125, 36));
    EXPECT_EQ(Rect(panel), QRectF(0, 0, 300, 100));
    // The panel was resized first, so the control inside follows its new size.
    EXPECT_EQ(Rect(inner), QRectF(110, 10, 40, 20));
    top.resize(400, 300);
    ONRESIZE(t);
    EXPECT_EQ(Rect(a), QRectF(50, 40, 100, 30));
    // The rounding to 63 leaves no trace after the way back.
    EXPECT_EQ(Rect(b), QRectF(50, 40, 100, 30));
    EXPECT_EQ(Rect(panel), QRectF(0, 0, 200, 100));
    EXPECT_EQ(Rect(inner), QRectF(10, 10, 40, 20));
}

TEST_F(Anchors, AZeroSizedParentChangesNothing) {
    AnchorTable t = ANCHORING({{a, "", "", "", ""}});
    // Scaling to a zero size would shrink the control to nothing; it keeps its 100 by 30.
    top.resize(0, 0);
    ONRESIZE(t);
    EXPECT_EQ(a->size(), QSize(100, 30));
    QWidget empty;
    empty.resize(0, 0);
    QWidget c(&empty);
    c.setGeometry(1, 2, 3, 4);
    // Here the size recorded for the parent is zero, so there is no ratio to scale by, and growing
    // to 100 by 100 leaves the child alone.
    AnchorTable z = ANCHORING({{&c, "", "", "", ""}});
    empty.resize(100, 100);
    ONRESIZE(z);
    EXPECT_EQ(c.geometry(), QRect(1, 2, 3, 4));
}

}  // namespace
}  // namespace tervan
