/*
 * Lays out and runs the message boxes, modal ones and notices. The caller sets the text,
 * delimiter, captions, icon and window title first, then calls Create, which measures them, fixes
 * the window's size and makes the buttons. Positions count from the lower left with y upwards and
 * are turned to Qt's on placing or painting. A modal box gives its answer in nSelect, while
 * notices go into a numbered list that NoticeAfter searches. The list has no lock and belongs to
 * the user-interface thread.
 */
#include "ui/alert.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "base/codepage.h"
#include "base/log.h"
#include "base/stop.h"
#include "ui/layer.h"
#include "ui/layout.h"

namespace tervan {

namespace {

const char* const kCaptionFont = "8.MS Sans Serif Bold";
const char* const kTextFont = "10.MS Sans Serif Bold";
constexpr int kTextColor = 2;
const char* const kGroupProperty = "tervanGroup";  // 1 begins a group, 2 lies in it, 3 ends it

bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// What a line shows: carriage returns and line feeds inside it take no
// room, a tab is one blank (measured the same way as drawn).
QString Shown(const std::string& line) {
    QString s = FromOem(line);
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return s;
}

// An unknown number gives a null pixmap: the panel stays empty, but OnFormLoad still keeps its 32
// by 32 room.
QPixmap SystemIcon(int number) {
    QStyle* style = QApplication::style();
    QStyle::StandardPixmap which;
    switch (number) {
        case 10: {
            QIcon app = QApplication::windowIcon();
            if (!app.isNull()) return app.pixmap(32, 32);
            which = QStyle::SP_ComputerIcon;
            break;
        }
        case kIconInformation: which = QStyle::SP_MessageBoxInformation; break;
        case kIconQuestion: which = QStyle::SP_MessageBoxQuestion; break;
        case kIconError: which = QStyle::SP_MessageBoxCritical; break;
        case kIconWarning: which = QStyle::SP_MessageBoxWarning; break;
        default: return QPixmap();
    }
    return style->standardIcon(which).pixmap(32, 32);
}

}  // namespace

double TitleRoom(const QString& title) {
    if (title.trimmed().isEmpty()) return 0;  // nothing to cut
    // The desktop draws the title in its own font, most often a bold one a
    // little larger than the windows' text, beside the window's icon and
    // its buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.15);
    else if (font.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * 1.15)));
    constexpr double kIconAndButtons = 120;
    return QFontMetricsF(font).horizontalAdvance(title) + kIconAndButtons;
}

// Made without a Qt parent: ShowAlert keeps the box on the stack and ShowNotice has it deleted
// after it closes. The size of 100 by 100 holds only until OnFormLoad.
TAlert::TAlert(QWidget* owner) : QDialog(nullptr) {
    SetWindowClass(this, "TAlert");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    ApplyPresentation(this, {PresFont(kCaptionFont)});
    setModal(true);
    resize(100, 100);
    if (owner) SetOwner(this, owner);
}

TAlert& TAlert::Create() {
    OnFormLoad();
    return *this;
}

std::string TAlert::CutStr(const std::string& delimiter, std::string& text) {
    // Without this test an empty delimiter would be found at 0 and nothing erased, and PrepareText
    // would loop for ever. It counts as not found, so the whole text is one line.
    const size_t p = delimiter.empty() ? std::string::npos : text.find(delimiter);
    if (p == std::string::npos) {
        std::string all;
        all.swap(text);
        return all;
    }
    std::string head = text.substr(0, p);
    text.erase(0, p + delimiter.size());
    return head;
}

// Cuts cText into aText and returns the widest line and the sum of the heights, with 2 added to
// each. "A;;B" cut at ";" gives "A", a blank line and "B". A rest of only blanks or line breaks is
// dropped. Needs textFont_ set before.
QSizeF TAlert::PrepareText() {
    QFontMetricsF fm(textFont_);
    aText.clear();
    double widest = 0, total = 0;
    while (!Blank(cText)) {
        std::string line = CutStr(cDelimiter, cText);
        if (Blank(line)) line = " ";
        const double w = fm.horizontalAdvance(Shown(line)), h = fm.height();
        aText.push_back({QPointF(0, 0), line, w, h});
        widest = std::max(widest, w);
        total += h + 2;
    }
    cText.clear();
    drawn_ = false;
    return QSizeF(widest, total);
}

