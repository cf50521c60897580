/*
 * Tests the frame browser's pure helpers with gtest: time text, fitting a picture into a box, the
 * slider's range and its mapping between time and position, frame estimates, dialog filter and web
 * address strings, display size for non-square pixels, and the mapping of a click back into the
 * picture. Most tests loop over a table of named cases and stream the name into each expectation,
 * so a failure shows which row broke.
 */
#include "FrameLogic.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace framebrowser;

namespace {

struct PTSCase {
  const char* Name;
  int64_t PTS;
  const char* Text;
};

// PTS values here are microseconds. For example, 3723004000 is 3723 s plus 4000 µs, which gives
// 01:02:03.004. Each part is cut, not rounded, so 1999999 shows .999 and anything under 1000 shows
// .000. Hours do not wrap at a day, so 360000000000 gives 100 hours.
TEST(FormatPTSTest, TruncatesEachPartTowardZero) {
  const PTSCase cases[] = {
      {"zero", 0, "00:00:00.000"},
      {"every part", 3723004000, "01:02:03.004"},
      {"never rounds up", 1999999, "00:00:01.999"},
      {"below a millisecond", 999, "00:00:00.000"},
      {"a day and more", 360000000000, "100:00:00.000"},
      {"negative parts", -1500000, "00:00:-01.-500"},
  };
  for (const PTSCase& c : cases) EXPECT_EQ(FormatPTS(c.PTS), c.Text) << c.Name;
}

struct FitCase {
  const char* Name;
  kiv::TRect Source, Target, Expected;
};

// The source is scaled by the smaller of the two ratios and centred on the other axis. For 640x480
// into 340x304 the scale is 340/640, giving a height of 255 and a margin of 24.5. That margin
// rounds to 24, and 24 is kept at top and bottom, so the box is 24..280. For 100x400 the scale is
// 304/400, giving a width of 76 and a margin of (340-76)/2 = 132. An empty target or source comes
// back unchanged.
TEST(FitRectTest, FillsOneSideAndCentresTheOther) {
  const FitCase cases[] = {
      {"wide picture: margin 24.5 rounds to even 24",
       {0, 0, 640, 480},
       {0, 0, 340, 304},
       {0, 24, 340, 280}},
      {"tall picture fills the height", {0, 0, 100, 400}, {0, 0, 340, 304}, {132, 0, 208, 304}},
      {"same shape fills all", {0, 0, 680, 608}, {0, 0, 340, 304}, {0, 0, 340, 304}},
      {"small picture is scaled up", {0, 0, 32, 18}, {0, 0, 320, 320}, {0, 70, 320, 250}},
      {"target away from the origin", {0, 0, 200, 100}, {10, 20, 110, 120}, {10, 45, 110, 95}},
      {"empty target", {0, 0, 640, 480}, {5, 5, 5, 5}, {5, 5, 5, 5}},
      {"empty source", {0, 0, 0, 0}, {0, 0, 340, 304}, {0, 0, 0, 0}},
  };
  for (const FitCase& c : cases) EXPECT_EQ(FitRect(c.Source, c.Target), c.Expected) << c.Name;
}

struct TrackBarCase {
  const char* Name;
  int Position, Max, Frames;
  TTrackBarSetup Expected;
};

// The fourth field is the position. It keeps its share of the range: 5 of 10 over 250 frames gives
// 125, and 1 of 4 over 10 gives 2.5, which rounds to even 2. The second field is a tenth of the
// new maximum and never below 1 (7 frames give 1). A frame estimate of 0 keeps the old maximum and
// position.
TEST(UpdatedTrackBarTest, FollowsTheFrameEstimate) {
  const TrackBarCase cases[] = {
      {"no estimate keeps the maximum", 100, 250, 0, {250, 25, 12, 100}},
      {"250 frames", 0, 10, 250, {250, 25, 12, 0}},
      {"50 frames", 0, 10, 50, {50, 5, 5, 0}},
      {"7 frames", 0, 10, 7, {7, 1, 2, 0}},
      {"10 frames", 0, 10, 10, {10, 1, 5, 0}},
      {"100 frames", 0, 10, 100, {100, 10, 5, 0}},
      {"the position keeps its share", 5, 10, 250, {250, 25, 12, 125}},
      {"share rounds to even", 1, 4, 10, {10, 1, 5, 2}},
      {"no range gives position 0", 0, 0, 0, {0, 1, 2, 0}},
  };
  for (const TrackBarCase& c : cases)
    EXPECT_EQ(UpdatedTrackBar(c.Position, c.Max, c.Frames), c.Expected) << c.Name;
}

// The position is time times maximum over duration, rounded half to even and capped at the
// maximum. For example, 40000*50/2000000 = 1, 0.5 gives 0 and 1.5 gives 2. The 64-bit case
// multiplies 3600000000000 by 50000, which is far beyond 32 bits. The reverse direction truncates:
// 1*1000000/3 gives 333333. A zero duration or range gives 0.
TEST(SliderTimeTest, PositionsAndTimesConvertBothWays) {
  EXPECT_EQ(SliderPositionOf(40000, 2000000, 50), 1);
  EXPECT_EQ(SliderPositionOf(1000000, 2000000, 50), 25);
  EXPECT_EQ(SliderPositionOf(3000000, 2000000, 50), 50) << "never beyond the maximum";
  EXPECT_EQ(SliderPositionOf(20000, 2000000, 50), 0) << "half a step rounds to even";
  EXPECT_EQ(SliderPositionOf(60000, 2000000, 50), 2) << "one and a half steps round to even";
  // A product that needs 64 bits.
  EXPECT_EQ(SliderPositionOf(INT64_C(3600000000000), INT64_C(7200000000000), 50000), 25000);
  EXPECT_EQ(SliderPositionOf(1000, 0, 50), 0) << "no duration";

  EXPECT_EQ(SliderTargetTime(25, 50, 2000000), 1000000);
  EXPECT_EQ(SliderTargetTime(1, 3, 1000000), 333333);
  EXPECT_EQ(SliderTargetTime(5, 0, 1000000), 0) << "no range";
}

// Duration in microseconds times the rate, rounded half to even. For example, 10 s at 30000/1001
// is 299.7, which gives 300. A zero denominator gives 0.
TEST(EstimateFrameCountTest, RoundsDurationTimesRate) {
  EXPECT_EQ(EstimateFrameCount(2000000, {25, 1}), 50);
  EXPECT_EQ(EstimateFrameCount(10000000, {30000, 1001}), 300);
  EXPECT_EQ(EstimateFrameCount(2500000, {1, 1}), 2) << "2.5 rounds to even";
  EXPECT_EQ(EstimateFrameCount(1500000, {1, 1}), 2) << "1.5 rounds to even";
  EXPECT_EQ(EstimateFrameCount(2000000, {25, 0}), 0) << "no denominator";
}

// Labels and patterns alternate, split on '|'. Semicolons become spaces, a trailing empty pattern
// is dropped, *.* becomes *, trailing blanks of a label are trimmed, and a label that already
// carries its parentheses is not given a second pair.
TEST(QtDialogFilterTest, TurnsPairsIntoQtFilters) {
  EXPECT_EQ(QtDialogFilter("Picture Files|*.BMP;*.GIF;|All Files|*.*"),
            "Picture Files (*.BMP *.GIF);;All Files (*)");
  EXPECT_EQ(QtDialogFilter("Bitmaps (*.bmp)|*.bmp|JPEG Image File |*.jpg;*.jpeg"),
            "Bitmaps (*.bmp);;JPEG Image File (*.jpg *.jpeg)");
}

// The host is lowercased and the query tag joins a prefix to the lowercased name. For the program,
// the extension is dropped and each run of blanks or brackets becomes a single underscore.
TEST(WebAddressTest, QueryNamesTheProgramOrTheBox) {
  EXPECT_EQ(WebSiteUrl("https://Kiv.example.org", "/opt/kiv/Frame [Browser] 2.bin"),
            "https://kiv.example.org/?from=exe_frame_browser_2");
  EXPECT_EQ(WebSiteUrl("https://kiv.example.org", "/usr/bin/framebrowser"),
            "https://kiv.example.org/?from=exe_framebrowser");
  EXPECT_EQ(AboutLinkUrl("https://kiv.example.org", "About KivDecoder"),
            "https://kiv.example.org/?from=qev_about_kivdecoder");
}

TEST(TrimTextTest, RemovesBlanksAndLineBreaksAtBothEnds) {
  EXPECT_EQ(TrimText("\r\n  a\r\nb \r\n"), "a\r\nb");
  EXPECT_EQ(TrimText(" \t\r\n"), "");
}

// The width is multiplied by the sample aspect ratio and the height is kept. For example,
// 720*64/45 = 1024 and 720*8/9 = 640. A ratio with a zero part leaves the stored size. A product
// below one pixel still yields a width of 1.
TEST(FrameLogicTest, DisplayBoundsWidenOrNarrowNonSquarePixels) {
  struct {
    const char* Name;
    int Width, Height;
    AVRational SampleAspect;
    kiv::TRect Bounds;
  } const cases[] = {
      {"16:9 anamorphic PAL", 720, 576, {64, 45}, {0, 0, 1024, 576}},
      {"4:3 PAL", 720, 576, {16, 15}, {0, 0, 768, 576}},
      {"narrow pixels", 720, 480, {8, 9}, {0, 0, 640, 480}},
      {"square pixels", 320, 240, {1, 1}, {0, 0, 320, 240}},
      {"no ratio known", 320, 240, {0, 1}, {0, 0, 320, 240}},
      {"a broken ratio", 320, 240, {1, 0}, {0, 0, 320, 240}},
      {"a tiny ratio keeps a pixel", 2, 2, {1, 1000}, {0, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    const kiv::TRect r = DisplayBounds(c.Width, c.Height, c.SampleAspect);
    EXPECT_EQ(std::vector<int>({r.Left, r.Top, r.Right, r.Bottom}),
              std::vector<int>({c.Bounds.Left, c.Bounds.Top, c.Bounds.Right, c.Bounds.Bottom}))
        << c.Name;
  }
}

// The fitted box is 340x256, so X scales by 720/340 and Y by 576/256 after removing the top 24.
// The middle point (170, 152) maps to (360, 288). A point in the margin is clamped to the
// picture's edge. An empty box maps every click to the picture's centre.
TEST(FrameLogicTest, AClickOnTheFittedPictureNamesThePicturePointUnderIt) {
  // A 720 x 576 picture drawn into (0, 24, 340, 280).
  const kiv::TRect fitted{0, 24, 340, 280};
  struct {
    const char* Name;
    double X, Y;
    TPicturePoint Point;
  } const cases[] = {
      {"top left", 0, 24, {0, 0}},
      {"middle", 170, 152, {360, 288}},
      {"bottom right", 340, 280, {720, 576}},
      {"in the margin above", 170, 10, {360, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PicturePointAt(c.X, c.Y, fitted, 720, 576), c.Point) << c.Name;
  EXPECT_EQ(PicturePointAt(5, 5, {0, 0, 0, 0}, 720, 576), (TPicturePoint{360, 288}))
      << "nothing drawn: the middle";
}

}  // namespace
