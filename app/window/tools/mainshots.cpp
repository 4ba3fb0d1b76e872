// Test tool: pictures of the main window on Qt's offscreen platform, one per
// family picture and one while supervision runs (START reads STOP), written
// as PNG files into the given folder for a person to look at.
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "app/window/tmain.h"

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
    tervan::APPSYS(QDir::tempPath().toStdString(), "Tervan");
    tervan::TMain w;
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
    return 0;
}
