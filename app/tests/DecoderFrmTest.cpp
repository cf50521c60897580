/*
 * Drives the decoder demo window end to end through its widgets, public methods and sent Qt
 * events, and checks the log pane lines, the slider, the status and message labels, the drawn
 * picture surface and the written files against sample media. Each fixture test builds one
 * TfrmDecoder and opens a file through Open, which fails the test with the whole log when opening
 * does not succeed. It then steps through the frames by slider moves, button clicks, keys or
 * commands. Many checks compare the picture area's surface, pixel by pixel, with the background
 * colour to see where the picture lies. Tests that need the exact frame count wait for it first,
 * because the status line and slider switch from an estimate to the counted pictures only once it
 * is known.
 */
#include "DecoderFrm.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionSlider>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FrameCrc.h"
#include "FrameStatus.h"
#include "KivStrings.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "ZoomView.h"

using namespace framebrowser;
using namespace framebrowser::test;
using kivtest::MediaFile;

namespace {

// The colour the picture area fills where no picture is drawn; PictureShare and the margin checks
// count any other colour as picture.
const QColor Background(166, 202, 240);

// The share of the picture area's pixels that differ from its background colour.
double PictureShare(const TfrmDecoder& AWindow) {
  // Reading the area's surface lets a test see the drawn picture even when the window was never
  // shown, as most tests here do.
  const QImage& surface = AWindow.Image1->Surface();
  // A 64-bit count, matched by the 64-bit product of width and height in the division below.
  int64_t differing = 0;
  for (int y = 0; y < surface.height(); ++y)
    for (int x = 0; x < surface.width(); ++x)
      if (surface.pixelColor(x, y) != Background) ++differing;
  // A null surface has zero width and height, so the loops did not run and 0 is returned instead
  // of dividing by zero; for the 340 x 304 area the divisor is 103360 pixels.
  return surface.isNull() ? 0.0 : double(differing) / (int64_t(surface.width()) * surface.height());
}

bool HasLine(const QStringList& ALines, const QString& ALine) { return ALines.contains(ALine); }

// True when any line begins with AStart; used for log lines whose tail holds a reason or a value
// that varies.
bool HasLineStarting(const QStringList& ALines, const QString& AStart) {
  return std::any_of(ALines.begin(), ALines.end(),
                     [&](const QString& ALine) { return ALine.startsWith(AStart); });
}

class DecoderFrmTest : public ::testing::Test {
 protected:
  // Opens a sample from the media folder, and on failure prints the whole log pane. An ASSERT
  // inside a void helper returns from the helper only, so the calling test goes on after a failed
  // open.
  void Open(const std::string& AFile) {
    ASSERT_TRUE(Window.OpenMediaFile(QString::fromStdString(MediaFile(AFile))))
        << Window.LogLines().join('\n').toStdString();
  }
  // Changing the slider's value is what moves the window to a picture; setting the value it
  // already has does nothing, since QSlider signals only a change.
  void MoveSlider(int APosition) { Window.TrackBar1->setValue(APosition); }

  TfrmDecoder Window;
};

// One row of the designed-layout table: a widget's expected geometry, caption and tool tip. Text
// is compared only for push buttons, so the nullptr and the combo's text are never read.
struct WidgetCase {
  const char* Name;
  QWidget* Widget;
  QRect Geometry;
  const char* Text;
  const char* Hint;
};

TEST_F(DecoderFrmTest, StartsWithTheDesignedLayoutAndNoFile) {
  EXPECT_EQ(Window.windowTitle(), "Demo of KivDecoder 6.5c - Morlenta");
  // The designed client area, and the analysis strip and the status line below it.
  EXPECT_EQ(Window.size(),
            QSize(681, 408 + TfrmDecoder::StripHeight + TfrmDecoder::StatusLineHeight));
  // Geometries are in client coordinates; the buttons share the row at y 8, each starting one
  // pixel before the previous one ends, e.g. btnOpen at 16, 45 wide, ends at 61 and btnSave starts
  // at 60.
  const WidgetCase widgets[] = {
      {"btnOpen", Window.btnOpen, {16, 8, 45, 25}, "Open", ""},
      {"btnSave", Window.btnSave, {60, 8, 45, 25}, "Save", ""},
      {"btnNextFrame", Window.btnNextFrame, {104, 8, 75, 25}, "Next Frame", ""},
      {"btnPreviousFrame", Window.btnPreviousFrame, {178, 8, 95, 25}, "Previous Frame", ""},
      {"btnNextKF", Window.btnNextKF, {272, 8, 67, 25}, "Next K-F", "Next Key-frame"},
      {"btnPreviousKF",
       Window.btnPreviousKF,
       {338, 8, 75, 25},
       "Previous K-F",
       "Previous Key-frame"},
      {"btnWebSite", Window.btnWebSite, {412, 8, 67, 25}, "Web Site", "https://kiv.example.org"},
      {"btnExit", Window.btnExit, {478, 8, 45, 25}, "Exit", ""},
      {"cboLogLevel", Window.cboLogLevel, {533, 10, 57, 21}, "Info", "LogLevel"},
      {"mmoLog", Window.mmoLog, {16, 47, 305, 304}, nullptr, ""},
      {"Image1",
       Window.Image1,
       {327, 47, 340, 304},
       nullptr,
       "Click to view current picture in actual size"},
      {"TrackBar1", Window.TrackBar1, {16, 357, 651, 45}, nullptr, ""},
      {"FrameStrip1", Window.FrameStrip1, {16, 410, 651, 36}, nullptr, ""},
  };
  for (const WidgetCase& w : widgets) {
    // Names the widget in any failure from the checks below.
    SCOPED_TRACE(w.Name);
    EXPECT_EQ(w.Widget->geometry(), w.Geometry);
    EXPECT_EQ(w.Widget->toolTip(), w.Hint);
    if (auto* button = qobject_cast<QPushButton*>(w.Widget)) {
      EXPECT_EQ(button->text(), w.Text);
    }
  }
  QStringList items;
  for (int i = 0; i < Window.cboLogLevel->count(); ++i) items << Window.cboLogLevel->itemText(i);
  EXPECT_EQ(items, QStringList({"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose",
                                "Debug", "Trace"}));
  // Index 5 is Info in the list above, the level the window starts with.
  EXPECT_EQ(Window.cboLogLevel->currentIndex(), 5);
  EXPECT_EQ(Window.lblPTS->pos(), QPoint(596, 13));
  EXPECT_EQ(Window.lblPTS->text(), "00:00:00.000");
  // Before any file, the log pane holds only the site line and an empty line.
  EXPECT_EQ(Window.LogLines(), QStringList({"https://kiv.example.org", ""}));
  EXPECT_FALSE(Window.TrackBar1->isEnabled());
  EXPECT_EQ(Window.TrackBar1->minimum(), 0);
  EXPECT_EQ(Window.TrackBar1->maximum(), 10);
  EXPECT_EQ(Window.TrackBar1->value(), 0);
  // On an unscaled screen the surface matches the area's 340 x 304 size one to one.
  EXPECT_EQ(Window.Image1->Surface().size(), QSize(340, 304));
  EXPECT_EQ(PictureShare(Window), 0.0);

  // Tab order: the buttons left to right, the list, the pane, the slider.
  QWidget* order[] = {Window.btnOpen,          Window.btnSave,   Window.btnNextFrame,
                      Window.btnPreviousFrame, Window.btnNextKF, Window.btnPreviousKF,
                      Window.btnWebSite,       Window.btnExit,   Window.cboLogLevel,
                      Window.mmoLog,           Window.TrackBar1};
  // The focus chain also holds the widgets' own parts (the pane's viewport, for one).
  auto next = [&](QWidget* AWidget) {
    // Skips focus-chain entries that are not in the list; coming back round to AWidget ends the
    // walk, so it cannot loop forever.
    QWidget* n = AWidget->nextInFocusChain();
    while (n != AWidget && std::find(std::begin(order), std::end(order), n) == std::end(order))
      n = n->nextInFocusChain();
    return n;
  };
  // Starts at 1 to compare each widget with the one before it; the streamed i tells which pair
  // failed.
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_EQ(next(order[i - 1]), order[i]) << i;
}

TEST_F(DecoderFrmTest, ButtonsBeforeAnyOpenReportTheDecodersReason) {
  // Only the four stepping buttons are expected to log a decode failure; the exact count of 4
  // below means Save adds no line of that kind.
  for (QPushButton* button : {Window.btnNextFrame, Window.btnPreviousFrame, Window.btnNextKF,
                              Window.btnPreviousKF, Window.btnSave})
    button->click();
  const QStringList lines = Window.LogLines();
  EXPECT_EQ(lines.filter(QRegularExpression("^\\*\\*\\*Decode failed: .+")).size(), 4)
      << lines.join('\n').toStdString();
}

TEST_F(DecoderFrmTest, ADroppedFileOpens) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(MediaFile("h264_bframes.mp4")))});
  // The enter event must be accepted before a drop is taken; sendEvent hands both events straight
  // to the window, with no real drag.
  QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&Window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&Window, &drop);
  // A width of 320 shows that the dropped sample was opened and decoded.
  EXPECT_EQ(Window.Bitmap().Width(), 320);
  // The report header line marks that the file's report was written.
  EXPECT_TRUE(Window.LogLines().contains("***KivDecoder.FileInfoText"));
}

