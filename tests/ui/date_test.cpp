// The date controls in a dialog: typed numbers, the separator keys, Enter
// checking the date, the shared arrows, resizing, and TDateMinuli's
// two-digit year and six-digit text.
#include <QLineEdit>
#include <QPushButton>

#include "ui/date.h"
#include "ui_support.h"

namespace tervan {
namespace {

using testing::WaitFor;

// A dialog with a field before the control and a button after it.
template <class Control>
struct DateHost : ::testing::Test {
    // Declared first because the three widgets below take it as their parent, which also deletes
    // them. They are created in the order before, date, after, and Qt's default tab order follows
    // creation, so this order is what the Tab and Enter tests walk through.
    QWidget dialog;
    QLineEdit* before = new QLineEdit(&dialog);
    Control* date = new Control(&dialog, QPointF(10, 40));
    QPushButton* after = new QPushButton(QStringLiteral("Dalje"), &dialog);
    // Written only by the OnFocusOut hook in SetUp. A count of 0 after Enter means the control
    // refused to let the user go on.
    int focusOuts = 0;
    DateEntry* outControl = nullptr;
    QWidget* outDialog = nullptr;

    void SetUp() override {
        dialog.resize(300, 100);
        before->setGeometry(10, 5, 100, 20);
        after->setGeometry(150, 40, 80, 24);
        date->SetTabStop(true);
        date->Create();
        date->OnFocusOut = [this](DateEntry& c, QWidget* d) {
            ++focusOuts;
            outControl = &c;
            outDialog = d;
        };
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // A widget has the keyboard focus only in the active window, so the focus checks in the
        // tests would fail without this wait. A fatal failure in SetUp makes gtest skip the test
        // body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    // Types into a field as the user does: focus, then the keys.
    void Type(DateField* field, const char* text) {
        // A failed ASSERT returns from Type only; the calling test goes on. The old digits are
        // selected once the focus has arrived, so the typed ones replace them instead of being
        // added.
        field->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitFor([&] { return field->hasFocus(); }));
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
    }
    // Leaves the focus in the year, the last field typed into. Tests that expect the focus in the
    // day afterwards therefore see a real move.
    void Fill(const char* d, const char* m, const char* y) {
        Type(date->Day, d);
        Type(date->Month, m);
        Type(date->Year, y);
    }
    // Day, month, year, in the order of the expected tuples.
    std::tuple<int, int, int> Fields() { return {date->Day->value(), date->Month->value(), date->Year->value()}; }
};

using TDateHost = DateHost<TDate>;
using TDateMinuliHost = DateHost<TDateMinuli>;

TEST_F(TDateHost, AfterCreateTheDateIsEmpty) {
    EXPECT_EQ(date->Parent, &dialog);
    EXPECT_EQ(date->Day->text(), QStringLiteral("00"));
    EXPECT_EQ(date->Year->text(), QStringLiteral("0000"));
    EXPECT_TRUE(date->GetData().Blank());
    EXPECT_TRUE(date->Valid);
    EXPECT_EQ(Fields(), std::make_tuple(0, 0, 0));
}

// Three outcomes are told apart. A real day gives the date and Valid true; three numbers that name
// no day give a blank date, Valid false and the fields as typed; a field left 0 gives a blank date
// with Valid true. The century rows check the leap rule: 2000 has a 29 February, 1900 has none.
TEST_F(TDateHost, TypedDates) {
    struct Case {
        const char *d, *m, *y;
        Date date;  // blank: no calendar day
        bool valid;
        std::tuple<int, int, int> after;  // the fields after GetData
    };
    const Case cases[] = {
        {"29", "02", "2024", Date::FromYmd(2024, 2, 29), true, {29, 2, 2024}},
        {"29", "02", "2023", Date(), false, {29, 2, 2023}},
        {"31", "02", "2024", Date(), false, {31, 2, 2024}},
        {"30", "02", "2024", Date(), false, {30, 2, 2024}},
        {"31", "04", "2025", Date(), false, {31, 4, 2025}},
        {"31", "06", "2025", Date(), false, {31, 6, 2025}},
        {"31", "09", "2025", Date(), false, {31, 9, 2025}},
        {"31", "11", "2025", Date(), false, {31, 11, 2025}},
        {"30", "11", "2025", Date::FromYmd(2025, 11, 30), true, {30, 11, 2025}},
        {"31", "12", "2025", Date::FromYmd(2025, 12, 31), true, {31, 12, 2025}},
        {"29", "02", "2000", Date::FromYmd(2000, 2, 29), true, {29, 2, 2000}},
        {"29", "02", "1900", Date(), false, {29, 2, 1900}},
        {"15", "00", "2024", Date(), true, {0, 0, 0}},  // a field left 0 clears them all
        {"1", "3", "2024", Date::FromYmd(2024, 3, 1), true, {1, 3, 2024}},
    };
    for (const Case& c : cases) {
        // Clears the fields only. Valid still holds the result of the row before.
        date->SetData();
        Fill(c.d, c.m, c.y);
        // GetData has to come first: it sets Valid and may clear the fields, which the next two
        // lines check. After 31.11.2025 has left Valid false, GetData on 30.11.2025 makes it true
        // again.
        EXPECT_EQ(date->GetData(), c.date) << c.d << "." << c.m << "." << c.y;
        EXPECT_EQ(date->Valid, c.valid) << c.d << "." << c.m << "." << c.y;
        EXPECT_EQ(Fields(), c.after) << c.d << "." << c.m << "." << c.y;
    }
}

// Each number lies beyond its field's upper bound: 31, 12 and 2100. Only the bounds are checked,
// not which digits remain.
TEST_F(TDateHost, RangesRefuseNumbersBeyondThem) {
    Fill("45", "13", "2101");
    EXPECT_LE(date->Day->value(), 31);
    EXPECT_LE(date->Month->value(), 12);
    EXPECT_LE(date->Year->value(), 2100);
}

TEST_F(TDateHost, EnterWithADayThatDoesNotExistKeepsTheUserThere) {
    // A known stored date and Valid true, so that a refused Enter which changed either would show.
    date->SetData(Date::FromYmd(2024, 1, 15));
    date->Valid = true;
    // Pointers to members repeat the check with Enter pressed in the day, the month and the year.
    // keyClick sends the key to the widget it is given, whichever has the focus.
    for (auto field : {&DateEntry::Day, &DateEntry::Month, &DateEntry::Year}) {
        Fill("31", "02", "2024");
        QTest::keyClick(date->*field, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_TRUE(date->Day->hasFocus());
        // Stored is the last date accepted, not what the fields show: it stays 15 January while
        // they read 31, 2, 2024.
        EXPECT_EQ(date->Stored(), Date::FromYmd(2024, 1, 15));
        EXPECT_TRUE(date->Valid);
        EXPECT_EQ(Fields(), std::make_tuple(31, 2, 2024));
        EXPECT_EQ(focusOuts, 0);
    }
    // A 0 in a field names no day either; Enter leaves it in place.
    Fill("15", "00", "2024");
    // Unlike GetData, which turns 15, 0, 2024 into three zeros, a refused Enter keeps the digits
    // for the user to correct.
    QTest::keyClick(date->Year, Qt::Key_Return);
    EXPECT_TRUE(date->Day->hasFocus());
    EXPECT_EQ(Fields(), std::make_tuple(15, 0, 2024));
}

TEST_F(TDateHost, EnterWithADateStoresItAndMovesOn) {
    // Starts false so that an Enter which set Valid to true would be noticed.
    date->Valid = false;
    Fill("05", "03", "2024");
    // Key_Enter is the key of the numeric pad; the refusal test uses Key_Return, so both keys are
    // covered.
    QTest::keyClick(date->Year, Qt::Key_Enter);
    EXPECT_EQ(focusOuts, 1);
    EXPECT_EQ(outControl, date);
    EXPECT_EQ(outDialog, &dialog);
    EXPECT_EQ(date->Stored(), Date::FromYmd(2024, 3, 5));
    EXPECT_FALSE(date->Valid);  // Enter leaves Valid alone
    EXPECT_TRUE(WaitFor([&] { return after->hasFocus(); }));
}

// Slash, comma and period each move on by one field, and from the year the move wraps round to the
// day.
TEST_F(TDateHost, TypingWithSeparatorKeys) {
    Type(date->Day, "5");
    QTest::keyClick(date->Day, Qt::Key_Slash);
    EXPECT_TRUE(date->Month->hasFocus());
    QTest::keyClicks(date->Month, QStringLiteral("3"));
    QTest::keyClick(date->Month, Qt::Key_Comma);
    EXPECT_TRUE(date->Year->hasFocus());
    date->Year->selectAll();
    QTest::keyClicks(date->Year, QStringLiteral("2024"));
    QTest::keyClick(date->Year, Qt::Key_Period);
    EXPECT_TRUE(date->Day->hasFocus());
    EXPECT_EQ(date->GetData(), Date::FromYmd(2024, 3, 5));
    // The single 5 typed above is shown padded to two digits.
    EXPECT_EQ(date->Day->text(), QStringLiteral("05"));
}

TEST_F(TDateHost, TabOrderPassesThroughThePanel) {
    before->setFocus();
    ASSERT_TRUE(WaitFor([&] { return before->hasFocus(); }));
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(WaitFor([&] { return date->Day->hasFocus(); }));
    QTest::keyClick(date->Day, Qt::Key_Tab);
    EXPECT_TRUE(date->Month->hasFocus());
    QTest::keyClick(date->Month, Qt::Key_Tab);
    EXPECT_TRUE(date->Year->hasFocus());
    // Straight from the year to the button: the shared arrows are no tab stops.
    QTest::keyClick(date->Year, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    // Backwards the panel lets the focus out as well.
    date->Day->setFocus();
    QTest::keyClick(date->Day, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(WaitFor([&] { return before->hasFocus(); }));
    // A user of the control that cleared Focus sends the next arrival back
    // once; Focus is set again.
    date->Focus = false;
    QTest::keyClick(before, Qt::Key_Tab);
    // The focus alone proves nothing, as `before` had it when Tab was pressed. Focus turning true
    // again shows that the control was reached and sent the user back.
    EXPECT_TRUE(WaitFor([&] { return before->hasFocus() && date->Focus; }));
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(WaitFor([&] { return date->Day->hasFocus(); }));
}

TEST_F(TDateHost, FocusedFieldIsMarked) {
    date->SetData(Date::FromYmd(2024, 3, 5));
    date->Month->setFocus();
    // The selection belongs to the line edit inside the field, so it is looked up there.
    ASSERT_TRUE(WaitFor([&] { return date->Month->findChild<QLineEdit*>()->hasSelectedText(); }));
    EXPECT_EQ(date->Month->findChild<QLineEdit*>()->selectedText(), QStringLiteral("03"));
    EXPECT_EQ(date->Month->palette().color(QPalette::Base), PaletteColor(7));
    EXPECT_EQ(date->Day->palette().color(QPalette::Base), PaletteColor(0));
    date->Year->setFocus();
    EXPECT_EQ(date->Month->palette().color(QPalette::Base), PaletteColor(0));
}

TEST_F(TDateHost, SharedArrowsStepTheFocusedField) {
    date->SetData(Date::FromYmd(2024, 3, 5));
    date->Month->setFocus();
    ASSERT_TRUE(WaitFor([&] { return date->Month->hasFocus(); }));
    // click() does not move the focus itself, so the month stays the field to step: 3 becomes 4.
    date->Up->click();
    EXPECT_EQ(Fields(), std::make_tuple(5, 4, 2024));
    EXPECT_TRUE(date->Month->hasFocus());
    date->Day->setFocus();
    date->Down->click();
    EXPECT_EQ(Fields(), std::make_tuple(4, 4, 2024));
    after->setFocus();
    date->Up->click();  // no field has the focus: the year, the arrows' own
    EXPECT_EQ(Fields(), std::make_tuple(4, 4, 2025));
    EXPECT_FALSE(date->Day->findChild<QToolButton*>());
    EXPECT_FALSE(date->Month->findChild<QToolButton*>());
}

TEST_F(TDateHost, SetDataGetDataAndIsValid) {
    const Date d = Date::FromYmd(2026, 12, 17);
    date->SetData(d);
    EXPECT_EQ(date->GetData(), d);
    EXPECT_TRUE(date->Valid);
    date->SetData(Date());
    EXPECT_EQ(Fields(), std::make_tuple(0, 0, 0));
    EXPECT_TRUE(date->Valid);  // SetData does not touch Valid
    // Typing alone does not update Valid; only the hook decides the next answer, and it accepts
    // even 31 February.
    Fill("31", "02", "2024");
    EXPECT_TRUE(date->IsValid());  // the hook set at creation looks at nothing
    date->DoValid = [](DateEntry&, QWidget*) { return false; };
    // IsValid returns the hook's answer and also keeps it in Valid, as the next line checks.
    EXPECT_FALSE(date->IsValid());
    EXPECT_FALSE(date->Valid);
}

TEST_F(TDateHost, ResizeKeepsTheLeastWidthAndTheHeight) {
    date->resize(60, 20);
    // A width under 100 is raised to 100, a larger one is taken; the height stays 20 even when 40
    // is asked for.
    EXPECT_EQ(date->size(), QSize(100, 20));
    date->resize(150, 40);
    EXPECT_EQ(date->size(), QSize(150, 20));
    EXPECT_EQ(date->Year->size(), QSize(48, 16));
}

TEST_F(TDateMinuliHost, SixDigitsAndTheTwoDigitYear) {
    EXPECT_EQ(date->size(), QSize(90, 20));
    EXPECT_EQ(date->Year->text(), QStringLiteral("00"));
    // The text runs year, month, day: 25, 01, 31.
    date->SetData("250131");
    EXPECT_EQ(Fields(), std::make_tuple(31, 1, 25));
    EXPECT_EQ(date->Month->text(), QStringLiteral("01"));
    EXPECT_EQ(date->GetData(), "250131");
    date->SetData("");
    EXPECT_EQ(Fields(), std::make_tuple(0, 0, 0));
    // Stored keeps the empty text as given, while GetData builds its text from the fields and so
    // gives six zeros.
    EXPECT_EQ(date->Stored(), "");
    EXPECT_EQ(date->GetData(), "000000");
    EXPECT_TRUE(date->Valid);
    // The pairs are " 5", " 3" and "x": year 5, month 3, and day 0 because no number starts the
    // last one.
    date->SetData(" 5 3x");  // each pair gives the number it starts with
    EXPECT_EQ(Fields(), std::make_tuple(0, 3, 5));
    date->SetData("   ");
    EXPECT_EQ(Fields(), std::make_tuple(0, 0, 0));
    // No calendar check: 31 February stands; the year goes up to 60 only.
    Fill("31", "02", "75");
    EXPECT_LE(date->Year->value(), 60);
    Fill("31", "02", "24");
    EXPECT_EQ(date->GetData(), "240231");
    date->resize(60, 30);
    EXPECT_EQ(date->size(), QSize(90, 20));
    EXPECT_EQ(date->Year->size(), QSize(38, 16));
}

// TDate refuses Enter on a 0 field; here the zeros are accepted, stored as "000000" in place of
// the empty text, and the focus moves on.
TEST_F(TDateMinuliHost, EnterTakesAnyDigitsEvenZeros) {
    date->SetData("");
    date->Day->setFocus();
    ASSERT_TRUE(WaitFor([&] { return date->Day->hasFocus(); }));
    QTest::keyClick(date->Day, Qt::Key_Return);
    EXPECT_EQ(focusOuts, 1);
    EXPECT_EQ(date->Stored(), "000000");
    EXPECT_TRUE(WaitFor([&] { return after->hasFocus(); }));
}

}  // namespace
}  // namespace tervan
