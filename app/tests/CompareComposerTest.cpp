/*
 * Tests the functions behind the compare view. ComposeCompare turns two sides and a view into one
 * picture. PlaceComposed fits that picture into a display area as one or two parts, and
 * ComposedPointAt, SplitAt and SplitColumn map positions in the area back onto the picture. Other
 * tests cover the amplified difference scale, the views that M and T lead to, and the mode names
 * used on the command line. Table-driven tests loop over their cases and tag every failure with
 * the case name, so one run reports every broken case.
 */
#include "CompareComposer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QSet>

using namespace framebrowser;

namespace {

constexpr QRgb Red = 0xffff0000, Blue = 0xff0000ff, Gray = 0xff646464, Black = 0xff000000;

// RGB32 makes pixel() return opaque values that compare directly with the QRgb constants above.
QImage Filled(int AWidth, int AHeight, QRgb AColor) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(AColor);
  return image;
}

struct TPixel {
  int X, Y;
  QRgb Color;
};

// One row of the compose table: the two sides, the view, the expected size of the result and a few
// sample pixels, which are the only pixels checked.
struct TComposeCase {
  const char* Name;
  TCompareSide A, B;
  TCompareView View;
  QSize Size;
  std::vector<TPixel> Pixels;
};

// Split and Shown default to the middle and to both sides, so most cases name only the mode.
TCompareView View(TCompareMode AMode, double ASplit = 0.5,
                  TCompareShown AShown = TCompareShown::Both) {
  TCompareView view;
  view.Mode = AMode;
  view.Split = ASplit;
  view.Shown = AShown;
  return view;
}

// A gray picture with two pixels changed in B: one by a single level, one by 40 levels.
QImage GrayWith(int ASmall, int ALarge) {
  QImage image = Filled(8, 4, Gray);
  image.setPixel(3, 2, qRgb(100 + ASmall, 100, 100));
  image.setPixel(5, 1, qRgb(100, 100 + ALarge, 100));
  return image;
}

TEST(CompareComposerTest, ComposesEachModeAtThePicturesOwnSize) {
  const TCompareSide red{Filled(8, 4, Red), {}}, blue{Filled(8, 4, Blue), {}};
  TCompareView boxed = View(TCompareMode::Difference);
  // The box covers columns 3 to 5 and rows 1 to 2. Its case expects the outline colour at (2,0)
  // and (6,3), one pixel outside its corners, while the changed pixels inside keep their amplified
  // colours.
  boxed.Box = QRect(3, 1, 3, 2);
  // Worked numbers: two 8 x 4 pictures side by side make 16 x 4 with B from column 8. A 4 x 2 B is
  // first scaled to A's 8 x 4. A wipe at 0.25 of 8 columns gives A columns 0 and 1 and B from
  // column 2. In the difference, a one-level change shows as 40 and a 40-level change saturates at
  // 255.
  const TComposeCase cases[] = {
      {"side by side: A left, B right",
       red,
       blue,
       View(TCompareMode::SideBySide),
       {16, 4},
       {{0, 0, Red}, {7, 3, Red}, {8, 0, Blue}, {15, 3, Blue}}},
      {"side by side with a small B scaled to A",
       red,
       {Filled(4, 2, Blue), {}},
       View(TCompareMode::SideBySide),
       {16, 4},
       {{7, 0, Red}, {8, 0, Blue}, {15, 3, Blue}}},
      {"wipe at a quarter",
       red,
       blue,
       View(TCompareMode::Wipe, 0.25),
       {8, 4},
       {{0, 0, Red}, {1, 3, Red}, {2, 0, Blue}, {7, 3, Blue}}},
      {"wipe at the left edge: all B",
       red,
       blue,
       View(TCompareMode::Wipe, 0),
       {8, 4},
       {{0, 0, Blue}, {7, 3, Blue}}},
      {"wipe at the right edge: all A",
       red,
       blue,
       View(TCompareMode::Wipe, 1),
       {8, 4},
       {{0, 0, Red}, {7, 3, Red}}},
      {"difference: amplified, black where equal",
       {Filled(8, 4, Gray), {}},
       {GrayWith(1, 40), {}},
       View(TCompareMode::Difference),
       {8, 4},
       {{0, 0, Black}, {3, 2, qRgb(40, 0, 0)}, {5, 1, qRgb(0, 255, 0)}, {7, 3, Black}}},
      {"difference with the box outlined around it",
       {Filled(8, 4, Gray), {}},
       {GrayWith(1, 40), {}},
       boxed,
       {8, 4},
       {{2, 0, 0xfff0e442},
        {6, 3, 0xfff0e442},
        {3, 2, qRgb(40, 0, 0)},
        {5, 1, qRgb(0, 255, 0)},
        {0, 0, Black}}},
      {"A alone",
       red,
       blue,
       View(TCompareMode::Wipe, 0.5, TCompareShown::AOnly),
       {8, 4},
       {{0, 0, Red}, {7, 3, Red}}},
      {"B alone",
       red,
       blue,
       View(TCompareMode::SideBySide, 0.5, TCompareShown::BOnly),
       {8, 4},
       {{0, 0, Blue}, {7, 3, Blue}}},
  };
  for (const TComposeCase& c : cases) {
    const QImage composed = ComposeCompare(c.A, c.B, c.View);
    EXPECT_EQ(composed.size(), c.Size) << c.Name;
    // Only the sampled pixels are compared, so a case pins borders and changed pixels without
    // spelling out whole images.
    for (const TPixel& pixel : c.Pixels)
      EXPECT_EQ(composed.pixel(pixel.X, pixel.Y), pixel.Color)
          << c.Name << " at " << pixel.X << "," << pixel.Y;
  }
}