// Places the first line at the top although y grows upwards. Two lines of height 16 make a block
// 36 high; with pos.y 50 the first lies at 50 + 36 - 18 = 68, the second at 50. Beside an icon
// they are left-aligned.
void TAlert::AdjustPos(QPointF pos, QSizeF size) {
    for (size_t i = 0; i < aText.size(); ++i) {
        Line& l = aText[i];
        const double y = pos.y() + size.height() - static_cast<double>(i + 1) * (l.height + 2);
        const double x = nSysIcon ? pos.x() : pos.x() + (size.width() - l.width) / 2;
        l.pos = QPointF(x, y);
    }
}

// The order matters: button and text sizes give the window's size, and that must be fixed before
// children are placed from its lower edge. Meant to run once per box, as it appends to aPushBtn
// without clearing it.
void TAlert::OnFormLoad() {
    // 1. The icon.
    QSizeF icon(0, 0);
    if (nSysIcon) {
        Icon = new QLabel(this);
        SetWindowClass(Icon, "XbpStatic");
        Icon->setPixmap(SystemIcon(*nSysIcon));
        Icon->setFixedSize(32, 32);
        icon = QSizeF(32, 32);
    }
    // 2.-5. Buttons are sized from the longest caption in the caption font.
    std::vector<std::string> captions = aCaption.empty() ? std::vector<std::string>{"~Ok"} : aCaption;
    const QFont capFont = FontFromName(kCaptionFont);
    QFontMetricsF capMetrics(capFont);
    size_t longest = 0;
    for (size_t i = 1; i < captions.size(); ++i)
        if (captions[i].size() > captions[longest].size()) longest = i;
    std::string measured = captions[longest];
    // Also keeps L from being 0, by which the gap is divided.
    if (measured.empty()) measured = "~Ok";  // all captions empty: buttons keep a usable size
    const double L = static_cast<double>(measured.size());
    const double n = static_cast<double>(captions.size());
    // If "~Ok" measures 20 wide, a button is 30 wide, the gap is 30 / 3 = 10 (the tilde counts in
    // the length) and two buttons take 2 x 40 = 80.
    btnSize_ = QSizeF(1.5 * capMetrics.horizontalAdvance(FromOem(measured)), 2 * capMetrics.height());
    gap_ = btnSize_.width() / L;
    rowWidth_ = n * (btnSize_.width() + gap_);
    // 6. The text block in the text font.
    textFont_ = FontFromName(kTextFont);
    textSize_ = PrepareText();
    const double tw = textSize_.width(), th = textSize_.height();
    const double bw = btnSize_.width(), bh = btnSize_.height();
    // 7.-9. Size, centred on the desktop.
    // The title bar shows the whole title: "Info [TPrinter:ArtLoad]" is
    // wider than a short text under it.
    const double cw = std::max(std::max(rowWidth_ + 20, tw + 20) + 1.5 * icon.width(), TitleRoom(windowTitle()));
    const double ch = th + 2 * bh + 10;
    setFixedSize(static_cast<int>(std::lround(cw)), static_cast<int>(std::lround(ch)));
    const QSize desk = DesktopSize();
    move((desk.width() - width()) / 2, (desk.height() - height()) / 2);
    const QSizeF area(width(), height());
    // 10. The lines.
    const double textX = nSysIcon ? 1.75 * icon.width() : CENTERPOS(textSize_, area).x();
    AdjustPos(QPointF(textX, 2.25 * bh), textSize_);
    // 11. The icon at the upper left.
    if (Icon) PlaceLowerLeft(Icon, icon.width() / 3, area.height() - 1.5 * icon.height(), 32, 32);
    // 12. The first button.
    double x;
    // The row's width counts a gap after the last button too; starting half a gap in leaves equal
    // room at both ends.
    if (!nSysIcon) x = CENTERPOS(QSizeF(rowWidth_, 2 * bh), area).x() + gap_ / 2;
    else if (rowWidth_ < tw) x = CENTERPOS(QSizeF(rowWidth_, 2 * bh), textSize_).x() + 1.5 * icon.width() + gap_ / 2;
    else x = 1.75 * icon.width();
    // 13. The buttons.
    for (size_t i = 0; i < captions.size(); ++i) {
        auto* b = new QPushButton(CaptionText(captions[i]), this);
        SetWindowClass(b, "XbpPushButton");
        b->setProperty("tervanCargo", static_cast<int>(i + 1));
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
        if (captions.size() > 1) b->setProperty(kGroupProperty, i == 0 ? 1 : i + 1 == captions.size() ? 3 : 2);
        PlaceLowerLeft(b, x, bh / 2, bw, bh);
        b->installEventFilter(this);
        const int number = static_cast<int>(i + 1);
        // nSelect carries the answer, since done(1) gives the same result for every button. The
        // number is copied because the loop is over when a click comes.
        connect(b, &QPushButton::clicked, this, [this, number] {
            nSelect = number;
            done(1);
        });
        aPushBtn.push_back(b);
        x += bw + gap_;
    }
}

