/*
 * Builds a date control from three spin boxes on a panel and turns keys, arrow clicks and focus
 * changes into one entry. Key presses of the fields reach DateEntry::eventFilter first; Enter ends
 * in the Enter method of TDate or TDateMinuli, which stores the value in buffer_ and calls
 * Confirmed to leave the control. Create has to follow construction: it sets the ranges through
 * the virtual OnLoad, and setValue clamps to them. Numbers typed but not yet confirmed or fetched
 * are not in buffer_.
 */
#include "ui/date.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tervan {

namespace {

constexpr int kFieldHeight = 16;
constexpr int kArrowWidth = 12;
constexpr int kFieldColor = 0;  // a field without the focus
constexpr int kFocusColor = 7;  // the field with the focus

void SetFieldColor(QWidget* field, int color) {
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, PaletteColor(color));
    pal.setColor(QPalette::Window, PaletteColor(color));
    field->setPalette(pal);
}

// Returning 0 leaves the key to the spin box. Separators are told by their text, so it does not
// matter which key of the layout typed them.
int KeyCode(const QKeyEvent* k) {
    switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        default: break;
    }
    const QString t = k->text();
    if (t == QLatin1String(",")) return 44;
    if (t == QLatin1String(".")) return 46;
    if (t == QLatin1String("/")) return 47;
    return 0;
}

// Two characters of a text from position `from` (0-based) read as the
// number they start with, leading blanks skipped; 0 when there is none.
int Pair(const std::string& s, size_t from) {
    // At the end of the text there is nothing to read, and substr would throw for a position
    // beyond it. Pair("24 7", 2) takes " 7", skips the blank and gives 7; "1x" gives 1.
    if (from >= s.size()) return 0;
    std::string two = s.substr(from, 2);
    size_t i = two.find_first_not_of(' ');
    int n = 0;
    for (; i != std::string::npos && i < two.size() && two[i] >= '0' && two[i] <= '9'; ++i) n = n * 10 + (two[i] - '0');
    return n;
}

}  // namespace

DateField::DateField(QWidget* parent, int digits) : QSpinBox(parent), digits_(digits) {
    SetWindowClass(this, "XbpSpinButton");
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setFrame(false);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    SetFieldColor(this, kFieldColor);
}

QString DateField::textFromValue(int value) const { return QStringLiteral("%1").arg(value, digits_, 10, QLatin1Char('0')); }

DateEntry::DateEntry(QWidget* parent, QPointF pos, QSizeF size, const PresParams& pres, bool visible,
                     const Shape& shape)
    : QFrame(parent), minWidth_(shape.minWidth) {
    SetWindowClass(this, shape.className);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
    PresParams all = pres;
    all.push_back(PresBg(0));
    all.push_back(PresFg(1));
    all.push_back(PresFont("8.MS Sans Serif"));
    ApplyPresentation(this, all);
    PlaceLowerLeft(this, pos, size);

    // Created in tab order: day, month, year.
    auto sep = [this](int x) {
        auto* l = new QLabel(QStringLiteral("."), this);
        SetWindowClass(l, "XbpStatic");
        l->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        PlaceLowerLeft(l, x, 2, 4, kFieldHeight);
        return l;
    };
    // The panel has its size by now, which matters because y counts up from its bottom edge: in a
    // panel 20 high the top is 20 - 2 - 16 = 2.
    Day = new DateField(this, 2);
    PlaceLowerLeft(Day, 2, 2, 20, kFieldHeight);
    Sep1 = sep(22);
    Month = new DateField(this, 2);
    PlaceLowerLeft(Month, 26, 2, 20, kFieldHeight);
    Sep2 = sep(46);
    Year = new DateField(this, shape.yearDigits);
    PlaceLowerLeft(Year, 50, 2, shape.yearWidth, kFieldHeight);

    // The arrows belong to the year field but step the field with the focus.
    auto arrow = [this](Qt::ArrowType type, int steps, int top) {
        auto* b = new QToolButton(Year);
        b->setArrowType(type);
        // A click must not take the focus from the field being edited, since Step finds its target
        // by the focus.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setAutoRaise(true);
        b->setGeometry(Year->width() - kArrowWidth, top, kArrowWidth, kFieldHeight / 2);
        QObject::connect(b, &QToolButton::clicked, this, [this, steps] { Step(steps); });
        return b;
    };
    Up = arrow(Qt::UpArrow, 1, 0);
    Down = arrow(Qt::DownArrow, -1, kFieldHeight / 2);

    for (DateField* f : {Day, Month, Year}) f->installEventFilter(this);
    setVisible(visible);
}

