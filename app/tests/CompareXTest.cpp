// The compare view of the window on a real X server (the test runs under xvfb-run, see
// CMakeLists.txt): Ctrl+K compares the open file with another and leaves again, M and T change
// what is shown, [ and ] move B, every stepping key moves both files in lockstep, N and
// Shift+N find the pictures where they differ in the background, Escape or a step stops that
// search, and Save, Copy and the actual-size view take the composed picture. The pictures are
// checked against a second decoder's, on clips made from one lossless clip (compare_*.mkv:
// B with a box on pictures 100 to 102 at 40,30 of 32 x 24, B starting 5 pictures later).
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include "CompareComposer.h"
#include "DecoderFrm.h"
#include "GoToBox.h"
#include "WindowTestSupport.h"
#include "ZoomView.h"

using namespace framebrowser;
using namespace framebrowser::test;

namespace {

constexpr const char* ClipA = "compare_a.mkv";
constexpr const char* ClipBox = "compare_box.mkv";
constexpr const char* ClipLate = "compare_late.mkv";
const QRect Box(40, 30, 32, 24);
const QString Dot = QString::fromUtf8(" \u00b7 ");

QString Media(const char* AFile) { return QString::fromStdString(kivtest::MediaFile(AFile)); }

class CompareXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    Window.SetCompareFileChooser([this] { return Chosen; });
    ASSERT_TRUE(Window.OpenMediaFile(Media(ClipA)));
    ASSERT_TRUE(WaitForExactCount(Window));
    Window.Image1->setFocus();
  }

  void Press(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    // After a box closed the focus comes back with the window, as a person clicks on it.
    if (!QApplication::focusWidget()) {
      Window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
      Window.Image1->setFocus();
    }
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, AKey, AModifiers);
  }

  // Ctrl+K with B chosen as the file to compare with.
  void CompareWith(const char* AClipB) {
    Chosen = Media(AClipB);
    Press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(Window.Comparing()) << Window.lblState->text().toStdString();
  }

  void GoTo(int64_t ANumber) { ASSERT_TRUE(Window.GoTo(QString::number(ANumber))); }

  QString Status() const { return Window.lblFrameStatus->text(); }

  // A shows picture ANumber and B picture ANumber + AOffset, both in the decoders and on the
  // status line, and (with AOnScreen) the picture area shows the surface drawn.
  void ExpectPair(int64_t ANumber, int64_t AOffset, bool AHasB, bool AOnScreen = true) {
    EXPECT_EQ(Window.KivDecoder().FrameNumber(), ANumber);
    const kiv::TCompareState& state = Window.Comparer()->State();
    EXPECT_EQ(state.A.Number, ANumber);
    EXPECT_EQ(state.B.Number, ANumber + AOffset);
    EXPECT_EQ(state.B.HasPicture, AHasB);
    if (AHasB) {
      EXPECT_EQ(Window.Comparer()->B().FrameNumber(), ANumber + AOffset);
    }
    EXPECT_TRUE(Status().startsWith(QString("A %1 of 150").arg(ANumber) + Dot +
                                    QString("B %1 (offset ").arg(ANumber + AOffset)))
        << Status().toStdString();
    if (AOnScreen && Window.devicePixelRatioF() == 1) {
      // Inside the focus frame drawn over the surface's edge.
      const QRect inside = Window.Image1->rect().adjusted(3, 3, -3, -3);
      EXPECT_EQ(OnScreen(Window.Image1).copy(inside),
                Window.Image1->Surface().convertToFormat(QImage::Format_RGB32).copy(inside));
    }
  }

  QImage Composed() const { return Window.ComposedPicture().convertToFormat(QImage::Format_RGB32); }

  // Waits for the search for a differing picture to end.
  bool WaitForSearch() {
    return WaitUntil([this] { return !Window.FindingDifference(); });
  }

  TfrmDecoder Window;
  QString Chosen;
};

// The side by side picture of A's picture ANumber and B's picture ANumber + AOffset.
QImage SideBySide(const char* AClipB, int64_t ANumber, int64_t AOffset = 0) {
  return ComposeCompare({ReferencePicture(ClipA, ANumber), {}},
                        {ReferencePicture(AClipB, ANumber + AOffset), {}}, {});
}

