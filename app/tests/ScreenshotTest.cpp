// The program itself on a real X server: started with a file and --screenshot, it writes a
// PNG of its window showing the file's first picture; with --compare, the compare view of the
// two files in the mode asked for. Bad compare options end the program with one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include "TestSupport.h"

namespace {

// The pixels of text (dark on the window's light face) in AArea of a screenshot.
int DarkPixels(const QImage& AShot, const QRect& AArea) {
  int dark = 0;
  for (int y = AArea.top(); y <= AArea.bottom(); ++y)
    for (int x = AArea.left(); x <= AArea.right(); ++x)
      if (qGray(AShot.pixel(x, y)) < 100) ++dark;
  return dark;
}

TEST(ScreenshotTest, TheWindowShowsTheFirstPictureUnderX) {
  const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
  if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  kivtest::TempDir dir;
  const QString png = QString::fromStdString(dir.File("window.png"));

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("HOME", QString::fromStdString(dir.Path()));  // no settings of the user
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(xvfbRun, {"-a", "-s", "-screen 0 1024x768x24", FRAMEBROWSER_EXE,
                          QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4")),
                          "--screenshot", png});
  ASSERT_TRUE(program.waitForStarted());
  ASSERT_TRUE(program.waitForFinished(120000));
  ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(program.exitCode(), 0);

  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  // The designed client area, and the analysis strip and the status line below it.
  ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(681, 468));
  // The picture area: mostly picture, not the background colour it is cleared with, and
  // the many colours of the test picture rather than one.
  const QColor background(166, 202, 240);
  const QRect area(327, 47, 340, 304);
  int64_t differing = 0, total = 0;
  QSet<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x, ++total) {
      const QColor c = shot.pixelColor(x, y);
      if (c != background) ++differing;
      colours.insert(c.rgb());
    }
  EXPECT_GT(double(differing) / total, 0.75);
  EXPECT_GT(colours.size(), 100);  // The status line in whole: "Frame 0 of 50  |  ..." reaches well
                                   // past its first letters
  // (the labels were once grabbed at the width of their texts before the file opened).
  EXPECT_GT(DarkPixels(shot, QRect(60, 449, 200, 16)), 40);
}

// The layout the program is shipped in: a LibAV folder beside it holds the media libraries.
// It opens a file from there and, at the end, releases them at its shutdown.
TEST(ScreenshotTest, AProgramWithALibAVFolderBesideItShowsAPictureAndEndsNormally) {
  kivtest::TempDir dir("LibAV");
  kivtest::LinkMediaLibraries(dir.Path());
  // A copy, not a link: the program finds its folder through its own resolved path.
  const std::string program = dir.Path() + "/../framebrowser";
  std::filesystem::copy_file(FRAMEBROWSER_EXE, program);
  const std::string png = dir.Path() + "/../window.png";

  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("HOME", QString::fromStdString(dir.Path()));
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  run.start(QString::fromStdString(program),
            {QString::fromStdString(kivtest::MediaFile("h264_bframes.mp4")), "--screenshot",
             QString::fromStdString(png)});
  ASSERT_TRUE(run.waitForStarted());
  ASSERT_TRUE(run.waitForFinished(120000));
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
}

// Runs the program with AArguments on the platform APlatform (under xvfb-run for xcb); its
// exit code, and the lines it wrote on standard error.
struct TRun {
  int ExitCode = -1;
  QStringList Errors;
};
TRun RunProgram(const QStringList& AArguments, const QString& APlatform) {
  kivtest::TempDir home;
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", APlatform);
  environment.insert("HOME", QString::fromStdString(home.Path()));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::SeparateChannels);
  if (APlatform == "xcb")
    program.start(QStandardPaths::findExecutable("xvfb-run"),
                  QStringList{"-a", "-s", "-screen 0 1024x768x24", FRAMEBROWSER_EXE} + AArguments);
  else
    program.start(FRAMEBROWSER_EXE, AArguments);
  TRun run;
  if (!program.waitForStarted() || !program.waitForFinished(120000)) return run;
  run.ExitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  run.Errors =
      QString::fromLocal8Bit(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  return run;
}

