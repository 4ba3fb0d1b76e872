// The message box: its size and the placing of text, icon and buttons from
// the text and captions; the answers; boxes asked for through the
// process-wide message interface, from the user-interface thread and from
// a worker thread.
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cmath>
#include <thread>

#include "base/codepage.h"
#include "base/message.h"
#include "ui/boxes.h"
#include "ui/layer.h"
#include "ui_support.h"

namespace tervan {
namespace {

using testing::AsAlert;
using testing::WaitFor;
using testing::WhenModal;

// The measures the box is built from: buttons from the longest caption in
// the 8-point bold face, the text block from the lines in the 10-point one.
struct Measures {
    double bw, bh, gap, row, tw, th;
};

Measures Measure(const std::vector<std::string>& lines, const std::vector<std::string>& captions) {
    QFontMetricsF cap(FontFromName("8.MS Sans Serif Bold")), txt(FontFromName("10.MS Sans Serif Bold"));
    std::string longest;
    for (const std::string& c : captions)
        if (c.size() > longest.size()) longest = c;
    Measures m{};
    m.bw = 1.5 * cap.horizontalAdvance(FromOem(longest));
    m.bh = 2 * cap.height();
    m.gap = m.bw / static_cast<double>(longest.size());
    m.row = static_cast<double>(captions.size()) * (m.bw + m.gap);
    for (const std::string& l : lines) {
        QString shown = FromOem(l);  // CR and LF take no room, a tab is a blank
        shown.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).replace(QLatin1Char('\t'), QLatin1Char(' '));
        m.tw = std::max(m.tw, txt.horizontalAdvance(shown));
        m.th += txt.height() + 2;
    }
    return m;
}

std::unique_ptr<TAlert> Laid(const std::string& text, const std::vector<std::string>& captions,
                             std::optional<int> icon = kIconQuestion) {
    auto box = std::make_unique<TAlert>();
    box->cText = text;
    box->aCaption = captions;
    box->nSysIcon = icon;
    box->Create();
    return box;
}

double Left(QWidget* w) { return LowerLeftPos(w).x(); }
double Right(QWidget* w) { return LowerLeftPos(w).x() + w->width(); }

void ExpectSize(TAlert& box, const Measures& m, double iconWidth) {
    EXPECT_NEAR(box.width(), std::max(m.row + 20, m.tw + 20) + 1.5 * iconWidth, 1);
    EXPECT_NEAR(box.height(), m.th + 2 * m.bh + 10, 1);
    ASSERT_FALSE(box.aPushBtn.empty());
    for (size_t i = 0; i < box.aPushBtn.size(); ++i) {
        QPushButton* b = box.aPushBtn[i];
        EXPECT_NEAR(b->width(), m.bw, 1);
        EXPECT_NEAR(b->height(), m.bh, 1);
        EXPECT_NEAR(LowerLeftPos(b).y(), m.bh / 2, 1);
        if (i > 0) {
            EXPECT_NEAR(Left(b) - Left(box.aPushBtn[i - 1]), m.bw + m.gap, 1);
        }
    }
    // The buttons stay below the text.
    for (const TAlert::Line& l : box.aText) EXPECT_GT(l.pos.y(), 1.5 * m.bh);
}

TEST(Alert, OneLineWithIconCentresTheRowUnderTheTextBlock) {
    auto box = Laid("Obrisati sve artikle iz FP-a ?", {"Ne", "Da"});
    const Measures m = Measure({"Obrisati sve artikle iz FP-a ?"}, {"Ne", "Da"});
    ASSERT_LT(m.row, m.tw);
    ExpectSize(*box, m, 32);
    ASSERT_EQ(box->aText.size(), 1u);
    EXPECT_DOUBLE_EQ(box->aText[0].pos.x(), 56);
    // The row (R - gap wide) is centred under a block of the text's width
    // that starts at 48, not at the text's own edge 56.
    const double rowMiddle = (Left(box->aPushBtn.front()) + Right(box->aPushBtn.back())) / 2;
    EXPECT_NEAR(rowMiddle, 48 + m.tw / 2, 1.5);
    // The icon at the upper left: {32 / 3, height - 48}.
    ASSERT_NE(box->Icon, nullptr);
    EXPECT_NEAR(LowerLeftPos(box->Icon).x(), 32.0 / 3, 1);
    EXPECT_NEAR(LowerLeftPos(box->Icon).y(), box->height() - 48, 1);
    EXPECT_EQ(box->Icon->size(), QSize(32, 32));
}

TEST(Alert, ManyLinesStackDownwardsFlushLeftBesideTheIcon) {
    const std::string text = "Prvi red;  drugi red sa razmakom;;Tre\x86i red\r\n";
    auto box = Laid(text, {"Ne", "Da"});
    const std::vector<std::string> lines = {"Prvi red", "  drugi red sa razmakom", " ", "Tre\x86i red\r\n"};
    ExpectSize(*box, Measure(lines, {"Ne", "Da"}), 32);
    ASSERT_EQ(box->aText.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(box->aText[i].text, lines[i]);
        EXPECT_DOUBLE_EQ(box->aText[i].pos.x(), 56);
        if (i > 0) {
            EXPECT_NEAR(box->aText[i - 1].pos.y() - box->aText[i].pos.y(), box->aText[i].height + 2, 0.01);
        }
    }
    EXPECT_TRUE(box->cText.empty());  // the layout consumes the text
}

TEST(Alert, ALongCaptionSizesEveryButtonAndAWideRowStartsAt56) {
    auto box = Laid("Da?", {"Ne", "Odustani"});
    const Measures m = Measure({"Da?"}, {"Ne", "Odustani"});
    ASSERT_GE(m.row, m.tw);
    ExpectSize(*box, m, 32);
    EXPECT_NEAR(Left(box->aPushBtn[0]), 56, 1);
    EXPECT_EQ(box->aPushBtn[0]->width(), box->aPushBtn[1]->width());
    // Of two equally long captions the first is measured: the same buttons.
    auto same = Laid("Da?", {"Da", "Ne"});
    auto other = Laid("Da?", {"Ne", "Da"});
    EXPECT_EQ(same->aPushBtn[0]->size(), other->aPushBtn[0]->size());
}

TEST(Alert, WithoutIconLinesAndRowAreCentred) {
    auto box = Laid("Kratko;mnogo du\xA7i drugi red", {"~Ok"}, std::nullopt);
    const Measures m = Measure({"Kratko", "mnogo du\xA7i drugi red"}, {"~Ok"});
    ExpectSize(*box, m, 0);
    EXPECT_EQ(box->Icon, nullptr);
    for (const TAlert::Line& l : box->aText) EXPECT_NEAR(l.pos.x() + l.width / 2, box->width() / 2.0, 1);
    QPushButton* b = box->aPushBtn[0];
    EXPECT_NEAR(Left(b), box->width() - Right(b), 2);
}

TEST(Alert, TextCutting) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a;;b", {"a", " ", "b"}},
        {"a;", {"a"}},
        {";", {" "}},
        {"   ", {}},
        {"a; \t\r\n", {"a"}},
        {" a ; b", {" a ", " b"}},
        {"x\r\ny", {"x\r\ny"}},
    };
    for (const Case& c : cases) {
        auto box = Laid(c.text, {"~Ok"});
        std::vector<std::string> got;
        for (const TAlert::Line& l : box->aText) got.push_back(l.text);
        EXPECT_EQ(got, c.lines) << c.text;
    }
    // Line breaks inside a line take no room; a tab is one blank.
    auto box = Laid("x\r\ny;a\tb", {"~Ok"});
    QFontMetricsF txt(FontFromName("10.MS Sans Serif Bold"));
    EXPECT_DOUBLE_EQ(box->aText[0].width, txt.horizontalAdvance(QStringLiteral("xy")));
    EXPECT_DOUBLE_EQ(box->aText[1].width, txt.horizontalAdvance(QStringLiteral("a b")));
}