// A side without a picture is an empty area of A's size with its text in it; the
// difference of such a pair is that area too, and without any picture there is nothing.
TEST(CompareComposerTest, ASideWithoutAPictureIsAnAreaWithItsText) {
  const TCompareSide a{Filled(160, 120, Red), {}};
  const TCompareSide none{{}, "B has no picture 160"};
  for (const TCompareMode mode :
       {TCompareMode::SideBySide, TCompareMode::Wipe, TCompareMode::Difference}) {
    // A split of 0 makes the wipe all B, so in every mode the 160 columns from left on are B's
    // side alone.
    const QImage composed = ComposeCompare(a, none, View(mode, 0));
    SCOPED_TRACE(CompareModeName(mode));
    ASSERT_FALSE(composed.isNull());
    // Side by side puts B in the right half, starting at A's width of 160; the wipe and the
    // difference start at column 0.
    const int left = mode == TCompareMode::SideBySide ? 160 : 0;
    EXPECT_EQ(composed.pixel(left, 0), QColor(48, 48, 48).rgb()) << "the empty area";
    QSet<QRgb> colours;
    for (int y = 0; y < 120; ++y)
      for (int x = left; x < left + 160; ++x) colours.insert(composed.pixel(x, y));
    // More than one colour in B's area shows that text was drawn over the flat (48,48,48) fill.
    EXPECT_GT(colours.size(), 1) << "the text is drawn";
    EXPECT_FALSE(colours.contains(Red)) << "no part of A on B's side";
  }
  const QImage onlyB = ComposeCompare({{}, "A has no picture 3"}, {Filled(6, 4, Blue), {}},
                                      View(TCompareMode::SideBySide));
  // With A missing, B's 6 x 4 sets the size of each half, giving 12 x 4 with B starting at column
  // 6.
  EXPECT_EQ(onlyB.size(), QSize(12, 4)) << "B's size when A has none";
  EXPECT_EQ(onlyB.pixel(6, 0), Blue);
  // With neither side having a picture there is nothing to compose, and the result is null.
  EXPECT_TRUE(ComposeCompare({{}, "A"}, {{}, "B"}, View(TCompareMode::Wipe)).isNull());
}

TEST(CompareComposerTest, AmplifiedDifferenceShowsTheSmallest) {
  const struct {
    int Difference, Shown;
  } cases[] = {{0, 0}, {1, 40}, {2, 48}, {27, 248}, {28, 255}, {255, 255}};
  for (const auto& c : cases) EXPECT_EQ(AmplifiedDifference(c.Difference), c.Shown) << c.Difference;
}

TEST(CompareComposerTest, SideBySideFitsEachSideIntoItsHalf) {
  const TCompareView side = View(TCompareMode::SideBySide);
  // Wider than tall: each side fills its half's width, the two meet in the middle.
  const std::vector<TComposedPart> parts = PlaceComposed({320, 120}, side, {160, 120}, {340, 304});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Source, QRect(0, 0, 160, 120));
  EXPECT_EQ(parts[1].Source, QRect(160, 0, 160, 120));
  EXPECT_EQ(parts[0].Target, QRect(0, 88, 170, 128));
  EXPECT_EQ(parts[1].Target, QRect(170, 88, 170, 128));
  // Taller than wide: each side is centred in its half.
  const std::vector<TComposedPart> tall = PlaceComposed({320, 120}, side, {160, 120}, {800, 200});
  ASSERT_EQ(tall.size(), 2u);
  EXPECT_EQ(tall[0].Target, QRect(67, 0, 266, 200));
  EXPECT_EQ(tall[1].Target, QRect(467, 0, 266, 200));
  // A non-square shape: the display shape, not the composed picture's.
  const std::vector<TComposedPart> wide = PlaceComposed({1440, 576}, side, {768, 576}, {768, 288});
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].Target, QRect(0, 0, 384, 288)) << "a 720-wide shape would leave margins";

  // Every other view: the whole fitted into the whole area.
  for (const TCompareView view : {View(TCompareMode::Wipe), View(TCompareMode::Difference),
                                  View(TCompareMode::SideBySide, 0.5, TCompareShown::BOnly)}) {
    const std::vector<TComposedPart> whole =
        PlaceComposed({160, 120}, view, {160, 120}, {340, 304});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].Source, QRect(0, 0, 160, 120));
    // Fitting 160 x 120 into 340 x 304 is limited by width; the height of about 255 is expected as
    // 256, centred 24 from the top.
    EXPECT_EQ(whole[0].Target, QRect(0, 24, 340, 256));
  }
  // An empty composed size yields no parts.
  EXPECT_TRUE(PlaceComposed({}, side, {160, 120}, {340, 304}).empty());
}

