// The window on a real X server (the test runs under xvfb-run, see CMakeLists.txt): key
// presses on the focused widget step, go to pictures and zoom, and the window shows the very
// pictures a second decoder finds for those numbers. With FRAMEBROWSER_SHOTS naming a folder,
// the screen's pictures of the window and of the view are written there to look at.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "DecoderFrm.h"
#include "FrameLogic.h"
#include "GoToBox.h"
#include "WindowTestSupport.h"
#include "ZoomView.h"

using namespace framebrowser;
using namespace framebrowser::test;

namespace {

class FrameKeysXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  }

  static void Keep(const QImage& AShot, const char* AName) {
    const QString folder = qEnvironmentVariable("FRAMEBROWSER_SHOTS");
    if (!folder.isEmpty()) AShot.save(folder + "/" + AName + ".png");
  }

  // A key press on whichever widget of the window has the focus.
  void Press(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    QWidget* focused = Window.focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, AKey, AModifiers);
  }

  // The picture on show is picture ANumber, in the window and on the screen, and the status
  // line says so.
  void ExpectPicture(int64_t ANumber) {
    EXPECT_EQ(Window.KivDecoder().FrameNumber(), ANumber);
    EXPECT_TRUE(
        Window.lblFrameStatus->text().startsWith(QString("Frame %1 of 50  |  ").arg(ANumber)))
        << Window.lblFrameStatus->text().toStdString();
    EXPECT_EQ(Shown(Window), ReferencePicture("h264_bframes.mp4", ANumber)) << ANumber;
    const QImage& surface = Window.Image1->Surface();
    EXPECT_EQ(OnScreen(Window.Image1), surface.convertToFormat(QImage::Format_RGB32))
        << "the screen shows the surface the picture was drawn into";
  }

  TfrmDecoder Window;
};

