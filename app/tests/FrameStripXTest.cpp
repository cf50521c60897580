// The analysis strip of the window on a real X server (the test runs under xvfb-run, see
// CMakeLists.txt): it fills in while the index is built, a click on a bar goes to that
// picture, Alt+Right and Alt+Left go from anomaly to anomaly and Ctrl+T hides and shows it,
// the choice kept for the next run. With FRAMEBROWSER_SHOTS naming a folder, the screen's
// picture of the window with the strip zoomed in is written there.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include "DecoderFrm.h"
#include "FrameStrip.h"
#include "KivFrameTable.h"
#include "WindowTestSupport.h"

using namespace framebrowser;
using namespace framebrowser::test;

namespace {

class FrameStripXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    ShowNewWindow();
  }

  // A window as the next run of the program starts it, once the last one has gone.
  void ShowNewWindow() {
    Window.reset();
    Window = std::make_unique<TfrmDecoder>();
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }

  void Open(const char* AFile) {
    ASSERT_TRUE(Window->OpenMediaFile(QString::fromStdString(kivtest::MediaFile(AFile))));
  }

  // Waits until the strip holds every picture of the file.
  bool WaitForWholeStrip() {
    return WaitUntil([this] {
      const int64_t count = Window->KivDecoder().FrameCount();
      return count > 0 && Window->FrameStrip1->Count() == count;
    });
  }

  void Press(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    QWidget* focused = Window->focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, AKey, AModifiers);
  }

  // A click in the middle of the bar that shows picture ANumber.
  void ClickBarOf(int64_t ANumber) {
    TFrameStripView* strip = Window->FrameStrip1;
    const TBarSpan bar = BarOfPicture(strip->Window(), strip->width(), ANumber);
    ASSERT_GT(bar.Width, 0) << "picture " << ANumber << " is not in the strip";
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier,
                      QPoint(bar.X + bar.Width / 2, strip->height() / 2));
  }

  void Wheel(int ANotches) {
    TFrameStripView* strip = Window->FrameStrip1;
    const QPointF middle(strip->width() / 2.0, strip->height() / 2.0);
    QWheelEvent event(middle, strip->mapToGlobal(middle), QPoint(), QPoint(0, 120 * ANotches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(strip, &event);
  }

  // Picture ANumber of AFile is on show, in the window, its status line and the strip.
  void ExpectPicture(const char* AFile, int64_t ANumber) {
    EXPECT_EQ(Window->KivDecoder().FrameNumber(), ANumber);
    EXPECT_TRUE(Window->lblFrameStatus->text().startsWith(QString("Frame %1 of ").arg(ANumber)))
        << Window->lblFrameStatus->text().toStdString();
    EXPECT_EQ(Window->FrameStrip1->Current(), ANumber);
    EXPECT_EQ(Shown(*Window), ReferencePicture(AFile, ANumber)) << AFile << " " << ANumber;
  }

  static void Keep(QWidget* AWindow, const char* AName) {
    const QString folder = qEnvironmentVariable("FRAMEBROWSER_SHOTS");
    if (folder.isEmpty()) return;
    QTest::qWait(200);  // the last repaints reach the X server
    AWindow->screen()->grabWindow(AWindow->winId()).save(folder + "/" + AName + ".png");
  }

  std::unique_ptr<TfrmDecoder> Window;
};

TEST_F(FrameStripXTest, TheStripFillsInAndAClickOnABarGoesToThatPicture) {
  Open("h264_bframes.mp4");
  ASSERT_TRUE(WaitForWholeStrip());
  EXPECT_EQ(Window->FrameStrip1->Count(), 50);
  EXPECT_EQ(Window->FrameStrip1->Window(), (TStripWindow{0, 50})) << "the whole file";
  EXPECT_EQ(Window->FrameStrip1->Current(), 0);

  for (const int64_t number : {37, 0, 49, 12}) {
    ClickBarOf(number);
    ExpectPicture("h264_bframes.mp4", number);
  }
  EXPECT_TRUE(Window->lblState->text().isEmpty()) << Window->lblState->text().toStdString();

  // Zoomed in as far as it goes: 30 pictures around picture 12, and a click there still
  // goes to the picture under it.
  Wheel(5);
  const TStripWindow zoomed = Window->FrameStrip1->Window();
  EXPECT_EQ(zoomed.Count, 30);
  EXPECT_LE(zoomed.First, 12);
  ClickBarOf(zoomed.First + 29);
  ExpectPicture("h264_bframes.mp4", zoomed.First + 29);
  // Stepping past the window's end moves the window along.
  Window->btnNextFrame->setFocus();
  Press(Qt::Key_End);
  ExpectPicture("h264_bframes.mp4", 49);
  EXPECT_EQ(Window->FrameStrip1->Window(), (TStripWindow{20, 30}));
}

TEST_F(FrameStripXTest, AltRightAndAltLeftGoFromAnomalyToAnomalyAndSayWhenThereIsNoneLeft) {
  for (const char* clip : {"table_gap.mkv", "table_spike.mp4"}) {
    SCOPED_TRACE(clip);
    // Where the library finds the anomalies of the clip.
    kiv::TKivDecoder reference;
    ASSERT_TRUE(reference.LoadAVLib(kiv::ExeFilePath() + "LibAV"));
    ASSERT_TRUE(reference.LoadFile(kivtest::MediaFile(clip)));
    kiv::TFrameTable table;
    ASSERT_TRUE(kiv::ReadFrameTable(reference, table));
    std::vector<int64_t> anomalies;
    for (const kiv::TFrameRow& row : table.Rows)
      if (row.Anomalies != kiv::faNone) anomalies.push_back(row.Number);
    ASSERT_FALSE(anomalies.empty());
    ASSERT_GT(anomalies.front(), 0) << "the clip starts on a picture without an anomaly";

    Open(clip);
    ASSERT_TRUE(WaitForWholeStrip());
    Window->mmoLog->setFocus();
    for (const int64_t number : anomalies) {
      Press(Qt::Key_Right, Qt::AltModifier);
      ExpectPicture(clip, number);
    }
    Press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Window->lblState->text(), "No anomaly after this picture");
    ExpectPicture(clip, anomalies.back());
    for (size_t i = anomalies.size() - 1; i-- > 0;) {
      Press(Qt::Key_Left, Qt::AltModifier);
      ExpectPicture(clip, anomalies[i]);
    }
    Press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Window->lblState->text(), "No anomaly before this picture");
    ExpectPicture(clip, anomalies.front());

    // The anomaly stands out in the strip zoomed in around it.
    Wheel(3);
    Keep(Window.get(), (std::string("strip-") + clip).c_str());
  }
}