TEST_F(DecoderFrmTest, StretchesWithTheWindowByItsAnchors) {
  // Within the offscreen platform's 800 x 600 screen, which the window keeps inside.
  Window.resize(761, 508 + TfrmDecoder::StripHeight + TfrmDecoder::StatusLineHeight);
  Window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(Window.btnExit->geometry(), QRect(478, 8, 45, 25)) << "left and top";
  // Anchored top and bottom, the log pane keeps its width and grows by 100 in height, from 304 to
  // 404.
  EXPECT_EQ(Window.mmoLog->geometry(), QRect(16, 47, 305, 404)) << "left, top and bottom";
  // Anchored on all sides, the picture area grows by 80 and 100, from 340 x 304 to 420 x 404.
  EXPECT_EQ(Window.Image1->geometry(), QRect(327, 47, 420, 404)) << "all four edges";
  // Bottom-anchored, the slider moves down 100 (357 to 457) and widens by 80 (651 to 731).
  EXPECT_EQ(Window.TrackBar1->geometry(), QRect(16, 457, 731, 45)) << "left, right and bottom";
  // The surface follows the area's new size.
  EXPECT_EQ(Window.Image1->Surface().size(), QSize(420, 404));
  // The strip also moves down 100, from 410 to 510, and widens like the slider.
  EXPECT_EQ(Window.FrameStrip1->geometry(), QRect(16, 510, 731, 36)) << "left, right and bottom";

  // Hidden, the strip leaves its room to the panes and the slider; the status line stays.
  const QRect status = Window.lblFrameStatus->parentWidget()->geometry();
  // Hiding the strip gives its height to the picture area and moves the slider down by the same
  // amount.
  Window.SetShowFrameStrip(false);
  EXPECT_FALSE(Window.FrameStrip1->isVisible());
  EXPECT_EQ(Window.Image1->geometry(), QRect(327, 47, 420, 404 + TfrmDecoder::StripHeight));
  EXPECT_EQ(Window.TrackBar1->geometry(), QRect(16, 457 + TfrmDecoder::StripHeight, 731, 45));
  EXPECT_EQ(Window.Image1->Surface().size(), QSize(420, 404 + TfrmDecoder::StripHeight));
  // The status line's container keeps the place it had before the strip was hidden.
  EXPECT_EQ(Window.lblFrameStatus->parentWidget()->geometry(), status);
  // Showing the strip again restores the earlier sizes.
  Window.SetShowFrameStrip(true);
  EXPECT_TRUE(Window.FrameStrip1->isVisible());
  EXPECT_EQ(Window.Image1->geometry(), QRect(327, 47, 420, 404));
}