TEST_F(CompareXTest, CtrlKComparesWithTheChosenFileAndLeavesAgain) {
  for (int i = 0; i < 3; ++i) Press(Qt::Key_Period);
  EXPECT_TRUE(Window.actCompare->text().startsWith("Compare with..."));

  Chosen.clear();  // the dialog cancelled
  Press(Qt::Key_K, Qt::ControlModifier);
  EXPECT_FALSE(Window.Comparing());
  Chosen = Media("no_such_file.mkv");
  Press(Qt::Key_K, Qt::ControlModifier);
  EXPECT_FALSE(Window.Comparing());
  EXPECT_TRUE(Window.lblState->text().startsWith("Cannot open no_such_file.mkv: "))
      << Window.lblState->text().toStdString();
  EXPECT_EQ(Shown(Window), ReferencePicture(ClipA, 3)) << "A stays on show";

  CompareWith(ClipBox);
  EXPECT_EQ(Status(), "A 3 of 150" + Dot + "B 3 (offset 0)" + Dot + "identical");
  EXPECT_EQ(Window.lblState->text(), "Comparing with compare_box.mkv");
  EXPECT_EQ(Composed(), SideBySide(ClipBox, 3));
  ExpectPair(3, 0, true);
  EXPECT_TRUE(Window.actCompare->text().startsWith("Leave the compare view"));

  // Ctrl+K again: A alone where it stands.
  Press(Qt::Key_K, Qt::ControlModifier);
  EXPECT_FALSE(Window.Comparing());
  EXPECT_TRUE(Status().startsWith("Frame 3 of 150  |  ")) << Status().toStdString();
  EXPECT_EQ(Shown(Window), ReferencePicture(ClipA, 3));

  // A file dropped with Shift held is compared; the menu entry, then reading as leaving,
  // leaves.
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(Media(ClipBox))});
  QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &dropped, Qt::LeftButton,
                        Qt::ShiftModifier);
  QCoreApplication::sendEvent(&Window, &enter);
  QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&Window, &drop);
  ASSERT_TRUE(Window.Comparing());
  ExpectPair(3, 0, true);
  Window.actCompare->trigger();
  EXPECT_FALSE(Window.Comparing());

  // Opening another file leaves the compare view.
  CompareWith(ClipBox);
  ASSERT_TRUE(Window.OpenMediaFile(Media("h264_bframes.mp4")));
  EXPECT_FALSE(Window.Comparing());
  EXPECT_TRUE(Status().startsWith("Frame 0 of ")) << Status().toStdString();
}

TEST_F(CompareXTest, MCyclesTheModesAndTShowsEachSideAlone) {
  CompareWith(ClipBox);
  GoTo(101);
  const QImage a = ReferencePicture(ClipA, 101), b = ReferencePicture(ClipBox, 101);
  ASSERT_NE(a, b);
  EXPECT_TRUE(Status().contains(Dot + "differs: PSNR Y ")) << Status().toStdString();
  EXPECT_TRUE(Status().endsWith(" dB, box 32x24 at 40,30")) << Status().toStdString();

  Press(Qt::Key_M);
  EXPECT_EQ(Window.CompareView().Mode, TCompareMode::Wipe);
  EXPECT_EQ(Window.lblState->text(), "Wipe");
  QImage shown = Composed();
  ASSERT_EQ(shown.size(), QSize(160, 120));
  EXPECT_EQ(shown.copy(0, 0, 80, 120), a.copy(0, 0, 80, 120)) << "A left of the line";
  EXPECT_EQ(shown.copy(80, 0, 80, 120), b.copy(80, 0, 80, 120)) << "B right of it";
  ExpectPair(101, 0, true);

  Press(Qt::Key_M);
  EXPECT_EQ(Window.lblState->text(), "Difference");
  shown = Composed();
  ASSERT_EQ(shown.size(), QSize(160, 120));
  EXPECT_NE(shown.pixel(Box.center()), qRgb(0, 0, 0)) << "the box differs";
  EXPECT_EQ(shown.pixel(120, 100), qRgb(0, 0, 0)) << "the rest is the same";
  EXPECT_EQ(shown.pixel(Box.topLeft() - QPoint(1, 1)), qRgb(240, 228, 66)) << "the outline";
  ExpectPair(101, 0, true);

  Press(Qt::Key_M);
  EXPECT_EQ(Window.CompareView().Mode, TCompareMode::SideBySide);
  EXPECT_EQ(Composed(), SideBySide(ClipBox, 101));

  // T flicks between the sides, each alone in the whole area; M shows both again.
  const struct {
    QImage Picture;
    const char* Note;
  } alone[] = {{a, "A alone"}, {b, "B alone"}, {a, "A alone"}};
  for (const auto& side : alone) {
    Press(Qt::Key_T);
    EXPECT_EQ(Composed(), side.Picture) << side.Note;
    EXPECT_TRUE(Status().endsWith(Dot + side.Note)) << Status().toStdString();
    EXPECT_EQ(Window.lblState->text(), side.Note);
  }
  EXPECT_FALSE(Window.actShowStreamTime->isChecked()) << "T is not the stream's time here";
  Press(Qt::Key_M);
  EXPECT_EQ(Window.CompareView().Shown, TCompareShown::Both);
  EXPECT_EQ(Window.CompareView().Mode, TCompareMode::SideBySide);
  ExpectPair(101, 0, true);
}

