// A drop-down list bound to an array of {caption, value} pairs: the user
// sees and picks captions, the program sets and reads values.
#pragma once

#include <QComboBox>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "ui/layer.h"

namespace tervan {

class TArListBox : public QComboBox {
public:
    using Pair = std::pair<std::string, Value>;  // caption (code page 852), value

    // Placed at the lower-left `pos` of `parent` with `size`; reachable with
    // the Tab key.
    TArListBox(QWidget* parent, QPointF pos, QSizeF size, const PresParams& pres = {}, bool visible = true);

    std::vector<Pair> Data;  // shown after the next SetData with refilling
    int Item = 0;            // 1-based index of the selected pair, 0 for none
    // Called after the user picked an entry, with the list.
    std::function<void(TArListBox&)> ItemSelected = [](TArListBox&) {};

    // Refills the list from Data when `refill`, then selects the first pair
    // whose value equals `value` exactly (none when no pair has it), or the
    // first pair when no value is given (NIL).
    void SetData(const Value& value = Value(), bool refill = true);
    // The value of the selected pair; NIL when none is selected.
    Value GetData() const;
    // Characters of the longest caption; 0 for an empty Data.
    size_t GetMaxLength() const;
    // Empties Data and Item; the list must not be used afterwards.
    void Destroy();
};

}  // namespace tervan
