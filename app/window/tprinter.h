// The device-operations panel: the device's reports (daily, cross-section,
// articles, operators, period), its article table (read it, delete all or
// the selected articles, add the test article, export the list to a CSV
// file) and the switch to summer or winter time.  It sits inside the main
// window, whose buttons it disables while it is open, until "Zatvori".
//
// Every operation but the export opens one short connection of its own to
// the configured device (app/window/panel.h) after the user confirmed it.
#pragma once

#include <QListWidget>

#include <string>
#include <vector>

#include "app/window/panel.h"
#include "ui/date.h"

namespace tervan {

// One row of the article list, in its fixed-pitch layout: the PLU
// right-aligned in 5, the code left-aligned in 6, the name left-aligned in
// 30, the tax group as it is, the price right-aligned in 10, joined by ";".
// A longer value is cut to its width.
std::string ArticleRow(const std::string& plu, const std::string& code, const std::string& name,
                       const std::string& tax, const std::string& price);

class TPrinter : public TPanel {
public:
    // Made on the main window (its parent), shown, and filled from table
    // "artikli"; the main window's buttons are disabled.
    explicit TPrinter(QWidget* mainWindow);

    QFrame* FrmIzvestaji = nullptr;
    QLabel* LblIzvestaji = nullptr;
    QPushButton* BtnDnevni = nullptr;
    QPushButton* BtnPresek = nullptr;
    QPushButton* BtnArtikli = nullptr;
    QPushButton* BtnOperateri = nullptr;
    TDate* EdtOd = nullptr;
    TDate* EdtDo = nullptr;
    QPushButton* BtnPeriodicni = nullptr;
    QFrame* FrmArtikli = nullptr;
    QLabel* LblArtikli = nullptr;
    QPushButton* BtnSinhro = nullptr;
    QPushButton* BtnDeleteAll = nullptr;
    QPushButton* BtnDelete = nullptr;
    QPushButton* BtnTest = nullptr;
    QPushButton* BtnExport = nullptr;
    QListWidget* LstArtikli = nullptr;
    QPushButton* BtnLetnje = nullptr;
    QPushButton* BtnZimsko = nullptr;
    QPushButton* BtnZatvori = nullptr;

    // Disables the main window's buttons, sets the period to the current
    // month up to today and fills the list from table "artikli".
    void OnFormLoad();
    // Enables the main window's buttons and removes the panel.
    void OnFormClose();

    // The report of kind "D" daily, "P" cross-section, "A" articles,
    // "R" the period of EdtOd-EdtDo, "O" operators (the device has none:
    // only the connection is tried).
    void Report(const std::string& kind);
    void ArtSinhro();
    void ArtDeleteAll();
    void ArtDelete();
    void ArtTest();
    void ArtExport();
    void Letnje();
    void Zimsko();

    // The rows of the list (code page 852), and the 1-based positions of
    // the selected ones in list order.
    std::vector<std::string> Rows() const;
    std::vector<int> Selected() const;

private:
    void SetRows(const std::vector<std::string>& rows);
    // Question, connection, one command; the answer's second field "T"
    // gives the success box, anything else the failure box.
    void OneCommand(const std::string& question, const std::string& command, const std::string& method,
                    const std::string& success, const std::string& failure);
    QWidget* MainWin() const { return parentWidget(); }
};

}  // namespace tervan