TEST_F(CompareXTest, BracketsMoveBAndTheStatusLineFollows) {
  CompareWith(ClipLate);
  GoTo(10);
  EXPECT_TRUE(Status().startsWith("A 10 of 150" + Dot + "B 10 (offset 0)" + Dot + "differs"))
      << Status().toStdString();
  for (int i = 0; i < 5; ++i) Press(Qt::Key_BracketLeft);
  EXPECT_EQ(Window.Comparer()->Offset(), -5);
  EXPECT_EQ(Status(), "A 10 of 150" + Dot + "B 5 (offset -5)" + Dot + "identical");
  ExpectPair(10, -5, true);
  EXPECT_EQ(Composed(), SideBySide(ClipLate, 10, -5));
  Press(Qt::Key_BracketRight);
  EXPECT_TRUE(Status().startsWith("A 10 of 150" + Dot + "B 6 (offset -4)" + Dot + "differs"))
      << Status().toStdString();
  Press(Qt::Key_BracketLeft);

  // Before B's first picture: B's side is an empty area with its text.
  Press(Qt::Key_Home);
  EXPECT_EQ(Status(), "A 0 of 150" + Dot + "B -5 (offset -5)" + Dot + "B has no picture");
  ExpectPair(0, -5, false);
  const QImage shown = Composed();
  EXPECT_EQ(shown.copy(0, 0, 160, 120), ReferencePicture(ClipA, 0));
  EXPECT_EQ(shown.pixel(160, 0), qRgb(48, 48, 48));
}

TEST_F(CompareXTest, EveryWayOfMovingMovesBothSidesInLockstep) {
  CompareWith(ClipLate);
  Window.SetCompareOffset(-5);
  GoTo(30);
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int64_t Number;
  } steps[] = {{Qt::Key_Period, Qt::NoModifier, 31},     {Qt::Key_Comma, Qt::NoModifier, 30},
               {Qt::Key_Right, Qt::NoModifier, 31},      {Qt::Key_Left, Qt::NoModifier, 30},
               {Qt::Key_Right, Qt::ShiftModifier, 50},   {Qt::Key_Left, Qt::ControlModifier, 25},
               {Qt::Key_Right, Qt::ControlModifier, 50}, {Qt::Key_Left, Qt::ShiftModifier, 25},
               {Qt::Key_End, Qt::NoModifier, 149},       {Qt::Key_Left, Qt::NoModifier, 148},
               {Qt::Key_Home, Qt::NoModifier, 0},        {Qt::Key_Right, Qt::NoModifier, 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Number);
    Press(step.Key, step.Modifiers);
    const bool hasB = step.Number >= 5;
    ExpectPair(step.Number, -5, hasB);
    if (hasB) {
      EXPECT_TRUE(Status().endsWith(Dot + "identical")) << Status().toStdString();
      EXPECT_EQ(Composed(), SideBySide(ClipLate, step.Number, -5));
    }
  }

  // The go-to box, typed into.
  bool typed = false;
  OnModalBox(&Window, [&](QWidget* ABox) {
    auto* box = qobject_cast<TGoToBox*>(ABox);
    if (!box) {
      ABox->close();
      return;
    }
    box->Field()->selectAll();
    QTest::keyClicks(box->Field(), "77");
    QTest::keyClick(box->Field(), Qt::Key_Return);
    typed = true;
  });
  Press(Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(typed);
  ExpectPair(77, -5, true);

  // The slider: wherever it lands, B is there too.
  Window.TrackBar1->setValue(Window.TrackBar1->maximum() / 3);
  const int64_t landed = Window.KivDecoder().FrameNumber();
  EXPECT_NE(landed, 77);
  ExpectPair(landed, -5, true);
  EXPECT_EQ(Composed(), SideBySide(ClipLate, landed, -5));
}

