/*
 * Tests how the status line and window caption are put together from a picture's number, count or
 * estimate, type, key flag, time, stream time and orientation, and how the compare line reads for
 * a pair of pictures. Parts of the status line are joined with "  |  ", and a part whose value is
 * missing is left out rather than shown blank.
 */
#include "FrameStatus.h"

#include <gtest/gtest.h>

#include <QString>

using namespace framebrowser;

namespace {

// An exact count of 0 or more wins over the estimate. The estimate is used only when the count is
// -1 and is marked with ~. A number of -1 shows as ?.
TEST(FrameStatusTest, CountsTheExactNumberOrMarksTheEstimate) {
  struct {
    const char* Name;
    int64_t Number, Count, Estimate;
    const char* Text;
  } const cases[] = {
      {"exact count", 2, 50, 49, "Frame 2 of 50"},
      {"estimate only", 2, -1, 49, "Frame 2 of ~49"},
      {"exact count of none", 0, 0, 3, "Frame 0 of 0"},
      {"neither", 7, -1, 0, "Frame 7"},
      {"unknown number", -1, 50, 0, "Frame ? of 50"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FrameCountText(c.Number, c.Count, c.Estimate), c.Text) << c.Name;
}

// PTS is in microseconds, and the time base only decides how many decimals one tick needs. For
// example, 1/1000 gives 3, 1/12800 and 1/90000 give 5, 1001/30000 gives 2, and 1/1 gives none.
// Digits are cut, not rounded: 33366667 µs shows 33.36, and 11 µs at five decimals shows 00001. A
// negative time gets a leading sign. A missing PTS or a zero time base gives empty text.
TEST(FrameStatusTest, TellsTheTimeToTheStreamsOwnPrecision) {
  struct {
    const char* Name;
    int64_t PTS;
    AVRational TimeBase;
    const char* Text;
  } const cases[] = {
      {"MP4 at 1/12800", 80000, {1, 12800}, "00:00:00.08000"},
      {"MPEG-TS at 1/90000", 40000, {1, 90000}, "00:00:00.04000"},
      {"one tick of 1/90000 shows", 11, {1, 90000}, "00:00:00.00001"},
      {"Matroska at 1/1000", 3723004000, {1, 1000}, "01:02:03.004"},
      {"NTSC frame ticks", 33366667, {1001, 30000}, "00:00:33.36"},
      {"whole seconds", 7000000, {1, 1}, "00:00:07"},
      {"finer than a microsecond", 1, {1, 1000000000}, "00:00:00.000001000"},
      {"before the start", -80000, {1, 12800}, "-00:00:00.08000"},
      {"hundreds of hours", int64_t(400) * 3600 * 1000000, {1, 1000}, "400:00:00.000"},
      {"missing time", AV_NOPTS_VALUE, {1, 1000}, ""},
      {"no time base", 5, {0, 1}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StreamTimeText(c.PTS, c.TimeBase), c.Text) << c.Name;
  // Decimals stop at nine, even for a base finer than a nanosecond.
  EXPECT_EQ(TimeBaseDecimals({1, 1000000000}), 9);
  EXPECT_EQ(TimeBaseDecimals({1, 2000000000}), 9) << "at most nine decimals";
}

// The type letter and " key frame" share one part. With AV_NOPTS_VALUE the time part disappears,
// and ~ marks the estimate.
TEST(FrameStatusTest, TheStatusLineJoinsNumberTypeKeyMarkAndTime) {
  TFrameStatus status;
  status.Number = 12;
  status.Count = 50;
  status.PictureType = AV_PICTURE_TYPE_I;
  status.IsKeyFrame = true;
  status.PTS = 480000;
  status.TimeBase = {1, 12800};
  EXPECT_EQ(FrameStatusText(status), "Frame 12 of 50  |  I  key frame  |  00:00:00.48000");
  status.Number = 13;
  status.Count = -1;
  status.Estimate = 50;
  status.PictureType = AV_PICTURE_TYPE_B;
  status.IsKeyFrame = false;
  status.PTS = AV_NOPTS_VALUE;
  EXPECT_EQ(FrameStatusText(status), "Frame 13 of ~50  |  B");
}

TEST(FrameStatusTest, TheCaptionNamesTheOpenFile) {
  EXPECT_EQ(WindowCaption("Demo", "/media/clips/a b.mp4"), "a b.mp4 - Demo");
  EXPECT_EQ(WindowCaption("Demo", "plain.mkv"), "plain.mkv - Demo");
  EXPECT_EQ(WindowCaption("Demo", ""), "Demo");
}

// Unlike StreamTimeText, the ticks here are in the stream's own time base and always printed with
// six decimals, rounded half away from zero. For example, 132000/90000 = 1.4666667, which gives
// 1.466667, and 0.0000005 gives 0.000001. A day of ticks still prints all six decimals.
TEST(FrameStatusTest, TheStreamsOwnTimeIsToldAsTheToolsPrintIt) {
  struct {
    const char* Name;
    int64_t Ticks;
    AVRational TimeBase;
    const char* Text;
  } const cases[] = {
      {"a transport stream's first picture", 132000, {1, 90000}, "pts_time 1.466667"},
      {"milliseconds", 40, {1, 1000}, "pts_time 0.040000"},
      {"1000 s in", 90000000, {1, 90000}, "pts_time 1000.000000"},
      {"before zero", -3600, {1, 90000}, "pts_time -0.040000"},
      {"rounded half away from zero", 1, {1, 2000000}, "pts_time 0.000001"},
      {"a day of 1/90000 ticks keeps its digits", 7776000000, {1, 90000}, "pts_time 86400.000000"},
      {"no time", AV_NOPTS_VALUE, {1, 90000}, ""},
      {"no time base", 100, {0, 1}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PtsTimeText(c.Ticks, c.TimeBase), c.Text) << c.Name;

  TFrameStatus status;
  status.Number = 0;
  status.Count = 50;
  status.PictureType = AV_PICTURE_TYPE_I;
  status.IsKeyFrame = true;
  status.PTS = 0;
  status.OriginalPTS = 132000;
  status.TimeBase = {1, 90000};
  EXPECT_EQ(FrameStatusText(status), "Frame 0 of 50  |  I  key frame  |  00:00:00.00000")
      << "only when chosen";
  // The stream time part is added only when ShowStreamTime is set. A missing original PTS then
  // reads "none" instead of vanishing.
  status.ShowStreamTime = true;
  EXPECT_EQ(FrameStatusText(status),
            "Frame 0 of 50  |  I  key frame  |  00:00:00.00000  |  pts_time 1.466667");
  status.OriginalPTS = AV_NOPTS_VALUE;
  EXPECT_TRUE(QString::fromStdString(FrameStatusText(status)).endsWith("|  pts_time none"));
}

// A turned picture says how it is turned and whether it is shown so, last on the line.
TEST(FrameStatusTest, TellsHowATurnedPictureIsShown) {
  const struct {
    kiv::TOrientation Orientation;
    bool Upright;
    const char* Text;
  } cases[] = {
      {{0, false}, true, ""},
      {{90, false}, true, "turned 90\u00b0 (upright)"},
      {{270, false}, false, "turned 270\u00b0 (as stored)"},
      {{0, true}, true, "mirrored (upright)"},
      {{180, true}, false, "mirrored, turned 180\u00b0 (as stored)"},
  };
  // Each orientation is checked twice: alone, and as the last part of a status line that has
  // nothing else but a number. An upright picture adds no part, so the line has one fewer
  // separator.
  for (const auto& c : cases) {
    EXPECT_EQ(OrientationText(c.Orientation, c.Upright), c.Text) << c.Text;
    TFrameStatus status;
    status.Number = 3;
    status.Orientation = c.Orientation;
    status.ShowUpright = c.Upright;
    const QString line = QString::fromStdString(FrameStatusText(status));
    EXPECT_TRUE(line.endsWith(QString::fromUtf8(c.Text))) << line.toStdString();
    EXPECT_EQ(line.count('|'), c.Orientation.IsUpright() ? 1 : 2) << line.toStdString();
  }
}

// The cases list the status fields in order: A's number, count and estimate, B's number, whether B
// has a picture, the offset, the pair's figures and a trailing note. PSNR is shown with one
// decimal (23.449 gives 23.4), IdenticalPsnr is shown as inf, and the changed box prints as size
// then position. A positive offset carries +. A pair whose Compared flag is false gets no verdict
// part.
TEST(FrameStatusTest, TheCompareLineTellsBothNumbersTheOffsetAndTheFigures) {
  kiv::TPairFigures boxed;
  boxed.Compared = true;
  boxed.Identical = false;
  boxed.PsnrY = 23.449;
  boxed.PsnrU = 31.0;
  boxed.PsnrV = kiv::IdenticalPsnr;
  boxed.Changed = {40, 30, 120, 80};
  kiv::TPairFigures identical;
  identical.Compared = true;
  kiv::TPairFigures scaled = identical;
  scaled.BScaled = true;
  kiv::TPairFigures failed;  // both sides have pictures but they could not be compared
  struct {
    const char* Name;
    TCompareStatus Status;
    const char* Text;
  } const cases[] = {
      {"differs",
       {101, 150, 0, 96, true, -5, boxed, ""},
       "A 101 of 150 \u00b7 B 96 (offset -5) \u00b7 differs: PSNR Y 23.4 U 31.0 V inf dB, box "
       "120x80 at 40,30"},
      {"identical, estimate",
       {5, -1, 149, 8, true, 3, identical, ""},
       "A 5 of ~149 \u00b7 B 8 (offset +3) \u00b7 identical"},
      {"B scaled",
       {5, 150, 0, 5, true, 0, scaled, ""},
       "A 5 of 150 \u00b7 B 5 (offset 0) \u00b7 identical, B scaled"},
      {"B before its start",
       {3, 150, 0, -2, false, -5, {}, ""},
       "A 3 of 150 \u00b7 B -2 (offset -5) \u00b7 B has no picture"},
      {"not compared", {7, 150, 0, 7, true, 0, failed, ""}, "A 7 of 150 \u00b7 B 7 (offset 0)"},
      {"B alone",
       {5, 150, 0, 5, true, 0, identical, "B alone"},
       "A 5 of 150 \u00b7 B 5 (offset 0) \u00b7 identical \u00b7 B alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareStatusText(c.Status), c.Text) << c.Name;
}

}  // namespace
