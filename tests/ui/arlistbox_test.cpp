// The array-bound drop-down: values in and out, values not in the list,
// refilling, and a pick by the user.
#include "ui/arlistbox.h"
#include "ui_support.h"

namespace tervan {
namespace {

struct ListHost : ::testing::Test {
    QWidget host;
    TArListBox* list = new TArListBox(&host, QPointF(10, 10), QSizeF(160, 24));
    QStringList Shown() const {
        QStringList s;
        for (int i = 0; i < list->count(); ++i) s << list->itemText(i);
        return s;
    }
};

TEST_F(ListHost, SetDataGetDataRoundTrip) {
    struct Case {
        Value set;
        int item;
        Value get;
    };
    list->Data = {{"Latinica", "LAT"}, {"\x8Firilica", "CYR"}, {"Latinica 2", "LAT"}};
    const Case cases[] = {
        {"CYR", 2, "CYR"},
        {"LAT", 1, "LAT"},      // two pairs with this value: the first
        {"OEM", 0, Value()},    // not in the list
        {"CYR ", 0, Value()},   // exact: a trailing blank is another value
        {"cyr", 0, Value()},    // and so is another case
        {1, 0, Value()},        // and another type
        {Value(), 1, "LAT"},    // no value: the first pair
    };
    for (const Case& c : cases) {
        list->SetData(c.set);
        EXPECT_EQ(list->Item, c.item) << c.set.Str();
        EXPECT_EQ(list->GetData(), c.get) << c.set.Str();
        EXPECT_EQ(list->currentIndex(), c.item - 1) << c.set.Str();
        EXPECT_EQ(Shown(), (QStringList{"Latinica", QString::fromUtf8("Ćirilica"), "Latinica 2"}));
    }
}

TEST_F(ListHost, EmptyDataSelectsNothing) {
    list->SetData();
    EXPECT_EQ(list->Item, 0);
    EXPECT_TRUE(list->GetData().IsNil());
    EXPECT_EQ(list->GetMaxLength(), 0u);
}

TEST_F(ListHost, WithoutRefillOnlyTheSelectionMoves) {
    list->Data = {{"Latinica", "LAT"}, {"Cirilica", "CYR"}};
    list->SetData("CYR");
    list->SetData("LAT", false);
    EXPECT_EQ(Shown(), (QStringList{"Latinica", "Cirilica"}));
    EXPECT_EQ(list->Item, 1);
    EXPECT_EQ(list->currentIndex(), 0);
    // New pairs are shown only after a refill; a value not found leaves
    // Item 0 while the entry shown before stays on screen.
    list->Data = {{"Jedan", 1}, {"Dva", 2}};
    list->SetData(9, false);
    EXPECT_EQ(Shown(), (QStringList{"Latinica", "Cirilica"}));
    EXPECT_EQ(list->Item, 0);
    EXPECT_TRUE(list->GetData().IsNil());
    EXPECT_EQ(list->currentIndex(), 0);
    list->SetData(9);
    EXPECT_EQ(Shown(), (QStringList{"Jedan", "Dva"}));
    EXPECT_EQ(list->currentIndex(), -1);
    list->SetData(2);
    EXPECT_EQ(list->GetData(), Value(2));
}

TEST_F(ListHost, UserPickSetsItemBeforeTheHandler) {
    list->Data = {{"Da", 1}, {"Odustani", 0}};
    list->SetData(1);
    int itemInHandler = -1, calls = 0;
    Value valueInHandler;
    list->ItemSelected = [&](TArListBox& l) {
        ++calls;
        itemInHandler = l.Item;
        valueInHandler = l.GetData();
    };
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(itemInHandler, 2);
    EXPECT_EQ(valueInHandler, Value(0));
    EXPECT_EQ(list->GetMaxLength(), 8u);
    list->SetData(1);  // the program's own selection does not call the handler
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tervan