TEST(Alert, ButtonGroups) {
    auto one = Laid("x", {"~Ok"});
    EXPECT_FALSE(one->aPushBtn[0]->property("tervanGroup").isValid());
    auto three = Laid("x", {"Da", "Ne", "Odustani"});
    EXPECT_EQ(three->aPushBtn[0]->property("tervanGroup").toInt(), 1);
    EXPECT_EQ(three->aPushBtn[1]->property("tervanGroup").toInt(), 2);
    EXPECT_EQ(three->aPushBtn[2]->property("tervanGroup").toInt(), 3);
}

TEST(Alert, DefaultBoxAndEmptyCaptionList) {
    for (const auto& captions : {std::vector<std::string>{"~Ok"}, std::vector<std::string>{}}) {
        int buttons = -1;
        QString title, caption;
        QSize size, expect;
        WhenModal([&](QWidget* w) {
            TAlert* box = AsAlert(w);
            ASSERT_NE(box, nullptr);
            buttons = static_cast<int>(box->aPushBtn.size());
            caption = box->aPushBtn[0]->text();
            title = box->windowTitle();
            size = box->size();
            const Measures m = Measure({}, {"~Ok"});
            expect = QSize(static_cast<int>(std::lround(std::max(m.row + 20, 20.0) + 48)),
                           static_cast<int>(std::lround(2 * m.bh + 10)));
            box->aPushBtn[0]->click();
        });
        const int answer = captions.empty() ? ALERTBOX(nullptr, std::nullopt, "", captions) : ALERTBOX();
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(buttons, 1);
        EXPECT_EQ(caption, QStringLiteral("&Ok"));
        EXPECT_EQ(title, QStringLiteral(" "));
        EXPECT_EQ(size, expect);
    }
}

