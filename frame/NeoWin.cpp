#include "frame/NeoWin.h"

#include "frame/JpegImage.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

namespace {

constexpr int TitleHeight = 40;
constexpr int BottomHeight = 12;
constexpr int LeftWidth = 10;
constexpr int RightWidth = 13;
constexpr int TopEdgeHeight = 6;
constexpr QSize ButtonSize{17, 19};
constexpr int ButtonTop = 4;
// The width the centre pieces have at least: that of their pictures.
constexpr int CentreWidth = 1024;
// The frame's grey, colour value 13619151.
constexpr QColor FrameGrey{207, 207, 207};

QPointer<TNeoForm> TheMainForm;

QImage FramePicture(const char* name) {
    return LoadPictureOrBlank(QStringLiteral(":/frame/pictures/") + QLatin1String(name));
}

TFrameImage* NewImage(QWidget* parent, const char* name, QPoint place, QSize size,
                      const char* picture = nullptr, bool autoSize = false) {
    auto* image = new TFrameImage(parent, QLatin1String(name), size);
    image->move(place);
    image->AutoSize = autoSize;
    if (picture) image->SetPicture(FramePicture(picture));
    return image;
}

// On Wayland a client cannot place its own window; the compositor moves it for us.
bool WindowSystemMoves() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

QFont SongFont(int pixelHeight) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelHeight);
    return font;
}

TNeoForm::TNeoForm(const TNeoFormDesign& design, QWidget* owner)
    : QWidget(owner,
              Qt::Window | Qt::FramelessWindowHint |
                  (design.BorderIcons & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowMaximizeButtonHint))) {
    if (!TheMainForm) TheMainForm = this;
    setObjectName(QStringLiteral("NeoForm"));
    setWindowTitle(design.Caption);
    setFont(SongFont(12));
    CreateTitleBar();
    CreateStripsAndBottom();
    FClientArea = new QWidget(this);
    FClientArea->setObjectName(QStringLiteral("ClientArea"));
    FAcceptedSize = design.ClientSize;
    resize(design.ClientSize);
    AlignParts();

    // The edge parts only decorate: the plain arrow, whatever the window's cursor.
    for (TFrameImage* edge :
         {LeftImage, RightImage, BottomLeftImage, BottomCenterImage, BottomRightImage, TopImage})
        edge->setCursor(Qt::ArrowCursor);
    FMoving = false;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, FrameGrey);
    setPalette(colours);
    setAutoFillBackground(true);
    CaptionLabel->setText(windowTitle());
    MinImage->setVisible(MinimizeAllowed());
    MaxImage->setVisible(MaximizeAllowed());
    MinImage->setToolTip(QStringLiteral("最小化"));
    MaxImage->setToolTip(QStringLiteral("最大化"));
    RestoreImage->setToolTip(QStringLiteral("还原"));
    CloseImage->setToolTip(QStringLiteral("关闭"));
}

// Created in design order, which is also the stacking order before TopPanelResize sends the
// centre strip and the caption to the back.
void TNeoForm::CreateTitleBar() {
    TopPanel = new TFramePanel(this, QStringLiteral("TopPanel"));
    TopPanel->OnResize = [this] {
        TopImage->setGeometry(0, 0, TopPanel->width(), TopEdgeHeight);
        TopPanelResize();
    };
    TopCenterImage = NewImage(TopPanel, "TopCenterImage", {81, 0}, {CentreWidth, TitleHeight});
    TopCenterImage->SetTiled(true);
    CaptionLabel = new TCaptionLabel(TopPanel, QStringLiteral("CaptionLabel"));
    CaptionLabel->setGeometry(82, 11, 361, 31);
    CaptionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    CaptionLabel->setFont(SongFont(12));
    QPalette text = CaptionLabel->palette();
    text.setColor(QPalette::WindowText, Qt::white);
    CaptionLabel->setPalette(text);
    CaptionLabel->OnMouseDown = [this](QMouseEvent* e) { CaptionLabelMouseDown(e); };
    CaptionLabel->OnMouseMove = [this](QMouseEvent* e) { CaptionLabelMouseMove(e); };
    CaptionLabel->OnMouseUp = [this](QMouseEvent* e) { CaptionLabelMouseUp(e); };
    CaptionLabel->OnDblClick = [this] { CaptionLabelDblClick(); };
    TopRightImage = NewImage(TopPanel, "TopRightImage", {442, 0}, {94, 49}, nullptr, true);
    TopLeftImage = NewImage(TopPanel, "TopLeftImage", {0, 0}, {81, 49}, nullptr, true);
    ControlBoxImage = NewImage(TopPanel, "ControlBoxImage", {4, 5}, {37, 21});
    ControlBoxImage->OnDblClick = [this] { CloseImageClick(); };
    TopImage = NewImage(TopPanel, "TopImage", {0, 0}, {536, TopEdgeHeight});
    MinImage = NewImage(TopPanel, "MinImage", {481, ButtonTop}, ButtonSize, "Min.jpg");
    MinImage->OnClick = [this] { MinImageClick(); };
    RestoreImage = NewImage(TopPanel, "RestoreImage", {498, ButtonTop}, ButtonSize, "Restore.jpg");
    RestoreImage->OnClick = [this] { RestoreImageClick(); };
    RestoreImage->hide();
    MaxImage = NewImage(TopPanel, "MaxImage", {498, ButtonTop}, ButtonSize, "Max.jpg");
    MaxImage->OnClick = [this] { MaxImageClick(); };
    CloseImage = NewImage(TopPanel, "CloseImage", {515, ButtonTop}, ButtonSize, "Close.jpg");
    CloseImage->OnClick = [this] { CloseImageClick(); };

    // The title-bar pictures wait here until the window is first activated.
    GetFTopLeftImage = NewImage(this, "GetFTopLeftImage", {}, {81, 49}, "TopLeft.jpg", true);
    GetFTopCenterImage =
        NewImage(this, "GetFTopCenterImage", {}, {1024, 49}, "TopCenter.jpg", true);
    GetFTopRightImage = NewImage(this, "GetFTopRightImage", {}, {94, 49}, "TopRight.jpg", true);
    for (QWidget* hidden : {GetFTopLeftImage, GetFTopCenterImage, GetFTopRightImage})
        hidden->hide();
}

