// Draws the skinned frame's pictures and writes them as JPEG files with libjpeg:
//   orvane_draw_pictures <folder>
// The pictures are cut from one drawing of a whole frame, so that the pieces meet without a seam
// wherever the window puts them: the title-bar and bottom pieces left, centre and right, the side
// strips, and the four caption buttons drawn over the title bar's own colours.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

#include <jpeglib.h>

namespace {

// The reference frame: wider than the 81 + 1024 + 94 title pieces, taller than 40 + 800 + 12.
constexpr int RefWidth = 1400;
constexpr int RefHeight = 1000;

const QColor Outline{24, 46, 80};
const QColor TopLight{152, 188, 230};
const QColor SideLight{96, 138, 194};
const QColor TitleTop{112, 154, 208};
const QColor Body{56, 98, 156};
const QColor BodyDark{44, 80, 132};
const QColor Shade{40, 74, 124};
const QColor Inner{26, 50, 86};
const QColor ClientGrey{207, 207, 207};

void Line(QPainter& p, QColor colour, int x1, int y1, int x2, int y2) {
    p.setPen(colour);
    p.drawLine(x1, y1, x2, y2);
}

// A small envelope where the window icon would be (the control-box area at 4,5 of 37 x 21).
void DrawEnvelope(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF body(12.5, 8.5, 21, 14);
    QLinearGradient paper(body.topLeft(), body.bottomLeft());
    paper.setColorAt(0, QColor(250, 252, 255));
    paper.setColorAt(1, QColor(214, 226, 242));
    p.setPen(QPen(Outline, 1));
    p.setBrush(paper);
    p.drawRoundedRect(body, 1.5, 1.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(70, 104, 150), 1.2));
    QPainterPath flap;
    flap.moveTo(13.5, 9.5);
    flap.lineTo(23, 17);
    flap.lineTo(32.5, 9.5);
    p.drawPath(flap);
    p.setPen(QPen(QColor(150, 172, 202), 1));
    p.drawLine(QPointF(13.5, 21.5), QPointF(20.5, 15.5));
    p.drawLine(QPointF(32.5, 21.5), QPointF(25.5, 15.5));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The whole frame of a RefWidth x RefHeight window, client area left grey.
QImage DrawReferenceFrame() {
    const int w = RefWidth;
    const int h = RefHeight;
    QImage frame(w, h, QImage::Format_RGB32);
    frame.fill(Body);
    QPainter p(&frame);
    p.fillRect(10, 40, w - 23, h - 52, ClientGrey);

    // Title bar: a calm gradient that keeps white caption text readable, settling into the
    // strips' colour before its lower edge.
    QLinearGradient title(0, 2, 0, 34);
    title.setColorAt(0, TitleTop);
    title.setColorAt(0.55, QColor(84, 126, 182));
    title.setColorAt(1, Body);
    p.fillRect(0, 2, w, 32, title);

    // Outer edge: dark outline, light top and left, darker right and bottom.
    Line(p, TopLight, 1, 1, w - 2, 1);
    Line(p, SideLight, 1, 2, 1, h - 2);
    Line(p, BodyDark, w - 2, 2, w - 2, h - 2);
    Line(p, BodyDark, 2, h - 2, w - 2, h - 2);
    p.setPen(Outline);
    p.drawRect(0, 0, w - 1, h - 1);

    // Inner edge around the client area: a shade line, then a dark line next to the client.
    p.setPen(Shade);
    p.drawRect(8, 38, w - 20, h - 49);
    p.setPen(Inner);
    p.drawRect(9, 39, w - 22, h - 51);
    p.end();

    QPainter icon(&frame);
    DrawEnvelope(icon);
    return frame;
}

enum class Glyph { Minimize, Maximize, Restore, Close };

// One caption button, 17 x 19, over the title bar's colours at its place (top 4).
QImage DrawButton(const QImage& frame, Glyph glyph) {
    QImage button = frame.copy(RefWidth - 38, 4, 17, 19);
    QPainter p(&button);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool close = glyph == Glyph::Close;
    QLinearGradient face(0, 0, 0, 19);
    face.setColorAt(0, close ? QColor(232, 120, 104) : QColor(134, 172, 220));
    face.setColorAt(0.5, close ? QColor(206, 78, 64) : QColor(94, 136, 192));
    face.setColorAt(1, close ? QColor(168, 46, 36) : QColor(66, 106, 164));
    p.setPen(QPen(close ? QColor(92, 24, 18) : Outline, 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, 16, 18), 3, 3);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawLine(QPointF(3, 1.5), QPointF(14, 1.5));

    p.setRenderHint(QPainter::Antialiasing, glyph == Glyph::Close);
    p.setBrush(Qt::NoBrush);
    const QColor ink(255, 255, 255);
    switch (glyph) {
    case Glyph::Minimize:
        p.fillRect(5, 12, 7, 2, ink);
        break;
    case Glyph::Maximize:
        p.setPen(ink);
        p.drawRect(4, 5, 8, 8);
        p.drawLine(4, 6, 12, 6);
        break;
    case Glyph::Restore:
        p.setPen(ink);
        p.drawRect(6, 4, 6, 6);
        p.drawLine(6, 5, 12, 5);
        p.fillRect(4, 7, 7, 7, face);
        p.drawRect(4, 7, 6, 6);
        p.drawLine(4, 8, 10, 8);
        break;
    case Glyph::Close:
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 6), QPointF(12, 13));
        p.drawLine(QPointF(12, 6), QPointF(5, 13));
        break;
    }
    return button;
}

// Baseline JPEG, quality 95, no chroma subsampling: the thin lines and glyphs stay crisp.
bool WriteJpeg(const QImage& picture, const QString& path) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    FILE* out = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!out) return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(rgb.width());
    info.image_height = static_cast<JDIMENSION>(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    for (int i = 0; i < info.num_components; ++i)
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

struct Piece {
    const char* name;
    QImage picture;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QImage frame = DrawReferenceFrame();
    const int w = RefWidth;
    const int h = RefHeight;
    // The bottom-right part is 12 wide at the window's right edge and shows the first 12 of the
    // picture's 13 columns; the last column repeats the outline.
    QImage bottomRight = frame.copy(w - 12, h - 12, 13, 12);
    for (int y = 0; y < 12; ++y)
        bottomRight.setPixel(12, y, Outline.rgb());

    const Piece pieces[] = {
        {"TopLeft.jpg", frame.copy(0, 0, 81, 49)},
        {"TopCenter.jpg", frame.copy(81, 0, 1024, 49)},
        {"TopRight.jpg", frame.copy(w - 94, 0, 94, 49)},
        {"Left.jpg", frame.copy(0, 40, 10, 800)},
        {"Right.jpg", frame.copy(w - 13, 40, 13, 800)},
        {"BottomLeft.jpg", frame.copy(0, h - 12, 10, 12)},
        {"BottomCenter.jpg", frame.copy(8, h - 12, 1024, 12)},
        {"BottomRight.jpg", bottomRight},
        {"Min.jpg", DrawButton(frame, Glyph::Minimize)},
        {"Max.jpg", DrawButton(frame, Glyph::Maximize)},
        {"Restore.jpg", DrawButton(frame, Glyph::Restore)},
        {"Close.jpg", DrawButton(frame, Glyph::Close)},
    };
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const Piece& piece : pieces) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(piece.name);
        if (!WriteJpeg(piece.picture, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