TEST_F(DecoderFrmTest, OpeningWritesTheReportAndShowsTheFirstPicture) {
  Open("h264_bframes.mp4");
  const QStringList lines = Window.LogLines();
  // Position of the report header; the report's lines run from here to the empty line before the
  // File Size line.
  const qsizetype report = lines.indexOf("***KivDecoder.FileInfoText");
  ASSERT_GE(report, 0) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.mid(0, 2), QStringList({"https://kiv.example.org", ""}));
  // The report's own lines follow, trimmed, then an empty line and the summary.
  const qsizetype size = lines.indexOf(QString::fromStdString(
      kiv::Format("File Size: %lld", (long long)kiv::FileSizeOf(MediaFile("h264_bframes.mp4")))));
  // At least two lines after the header: one report line, then the empty line before the size.
  ASSERT_GT(size, report + 2) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[size - 1], "");
  EXPECT_FALSE(lines[report + 1].isEmpty());
  // The report's lines are written trimmed, so the first one does not begin with white space.
  EXPECT_FALSE(lines[report + 1].front().isSpace());
  const QStringList summary = lines.mid(size + 1, 10);
  // Bit rates are not fixed here, so their lines are taken from the log itself and checked only by
  // their start below.
  EXPECT_EQ(summary, QStringList({"File Duration: 00:00:02.000", "Stream #0: Video",
                                  "  Video Length: 00:00:02.000", "  Video Frame Rate: 25.00",
                                  summary.value(4), "  Frame size (width X height): 320x240",
                                  "Stream #1: Audio", "  Audio Length: 00:00:02.000",
                                  "  Audio Sample Rate: 48000 hz", summary.value(9)}))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(summary.value(4).startsWith("  Video Bit Rate: ")) << summary.value(4).toStdString();
  EXPECT_TRUE(summary.value(9).startsWith("  Audio Bit Rate: ")) << summary.value(9).toStdString();

  EXPECT_TRUE(Window.TrackBar1->isEnabled());
  // 2 s at 25 pictures a second gives 50; the slider's maximum equals it, and the tick interval
  // and page step are 5, a tenth of it.
  EXPECT_EQ(Window.Frames(), 50);
  EXPECT_EQ(Window.TrackBar1->maximum(), 50);
  EXPECT_EQ(Window.TrackBar1->tickInterval(), 5);
  EXPECT_EQ(Window.TrackBar1->pageStep(), 5);
  // Duration is in microseconds: 2000000 is the summary's 2 s.
  EXPECT_EQ(Window.Duration(), 2000000);
  EXPECT_EQ(Window.TrackBar1->value(), 0);
  EXPECT_EQ(Window.lblPTS->text(), "00:00:00.000");
  EXPECT_EQ(Window.Bitmap().Width(), 320);
  EXPECT_EQ(Window.Bitmap().Height(), 240);
  // 320 x 240 in 340 x 304: the width fills, the height is 255 with margins of 24 and 25.
  EXPECT_GT(PictureShare(Window), 0.75);
  // x 170 is the middle column; y 10 lies inside the 24-row top margin and y 30 below it.
  EXPECT_EQ(Window.Image1->Surface().pixelColor(170, 10), Background) << "top margin";
  EXPECT_NE(Window.Image1->Surface().pixelColor(170, 30), Background) << "picture";
}

TEST_F(DecoderFrmTest, OneSliderStepDecodesOneFrameAndAJumpSeeks) {
  Open("h264_bframes.mp4");
  // One step at 25 pictures a second moves 40000 microseconds.
  MoveSlider(1);
  EXPECT_EQ(Window.CurrentPTS(), 40000);
  EXPECT_EQ(Window.lblPTS->text(), "00:00:00.040");
  EXPECT_EQ(Window.LastPosition(), 1);
  MoveSlider(2);
  EXPECT_EQ(Window.CurrentPTS(), 80000);
  // Stepping back by one also decodes just one frame.
  MoveSlider(1);
  EXPECT_EQ(Window.CurrentPTS(), 40000) << "one step left decodes the previous frame";
  EXPECT_EQ(Window.LastPosition(), 1);

  MoveSlider(30);  // 30 / 50 of two seconds
  // 30 x 40000 = 1200000 microseconds, the same as 30 / 50 of 2000000.
  EXPECT_EQ(Window.CurrentPTS(), 1200000);
  EXPECT_EQ(Window.TrackBar1->value(), 30);
  EXPECT_EQ(Window.LastPosition(), 30);
  MoveSlider(29);
  // One step back from a jump is again a single-frame step: 29 x 40000.
  EXPECT_EQ(Window.CurrentPTS(), 1160000);

  MoveSlider(3);  // back near the start: a seek to the key frame before and decoding forward
  // 3 x 40000 = 120000.
  EXPECT_EQ(Window.CurrentPTS(), 120000);
  EXPECT_EQ(Window.TrackBar1->value(), 3);
  // No line of the form ***Name failed: was logged along the way.
  EXPECT_TRUE(Window.LogLines().filter(QRegularExpression("^\\*\\*\\*\\w+ failed: ")).isEmpty())
      << Window.LogLines().join('\n').toStdString();
}

TEST_F(DecoderFrmTest, AJumpBehindTheLastPictureShowsTheLastPicture) {
  Open("h264_bframes.mp4");
  // Position 50 is one past the last picture, 49; the window shows picture 49 at 49 x 40000 =
  // 1960000.
  MoveSlider(50);
  EXPECT_EQ(Window.CurrentPTS(), 1960000);
  EXPECT_EQ(Window.lblPTS->text(), "00:00:01.960");
  // The library goes to the last picture itself: nothing failed on the way.
  EXPECT_FALSE(HasLineStarting(Window.LogLines(), "***Decode failed: "));
  EXPECT_FALSE(HasLineStarting(Window.LogLines(), "***SeekFrame failed: "));
  // One step left from there reaches picture 48 at 1920000.
  MoveSlider(49);
  EXPECT_EQ(Window.CurrentPTS(), 1920000);
}

TEST_F(DecoderFrmTest, ButtonsStepAndTheSliderFollows) {
  Open("h264_bframes.mp4");
  // Two forward clicks reach picture 2 at 80000; the slider and LastPosition follow to 2.
  Window.btnNextFrame->click();
  Window.btnNextFrame->click();
  EXPECT_EQ(Window.CurrentPTS(), 80000);
  EXPECT_EQ(Window.TrackBar1->value(), 2);
  EXPECT_EQ(Window.LastPosition(), 2);
  Window.btnPreviousFrame->click();
  EXPECT_EQ(Window.CurrentPTS(), 40000);
  // From picture 1 the next key frame is 12, at 12 x 40000 = 480000.
  Window.btnNextKF->click();
  EXPECT_EQ(Window.CurrentPTS(), 480000) << "the clip has a key frame every 12 pictures";
  EXPECT_EQ(Window.TrackBar1->value(), 12);
  // The key frame before picture 12 is picture 0.
  Window.btnPreviousKF->click();
  EXPECT_EQ(Window.CurrentPTS(), 0);
  EXPECT_EQ(Window.TrackBar1->value(), 0);
}

// One file of the disabled-slider table: whether a picture is expected, and the start of its
// duration line.
struct NoSliderCase {
  const char* Name;
  const char* File;
  bool Picture;
  const char* DurationLine;
};

TEST_F(DecoderFrmTest, AudioAndPicturesLeaveTheSliderDisabled) {
  const NoSliderCase cases[] = {
      {"audio only", "audio.mp3", false, "File Duration: 00:00:02.0"},
      {"image2 still picture with a duration", "picture.jpg", true, "File Duration: 00:00:00.040"},
      {"picture without a duration", "picture.png", true, "File Duration is not preseted"},
  };
  // The same window opens each file in turn, so each open replaces the one before.
  for (const NoSliderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Open(c.File);
    const QStringList lines = Window.LogLines();
    EXPECT_TRUE(HasLineStarting(lines, c.DurationLine)) << lines.join('\n').toStdString();
    EXPECT_FALSE(Window.TrackBar1->isEnabled());
    EXPECT_EQ(Window.lblPTS->text(), "00:00:00.000");
    EXPECT_EQ(Window.Bitmap().Width() > 0, c.Picture);
    // More than half the area differs from the background only when a picture is drawn.
    EXPECT_EQ(PictureShare(Window) > 0.5, c.Picture);
    // A disabled slider ignores moves.
    const int64_t pts = Window.CurrentPTS();
    MoveSlider(5);
    EXPECT_EQ(Window.CurrentPTS(), pts);
  }
  EXPECT_EQ(Window.Duration(), 0) << "the last file has no duration";
}

