/*
 * Checks the self-drawn window frame through real widgets: where its parts lie, its size limits,
 * its buttons, dragging, activation and painting. A form is built from a TNeoFormDesign and given
 * a fixed work area through WorkAreaSource, which its resize check consults. Some tests look at a
 * form never shown; those about layout, clicks or painting show it first and wait, since the
 * window system reports size and state changes through events. The title bar gets its pictures
 * only once the window is activated, so tests of its artwork must activate it first.
 */
#include "frame/NeoWin.h"
#include "frame/JpegImage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <memory>

namespace {

// A fixed area, so that the limits in these tests do not depend on the screen they run on.
const QRect TestWorkArea(0, 0, 1024, 738);

// The form is not shown yet. A test can still change WorkAreaSource or look at the state straight
// after construction.
std::unique_ptr<TNeoForm> NewFrame(Qt::WindowFlags borderIcons = Qt::WindowSystemMenuHint |
                                                                 Qt::WindowMinimizeButtonHint |
                                                                 Qt::WindowMaximizeButtonHint) {
    TNeoFormDesign design;
    design.Caption = QStringLiteral("Orvane 测试");
    design.BorderIcons = borderIcons;
    auto form = std::make_unique<TNeoForm>(design);
    form->WorkAreaSource = [] { return TestWorkArea; };
    return form;
}

void Show(TNeoForm& form) {
    form.move(50, 40);
    form.show();
    // Waits up to five seconds for the window to be on screen; layout and clicks are not
    // dependable before that.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, 5000));
}

std::unique_ptr<TNeoForm> ShownFrame(Qt::WindowFlags borderIcons = Qt::WindowSystemMenuHint |
                                                                   Qt::WindowMinimizeButtonHint |
                                                                   Qt::WindowMaximizeButtonHint) {
    auto form = NewFrame(borderIcons);
    Show(*form);
    return form;
}

// Mouse events at a place on the caption label and a given screen position: the frame must
// take the screen position from the event.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, QPoint screenAt,
               Qt::MouseButton button = Qt::LeftButton) {
    // As in Qt's own events, a release no longer lists its button among those held, and a move
    // names no button of its own but still lists the held one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(at), QPointF(screenAt),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // Delivered at once and not queued, so a test can check the window's position on the next
    // line.
    QApplication::sendEvent(target, &event);
}

// Leaves the button pressed; a test that needs the drag to end sends the release itself. The
// move's place on the label does not fit screenTo, so a frame that worked from the local place
// would end up elsewhere.
void Drag(TNeoForm& form, QPoint pressAt, QPoint screenTo) {
    QWidget* label = form.CaptionLabel;
    SendMouse(label, QEvent::MouseButtonPress, pressAt, label->mapToGlobal(pressAt));
    SendMouse(label, QEvent::MouseMove, pressAt + QPoint(5, 5), screenTo);
}

void SetStateAndWait(TNeoForm& form, Qt::WindowState state) {
    form.setWindowState(state);
    // Gives the event loop time to deliver the state change and the resize that comes with it.
    QTest::qWait(20);
}

} // namespace

TEST(NeoForm, FinishesItsPartsAtConstruction) {
    auto form = NewFrame();
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(207, 207, 207));
    EXPECT_EQ(form->CaptionLabel->text(), QStringLiteral("Orvane 测试"));
    EXPECT_EQ(form->CaptionLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(form->CaptionLabel->font().pixelSize(), 12);
    EXPECT_EQ(form->CaptionLabel->font().families().value(0), QStringLiteral("宋体"));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->size(), QSize(536, 353));
    EXPECT_EQ(form->MinImage->toolTip(), QStringLiteral("最小化"));
    EXPECT_EQ(form->MaxImage->toolTip(), QStringLiteral("最大化"));
    EXPECT_EQ(form->RestoreImage->toolTip(), QStringLiteral("还原"));
    EXPECT_EQ(form->CloseImage->toolTip(), QStringLiteral("关闭"));
    // Each edge must have a cursor set on itself, not merely inherit one that happens to be the
    // arrow.
    for (QWidget* edge : {form->LeftImage, form->RightImage, form->BottomLeftImage,
                          form->BottomCenterImage, form->BottomRightImage, form->TopImage}) {
        EXPECT_TRUE(edge->testAttribute(Qt::WA_SetCursor)) << edge->objectName().toStdString();
        EXPECT_EQ(edge->cursor().shape(), Qt::ArrowCursor);
    }
    // Later caption changes stay out of the label.
    form->setWindowTitle(QStringLiteral("other"));
    EXPECT_EQ(form->CaptionLabel->text(), QStringLiteral("Orvane 测试"));
}