// This cannot be part of the constructor, where OnLoad is still pure virtual. Until it runs, the
// fields have the spin box's default range 0 to 99, which would clamp a year such as 2024.
DateEntry& DateEntry::Create() {
    Parent = window();
    OnLoad();
    return *this;
}

bool DateEntry::IsValid() {
    Valid = DoValid(*this, Parent);
    return Valid;
}

void DateEntry::SetTabStop(bool on) { setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus); }

void DateEntry::Step(int steps) {
    DateField* target = Year;
    for (DateField* f : {Day, Month}) {
        if (f->hasFocus()) target = f;
    }
    target->stepBy(steps);
}

int DateEntry::DayValue() {
    Day->interpretText();
    return Day->value();
}
int DateEntry::MonthValue() {
    Month->interpretText();
    return Month->value();
}
int DateEntry::YearValue() {
    Year->interpretText();
    return Year->value();
}

void DateEntry::SetFields(int day, int month, int year) {
    Day->setValue(day);
    Month->setValue(month);
    Year->setValue(year);
}

// The hook runs before the focus moves. The Tab is posted so that it is handled after the current
// key press has ended; from the year field, the last one, it leads out of the control. It carries
// no text, so KeyCode gives 0 and the filter lets it pass.
void DateEntry::Confirmed() {
    OnFocusOut(*this, Parent);
    Year->setFocus(Qt::OtherFocusReason);
    QCoreApplication::postEvent(Year, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
}

bool DateEntry::Key(DateField*, int key, DateField* next) {
    switch (key) {
        case 13:
            Enter();
            return true;
        case 44:
        case 46:
        case 47:
            next->setFocus(Qt::TabFocusReason);
            return true;
        default:
            return false;
    }
}

// A separator goes round: day to month, month to year, year back to day. The true that Key returns
// keeps the character out of the field.
bool DateEntry::KeyDay(int key) { return Key(Day, key, Month); }
bool DateEntry::KeyMonth(int key) { return Key(Month, key, Year); }
bool DateEntry::KeyYear(int key) { return Key(Year, key, Day); }

// resize brings resizeEvent back here, and the comparison ends that round: a TDate set to 60 x 30
// becomes 100 x 20, and the second call finds nothing to change.
void DateEntry::OnResize(int newWidth) {
    const int w = std::max(newWidth, minWidth_);
    if (width() != w || height() != 20) resize(w, 20);
}

void DateEntry::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    OnResize(width());
}

void DateEntry::SetInputFocus(Qt::FocusReason reason) {
    // The panel never keeps the focus.  Reached backwards from its own day
    // field, it passes the focus further back, so Shift+Tab can leave the
    // control.
    if (reason == Qt::BacktabFocusReason) {
        focusNextPrevChild(false);
    } else if (Focus) {
        focusNextPrevChild(true);
    } else {
        // A caller that cleared Focus gets the focus sent backwards once; setting the flag makes
        // the next arrival go forward to the fields again.
        Focus = true;
        focusNextPrevChild(false);
    }
}

void DateEntry::focusInEvent(QFocusEvent* e) {
    QFrame::focusInEvent(e);
    SetInputFocus(e->reason());
}