TEST_F(FrameKeysXTest, FrameKeysWithTheFocusOnAButton) {
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"))));
  ASSERT_TRUE(WaitForExactCount(Window));
  for (QPushButton* button : {Window.btnNextFrame, Window.btnExit}) {
    SCOPED_TRACE(button->text().toStdString());
    button->setFocus();
    ASSERT_EQ(Window.focusWidget(), button);
    Press(Qt::Key_Period);
    Press(Qt::Key_Period);
    ExpectPicture(2);
    Press(Qt::Key_Comma);
    Press(Qt::Key_Comma);
    ExpectPicture(0);
  }
  EXPECT_TRUE(Window.isVisible()) << "the keys did not press the focused button";

  kiv::TKivDecoder reference;
  ASSERT_TRUE(reference.LoadAVLib(kiv::ExeFilePath() + "LibAV"));
  ASSERT_TRUE(reference.LoadFile(kivtest::MediaFile("h264_bframes.mp4")));
  ASSERT_TRUE(reference.DecodeFrame(0));
  ASSERT_TRUE(reference.DecodeNextKeyFrame());
  const int64_t nextKey = reference.FrameNumber();
  ASSERT_GT(nextKey, 0);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  ExpectPicture(nextKey);
  EXPECT_TRUE(Window.lblFrameStatus->text().contains("key frame"));

  // Ctrl+G opens the go-to box; typed into, it goes to that exact picture.
  bool typed = false;
  QTimer::singleShot(0, &Window, [&] {
    QWidget* box = QApplication::activeModalWidget();
    auto* field = box ? box->findChild<QLineEdit*>() : nullptr;
    if (!field) {
      if (box) box->close();
      return;
    }
    QTest::keyClicks(field, "37");
    QTest::keyClick(field, Qt::Key_Return);
    typed = true;
  });
  Press(Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(typed) << "no go-to box came up";
  ExpectPicture(37);
  Keep(OnScreen(&Window), "window");
}

TEST_F(FrameKeysXTest, TheActualSizeViewOfAFullHDPictureFitsTheScreenAndZooms) {
  kivtest::TempDir dir;
  QImage picture(1920, 1080, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      picture.setPixel(x, y, qRgb(x * 255 / 1919, y * 255 / 1079, (x / 8 + y / 8) % 2 * 255));
  const QString file = QString::fromStdString(dir.File("fullhd.png"));
  ASSERT_TRUE(picture.save(file));
  ASSERT_TRUE(Window.OpenMediaFile(file));
  TActualSizeView* view = Window.ShowActualSizeView(0, 0);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  const QRect screen = Window.screen()->availableGeometry();
  ASSERT_EQ(screen.size(), QSize(1280, 800)) << "xvfb-run's screen";
  EXPECT_TRUE(screen.contains(view->frameGeometry()))
      << view->frameGeometry().width() << "x" << view->frameGeometry().height();
  auto* zoom = view->findChild<TZoomView*>();
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->Image().size(), QSize(1920, 1080));
  EXPECT_GT(zoom->horizontalScrollBar()->maximum(), 0) << "the rest of the picture scrolls";

  // At 100 % every picture pixel is one screen pixel.
  const QImage actual = OnScreen(zoom->viewport());
  EXPECT_EQ(actual.pixel(100, 50), picture.pixel(100, 50));
  Keep(actual, "view-100");
  // Zoomed in to 400 % around the centre, a pixel is a square of 4 x 4 of one colour.
  for (int i = 0; i < 4; ++i) QTest::keyClick(zoom, Qt::Key_Plus);
  EXPECT_EQ(zoom->Zoom(), 4.0);
  EXPECT_TRUE(view->windowTitle().contains("400%")) << view->windowTitle().toStdString();
  const QImage zoomed = OnScreen(zoom->viewport());
  Keep(zoomed, "view-400");
  const QPointF origin = zoom->Origin();
  const QPoint first = PixelAt(QPointF(0.5, 0.5), origin, 4, picture.size());
  ASSERT_GE(first.x(), 0);
  // The first whole square in view, and its four corners on the screen.
  const QPoint square = first + QPoint(1, 1);
  const QPoint at = (QPointF(square) * 4 + origin).toPoint();
  for (QPoint corner : {at, at + QPoint(3, 0), at + QPoint(0, 3), at + QPoint(3, 3)})
    EXPECT_EQ(zoomed.pixel(corner), picture.pixel(square));
  // The pointer over a pixel names it and its colour in the caption.
  const QPointF over = at + QPointF(1.5, 1.5);
  QMouseEvent move(QEvent::MouseMove, over, zoom->viewport()->mapToGlobal(over), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(zoom->viewport(), &move);
  EXPECT_EQ(zoom->Pixel(), square);
  EXPECT_TRUE(view->windowTitle().endsWith(
      QString::fromStdString(PixelText(square, picture.pixel(square)))))
      << view->windowTitle().toStdString();
  QTest::keyClick(zoom, Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
}

TEST_F(FrameKeysXTest, TheZoomedViewStepsWithItsZoomAndPlaceKept) {
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"))));
  ASSERT_TRUE(WaitForExactCount(Window));
  // A click on the picture opens the view, not modal.
  QTest::mouseClick(Window.Image1, Qt::LeftButton, {}, Window.Image1->rect().center());
  TActualSizeView* view = Window.ActualSizeView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  EXPECT_FALSE(view->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  TZoomView* zoom = view->Zoom();
  EXPECT_EQ(view->windowTitle(), "320x240 @ 00:00:00.000  100%");
  EXPECT_EQ(zoom->viewport()->size(), zoom->size()) << "the picture fits: no scroll bars";
  for (int i = 0; i < 6; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Plus);
  ASSERT_EQ(zoom->Zoom(), 8.0);
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());

  // Opened again by a click on the picture: at 800 %, as large as the screen allows, and
  // centred on the clicked point.
  const kiv::TRect fitted = FitRect({0, 0, 320, 240}, {0, 0, 340, 304});
  const QPoint at(fitted.Left + 170 * 340 / 320, fitted.Top + 110 * 340 / 320);
  QTest::mouseClick(Window.Image1, Qt::LeftButton, {}, at);
  ASSERT_TRUE(view->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  // The keys go where the focus is once the view is the active window, as a person sees it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  EXPECT_EQ(zoom->Zoom(), 8.0);
  EXPECT_TRUE(Window.screen()->availableGeometry().contains(view->frameGeometry()));
  const QPoint middle =
      PixelAt(QRectF(zoom->viewport()->rect()).center(), zoom->Origin(), zoom->Scale(), {320, 240});
  EXPECT_NEAR(middle.x(), 170, 2);
  EXPECT_NEAR(middle.y(), 110, 2);
  zoom->horizontalScrollBar()->setValue(zoom->horizontalScrollBar()->value() + 33);
  const QPoint scrolled(zoom->horizontalScrollBar()->value(), zoom->verticalScrollBar()->value());

  // Every stepping key steps from inside the view, which follows with its zoom and place.
  struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int64_t Number;
  } const steps[] = {{Qt::Key_Period, Qt::NoModifier, 1},  {Qt::Key_Period, Qt::NoModifier, 2},
                     {Qt::Key_Comma, Qt::NoModifier, 1},   {Qt::Key_Right, Qt::NoModifier, 2},
                     {Qt::Key_Left, Qt::NoModifier, 1},    {Qt::Key_Right, Qt::ShiftModifier, 12},
                     {Qt::Key_Left, Qt::ShiftModifier, 0}, {Qt::Key_End, Qt::NoModifier, 49},
                     {Qt::Key_Home, Qt::NoModifier, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Number);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->window(), view) << "the keys go to the view";
    QTest::keyClick(focused, step.Key, step.Modifiers);
    EXPECT_EQ(Window.KivDecoder().FrameNumber(), step.Number);
    EXPECT_EQ(zoom->Image(), ReferencePicture("h264_bframes.mp4", step.Number));
    EXPECT_EQ(zoom->Zoom(), 8.0);
    EXPECT_EQ(QPoint(zoom->horizontalScrollBar()->value(), zoom->verticalScrollBar()->value()),
              scrolled);
    EXPECT_TRUE(view->windowTitle().contains("  800%")) << view->windowTitle().toStdString();
  }
  Keep(OnScreen(view), "view-stepped-800");

  // F fits the whole picture, without scroll bars; 1 is one screen pixel per picture pixel.
  QTest::keyClick(zoom, Qt::Key_F);
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(zoom->Zoom(), std::min(zoom->width() / 320.0, zoom->height() / 240.0) *
                                     zoom->devicePixelRatioF());
  EXPECT_EQ(zoom->viewport()->size(), zoom->size()) << "no scroll bar takes room";
  EXPECT_EQ(zoom->verticalScrollBar()->maximum(), 0);
  QTest::keyClick(zoom, Qt::Key_1);
  EXPECT_EQ(zoom->Zoom(), 1.0);
  QTest::keyClick(zoom, Qt::Key_Return);
  EXPECT_FALSE(view->isVisible()) << "Enter closes it";
}

TEST_F(FrameKeysXTest, TheZoomedViewShowsNonSquarePixelsAtTheirDisplayAspect) {
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("sar.mkv"))));
  TActualSizeView* view = Window.ShowActualSizeView(360, 288);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  EXPECT_TRUE(view->windowTitle().startsWith("720x576 @ 00:00:00.000  SAR 16:15 display aspect"))
      << view->windowTitle().toStdString();
  EXPECT_EQ(view->size(), QSize(768, 576));
  EXPECT_EQ(view->Zoom()->viewport()->size(), view->Zoom()->size()) << "no needless scroll bars";
  Keep(OnScreen(view), "view-display-aspect");
  QTest::keyClick(view->Zoom(), Qt::Key_A);
  EXPECT_TRUE(view->windowTitle().contains("SAR 16:15 storage pixels"));
  EXPECT_EQ(view->Zoom()->Scale(), QSizeF(1, 1) / view->devicePixelRatioF());
  QTest::keyClick(view->Zoom(), Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
}