QString Media(const char* AFile) { return QString::fromStdString(kivtest::MediaFile(AFile)); }

// Picture 101 of the clip against the one with a box at 40,30 of 32 x 24 (pixels of the
// picture area, 327,47 in the window, where the 160 x 120 pictures are fitted): side by side
// the box shows on B's side only, the wipe draws its line in the middle, the difference is
// black but for the box.
TEST(ScreenshotTest, TheCompareViewOfEachModeUnderX) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
  const QPoint area(327, 47);
  const auto red = [](QColor C) { return C.red() > 200 && C.green() < 80 && C.blue() < 80; };
  const auto black = [](QColor C) { return C.red() < 8 && C.green() < 8 && C.blue() < 8; };
  const struct {
    const char* Mode;
    std::vector<std::pair<QPoint, std::function<bool(QColor)>>> Pixels;
  } modes[] = {
      // Each side fitted into its half: 170 x 128 at 0,88 and 170,88.
      {"side", {{{170 + 60, 88 + 45}, red}, {{60, 88 + 45}, [&](QColor C) { return !red(C); }}}},
      // Both fitted into the whole: 340 x 256 at 0,24; the line at 170.
      {"wipe",
       {{{170, 24 + 128}, [](QColor C) { return C == QColor(255, 255, 255); }},
        {{300, 24 + 128}, [&](QColor C) { return !black(C); }}}},
      {"diff",
       {{{119, 24 + 89}, [&](QColor C) { return !black(C); }},
        {{300, 24 + 200}, black},
        {{20, 24 + 20}, black}}},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.Mode);
    kivtest::TempDir dir;
    const QString png = QString::fromStdString(dir.File("compare.png"));
    const TRun run = RunProgram({Media("compare_a.mkv"), "--compare", Media("compare_box.mkv"),
                                 "--goto", "101", "--compare-mode", mode.Mode, "--screenshot", png},
                                "xcb");
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.join('\n').toStdString();
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), QSize(681, 468));
    for (const auto& [at, holds] : mode.Pixels)
      EXPECT_TRUE(holds(shot.pixelColor(area + at)))
          << at.x() << "," << at.y() << ": " << shot.pixelColor(area + at).name().toStdString();
    EXPECT_GT(DarkPixels(shot, QRect(60, 449, 300, 16)), 80) << "the compare status line";
  }
}

TEST(ScreenshotTest, BadCompareOptionsEndTheProgramWithOneLine) {
  const QString a = Media("compare_a.mkv"), b = Media("compare_box.mkv");
  const struct {
    const char* Name;
    QStringList Arguments;
    const char* Line;  // the start of the line on standard error
  } cases[] = {
      {"no B", {a, "--compare"}, "framebrowser: Missing value after '--compare'"},
      {"an offset in words",
       {a, "--compare", b, "--offset", "x"},
       "framebrowser: --offset x: not a whole number of pictures"},
      {"a picture number in words",
       {a, "--compare", b, "--goto", "ten"},
       "framebrowser: --goto ten: not a picture number"},
      {"an unknown mode",
       {a, "--compare", b, "--compare-mode", "blend"},
       "framebrowser: --compare-mode blend: one of side, wipe, diff"},
      {"an offset without --compare",
       {a, "--offset", "3"},
       "framebrowser: --offset needs --compare"},
      {"B missing",
       {a, "--compare", Media("no_such_file.mkv")},
       "framebrowser: Cannot open no_such_file.mkv: "},
      {"a picture A has not",
       {a, "--compare", b, "--goto", "600"},
       "framebrowser: Picture 600 does not exist: the last is 149"},
  };
  for (const auto& c : cases) {
    const TRun run = RunProgram(c.Arguments, "offscreen");
    EXPECT_EQ(run.ExitCode, 1) << c.Name;
    const QStringList ours = run.Errors.filter(QRegularExpression("^framebrowser: "));
    ASSERT_EQ(ours.size(), 1) << c.Name << ": " << run.Errors.join('\n').toStdString();
    EXPECT_TRUE(ours.first().startsWith(c.Line)) << c.Name << ": " << ours.first().toStdString();
  }
}

}  // namespace
