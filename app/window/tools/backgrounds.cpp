// Draws the main window's five background pictures, one per device family:
// 10 any other model, 11 Galeb, 12 IntRaster, 13 Telefonia, 14 HCP.  Run at
// build time; the pictures are compiled into the program as the resources
// "BMP" 10 to 14 (640 x 480).  Each shows a plain drawing of a receipt
// printer in the family's colour beside the button column.  It also draws
// the program's icon, the resource "ICO" 100 (64 x 64, the same printer).
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <cstdio>

namespace {

struct Family {
    int number;
    const char* name;
    QColor tint;
};

void Draw(const Family& f, const QString& folder) {
    QImage img(640, 480, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0, f.tint.lighter(170));
    sky.setColorAt(1, f.tint.darker(160));
    p.fillRect(img.rect(), sky);
    // The button column.
    p.fillRect(QRect(0, 0, 148, 480), QColor(40, 40, 48, 90));

    // A receipt printer: body, paper slot, paper with lines, display.
    const QRect body(250, 210, 300, 170);
    p.setPen(QPen(QColor(30, 30, 36), 3));
    p.setBrush(QColor(60, 62, 70));
    p.drawRoundedRect(body, 18, 18);
    p.setBrush(QColor(245, 245, 240));
    QPolygon paper;
    paper << QPoint(320, 215) << QPoint(480, 215) << QPoint(470, 90) << QPoint(330, 90);
    p.drawPolygon(paper);
    p.setPen(QPen(QColor(150, 150, 150), 2));
    for (int y = 110; y < 205; y += 14) p.drawLine(345, y, 455, y);
    p.setPen(QPen(QColor(30, 30, 36), 3));
    p.setBrush(QColor(20, 20, 24));
    p.drawRect(310, 222, 180, 10);
    p.setBrush(f.tint.lighter(140));
    p.drawRect(280, 260, 120, 40);
    p.setBrush(QColor(200, 200, 205));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.drawEllipse(QPoint(440 + c * 28, 262 + r * 28), 9, 9);

    QFont font("DejaVu Sans", 26, QFont::Bold);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(156, 400, 476, 60), Qt::AlignCenter, QString::fromLatin1(f.name));
    p.end();
    img.save(folder + "/" + QString::number(f.number) + ".png");
}

void DrawIcon(const QString& folder) {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 36), 2));
    p.setBrush(QColor(245, 245, 240));
    QPolygon paper;
    paper << QPoint(20, 34) << QPoint(44, 34) << QPoint(42, 6) << QPoint(22, 6);
    p.drawPolygon(paper);
    p.setPen(QPen(QColor(150, 150, 150), 2));
    for (int y = 13; y < 32; y += 6) p.drawLine(26, y, 38, y);
    p.setPen(QPen(QColor(30, 30, 36), 2));
    p.setBrush(QColor(70, 110, 150));
    p.drawRoundedRect(QRect(6, 32, 52, 26), 6, 6);
    p.setBrush(QColor(200, 220, 240));
    p.drawRect(12, 40, 20, 10);
    p.end();
    img.save(folder + "/icon-100.png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: backgrounds OUTPUT_FOLDER\n");
        return 2;
    }
    // Text needs the font database, which lives in the application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const Family families[] = {{10, "Tervan", QColor(70, 110, 150)},
                               {11, "Galeb", QColor(60, 140, 90)},
                               {12, "IntRaster", QColor(160, 90, 60)},
                               {13, "Telefonia", QColor(120, 80, 150)},
                               {14, "HCP", QColor(150, 130, 50)}};
    for (const Family& f : families) Draw(f, folder);
    DrawIcon(folder);
    return 0;
}