TEST_F(FrameStripXTest, CtrlTHidesAndShowsTheStripAndTheNextRunStartsAsLeft) {
  Open("h264_bframes.mp4");
  ASSERT_TRUE(Window->FrameStrip1->isVisible());
  const int pictureHeight = Window->Image1->height();
  Window->btnNextFrame->setFocus();
  Press(Qt::Key_T, Qt::ControlModifier);
  EXPECT_FALSE(Window->FrameStrip1->isVisible());
  EXPECT_EQ(Window->Image1->height(), pictureHeight + TfrmDecoder::StripHeight)
      << "the picture takes the strip's room";
  EXPECT_FALSE(Window->actShowFrameStrip->isChecked());
  EXPECT_FALSE(Window->lblFrameStatus->text().contains("pts_time")) << "not T's command";

  ShowNewWindow();
  EXPECT_FALSE(Window->FrameStrip1->isVisible()) << "kept from the run before";
  EXPECT_FALSE(Window->actShowFrameStrip->isChecked());
  Window->mmoLog->setFocus();
  Press(Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(Window->FrameStrip1->isVisible()) << "from the log pane too";
  EXPECT_EQ(Window->Image1->height(), pictureHeight);

  ShowNewWindow();
  EXPECT_TRUE(Window->FrameStrip1->isVisible());
  EXPECT_TRUE(QSettings("Kiv", "framebrowser").value("View/FrameStrip").toBool());
}

// A pipe has no index: its strip stays empty. A still picture's index holds its one picture.
TEST_F(FrameStripXTest, APipeLeavesTheStripEmptyAndAStillPictureIsOneBarWithoutAnError) {
  kivtest::TempDir dir;
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const QString still = QString::fromStdString(dir.File("still.png"));
  ASSERT_TRUE(picture.save(still));
  // A pipe is read as it comes, without an index; the writer ends once it is read through.
  const std::string fifo = dir.File("clip.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ifstream in(kivtest::MediaFile("nav_h264.ts"), std::ios::binary);
    std::ofstream out(fifo, std::ios::binary);
    out << in.rdbuf();
  });
  const struct {
    QString File;
    int64_t Pictures;
  } cases[] = {{QString::fromStdString(fifo), 0}, {still, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    ASSERT_TRUE(Window->OpenMediaFile(c.File));
    QTest::qWait(500);  // a few polls of the index
    EXPECT_EQ(Window->FrameStrip1->Count(), c.Pictures);
    EXPECT_TRUE(Window->FrameStrip1->isVisible());
    Window->btnNextFrame->setFocus();
    Press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Window->lblState->text(), "No anomaly after this picture");
    for (const QString& line : Window->LogLines())
      EXPECT_FALSE(line.contains("failed") || line.contains("error")) << line.toStdString();
    // The rest of the pipe, so that its writer ends.
    while (Window->KivDecoder().Decode(-1)) {
    }
  }
  writer.join();
}

}  // namespace
