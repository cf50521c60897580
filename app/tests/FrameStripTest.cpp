/*
 * Tests the frame strip: per-run summaries of packet size, picture kind, key frames and anomalies;
 * the layout of bars across a pixel width; the mapping between columns and pictures; zooming and
 * following the current picture; and finally the widget's drawing, wheel, click and tooltip. The
 * free functions are checked on synthetic tables. The widget tests paint into a QImage and inspect
 * single pixels, so they depend on the 600x36 size set by the fixture.
 */
#include "FrameStrip.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <random>

#include "FrameStripView.h"

using namespace framebrowser;

namespace {

// A table of ACount pictures: a key I picture every 12, P and B between, sizes that vary,
// and anomalies on the pictures in AAnomalous.
kiv::TFrameTable SyntheticTable(int64_t ACount, std::vector<int64_t> AAnomalous = {}) {
  // With a time base of 1/25, a PTS of i is i/25 s, so picture 24 is at 0.96 s.
  kiv::TFrameTable table;
  table.TimeBase = {1, 25};
  table.FrameDuration = 1;
  table.Rows.resize(size_t(ACount));
  for (int64_t i = 0; i < ACount; ++i) {
    kiv::TFrameRow& row = table.Rows[size_t(i)];
    row.Number = i;
    row.Entry.PTS = row.Entry.DTS = i;
    row.Entry.Duration = 1;
    row.Entry.IsKeyFrame = i % 12 == 0;
    row.Entry.PictureType = i % 12 == 0  ? AV_PICTURE_TYPE_I
                            : i % 3 == 0 ? AV_PICTURE_TYPE_P
                                         : AV_PICTURE_TYPE_B;
    // The sizes range from 1000 to 5999 and are spread by the multiplier. For example, picture 5
    // gives 1000 + 39595 % 5000 = 5595, and picture 2999 gives 5081. The tooltip and click tests
    // below rely on these values.
    row.Entry.Size = int32_t(1000 + (i * 7919) % 5000);
  }
  for (int64_t n : AAnomalous) table.Rows[size_t(n)].Anomalies = kiv::faSizeSpike;
  return table;
}

// The summary of pictures AFirst to ALast, one picture after the other.
TBarSummary SummedOneByOne(const kiv::TFrameTable& ATable, int64_t AFirst, int64_t ALast) {
  // Builds the reference result by appending single-picture summaries, against which a Range over
  // many pictures must agree.
  TBarSummary sum;
  const TStripSummary single(ATable.Rows);
  for (int64_t n = AFirst; n <= ALast; ++n) sum.Append(single.Range(n, n));
  return sum;
}

void ExpectSameSummary(const TBarSummary& AActual, const TBarSummary& AExpected,
                       const std::string& AWhat) {
  EXPECT_EQ(AActual.Size, AExpected.Size) << AWhat;
  EXPECT_EQ(AActual.Kind, AExpected.Kind) << AWhat;
  EXPECT_EQ(AActual.Key, AExpected.Key) << AWhat;
  EXPECT_EQ(AActual.Anomalies, AExpected.Anomalies) << AWhat;
  EXPECT_EQ(AActual.Largest, AExpected.Largest) << AWhat;
  EXPECT_EQ(AActual.FirstAnomaly, AExpected.FirstAnomaly) << AWhat;
}

// ---- summaries of runs of pictures

TEST(FrameStripTest, ARunSumsUpAsItsPicturesOneByOne) {
  // 1000 pictures (not a power of two) with anomalies at both ends and inside.
  const kiv::TFrameTable table = SyntheticTable(1000, {0, 417, 418, 999});
  const TStripSummary summary(table.Rows);
  ASSERT_EQ(summary.Count(), 1000);
  // The generator uses a fixed seed, so the 300 random ranges are the same on every run and a
  // failure can be repeated.
  std::mt19937 random(2026);
  std::uniform_int_distribution<int64_t> picture(0, 999);
  for (int i = 0; i < 300; ++i) {
    int64_t first = picture(random), last = picture(random);
    if (first > last) std::swap(first, last);
    ExpectSameSummary(summary.Range(first, last), SummedOneByOne(table, first, last),
                      "pictures " + std::to_string(first) + " to " + std::to_string(last));
  }
  ExpectSameSummary(summary.Range(0, 999), SummedOneByOne(table, 0, 999), "the whole file");
  ExpectSameSummary(summary.Range(998, 999), SummedOneByOne(table, 998, 999), "the last two");
}

TEST(FrameStripTest, ARunTellsItsLargestPictureItsKeyFramesAndItsFirstAnomaly) {
  kiv::TFrameTable table = SyntheticTable(40, {25, 30});
  for (kiv::TFrameRow& row : table.Rows) row.Entry.Size = 100;
  // The two sizes are equal on purpose: Largest must name the first, 20. Because picture 23 is
  // made P, the run's Kind B shows that the kind follows picture 20.
  table.Rows[20].Entry.Size = table.Rows[23].Entry.Size = 900;  // equal: the first counts
  table.Rows[23].Entry.PictureType = AV_PICTURE_TYPE_P;
  table.Rows[30].Anomalies = kiv::faTimeGap;
  const TStripSummary summary(table.Rows);

  // This run covers key picture 24 and anomalies 25 and 30. The anomaly flags are ORed together
  // and FirstAnomaly is the earliest.
  const TBarSummary run = summary.Range(13, 35);
  EXPECT_EQ(run.Size, 900);
  EXPECT_EQ(run.Largest, 20);
  EXPECT_EQ(run.Kind, TBarKind::B);
  EXPECT_TRUE(run.Key) << "picture 24 is a key frame";
  EXPECT_EQ(run.FirstAnomaly, 25);
  EXPECT_EQ(run.Anomalies, uint32_t(kiv::faSizeSpike | kiv::faTimeGap));

  // The run 13..23 lies between key pictures 12 and 24 and before any anomaly, so FirstAnomaly is
  // -1.
  const TBarSummary quiet = summary.Range(13, 23);
  EXPECT_FALSE(quiet.Key);
  EXPECT_EQ(quiet.FirstAnomaly, -1);
  EXPECT_EQ(quiet.Anomalies, uint32_t(kiv::faNone));

  EXPECT_EQ(summary.Range(39, 60).Largest, 39) << "cut at the last picture";
  EXPECT_EQ(summary.Range(50, 60).Largest, -1) << "beyond the pictures: nothing";
  EXPECT_EQ(TStripSummary().Range(0, 10).Largest, -1) << "no pictures";
}

// ---- columns and pictures

TEST(FrameStripTest, TheBarsCoverTheWindowInOrderWithoutGapsOrOverlaps) {
  const struct {
    const char* Name;
    TStripWindow Window;
    int Width;
    size_t Bars;
  } cases[] = {
      {"180,000 pictures in 651 columns", {0, 180000}, 651, 651},
      {"3000 pictures in 651 columns", {0, 3000}, 651, 651},
      {"as many pictures as columns", {100, 651}, 651, 651},
      {"30 pictures in 651 columns", {500, 30}, 651, 30},
      {"one picture", {7, 1}, 651, 1},
  };
  for (const auto& c : cases) {
    // The bars must tile the width and the window exactly. With more pictures than columns there
    // is one bar per column. With fewer, there is one bar per picture, and the columns are shared
    // out so that each bar is at least one pixel wide.
    const std::vector<TBarSpan> bars = StripBars(c.Window, c.Width);
    ASSERT_EQ(bars.size(), c.Bars) << c.Name;
    EXPECT_EQ(bars.front().X, 0) << c.Name;
    EXPECT_EQ(bars.front().First, c.Window.First) << c.Name;
    EXPECT_EQ(bars.back().X + bars.back().Width, c.Width) << c.Name;
    EXPECT_EQ(bars.back().Last, c.Window.First + c.Window.Count - 1) << c.Name;
    for (size_t i = 1; i < bars.size(); ++i) {
      EXPECT_EQ(bars[i].X, bars[i - 1].X + bars[i - 1].Width) << c.Name << ", bar " << i;
      EXPECT_EQ(bars[i].First, bars[i - 1].Last + 1) << c.Name << ", bar " << i;
      EXPECT_GT(bars[i].Width, 0) << c.Name << ", bar " << i;
    }
  }
  EXPECT_TRUE(StripBars({0, 0}, 651).empty());
  EXPECT_TRUE(StripBars({0, 100}, 0).empty());
}

// 180000/651 is about 276.5, so the pictures are spread with counts differing by at most one.
TEST(FrameStripTest, AColumnOfTheWholeFileCoversItsShareOfThePictures) {
  // 180,000 pictures in 651 columns: 276 or 277 to a column.
  for (const TBarSpan& bar : StripBars({0, 180000}, 651)) {
    EXPECT_GE(bar.Last - bar.First + 1, 276) << "column " << bar.X;
    EXPECT_LE(bar.Last - bar.First + 1, 277) << "column " << bar.X;
  }
}

TEST(FrameStripTest, APointOfTheStripIsThePictureDrawnThere) {
  const struct {
    const char* Name;
    TStripWindow Window;
    int Width;
    int X;
    int64_t Picture;
  } cases[] = {
      {"whole file, first column", {0, 3000}, 600, 0, 0},
      {"whole file, middle column", {0, 3000}, 600, 300, 1500},
      {"whole file, last column", {0, 3000}, 600, 599, 2995},
      {"zoomed, first column", {1000, 30}, 600, 0, 1000},
      {"zoomed, last column of the first bar", {1000, 30}, 600, 19, 1000},
      {"zoomed, first column of the second bar", {1000, 30}, 600, 20, 1001},
      {"zoomed, middle", {1000, 30}, 600, 300, 1015},
      {"zoomed, last column", {1000, 30}, 600, 599, 1029},
      {"left of the strip", {0, 3000}, 600, -1, -1},
      {"right of the strip", {0, 3000}, 600, 600, -1},
      {"empty window", {0, 0}, 600, 10, -1},
  };
  for (const auto& c : cases) {
    // The whole file at 600 columns gives 5 pictures per column, so column 599 gives 2995, the
    // first of its bar. Zoomed to 30 pictures gives 20 columns each, so column 19 is still 1000
    // and column 20 is 1001. Outside the strip, or for an empty window, the result is -1 and no
    // bar is checked.
    EXPECT_EQ(PictureAtColumn(c.Window, c.Width, c.X), c.Picture) << c.Name;
    if (c.Picture < 0) continue;
    const TBarSpan bar = BarOfPicture(c.Window, c.Width, c.Picture);
    EXPECT_LE(bar.X, c.X) << c.Name;
    EXPECT_GT(bar.X + bar.Width, c.X) << c.Name;
  }
  EXPECT_EQ(BarOfPicture({1000, 30}, 600, 999).Width, 0) << "before the window";
  EXPECT_EQ(BarOfPicture({1000, 30}, 600, 1030).Width, 0) << "after the window";
}

TEST(FrameStripTest, EveryPictureIsInTheBarOfItsColumn) {
  for (const TStripWindow window :
       {TStripWindow{0, 3000}, TStripWindow{17, 599}, TStripWindow{17, 601}, TStripWindow{40, 31}})
    for (int64_t n = window.First; n < window.First + window.Count; ++n) {
      const TBarSpan bar = BarOfPicture(window, 600, n);
      EXPECT_LE(bar.First, n);
      EXPECT_GE(bar.Last, n);
      // Whatever the window, the first column of a picture's bar maps back to that bar's first
      // picture.
      EXPECT_EQ(PictureAtColumn(window, 600, bar.X), bar.First) << "picture " << n;
    }
}

TEST(FrameStripTest, AClickOnAColumnOfManyGoesToItsAnomalyElseItsLargestPicture) {
  kiv::TFrameTable table = SyntheticTable(3000, {1503});
  table.Rows[1501].Entry.Size = 99999;
  const TStripSummary summary(table.Rows);
  // 3000 pictures in 600 columns: column 300 covers 1500 to 1504.
  EXPECT_EQ(PictureForColumn(summary, {0, 3000}, 600, 300), 1503);
  table.Rows[1503].Anomalies = kiv::faNone;
  EXPECT_EQ(PictureForColumn(TStripSummary(table.Rows), {0, 3000}, 600, 300), 1501);
  // Column 0 covers pictures 0 to 4, sized 1000, 3919, 1838, 4757 and 2676, so 3 is the largest.
  // Zoomed in, column 70 is 1500 + 70/20 = 1503.
  EXPECT_EQ(PictureForColumn(summary, {0, 3000}, 600, 0), 3) << "the largest of 0 to 4";
  EXPECT_EQ(PictureForColumn(summary, {1500, 30}, 600, 70), 1503) << "zoomed in: that picture";
  EXPECT_EQ(PictureForColumn(summary, {0, 3000}, 600, 600), -1);
}

// ---- zoom and the window around the current picture

TEST(FrameStripTest, ZoomStaysBetweenAFewDozenPicturesAndTheWholeFile) {
  const struct {
    const char* Name;
    TStripWindow Window;
    int64_t Total;
    int64_t Anchor;
    int Steps;
    TStripWindow Expected;
  } cases[] = {
      {"one notch in around the middle", {0, 3000}, 3000, 1500, 1, {750, 1500}},
      {"one notch in around the first", {0, 3000}, 3000, 0, 1, {0, 1500}},
      {"one notch in around the last", {0, 3000}, 3000, 2999, 1, {1500, 1500}},
      {"far in: a few dozen pictures", {0, 3000}, 3000, 1000, 20, {990, 30}},
      {"far in at the end", {0, 3000}, 3000, 2999, 20, {2970, 30}},
      {"in from the limit stays", {985, 30}, 3000, 1000, 1, {985, 30}},
      {"out again", {985, 30}, 3000, 1000, -1, {969, 60}},
      {"far out: the whole file", {985, 30}, 3000, 1000, -20, {0, 3000}},
      {"fewer pictures than the limit", {0, 12}, 12, 5, 3, {0, 12}},
      {"the anchor keeps its place", {1000, 400}, 3000, 1100, 1, {1050, 200}},
      {"an anchor out of sight is centred", {0, 400}, 3000, 2000, 1, {1900, 200}},
      {"an empty window zooms from the whole file", {0, 0}, 3000, 1500, 1, {750, 1500}},
      {"no pictures", {0, 0}, 0, 0, 1, {0, 0}},
  };
  // Each wheel step halves the count going in and doubles it going out, between 30 pictures and
  // the whole file. The anchor keeps its place in the window: 1100 is a quarter into {1000, 400},
  // so it stays a quarter into 200 at 1050. An anchor outside the window is centred. The window is
  // then clamped to the file. An empty window starts from the whole file.
  for (const auto& c : cases)
    EXPECT_EQ(ZoomStrip(c.Window, c.Total, c.Anchor, c.Steps), c.Expected) << c.Name;
}

TEST(FrameStripTest, TheCurrentPictureIsKeptInView) {
  const struct {
    const char* Name;
    TStripWindow Window;
    int64_t Total;
    int64_t Current;
    TStripWindow Expected;
  } cases[] = {
      {"in view: stays", {100, 30}, 3000, 129, {100, 30}},
      {"one past the end: centred", {100, 30}, 3000, 130, {115, 30}},
      {"before the window: centred", {100, 30}, 3000, 99, {84, 30}},
      {"near the start: from the first", {100, 30}, 3000, 3, {0, 30}},
      {"near the end: up to the last", {100, 30}, 3000, 2995, {2970, 30}},
      {"no current picture", {100, 30}, 3000, -1, {100, 30}},
      {"a window larger than the file", {10, 60}, 40, 5, {0, 40}},
  };
  // A current picture outside the window is centred: 130 - 15 gives 115, and 99 - 15 gives 84. The
  // window is then clamped to 0..Total. A picture already in view, or -1, leaves the window alone.
  // A window wider than the file shrinks to the file.
  for (const auto& c : cases)
    EXPECT_EQ(KeepInView(c.Window, c.Total, c.Current), c.Expected) << c.Name;
}

TEST(FrameStripTest, AWindowOnTheWholeFileGrowsWithTheIndex) {
  // Only a window that showed every indexed picture grows with the index. A zoomed window keeps
  // its place, even at the start. A new total of 0 empties it.
  EXPECT_EQ(GrownStrip({0, 0}, 0, 500), (TStripWindow{0, 500})) << "the first pictures";
  EXPECT_EQ(GrownStrip({0, 500}, 500, 900), (TStripWindow{0, 900}));
  EXPECT_EQ(GrownStrip({200, 30}, 500, 900), (TStripWindow{200, 30})) << "zoomed in: stays";
  EXPECT_EQ(GrownStrip({0, 30}, 500, 900), (TStripWindow{0, 30})) << "zoomed in at the start";
  EXPECT_EQ(GrownStrip({0, 500}, 500, 0), (TStripWindow{0, 0})) << "a new, empty file";
}

// ---- drawing sizes and texts

TEST(FrameStripTest, BarsAreAsHighAsTheirPacketsAndAnyPacketShows) {
  const struct {
    int32_t Size, Max;
    int Height, Expected;
  } cases[] = {
      {5000, 5000, 28, 28}, {2500, 5000, 28, 14}, {1, 5000, 28, 1},
      {0, 5000, 28, 0},     {9000, 5000, 28, 28}, {100, 0, 28, 0},
  };
  // The height is proportional to Size over Max and capped at the full height, so 2500 of 5000 at
  // 28 gives 14. Any non-zero size gives at least 1. A Max of 0 gives 0.
  for (const auto& c : cases)
    EXPECT_EQ(BarHeight(c.Size, c.Max, c.Height), c.Expected) << c.Size << " of " << c.Max;
}

TEST(FrameStripTest, TheTooltipTellsNumberTypeSizeTimeAndAnomalies) {
  kiv::TFrameTable table = SyntheticTable(30, {24});
  table.Rows[24].Anomalies |= kiv::faTimeGap;
  table.Rows[24].Entry.Size = 1234567;
  // The tooltip groups sizes with commas and adds an anomaly line naming each flag. A picture
  // without a PTS loses the time part.
  EXPECT_EQ(StripToolTip(table.Rows[24], table.TimeBase),
            "Picture 24  |  I  key frame  |  1,234,567 bytes  |  pts_time 0.960000\n"
            "Anomaly: time gap before it, size spike");
  table.Rows[5].Entry.PTS = AV_NOPTS_VALUE;
  EXPECT_EQ(StripToolTip(table.Rows[5], table.TimeBase), "Picture 5  |  B  |  5,595 bytes");
  EXPECT_EQ(AnomalyText(kiv::faRepeatedTime), "time repeats the one before");
}

// ---- the widget

class FrameStripViewTest : public testing::Test {
 protected:
  // The parent is null, and the 600x36 size fixes the column arithmetic used by every pixel check
  // below.
  FrameStripViewTest() : View(nullptr) { View.resize(600, 36); }