TEST(Alert, Answers) {
    struct Case {
        const char* what;
        std::function<void(TAlert*)> act;
        int answer;
    };
    const Case cases[] = {
        {"Da pressed", [](TAlert* b) { b->aPushBtn[1]->click(); }, 2},
        {"Ne pressed", [](TAlert* b) { b->aPushBtn[0]->click(); }, 1},
        {"Enter on the first button", [](TAlert* b) { QTest::keyClick(b->aPushBtn[0], Qt::Key_Return); }, 1},
        {"Enter on the second button", [](TAlert* b) { QTest::keyClick(b->aPushBtn[1], Qt::Key_Enter); }, 2},
        {"Esc", [](TAlert* b) { QTest::keyClick(b->aPushBtn[0], Qt::Key_Escape); }, 0},
        {"closed", [](TAlert* b) { b->close(); }, 0},
        {"arrow to Da, Enter",
         [](TAlert* b) {
             QTest::keyClick(b->aPushBtn[0], Qt::Key_Right);
             QTest::keyClick(b->aPushBtn[1], Qt::Key_Return);
         },
         2},
    };
    for (const Case& c : cases) {
        bool firstHadFocus = false;
        WhenModal([&](QWidget* w) {
            TAlert* box = AsAlert(w);
            ASSERT_NE(box, nullptr);
            QApplication::setActiveWindow(box);
            firstHadFocus = box->focusWidget() == box->aPushBtn[0];
            c.act(box);
        });
        EXPECT_EQ(ALERTBOX(nullptr, "Pa\xA7nja", "Izvesti listu artikala u fajl ?", {"Ne", "Da"}, 12), c.answer)
            << c.what;
        EXPECT_TRUE(firstHadFocus) << c.what;
    }
}

TEST(Alert, FocusComesBackAfterTheBox) {
    QWidget host;
    auto* a = new QLineEdit(&host);
    auto* b = new QLineEdit(&host);
    b->move(0, 30);
    host.show();
    QApplication::setActiveWindow(&host);
    b->setFocus();
    ASSERT_TRUE(WaitFor([&] { return b->hasFocus(); }));
    WhenModal([](QWidget* w) { w->close(); });
    ALERTBOX(&host, "Pa\xA7nja", "x", {"Ne", "Da"});
    QApplication::setActiveWindow(&host);
    EXPECT_TRUE(WaitFor([&] { return b->hasFocus(); }));
    EXPECT_FALSE(a->hasFocus());
}