void TNeoForm::CreateStripsAndBottom() {
    LeftImage = NewImage(this, "LeftImage", {0, TitleHeight}, {LeftWidth, 800}, "Left.jpg");
    RightImage =
        NewImage(this, "RightImage", {523, TitleHeight}, {RightWidth, 800}, "Right.jpg", true);
    // The side strips' pictures are 800 pixels tall; a taller window repeats them.
    LeftImage->SetTiled(true);
    RightImage->SetTiled(true);
    BottomPanel = new TFramePanel(this, QStringLiteral("BottomPanel"));
    BottomPanel->OnResize = [this] {
        BottomRightImage->setGeometry(BottomPanel->width() - BottomHeight, 0, BottomHeight,
                                      BottomHeight);
        BottomPanelResize();
    };
    BottomLeftImage =
        NewImage(BottomPanel, "BottomLeftImage", {0, 0}, {10, BottomHeight}, "BottomLeft.jpg");
    BottomCenterImage = NewImage(BottomPanel, "BottomCenterImage", {8, 0}, {CentreWidth, BottomHeight},
                                 "BottomCenter.jpg", true);
    BottomCenterImage->SetTiled(true);
    BottomRightImage = NewImage(BottomPanel, "BottomRightImage", {524, 0},
                                {BottomHeight, BottomHeight}, "BottomRight.jpg");
}

// Docking: the bars span the full width, the side strips the height between them, and the
// client area takes the rest.
void TNeoForm::AlignParts() {
    const int w = width();
    const int h = height();
    const int middle = std::max(0, h - TitleHeight - BottomHeight);
    TopPanel->setGeometry(0, 0, w, TitleHeight);
    BottomPanel->setGeometry(0, std::max(TitleHeight, h - BottomHeight), w, BottomHeight);
    LeftImage->setGeometry(0, TitleHeight, LeftImage->width(), middle);
    RightImage->setGeometry(w - RightImage->width(), TitleHeight, RightImage->width(), middle);
    FClientArea->setGeometry(LeftImage->width(), TitleHeight,
                             std::max(0, w - LeftImage->width() - RightImage->width()), middle);
}

QRect TNeoForm::WorkArea() const {
    if (WorkAreaSource) return WorkAreaSource();
    const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
    return display ? display->availableGeometry() : QRect();
}

TNeoForm* TNeoForm::MainForm() {
    return TheMainForm;
}

bool TNeoForm::FormCanResize(int& NewWidth, int& NewHeight) {
    if (NewWidth < 200 || NewHeight < 60) return false;
    const QRect area = WorkArea();
    if (area.isEmpty()) return true; // no screen known: nothing to keep within
    if (area.width() < NewWidth) NewWidth = area.width();
    if (area.height() < NewHeight) NewHeight = area.height();
    return true;
}

void TNeoForm::TopPanelResize() {
    const int p = TopPanel->width();
    CaptionLabel->setGeometry(82, 11, std::max(0, width() - 175), 31);
    CaptionLabel->lower();
    TopRightImage->move(p - TopRightImage->width(), TopRightImage->y());
    TopCenterImage->lower();
    // The centre strip runs on under the right piece however wide the window is, repeating its
    // picture past 1024 pixels, so the bar's own grey never shows between the pieces.
    const int centreLeft = TopLeftImage->x() + TopLeftImage->width();
    TopCenterImage->setGeometry(centreLeft, TopCenterImage->y(), std::max(CentreWidth, p - centreLeft),
                                TopCenterImage->height());
    MinImage->move(p - 55, MinImage->y());
    MaxImage->move(p - 38, MaxImage->y());
    RestoreImage->move(p - 38, RestoreImage->y());
    CloseImage->move(p - 21, CloseImage->y());
    TopPanel->repaint();
}

