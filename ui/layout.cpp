/*
 * Works out control positions in lower-left coordinates and places controls again when a parent
 * changes size. ANCHORING takes a snapshot of rectangles and parent sizes; ONRESIZE computes from
 * that snapshot, not from the controls' present rectangles, and hands the results to
 * PlaceLowerLeft. The table holds plain pointers, so its controls and parents must outlive it.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cmath>

#include "ui/layer.h"

namespace tervan {

QPoint CENTERPOS(QSizeF inner, QSizeF outer) {
    return QPoint(static_cast<int>(std::trunc((outer.width() - inner.width()) / 2)),
                  static_cast<int>(std::trunc((outer.height() - inner.height()) / 2)));
}

QPointF ABSPOS(const QWidget* control, const QWidget* ancestor) {
    QPointF sum;
    // A window ends the walk even when it has a parent widget, because its position already counts
    // from the desktop.
    for (const QWidget* w = control; w && w != ancestor; w = w->isWindow() ? nullptr : w->parentWidget())
        sum += LowerLeftPos(w);
    return sum;
}

namespace {

int Depth(const QWidget* w) {
    int depth = 0;
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) ++depth;
    return depth;
}

// With a parent grown from 400 to 500, a value of 100 stays 100 when fixed, becomes 200 with the
// far edge and 125 when scaled. The division needs a nonzero `then`, which ONRESIZE checks first.
double Scaled(const std::string& code, const char* fixed, const char* far, double v0, double now, double then) {
    if (code == fixed) return v0;
    if (code == far) return v0 + (now - then);
    return v0 * now / then;
}

}  // namespace

AnchorTable ANCHORING(const std::vector<AnchorRequest>& request) {
    std::vector<std::pair<int, const AnchorRequest*>> work;
    for (const AnchorRequest& r : request)
        if (r.control) work.emplace_back(Depth(r.control), &r);
    // Stable, so controls of equal depth keep the order of the request.
    std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    AnchorTable table;
    for (const auto& [depth, r] : work) {
        QWidget* parent = r->control->isWindow() ? nullptr : r->control->parentWidget();
        const QSizeF parentSize = parent ? QSizeF(parent->size()) : QSizeF(DesktopSize());
        auto group = std::find_if(table.begin(), table.end(), [&](const AnchorGroup& g) { return g.parent == parent; });
        if (group == table.end()) {
            table.push_back({parent, {}});
            // push_back may move the groups, so the iterator is taken anew.
            group = table.end() - 1;
        }
        group->children.push_back({r->control, parentSize, QRectF(LowerLeftPos(r->control), QSizeF(r->control->size())),
                                   r->posX, r->posY, r->sizeX, r->sizeY});
    }
    return table;
}

void ONRESIZE(const AnchorTable& table) {
    for (const AnchorGroup& g : table) {
        // Read at the group's own turn: a parent that is itself anchored was resized by an earlier
        // group.
        const QSizeF now = g.parent ? QSizeF(g.parent->size()) : QSizeF(DesktopSize());
        if (now.width() <= 0 || now.height() <= 0) continue;
        for (const AnchoredChild& c : g.children) {
            const double W0 = c.parentSize.width(), H0 = c.parentSize.height();
            if (W0 <= 0 || H0 <= 0) continue;
            const double W = now.width(), H = now.height();
            const double x = Scaled(c.posX, "XF", "XR", c.rect.x(), W, W0);
            const double y = Scaled(c.posY, "YF", "YR", c.rect.y(), H, H0);
            const double w = Scaled(c.sizeX, "XF", "XR", c.rect.width(), W, W0);
            const double h = Scaled(c.sizeY, "YF", "YR", c.rect.height(), H, H0);
            PlaceLowerLeft(c.control, x, y, w, h);
        }
        if (g.parent) g.parent->update();
    }
}

}  // namespace tervan