// The window and the boxes it opens, with and without a window manager (ctest runs this once
// more with openbox).
TEST_F(FrameKeysXTest, AnOpenWithATypedPathLeavesNoCompletionListAndSwallowsNoKey) {
  const QString file = QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"));
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("sar.mkv"))));
  bool typed = false;
  OnModalBox(&Window, [&](QWidget* ABox) {
    auto* field = ABox->findChild<QLineEdit*>("fileNameEdit");
    if (!field) {
      ABox->close();
      return;
    }
    field->setFocus();
    // Typed as a person does, so that the completion list comes up on the way.
    QTest::keyClicks(field, file.left(file.size() - 6), Qt::NoModifier, 5);
    QTest::qWait(200);
    QTest::keyClicks(field, file.right(6));
    QTest::qWait(200);
    PressEnterInFileDialog(ABox, field, file);
    typed = true;
  });
  CloseWhatStaysAfterAWhile(&Window);
  Press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(typed);
  QTest::qWait(300);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a list left on the screen";
  for (QCompleter* completer : Window.OpenDialog1->findChildren<QCompleter*>())
    EXPECT_FALSE(completer->popup()->isVisible());
  ASSERT_EQ(Window.KivDecoder().FileName(), file.toStdString());
  Window.activateWindow();
  QTest::qWait(100);
  for (int i = 0; i < 3; ++i) {
    QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                        : QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key_Period);
  }
  ExpectPicture(3);
}

