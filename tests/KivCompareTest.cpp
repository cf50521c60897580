// Comparing two files picture by picture: the plane arithmetic on planes made by hand, the
// pair stepping in lockstep, the figures of pairs, the scan for the next or previous differing
// picture and its cancelling, and the offset search, on clips made from one lossless clip
// (scripts/make-test-media: compare_*.mkv).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KivComparer.h"
#include "KivDifferenceScan.h"
#include "KivPlaneCompare.h"
#include "TestSupport.h"

using namespace kiv;
using kivtest::MediaFile;

namespace {

// ---- The plane arithmetic -------------------------------------------------------------------

// A picture of planes filled with one value, rows padded past the width with other bytes, so
// that a comparison reading the padding shows.
class TTestPicture {
 public:
  // Builds three planes: plane 0 at full size, planes 1 and 2 shrunk by the shifts with the size
  // rounded up. Each sample is set to 100 and each row is followed by 16 bytes of APad. With 15 x
  // 7 and shifts of 1, the chroma planes come out 8 x 4.
  TTestPicture(int AWidth, int AHeight, int ABitDepth, int AShiftX, int AShiftY, uint8_t APad)
      : FBitDepth(ABitDepth) {
    FView.Width = AWidth;
    FView.Height = AHeight;
    FView.PlaneCount = 3;
    // Samples above 8 bits take two bytes each, so the stride and Set both double the byte offset
    // of a sample.
    const int bytes = ABitDepth > 8 ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
      TPlaneView& plane = FView.Planes[i];
      plane.ShiftX = i ? AShiftX : 0;
      plane.ShiftY = i ? AShiftY : 0;
      // Rounds up, so an odd edge still gets a chroma sample: (15 + 2 - 1) >> 1 = 8, not 7.
      plane.Width = (AWidth + (1 << plane.ShiftX) - 1) >> plane.ShiftX;
      plane.Height = (AHeight + (1 << plane.ShiftY) - 1) >> plane.ShiftY;
      plane.BitDepth = ABitDepth;
      // The 16 bytes past each row are never set by Set. They keep APad, so two pictures built
      // with different pads differ only outside the samples.
      plane.Stride = plane.Width * bytes + 16;
      FPlanes[i].assign(size_t(plane.Stride) * plane.Height, APad);
      for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x) Set(i, x, y, 100);
      // Data points into FPlanes, so a view from View() is only usable while this picture lives.
      plane.Data = FPlanes[i].data();
    }
  }
  // Finds the row at Y * Stride of that plane, then writes two bytes at 2 * X above 8 bits, or one
  // byte at X otherwise. At 8 bits a value above 255 is cut to its low byte by the cast.
  void Set(int APlane, int X, int Y, int AValue) {
    uint8_t* at = FPlanes[APlane].data() + Y * FView.Planes[APlane].Stride;
    if (FBitDepth > 8) {
      const uint16_t value = uint16_t(AValue);
      std::memcpy(at + 2 * X, &value, 2);
    } else {
      at[X] = uint8_t(AValue);
    }
  }
  const TPictureView& View() const { return FView; }

 private:
  int FBitDepth;
  std::vector<uint8_t> FPlanes[3];
  TPictureView FView;
};

struct TSampleChange {
  int Plane, X, Y, Value;  // the fill value is 100
};

struct TArithmeticCase {
  const char* Name;
  int Width, Height, BitDepth, ShiftX, ShiftY;
  std::vector<TSampleChange> Changes;  // made to B
  double PsnrY, PsnrU, PsnrV;
  TChangedArea Changed;
};

// IdenticalPsnr is the figure expected for a plane with no differing sample. A case that changes
// nothing in a plane expects it there.
const double Inf = IdenticalPsnr;
// The PSNR of one sample off by ADelta among ASamples at a peak of APeak.
double OneOff(int ADelta, int ASamples, double APeak) {
  // The mean squared error is ADelta² / ASamples. For 10 off among the 128 samples of a 16 x 8
  // plane at peak 255 that is 0.78125, and 10·log10(65025 / 0.78125) ≈ 49.2.
  return 10 * std::log10(APeak * APeak / (double(ADelta) * ADelta / ASamples));
}