TEST(NeoForm, ShowsThePicturesAtTheirPlaces) {
    auto form = NewFrame();
    const struct {
        TFrameImage* part;
        QSize picture;
    } parts[] = {
        {form->MinImage, {17, 19}},
        {form->MaxImage, {17, 19}},
        {form->RestoreImage, {17, 19}},
        {form->CloseImage, {17, 19}},
        {form->LeftImage, {10, 800}},
        {form->RightImage, {13, 800}},
        {form->BottomLeftImage, {10, 12}},
        {form->BottomCenterImage, {1024, 12}},
        {form->BottomRightImage, {13, 12}},
        {form->GetFTopLeftImage, {81, 49}},
        {form->GetFTopCenterImage, {1024, 49}},
        {form->GetFTopRightImage, {94, 49}},
    };
    for (const auto& p : parts)
        EXPECT_EQ(p.part->Picture().size(), p.picture) << p.part->objectName().toStdString();
    // These three only hold the title bar's pictures, which the visible pieces take over on
    // activation.
    for (QWidget* hidden :
         {form->GetFTopLeftImage, form->GetFTopCenterImage, form->GetFTopRightImage})
        EXPECT_TRUE(hidden->isHidden());
    // Starts at 8, so it reaches two pixels under the left corner piece, which is 10 wide.
    EXPECT_EQ(form->BottomCenterImage->geometry(), QRect(8, 0, 1024, 12));
    EXPECT_EQ(form->BottomLeftImage->geometry(), QRect(0, 0, 10, 12));
    EXPECT_EQ(form->ControlBoxImage->geometry(), QRect(4, 5, 37, 21));
    EXPECT_EQ(form->TopCenterImage->size(), QSize(1024, 40));
}

TEST(NeoForm, TitleBarAndStripsFollowTheWidth) {
    auto form = ShownFrame();
    // Wider than the usual test area, whose 1024 would clamp the 1400 case.
    form->WorkAreaSource = [] { return QRect(0, 0, 1600, 900); };
    for (const int w : {536, 900, 1400}) {
        SCOPED_TRACE(w);
        const int h = 420;
        form->resize(w, h);
        QTest::qWait(10);
        ASSERT_EQ(form->size(), QSize(w, h));
        EXPECT_EQ(form->TopPanel->geometry(), QRect(0, 0, w, 40));
        // 175 is the 82 to the left of the label plus 93 to its right; at a width of 536 the label
        // is 361 wide and ends at 443.
        EXPECT_EQ(form->CaptionLabel->geometry(), QRect(82, 11, w - 175, 31));
        EXPECT_EQ(form->TopLeftImage->pos(), QPoint(0, 0));
        // The strip is never narrower than its 1024 pixel picture and grows only when the window
        // needs more: 1024 at widths 536 and 900, but 1319 at 1400.
        EXPECT_EQ(form->TopCenterImage->geometry(), QRect(81, 0, std::max(1024, w - 81), 40));
        EXPECT_EQ(form->BottomCenterImage->geometry(), QRect(8, 0, std::max(1024, w - 8), 12));
        EXPECT_EQ(form->TopRightImage->pos(), QPoint(w - 94, 0));
        EXPECT_EQ(form->TopImage->geometry(), QRect(0, 0, w, 6));
        EXPECT_EQ(form->MinImage->geometry(), QRect(w - 55, 4, 17, 19));
        // Maximise and restore share one place, as at most one of them shows. The three places are
        // 17 apart, the width of a button, so the buttons touch.
        EXPECT_EQ(form->MaxImage->geometry(), QRect(w - 38, 4, 17, 19));
        EXPECT_EQ(form->RestoreImage->geometry(), QRect(w - 38, 4, 17, 19));
        EXPECT_EQ(form->CloseImage->geometry(), QRect(w - 21, 4, 17, 19));
        // 52 is the title bar's 40 plus the bottom bar's 12, so the strip is 368 high in a window
        // of 420.
        EXPECT_EQ(form->LeftImage->geometry(), QRect(0, 40, 10, h - 52));
        EXPECT_EQ(form->RightImage->geometry(), QRect(w - 13, 40, 13, h - 52));
        EXPECT_EQ(form->BottomPanel->geometry(), QRect(0, h - 12, w, 12));
        EXPECT_EQ(form->BottomRightImage->geometry(), QRect(w - 12, 0, 12, 12));
        // What the frame leaves free: 10 on the left and 13 on the right make the 23, so a 536
        // wide window has 513 for its content.
        EXPECT_EQ(form->ClientArea()->geometry(), QRect(10, 40, w - 23, h - 52));
    }
}

