// Turned pictures: the display matrix read as a turn and a mirroring, the turn applied to
// planes and bitmaps, and on clips the ffmpeg tool turns, the very picture the tool shows.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KivDecode.h"
#include "KivOrientation.h"
#include "TestSupport.h"

using namespace kiv;
using kivtest::MediaFile;

namespace {

constexpr int32_t One = 1 << 16;  // 1.0 in the matrix's 16.16 entries

// A display matrix with the 2x2 part a b / c d.
std::vector<int32_t> Matrix(int32_t a, int32_t b, int32_t c, int32_t d) {
  return {a, b, 0, c, d, 0, 0, 0, 1 << 30};
}

TEST(OrientationTest, ReadsEveryTurnAndMirroringOfTheMatrix) {
  const struct {
    std::vector<int32_t> matrix;
    TOrientation expected;
  } cases[] = {
      {Matrix(One, 0, 0, One), {0, false}},
      {Matrix(0, One, -One, 0), {90, false}},
      {Matrix(-One, 0, 0, -One), {180, false}},
      {Matrix(0, -One, One, 0), {270, false}},
      {Matrix(-One, 0, 0, One), {0, true}},
      {Matrix(0, -One, -One, 0), {90, true}},
      {Matrix(One, 0, 0, -One), {180, true}},
      {Matrix(0, One, One, 0), {270, true}},
      // Scaled as a matrix may be; a turn off the quarter turns by half a degree.
      {Matrix(2 * One, 0, 0, -2 * One), {180, true}},
      {Matrix(65533, 571, -571, 65533), {0, false}},
      // Neither a quarter turn nor a matrix at all: left as stored.
      {Matrix(46341, 46341, -46341, 46341), {0, false}},
      {Matrix(0, 0, 0, 0), {0, false}},
  };
  for (const auto& c : cases) {
    const TOrientation got = OrientationFromMatrix(c.matrix.data());
    EXPECT_EQ(got, c.expected) << c.matrix[0] << " " << c.matrix[1] << " " << c.matrix[3] << " "
                               << c.matrix[4] << ": got " << got.Rotation
                               << (got.Mirrored ? " mirrored" : "");
  }
  EXPECT_TRUE(OrientationFromMatrix(nullptr).IsUpright());
}

// A 3 x 2 plane turned every way: each turn puts the corner pixels where they belong.
TEST(OrientationTest, TurnsAPlaneEveryWay) {
  // a b c
  // d e f
  const uint8_t plane[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  const struct {
    TOrientation orientation;
    std::string upright;  // rows, top first
  } cases[] = {
      {{0, false}, "abc|def"},    {{90, false}, "da|eb|fc"}, {{180, false}, "fed|cba"},
      {{270, false}, "cf|be|ad"}, {{0, true}, "cba|fed"},    {{90, true}, "fc|eb|da"},
      {{180, true}, "def|abc"},   {{270, true}, "ad|be|cf"},
  };
  for (const auto& c : cases) {
    int width = 0, height = 0;
    UprightSize(c.orientation, 3, 2, width, height);
    std::vector<uint8_t> upright(size_t(width * height));
    TurnPlane(c.orientation, plane, 3, 3, 2, 1, upright.data(), width);
    std::string rows;
    for (int y = 0; y < height; ++y) {
      if (y) rows += '|';
      rows.append(reinterpret_cast<const char*>(&upright[size_t(y * width)]), size_t(width));
    }
    EXPECT_EQ(rows, c.upright) << c.orientation.Rotation
                               << (c.orientation.Mirrored ? " mirrored" : "");
  }
}

// A bitmap keeps its rows bottom up, padded: turned, each of its pixels lands where the same
// turn of its rows as a plane puts it, at every depth.
TEST(OrientationTest, TurnsABitmapAsItsRowsRead) {
  for (const TPixelFormat format : {pf8bit, pf16bit, pf24bit, pf32bit}) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(5, 3);
    const int pixelBytes = bitmap.BitsPerPixel() / 8;
    std::vector<uint8_t> rows;  // the pixels top row first, unpadded
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < 5 * pixelBytes; ++i) {
        bitmap.ScanLine(y)[i] = uint8_t(y * 40 + i + 1);
        rows.push_back(uint8_t(y * 40 + i + 1));
      }
    for (const TOrientation orientation : {TOrientation{90, false}, TOrientation{270, true}}) {
      TBitmap turned;
      TurnBitmap(orientation, bitmap, turned);
      ASSERT_EQ(turned.Width(), 3);
      ASSERT_EQ(turned.Height(), 5);
      EXPECT_EQ(turned.PixelFormat(), format);
      std::vector<uint8_t> expected(size_t(3 * 5 * pixelBytes));
      TurnPlane(orientation, rows.data(), 5 * pixelBytes, 5, 3, pixelBytes, expected.data(),
                3 * pixelBytes);
      for (int y = 0; y < 5; ++y)
        EXPECT_EQ(std::vector<uint8_t>(turned.ScanLine(y), turned.ScanLine(y) + 3 * pixelBytes),
                  std::vector<uint8_t>(expected.begin() + y * 3 * pixelBytes,
                                       expected.begin() + (y + 1) * 3 * pixelBytes))
            << "format " << format << ", row " << y;
    }
  }
}

