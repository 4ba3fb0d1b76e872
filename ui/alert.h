// The program's own modal message box: a message of one or more lines, an
// optional system icon and a row of push buttons, measured and placed from
// its text and captions.  ALERTBOX answers the number of the button pressed,
// 0 when the box was closed without one (Esc, the close box).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPicture>
#include <QPushButton>

#include <optional>
#include <string>
#include <vector>

namespace tervan {

// System icons by number: 10 the program's icon, 11 information,
// 12 question, 13 error, 14 warning.
constexpr int kIconInformation = 11, kIconQuestion = 12, kIconError = 13, kIconWarning = 14;

class TAlert : public QDialog {
public:
    struct Line {
        QPointF pos;        // lower left corner in the drawing area, y upwards
        std::string text;   // code page 852
        double width = 0, height = 0;
    };

    // The box of `owner` (nullptr: none); its parent is the desktop.
    explicit TAlert(QWidget* owner = nullptr);

    // Lays the box out (OnFormLoad); the window stays hidden.
    TAlert& Create();

    int nSelect = 0;                             // button that closed the box, 0 for none
    std::vector<QPushButton*> aPushBtn;          // in caption order, after the layout
    std::string cText;                           // the message; consumed by the layout
    std::string cDelimiter = ";";                // what breaks the message into lines
    std::vector<std::string> aCaption{"~Ok"};    // button captions (code page 852)
    std::optional<int> nSysIcon = kIconQuestion; // nullopt: no icon
    QLabel* Icon = nullptr;                      // the icon panel, after the layout
    std::vector<Line> aText;                     // the line records, after the layout
    // A notice: shown in front without taking the activation or the keys.
    bool bNotice = false;

    // What the layout measured: button size, gap between buttons, width of
    // the button row (count x (button width + gap)) and the text block.
    QSizeF ButtonSize() const { return btnSize_; }
    double Gap() const { return gap_; }
    double RowWidth() const { return rowWidth_; }
    QSizeF TextSize() const { return textSize_; }

    void OnFormLoad();
    // Keys of every button: Esc closes the box, Enter presses the button.
    // True when the key was taken.
    bool KeyHandler(int key, QPushButton* button);
    QSizeF PrepareText();
    void AdjustPos(QPointF pos, QSizeF size);
    // Returns the text before the first `delimiter` and leaves the rest in
    // `text` (all of it and "" when there is none).
    static std::string CutStr(const std::string& delimiter, std::string& text);

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QFont textFont_;
    QPicture segment_;
    bool drawn_ = false;
    QSizeF btnSize_, textSize_;
    double gap_ = 0, rowWidth_ = 0;
};

// The width a window needs for its title bar to show `title` whole (the
// title, the window's icon and its buttons), 0 for a blank title; a box is
// never narrower.
double TitleRoom(const QString& title);

// Shows a TAlert and waits for it.  Owner nullptr: the application window;
// title nullopt: " "; an empty caption list: one "Ok".  From another thread
// the box is shown on the user-interface thread and this call waits.
int ALERTBOX(QWidget* owner = nullptr, const std::optional<std::string>& title = std::nullopt,
             const std::string& text = "", const std::vector<std::string>& captions = {"~Ok"},
             int icon = kIconQuestion);

// The body of ALERTBOX on the user-interface thread, with the text's line
// delimiter chosen: it notes the input focus, shows the box modally and
// puts the focus back.
int ShowAlert(QWidget* owner, const std::string& title, const std::string& text, const std::string& delimiter,
              const std::vector<std::string>& captions, std::optional<int> icon);

// The same box as a notice that nobody waits for: shown in front of the
// windows without taking the keys from the one the operator works in, and
// gone when it is closed.  Nothing is shown once the program is to end
// (nullptr then).  On the user-interface thread.
TAlert* ShowNotice(QWidget* owner, const std::string& title, const std::string& text, const std::string& delimiter,
                   std::optional<int> icon);
// The notices put up so far are numbered in order: the number of the
// latest (0 before the first), and the newest one put up after `number`
// that is still on screen (nullptr when none is).  Notices asked for on
// another thread and not yet put up are put up first.  On the
// user-interface thread.
uint64_t LatestNotice();
TAlert* NoticeAfter(uint64_t number);
// Gives the keys to a notice on screen (its first button), so that Enter
// or Esc closes it: the operator's own operation put it up and is over.
void KeysToNotice(TAlert* notice);

// The same box for texts in the Windows ANSI code page: the title, the lines
// and the captions are converted to code page 852 (the caller's captions in
// place), the lines joined with ";".  The second argument is not read.
int MOJ_ALER(const std::string& title, const std::string& ignored, const std::vector<std::string>& lines,
             std::vector<std::string>& captions, QWidget* owner = nullptr);

}  // namespace tervan