TEST(NeoForm, StacksTheTitleBarWithTheCentreStripAndCaptionAtTheBack) {
    auto form = ShownFrame();
    QStringList order;
    // Qt keeps child widgets in stacking order, the backmost first, so this list shows which part
    // covers which. The buttons must come after TopImage, or its strip along the top edge would
    // take their clicks.
    for (QObject* child : form->TopPanel->children())
        if (child->isWidgetType()) order << child->objectName();
    EXPECT_EQ(order, QStringList({"TopCenterImage", "CaptionLabel", "TopRightImage", "TopLeftImage",
                                  "ControlBoxImage", "TopImage", "MinImage", "RestoreImage",
                                  "MaxImage", "CloseImage"}));
}

TEST(NeoForm, CanResizeRefusesTooSmallAndClampsToTheWorkArea) {
    auto form = NewFrame();
    const struct {
        int w, h;
        bool allowed;
        int wantW, wantH;
    } cases[] = {
        {199, 500, false, 199, 500},   {500, 59, false, 500, 59},    {200, 60, true, 200, 60},
        {1024, 738, true, 1024, 738},  {1500, 500, true, 1024, 500}, {600, 900, true, 600, 738},
        {3000, 3000, true, 1024, 738},
    };
    for (const auto& c : cases) {
        // FormCanResize changes its arguments, so it works on copies. Below 200 by 60 it refuses
        // and leaves both numbers alone; above the work area it agrees but cuts each side by
        // itself, so 1500 by 500 becomes 1024 by 500.
        int w = c.w;
        int h = c.h;
        EXPECT_EQ(form->FormCanResize(w, h), c.allowed) << c.w << "x" << c.h;
        EXPECT_EQ(QSize(w, h), QSize(c.wantW, c.wantH)) << c.w << "x" << c.h;
    }
}

TEST(NeoForm, ResizingTheWindowKeepsToTheLimits) {
    auto form = ShownFrame();
    // The size that the first two cases must fall back to, since a refused resize keeps the size
    // the window had.
    form->resize(600, 400);
    const QSize sizes[][2] = {
        {{199, 500}, {600, 400}},
        {{500, 59}, {600, 400}},
        {{2000, 900}, {1024, 738}},
        {{300, 100}, {300, 100}},
    };
    for (const auto& s : sizes) {
        form->resize(s[0]);
        QTest::qWait(10);
        EXPECT_EQ(form->size(), s[1]) << s[0].width() << "x" << s[0].height();
        // The label's width shows that the layout followed the size really taken and not the one
        // asked for.
        EXPECT_EQ(form->CaptionLabel->width(), s[1].width() - 175);
    }
}

