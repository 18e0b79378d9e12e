#pragma once
// The parts the skinned frame is built from: a picture, a panel that reports its resizes, and
// the caption label that reports the mouse. Each reports through an event member (empty = not
// assigned); a part with no handler for a mouse action lets the action pass to its parent.

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QMouseEvent;

// A picture shown at its natural size from the top-left corner, clipped to the part's bounds.
// A tiled part repeats its picture across and down to fill whatever size the frame gives it, so
// a strip drawn for one length covers any window. Without a picture the part is see-through.
class TFrameImage : public QWidget {
public:
    TFrameImage(QWidget* parent, const QString& name, QSize designSize);

    const QImage& Picture() const { return FPicture; }
    // Takes the picture; with AutoSize the part takes the picture's size (a null picture leaves
    // the size alone).
    void SetPicture(const QImage& picture);

    bool AutoSize = false;
    // Repeats the picture to fill the part instead of showing it once.
    void SetTiled(bool tiled);
    bool Tiled() const { return FTiled; }
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage FPicture;
    // The picture as the painter tiles it, made once per picture.
    QPixmap FTile;
    bool FTiled = false;
    bool FPressed = false;
};

// A panel without bevel, filled with its parent's colour, that tells its owner when it resizes.
class TFramePanel : public QWidget {
public:
    TFramePanel(QWidget* parent, const QString& name);

    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A transparent label whose mouse actions go to its owner; the position handed on is the one in
// the event, relative to the label, with the screen position beside it.
class TCaptionLabel : public QLabel {
public:
    TCaptionLabel(QWidget* parent, const QString& name);

    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void(QMouseEvent*)> OnMouseUp;
    std::function<void()> OnDblClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
