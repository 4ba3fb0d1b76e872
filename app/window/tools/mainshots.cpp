// Test tool: pictures of the main window on Qt's offscreen platform, one per
// family picture, one while supervision runs (START reads STOP) and one with
// each panel open, written as PNG files into the given folder for a person
// to look at.
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "app/window/tmain.h"
#include "app/window/tpostavka.h"
#include "app/window/tprinter.h"
#include "base/message.h"
#include "core/process.h"
#include "core/registry.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mainshots OUTPUT_FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Absolute: the run-time settings make the program folder the current one.
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);
    // A program folder of its own, with a registry and a database in it.
    const QString home = folder + "/home";
    QDir(home).removeRecursively();
    QDir().mkpath(home + "/tty/ttyS0");
    QDir().mkpath(home + "/tty/ttyUSB0");
    tervan::SetRegistryPlaces({home.toStdString(), home.toStdString() + "/config", home.toStdString() + "/tty",
                               home.toStdString() + "/config/autostart", home.toStdString() + "/by-id"});
    tervan::APPSYS(home.toStdString(), "Tervan");
    tervan::DBESYS();
    tervan::ScopedRecorder boxes;
    if (tervan::oSq()->Connect(home.toStdString() + "/Tervan.db")) {
        tervan::DBCHECK();
        tervan::oSq()->Exec(tervan::Value(
            "insert into artikli(naziv, plu, sifra, tarifa, cena) values "
            "('**** TEST ARTIKAL ****', 1, '000000', 3, 1), ('Hleb beli 500g', 2, 'H500', 0, 45.5), "
            "('Mleko sve\xA7" "e 1l', 3, 'M1', 0, 99.99), ('Sok od narand\xA7" "e 0,2l', 14, 'S02', 1, 120)"));
    }

    tervan::TMain w;
    tervan::SysApp()->Set("App", tervan::Value(tervan::WindowHandle(&w)));
    w.show();
    for (int n = 10; n <= 14; ++n) {
        w.SetPicture(n, true);
        w.grab().save(folder + "/main-" + QString::number(n) + ".png");
    }
    // The running state, without minimising the window for the picture.
    w.SetPicture(10, true);
    w.BtnStart->setText("STOP");
    for (QPushButton* b : {w.BtnPostavka, w.BtnPrinter, w.BtnIzlaz}) b->setEnabled(false);
    w.grab().save(folder + "/main-running.png");
    w.BtnStart->setText("START");
    for (QPushButton* b : {w.BtnPostavka, w.BtnPrinter, w.BtnIzlaz}) b->setEnabled(true);

    auto* settings = new tervan::TPostavka(&w);
    w.grab().save(folder + "/panel-postavka.png");
    settings->BtnZatvori->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto* printer = new tervan::TPrinter(&w);
    printer->LstArtikli->item(1)->setSelected(true);
    w.grab().save(folder + "/panel-printer.png");
    printer->BtnZatvori->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tervan::APPEXIT();
    tervan::SetRegistryPlaces({});
    return 0;
}
