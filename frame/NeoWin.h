#pragma once
// TNeoForm: a borderless top-level window that draws its own frame from pictures: a 40-pixel
// title bar with the caption and the minimise, maximise, restore and close buttons, side strips
// of 10 and 13 pixels and a 12-pixel bottom strip. A window built on it puts its content into
// ClientArea(), the part the frame leaves free.

#include "frame/FrameParts.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class QMouseEvent;

// The settings a window built on the frame brings with it. C++ builds the frame before the
// derived window, so the derived window hands them to the frame's constructor, which finishes
// the frame with them (caption label, which buttons show).
struct TNeoFormDesign {
    // The window's caption; copied once into the caption label.
    QString Caption;
    // The allowed border icons, as the window's minimise and maximise button hints.
    Qt::WindowFlags BorderIcons =
        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    // The whole window is client area: this is the window's size.
    QSize ClientSize{536, 353};
};

// The window font: "宋体" first, then the CJK fonts the project installs.
QFont SongFont(int pixelHeight);

class TNeoForm : public QWidget {
    Q_OBJECT
public:
    explicit TNeoForm(const TNeoFormDesign& design = {}, QWidget* owner = nullptr);

    // Where a derived window puts its content: between the title bar, the strips and the bottom.
    QWidget* ClientArea() const { return FClientArea; }

    // The desktop work area (the screen less the task bar) that limits the window's size. Left
    // empty, it is the screen's available geometry; tests give a fixed one.
    std::function<QRect()> WorkAreaSource;
    QRect WorkArea() const;

    // The application's main window: the first frame window created while there is none.
    // Minimising it minimises the whole application.
    static TNeoForm* MainForm();

    bool MinimizeAllowed() const { return windowFlags() & Qt::WindowMinimizeButtonHint; }
    bool MaximizeAllowed() const { return windowFlags() & Qt::WindowMaximizeButtonHint; }

    // The parts, by their design names (also their object names).
    TFramePanel* TopPanel;
    TFrameImage* TopCenterImage;
    TCaptionLabel* CaptionLabel;
    TFrameImage* TopRightImage;
    TFrameImage* TopLeftImage;
    TFrameImage* ControlBoxImage;
    TFrameImage* TopImage;
    TFrameImage* MinImage;
    TFrameImage* RestoreImage;
    TFrameImage* MaxImage;
    TFrameImage* CloseImage;
    TFrameImage* GetFTopLeftImage;
    TFrameImage* GetFTopCenterImage;
    TFrameImage* GetFTopRightImage;
    TFrameImage* LeftImage;
    TFrameImage* RightImage;
    TFramePanel* BottomPanel;
    TFrameImage* BottomLeftImage;
    TFrameImage* BottomCenterImage;
    TFrameImage* BottomRightImage;

    // The can-resize hook: false refuses the proposed size, otherwise the size may come back
    // reduced to the work area.
    bool FormCanResize(int& NewWidth, int& NewHeight);
    void TopPanelResize();
    void BottomPanelResize();
    void CaptionLabelMouseDown(QMouseEvent* event);
    void CaptionLabelMouseMove(QMouseEvent* event);
    void CaptionLabelMouseUp(QMouseEvent* event);
    void CaptionLabelDblClick();
    void MinImageClick();
    void MaxImageClick();
    void RestoreImageClick();
    void CloseImageClick();

protected:
    // The window's events, empty here. The frame calls FormShow and FormResize; a derived window
    // runs its own FormCreate at the end of its constructor, once all of it exists.
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormResize() {}

    // The window procedure: runs after the base handling of every event of the window.
    virtual void WndProc(QEvent* message);

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateTitleBar();
    void CreateStripsAndBottom();
    void AlignParts();
    void SizeChanged();
    void ShowTitlePictures();
    void FitWindowState(Qt::WindowStates oldState);
    void ApplySize(QSize allowed);

    QWidget* FClientArea;
    bool FMoving = false;
    QPoint FGrabOffset;
    QSize FAcceptedSize;
    bool FEnforcingSize = false;
    QRect FNormalBounds;
};