TEST(Alert, AnsiEntryConvertsTheCallersCaptions) {
    // "Pažnja", "Učitaj" and "Da" in Windows-1250.
    std::vector<std::string> captions = {"U\xE8itaj", "Da"};
    QString title, line;
    WhenModal([&](QWidget* w) {
        TAlert* box = AsAlert(w);
        title = box->windowTitle();
        line = FromOem(box->aText[1].text);
        box->aPushBtn[0]->click();
    });
    EXPECT_EQ(MOJ_ALER("Pa\x9Enja", "ignored", {"prvi", "drugi \x9A"}, captions), 1);
    EXPECT_EQ(captions[0], "U\x9Fitaj");  // code page 852 now
    EXPECT_EQ(title, QString::fromUtf8("Pažnja"));
    EXPECT_EQ(line, QString::fromUtf8("drugi š"));
}

TEST(WindowBoxes, BreaksAtLineBreaksAndKeepsSemicolons) {
    ScopedWindowBoxes boxes;
    std::vector<std::string> lines;
    std::vector<QString> captions;
    WhenModal([&](QWidget* w) {
        TAlert* box = AsAlert(w);
        for (const TAlert::Line& l : box->aText) lines.push_back(l.text);
        for (QPushButton* b : box->aPushBtn) captions.push_back(b->text());
        box->aPushBtn[1]->click();
    });
    EXPECT_EQ(YesNo("Gre\xE7ka pri izvr\xE7" "avanju SQL-a\r\nselect 1; select 2", "Pa\xA7nja"), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Gre\xE7ka pri izvr\xE7" "avanju SQL-a", "select 1; select 2"}));
    EXPECT_EQ(captions, (std::vector<QString>{"Ne", "Da"}));
}

TEST(WindowBoxes, ErrorBoxHasTheStopIconAndOneButton) {
    ScopedWindowBoxes boxes;
    QString title, text;
    int buttons = 0;
    bool critical = false;
    WhenModal([&](QWidget* w) {
        auto* box = dynamic_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        buttons = static_cast<int>(box->buttons().size());
        critical = box->icon() == QMessageBox::Critical;
        box->buttons().front()->click();
    });
    EXPECT_EQ(ErrorBox("(16) Gre\xE7ka \x9F", "Gre\xE7ka [TFP550:FTS]"), 1);
    EXPECT_EQ(title, QString::fromUtf8("Greška [TFP550:FTS]"));
    EXPECT_EQ(text, QString::fromUtf8("(16) Greška č"));
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(critical);
}

// The error box has room for its whole title over a short text, and its
// button says what the program's other boxes say.
TEST(WindowBoxes, ErrorBoxHasItsWholeTitleAndTheBoxesButtonWord) {
    ScopedWindowBoxes boxes;
    const std::string title = "Gre\xE7ka [TFp550:79]";
    int width = 0;
    QString caption;
    WhenModal([&](QWidget* w) {
        auto* box = dynamic_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        width = box->width();
        caption = box->buttons().front()->text();
        box->buttons().front()->click();
    });
    EXPECT_EQ(ErrorBox("(9) X", title), 1);
    EXPECT_GE(width, TitleRoom(FromOem(title)));
    EXPECT_EQ(caption, "Ok");
}

// The ordinary box's icon fits its title: an error's title gets the stop
// icon, a warning's the warning icon, any other the information icon.
TEST(WindowBoxes, TheOrdinaryBoxsIconFitsItsTitle) {
    ScopedWindowBoxes boxes;
    const struct {
        const char* title;
        int icon;
    } cases[] = {
        {"Gre\xE7ka [TPrinter:ArtLoad]", kIconError},
        {"Gre\x9F" "ka [TPrinter:ArtDelete]", kIconError},
        {"Upozorenje", kIconWarning},
        {"Info [TPrinter:ArtLoad]", kIconInformation},
        {"Obave\xE7tenje", kIconInformation},
        {"", kIconInformation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::optional<int> icon;
        WhenModal([&](QWidget* w) {
            icon = AsAlert(w)->nSysIcon;
            AsAlert(w)->aPushBtn[0]->click();
        });
        Alert("Artikli nisu u\x9Fitani iz ure\xD0" "aja", c.title);
        EXPECT_EQ(icon, c.icon);
    }
}

TEST(WindowBoxes, ABoxAskedOnAWorkerIsShownOnTheUserInterfaceThread) {
    ScopedWindowBoxes boxes;
    QThread* shownOn = nullptr;
    WhenModal([&](QWidget* w) {
        shownOn = QThread::currentThread();
        AsAlert(w)->aPushBtn[1]->click();
    });
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = YesNo("Nastaviti ?", "Pa\xA7nja"); });
    EXPECT_TRUE(WaitFor([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_EQ(answer.load(), 2);
    EXPECT_EQ(shownOn, qApp->thread());
}

// A box that is not to wait (a fault that lasts) is answered at once with
// its default and shows up as a notice: nothing modal, shown without being
// activated (the offscreen platform activates every window it shows, so
// the request is what can be seen here), gone once closed.
TEST(WindowBoxes, ANoticeIsAnsweredAtOnceAndHoldsNothing) {
    ScopedWindowBoxes boxes;
    Box notice{BoxKind::Error, "(21) COM port nije otvoren\r\nSerijski port /dev/ttyUSB0 ne postoji", "Gre\xE7ka [TFp550:]", 1};
    notice.wait = false;
    EXPECT_EQ(ShowBox(notice), 1);
    auto shown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = AsAlert(w); a && a->isVisible() && a->bNotice) return a;
        return static_cast<TAlert*>(nullptr);
    };
    ASSERT_TRUE(WaitFor([&] { return shown() != nullptr; }));
    TAlert* box = shown();
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Greška [TFp550:]"));
    ASSERT_EQ(box->aText.size(), 2u);
    EXPECT_EQ(box->aText[1].text, "Serijski port /dev/ttyUSB0 ne postoji");
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
    // Closed by its button, it is gone.
    QPointer<TAlert> gone(box);
    box->aPushBtn[0]->click();
    EXPECT_TRUE(WaitFor([&] { return gone.isNull(); }));
}

// A notice with a number is taken back when what it told of is over: that
// one closes, others stay; a notice taken back at once, before the event
// loop has put it up, never stays on screen.
TEST(WindowBoxes, ANoticeTakenBackClosesAndOnlyThatOne) {
    ScopedWindowBoxes boxes;
    auto notice = [](const char* text) {
        Box b{BoxKind::Error, text, "Gre\xE7ka [TFp550:ErrDisplay]", 1};
        b.wait = false;
        b.notice = NewNoticeId();
        return b;
    };
    auto shown = [](const char* line) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = AsAlert(w); a && a->isVisible() && a->bNotice && !a->aText.empty() && a->aText[0].text == line)
                return a;
        return static_cast<TAlert*>(nullptr);
    };
    const Box first = notice("prvi"), second = notice("drugi");
    ASSERT_NE(first.notice, second.notice);
    ShowBox(first);
    ShowBox(second);
    ASSERT_TRUE(WaitFor([&] { return shown("prvi") && shown("drugi"); }));
    QPointer<TAlert> one(shown("prvi")), two(shown("drugi"));
    WithdrawNotice(first.notice);
    WithdrawNotice(first.notice);  // again: nothing more
    WithdrawNotice(0);
    EXPECT_TRUE(WaitFor([&] { return one.isNull(); }));
    EXPECT_FALSE(two.isNull());
    // Closed by the operator first: taking it back later finds nothing.
    two->aPushBtn[0]->click();
    EXPECT_TRUE(WaitFor([&] { return two.isNull(); }));
    WithdrawNotice(second.notice);

    const Box quick = notice("odmah");
    ShowBox(quick);
    WithdrawNotice(quick.notice);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shown("odmah"), nullptr);
}

// The title bar has room for the whole title, also over a short text.
TEST(Alert, TheTitleIsNotCut) {
    const std::string title = "Info [TPrinter:ArtLoad]";
    int width = 0;
    WhenModal([&](QWidget* w) {
        width = w->width();
        AsAlert(w)->aPushBtn[0]->click();
    });
    ALERTBOX(nullptr, title, "U\x9Fitano 0 artikala", {"~Ok"}, kIconInformation);
    const Measures m = Measure({"U\x9Fitano 0 artikala"}, {"~Ok"});
    ASSERT_LT(std::max(m.row + 20, m.tw + 20) + 48, TitleRoom(FromOem(title)));
    EXPECT_GE(width, TitleRoom(FromOem(title)) - 1);
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GT(width, QFontMetricsF(bold).horizontalAdvance(FromOem(title)) + 64);
}

}  // namespace
}  // namespace tervan