TEST_F(DecoderFrmTest, AudioOnlyWritesItsStreamAndDecodesNothing) {
  Open("audio.mp3");
  const QStringList lines = Window.LogLines();
  EXPECT_TRUE(HasLine(lines, "Stream #0: Audio")) << lines.join('\n').toStdString();
  // This sample is 44100 Hz, unlike the 48000 Hz audio of the video sample.
  EXPECT_TRUE(HasLine(lines, "  Audio Sample Rate: 44100 hz"));
  EXPECT_TRUE(HasLine(lines, "  Audio Bit Rate: 64 kb"));
  EXPECT_FALSE(HasLineStarting(lines, "***Decode failed"));
  EXPECT_GT(Window.Duration(), 0);
  // Resizing without a picture resets the view.
  Window.resize(700, 420);
  Window.show();
  QCoreApplication::processEvents();
  // Duration falls back to 0 once the view is reset.
  EXPECT_EQ(Window.Duration(), 0);
}

TEST_F(DecoderFrmTest, FailuresGoToTheLogPaneAndTheViewIsReset) {
  Open("h264_bframes.mp4");
  // A file that does not open, after one that did, returns false and clears the earlier state.
  EXPECT_FALSE(Window.OpenMediaFile(QString::fromStdString(MediaFile("random.bin"))));
  QStringList lines = Window.LogLines();
  // lastIndexOf finds the newest load error; the empty lines around it set it apart.
  const qsizetype failed = lines.lastIndexOf(QRegularExpression("^\\*\\*\\*File load error: .+"));
  ASSERT_GT(failed, 0) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[failed - 1], "");
  EXPECT_EQ(lines.value(failed + 1), "");
  // No picture is held, the slider is off and the area is blank again.
  EXPECT_EQ(Window.Bitmap().Width(), 0);
  EXPECT_FALSE(Window.TrackBar1->isEnabled());
  EXPECT_EQ(PictureShare(Window), 0.0);

  // Without an open file the buttons report the decoder's reason.
  Window.btnNextFrame->click();
  Window.btnPreviousKF->click();
  lines = Window.LogLines();
  EXPECT_GE(lines.filter(QRegularExpression("^\\*\\*\\*Decode failed: .+")).size(), 2)
      << lines.join('\n').toStdString();
}

TEST_F(DecoderFrmTest, LinesFromOtherThreadsReachThePaneOnTheWindowsThread) {
  // The combo's index is the log level itself; in its list Warning is 4, Info 5 and Debug 7.
  Window.cboLogLevel->setCurrentIndex(kiv::llDebug);
  EXPECT_EQ(Window.KivLogger().LogLevel(), kiv::llDebug);
  Window.cboLogLevel->setCurrentIndex(kiv::llInfo);
  EXPECT_EQ(Window.KivLogger().LogLevel(), kiv::llInfo);

  long workerId = 0;
  std::thread worker([&] {
    // The Linux thread id, which the window writes before the level in each line.
    workerId = syscall(SYS_gettid);
    Window.KivLogger().Log(nullptr, kiv::llWarning, "from a worker");
    // Debug is below Info, so this line is dropped.
    Window.KivLogger().Log(nullptr, kiv::llDebug, "below the level");
  });
  worker.join();
  // Each line reads #, the thread id, a dot, the level number and the text.
  const QString expected = QString("#%1.4: from a worker").arg(workerId);
  // Lines from another thread are queued for the window's thread and are not in the pane until its
  // events run.
  EXPECT_FALSE(HasLine(Window.LogLines(), expected)) << "waits for the window's thread";
  QElapsedTimer waited;
  waited.start();
  // Runs events in 50 ms slices for up to 30 s, until the queued line arrives.
  while (!HasLine(Window.LogLines(), expected) && waited.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(HasLine(Window.LogLines(), expected)) << Window.LogLines().join('\n').toStdString();
  // Level 7 is Debug: nothing from the second call reached the pane.
  EXPECT_FALSE(HasLineStarting(Window.LogLines(), QString("#%1.7:").arg(workerId)));

  // A line from the window's own thread appears at once, without running events.
  Window.KivLogger().Log(nullptr, kiv::llInfo, "from the window's thread");
  EXPECT_TRUE(HasLine(Window.LogLines(),
                      QString("#%1.5: from the window's thread").arg(syscall(SYS_gettid))));
}

TEST_F(DecoderFrmTest, SavesTheFormatItsNameSaysAndRefusesOthers) {
  // Before any file there is no picture to save.
  EXPECT_FALSE(Window.SavePicture("/tmp/never-written.bmp")) << "no picture held";
  Open("h264_bframes.mp4");
  kivtest::TempDir dir;
  // Each case gives the name passed, the format the dialog filter chose, the file expected on disk
  // and its first two bytes.
  struct {
    const char* Name;
    TPictureFormat Filter;
    const char* Written;
    std::string Magic;
  } const cases[] = {
      {"a.BMP", TPictureFormat::PNG, "a.BMP", "BM"},
      {"b.bmp", TPictureFormat::JPEG, "b.bmp", "BM"},
      {"c.jpg", TPictureFormat::PNG, "c.jpg", "\xFF\xD8"},
      {"d.png", TPictureFormat::JPEG, "d.png", "\x89P"},
      {"e.JPEG", TPictureFormat::BMP, "e.JPEG", "\xFF\xD8"},
      {"f", TPictureFormat::BMP, "f.bmp", "BM"},
      {"g", TPictureFormat::None, "g.png", "\x89P"},
  };
  // A name's own extension, in any letter case, picks the format over the filter; only a name
  // without one takes the filter's extension, and None gives .png.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Window.SavePicture(QString::fromStdString(dir.File(c.Name)), c.Filter));
    std::ifstream in(dir.File(c.Written), std::ios::binary);
    // Reads only the first two bytes, to compare them with the case's Magic.
    std::string head(2, '\0');
    in.read(head.data(), 2);
    EXPECT_EQ(head, c.Magic);
    // The message line names the file as written, with any added extension.
    EXPECT_EQ(Window.lblState->text(), QString("Saved ") + c.Written);
  }
  // A PNG holds the very pixels on show.
  EXPECT_EQ(QImage(QString::fromStdString(dir.File("d.png"))).convertToFormat(QImage::Format_RGB32),
            Shown(Window));

  // An unknown extension is refused before anything is written.
  EXPECT_FALSE(Window.SavePicture(QString::fromStdString(dir.File("h.gif"))));
  EXPECT_FALSE(std::filesystem::exists(dir.File("h.gif")));
  EXPECT_EQ(Window.lblState->text(),
            "Not saved: cannot save as .gif: a picture is saved as .png, .bmp, .jpg or .jpeg");
  // A folder that does not exist fails at the write; both failures also go to the log pane.
  EXPECT_FALSE(Window.SavePicture("/nonexistent-folder/e.bmp"));
  EXPECT_TRUE(HasLineStarting(Window.LogLines(), "***Save failed: cannot save as .gif"));
  EXPECT_TRUE(HasLineStarting(Window.LogLines(), "***Save failed: cannot write"));
}

