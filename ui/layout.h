// Layout helpers for dialogs: centring one size in another, a control's
// position summed over its parents, and keeping controls anchored when
// their parent changes size.  Positions are lower-left ones (ui/layer.h).
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <string>
#include <vector>

namespace tervan {

// Offset that centres `inner` in `outer`: half of each difference, cut
// towards zero (a difference of 7 gives 3, of -7 gives -3).
QPoint CENTERPOS(QSizeF inner, QSizeF outer);

// The control's position plus the positions of its parents up to, and not
// including, `ancestor`; with no ancestor, up to and including the window
// on the desktop.
QPointF ABSPOS(const QWidget* control, const QWidget* ancestor = nullptr);

// One control to anchor: position codes {x, y} and size codes {width,
// height}.  "XF"/"YF" keep the value, "XR"/"YR" move it with the parent's
// far edge (right, top), anything else scales it with the parent.  The
// codes are compared exactly: "xr" or "YR" in a horizontal place scale.
struct AnchorRequest {
    QWidget* control = nullptr;
    std::string posX, posY;
    std::string sizeX, sizeY;
};

// What ANCHORING records: per parent, its size and each child's rectangle
// (lower-left position and size) at that moment.  Every resize is computed
// from these, so resizing back and forth does not drift.
struct AnchoredChild {
    QWidget* control = nullptr;
    QSizeF parentSize;
    QRectF rect;
    std::string posX, posY, sizeX, sizeY;
};
struct AnchorGroup {
    QWidget* parent = nullptr;
    std::vector<AnchoredChild> children;
};
using AnchorTable = std::vector<AnchorGroup>;

// Builds the table: the requests ordered by their depth in the window tree
// (outer controls first, so a container is resized before the controls
// inside it are placed), one group per parent in order of first meeting.
AnchorTable ANCHORING(const std::vector<AnchorRequest>& request);

// Places every anchored control for its parent's current size and asks the
// parent to repaint.  A group whose parent was recorded, or is now, with no
// width or no height is left alone.
void ONRESIZE(const AnchorTable& table);

}  // namespace tervan
