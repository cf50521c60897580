/*
 * Tests the zoom view's free functions (zoom steps, bounded view size, picture origin, pixel
 * lookup, anchored scrolling, fitting, texts) with worked numbers, and then the TZoomView widget
 * itself, driven by simulated keys and mouse. The widget tests follow one order: make a parentless
 * view, size it, SetImage, show, and let pending events run before reading scroll bars or grabbing
 * the viewport. Signal spies are attached before the action whose signal they count.
 */
#include "ZoomView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace framebrowser;

namespace {

// Expected steps are 1.5 times up and 2/3 down. A zoom between steps (1.2) goes to the
// neighbouring step, and at 32 and 0.125 a further step stays put, so forty steps out from 1 end
// at 0.125. 1/3 is shown as 33%, a whole percent.
TEST(ZoomViewTest, ZoomStepsFromAnEighthToThirtyTwo) {
  EXPECT_EQ(ZoomIn(1.0), 1.5);
  EXPECT_EQ(ZoomOut(1.0), 2.0 / 3);
  EXPECT_EQ(ZoomIn(1.2), 1.5) << "from between two steps to the next";
  EXPECT_EQ(ZoomOut(1.2), 1.0);
  EXPECT_EQ(ZoomIn(32), 32);
  EXPECT_EQ(ZoomOut(0.125), 0.125);
  double zoom = 1;
  for (int i = 0; i < 40; ++i) zoom = ZoomOut(zoom);
  EXPECT_EQ(zoom, 0.125);
  EXPECT_EQ(ZoomText(2), "200%");
  EXPECT_EQ(ZoomText(1.0 / 3), "33%");
}

// Each side is cut to the bound on its own: 320 x 2000 keeps its width of 320 and its height drops
// to 736.
TEST(ZoomViewTest, AFullHDPictureIsCutToTheScreen) {
  EXPECT_EQ(BoundedViewSize({1920, 1080}, {1248, 736}), QSize(1248, 736));
  EXPECT_EQ(BoundedViewSize({320, 240}, {1248, 736}), QSize(320, 240));
  EXPECT_EQ(BoundedViewSize({320, 2000}, {1248, 736}), QSize(320, 736));
}

TEST(ZoomViewTest, FindsThePixelUnderThePointer) {
  // A 100 x 50 picture at 400 % in a 200 x 300 viewport: wider than the view (scrolled by
  // 40), lower than it (centred: 300 - 200 = 100, 50 above).
  const QPointF origin = PictureOrigin({100, 50}, 4, {200, 300}, {40, 999});
  EXPECT_EQ(origin, QPointF(-40, 50));
  // Viewport x 0 lies at picture x (0 + 40) / 4 = 10; y (50 - 50) / 4 = 0.
  EXPECT_EQ(PixelAt({0, 50}, origin, 4, {100, 50}), QPoint(10, 0));
  EXPECT_EQ(PixelAt({3.9, 53.9}, origin, 4, {100, 50}), QPoint(10, 0)) << "same square";
  // (4 + 40) / 4 = 11 and (54 - 50) / 4 = 1: the next square on both axes.
  EXPECT_EQ(PixelAt({4, 54}, origin, 4, {100, 50}), QPoint(11, 1));
  EXPECT_EQ(PixelAt({10, 49}, origin, 4, {100, 50}), QPoint(-1, -1)) << "above the picture";
  // The picture spans y 50 up to 50 + 50 * 4 = 250, so 250 is one past its last row.
  EXPECT_EQ(PixelAt({10, 250}, origin, 4, {100, 50}), QPoint(-1, -1)) << "below it";
  EXPECT_EQ(PixelText({11, 1}, qRgb(255, 0, 16)), "(11, 1) RGB 255 0 16");
}

TEST(ZoomViewTest, ZoomingKeepsThePointUnderTheAnchor) {
  // Picture pixel 30 lies at viewport x 20 (origin -100, zoom 4); at zoom 8 it must still.
  const QPoint scroll = ScrollKeeping({20, 20}, {-100, -100}, 4, 8);
  // At zoom 8, pixel 30 lies at 240 in the zoomed picture; to show it at viewport x 20 the scroll
  // must be 240 - 20 = 220.
  EXPECT_EQ(scroll, QPoint(220, 220));
  // Round trip: the new origin is minus the scroll, and x 20 must again map to pixel 30.
  EXPECT_EQ(PixelAt({20, 20}, QPointF(-scroll), 8, {1000, 1000}), QPoint(30, 30));
}

TEST(ZoomViewTest, ShowsSquarePixelsAboveActualSizeAndTellsThePixel) {
  QImage image(4, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) image.setPixel(x, y, qRgb(x * 60, y * 60, 200));
  TZoomView view(nullptr);
  view.resize(64, 64);
  view.SetImage(image);
  view.show();
  QSignalSpy zoomed(&view, &TZoomView::ZoomChanged);
  view.SetZoom(16);
  ASSERT_EQ(zoomed.size(), 1);
  EXPECT_EQ(view.Zoom(), 16);
  EXPECT_EQ(view.Origin(), QPointF(0, 0));
  const QImage shown = view.viewport()->grab().toImage();
  // Every 16 x 16 square holds exactly its pixel's colour: no smoothing across squares.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (QPoint at : {QPoint(x * 16, y * 16), QPoint(x * 16 + 15, y * 16 + 15)})
        EXPECT_EQ(shown.pixel(at), image.pixel(x, y)) << x << "," << y;

  QSignalSpy pixels(&view, &TZoomView::PixelChanged);
  // (40, 8) lies in square 40 / 16 = 2 across and 8 / 16 = 0 down, so pixel (2, 0).
  QTest::mouseMove(view.viewport(), QPoint(40, 8));
  ASSERT_FALSE(pixels.isEmpty());
  EXPECT_EQ(view.Pixel(), QPoint(2, 0));

  // Minus goes to the next lower step (16 to 12); key 1 goes straight to 100 %.
  QTest::keyClick(&view, Qt::Key_Minus);
  EXPECT_EQ(view.Zoom(), 12);
  QTest::keyClick(&view, Qt::Key_1);
  EXPECT_EQ(view.Zoom(), 1);
  QSignalSpy clicked(&view, &TZoomView::Clicked);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(clicked.size(), 1);
}

TEST(ZoomViewTest, ALargePictureScrolls) {
  QImage image(1920, 1080, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  TZoomView view(nullptr);
  view.resize(640, 360);
  view.SetImage(image);
  view.show();
  QCoreApplication::processEvents();
  // At 100 % the scroll range must cover at least the overhang; GE allows for a viewport smaller
  // than the widget.
  EXPECT_GE(view.horizontalScrollBar()->maximum(), 1920 - 640);
  EXPECT_GE(view.verticalScrollBar()->maximum(), 1080 - 360);
  // At 25 % the picture is 480 x 270, within 640 x 360, so both ranges drop to 0.
  view.SetZoom(0.25, QPointF(0, 0));
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << "the whole picture fits at 25 %";
  EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST(ZoomViewTest, FitsCentresAndWidensToTheDisplayAspect) {
  // 720 x 576 at SAR 16:15 is 768 x 576 on the screen; in 384 x 432 it fits at 50 %, and on a
  // screen of two device pixels per unit at 100 %.
  EXPECT_DOUBLE_EQ(FitZoom({720, 576}, 16.0 / 15, {384, 432}, 1), 0.5);
  // Two device pixels per unit double the fit: 768 device pixels fill 384 units at 100 %.
  EXPECT_DOUBLE_EQ(FitZoom({720, 576}, 16.0 / 15, {384, 432}, 2), 1.0);
  // Square pixels: 720 into 360 gives 0.5, and 576 * 0.5 = 288 fits.
  EXPECT_DOUBLE_EQ(FitZoom({720, 576}, 1, {360, 576}, 1), 0.5);
  // Picture point (100, 50) at 2 x 3 units per pixel lies at (200, 150): in the middle of a
  // 100 x 60 viewport when scrolled by (150, 120).
  EXPECT_EQ(ScrollCentring({100, 50}, QSizeF(2, 3), {100, 60}), QPoint(150, 120));
  // Pixels twice as wide as high: x 7 covers 14 to 16 across.
  EXPECT_EQ(PixelAt({15, 3}, {0, 0}, QSizeF(2, 1), {10, 10}), QPoint(7, 3));
  EXPECT_EQ(SampleAspectText(64, 45), "SAR 64:45");
  // Square pixels and a zero numerator give no text.
  EXPECT_EQ(SampleAspectText(1, 1), "");
  EXPECT_EQ(SampleAspectText(0, 1), "");
}

// Sample aspect 2 with the display aspect off keeps the scale at 1, so 200 x 100 fits exactly. A
// then widens it to 400 x 100, and F fits that width at 200 / 400 = 0.5.
TEST(ZoomViewTest, NoScrollBarsWhileThePictureFitsAndTheAspectKeyWidensIt) {
  QImage image(200, 100, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  TZoomView view(nullptr);
  view.resize(200, 100);
  view.SetImage(image);
  view.SetSampleAspect(2.0);
  view.SetDisplayAspect(false);
  view.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.horizontalScrollBar()->isVisible()) << "200 x 100 in 200 x 100";
  EXPECT_FALSE(view.verticalScrollBar()->isVisible());
  QTest::keyClick(&view, Qt::Key_A);
  EXPECT_TRUE(view.DisplayAspect());
  EXPECT_EQ(view.Scale(), QSizeF(2, 1));
  QCoreApplication::processEvents();
  EXPECT_TRUE(view.horizontalScrollBar()->isVisible()) << "400 wide now";
  QTest::keyClick(&view, Qt::Key_F);
  EXPECT_DOUBLE_EQ(view.Zoom(), 0.5);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.horizontalScrollBar()->isVisible()) << "fitted";
  EXPECT_FALSE(view.verticalScrollBar()->isVisible());
}

}  // namespace