TEST_F(DecoderFrmTest, AnAnamorphicPictureIsSavedAndCopiedAtItsDisplayAspectWhenChosen) {
  // The sample stores 720 x 576 pixels that display 16:15 wide.
  Open("sar.mkv");
  kivtest::TempDir dir;
  // By default the stored pixels are saved as they are.
  ASSERT_TRUE(Window.SavePicture(QString::fromStdString(dir.File("storage.png"))));
  EXPECT_EQ(QImage(QString::fromStdString(dir.File("storage.png"))).size(), QSize(720, 576));
  // With the choice on, every format is saved stretched to 720 x 16 / 15 = 768 wide.
  Window.actSaveDisplayAspect->trigger();
  for (const char* name : {"display.png", "display.bmp", "display.jpg"}) {
    ASSERT_TRUE(Window.SavePicture(QString::fromStdString(dir.File(name))));
    EXPECT_EQ(QImage(QString::fromStdString(dir.File(name))).size(), QSize(768, 576)) << name;
  }
  // The clipboard copy follows the same choice.
  Window.RunCommand(TFrameCommand::CopyPicture);
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(768, 576));
  EXPECT_EQ(Window.lblState->text(), "Picture copied");
  EXPECT_EQ(Window.Bitmap().Width(), 720) << "the picture itself keeps its pixels";
  EXPECT_TRUE(QSettings("Kiv", "framebrowser").value("Picture/SaveDisplayAspect").toBool())
      << "the choice is kept";
  // Turning the choice off again stores false, so later windows that read the setting start
  // unchecked.
  Window.actSaveDisplayAspect->trigger();
}

TEST(DecoderFrmSettingsTest, TheOpenFolderAndTheChoicesComeFromTheLastRun) {
  kivtest::TempDir config;
  // Points user settings at a temporary folder, so the values written below are the ones this
  // window reads.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(config.Path()));
  const QString folder = QFileInfo(QString::fromStdString(MediaFile("audio.mp3"))).absolutePath();
  QSettings("Kiv", "framebrowser").setValue("OpenDialog/Folder", folder);
  QSettings("Kiv", "framebrowser").setValue("StatusLine/StreamTime", true);
  QSettings("Kiv", "framebrowser").setValue("Picture/SaveDisplayAspect", true);
  // Constructed after the settings are written, so it starts from them.
  TfrmDecoder window;
  EXPECT_EQ(window.OpenDialog1->directory().absolutePath(), folder);
  EXPECT_TRUE(window.actShowStreamTime->isChecked());
  EXPECT_TRUE(window.actSaveDisplayAspect->isChecked());
}

TEST_F(DecoderFrmTest, ActualSizeViewShowsTheHeldPicture) {
  // With no picture held, nothing is shown and no view is created.
  EXPECT_EQ(Window.ShowActualSizeView(0, 0), nullptr) << "nothing to show";
  Open("h264_bframes.mp4");
  Window.btnNextFrame->click();
  TActualSizeView* view = Window.ShowActualSizeView(0, 0);
  ASSERT_NE(view, nullptr);
  // The title holds the size, the picture's time and the zoom.
  EXPECT_EQ(view->windowTitle(), "320x240 @ 00:00:00.040  100%");
  EXPECT_EQ(view->size(), QSize(320, 240));
  EXPECT_EQ(view->minimumSize(), view->maximumSize()) << "not resizable";
  // The view is owned by the window and is not modal, so stepping keeps working while it is open.
  EXPECT_EQ(view->parent(), &Window);
  EXPECT_FALSE(view->isModal());
  EXPECT_FALSE(view->Zoom()->horizontalScrollBar()->isVisible()) << "the picture fits";
  EXPECT_FALSE(view->Zoom()->verticalScrollBar()->isVisible());
  // It follows the picture on show.
  Window.btnNextFrame->click();
  EXPECT_EQ(view->windowTitle(), "320x240 @ 00:00:00.080  100%");
  // The view shows the same pixels as the main picture area.
  EXPECT_EQ(view->Zoom()->Image(), Shown(Window));
  view->close();
}

// ---- frame identity, keys, go to, views

TEST_F(DecoderFrmTest, TheStatusLineNamesThePictureAndTheCaptionTheFile) {
  Open("h264_bframes.mp4");
  EXPECT_EQ(Window.windowTitle(), "h264_bframes.mp4 - Demo of KivDecoder 6.5c - Morlenta");
  EXPECT_TRUE(Window.lblFrameStatus->text().startsWith("Frame 0 of "))
      << Window.lblFrameStatus->text().toStdString();
  // The first status line may carry an estimate; the checks after this wait for the counted total.
  ASSERT_TRUE(WaitForExactCount(Window));
  // The status line gives the number, the total, the picture type, key frame when it is one, and
  // the time with five decimals.
  EXPECT_EQ(Window.lblFrameStatus->text().toStdString(),
            "Frame 0 of 50  |  I  key frame  |  00:00:00.00000");
  EXPECT_EQ(Window.lblState->text(), "") << "the index is complete";
  Window.btnNextFrame->click();
  const QString second = Window.lblFrameStatus->text();
  EXPECT_TRUE(second.startsWith("Frame 1 of 50  |  ")) << second.toStdString();
  EXPECT_FALSE(second.contains("key frame")) << second.toStdString();
  EXPECT_TRUE(second.endsWith("  |  00:00:00.04000"))
      << "MP4 counts in 1/12800 s: " << second.toStdString();

  // A file that does not open leaves no name in the caption and no picture on the line.
  EXPECT_FALSE(Window.OpenMediaFile(QString::fromStdString(MediaFile("random.bin"))));
  // A failed open puts the plain title back and clears the status line.
  EXPECT_EQ(Window.windowTitle(), "Demo of KivDecoder 6.5c - Morlenta");
  EXPECT_EQ(Window.lblFrameStatus->text(), "");
}

