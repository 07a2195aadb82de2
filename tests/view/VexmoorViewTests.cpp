#include "view/VexmoorView.h"

#include "FakeShell.h"
#include "TestSupport.h"
#include "view/MyMemDC.h"
#include "view/ViewGeometry.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vexmoor::test;

namespace
{

// Pixel (x, r) is 0xXXRR33 (low bytes of x and r), so a rendered pixel says where it came from.
std::unique_ptr<CKitImage> CoordinateImage(std::uint32_t w, std::uint32_t h)
{
    return std::make_unique<CKitImage>(MakeImage(w, h, 24, [](std::uint32_t x, std::uint32_t r) {
        return ((x & 0xFF) << 16) | ((r & 0xFF) << 8) | 0x33;
    }));
}

// A plain window holding one view (more can be added) of a document over the fake shell.
class ViewTest : public ::testing::Test
{
protected:
    void Open(std::unique_ptr<CKitImage> pImage, QSize sizeViewport = QSize(200, 150))
    {
        m_doc.SetImage(std::move(pImage));
        m_pView = AddView();
        m_pView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pView->setFrameStyle(0);
        m_window.resize(sizeViewport);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        ASSERT_EQ(m_pView->viewport()->size(), sizeViewport);
    }

    CVexmoorView* AddView()
    {
        auto* pView = new CVexmoorView(&m_doc, &m_window);
        m_window.layout()->addWidget(pView);
        pView->OnInitialUpdate();
        return pView;
    }

    void SetZoom(float f)
    {
        while (m_doc.ZoomFactor() < f)
            m_doc.OnViewZoomIn();
        while (m_doc.ZoomFactor() > f)
            m_doc.OnViewZoomOut();
        ASSERT_EQ(m_doc.ZoomFactor(), f);
    }

    QWidget* Viewport() const { return m_pView->viewport(); }

    // Crops, and checks the picture is the block of the given size whose top-left pixel came
    // from image column x, row y (the test picture's red is the column, green the row).
    void CropAndExpectBlock(std::uint32_t x, std::uint32_t y, std::uint32_t nWidth,
                            std::uint32_t nHeight)
    {
        m_doc.OnImageCrop();
        const CKitImage& image = *m_doc.Image();
        ASSERT_EQ(image.ImageWidth(), nWidth);
        ASSERT_EQ(image.ImageHeight(), nHeight);
        const RGBQUAD first = image.PixelColorAt(0, image.KitRowFromTop(0), false);
        EXPECT_EQ(first.rgbRed, x);
        EXPECT_EQ(first.rgbGreen, y);
    }

    void Drag(QPoint ptFrom, QPoint ptTo)
    {
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, ptFrom);
        QTest::mouseMove(Viewport(), ptTo);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, ptTo);
    }

    void SendMouse(QEvent::Type type, QPoint pt, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pt, Viewport()->mapToGlobal(pt), button, buttons, {});
        QApplication::sendEvent(Viewport(), &event);
    }

    // What a repaint of the whole client area shows.
    QImage Render()
    {
        QImage image(Viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        m_pView->RenderClientArea(&image, QRect(QPoint(0, 0), Viewport()->size()));
        return image;
    }

    CFakeShell m_shell;
    CVexmoorDoc m_doc{m_shell};
    QWidget m_window;
    QVBoxLayout* m_pLayout = new QVBoxLayout(&m_window);
    CVexmoorView* m_pView = nullptr;

    void SetUp() override
    {
        m_pLayout->setContentsMargins(0, 0, 0, 0);
        m_pLayout->setSpacing(0);
    }
};

TEST_F(ViewTest, ScrollRangeFollowsImageAndZoom)
{
    Open(CoordinateImage(333, 200));
    SetZoom(0.75f);
    EXPECT_EQ(m_pView->TotalSize(), QSize(249, 150));
    EXPECT_EQ(m_pView->HorizontalSteps().page, 24);
    EXPECT_EQ(m_pView->HorizontalSteps().line, 2);
    EXPECT_EQ(m_pView->VerticalSteps().page, 15);
    EXPECT_EQ(m_pView->VerticalSteps().line, 1);
    EXPECT_EQ(m_pView->horizontalScrollBar()->maximum(), 49);
    EXPECT_EQ(m_pView->verticalScrollBar()->maximum(), 0);

    // The scroll position stays where it was as far as the new range allows.
    SetZoom(2.0f);
    m_pView->ScrollToPosition(QPoint(300, 100));
    SetZoom(1.5f);
    EXPECT_EQ(m_pView->GetScrollPosition(), QPoint(299, 100));
    SetZoom(1.0f);
    EXPECT_EQ(m_pView->GetScrollPosition(), QPoint(133, 50));
}