// The window system gives a maximised window the work area; the frame keeps the state while it
// checks the size against the same work area.
TEST(NeoForm, MaximiseTakesTheWorkAreaAndSwapsTheButtons) {
    auto form = ShownFrame();
    // Without a source the frame has to go by the real screen, whose available area the maximised
    // window is compared with below.
    form->WorkAreaSource = nullptr;
    form->resize(600, 400);
    // Kept to check that restoring brings back both place and size.
    const QRect normal = form->geometry();
    EXPECT_FALSE(form->MaxImage->isHidden());
    EXPECT_TRUE(form->RestoreImage->isHidden());

    QTest::mouseClick(form->MaxImage, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form->geometry(), form->screen()->availableGeometry());
    EXPECT_TRUE(form->MaxImage->isHidden());
    EXPECT_FALSE(form->RestoreImage->isHidden());
    EXPECT_EQ(form->CloseImage->x(), form->width() - 21);

    QTest::mouseClick(form->RestoreImage, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_FALSE(form->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form->geometry(), normal);
    EXPECT_FALSE(form->MaxImage->isHidden());
    EXPECT_TRUE(form->RestoreImage->isHidden());
}

TEST(NeoForm, CaptionDoubleClickTogglesMaximise) {
    auto form = ShownFrame();
    // The point is given from the label's own corner. The second double click, at the same point,
    // has to undo the first.
    QTest::mouseDClick(form->CaptionLabel, Qt::LeftButton, {}, QPoint(30, 5));
    QTest::qWait(20);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    QTest::mouseDClick(form->CaptionLabel, Qt::LeftButton, {}, QPoint(30, 5));
    QTest::qWait(20);
    EXPECT_FALSE(form->windowState() & Qt::WindowMaximized);
}

TEST(NeoForm, ButtonsFollowTheAllowedBorderIcons) {
    const struct {
        Qt::WindowFlags icons;
        bool min, max;
    } cases[] = {
        {Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint,
         true, true},
        {Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint, true, false},
        {Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint, false, true},
        {Qt::WindowSystemMenuHint, false, false},
    };
    for (const auto& c : cases) {
        auto form = NewFrame(c.icons);
        // isHidden() tells whether the part itself was hidden, so it works although the form is
        // never shown; isVisible() would be false for every part.
        EXPECT_EQ(!form->MinImage->isHidden(), c.min);
        EXPECT_EQ(!form->MaxImage->isHidden(), c.max);
        EXPECT_TRUE(form->RestoreImage->isHidden());
        EXPECT_FALSE(form->CloseImage->isHidden());
    }
}

TEST(NeoForm, WithoutMaximiseNeitherButtonShowsAndDoubleClickDoesNothing) {
    auto form = ShownFrame(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    QTest::mouseDClick(form->CaptionLabel, Qt::LeftButton, {}, QPoint(30, 5));
    QTest::qWait(20);
    EXPECT_FALSE(form->windowState() & Qt::WindowMaximized);
    // Sets the state directly, past the buttons: even a window that is maximised some other way
    // must not bring up either button when maximising is not among its icons.
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowNoState}) {
        SetStateAndWait(*form, state);
        EXPECT_TRUE(form->MaxImage->isHidden());
        EXPECT_TRUE(form->RestoreImage->isHidden());
    }
}