TEST_F(DecoderFrmTest, TheSliderCountsTheExactPicturesOnceKnown) {
  // Two of every five pictures dropped: the rate-based estimate is not the count.
  Open("nav_h264_vfr.mkv");
  // The exact count comes from the decoder; until then the total is a rate-based estimate.
  ASSERT_TRUE(WaitForExactCount(Window));
  const int64_t count = Window.KivDecoder().FrameCount();
  // Frames, the slider's maximum and the status total all take the counted value.
  EXPECT_EQ(Window.Frames(), count);
  EXPECT_EQ(Window.TrackBar1->maximum(), count);
  EXPECT_TRUE(Window.lblFrameStatus->text().startsWith(QString("Frame 0 of %1  |").arg(count)))
      << Window.lblFrameStatus->text().toStdString();
}

// A file cut short: the count, the End key and the slider follow the pictures that decode,
// not the container's duration.
TEST_F(DecoderFrmTest, ACutFileEndsWithItsLastDecodablePicture) {
  // The reference lists one checksum per decodable picture, so its size is the picture count.
  const kivtest::Reference ref = kivtest::ReadReference("nav_h264_cut.mp4");
  const int64_t pictures = int64_t(ref.Checksums.size());
  Open("nav_h264_cut.mp4");
  ASSERT_TRUE(WaitForExactCount(Window));
  EXPECT_EQ(Window.KivDecoder().FrameCount(), pictures);
  // Duration is the last picture's time plus one picture at 25 a second, 40000 microseconds.
  EXPECT_EQ(Window.Duration(), ref.Time(size_t(pictures - 1)) + 40000) << "25 pictures a second";
  // End on the slider goes to the last decodable picture.
  QTest::keyClick(Window.TrackBar1, Qt::Key_End);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), pictures - 1);
  EXPECT_TRUE(Window.lblFrameStatus->text().startsWith(
      QString("Frame %1 of %2  |").arg(pictures - 1).arg(pictures)))
      << Window.lblFrameStatus->text().toStdString();
  // One slider position per picture, so the last is pictures - 1.
  EXPECT_EQ(Window.TrackBar1->value(), pictures - 1) << "one position per picture";
}

TEST_F(DecoderFrmTest, KeysStepWhicheverWidgetHasTheFocus) {
  Open("h264_bframes.mp4");
  ASSERT_TRUE(WaitForExactCount(Window));
  // Buttons, the combo, the slider and the log pane all turn period and comma into steps.
  QWidget* const targets[] = {Window.btnNextFrame, Window.btnExit, Window.cboLogLevel,
                              Window.TrackBar1, Window.mmoLog};
  for (QWidget* target : targets) {
    SCOPED_TRACE(target->metaObject()->className());
    target->setFocus();
    // Two periods step forward twice and two commas step back to 0, so each target starts from
    // picture 0.
    QTest::keyClick(target, Qt::Key_Period);
    QTest::keyClick(target, Qt::Key_Period);
    EXPECT_EQ(Window.KivDecoder().FrameNumber(), 2);
    QTest::keyClick(target, Qt::Key_Comma);
    EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1);
    QTest::keyClick(target, Qt::Key_Comma);
    EXPECT_EQ(Window.KivDecoder().FrameNumber(), 0);
  }
  // The combo still shows Info (5): the keys stepped frames instead of changing its item.
  EXPECT_EQ(Window.cboLogLevel->currentIndex(), kiv::llInfo) << "the keys did not reach it";

  Window.cboLogLevel->setFocus();
  QTest::keyClick(Window.cboLogLevel, Qt::Key_Right);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1);
  // Shift+Right goes to the next key frame, 12 from picture 1.
  QTest::keyClick(Window.cboLogLevel, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 12) << "a key frame every 12 pictures";
  // Ctrl+Right goes from 12 to 24.
  QTest::keyClick(Window.cboLogLevel, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 24);
  QTest::keyClick(Window.cboLogLevel, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 12);
  // End goes to the last picture, 49, and the slider follows.
  QTest::keyClick(Window.cboLogLevel, Qt::Key_End);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 49);
  EXPECT_EQ(Window.TrackBar1->value(), 49);
  QTest::keyClick(Window.cboLogLevel, Qt::Key_Home);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 0);
  EXPECT_EQ(Window.TrackBar1->value(), 0);
  // The shown pixels match the reference picture 0.
  EXPECT_EQ(Shown(Window), ReferencePicture("h264_bframes.mp4", 0));

  // The log pane is read-only: it has no caret, and its arrows and Home step.
  Window.mmoLog->setFocus();
  QTest::keyClick(Window.mmoLog, Qt::Key_Right);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1);
  QTest::keyClick(Window.mmoLog, Qt::Key_Home);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 0);

  // Ctrl+C copies the picture, or the log pane's selected text.
  QGuiApplication::clipboard()->clear();
  // With no selection in the log pane, Ctrl+C from any widget copies the 320 x 240 picture.
  QTest::keyClick(Window.btnOpen, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
  Window.mmoLog->selectAll();
  // With text selected in the pane, Ctrl+C copies that text; selectAll makes it start from the
  // first line.
  QTest::keyClick(Window.mmoLog, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("https://kiv.example.org"));
  // After the copy the pane lets go of its selection: Ctrl+C copies the picture again.
  QTest::keyClick(Window.mmoLog, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
  EXPECT_TRUE(Window.LogLines().filter(QRegularExpression("^\\*\\*\\*\\w+ failed: ")).isEmpty())
      << Window.LogLines().join('\n').toStdString();
}

TEST_F(DecoderFrmTest, AHeldKeyStepsOncePerRepeatSentAfterTheLastStep) {
  Open("h264_bframes.mp4");
  Window.btnSave->setFocus();
  // Sends a period press straight to a button, with the given repeat flag and timestamp.
  auto press = [&](bool AAutoRepeat, quint64 ATimestamp) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Period, Qt::NoModifier, ".", AAutoRepeat);
    key.setTimestamp(ATimestamp);
    QCoreApplication::sendEvent(Window.btnSave, &key);
  };
  // A first press stamped 1000 steps to picture 1.
  press(false, 1000);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1);
  // A repeat sent before the press that started the step cannot have come after it ended.
  press(true, 999);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 1);
  // A repeat stamped after the step ended is taken: picture 2.
  press(true, 1000000);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 2);
}