// Both actions are queued, so the box closes only after the key event has been handled. Esc leaves
// nSelect at 0; Enter goes through the same click handler as the mouse.
bool TAlert::KeyHandler(int key, QPushButton* button) {
    switch (key) {
        case 27:
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return true;
        case 13:
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        default:
            return false;
    }
}

bool TAlert::eventFilter(QObject* watched, QEvent* e) {
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        int key = 0;
        switch (k->key()) {
            case Qt::Key_Escape: key = 27; break;
            case Qt::Key_Return:
            case Qt::Key_Enter: key = 13; break;
            case Qt::Key_Left:
            case Qt::Key_Up:
            case Qt::Key_Right:
            case Qt::Key_Down: {
                // The arrows move along the button group.
                auto it = std::find(aPushBtn.begin(), aPushBtn.end(), button);
                if (aPushBtn.size() < 2 || it == aPushBtn.end()) return false;
                const bool back = k->key() == Qt::Key_Left || k->key() == Qt::Key_Up;
                if (back && it != aPushBtn.begin()) (*(it - 1))->setFocus(Qt::BacktabFocusReason);
                if (!back && it + 1 != aPushBtn.end()) (*(it + 1))->setFocus(Qt::TabFocusReason);
                // Taken even at the ends of the row, so the focus stays there and does not wrap or
                // leave the group.
                return true;
            }
            default: break;
        }
        return key != 0 && KeyHandler(key, button);
    }
    return QDialog::eventFilter(watched, e);
}

void TAlert::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (bNotice) {
        raise();
        return;
    }
    BringToFront(this);
    if (!aPushBtn.empty()) aPushBtn.front()->setFocus(Qt::ActiveWindowFocusReason);
}

void TAlert::paintEvent(QPaintEvent*) {
    // The lines are drawn once into a recorded picture and replayed on
    // every later paint.
    if (!drawn_) {
        segment_ = QPicture();
        QPainter rec(&segment_);
        rec.setFont(textFont_);
        rec.setPen(PaletteColor(kTextColor));
        QFontMetricsF fm(textFont_);
        for (const Line& l : aText) {
            // The stored corner is the line's lower left; Qt draws text from its baseline, which
            // lies one ascent below the line's top.
            const QPointF top = TopLeftOf(this, l.pos, l.height);
            rec.drawText(QPointF(top.x(), top.y() + fm.ascent()), Shown(l.text));
        }
        rec.end();
        drawn_ = true;
    }
    QPainter p(this);
    p.drawPicture(0, 0, segment_);
}