TEST_F(ViewTest, ClientToImageUsesScrollAndZoom)
{
    Open(CoordinateImage(400, 300));
    SetZoom(2.0f);
    m_pView->ScrollToPosition(QPoint(10, 4));
    QPoint pt(15, 7);
    m_pView->ClientToImage(pt);
    EXPECT_EQ(pt, QPoint(12, 5));
}

TEST_F(ViewTest, EachVerticalWheelMessageScrollsOneLine)
{
    Open(CoordinateImage(1000, 2000));
    const int nLine = m_pView->VerticalSteps().line;
    ASSERT_EQ(nLine, 20);
    m_pView->ScrollToPosition(QPoint(0, 500));
    struct Case {
        const char* name;
        QPoint ptDelta;
        int nAfter;
    };
    // A tilted wheel or a sideways swipe has no vertical part: it moves nothing, and is
    // taken so that no window around the view scrolls instead.
    const Case aCases[] = {
        {"up", {0, 120}, 480},          {"up three notches", {0, 360}, 460},
        {"down", {0, -120}, 480},       {"down six notches", {0, -720}, 500},
        {"tilt right", {-120, 0}, 500}, {"tilt left", {120, 0}, 500},
        {"nothing", {0, 0}, 500},       {"down and sideways", {60, -120}, 520},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        QWheelEvent event(QPointF(50, 50), Viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          c.ptDelta, Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
        EXPECT_EQ(m_pView->GetScrollPosition().y(), c.nAfter);
        EXPECT_EQ(m_pView->GetScrollPosition().x(), 0);
    }
}

TEST_F(ViewTest, CtrlWheelZoomsAboutThePointer)
{
    Open(CoordinateImage(1000, 2000));
    m_pView->ScrollToPosition(QPoint(100, 300));
    const auto turn = [this](QPoint ptDelta) {
        QWheelEvent event(QPointF(40, 60), Viewport()->mapToGlobal(QPointF(40, 60)), QPoint(),
                          ptDelta, Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
    };
    const auto pixelUnderPointer = [this] {
        QPoint pt(40, 60);
        m_pView->ClientToImage(pt);
        return pt;
    };
    const QPoint ptPixel = pixelUnderPointer();
    ASSERT_EQ(ptPixel, QPoint(140, 360));
    turn({0, 120}); // one notch up: one step larger
    EXPECT_EQ(m_doc.ZoomFactor(), 1.5f);
    EXPECT_EQ(pixelUnderPointer(), ptPixel);
    turn({0, -240}); // two notches down: two steps smaller
    EXPECT_EQ(m_doc.ZoomFactor(), 0.75f);
    EXPECT_EQ(pixelUnderPointer(), ptPixel);
    // A fine wheel zooms once its parts make up a notch.
    turn({0, 60});
    EXPECT_EQ(m_doc.ZoomFactor(), 0.75f);
    turn({0, 60});
    EXPECT_EQ(m_doc.ZoomFactor(), 1.0f);
    EXPECT_EQ(m_shell.Pane(PANE_ZOOM), " 100 %");
    // At the smallest step the wheel zooms no further.
    for (int i = 0; i < 5; ++i)
        turn({0, -120});
    EXPECT_EQ(m_doc.ZoomFactor(), 0.125f);
}

TEST_F(ViewTest, FitToWindowShowsTheWholePicture)
{
    // The view of the other tests has no scroll bars; here they come and go as the zoom asks.
    m_doc.SetImage(CoordinateImage(1000, 500));
    m_pView = AddView();
    m_pView->setFrameStyle(0);
    m_window.resize(200, 150);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    ASSERT_TRUE(m_pView->horizontalScrollBar()->isVisible());
    CCmdUI state(ID_VIEW_FITWINDOW);
    ASSERT_TRUE(m_pView->OnCmdMsg(ID_VIEW_FITWINDOW, &state));
    EXPECT_TRUE(state.IsEnabled());
    ASSERT_TRUE(m_pView->OnCmdMsg(ID_VIEW_FITWINDOW, nullptr));
    EXPECT_EQ(m_doc.ZoomFactor(), 0.2f);
    EXPECT_EQ(m_shell.Pane(PANE_ZOOM), "20.0 %");
    EXPECT_EQ(m_pView->TotalSize(), QSize(200, 100));
    QApplication::processEvents();
    EXPECT_FALSE(m_pView->horizontalScrollBar()->isVisible());
    EXPECT_EQ(Viewport()->size(), QSize(200, 150));
    // The picture reaches the right edge and ends at row 100; the background lies below it.
    const QImage shown = Render();
    const QRgb clrBack = shown.pixel(199, 149);
    EXPECT_NE(shown.pixel(199, 99), clrBack);
    EXPECT_EQ(shown.pixel(199, 100), clrBack);
    // A view without a picture offers nothing to fit.
    m_doc.SetImage(nullptr);
    CCmdUI none(ID_VIEW_FITWINDOW);
    m_pView->OnCmdMsg(ID_VIEW_FITWINDOW, &none);
    EXPECT_FALSE(none.IsEnabled());
}

TEST_F(ViewTest, APartialPictureShowsUntilTheImageComes)
{
    // While the file is read the view shows the rows decoded so far, from the picture's
    // top-left; the image replaces them.
    Open(nullptr);
    QImage partial(50, 40, QImage::Format_RGB32);
    partial.fill(qRgb(200, 10, 10));
    m_pView->ShowPartialPicture(partial);
    QImage shown = Render();
    EXPECT_EQ(shown.pixel(10, 10), qRgb(200, 10, 10));
    const QRgb clrBack = shown.pixel(60, 10);
    EXPECT_NE(clrBack, qRgb(200, 10, 10));
    EXPECT_EQ(shown.pixel(10, 45), clrBack);

    m_doc.SetImage(CoordinateImage(30, 20));
    m_doc.UpdateAllViews(nullptr, HINT_IMAGE_CHANGED);
    shown = Render();
    EXPECT_EQ(shown.pixel(35, 10), clrBack);
    EXPECT_EQ(shown.pixel(5, 3), qRgb(5, 3, 0x33));
    // Late rows of a read that has ended change nothing.
    m_pView->ShowPartialPicture(partial);
    EXPECT_EQ(Render().pixel(35, 10), clrBack);
}

TEST_F(ViewTest, AReducedPictureStandsForTheWholeUntilTheImageComes)
{
    // A 4000 x 3000 picture read as an eighth of itself: it spans the full size, beneath the
    // rows decoded so far at zoom 1, and Fit to Window fits it while the read goes on.
    Open(nullptr);
    QImage reduced(500, 375, QImage::Format_RGB32);
    reduced.fill(qRgb(10, 200, 10));
    QImage partial(50, 40, QImage::Format_RGB32);
    partial.fill(qRgb(200, 10, 10));
    m_pView->ShowReducedPicture(reduced, QSize(4000, 3000));
    m_pView->ShowPartialPicture(partial);
    EXPECT_EQ(m_pView->TotalSize(), QSize(4000, 3000));
    QImage shown = Render();
    EXPECT_EQ(shown.pixel(10, 10), qRgb(200, 10, 10));
    EXPECT_EQ(shown.pixel(100, 100), qRgb(10, 200, 10));

    CCmdUI state(ID_VIEW_FITWINDOW);
    ASSERT_TRUE(m_pView->OnCmdMsg(ID_VIEW_FITWINDOW, &state));
    EXPECT_TRUE(state.IsEnabled());
    ASSERT_TRUE(m_pView->OnCmdMsg(ID_VIEW_FITWINDOW, nullptr));
    EXPECT_EQ(m_doc.ZoomFactor(), 0.05f);
    EXPECT_EQ(m_pView->TotalSize(), QSize(200, 150));
    shown = Render();
    // The rows decoded at zoom 1 do not belong at this zoom.
    EXPECT_EQ(shown.pixel(10, 10), qRgb(10, 200, 10));
    EXPECT_EQ(shown.pixel(199, 149), qRgb(10, 200, 10));

    // The image replaces it, at the zoom the person chose.
    m_doc.SetImage(CoordinateImage(4000, 3000));
    m_doc.UpdateAllViews(nullptr, HINT_IMAGE_CHANGED);
    EXPECT_EQ(m_pView->TotalSize(), QSize(200, 150));
    EXPECT_NE(Render().pixel(100, 100), qRgb(10, 200, 10));
    // A reduced picture that comes late changes nothing.
    m_pView->ShowReducedPicture(reduced, QSize(4000, 3000));
    EXPECT_NE(Render().pixel(100, 100), qRgb(10, 200, 10));
}

TEST_F(ViewTest, RubberBandSelectsExactlyThePixelsUnderIt)
{
    struct Case {
        const char* name;
        float f;
        QPoint ptScroll, ptFrom, ptTo;
        RECT rcLogical, rcPixels; // the document's selection: image pixels, half-open
    };
    const Case aCases[] = {
        {"f = 1", 1.0f, {0, 0}, {10, 20}, {30, 35}, {10, 20, 30, 35}, {10, 20, 30, 35}},
        {"reversed", 1.0f, {0, 0}, {30, 35}, {10, 20}, {10, 20, 30, 35}, {10, 20, 30, 35}},
        {"f = 2 scrolled", 2.0f, {40, 0}, {10, 20}, {30, 35}, {50, 20, 70, 35}, {25, 10, 35, 18}},
    };
    Open(CoordinateImage(200, 100));
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        SetZoom(c.f);
        m_doc.UpdateAllViews(nullptr, HINT_IMAGE_CHANGED); // no selection to press on
        m_pView->ScrollToPosition(c.ptScroll);
        ASSERT_EQ(m_pView->GetScrollPosition(), c.ptScroll);
        Drag(c.ptFrom, c.ptTo);
        EXPECT_EQ(m_pView->Tracker().m_rect, c.rcLogical);
        EXPECT_EQ(m_doc.SelectedPixels(), c.rcPixels);
        EXPECT_EQ(m_doc.ToolMode(), TOOL_SELECT);
    }
    // Crop keeps exactly the selected block: image columns 25 to 34, rows 10 to 17.
    CropAndExpectBlock(25, 10, 10, 8);
    // The change reached the view: no selection shown any more.
    EXPECT_EQ(m_pView->Tracker().m_rect, (RECT{0, 0, 0, 0}));
}

TEST_F(ViewTest, WhatEmptiesTheRectangleLeavesNothingToCrop)
{
    // Each gesture ends the rectangle on screen; then Crop has nothing to cut: the picture,
    // the history and the modified mark stay as they were.
    struct Case {
        const char* name;
        std::function<void()> gesture;
    };
    const Case aCases[] = {
        {"click beside the rectangle",
         [&] { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(40, 35)); }},
        {"click inside the rectangle",
         [&] { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(20, 18)); }},
        {"Escape during a new drag",
         [&] {
             QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(2, 30));
             QTest::mouseMove(Viewport(), QPoint(35, 28));
             QTest::keyClick(m_pView, Qt::Key_Escape);
             QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(35, 28));
         }},
        {"right press during a move",
         [&] {
             QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(20, 18));
             QTest::mouseMove(Viewport(), QPoint(25, 20));
             SendMouse(QEvent::MouseButtonPress, {25, 20}, Qt::RightButton,
                       Qt::LeftButton | Qt::RightButton);
             SendMouse(QEvent::MouseButtonRelease, {25, 20}, Qt::RightButton, Qt::LeftButton);
             QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(25, 20));
         }},
        {"zoom",
         [&] {
             m_doc.OnViewZoomIn();
             m_doc.OnViewNormal();
         }},
        {"turn", [&] { m_doc.OnImageRotateLeft(); }},
        {"crop and undo",
         [&] {
             m_doc.OnImageCrop();
             m_doc.OnEditUndo();
         }},
    };
    Open(CoordinateImage(50, 40));
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        Drag({10, 10}, {30, 25});
        ASSERT_EQ(m_pView->Tracker().m_rect, (RECT{10, 10, 30, 25}));
        c.gesture();
        EXPECT_EQ(m_pView->Tracker().m_rect, (RECT{0, 0, 0, 0}));
        EXPECT_FALSE(m_doc.HasSelectedPixels());

        const std::uint32_t nWidth = m_doc.Image()->ImageWidth();
        const std::uint32_t nHeight = m_doc.Image()->ImageHeight();
        const int nSteps = m_doc.UndoLevel();
        const bool bModified = m_doc.IsModified();
        m_doc.OnImageCrop();
        EXPECT_EQ(m_doc.Image()->ImageWidth(), nWidth);
        EXPECT_EQ(m_doc.Image()->ImageHeight(), nHeight);
        EXPECT_EQ(m_doc.UndoLevel(), nSteps);
        EXPECT_EQ(m_doc.IsModified(), bModified);
    }

    // A press beside the picture starts nothing and keeps the rectangle, but picks the
    // selection tool; Crop then cuts the rectangle.
    Drag({10, 10}, {30, 25});
    m_doc.OnToolPan();
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(120, 100));
    QTest::mouseMove(Viewport(), QPoint(150, 120));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(150, 120));
    EXPECT_EQ(m_doc.ToolMode(), TOOL_SELECT);
    EXPECT_EQ(m_pView->Tracker().m_rect, (RECT{10, 10, 30, 25}));
    m_doc.OnImageCrop();
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 20u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 15u);
}