TEST_F(DecoderFrmTest, GoesToATimeOrAnExactPictureNumber) {
  Open("h264_bframes.mp4");
  // A bare number is a picture number: 37 x 40000 = 1480000.
  EXPECT_TRUE(Window.GoTo("37"));
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 37);
  EXPECT_EQ(Window.CurrentPTS(), 1480000);
  EXPECT_EQ(Window.TrackBar1->value(), 37);
  EXPECT_EQ(Shown(Window), ReferencePicture("h264_bframes.mp4", 37));
  ASSERT_TRUE(WaitForExactCount(Window));
  EXPECT_TRUE(Window.lblFrameStatus->text().startsWith("Frame 37 of 50  |  "));

  // Spaces around the text are ignored; 1.000 s / 0.04 s = picture 25.
  EXPECT_TRUE(Window.GoTo(" 00:00:01.000 "));
  EXPECT_EQ(Window.CurrentPTS(), 1000000);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 25);
  // Seconds alone also work: 0.52 / 0.04 = 13.
  EXPECT_TRUE(Window.GoTo("0.52"));
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 13);

  // Text that reads as neither a number nor a time is refused on the message line, and the picture
  // stays at 13.
  EXPECT_FALSE(Window.GoTo("twelve"));
  EXPECT_TRUE(Window.lblState->text().startsWith("Cannot go to \"twelve\""));
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 13);
  // A number past the last picture fails in the decoder; the message line names the last one, 49,
  // and the picture stays.
  EXPECT_FALSE(Window.GoTo("500"));
  EXPECT_TRUE(HasLineStarting(Window.LogLines(), "***Decode failed: TKivDecoder.DecodeFrame()"))
      << Window.LogLines().join('\n').toStdString();
  EXPECT_EQ(Window.lblState->text(), "Picture 500 does not exist: the last is 49");
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 13);
}

TEST_F(DecoderFrmTest, TheMessageLineSaysWhatBecameOfTheLastCommand) {
  const QString random = QString::fromStdString(MediaFile("random.bin"));
  // The message line names the file by its name only, with the reason after the colon.
  EXPECT_FALSE(Window.OpenMediaFile(random));
  EXPECT_TRUE(Window.lblState->text().startsWith("Cannot open random.bin: "))
      << Window.lblState->text().toStdString();
  EXPECT_TRUE(HasLineStarting(Window.LogLines(), "***File load error: "));
  Open("audio.mp3");
  // An audio file opens, and the message line says it has no video stream.
  EXPECT_EQ(Window.lblState->text(), "No video stream");

  Open("h264_bframes.mp4");
  // A picture on show clears the message.
  EXPECT_EQ(Window.lblState->text(), "");
  Window.RunCommand(TFrameCommand::PreviousFrame);
  // Stepping back from picture 0 gives a message instead of a picture change.
  EXPECT_EQ(Window.lblState->text(), "At the first picture");
  ASSERT_TRUE(WaitForExactCount(Window));
  // From the last picture no key frame follows; the message line says so, while the log keeps the
  // decoder's own line.
  Window.RunCommand(TFrameCommand::LastFrame);
  Window.RunCommand(TFrameCommand::NextKeyFrame);
  EXPECT_EQ(Window.lblState->text(), "No key frame after this picture");
  EXPECT_TRUE(
      HasLineStarting(Window.LogLines(), "***Decode failed: TKivDecoder.DecodeNextKeyFrame"))
      << "the log pane keeps its own line";
  Window.RunCommand(TFrameCommand::PreviousFrame);
  EXPECT_EQ(Window.lblState->text(), "") << "a new picture clears it";
  // Beside the picture number, also in a wide window.
  Window.resize(1600, 600);
  // The message sits beside the status text: its left edge is less than 40 pixels past the status
  // text's right edge.
  EXPECT_LT(Window.lblState->x(), Window.lblFrameStatus->x() + Window.lblFrameStatus->width() + 40);
}