TEST(CompareComposerTest, PointsOfTheAreaMapToTheComposedPicture) {
  // Each part maps a source rectangle of the composed picture onto a target rectangle of the area.
  const std::vector<TComposedPart> parts = {{QRect(0, 0, 160, 120), QRect(0, 50, 170, 128)},
                                            {QRect(160, 0, 160, 120), QRect(170, 50, 170, 128)}};
  // The point (85,114) lies in the left target: 85 / 170 x 160 = 80 and (114 - 50) / 128 x 120 =
  // 60.
  const QPointF left = ComposedPointAt({85, 114}, parts);
  EXPECT_NEAR(left.x(), 80, 0.5);
  EXPECT_NEAR(left.y(), 60, 0.5);
  const QPointF right = ComposedPointAt({170, 50}, parts);
  EXPECT_EQ(right, QPointF(160, 0)) << "the right half is B's, from column 160 on";
  // A point outside every target still maps to a point; the test expects (80,60), the centre of
  // the first part's source.
  EXPECT_EQ(ComposedPointAt({5, 5}, parts), QPointF(80, 60)) << "beside the parts";

  const QRect target(20, 0, 200, 150);
  // Within a target running from x 20 to 220, the split is (x - 20) / 200, clamped to 0 and 1: 70
  // gives 0.25, 0 clamps to 0 and 400 clamps to 1.
  const struct { double X, Split; } splits[] = {{20, 0}, {120, 0.5}, {70, 0.25}, {0, 0}, {400, 1}};
  for (const auto& c : splits) EXPECT_DOUBLE_EQ(SplitAt(c.X, target), c.Split) << c.X;
  EXPECT_EQ(SplitColumn(0.25, 160), 40);
  // The split is clamped, so 2 over 160 columns gives 160, not 320.
  EXPECT_EQ(SplitColumn(2, 160), 160);
}

TEST(CompareComposerTest, KeysCycleTheModesAndFlickBetweenTheSides) {
  using M = TCompareMode;
  using S = TCompareShown;
  // M cycles side by side, wipe, difference and back, keeping the split; with one side alone, M
  // first returns to both sides in the same mode. T goes from both sides to A alone, then
  // alternates between A and B.
  const struct {
    const char* Name;
    TCompareView Before, AfterM, AfterT;
  } cases[] = {
      {"side by side", View(M::SideBySide), View(M::Wipe), View(M::SideBySide, 0.5, S::AOnly)},
      {"wipe", View(M::Wipe, 0.3), View(M::Difference, 0.3), View(M::Wipe, 0.3, S::AOnly)},
      {"difference", View(M::Difference), View(M::SideBySide), View(M::Difference, 0.5, S::AOnly)},
      {"A alone in the wipe", View(M::Wipe, 0.3, S::AOnly), View(M::Wipe, 0.3),
       View(M::Wipe, 0.3, S::BOnly)},
      {"B alone", View(M::Difference, 0.5, S::BOnly), View(M::Difference),
       View(M::Difference, 0.5, S::AOnly)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithNextMode(c.Before), c.AfterM) << c.Name;
    EXPECT_EQ(WithOtherSideAlone(c.Before), c.AfterT) << c.Name;
  }
  EXPECT_EQ(CompareViewTitle(View(M::Wipe)), "Wipe");
  EXPECT_EQ(CompareViewTitle(View(M::Wipe, 0.5, S::BOnly)), "B alone");
}

TEST(CompareComposerTest, ModesByTheirCommandLineNames) {
  for (const TCompareMode mode :
       {TCompareMode::SideBySide, TCompareMode::Wipe, TCompareMode::Difference})
    EXPECT_EQ(CompareModeNamed(CompareModeName(mode)), mode) << CompareModeName(mode);
  EXPECT_EQ(CompareModeName(TCompareMode::Difference), "diff");
  // Names must match exactly, so a different case, another spelling, a trailing space and the
  // empty string are each rejected.
  for (const char* other : {"", "Side", "difference", "side "})
    EXPECT_EQ(CompareModeNamed(other), std::nullopt) << other;
}

}  // namespace