// Changed is left, top, width, height in luma samples. Two luma changes at (2,6) and (12,1) span
// 2..12 by 1..6, giving {2, 1, 11, 6}, and their squared deltas sum to 100 + 1 = 101 over 128. The
// chroma sample (3,2) at shift 1 covers luma 6..7 by 4..5, giving {6, 4, 2, 2}. On a 15 x 7
// picture, sample (7,3) covers 14..15 by 6..7, clipped to one luma sample at (14,6).
const TArithmeticCase ArithmeticCases[] = {
    {"identical_8bit", 16, 8, 8, 1, 1, {}, Inf, Inf, Inf, {}},
    {"one_luma_sample_8bit",
     16,
     8,
     8,
     1,
     1,
     {{0, 5, 3, 110}},
     OneOff(10, 128, 255),
     Inf,
     Inf,
     {5, 3, 1, 1}},
    {"two_luma_samples_span_the_box",
     16,
     8,
     8,
     1,
     1,
     {{0, 2, 6, 90}, {0, 12, 1, 101}},
     10 * std::log10(255.0 * 255 / (101.0 / 128)),
     Inf,
     Inf,
     {2, 1, 11, 6}},
    {"one_luma_sample_10bit",
     16,
     8,
     10,
     1,
     1,
     {{0, 0, 0, 130}},
     OneOff(30, 128, 1023),
     Inf,
     Inf,
     {0, 0, 1, 1}},
    {"chroma_sample_covers_its_block",
     16,
     8,
     8,
     1,
     1,
     {{2, 3, 2, 104}},
     Inf,
     Inf,
     OneOff(4, 32, 255),
     {6, 4, 2, 2}},
    {"chroma_block_clipped_at_an_odd_edge",
     15,
     7,
     8,
     1,
     1,
     {{1, 7, 3, 99}},
     Inf,
     OneOff(1, 32, 255),
     Inf,
     {14, 6, 1, 1}},
    {"chroma_444", 16, 8, 8, 0, 0, {{1, 9, 7, 0}}, Inf, OneOff(100, 128, 255), Inf, {9, 7, 1, 1}},
    {"sixteen_bits_full_range",
     4,
     2,
     16,
     0,
     0,
     {{0, 3, 1, 65535}},
     OneOff(65535 - 100, 8, 65535),
     Inf,
     Inf,
     {3, 1, 1, 1}},
};

// Runs FiguresOfPlanesMadeByHand once for each entry of ArithmeticCases.
class PlaneArithmeticTest : public ::testing::TestWithParam<TArithmeticCase> {};

TEST_P(PlaneArithmeticTest, FiguresOfPlanesMadeByHand) {
  const TArithmeticCase& c = GetParam();
  // Different padding on each side: only the samples count.
  TTestPicture a(c.Width, c.Height, c.BitDepth, c.ShiftX, c.ShiftY, 0x11);
  TTestPicture b(c.Width, c.Height, c.BitDepth, c.ShiftX, c.ShiftY, 0xEE);
  for (const TSampleChange& change : c.Changes)
    b.Set(change.Plane, change.X, change.Y, change.Value);

  // Both pictures have the same shape, so Compared must hold and BScaled must not.
  const TPairFigures figures = ComparePictures(a.View(), b.View());
  EXPECT_TRUE(figures.Compared);
  // Identical and PicturesIdentical must agree with each other and with whether the case changed
  // any sample.
  EXPECT_EQ(figures.Identical, c.Changes.empty());
  EXPECT_EQ(PicturesIdentical(a.View(), b.View()), c.Changes.empty());
  // These are exact: the expected figures are computed with the same formula, and IdenticalPsnr
  // for unchanged planes.
  EXPECT_DOUBLE_EQ(figures.PsnrY, c.PsnrY);
  EXPECT_DOUBLE_EQ(figures.PsnrU, c.PsnrU);
  EXPECT_DOUBLE_EQ(figures.PsnrV, c.PsnrV);
  EXPECT_EQ(figures.Changed, c.Changed);
  EXPECT_FALSE(figures.BScaled);

  // A copy compares as the original.
  const TPictureCopy copy(b.View());
  // The copy's own planes must hold the same samples as B's view, whatever padding the copy has.
  EXPECT_TRUE(PicturesIdentical(copy.View(), b.View()));
}

