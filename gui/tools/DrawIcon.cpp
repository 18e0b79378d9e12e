// Draws the program's icon: a stack of envelopes on a blue tile, at every size a desktop asks
// for. Built only on request; the PNG files are kept in the repository:
//   cmake --build <build> --target orvane_draw_icon
//   <build>/gui/orvane_draw_icon gui/icons
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// One envelope in a 100 x 100 design space, its top-left corner at (x, y).
void DrawEnvelope(QPainter& p, qreal x, qreal y, const QColor& paper, const QColor& edge) {
    const QRectF body(x, y, 56, 38);
    p.setPen(QPen(edge, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(paper);
    p.drawRoundedRect(body, 3, 3);
    QPainterPath flap;
    flap.moveTo(body.left() + 2, body.top() + 2);
    flap.lineTo(body.center().x(), body.top() + 22);
    flap.lineTo(body.right() - 2, body.top() + 2);
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 100.0, size / 100.0);

    QLinearGradient tile(0, 0, 0, 100);
    tile.setColorAt(0, QColor(0x3b, 0x8e, 0xdb));
    tile.setColorAt(1, QColor(0x1c, 0x4f, 0x9c));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(4, 4, 92, 92), 18, 18);

    DrawEnvelope(p, 30, 18, QColor(0xd6, 0xe4, 0xf5), QColor(0x1c, 0x4f, 0x9c));
    DrawEnvelope(p, 22, 30, QColor(0xea, 0xf1, 0xfa), QColor(0x1c, 0x4f, 0x9c));
    DrawEnvelope(p, 14, 44, Qt::white, QColor(0x16, 0x3f, 0x7d));
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString path = QStringLiteral("%1/orvane-%2.png").arg(folder).arg(size);
        if (!DrawIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