bool DateEntry::eventFilter(QObject* watched, QEvent* e) {
    auto* field = dynamic_cast<DateField*>(watched);
    if (!field) return QFrame::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::FocusIn:
            SetFieldColor(field, kFocusColor);
            // Delayed because a mouse click gives the focus first and then places the cursor,
            // which would drop the selection. With field as context, the call lapses if the field
            // is destroyed.
            QTimer::singleShot(0, field, [field] { field->selectAll(); });
            break;
        case QEvent::FocusOut:
            SetFieldColor(field, kFieldColor);
            break;
        case QEvent::KeyPress: {
            const int key = KeyCode(static_cast<QKeyEvent*>(e));
            if (key == 0) break;
            if (field == Day) return KeyDay(key);
            if (field == Month) return KeyMonth(key);
            return KeyYear(key);
        }
        default: break;
    }
    return QFrame::eventFilter(watched, e);
}

// ---- TDate ------------------------------------------------------------------

TDate::TDate(QWidget* parent, QPointF pos, QSizeF size, const PresParams& pres, bool visible)
    : DateEntry(parent, pos, size, pres, visible, {"TDate", 100, 48, 4}) {}

void TDate::OnLoad() {
    Day->setRange(0, 31);
    Month->setRange(0, 12);
    Year->setRange(0, 2100);
    SetData();
}

void TDate::SetData(Date date) {
    buffer_ = date;
    if (date.Blank()) SetFields(0, 0, 0);
    else SetFields(date.Day(), date.Month(), date.Year());
}

Date TDate::GetData() {
    const int d = DayValue(), m = MonthValue(), y = YearValue();
    if (d == 0 || m == 0 || y == 0) {
        buffer_ = Date();
        SetFields(0, 0, 0);
        Valid = true;
        return buffer_;
    }
    // 31.2.2023 has no zero and gets this far, but comes out blank, so buffer_ loses the date it
    // held.
    buffer_ = Date::FromYmd(y, m, d);
    Valid = !buffer_.Blank();
    return buffer_;
}

void TDate::Enter() {
    const Date date = Date::FromYmd(YearValue(), MonthValue(), DayValue());
    // A blank result stores nothing and skips the hook; the focus goes back to the day for
    // correction. Valid is left alone either way.
    if (date.Blank()) {
        Day->setFocus(Qt::OtherFocusReason);
        return;
    }
    SetData(date);
    Confirmed();
}

// ---- TDateMinuli --------------------------------------------------------------

TDateMinuli::TDateMinuli(QWidget* parent, QPointF pos, QSizeF size, const PresParams& pres, bool visible)
    : DateEntry(parent, pos, size, pres, visible, {"TDateMinuli", 90, 38, 2}) {}

void TDateMinuli::OnLoad() {
    Day->setRange(0, 31);
    Month->setRange(0, 12);
    Year->setRange(0, 60);
    SetData();
}

void TDateMinuli::SetData(const std::string& text) {
    if (text.find_first_not_of(' ') == std::string::npos) {
        buffer_.clear();
        SetFields(0, 0, 0);
        return;
    }
    // buffer_ keeps the text as given while the fields clamp: "751305" shows day 5, month 12 and
    // year 60.
    buffer_ = text;
    SetFields(Pair(text, 4), Pair(text, 2), Pair(text, 0));
}

// Year 5, month 3 and day 7 give "050307"; cleared fields give "000000", not an empty text.
std::string TDateMinuli::Fields() {
    char six[16];
    std::snprintf(six, sizeof six, "%02d%02d%02d", YearValue(), MonthValue(), DayValue());
    return six;
}

std::string TDateMinuli::GetData() {
    buffer_ = Fields();
    Valid = true;
    return buffer_;
}

// Unlike in TDate there is no calendar check here, so Confirmed follows whatever numbers the
// fields hold.
void TDateMinuli::Enter() {
    SetData(Fields());
    Confirmed();
}

}  // namespace tervan
