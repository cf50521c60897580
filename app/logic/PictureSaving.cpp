/*
 * Decides a saved picture's format from its file name and builds the names Save proposes.
 * ExtensionOf and BaseName both look only past the last '/', and both treat a dot at the very
 * start of a name as part of the name. ChooseSaveFormat lets an existing extension decide, and
 * falls back to the dialog filter only when there is none. The suggested names are built from
 * BaseName plus a picture-number suffix, with the extension added once at the end by
 * WithExtension.
 */
#include "PictureSaving.h"

#include <algorithm>
#include <cctype>

#include "KivStrings.h"

namespace framebrowser {

namespace {

// The extension of a file name, lower case and without the dot; empty without one (a leading
// dot, as in ".png", names a hidden file, not an extension).
std::string ExtensionOf(const std::string& AFileName) {
  const size_t slash = AFileName.find_last_of('/');
  const std::string name = AFileName.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

}  // namespace

TPictureFormat PictureFormatOfName(const std::string& AFileName) {
  const std::string extension = ExtensionOf(AFileName);
  if (extension == "png") return TPictureFormat::PNG;
  if (extension == "bmp") return TPictureFormat::BMP;
  if (extension == "jpg" || extension == "jpeg") return TPictureFormat::JPEG;
  return TPictureFormat::None;
}

std::string PictureExtension(TPictureFormat AFormat) {
  switch (AFormat) {
    case TPictureFormat::PNG:
      return "png";
    case TPictureFormat::BMP:
      return "bmp";
    case TPictureFormat::JPEG:
      return "jpg";
    default:
      return {};
  }
}

TSaveChoice ChooseSaveFormat(const std::string& AFileName, TPictureFormat AFilterFormat) {
  const std::string extension = ExtensionOf(AFileName);
  // A name without an extension takes the filter's format, or PNG without a filter. For example,
  // "shot" with the JPEG filter becomes "shot.jpg".
  if (extension.empty()) {
    const TPictureFormat format =
        AFilterFormat == TPictureFormat::None ? TPictureFormat::PNG : AFilterFormat;
    return {format, AFileName + "." + PictureExtension(format), {}};
  }
  if (const TPictureFormat format = PictureFormatOfName(AFileName); format != TPictureFormat::None)
    return {format, AFileName, {}};
  // For "x.gif", the name is returned unchanged with Format None, and the error names "gif".
  return {TPictureFormat::None, AFileName,
          kiv::Format("cannot save as .%s: a picture is saved as .png, .bmp, .jpg or .jpeg",
                      extension.c_str())};
}

namespace {

// The file's name without its folder and extension.
std::string BaseName(const std::string& AFile) {
  const size_t slash = AFile.find_last_of('/');
  std::string base = AFile.substr(slash == std::string::npos ? 0 : slash + 1);
  // The check dot > 0 keeps a name such as ".hidden" whole instead of cutting it down to nothing.
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0)
    base.resize(dot);
  return base;
}

std::string WithExtension(const std::string& AName, TPictureFormat AFormat) {
  const std::string extension = PictureExtension(AFormat);
  return extension.empty() ? AName : AName + "." + extension;
}

}  // namespace

std::string SuggestedPictureName(const std::string& AOpenedFile, int64_t ANumber,
                                 TPictureFormat AFormat) {
  std::string base = BaseName(AOpenedFile);
  // A precision of 6 pads with zeros without cutting longer numbers: 123 gives "_f000123" and
  // 1234567 gives "_f1234567". A negative number adds no suffix.
  if (ANumber >= 0) base += kiv::Format("_f%.6lld", static_cast<long long>(ANumber));
  return WithExtension(base, AFormat);
}

std::string SuggestedComparisonName(const std::string& AFileA, int64_t ANumber,
                                    const std::string& AFileB, const std::string& AView,
                                    TPictureFormat AFormat) {
  // None leaves the extension off here, so it appears only once, at the end. For example,
  // "/v/clip.mp4" with 101, "encode.mkv", "diff" and PNG gives "clip_f000101_vs_encode_diff.png".
  const std::string a = SuggestedPictureName(AFileA, ANumber, TPictureFormat::None);
  return WithExtension(a + "_vs_" + BaseName(AFileB) + "_" + AView, AFormat);
}

}  // namespace framebrowser