TEST(NeoForm, DraggingTheCaptionMovesTheWindowTopThenLeft) {
    auto form = ShownFrame();
    // Grab offset = label place (82, 11) + press place (10, 5).
    Drag(*form, QPoint(10, 5), QPoint(500, 300));
    // The window goes where the grabbed point stays under the mouse: (500 - 92, 300 - 16) = (408,
    // 284).
    EXPECT_EQ(form->pos(), QPoint(500 - 92, 300 - 16));
    // The place on the label has changed to (40, 5), but the grab offset is still the one from the
    // press.
    SendMouse(form->CaptionLabel, QEvent::MouseMove, QPoint(40, 5), QPoint(530, 310));
    EXPECT_EQ(form->pos(), QPoint(530 - 92, 310 - 16));
    // Released: moving the mouse no longer moves the window.
    SendMouse(form->CaptionLabel, QEvent::MouseButtonRelease, QPoint(40, 5), QPoint(530, 310));
    // This move still lists the left button as held, so the frame must remember the release and
    // cannot go by the event's buttons.
    SendMouse(form->CaptionLabel, QEvent::MouseMove, QPoint(60, 5), QPoint(700, 400));
    EXPECT_EQ(form->pos(), QPoint(530 - 92, 310 - 16));
    // Any button starts a move.
    Drag(*form, QPoint(20, 2), QPoint(300, 200));
    // The new press sets a new offset, 82 + 20 = 102 and 11 + 2 = 13, not the (92, 16) of the
    // first drag.
    EXPECT_EQ(form->pos(), QPoint(300 - 102, 200 - 13));
}

TEST(NeoForm, DraggingAMaximisedWindowDoesNotMoveItUntilRestored) {
    auto form = ShownFrame();
    SetStateAndWait(*form, Qt::WindowMaximized);
    ASSERT_TRUE(form->windowState() & Qt::WindowMaximized);
    const QRect maximized = form->geometry();
    Drag(*form, QPoint(10, 5), QPoint(500, 300));
    EXPECT_EQ(form->geometry(), maximized);
    // Ends the first drag, so that the one after restoring starts from a fresh press.
    SendMouse(form->CaptionLabel, QEvent::MouseButtonRelease, QPoint(10, 5), QPoint(500, 300));

    SetStateAndWait(*form, Qt::WindowNoState);
    Drag(*form, QPoint(10, 5), QPoint(500, 300));
    EXPECT_EQ(form->pos(), QPoint(500 - 92, 300 - 16));
}

TEST(NeoForm, ActivationGivesTheTitleBarItsPictures) {
    auto form = NewFrame();
    for (TFrameImage* piece : {form->TopLeftImage, form->TopCenterImage, form->TopRightImage})
        EXPECT_TRUE(piece->Picture().isNull()) << piece->objectName().toStdString();

    Show(*form);
    form->activateWindow();
    // ASSERT, because nothing below can hold before the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
    EXPECT_EQ(form->TopLeftImage->Picture(), form->GetFTopLeftImage->Picture());
    EXPECT_EQ(form->TopCenterImage->Picture(), form->GetFTopCenterImage->Picture());
    EXPECT_EQ(form->TopRightImage->Picture(), form->GetFTopRightImage->Picture());
    EXPECT_EQ(form->TopLeftImage->size(), QSize(81, 49));
    EXPECT_EQ(form->TopRightImage->size(), QSize(94, 49));
    // 40 high, the height of the title bar, though the picture has 49 rows; the corner pieces keep
    // their full size.
    EXPECT_EQ(form->TopCenterImage->size(), QSize(1024, 40));
    EXPECT_FALSE(form->TopCenterImage->Picture().isNull());

    // The caption sits on the title bar's colours, not on the frame's grey.
    const QImage shot = form->grab().toImage();
    // The first point lies on the caption within the 40 rows of the title bar; the second lies in
    // the client area, which keeps the grey.
    EXPECT_NE(shot.pixelColor(300, 30), QColor(207, 207, 207));
    EXPECT_EQ(shot.pixelColor(300, 200), QColor(207, 207, 207));
}

TEST(NeoForm, APictureThatCannotBeShownLeavesTheFrameGrey) {
    auto form = ShownFrame();
    // No picture has this name, so the strip gets a blank one.
    form->LeftImage->SetPicture(LoadPictureOrBlank(QStringLiteral(":/frame/pictures/none.jpg")));
    const QImage shot = form->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 100), QColor(207, 207, 207));
    // The right strip still shows its picture, so the grey on the left comes from the blank
    // picture alone.
    EXPECT_NE(shot.pixelColor(form->width() - 6, 100), QColor(207, 207, 207));
}