TEST_F(CompareXTest, NAndShiftNFindTheDifferingPictures) {
  CompareWith(ClipBox);
  const struct {
    Qt::KeyboardModifiers Modifiers;
    int64_t From, Found;
  } searches[] = {{Qt::NoModifier, 0, 100},
                  {Qt::NoModifier, 100, 101},
                  {Qt::ShiftModifier, 149, 102},
                  {Qt::ShiftModifier, 102, 101}};
  for (const auto& search : searches) {
    SCOPED_TRACE(search.From);
    if (Window.KivDecoder().FrameNumber() != search.From) GoTo(search.From);
    Press(Qt::Key_N, search.Modifiers);
    EXPECT_TRUE(Window.lblState->text().startsWith("Working...")) << "at once";
    ASSERT_TRUE(WaitForSearch());
    ExpectPair(search.Found, 0, true);
    EXPECT_EQ(Window.lblState->text(), QString("The files differ at picture %1").arg(search.Found));
    EXPECT_TRUE(Status().contains("box 32x24 at 40,30")) << Status().toStdString();
  }
  GoTo(102);
  Press(Qt::Key_N);
  ASSERT_TRUE(WaitForSearch());
  EXPECT_EQ(Window.lblState->text(), "No difference after this picture");
  ExpectPair(102, 0, true);
  GoTo(100);
  Press(Qt::Key_N, Qt::ShiftModifier);
  ASSERT_TRUE(WaitForSearch());
  EXPECT_EQ(Window.lblState->text(), "No difference before this picture");
  ExpectPair(100, 0, true);
}

// A long clip against itself: 250 pairs to compare, nothing to find.
TEST_F(CompareXTest, EscapeOrAStepStopsASearch) {
  ASSERT_TRUE(Window.OpenMediaFile(Media("long_group.mkv")));
  ASSERT_TRUE(WaitForExactCount(Window));
  Window.Image1->setFocus();
  Chosen = Media("long_group.mkv");
  Press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(Window.Comparing());

  Press(Qt::Key_N);
  ASSERT_TRUE(Window.FindingDifference());
  EXPECT_TRUE(Window.lblState->text().startsWith("Working...")) << "at once";
  Press(Qt::Key_Escape);
  EXPECT_FALSE(Window.FindingDifference());
  EXPECT_EQ(Window.lblState->text(), "Search stopped");
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 0);

  Press(Qt::Key_N);
  ASSERT_TRUE(Window.FindingDifference());
  Press(Qt::Key_Right);
  EXPECT_FALSE(Window.FindingDifference());
  QTest::qWait(300);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1) << "the stopped search goes nowhere";
  EXPECT_EQ(Window.Comparer()->B().FrameNumber(), 1);

  // Left to run, it compares every pair and finds none.
  Press(Qt::Key_N);
  ASSERT_TRUE(WaitForSearch());
  EXPECT_EQ(Window.lblState->text(), "No difference after this picture");
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1);
}

TEST_F(CompareXTest, CtrlSSavesAndCtrlCCopiesTheComposedPicture) {
  CompareWith(ClipBox);
  GoTo(101);
  Press(Qt::Key_M);
  Press(Qt::Key_M);
  ASSERT_EQ(Window.CompareView().Mode, TCompareMode::Difference);
  const QImage difference = Composed();

  Press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
            difference);
  EXPECT_EQ(Window.lblState->text(), "Picture copied");

  kivtest::TempDir dir;
  const QString file = QString::fromStdString(dir.File("difference.png"));
  QString suggested;
  bool typed = false;
  TypeIntoNextSaveDialog(&Window, file, suggested, typed);
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(typed);
  EXPECT_EQ(suggested, "compare_a_f000101_vs_compare_box_diff.png");
  const QImage saved = QImage(file, "PNG").convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(saved, difference) << "at the pictures' own size, not the screen's";
  EXPECT_EQ(saved.pixel(Box.center()), difference.pixel(Box.center()));
  EXPECT_EQ(saved.pixel(120, 100), qRgb(0, 0, 0));
  EXPECT_EQ(Window.lblState->text(), "Saved difference.png");

  // Side by side: the two pictures next to each other, as BMP too.
  Press(Qt::Key_M);
  for (const char* name : {"side.png", "side.bmp"}) {
    const QString path = QString::fromStdString(dir.File(name));
    ASSERT_TRUE(Window.SavePicture(path)) << name;
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), SideBySide(ClipBox, 101)) << name;
  }
}