// Each case's Name becomes the name of its test instance.
INSTANTIATE_TEST_SUITE_P(Cases, PlaneArithmeticTest, ::testing::ValuesIn(ArithmeticCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(PlaneArithmetic, PlanesOfAnotherShapeAreRefused) {
  // wider differs only in width (18 against 16), and deeper only in bit depth (10 against 8).
  TTestPicture a(16, 8, 8, 1, 1, 0), wider(18, 8, 8, 1, 1, 0), deeper(16, 8, 10, 1, 1, 0);
  // A shape mismatch is an error thrown as std::invalid_argument, not a figure, for whole pictures
  // and single planes alike.
  EXPECT_THROW(ComparePictures(a.View(), wider.View()), std::invalid_argument);
  EXPECT_THROW(PlanesIdentical(a.View().Planes[0], deeper.View().Planes[0]), std::invalid_argument);
}

// ---- Pairs of files -------------------------------------------------------------------------

// The clips: B differs from A on pictures 100-102 only, by a box at 40,30 of 32 x 24; the late
// B's picture m is A's m + 5 (offset -5); the big B is A at twice the size.
constexpr const char* ClipA = "compare_a.mkv";
constexpr const char* ClipBox = "compare_box.mkv";
constexpr const char* ClipLate = "compare_late.mkv";
constexpr const char* ClipBig = "compare_big.mkv";
// The late B lacks the first five pictures of A, so it has 150 - 5 = 145.
constexpr int64_t Pictures = 150, LatePictures = 145;
// The box of the clips' note, in the left, top, width, height order of TChangedArea.
const TChangedArea Box{40, 30, 32, 24};

// A comparer with A fixed to compare_a.mkv. Each test opens the B it needs through Open.
class CompareFiles : public ::testing::Test {
 protected:
  // Loads the library, opens both files and sets the offset. Tests go on only when all three
  // succeed.
  void Open(const char* AClipB, int64_t AOffset = 0) {
    ASSERT_TRUE(FComparer.LoadAVLib("")) << FComparer.LastErrMsg();
    ASSERT_TRUE(FComparer.Open(MediaFile(ClipA), MediaFile(AClipB))) << FComparer.LastErrMsg();
    ASSERT_TRUE(FComparer.SetOffset(AOffset)) << FComparer.LastErrMsg();
  }
  // The state says where each side is, and the decoders are there.
  void ExpectAt(int64_t ANumberA, bool AHasB, const std::string& AWhere) {
    // B's side is always A's number plus the offset. With offset -5 and A at 4, B is at -1 and has
    // no picture.
    const TCompareState& state = FComparer.State();
    EXPECT_EQ(state.A, (TComparedSide{ANumberA, true})) << AWhere;
    EXPECT_EQ(state.B, (TComparedSide{ANumberA + FComparer.Offset(), AHasB})) << AWhere;
    EXPECT_EQ(FComparer.A().FrameNumber(), ANumberA) << AWhere;
    // The B decoder's position is checked only when B has a picture at the offset number.
    if (AHasB) {
      EXPECT_EQ(FComparer.B().FrameNumber(), ANumberA + FComparer.Offset()) << AWhere;
    }
  }
  TKivComparer FComparer;
};

struct TStep {
  const char* Name;
  std::function<bool(TKivComparer&)> Call;
  bool Succeeds;
  int64_t A;              // A's picture after the call
  bool HasB;              // whether B has a picture for it
  bool KeyFrame = false;  // A lands on a key frame
};

bool Forward(TKivComparer& C) { return C.StepForward(); }
bool Back(TKivComparer& C) { return C.StepBack(); }
bool NextKey(TKivComparer& C) { return C.NextKeyFrame(); }
bool PreviousKey(TKivComparer& C) { return C.PreviousKeyFrame(); }
// Captures N by value, so each step in a table keeps its own target.
std::function<bool(TKivComparer&)> GoTo(int64_t N) {
  return [N](TKivComparer& C) { return C.GoTo(N); };
}
std::function<bool(TKivComparer&)> Offset(int64_t K) {
  return [K](TKivComparer& C) { return C.SetOffset(K); };
}

// Every kind of call on B starting 5 pictures later, matched at offset -5, so that B is
// missing before A's picture 5; at the ends and across the edge of B's pictures. Every pair
// shown with a picture on both sides must be identical: B really is at the picture it says.
TEST_F(CompareFiles, EveryCallMovesBothSidesInLockstep) {
  // The late B matched at -5 pairs A's picture m with B's m - 5, so B has a picture only for A's 5
  // to 149.
  Open(ClipLate, -5);
  // A call that fails leaves both sides where they were. GoTo(150) fails with A still at 149.
  // Offset(0) at 149 asks B for 149, past its last picture 144. Offset(5) at A's 144 asks B for
  // 149, also past it. Key frames are expected at 25 and 50.
  const TStep steps[] = {
      {"open", GoTo(0), true, 0, false},
      {"back at the first picture", Back, false, 0, false},
      {"forward before B starts", Forward, true, 1, false},
      {"go to the last before B", GoTo(4), true, 4, false},
      {"forward onto B's first", Forward, true, 5, true},
      {"back off B's first", Back, true, 4, false},
      {"next key frame", NextKey, true, 25, true, true},
      {"next key frame again", NextKey, true, 50, true, true},
      {"forward", Forward, true, 51, true},
      {"previous key frame", PreviousKey, true, 50, true, true},
      {"previous key frame again", PreviousKey, true, 25, true, true},
      {"back across a key frame", Back, true, 24, true},
      {"go to", GoTo(97), true, 97, true},
      {"go to the last", GoTo(Pictures - 1), true, Pictures - 1, true},
      {"forward at the last", Forward, false, Pictures - 1, true},
      {"go past the last", GoTo(Pictures), false, Pictures - 1, true},
      {"offset past B's end", Offset(0), true, Pictures - 1, false},
      {"back, still past B's end", Back, true, Pictures - 2, false},
      {"go to B's last at offset 0", GoTo(LatePictures - 1), true, LatePictures - 1, true},
      {"offset back", Offset(-5), true, LatePictures - 1, true},
      {"offset +5 from B's last", Offset(5), true, LatePictures - 1, false},
  };
  // Every step is checked for position and figures even when its call is expected to fail.
  for (const TStep& step : steps) {
    EXPECT_EQ(step.Call(FComparer), step.Succeeds) << step.Name << ": " << FComparer.LastErrMsg();
    ExpectAt(step.A, step.HasB, step.Name);
    if (step.KeyFrame) {
      EXPECT_TRUE(FComparer.A().FrameInfo().IsKeyFrame) << step.Name;
    }
    const TPairFigures figures = FComparer.Figures();
    EXPECT_EQ(figures.Compared, step.HasB) << step.Name;
    // Only at -5 do both sides show the same source picture. At offset 0, B's m is A's m + 5,
    // which differs.
    if (step.HasB && FComparer.Offset() == -5) {
      EXPECT_TRUE(figures.Identical) << step.Name;
    }
  }
}

TEST_F(CompareFiles, FiguresOfIdenticalAndBoxedPairs) {
  Open(ClipBox);
  // Takes the pictures on each side of the boxed run 100 to 102, both ends of the file, and the
  // run itself.
  for (const int64_t n : {int64_t(0), int64_t(99), int64_t(100), int64_t(101), int64_t(102),
                          int64_t(103), Pictures - 1}) {
    ASSERT_TRUE(FComparer.GoTo(n)) << FComparer.LastErrMsg();
    const TPairFigures figures = FComparer.Figures();
    const bool boxed = n >= 100 && n <= 102;
    EXPECT_TRUE(figures.Compared) << n;
    EXPECT_FALSE(figures.BScaled) << n;
    EXPECT_EQ(figures.Identical, !boxed) << n;
    // An identical pair reports an empty changed area, and a boxed one reports exactly the box.
    EXPECT_EQ(figures.Changed, boxed ? Box : TChangedArea{}) << n;
    if (boxed) {
      // A red box over a test pattern: far from identical, far from unrelated.
      EXPECT_GT(figures.PsnrY, 15) << n;
      EXPECT_LT(figures.PsnrY, 35) << n;
      EXPECT_LT(figures.PsnrV, 35) << n;
    } else {
      EXPECT_EQ(figures.PsnrY, IdenticalPsnr) << n;
      EXPECT_EQ(figures.PsnrU, IdenticalPsnr) << n;
      EXPECT_EQ(figures.PsnrV, IdenticalPsnr) << n;
    }
  }
}

// compare_big.mkv is A at twice the size. B is brought to A's size before the figures, and BScaled
// says so.
TEST_F(CompareFiles, BOfAnotherSizeIsScaledToA) {
  Open(ClipBig);
  ASSERT_TRUE(FComparer.GoTo(40)) << FComparer.LastErrMsg();
  const TPairFigures figures = FComparer.Figures();
  EXPECT_TRUE(figures.Compared);
  EXPECT_TRUE(figures.BScaled);
  // Twice the size and back: close to A, and the box covers A's picture only.
  EXPECT_GT(figures.PsnrY, 25);
  // The changed area must stay within 160 x 120, the size this test takes A's picture to have.
  EXPECT_LE(figures.Changed.Left + figures.Changed.Width, 160);
  EXPECT_LE(figures.Changed.Top + figures.Changed.Height, 120);
}

// Files a side cannot show: the reason names the side, and the file for one without pictures.
struct TUnopenableCase {
  const char* A;
  const char* B;
  const char* Error;
};

// A file that does not exist, and an audio-only file, tried on each side. Error is the prefix the
// message must start with.
const TUnopenableCase UnopenableCases[] = {
    {ClipA, "no_such_file.mkv", "B: "},
    {"no_such_file.mkv", ClipA, "A: "},
    {ClipA, "audio.mp3", "B: "},
    {"audio.mp3", ClipA, "A: "},
};

// rfind(prefix, 0) == 0 means the message starts with the side's prefix.
TEST_F(CompareFiles, OpeningAFileASideCannotShowFailsWithTheSide) {
  ASSERT_TRUE(FComparer.LoadAVLib("")) << FComparer.LastErrMsg();
  for (const TUnopenableCase& c : UnopenableCases) {
    EXPECT_FALSE(FComparer.Open(MediaFile(c.A), MediaFile(c.B))) << c.A << " " << c.B;
    EXPECT_EQ(FComparer.LastErrMsg().rfind(c.Error, 0), 0u) << FComparer.LastErrMsg();
    // For the audio file as B, the message must also name the file and say it has no video stream.
    if (std::string(c.B) == "audio.mp3") {
      EXPECT_NE(FComparer.LastErrMsg().find("audio.mp3: no video stream"), std::string::npos)
          << FComparer.LastErrMsg();
    }
    // After a failed open, the comparer must refuse to move.
    EXPECT_FALSE(FComparer.StepForward());
  }
}

// A comparer over the caller's own decoder: the caller moves A, B follows; B's offset and
// edges behave as with a comparer of its own, and closing leaves the caller's A as it was.
TEST(BorrowedA, BFollowsTheCallersDecoderAndClosingLeavesItOpen) {
  TKivDecoder a;
  ASSERT_TRUE(a.LoadAVLib("")) << a.LastErrMsg();
  // The comparer is built over decoder a, so the comparer loads no A file of its own.
  TKivComparer comparer(a);
  ASSERT_TRUE(comparer.LoadAVLib("")) << comparer.LastErrMsg();
  // Before A has a file, B cannot be opened, and Follow has nothing to follow.
  EXPECT_FALSE(comparer.OpenB(MediaFile(ClipBox))) << "A has no file yet";
  EXPECT_FALSE(comparer.Follow());

  ASSERT_TRUE(a.LoadFile(MediaFile(ClipA)));
  ASSERT_TRUE(a.DecodeFrame(101));
  EXPECT_FALSE(comparer.OpenB(MediaFile("audio.mp3")));
  EXPECT_EQ(comparer.LastErrMsg().rfind("B: ", 0), 0u) << comparer.LastErrMsg();
  EXPECT_NE(comparer.LastErrMsg().find("no video stream"), std::string::npos);
  // No offset is set here, so B follows at 0: A's 101 against the late B's 101.
  ASSERT_TRUE(comparer.OpenB(MediaFile(ClipLate))) << comparer.LastErrMsg();
  EXPECT_EQ(comparer.FileA(), MediaFile(ClipA));
  EXPECT_EQ(comparer.State().B, (TComparedSide{101, true}));
  EXPECT_FALSE(comparer.Figures().Identical) << "the late B's 101 is A's 106";

  // Each move changes A through the caller's decoder. SetOffset and then Follow must bring B to
  // A's number plus the offset.
  struct {
    const char* Name;
    std::function<bool()> MoveA;
    int64_t Offset, A;
    bool HasB;
  } const moves[] = {
      {"step", [&] { return a.Decode(); }, -5, 102, true},
      {"step back", [&] { return a.DecodePreviousFrame(); }, -5, 101, true},
      {"key frame", [&] { return a.DecodeNextKeyFrame(); }, -5, 125, true},
      {"go to before B starts", [&] { return a.DecodeFrame(3); }, -5, 3, false},
      {"go to B's first", [&] { return a.DecodeFrame(5); }, -5, 5, true},
      {"go to the last, past B's end", [&] { return a.DecodeFrame(Pictures - 1); }, 0, Pictures - 1,
       false},
  };
  // Every move with a picture on B uses offset -5, so its pair must be identical. The last move
  // asks offset 0 at A's 149, past B's 144.
  for (const auto& move : moves) {
    ASSERT_TRUE(move.MoveA()) << move.Name << ": " << a.LastErrMsg();
    ASSERT_TRUE(comparer.SetOffset(move.Offset)) << move.Name;
    ASSERT_TRUE(comparer.Follow()) << move.Name << ": " << comparer.LastErrMsg();
    EXPECT_EQ(comparer.State().A, (TComparedSide{move.A, true})) << move.Name;
    EXPECT_EQ(comparer.State().B, (TComparedSide{move.A + move.Offset, move.HasB})) << move.Name;
    const TPairFigures figures = comparer.Figures();
    EXPECT_EQ(figures.Compared, move.HasB) << move.Name;
    if (move.HasB) {
      EXPECT_TRUE(figures.Identical) << move.Name;
      EXPECT_EQ(comparer.B().FrameNumber(), move.A + move.Offset) << move.Name;
    }
  }

  // Close drops B only. The caller's decoder keeps its file and its picture 149, and a new B can
  // be opened over it.
  comparer.Close();
  EXPECT_FALSE(comparer.Follow());
  EXPECT_NE(a.FileHandle(), nullptr) << "the caller's A stays open";
  EXPECT_EQ(a.FrameNumber(), Pictures - 1);
  ASSERT_TRUE(comparer.OpenB(MediaFile(ClipBox))) << comparer.LastErrMsg();
  ASSERT_TRUE(a.DecodeFrame(100));
  // With A at 100 and the boxed B at offset 0, Follow must yield the box as the changed area.
  ASSERT_TRUE(comparer.Follow());
  EXPECT_EQ(comparer.Figures().Changed, Box);
}

struct TMatchCase {
  const char* Name;
  const char* ClipB;
  int64_t Offset, At, Expected;
};

// The late B is found at -5 whether the search starts from offset 0 or 3, and also near A's start
// at picture 6, where -5 maps to B's picture 1.
const TMatchCase MatchCases[] = {
    {"late_b_from_offset_0", ClipLate, 0, 50, -5},
    {"late_b_from_offset_3", ClipLate, 3, 50, -5},
    {"late_b_near_a_start", ClipLate, 0, 6, -5},
    {"same_pictures_from_offset_4", ClipBox, 4, 20, 0},
    // On the boxed pictures no offset is identical: the best PSNR of Y is the right one.
    {"boxed_pictures_by_best_psnr", ClipBox, 2, 100, 0},
};

// Gives the parameterised cases the Open and ExpectAt of CompareFiles.
class MatchOffsetTest : public CompareFiles, public ::testing::WithParamInterface<TMatchCase> {};

TEST_P(MatchOffsetTest, FindsTheOffsetAndLeavesThePair) {
  const TMatchCase& c = GetParam();
  Open(c.ClipB, c.Offset);
  ASSERT_TRUE(FComparer.GoTo(c.At)) << FComparer.LastErrMsg();
  const TCompareState before = FComparer.State();
  // Starts at 99, which no case expects, so a call that succeeds without setting found shows.
  int64_t found = 99;
  ASSERT_TRUE(FComparer.MatchOffset(10, found)) << FComparer.LastErrMsg();
  EXPECT_EQ(found, c.Expected);
  // MatchOffset only reports the offset it finds. The offset and both sides' pictures must be as
  // they were before the call.
  EXPECT_EQ(FComparer.Offset(), c.Offset);
  EXPECT_EQ(FComparer.State().A, before.A);
  EXPECT_EQ(FComparer.State().B, before.B);
  ExpectAt(c.At, before.B.HasPicture, c.Name);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchOffsetTest, ::testing::ValuesIn(MatchCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- The scan for differing pictures ---------------------------------------------------------

struct TScanCase {
  const char* Name;
  const char* ClipB;
  int64_t Offset, From;
  TScanDirection Direction;
  double PsnrYBelow;
  TScanOutcome Outcome;
  int64_t Number;
  int64_t ToScan;
};

// Short names that keep each ScanCases entry on one line.
constexpr auto F = TScanDirection::Forward, B = TScanDirection::Backward;
constexpr auto Found = TScanOutcome::Found, NoneFound = TScanOutcome::NoneFound;

// Scanning starts after From: forward from 60 covers 61 to 149, so 150 - 61 = 89 pictures, and
// From -1 covers all 150. Backward from 149 covers 0 to 148. PsnrYBelow of Inf, the identical
// figure, makes any difference count. With 30 the box is found, and with 10 it is not.
const TScanCase ScanCases[] = {
    {"forward_from_the_start", ClipBox, 0, -1, F, Inf, Found, 100, Pictures},
    {"forward_from_before_the_box", ClipBox, 0, 60, F, Inf, Found, 100, Pictures - 61},
    {"forward_inside_the_box", ClipBox, 0, 100, F, Inf, Found, 101, Pictures - 101},
    {"forward_after_the_box", ClipBox, 0, 102, F, Inf, NoneFound, -1, Pictures - 103},
    {"forward_at_the_end", ClipBox, 0, Pictures - 1, F, Inf, NoneFound, -1, 0},
    {"backward_from_the_end", ClipBox, 0, Pictures - 1, B, Inf, Found, 102, Pictures - 1},
    {"backward_from_after_the_box", ClipBox, 0, 120, B, Inf, Found, 102, 120},
    {"backward_inside_the_box", ClipBox, 0, 102, B, Inf, Found, 101, 102},
    {"backward_before_the_box", ClipBox, 0, 100, B, Inf, NoneFound, -1, 100},
    {"backward_at_the_start", ClipBox, 0, 0, B, Inf, NoneFound, -1, 0},
    {"psnr_threshold_above_the_box", ClipBox, 0, -1, F, 30, Found, 100, Pictures},
    {"psnr_threshold_below_the_box", ClipBox, 0, -1, F, 10, NoneFound, -1, Pictures},
    // Only the pictures both have: A's 5 to 149 against B's 0 to 144.
    {"late_b_matched", ClipLate, -5, -1, F, Inf, NoneFound, -1, LatePictures},
    {"late_b_unmatched", ClipLate, 0, -1, F, Inf, Found, 0, LatePictures},
    {"late_b_matched_backward", ClipLate, -5, Pictures - 1, B, Inf, NoneFound, -1,
     LatePictures - 1},
    {"big_b_scaled_is_close", ClipBig, 0, -1, F, 20, NoneFound, -1, Pictures},
};

// Loads the library through a decoder of its own before each case. The scan objects here are given
// no library call.
class DifferenceScanTest : public ::testing::TestWithParam<TScanCase> {
 protected:
  void SetUp() override {
    TKivDecoder loader;
    ASSERT_TRUE(loader.LoadAVLib("")) << loader.LastErrMsg();
  }
};

TEST_P(DifferenceScanTest, FindsTheFirstDifferingPicture) {
  const TScanCase& c = GetParam();
  TKivDifferenceScan scan;
  TScanRequest request;
  request.FileA = MediaFile(ClipA);
  request.FileB = MediaFile(c.ClipB);
  request.Offset = c.Offset;
  request.From = c.From;
  request.Direction = c.Direction;
  request.PsnrYBelow = c.PsnrYBelow;
  // Start returns at once. Wait blocks until the scan ends and gives its result, after which
  // Running is false.
  scan.Start(request);
  const TScanResult result = scan.Wait();
  EXPECT_FALSE(scan.Running());
  ASSERT_EQ(result.Outcome, c.Outcome) << result.Error;
  EXPECT_EQ(result.Number, c.Number);
  // ToScan is the count given by the case. The progress figure for pictures scanned must match the
  // result's.
  EXPECT_EQ(scan.Progress().ToScan, c.ToScan);
  EXPECT_EQ(scan.Progress().Scanned, result.Scanned);
  EXPECT_EQ(result.PicturesA, Pictures);
  EXPECT_EQ(result.PicturesB, c.ClipB == ClipLate ? LatePictures : Pictures);
  // When nothing is found, every picture to scan has been scanned.
  if (c.Outcome == NoneFound) {
    EXPECT_EQ(result.Scanned, c.ToScan);
  }
  if (c.Outcome == Found) {
    // A found pair carries its figures. Against the boxed B, the changed area must be exactly the
    // box.
    EXPECT_FALSE(result.Figures.Identical);
    if (c.ClipB == ClipBox) {
      EXPECT_EQ(result.Figures.Changed, Box);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DifferenceScanTest, ::testing::ValuesIn(ScanCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The 250-picture clip against itself has many pictures to scan and no differing one, so a scan
// runs long enough to be cancelled.
TScanRequest LongScan() {
  // The long clip against itself: 250 pictures to scan, nothing to find.
  TScanRequest request;
  request.FileA = request.FileB = MediaFile("long_group.mkv");
  return request;
}

TEST_F(DifferenceScanTest, CancelStopsAScanMidway) {
  TKivDifferenceScan scan;
  scan.Start(LongScan());
  // Waits for at least three scanned pictures, unless the scan ends first.
  while (scan.Progress().Scanned < 3 && scan.Running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  scan.Cancel();
  // After Cancel, Result reports Cancelled with the pictures scanned so far: at least 3 and fewer
  // than ToScan.
  const TScanResult result = scan.Result();
  EXPECT_FALSE(scan.Running());
  EXPECT_EQ(result.Outcome, TScanOutcome::Cancelled) << result.Error;
  EXPECT_GE(result.Scanned, 3);
  EXPECT_LT(result.Scanned, scan.Progress().ToScan);
}

TEST_F(DifferenceScanTest, CancelBeforeTheFilesAreOpenAndStartAgain) {
  // Cancels right after Start, before the scan can have opened both files.
  TKivDifferenceScan scan;
  scan.Start(LongScan());
  scan.Cancel();
  EXPECT_EQ(scan.Result().Outcome, TScanOutcome::Cancelled);
  // The same object scans again, to the end.
  TScanRequest request;
  request.FileA = MediaFile(ClipA);
  request.FileB = MediaFile(ClipBox);
  // The same object takes a new request with default direction and From. It must find the box at
  // 100.
  scan.Start(request);
  EXPECT_EQ(scan.Wait().Number, 100);
}

// The scan is destroyed while running, with no Cancel or Wait. The test holds if the destructor
// returns.
TEST_F(DifferenceScanTest, DestroyingARunningScanStopsIt) {
  auto scan = std::make_unique<TKivDifferenceScan>();
  scan->Start(LongScan());
  while (scan->Progress().Scanned < 1 && scan->Running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  scan.reset();
}

TEST_F(DifferenceScanTest, AFileASideCannotShowFailsTheScan) {
  // Each unopenable pair fails the scan with the side's prefix in Error. PicturesA stays -1 even
  // when only B is at fault.
  for (const TUnopenableCase& c : UnopenableCases) {
    TKivDifferenceScan scan;
    TScanRequest request;
    request.FileA = MediaFile(c.A);
    request.FileB = MediaFile(c.B);
    scan.Start(request);
    const TScanResult result = scan.Wait();
    EXPECT_EQ(result.Outcome, TScanOutcome::Failed) << c.A << " " << c.B;
    EXPECT_EQ(result.Error.rfind(c.Error, 0), 0u) << result.Error;
    EXPECT_EQ(result.PicturesA, -1);
  }
}

}  // namespace