TEST(NeoForm, ControlBoxDoubleClickAndCloseButtonCloseTheWindow) {
    for (const bool viaControlBox : {true, false}) {
        auto form = ShownFrame();
        if (viaControlBox)
            QTest::mouseDClick(form->ControlBoxImage, Qt::LeftButton);
        else
            QTest::mouseClick(form->CloseImage, Qt::LeftButton);
        // Closing only hides the form. The object must still be there, as the unique_ptr owns it
        // and deletes it at the end of the round.
        EXPECT_FALSE(form->isVisible()) << viaControlBox;
    }
}

TEST(NeoForm, ASingleClickOnTheControlBoxKeepsTheWindowOpen) {
    auto form = ShownFrame();
    QTest::mouseClick(form->ControlBoxImage, Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
}

TEST(NeoForm, MinimiseTakesTheWholeApplicationOnlyFromTheMainWindow) {
    // The order counts: the form made first is the one that MainForm() is expected to return.
    auto mainForm = ShownFrame();
    auto other = ShownFrame();
    ASSERT_EQ(TNeoForm::MainForm(), mainForm.get());

    QTest::mouseClick(other->MinImage, Qt::LeftButton);
    EXPECT_TRUE(other->windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(mainForm->windowState() & Qt::WindowMinimized);

    // Brought back first, so that its minimised state at the end can only come from the main
    // window.
    other->showNormal();
    QTest::mouseClick(mainForm->MinImage, Qt::LeftButton);
    EXPECT_TRUE(mainForm->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(other->windowState() & Qt::WindowMinimized);
}

namespace {

// Every pixel of the frame's parts (title bar, side strips, bottom bar) in a picture of the
// window taken at the given device pixel ratio, as the pixels that show the bars' own grey.
int GreyFramePixels(TNeoForm& form, qreal pixelRatio) {
    QImage shot(form.size() * pixelRatio, QImage::Format_RGB32);
    shot.setDevicePixelRatio(pixelRatio);
    // Black, so that a pixel nobody paints is not counted as grey.
    shot.fill(Qt::black);
    form.render(&shot);
    const QRect client = form.ClientArea()->geometry();
    const QColor grey(207, 207, 207);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        // Format_RGB32 stores each pixel as 32 bits, which is what allows the row to be read as
        // QRgb.
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            // Turns the picture's pixel back into window coordinates before comparing: at a ratio
            // of 2, pixel 15 belongs to window column 7. The client area is grey by design and is
            // left out.
            if (client.contains(QPoint(static_cast<int>(x / pixelRatio), static_cast<int>(y / pixelRatio))))
                continue;
            if (QColor(row[x]) == grey) ++count;
        }
    }
    return count;
}

} // namespace

// The pieces were drawn for a window of about 1200 by 850 pixels; a bigger window repeats the
// centre pieces and the side strips instead of showing the bars' grey between them.
TEST(NeoForm, TheFrameShowsItsArtworkToTheEdgesAtEverySize) {
    auto form = NewFrame();
    Show(*form);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
    // From the smallest size the frame allows to one far larger than its pieces, so both
    // overlapping and repeated pieces are covered.
    const QSize sizes[] = {{200, 60}, {536, 353}, {1199, 860}, {1280, 1024}, {3840, 2160}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // The limit equals the size wanted, so the resize check does not cut it.
        form->WorkAreaSource = [size] { return QRect(QPoint(0, 0), size); };
        form->setWindowState(Qt::WindowMaximized);
        QTest::qWait(20);
        // The window system may have given the maximised window the size of its own screen
        // instead.
        if (form->size() != size) form->resize(size);
        QTest::qWait(10);
        ASSERT_EQ(form->size(), size);
        EXPECT_EQ(GreyFramePixels(*form, 1), 0);
        // At double density an edge that is off by half a window pixel would show up as a line of
        // grey.
        EXPECT_EQ(GreyFramePixels(*form, 2), 0);
        // Back to normal, so that the next size is again reached by maximising.
        form->setWindowState(Qt::WindowNoState);
        QTest::qWait(20);
    }
}
