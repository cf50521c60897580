// Which file format a saved picture takes, and the name Save suggests for it. Free of widgets so
// that tests can call them.
#pragma once

#include <cstdint>
#include <string>

namespace framebrowser {

enum class TPictureFormat { None, PNG, BMP, JPEG };

// The format a file name's extension stands for (.png, .bmp, .jpg, .jpeg in any letter case);
// None for any other extension or none.
TPictureFormat PictureFormatOfName(const std::string& AFileName);

// The extension a format is written with, without the dot ("png"); empty for None.
std::string PictureExtension(TPictureFormat AFormat);

// What Save writes for a name chosen with a filter of AFilterFormat: the name's own extension
// decides; a name without one gets the filter's format and extension. A name with any other
// extension is refused: Format is None and Error says why.
struct TSaveChoice {
  TPictureFormat Format = TPictureFormat::None;
  std::string FileName;
  std::string Error;
};
TSaveChoice ChooseSaveFormat(const std::string& AFileName, TPictureFormat AFilterFormat);

// The name Save suggests for picture ANumber of the opened file AOpenedFile:
// "clip_f000123.png" (the base name without folder and extension, the number with at least
// six digits); the base name alone while the number is not known.
std::string SuggestedPictureName(const std::string& AOpenedFile, int64_t ANumber,
                                 TPictureFormat AFormat);

// The name Save suggests for the compare view of A's picture ANumber against AFileB shown as
// AView ("diff"): "clip_f000101_vs_encode_diff.png".
std::string SuggestedComparisonName(const std::string& AFileA, int64_t ANumber,
                                    const std::string& AFileB, const std::string& AView,
                                    TPictureFormat AFormat);

}  // namespace framebrowser