int ShowAlert(QWidget* owner, const std::string& title, const std::string& text, const std::string& delimiter,
              const std::vector<std::string>& captions, std::optional<int> icon) {
    // Once the program is to end, no box holds it: the answer is Esc's.
    if (StopRequested()) return 0;
    // The widget may be destroyed while the box runs its event loop; the pointer is null then and
    // no focus is set.
    QPointer<QWidget> focus = QApplication::focusWidget();
    int answer = 0;
    {
        // The inner block destroys the box before the focus is given back. Every field is set
        // before Create, as the layout reads them, the window title included.
        TAlert box(BoxOwner(owner ? owner : AppWindow()));
        box.setWindowTitle(FromOem(title));
        box.cText = text;
        box.cDelimiter = delimiter;
        box.aCaption = captions;
        box.nSysIcon = icon;
        box.Create();
        RejectOnStop(&box);
        box.exec();
        answer = box.nSelect;
    }
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return answer;
}

namespace {

// The notices put up, by their numbers in order; those closed since are
// let go as they are met.
std::vector<std::pair<uint64_t, QPointer<TAlert>>>& NoticesPutUp() {
    static std::vector<std::pair<uint64_t, QPointer<TAlert>>> notices;
    return notices;
}
uint64_t g_latestNotice = 0;

}  // namespace

uint64_t LatestNotice() {
    // A notice asked for on another thread is put up by a call queued on
    // the application: those waiting are run now.
    if (QCoreApplication* app = QCoreApplication::instance()) QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
    return g_latestNotice;
}

TAlert* NoticeAfter(uint64_t number) {
    LatestNotice();
    auto& notices = NoticesPutUp();
    // Null pointers must go before the search, and a hidden notice is dropped for good. Numbers
    // ascend, so the search from the back meets the newest first: with 3 and 5 up, asking after 3
    // gives 5, after 5 none.
    std::erase_if(notices, [](const auto& n) { return n.second.isNull() || !n.second->isVisible(); });
    for (auto it = notices.rbegin(); it != notices.rend(); ++it)
        if (it->first > number) return it->second.data();
    return nullptr;
}

void KeysToNotice(TAlert* notice) {
    if (!notice || notice->aPushBtn.empty()) return;
    notice->raise();
    notice->activateWindow();
    notice->aPushBtn.front()->setFocus(Qt::ActiveWindowFocusReason);
}

TAlert* ShowNotice(QWidget* owner, const std::string& title, const std::string& text, const std::string& delimiter,
                   std::optional<int> icon) {
    if (StopRequested()) return nullptr;
    auto* box = new TAlert(owner ? owner : AppWindow());
    NoticesPutUp().emplace_back(++g_latestNotice, box);
    box->bNotice = true;
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->setWindowTitle(FromOem(title));
    box->cText = text;
    box->cDelimiter = delimiter;
    box->nSysIcon = icon;
    box->Create();
    // The box is deleted by the event loop after it closes, so a caller that keeps the returned
    // pointer needs a QPointer.
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    RejectOnStop(box);
    box->show();
    return box;
}

int ALERTBOX(QWidget* owner, const std::optional<std::string>& title, const std::string& text,
             const std::vector<std::string>& captions, int icon) {
    int answer = 0;
    // When RunOnUiThread reports false, the text goes to the log and the answer stays 0, the same
    // as for a box closed without a button.
    if (!RunOnUiThread([&] { answer = ShowAlert(owner, title ? *title : std::string(" "), text, ";", captions, icon); }))
        LogLine("[" + (title ? *title : std::string(" ")) + "] " + text);
    return answer;
}

// Lines "A", "" and "B" become "A;;B", so the empty one shows as a blank line; a ";" inside a line
// breaks it as well. The icon is ALERTBOX's default.
int MOJ_ALER(const std::string& title, const std::string&, const std::vector<std::string>& lines,
             std::vector<std::string>& captions, QWidget* owner) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += ";";
        joined += AnsiToOem(lines[i]);
    }
    for (std::string& c : captions) c = AnsiToOem(c);
    return ALERTBOX(owner, AnsiToOem(title), joined, captions);
}

}  // namespace tervan