std::vector<uint8_t> ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TTurnedClip {
  const char* name;
  TOrientation picture;  // what FrameInfo and the upright bitmap follow
  bool onTheStream;      // the stream carries the matrix (else each picture does)
};

class TurnedClipTest : public ::testing::TestWithParam<TTurnedClip> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg();
    ASSERT_TRUE(Decoder.LoadFile(MediaFile(GetParam().name))) << Decoder.LastErrMsg();
    ASSERT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
  }
  TKivDecoder Decoder;
};

// The picture turned as FrameInfo says is, byte for byte, the luma of the tool's upright
// picture; the stream information and the file report tell the stream's turn.
TEST_P(TurnedClipTest, IsTurnedAsTheToolTurnsIt) {
  const TTurnedClip& clip = GetParam();
  const TFrameInfo& info = Decoder.FrameInfo();
  EXPECT_EQ(info.Orientation, clip.picture);
  std::vector<uint8_t> tool = ReadBytes(MediaFile(clip.name) + ".yuv");
  int width = 0, height = 0;
  UprightSize(info.Orientation, info.Width, info.Height, width, height);
  ASSERT_EQ(tool.size(), size_t(width * height * 3 / 2));
  tool.resize(size_t(width * height));  // the luma
  std::vector<uint8_t> upright(tool.size());
  TurnPlane(info.Orientation, info.Picture.data[0], info.Picture.linesize[0], info.Width,
            info.Height, 1, upright.data(), width);
  EXPECT_EQ(upright, tool);

  const TOrientation stream = clip.onTheStream ? clip.picture : TOrientation{};
  EXPECT_EQ(Decoder.GetVideoStreamInfos(-1).Orientation, stream);
  EXPECT_EQ(Decoder.FileInfoText().find("displaymatrix: rotation of") != std::string::npos,
            clip.onTheStream);
}

// The upright bitmap is, pixel for pixel, the tool's own upright picture in RGB; the stored
// bitmap calls keep the stored layout.
TEST_P(TurnedClipTest, GivesTheToolsUprightBitmapBesideTheStoredOne) {
  TBitmap stored, upright;
  upright.SetPixelFormat(pf32bit);
  ASSERT_TRUE(Decoder.CopyToBitmap(stored)) << Decoder.LastErrMsg();
  ASSERT_TRUE(Decoder.CopyToBitmapUpright(upright)) << Decoder.LastErrMsg();
  EXPECT_EQ(stored.Width(), Decoder.FrameInfo().Width);
  const std::vector<uint8_t> tool = ReadBytes(MediaFile(GetParam().name) + ".bgra");
  ASSERT_EQ(tool.size(), size_t(upright.Width() * upright.Height() * 4));
  int differing = 0;  // blue, green and red of each pixel (the alpha byte is not a colour)
  for (int y = 0; y < upright.Height(); ++y)
    for (int x = 0; x < upright.Width(); ++x)
      for (int c = 0; c < 3; ++c)
        differing +=
            upright.ScanLine(y)[x * 4 + c] != tool[size_t((y * upright.Width() + x) * 4 + c)];
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, TurnedClipTest,
    ::testing::Values(TTurnedClip{"turn_base.mp4", {0, false}, false},
                      TTurnedClip{"turn_cw90.mp4", {90, false}, true},
                      TTurnedClip{"turn_cw180.mp4", {180, false}, true},
                      TTurnedClip{"turn_cw270.mp4", {270, false}, true},
                      TTurnedClip{"turn_frames_0_horizontal.mp4", {0, true}, false},
                      TTurnedClip{"turn_frames_90_vertical.mp4", {90, true}, false},
                      TTurnedClip{"turn_frames_0_vertical.mp4", {180, true}, false},
                      TTurnedClip{"turn_frames_90_horizontal.mp4", {270, true}, false}),
    [](const ::testing::TestParamInfo<TTurnedClip>& AInfo) {
      std::string name = AInfo.param.name;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