TEST_F(ViewTest, ANewRectangleEndsTheOtherViewsRectangles)
{
    Open(CoordinateImage(400, 100));
    CVexmoorView* pOther = AddView();
    pOther->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pOther->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pOther->setFrameStyle(0);
    m_window.resize(200, 300); // two views of 200 x 150
    QApplication::processEvents();
    ASSERT_EQ(pOther->viewport()->size(), QSize(200, 150));
    pOther->ScrollToPosition(QPoint(100, 0));
    ASSERT_EQ(pOther->GetScrollPosition(), QPoint(100, 0));

    Drag({10, 10}, {30, 25});
    ASSERT_EQ(m_pView->Tracker().m_rect, (RECT{10, 10, 30, 25}));
    // A rectangle in the other view, which scrolled: logical (140, 20) to (190, 50).
    QTest::mousePress(pOther->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseMove(pOther->viewport(), QPoint(90, 50));
    QTest::mouseRelease(pOther->viewport(), Qt::LeftButton, {}, QPoint(90, 50));
    EXPECT_EQ(pOther->Tracker().m_rect, (RECT{140, 20, 190, 50}));
    EXPECT_EQ(m_pView->Tracker().m_rect, (RECT{0, 0, 0, 0}));
    EXPECT_EQ(Render().pixel(100, 80), qRgb(100, 80, 0x33)); // nothing dimmed here any more

    // Crop cuts the one rectangle on screen.
    CropAndExpectBlock(140, 20, 50, 30);

    // A click on the picture in either view, even the one showing no rectangle, leaves no
    // rectangle anywhere and nothing to crop.
    m_pView->ScrollToPosition(QPoint(0, 0));
    Drag({5, 5}, {25, 20});
    QTest::mouseClick(pOther->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(m_pView->Tracker().m_rect, (RECT{0, 0, 0, 0}));
    EXPECT_EQ(pOther->Tracker().m_rect, (RECT{0, 0, 0, 0}));
    m_doc.OnImageCrop();
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 50u);
    EXPECT_EQ(m_doc.UndoLevel(), 1);
}

TEST_F(ViewTest, RightPressClearsEveryViewAndPansWithinLimits)
{
    Open(CoordinateImage(400, 100));
    CVexmoorView* pOther = AddView();
    m_window.resize(200, 300); // two views of 200 x 150
    QApplication::processEvents();
    ASSERT_EQ(Viewport()->size(), QSize(200, 150));
    Drag({10, 10}, {30, 25});
    ASSERT_NE(m_pView->Tracker().m_rect, (RECT{0, 0, 0, 0}));

    SendMouse(QEvent::MouseButtonPress, {100, 50}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(m_pView->Tracker().m_rect, (RECT{0, 0, 0, 0}));
    EXPECT_EQ(pOther->Tracker().m_rect, (RECT{0, 0, 0, 0}));
    EXPECT_FALSE(m_doc.HasSelectedPixels());
    EXPECT_EQ(m_doc.ToolMode(), TOOL_PAN);

    // The picture follows the mouse; the axis that fits the window stays at 0.
    SendMouse(QEvent::MouseMove, {60, 30}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(m_pView->GetScrollPosition(), QPoint(40, 0));
    EXPECT_EQ(Viewport()->cursor().shape(), Qt::SizeAllCursor);
    SendMouse(QEvent::MouseMove, {150, 80}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(m_pView->GetScrollPosition(), QPoint(0, 0));
    SendMouse(QEvent::MouseMove, {1, 10}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(m_pView->GetScrollPosition(), QPoint(99, 0));
    SendMouse(QEvent::MouseButtonRelease, {1, 10}, Qt::RightButton, Qt::NoButton);
}

TEST_F(ViewTest, CtrlZIsOneUndoStep)
{
    Open(CoordinateImage(50, 40));
    // A shell's Undo shortcut must not fire as well.
    int nShortcuts = 0;
    QAction undo(&m_window);
    undo.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_window.addAction(&undo);
    QObject::connect(&undo, &QAction::triggered, [&] { ++nShortcuts; });

    for (int i = 0; i < 2; ++i) {
        Drag({1, 1}, {20, 20});
        m_doc.OnImageCrop();
    }
    ASSERT_EQ(m_doc.UndoLevel(), 2);
    m_pView->setFocus();
    QTest::keyClick(m_pView, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_doc.UndoLevel(), 1);
    QTest::keyClick(m_pView, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(m_pView, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_doc.UndoLevel(), 0);
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 50u);
    EXPECT_EQ(nShortcuts, 0);
}

TEST_F(ViewTest, ReadoutFollowsTheMouse)
{
    auto pImage = CoordinateImage(40, 30);
    ASSERT_TRUE(pImage->CreateAlpha());
    pImage->AlphaRow(pImage->KitRowFromTop(4))[3] = 99;
    Open(std::move(pImage));
    struct Case {
        float f;
        QPoint pt;
        const char* text;
    };
    const Case aCases[] = {
        {2.0f, {7, 9}, "x: 3 y: 4  idx: 0  RGBA: (3, 4, 51, 99)"},
        {2.0f, {6, 8}, "x: 3 y: 4  idx: 0  RGBA: (3, 4, 51, 99)"},
        {0.5f, {3, 2}, "x: 6 y: 4  idx: 0  RGBA: (6, 4, 51, 255)"},
        {0.5f, {4, 2}, "x: 8 y: 4  idx: 0  RGBA: (8, 4, 51, 255)"},
        {1.0f, {0, 29}, "x: 0 y: 29  idx: 0  RGBA: (0, 29, 51, 255)"},
        {1.0f, {100, 100}, " "},
    };
    for (const Case& c : aCases) {
        SetZoom(c.f);
        QTest::mouseMove(Viewport(), c.pt);
        EXPECT_EQ(m_shell.Pane(PANE_MESSAGE), c.text)
            << c.pt.x() << "," << c.pt.y() << " at " << c.f;
    }
}

TEST_F(ViewTest, ReadoutOfAPaletteImageAndWithoutAnImage)
{
    auto pImage = std::make_unique<CKitImage>(
        MakeImage(10, 10, 8, [](std::uint32_t x, std::uint32_t r) { return x + 10 * r; }));
    pImage->SetPaletteEntry(21, RGBQUAD{1, 2, 3, 4});
    Open(std::move(pImage));
    QTest::mouseMove(Viewport(), QPoint(1, 2));
    EXPECT_EQ(m_shell.Pane(PANE_MESSAGE), "x: 1 y: 2  idx: 21  RGBA: (3, 2, 1, 4)");

    CVexmoorDoc empty(m_shell);
    CVexmoorView view(&empty);
    view.resize(100, 100);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                     {});
    QApplication::sendEvent(view.viewport(), &move);
    EXPECT_EQ(m_shell.Pane(PANE_MESSAGE), "x: 1 y: 2  idx: 21  RGBA: (3, 2, 1, 4)");
}

// --- Rendering --------------------------------------------------------------------------

QRgb Dimmed(QRgb c)
{
    const auto blend = [](int v) { return (v * 130 + 50 * 125 + 127) / 255; };
    return qRgb(blend(qRed(c)), blend(qGreen(c)), blend(qBlue(c)));
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

TEST_F(ViewTest, ZoomedPixelsAreBlocksAndTheRestIsBackground)
{
    Open(CoordinateImage(10, 10));
    SetZoom(2.0f);
    const QImage shown = Render();
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            const QRgb expected = x < 20 && y < 20 ? qRgb(x / 2, y / 2, 0x33) : qRgb(255, 255, 255);
            ASSERT_EQ(shown.pixel(x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(ViewTest, ZoomedOutShowsWhatTheKitSamplesAndFollowsChanges)
{
    // Far out the view draws from a reduced copy; it must show exactly the kit's own drawing
    // of the current picture at that size, also after the picture changes under it.
    Open(CoordinateImage(800, 600));
    const auto expected = [&] {
        const CKitImage& image = *m_doc.Image();
        const float f = m_doc.ZoomFactor();
        QImage want(Viewport()->size(), QImage::Format_RGB32);
        want.fill(Qt::white);
        KitSurface surface = SurfaceOfImage(want);
        image.DrawInRect(surface, RECT{0, 0, ZoomedLength(image.ImageWidth(), f),
                                       ZoomedLength(image.ImageHeight(), f)});
        return want;
    };
    const auto check = [&](const char* szStep) {
        SCOPED_TRACE(szStep);
        EXPECT_TRUE(Render() == expected());
    };
    SetZoom(0.125f);
    check("at 0.125");
    EXPECT_EQ(Render().pixel(99, 74), qRgb(99 * 8 % 256, 74 * 8 % 256, 0x33));
    m_doc.OnImageRotateRight();
    check("turned");
    m_doc.OnEditUndo();
    check("undone");
    SetZoom(0.25f);
    check("at 0.25");
    SetZoom(0.5f);
    check("at 0.5");
}

TEST_F(ViewTest, OverlayDimsOnlyThePictureOutsideTheSelection)
{
    Open(CoordinateImage(100, 80));
    Drag({30, 30}, {60, 50});
    const QImage shown = Render();
    struct Probe {
        QPoint pt;
        bool bDimmed;
    };
    // Inside the selection, far from the tracker's border; the four bands; the background.
    for (const Probe p : {Probe{{45, 40}, false}, Probe{{31, 31}, false}, Probe{{5, 5}, true},
                          Probe{{10, 40}, true}, Probe{{90, 40}, true}, Probe{{45, 75}, true},
                          Probe{{150, 100}, false}}) {
        const bool bOnPicture = p.pt.x() < 100 && p.pt.y() < 80;
        const QRgb plain = bOnPicture ? qRgb(p.pt.x(), p.pt.y(), 0x33) : qRgb(255, 255, 255);
        const QRgb expected = p.bDimmed ? Dimmed(plain) : plain;
        EXPECT_TRUE(Near(shown.pixel(p.pt), expected))
            << p.pt.x() << "," << p.pt.y() << ": " << std::hex << shown.pixel(p.pt) << " not "
            << expected;
    }
    // The tracker's handles lie outside the rectangle, dimmed black where they are drawn.
    EXPECT_TRUE(Near(shown.pixel(26, 26), Dimmed(qRgb(0, 0, 0))));

    // The pan tool draws the picture plain.
    m_doc.OnToolPan();
    const QImage plain = Render();
    EXPECT_EQ(plain.pixel(5, 5), qRgb(5, 5, 0x33));
    EXPECT_EQ(plain.pixel(26, 26), qRgb(26, 26, 0x33));
}

TEST_F(ViewTest, ABufferedRepaintShowsTheSameAsADirectOne)
{
    // A target the kit cannot write as it is gets a buffer and one copy; the result is the same.
    Open(CoordinateImage(100, 80));
    SetZoom(2.0f);
    Drag({30, 30}, {60, 50});
    const QImage direct = Render();
    QImage buffered(Viewport()->size(), QImage::Format_RGB888);
    buffered.fill(Qt::magenta);
    m_pView->RenderClientArea(&buffered, QRect(QPoint(0, 0), Viewport()->size()));
    EXPECT_EQ(buffered.convertToFormat(QImage::Format_RGB32), direct);
    // A part of the window is drawn alone, and nothing around it.
    QImage part(Viewport()->size(), QImage::Format_RGB32);
    part.fill(Qt::magenta);
    m_pView->RenderClientArea(&part, QRect(40, 20, 30, 25));
    EXPECT_EQ(part.copy(40, 20, 30, 25), direct.copy(40, 20, 30, 25));
    EXPECT_EQ(part.pixel(39, 19), QColor(Qt::magenta).rgb());
    EXPECT_EQ(part.pixel(70, 45), QColor(Qt::magenta).rgb());
}

TEST_F(ViewTest, AlphaShowsTheBackgroundThrough)
{
    auto pImage = CoordinateImage(20, 20);
    ASSERT_TRUE(pImage->CreateAlpha());
    for (std::uint32_t y = 0; y < 20; ++y)
        std::fill_n(pImage->AlphaRow(y), 10, 0); // left half fully transparent
    Open(std::move(pImage));
    const QImage shown = Render();
    EXPECT_EQ(shown.pixel(3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(15, 3), qRgb(15, 3, 0x33));
}

} // namespace
