#include "frame/FrameParts.h"

#include <QMouseEvent>
#include <QPainter>

TFrameImage::TFrameImage(QWidget* parent, const QString& name, QSize designSize) : QWidget(parent) {
    setObjectName(name);
    resize(designSize);
}

void TFrameImage::SetPicture(const QImage& picture) {
    FPicture = picture;
    if (AutoSize && !FPicture.isNull()) resize(FPicture.size());
    SetTiled(FTiled);
}

void TFrameImage::SetTiled(bool tiled) {
    FTiled = tiled;
    FTile = FTiled && !FPicture.isNull() ? QPixmap::fromImage(FPicture) : QPixmap();
    update();
}

void TFrameImage::paintEvent(QPaintEvent*) {
    if (FPicture.isNull()) return;
    QPainter painter(this);
    if (FTiled)
        painter.drawTiledPixmap(rect(), FTile);
    else
        painter.drawImage(0, 0, FPicture);
}

void TFrameImage::mousePressEvent(QMouseEvent* event) {
    if (!OnClick) return event->ignore();
    FPressed = event->button() == Qt::LeftButton;
}

// A click is a left press and release inside the part, as a picture button behaves.
void TFrameImage::mouseReleaseEvent(QMouseEvent* event) {
    if (!OnClick) return event->ignore();
    const bool click = FPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    FPressed = false;
    if (click) OnClick();
}

// The second press of a double-click is not a click of its own.
void TFrameImage::mouseDoubleClickEvent(QMouseEvent* event) {
    FPressed = false;
    if (!OnDblClick || event->button() != Qt::LeftButton) return event->ignore();
    OnDblClick();
}

TFramePanel::TFramePanel(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    setAutoFillBackground(true);
}

void TFramePanel::resizeEvent(QResizeEvent*) {
    if (OnResize) OnResize();
}

TCaptionLabel::TCaptionLabel(QWidget* parent, const QString& name) : QLabel(parent) {
    setObjectName(name);
    setAutoFillBackground(false);
}

void TCaptionLabel::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(event);
}

void TCaptionLabel::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event);
}

void TCaptionLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) OnMouseUp(event);
}

// The second press of a double-click reports the double-click first and then the press itself,
// so a drag can start from it like from any press.
void TCaptionLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (OnDblClick) OnDblClick();
    if (OnMouseDown) OnMouseDown(event);
}
