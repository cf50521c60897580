/*
 * Checks how a typed file name and the chosen save filter settle the picture format and final
 * name, and how suggested names are built from the media file and the picture number.
 */
#include "PictureSaving.h"

#include <gtest/gtest.h>

using namespace framebrowser;

namespace {

TEST(PictureSavingTest, TheNamesExtensionDecidesTheFilterOnlyWithoutOne) {
  using F = TPictureFormat;
  // An extension in the name wins over the filter, in any letter case. Without one, the filter's
  // extension is appended (.jpg for JPEG), and no filter means PNG. A dot in a folder name is not
  // an extension.
  struct {
    const char* Name;
    TPictureFormat Filter;
    TPictureFormat Format;
    const char* FileName;
  } const cases[] = {
      {"/a/shot.png", F::JPEG, F::PNG, "/a/shot.png"},
      {"/a/shot.PNG", F::BMP, F::PNG, "/a/shot.PNG"},
      {"/a/shot.bmp", F::PNG, F::BMP, "/a/shot.bmp"},
      {"/a/shot.jpeg", F::PNG, F::JPEG, "/a/shot.jpeg"},
      {"/a/shot.JPG", F::PNG, F::JPEG, "/a/shot.JPG"},
      {"/a/shot", F::BMP, F::BMP, "/a/shot.bmp"},
      {"/a/shot", F::JPEG, F::JPEG, "/a/shot.jpg"},
      {"/a/shot", F::None, F::PNG, "/a/shot.png"},
      {"/a.b/shot", F::PNG, F::PNG, "/a.b/shot.png"},
  };
  for (const auto& c : cases) {
    const TSaveChoice choice = ChooseSaveFormat(c.Name, c.Filter);
    EXPECT_EQ(choice.Format, c.Format) << c.Name;
    EXPECT_EQ(choice.FileName, c.FileName) << c.Name;
    EXPECT_EQ(choice.Error, "") << c.Name;
  }
  // An unsupported extension is refused with Format None and a message listing the accepted ones.
  const TSaveChoice refused = ChooseSaveFormat("/a/shot.gif", F::PNG);
  EXPECT_EQ(refused.Format, F::None);
  EXPECT_EQ(refused.Error, "cannot save as .gif: a picture is saved as .png, .bmp, .jpg or .jpeg");
}

TEST(PictureSavingTest, TheSuggestedNameCarriesThePictureNumber) {
  using F = TPictureFormat;
  // The number is zero-padded to six digits, and wider numbers are kept whole. -1 leaves it out,
  // and only the last extension of the media name is dropped ("clip.v2").
  EXPECT_EQ(SuggestedPictureName("/media/clip.mp4", 123, F::PNG), "clip_f000123.png");
  EXPECT_EQ(SuggestedPictureName("clip.v2.mkv", 0, F::BMP), "clip.v2_f000000.bmp");
  EXPECT_EQ(SuggestedPictureName("long.ts", 1234567, F::JPEG), "long_f1234567.jpg");
  EXPECT_EQ(SuggestedPictureName("clip.mp4", -1, F::PNG), "clip.png") << "number not known";
  EXPECT_EQ(SuggestedPictureName("", -1, F::None), "");
  // A comparison name joins A's base name and number, "_vs_", B's base name and the mode tag.
  EXPECT_EQ(SuggestedComparisonName("/media/clip.mp4", 101, "/out/clip.x265.mkv", "diff", F::PNG),
            "clip_f000101_vs_clip.x265_diff.png");
  EXPECT_EQ(SuggestedComparisonName("a.mkv", 7, "b", "side", F::JPEG), "a_f000007_vs_b_side.jpg");
}

}  // namespace