TEST_F(FrameKeysXTest, TheGoToBoxShowsTheRangeAndChecksWhileTyping) {
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"))));
  ASSERT_TRUE(WaitForExactCount(Window));
  Press(Qt::Key_Period);
  Press(Qt::Key_Period);
  bool checked = false;
  OnModalBox(&Window, [&](QWidget* ABox) {
    auto* box = qobject_cast<TGoToBox*>(ABox);
    if (!box) {
      ABox->close();
      return;
    }
    EXPECT_EQ(box->Text(), "2") << "the picture on show";
    QStringList labels;
    for (QLabel* label : box->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Pictures 0 to 49, times 00:00:00.000 to 00:00:02.000"))
        << labels.join('|').toStdString();
    QTest::keyClicks(box->Field(), "abc-");
    EXPECT_EQ(box->Text(), "2") << "malformed input is not taken";
    QTest::keyClicks(box->Field(), "1:2:3:4");
    EXPECT_EQ(box->Text(), "1:2:34") << "a fourth field is not taken";
    box->Field()->clear();
    QTest::keyClicks(box->Field(), "600");
    EXPECT_EQ(box->Problem()->text(), "Picture 600 does not exist: the last is 49");
    EXPECT_TRUE(box->Problem()->isVisible());
    EXPECT_FALSE(box->CanAccept());
    QTest::keyClick(box->Field(), Qt::Key_Return);
    EXPECT_TRUE(box->isVisible()) << "Enter does not go out of range";
    box->Field()->selectAll();
    QTest::keyClicks(box->Field(), "37");
    EXPECT_FALSE(box->Problem()->isVisible());
    checked = true;
    QTest::keyClick(box->Field(), Qt::Key_Return);
  });
  Press(Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(checked);
  ExpectPicture(37);
}

TEST_F(FrameKeysXTest, CtrlSWithAPngNameWritesAPngAndTheMessageLineSaysSo) {
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"))));
  for (int i = 0; i < 5; ++i) Press(Qt::Key_Period);
  kivtest::TempDir dir;
  const QString file = QString::fromStdString(dir.File("report.png"));
  QString suggested;
  bool typed = false;
  TypeIntoNextSaveDialog(&Window, file, suggested, typed);
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(typed);
  EXPECT_EQ(suggested, "h264_bframes_f000005.png");
  const QImage saved(file, "PNG");
  ASSERT_FALSE(saved.isNull()) << "a PNG was written";
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), ReferencePicture("h264_bframes.mp4", 5));
  EXPECT_EQ(Window.lblState->text(), "Saved report.png");
  // An out-of-range picture is named on the message line, beside the picture number.
  EXPECT_FALSE(Window.GoTo("600"));
  Keep(OnScreen(&Window), "message-line");
  EXPECT_TRUE(Window.lblState->text().startsWith("Picture 600 does not exist"));
  EXPECT_LT(Window.lblState->mapTo(&Window, QPoint()).x(), 500);
}