void TNeoForm::BottomPanelResize() {
    const int w = BottomPanel->width();
    BottomRightImage->move(w - BottomRightImage->width(), BottomRightImage->y());
    BottomCenterImage->resize(std::max(CentreWidth, w - BottomCenterImage->x()), BottomHeight);
    BottomPanel->repaint();
}

void TNeoForm::CaptionLabelMouseDown(QMouseEvent* event) {
    FMoving = true;
    const QPoint at = event->position().toPoint();
    FGrabOffset = QPoint(CaptionLabel->x() + at.x(), CaptionLabel->y() + at.y());
    if (WindowSystemMoves() && !(windowState() & Qt::WindowMaximized) && windowHandle())
        windowHandle()->startSystemMove();
}

// The screen position comes from the event: the offscreen platform keeps no cursor position.
void TNeoForm::CaptionLabelMouseMove(QMouseEvent* event) {
    if (!FMoving || (windowState() & Qt::WindowMaximized)) return;
    const QPoint screenAt = event->globalPosition().toPoint();
    move(x(), screenAt.y() - FGrabOffset.y());
    move(screenAt.x() - FGrabOffset.x(), y());
}

void TNeoForm::CaptionLabelMouseUp(QMouseEvent*) {
    FMoving = false;
}

void TNeoForm::CaptionLabelDblClick() {
    if (!MaximizeAllowed()) return;
    setWindowState(windowState() & Qt::WindowMaximized ? Qt::WindowNoState : Qt::WindowMaximized);
}

void TNeoForm::MinImageClick() {
    if (this != MainForm()) return showMinimized();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType kind = window->windowType();
        if (window->isVisible() && (kind == Qt::Window || kind == Qt::Dialog))
            window->showMinimized();
    }
}

void TNeoForm::MaxImageClick() {
    setWindowState(Qt::WindowMaximized);
}

void TNeoForm::RestoreImageClick() {
    setWindowState(Qt::WindowNoState);
}

void TNeoForm::CloseImageClick() {
    close();
}

bool TNeoForm::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    WndProc(event);
    return handled;
}

void TNeoForm::WndProc(QEvent* message) {
    switch (message->type()) {
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        SizeChanged();
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow()) ShowTitlePictures();
        break;
    default:
        break;
    }
}

// Exactly one of maximise and restore shows while maximising is allowed.
void TNeoForm::SizeChanged() {
    const Qt::WindowStates state = windowState();
    if (!MaximizeAllowed() || (state & (Qt::WindowMinimized | Qt::WindowFullScreen))) return;
    const bool maximized = state & Qt::WindowMaximized;
    MaxImage->setVisible(!maximized);
    RestoreImage->setVisible(maximized);
}

void TNeoForm::ShowTitlePictures() {
    TopLeftImage->SetPicture(GetFTopLeftImage->Picture());
    TopCenterImage->SetPicture(GetFTopCenterImage->Picture());
    TopRightImage->SetPicture(GetFTopRightImage->Picture());
    TopPanel->repaint();
}

void TNeoForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        FitWindowState(static_cast<QWindowStateChangeEvent*>(event)->oldState());
}

// A maximised frame covers the work area and leaves the task bar visible. A window manager
// sees to that itself; where none does, the frame places its window, and on restoring takes back
// the bounds it had before. The window is placed below the widget layer, which would otherwise
// take a new geometry as the end of the maximised state.
void TNeoForm::FitWindowState(Qt::WindowStates oldState) {
    const Qt::WindowStates state = windowState();
    if (state & (Qt::WindowMinimized | Qt::WindowFullScreen) || !windowHandle()) return;
    const QRect area = WorkArea();
    if (state & Qt::WindowMaximized) {
        if (!(oldState & Qt::WindowMaximized)) FNormalBounds = normalGeometry();
        if (!area.isEmpty() && geometry() != area) windowHandle()->setGeometry(area);
    } else if ((oldState & Qt::WindowMaximized) && geometry() == area && FNormalBounds.isValid() &&
               FNormalBounds != area) {
        setGeometry(FNormalBounds);
    }
}

// The size limits hold before anything else sees the new size: a refused size goes back to the
// last one allowed, a reduced one is applied at once, and only an allowed size is laid out.
void TNeoForm::resizeEvent(QResizeEvent* event) {
    if (!FEnforcingSize) {
        int w = event->size().width();
        int h = event->size().height();
        const QSize allowed = FormCanResize(w, h) ? QSize(w, h) : FAcceptedSize;
        if (allowed != event->size()) {
            FEnforcingSize = true;
            ApplySize(allowed);
            FEnforcingSize = false;
            if (size() == allowed) return; // laid out by the resize just made
        }
    }
    FAcceptedSize = size();
    AlignParts();
    FormResize();
}

// A maximised window keeps its state while its size is corrected.
void TNeoForm::ApplySize(QSize allowed) {
    if ((windowState() & Qt::WindowMaximized) && windowHandle())
        windowHandle()->resize(allowed);
    else
        resize(allowed);
}

void TNeoForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}
