// Draws the ten frames of the busy window's animation: a ring of ten dots
// on the window's dark grey, one bright dot running round with a fading
// tail.  Run at build time; the pictures are compiled into the program as
// resources "PNG" 120 to 129 (70 x 70, 8 bits per channel, no alpha).
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: busyframes OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QColor background(80, 80, 88);  // palette colour 8, the window's background
    const QColor dim(120, 120, 132);
    const QColor bright(255, 214, 64);
    constexpr int kFrames = 10;
    constexpr double kPi = 3.14159265358979323846;
    for (int f = 0; f < kFrames; ++f) {
        QImage img(70, 70, QImage::Format_RGB888);
        img.fill(background);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int d = 0; d < kFrames; ++d) {
            // Dot d sits at the clock position d; the head is dot f.
            const double angle = -kPi / 2 + 2 * kPi * d / kFrames;
            const QPointF c(35 + 25 * std::cos(angle), 35 + 25 * std::sin(angle));
            const int behind = (f - d + kFrames) % kFrames;  // 0 for the head
            const double t = behind < 5 ? 1.0 - behind / 5.0 : 0.0;
            const QColor col = QColor::fromRgbF(static_cast<float>(dim.redF() + (bright.redF() - dim.redF()) * t),
                                                static_cast<float>(dim.greenF() + (bright.greenF() - dim.greenF()) * t),
                                                static_cast<float>(dim.blueF() + (bright.blueF() - dim.blueF()) * t));
            p.setBrush(col);
            const double r = 4.0 + 2.5 * t;
            p.drawEllipse(c, r, r);
        }
        p.end();
        const QString file = QStringLiteral("%1/%2.png").arg(folder).arg(120 + f);
        if (!img.save(file, "PNG")) {
            std::fprintf(stderr, "busyframes: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