TEST_F(CompareXTest, TheActualSizeViewShowsTheComposedPicture) {
  CompareWith(ClipBox);
  GoTo(101);
  QTest::mouseClick(Window.Image1, Qt::LeftButton, {}, Window.Image1->rect().center());
  TActualSizeView* view = Window.ActualSizeView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  EXPECT_EQ(view->Zoom()->Image().convertToFormat(QImage::Format_RGB32), Composed());
  EXPECT_EQ(view->Zoom()->Image().size(), QSize(320, 120));

  // The keys work in the view: the next mode, a step; it follows.
  Press(Qt::Key_M);
  ASSERT_EQ(Window.CompareView().Mode, TCompareMode::Wipe);
  EXPECT_EQ(view->Zoom()->Image().size(), QSize(160, 120));
  EXPECT_EQ(view->Zoom()->Image().convertToFormat(QImage::Format_RGB32), Composed());
  Press(Qt::Key_Right);
  ExpectPair(102, 0, true, false);  // the view covers part of the window on the screen
  EXPECT_EQ(view->Zoom()->Image().convertToFormat(QImage::Format_RGB32), Composed());
  Press(Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible()) << "no search runs: Escape closes the view";
}

// ctest runs this once more on the screen scaled to 200 %.
TEST_F(CompareXTest, TheWipesSplitLineFollowsTheMouseAndStaysWhileStepping) {
  CompareWith(ClipBox);
  GoTo(101);
  Press(Qt::Key_M);
  ASSERT_EQ(Window.CompareView().Mode, TCompareMode::Wipe);
  EXPECT_EQ(Window.Image1->cursor().shape(), Qt::SplitHCursor);
  const std::vector<TComposedPart> parts =
      PlaceComposed({160, 120}, Window.CompareView(), {160, 120},
                    Window.Image1->Surface().deviceIndependentSize().toSize());
  ASSERT_EQ(parts.size(), 1u);
  const QRect target = parts.front().Target;

  // Pressed in the middle, dragged to a quarter of the picture's width, let go.
  const auto send = [&](QEvent::Type AType, QPointF AAt, Qt::MouseButton AButton,
                        Qt::MouseButtons AButtons) {
    QMouseEvent event(AType, AAt, Window.Image1->mapToGlobal(AAt), AButton, AButtons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(Window.Image1, &event);
  };
  const QPointF middle = QRectF(target).center();
  const QPointF quarter(target.left() + target.width() / 4.0, middle.y());
  send(QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, (middle + quarter) / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, quarter, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, quarter, Qt::LeftButton, Qt::NoButton);
  EXPECT_NEAR(Window.CompareView().Split, 0.25, 0.01);
  EXPECT_TRUE(!Window.ActualSizeView() || !Window.ActualSizeView()->isVisible())
      << "a drag is no click";

  const QImage a = ReferencePicture(ClipA, 101), b = ReferencePicture(ClipBox, 101);
  QImage shown = Composed();
  EXPECT_EQ(shown.copy(0, 0, 40, 120), a.copy(0, 0, 40, 120));
  EXPECT_EQ(shown.copy(40, 0, 120, 120), b.copy(40, 0, 120, 120)) << "B's box shows";
  // The line on the screen, in the screen's pixels.
  const qreal ratio = Window.Image1->Surface().devicePixelRatio();
  const int lineX = target.left() + int(std::lround(40.0 * target.width() / 160));
  EXPECT_EQ(Window.Image1->Surface().pixel(QPoint(lineX, int(middle.y())) * ratio),
            qRgb(255, 255, 255));

  Press(Qt::Key_Right);
  EXPECT_NEAR(Window.CompareView().Split, 0.25, 0.01) << "the line stays while stepping";
  shown = Composed();
  EXPECT_EQ(shown.copy(40, 0, 120, 120), ReferencePicture(ClipBox, 102).copy(40, 0, 120, 120));
  ExpectPair(102, 0, true);
}

}  // namespace