  QImage Drawn() const {
    QImage image(View.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    View.Draw(painter);
    return image;
  }

  TFrameStripView View;
};

TEST_F(FrameStripViewTest, DrawsAnomalyAndKeyMarksWhereThePicturesAre) {
  View.SetTable(SyntheticTable(60, {25}));
  ASSERT_EQ(View.Window(), (TStripWindow{0, 60}));
  const QImage image = Drawn();
  // 60 pictures in 600 columns: ten columns each; picture 25 from column 250.
  const QColor anomaly(0xD5, 0x5E, 0x00);
  EXPECT_EQ(image.pixelColor(255, 1), anomaly) << "above the anomaly";
  EXPECT_NE(image.pixelColor(265, 1), anomaly) << "above picture 26";
  EXPECT_EQ(image.pixelColor(245, 34), QColor(Qt::black)) << "below key picture 24";
  EXPECT_NE(image.pixelColor(235, 34), QColor(Qt::black)) << "below picture 23";
  EXPECT_EQ(image.pixelColor(245, 30), QColor(0x00, 0x72, 0xB2)) << "the I bar of picture 24";
}

TEST_F(FrameStripViewTest, TheCurrentPictureIsHighlightedAndFollowedWithoutNewBars) {
  View.SetTable(SyntheticTable(3000));
  // Twenty zoom steps reach the 30-picture limit, and the current picture 2000 is then centred at
  // 1985.
  View.Zoom(20);
  View.SetCurrent(2000);
  EXPECT_EQ(View.Window(), (TStripWindow{1985, 30}));
  const QImage before = Drawn();
  View.SetCurrent(2001);
  EXPECT_EQ(View.Window(), (TStripWindow{1985, 30})) << "still in view: the window stays";
  const QImage after = Drawn();
  // Picture 2000 takes columns 300 to 319, 2001 columns 320 to 339; the strip's background
  // at the top shows the highlight.
  EXPECT_NE(before.pixelColor(310, 2), after.pixelColor(310, 2));
  EXPECT_NE(before.pixelColor(330, 2), after.pixelColor(330, 2));
  EXPECT_EQ(before.pixelColor(100, 2), after.pixelColor(100, 2));
}

TEST_F(FrameStripViewTest, TheWheelZoomsAroundTheCurrentPictureAndAClickReportsAPicture) {
  View.SetTable(SyntheticTable(3000));
  View.SetCurrent(1500);
  QSignalSpy clicked(&View, &TFrameStripView::PictureClicked);
  const QPoint middle(300, 18);
  // Sends a vertical wheel event at the strip's middle with the given delta. A delta of 120 is one
  // notch.
  auto wheel = [&](int ADelta) {
    QWheelEvent event(middle, View.mapToGlobal(middle), QPoint(), QPoint(0, ADelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&View, &event);
  };
  // One notch zooms in around current picture 1500. Two half notches add up to one more, giving
  // 1500 - 375 = 1125. Minus 240 is two notches out, capped at the whole file.
  wheel(120);
  EXPECT_EQ(View.Window(), (TStripWindow{750, 1500}));
  wheel(60);
  EXPECT_EQ(View.Window(), (TStripWindow{750, 1500})) << "half a notch waits for the rest";
  wheel(60);
  EXPECT_EQ(View.Window(), (TStripWindow{1125, 750}));
  wheel(-240);
  EXPECT_EQ(View.Window(), (TStripWindow{0, 3000}));

  // With the whole file, the last column covers 2995 to 2999. Picture 2999, at 5081 bytes, is the
  // largest and is reported.
  QTest::mouseClick(&View, Qt::LeftButton, Qt::NoModifier, QPoint(599, 18));
  ASSERT_EQ(clicked.size(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toLongLong(), 2999)
      << "the last column: 2999 is the largest of 2995 to 2999";
  EXPECT_TRUE(View.ToolTipAt(QPoint(599, 18)).startsWith("Picture 2999  |  B  |  5,081 bytes"));
}

TEST_F(FrameStripViewTest, WithoutPicturesTheStripIsEmptyAndClicksGoNowhere) {
  // Without a table the current picture is kept but nothing can be clicked or drawn. The image is
  // a single background colour.
  View.SetCurrent(3);
  QSignalSpy clicked(&View, &TFrameStripView::PictureClicked);
  QTest::mouseClick(&View, Qt::LeftButton, Qt::NoModifier, QPoint(300, 18));
  EXPECT_TRUE(clicked.isEmpty());
  const QImage image = Drawn();
  EXPECT_EQ(image.pixelColor(0, 0), image.pixelColor(300, 30)) << "one colour";
  View.SetTable(SyntheticTable(100));
  // Clear drops the table and resets the current picture to -1.
  View.Clear();
  EXPECT_EQ(View.Count(), 0);
  EXPECT_EQ(View.Current(), -1);
}

}  // namespace