// A portrait phone recording (a display matrix turning it a quarter turn) is shown and saved
// upright, pixel for pixel the ffmpeg tool's own upright picture; R shows it as stored and
// back, and stepping keeps it upright.
TEST_F(FrameKeysXTest, APortraitRecordingIsShownAndSavedUprightAndRShowsItAsStored) {
  const std::string clip = "turn_cw90.mp4";
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile(clip))));
  QFile raw(QString::fromStdString(kivtest::MediaFile(clip) + ".bgra"));
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll();
  ASSERT_EQ(bytes.size(), 32 * 64 * 4);
  // Blue, green, red, alpha in memory: the tool's picture, opaque.
  const QImage tool =
      QImage(reinterpret_cast<const uchar*>(bytes.constData()), 32, 64, QImage::Format_ARGB32)
          .convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(Shown(Window), tool);
  EXPECT_TRUE(
      Window.lblFrameStatus->text().endsWith(QString::fromUtf8("turned 90\u00b0 (upright)")))
      << Window.lblFrameStatus->text().toStdString();
  kivtest::TempDir dir;
  ASSERT_TRUE(Window.SavePicture(QString::fromStdString(dir.File("upright.png"))));
  EXPECT_EQ(QImage(QString::fromStdString(dir.File("upright.png")), "PNG")
                .convertToFormat(QImage::Format_RGB32),
            tool);

  Press(Qt::Key_R);
  EXPECT_EQ(Shown(Window), ReferencePicture(clip, 0));
  EXPECT_TRUE(Window.lblFrameStatus->text().endsWith(QString::fromUtf8("(as stored)")));
  Press(Qt::Key_R);
  EXPECT_EQ(Shown(Window), tool);
  Press(Qt::Key_Period);
  EXPECT_EQ(Shown(Window).size(), QSize(32, 64));
}

TEST_F(FrameKeysXTest, AClickInTheLogPaneLeavesTheSteppingKeysAndShowsWhereTheyGo) {
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"))));
  ASSERT_TRUE(WaitForExactCount(Window));
  Window.btnOpen->setFocus();
  const QImage unfocused = OnScreen(Window.mmoLog);
  QTest::mouseClick(Window.mmoLog->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
  ASSERT_EQ(QApplication::focusWidget(), Window.mmoLog);
  EXPECT_NE(OnScreen(Window.mmoLog), unfocused) << "the focused pane looks focused";
  Press(Qt::Key_Right);
  Press(Qt::Key_Period);
  ExpectPicture(2);
  Press(Qt::Key_End);
  ExpectPicture(49);
  Press(Qt::Key_Home);
  ExpectPicture(0);
}

// ctest runs this once more on a screen scaled to 200 %, where the designed window is larger
// than the screen.
TEST_F(FrameKeysXTest, TheWindowStartsWithinTheScreenWithTheTimeWhole) {
  QTest::qWait(200);
  const QRect screen = Window.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(Window.frameGeometry()))
      << Window.frameGeometry().x() << "," << Window.frameGeometry().y() << " "
      << Window.frameGeometry().width() << "x" << Window.frameGeometry().height() << " in "
      << screen.width() << "x" << screen.height();
  ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4"))));
  EXPECT_TRUE(Window.rect().contains(Window.lblPTS->geometry()));
  EXPECT_GE(Window.lblPTS->width(), Window.lblPTS->sizeHint().width());
  EXPECT_GE(Window.lblPTS->height(), Window.lblPTS->sizeHint().height());
  Keep(OnScreen(&Window), qApp->devicePixelRatio() > 1 ? "window-scaled" : "window-start");
}

TEST(FrameBrowserExitXTest, ClosingTheWindowEndsAtOnce) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  auto window = std::make_unique<TfrmDecoder>();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(window->OpenMediaFile(QString::fromStdString(kivtest::MediaFile("long_group.mkv"))));
  for (int i = 0; i < 5; ++i) QTest::keyClick(window->btnNextFrame, Qt::Key_Period);
  for (int i = 0; i < 2; ++i) QTest::keyClick(window->btnNextFrame, Qt::Key_Comma);
  QTest::keyClick(window->btnNextFrame, Qt::Key_C, Qt::ControlModifier);
  for (QFileDialog* dialog : {window->OpenDialog1, window->SavePictureDialog1}) {
    QTimer::singleShot(500, dialog, [dialog] { dialog->reject(); });
    dialog->setDirectory(
        QFileInfo(QString::fromStdString(kivtest::MediaFile("long_group.mkv"))).absolutePath());
    dialog->exec();
  }
  QElapsedTimer closing;
  closing.start();
  window->close();
  window.reset();
  QCoreApplication::processEvents();
  // Well below the seconds a person notices, with room for a busy machine.
  EXPECT_LT(closing.elapsed(), 1000);
}

}  // namespace
