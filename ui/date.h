// Date entry controls: a sunken panel holding three numeric fields, day,
// month and year, with a "." between them.  One pair of up/down arrows,
// shown at the year field, steps whichever field has the input focus.  The
// user types the numbers, moves between the fields with Tab or a separator
// key (",", ".", "/") and confirms with Enter, which checks the date and
// moves the input focus on to the next control of the dialog.
//
// TDate holds a date (the blank date for none); TDateMinuli a two-digit
// year and a text of six digits, year, month and day (YYMMDD).
#pragma once

#include <QFrame>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>

#include <functional>
#include <string>

#include "base/value.h"
#include "ui/layer.h"

namespace tervan {

// One number field of the control: its digits shown with leading zeros.
class DateField : public QSpinBox {
public:
    DateField(QWidget* parent, int digits);

protected:
    QString textFromValue(int value) const override;

private:
    int digits_;
};

// What TDate and TDateMinuli share: the panel, its fields, the keys, the
// focus handling and the hooks.
class DateEntry : public QFrame {
public:
    using Hook = std::function<void(DateEntry&, QWidget*)>;

    QWidget* Parent = nullptr;  // the dialog holding the control, found by Create
    bool Focus = true;          // the way the panel passes a focus it receives on
    bool Valid = false;         // result of the last GetData or IsValid
    std::function<bool(DateEntry&, QWidget*)> DoValid = [](DateEntry&, QWidget*) { return true; };
    Hook OnFocusIn = [](DateEntry&, QWidget*) {};   // kept for users of the control; never called by it
    Hook OnFocusOut = [](DateEntry&, QWidget*) {};  // called when a date is confirmed with Enter

    DateField* Day = nullptr;
    QLabel* Sep1 = nullptr;
    DateField* Month = nullptr;
    QLabel* Sep2 = nullptr;
    DateField* Year = nullptr;
    QToolButton* Up = nullptr;  // the shared arrows, at the right of Year
    QToolButton* Down = nullptr;

    // Finds the dialog, sets the ranges and clears the fields.
    DateEntry& Create();
    // Evaluates DoValid, keeps and returns its answer.
    bool IsValid();
    // Makes the panel a stop of the dialog's tab order (it passes the focus
    // on to its fields at once).
    void SetTabStop(bool on);

protected:
    struct Shape {
        const char* className;
        int minWidth;
        int yearWidth;
        int yearDigits;
    };
    DateEntry(QWidget* parent, QPointF pos, QSizeF size, const PresParams& pres, bool visible, const Shape& shape);

    // Sets the ranges and clears the value.
    virtual void OnLoad() = 0;
    // Enter in any field.
    virtual void Enter() = 0;
    // After Enter stored a value: OnFocusOut, then the focus leaves the
    // control through a Tab queued to the year field.
    void Confirmed();
    // Values of the fields, with what was typed taken in first.
    int DayValue();
    int MonthValue();
    int YearValue();
    void SetFields(int day, int month, int year);

    bool KeyDay(int key);
    bool KeyMonth(int key);
    bool KeyYear(int key);
    void OnResize(int newWidth);
    void SetInputFocus(Qt::FocusReason reason);

    void resizeEvent(QResizeEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool Key(DateField* field, int key, DateField* next);
    void Step(int steps);

    int minWidth_;
};

class TDate : public DateEntry {
public:
    // Default size 100 x 20.
    TDate(QWidget* parent, QPointF pos, QSizeF size = QSizeF(100, 20), const PresParams& pres = {},
          bool visible = true);

    // A blank date clears the fields.  Valid does not change.
    void SetData(Date date = Date());
    // The date of the three fields.  A field holding 0 clears all three and
    // gives the blank date with Valid true; numbers that name no calendar
    // day give the blank date with Valid false and keep the fields.
    Date GetData();
    // The value last stored by SetData, GetData or Enter.
    Date Stored() const { return buffer_; }

protected:
    void OnLoad() override;
    void Enter() override;

private:
    Date buffer_;
};

class TDateMinuli : public DateEntry {
public:
    // Default size 90 x 20.
    TDateMinuli(QWidget* parent, QPointF pos, QSizeF size = QSizeF(90, 20), const PresParams& pres = {},
                bool visible = true);

    // "YYMMDD"; an empty or blank text clears the fields.  Each pair of
    // characters gives the number it starts with (0 when none).
    void SetData(const std::string& text = "");
    // Year, month and day of the fields, two digits each; Valid true.
    std::string GetData();
    std::string Stored() const { return buffer_; }

protected:
    void OnLoad() override;
    void Enter() override;

private:
    std::string Fields();  // the six digits the fields show

    std::string buffer_;
};

}  // namespace tervan