TEST_F(DecoderFrmTest, TheLogPaneIsReadOnlyAndWrapsLongLines) {
  Window.mmoLog->setFocus();
  // Typed keys do not change the read-only pane.
  QTest::keyClicks(Window.mmoLog, "xyz");
  EXPECT_FALSE(Window.mmoLog->toPlainText().contains("xyz"));
  EXPECT_TRUE(Window.mmoLog->isReadOnly());
  EXPECT_EQ(Window.mmoLog->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // Lines are still written into a read-only pane.
  EXPECT_FALSE(Window.OpenMediaFile(QString::fromStdString(MediaFile("random.bin"))));
  EXPECT_TRUE(HasLineStarting(Window.LogLines(), "***File load error: ")) << "still written";
}

TEST_F(DecoderFrmTest, TheStreamsOwnTimeShowsOnTheStatusLineAndTheChoiceIsKept) {
  Open("nav_h264_late_start.ts");
  // The stream's own time is off at first, so the status line has no pts_time part.
  EXPECT_FALSE(Window.lblFrameStatus->text().contains("pts_time"));
  Window.TrackBar1->setFocus();
  // T turns the stream-time part on and stores the choice in the settings.
  QTest::keyClick(Window.TrackBar1, Qt::Key_T);
  // The expected text is built from the current frame's original PTS and its stream's time base.
  const kiv::TFrameInfo& frame = Window.KivDecoder().FrameInfo();
  const QString expected = QString::fromStdString(
      PtsTimeText(frame.OriginalPTS, Window.KivDecoder().StreamTimeBase(frame.StreamIndex)));
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_TRUE(Window.lblFrameStatus->text().endsWith("  |  " + expected))
      << Window.lblFrameStatus->text().toStdString();
  EXPECT_TRUE(expected.startsWith("pts_time 10")) << "the stream starts 1000 s in";
  EXPECT_TRUE(QSettings("Kiv", "framebrowser").value("StatusLine/StreamTime").toBool())
      << "kept between runs";
  // A second T turns it off and stores false.
  QTest::keyClick(Window.TrackBar1, Qt::Key_T);
  EXPECT_FALSE(Window.lblFrameStatus->text().contains("pts_time"));
  EXPECT_FALSE(QSettings("Kiv", "framebrowser").value("StatusLine/StreamTime").toBool());
}

TEST_F(DecoderFrmTest, TheEndOfTheStreamShowsAsSuch) {
  Open("h264_bframes.mp4");
  ASSERT_TRUE(WaitForExactCount(Window));
  // LastFrame reaches picture 49; one more step then hits the end of the stream.
  Window.RunCommand(TFrameCommand::LastFrame);
  EXPECT_EQ(Window.KivDecoder().FrameNumber(), 49);
  Window.RunCommand(TFrameCommand::NextFrame);
  EXPECT_TRUE(HasLine(Window.LogLines(),
                      "***Decode failed: TKivDecoder.Decode() for video: stream eof reached."))
      << Window.LogLines().join('\n').toStdString();
  // The message line shortens the decoder's error to End of stream, and picture 49 stays on show.
  EXPECT_EQ(Window.lblState->text(), "End of stream");
  EXPECT_TRUE(Window.lblFrameStatus->text().startsWith("Frame 49 of 50  |  "))
      << "the last picture stays on show";
  EXPECT_EQ(Window.CurrentPTS(), 1960000);
  // Stepping back works from there and clears the message.
  Window.RunCommand(TFrameCommand::PreviousFrame);
  EXPECT_EQ(Window.lblState->text(), "");
  EXPECT_TRUE(Window.lblFrameStatus->text().startsWith("Frame 48 of 50  |  "));
}

TEST_F(DecoderFrmTest, ClickingTheSliderTrackJumpsToThePoint) {
  Open("h264_bframes.mp4");
  Window.show();
  QCoreApplication::processEvents();
  // Asks the style for the groove rectangle, so the click lands 3/4 along the real track whatever
  // the style.
  QStyleOptionSlider option;
  option.initFrom(Window.TrackBar1);
  const QRect groove = Window.TrackBar1->style()->subControlRect(
      QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, Window.TrackBar1);
  // A click on the track jumps to the point: 3/4 of 50 is 37.5, about 37, instead of one page step
  // of 5.
  QTest::mouseClick(Window.TrackBar1, Qt::LeftButton, {},
                    QPoint(groove.left() + groove.width() * 3 / 4, groove.center().y()));
  EXPECT_NEAR(Window.TrackBar1->value(), 37, 2) << "not one page (5) on";
  // About 37.5 x 40000 = 1500000 microseconds, within a tenth of a second.
  EXPECT_NEAR(double(Window.CurrentPTS()), 1500000.0, 100000.0);
}

TEST_F(DecoderFrmTest, AnAnamorphicPictureIsShownAtItsDisplayAspect) {
  // 720 x 576 with pixels 16:15 wide shows as 768 x 576 in the 340 x 304 area: 340 x 255,
  // 24 above; with square pixels it would be 340 x 272, 16 above.
  Open("sar.mkv");
  EXPECT_EQ(Window.Bitmap().Width(), 720) << "the picture itself keeps its pixels";
  const QImage& surface = Window.Image1->Surface();
  // Rows 20 and 23 lie in the 24-row top margin and row 25 is picture; a square-pixel picture
  // would start at row 16, so row 20 would be picture.
  EXPECT_EQ(surface.pixelColor(170, 20), Background);
  EXPECT_EQ(surface.pixelColor(170, 23), Background);
  EXPECT_NE(surface.pixelColor(170, 25), Background);
  // Row 284 is below the picture, whose 255 rows run from 24 to 278.
  EXPECT_EQ(surface.pixelColor(170, 284), Background);
}

TEST_F(DecoderFrmTest, TheActualSizeViewFitsTheScreenAndZooms) {
  kivtest::TempDir dir;
  const QString big = QString::fromStdString(dir.File("big.png"));
  // A 1920 x 1080 picture, larger than the offscreen screen, with one differing pixel in the far
  // corner.
  QImage picture(1920, 1080, QImage::Format_RGB32);
  picture.fill(qRgb(10, 20, 30));
  picture.setPixel(1919, 1079, qRgb(200, 100, 50));
  ASSERT_TRUE(picture.save(big));
  // Opened as a media file like any other.
  ASSERT_TRUE(Window.OpenMediaFile(big));
  TActualSizeView* view = Window.ShowActualSizeView(0, 0);
  ASSERT_NE(view, nullptr);
  // The view is held within the screen's free area while its zoom stays at 100 %.
  const QSize screen = Window.screen()->availableGeometry().size();
  EXPECT_LE(view->width(), screen.width());
  EXPECT_LE(view->height(), screen.height());
  EXPECT_EQ(view->minimumSize(), view->maximumSize()) << "not resizable";
  EXPECT_EQ(view->windowTitle(), "1920x1080 @ 00:00:00.000  100%");
  auto* zoom = view->findChild<TZoomView*>();
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->Zoom(), 1.0);
  // The corner pixel shows that the view holds the whole picture, not a cropped part.
  EXPECT_EQ(zoom->Image().pixel(1919, 1079), qRgb(200, 100, 50));
  view->show();
  // Plus raises the zoom from 1.0 to 1.5, and the title shows 150%.
  QTest::keyClick(zoom, Qt::Key_Plus);
  EXPECT_EQ(zoom->Zoom(), 1.5);
  EXPECT_TRUE(view->windowTitle().startsWith("1920x1080 @ 00:00:00.000  150%"))
      << view->windowTitle().toStdString();
  // Escape still closes it.
  QTest::keyClick(zoom, Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
}

TEST_F(DecoderFrmTest, SavingStartsInTheOpenedFilesFolderAndThePaneClears) {
  Open("h264_bframes.mp4");
  // Prepares the save dialog without showing it; its folder is the opened file's folder.
  Window.PrepareSaveDialog();
  EXPECT_EQ(Window.SavePictureDialog1->directory().absolutePath(),
            QFileInfo(QString::fromStdString(MediaFile("h264_bframes.mp4"))).absolutePath());
  // ClearLog empties the pane, starting lines included.
  Window.ClearLog();
  EXPECT_EQ(Window.mmoLog->toPlainText(), "");
}

// ctest runs this once more on a screen scaled to 200 % (DecoderFrmHiDpiTest); on an
// unscaled screen there is nothing to see.
TEST_F(DecoderFrmTest, ThePictureIsDrawnAtTheScreensResolution) {
  Window.show();
  // The offscreen screen is too small at 200 % for the designed window, which starts smaller
  // to fit it; here it is to have its designed size.
  Window.resize(681, 408 + TfrmDecoder::StripHeight + TfrmDecoder::StatusLineHeight);
  QCoreApplication::processEvents();
  const qreal ratio = Window.Image1->devicePixelRatioF();
  // Only a screen scaled to 2 or more gives something to check.
  if (ratio < 2) GTEST_SKIP() << "the screen is not scaled";
  Open("h264_bframes.mp4");
  const QImage& surface = Window.Image1->Surface();
  // At ratio 2 the surface is 680 x 608 for the 340 x 304 area.
  EXPECT_EQ(surface.size(), QSize(340, 304) * ratio) << "one surface pixel per screen pixel";
  EXPECT_EQ(surface.devicePixelRatio(), ratio);
  // Placed as on an unscaled screen: the width fills, 24 units above and below.
  EXPECT_EQ(surface.pixelColor(int(170 * ratio), int(23 * ratio)), Background);
  EXPECT_NE(surface.pixelColor(int(170 * ratio), int(25 * ratio)), Background);
  // The 320 pixels of a row are spread over 680 screen pixels, not doubled from 340.
  const int y = int(150 * ratio);
  int pairs = 0, equal = 0;
  // Compares neighbouring pixel pairs along one row; a picture doubled from 340 would make nearly
  // every pair equal.
  for (int x = 0; x + 1 < surface.width(); x += 2, ++pairs)
    if (surface.pixel(x, y) == surface.pixel(x + 1, y)) ++equal;
  // Fewer than 90 % equal pairs shows that the 320 source pixels were scaled straight to 680.
  EXPECT_LT(equal, pairs * 0.9);
}

}  // namespace
