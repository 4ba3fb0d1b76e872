/*
 * Shows the captions of Data in a combo box and holds the choice in the 1-based Item, through
 * which the bound value is read back.
 */
#include "ui/arlistbox.h"

#include <algorithm>

namespace tervan {

TArListBox::TArListBox(QWidget* parent, QPointF pos, QSizeF size, const PresParams& pres, bool visible)
    : QComboBox(parent) {
    SetWindowClass(this, "TArListBox");
    setEditable(false);
    setFocusPolicy(Qt::StrongFocus);
    ApplyPresentation(this, pres);
    PlaceLowerLeft(this, pos, size);
    // Qt emits activated for the user's choice only, so selecting from SetData does not call
    // ItemSelected.
    QObject::connect(this, &QComboBox::activated, this, [this](int index) {
        Item = index + 1;
        ItemSelected(*this);
    });
    setVisible(visible);
}

void TArListBox::SetData(const Value& value, bool refill) {
    if (refill) {
        clear();
        for (const Pair& p : Data) addItem(FromOem(p.first));
        // Qt selects the first entry added to an empty box; this undoes it, so that a value not
        // found shows no caption.
        setCurrentIndex(-1);
    }
    Item = 0;
    if (!value.IsNil()) {
        auto it = std::find_if(Data.begin(), Data.end(), [&](const Pair& p) { return p.second == value; });
        if (it != Data.end()) Item = static_cast<int>(it - Data.begin()) + 1;
    } else if (!Data.empty()) {
        Item = 1;
    }
    if (Item > 0) setCurrentIndex(Item - 1);
}

Value TArListBox::GetData() const {
    // Also gives NIL when Data has become shorter.
    if (Item > 0 && static_cast<size_t>(Item) <= Data.size()) return Data[static_cast<size_t>(Item - 1)].second;
    return Value();
}

size_t TArListBox::GetMaxLength() const {
    size_t longest = 0;
    for (const Pair& p : Data) longest = std::max(longest, p.first.size());
    return longest;
}

void TArListBox::Destroy() {
    clear();
    Data.clear();
    Item = 0;
}

}  // namespace tervan
