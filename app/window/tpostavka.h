// The settings panel: the device model, the character sets, the article-name
// mode, the serial port and speed, the exchange format and folder, the
// transparency of the main window and the start with the session.  It sits
// inside the main window, whose buttons it disables while it is open, and is
// closed only by "Zatvori", which always saves.  "Test veze" tries the
// connection with the values on screen before they are saved.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>

#include <string>

#include "app/config.h"
#include "app/window/panel.h"
#include "ui/arlistbox.h"

namespace tervan {

class TPostavka : public TPanel {
public:
    // Made on the main window (its parent), filled from "Postavka.cfg" and
    // shown; the main window's buttons are disabled.
    explicit TPostavka(QWidget* mainWindow);

    int64_t nHWND = 0;  // the main window, for the transparency
    std::string cRegCom = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
    std::string cRegRun = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

    QFrame* FrmFp = nullptr;
    QLabel* LblFp = nullptr;
    QLabel* LblModel = nullptr;
    TArListBox* LstModel = nullptr;
    QLabel* LblUCSet = nullptr;
    TArListBox* LstUCSet = nullptr;
    QLabel* LblICSet = nullptr;
    TArListBox* LstICSet = nullptr;
    QLabel* LblKombinuj = nullptr;
    TArListBox* LstKombinuj = nullptr;
    QFrame* FrmKom = nullptr;
    QLabel* LblKom = nullptr;
    QLabel* LblPort = nullptr;
    TArListBox* LstPort = nullptr;
    QLabel* LblSpeed = nullptr;
    TArListBox* LstSpeed = nullptr;
    QPushButton* BtnVeza = nullptr;
    QFrame* FrmPat = nullptr;
    QLabel* LblPat = nullptr;
    QLabel* LblFormat = nullptr;
    TArListBox* LstFormat = nullptr;
    QLabel* LblPath = nullptr;
    QLineEdit* EdtPath = nullptr;
    QFrame* FrmApp = nullptr;
    QLabel* LblApp = nullptr;
    QLabel* LblTrans = nullptr;
    QScrollBar* ScrTrans = nullptr;
    QCheckBox* ChkAutoStart = nullptr;
    QPushButton* BtnZatvori = nullptr;

    // Fills the lists and the controls, disables the main window's buttons.
    void OnFormLoad();
    // Saves "Postavka.cfg", updates SysApp, the start with the session and
    // the picture, enables the main window's buttons and removes the panel.
    // Values no run could use are refused first, naming the field, which
    // then has the keys: nothing is saved and the panel stays.
    void OnFormClose();
    // Why the values on screen cannot be saved ("" when they can), with
    // the control that shows the value refused.
    std::string Refusal(const Postavka& p, QWidget*& field) const;
    // The main window's opacity for a scroll position: 255 - position + 55.
    void Transparent(int position);
    // The connection test with the values on screen.
    void Test();

    // The nine fields as the controls give them; a list without a selection
    // gives what the file held when the panel was opened.
    Postavka OnScreen() const;

protected:
    // Esc closes the panel as "Zatvori" does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    Postavka loaded_;
};

}  // namespace tervan
