// Comparing two pictures' planes: whether they are identical, the PSNR of each plane and the
// bounding box of the samples that differ. Pure arithmetic over memory: no media library is
// called, so it runs on planes made up by hand as well as on decoded pictures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "KivExport.h"

namespace kiv {

// One plane of samples, Stride bytes from row to row. Samples of up to 8 bits take one byte,
// deeper ones two in the machine's byte order.
struct TPlaneView {
  const uint8_t* Data = nullptr;
  ptrdiff_t Stride = 0;
  int Width = 0;  // samples
  int Height = 0;
  int BitDepth = 8;
  // The plane's subsampling against the picture, as powers of two (1, 1 for 4:2:0 chroma).
  int ShiftX = 0;
  int ShiftY = 0;
};

// The planes of a picture: Y, U, V (and alpha) of a planar YUV picture, Y alone for gray.
struct TPictureView {
  std::array<TPlaneView, 4> Planes{};
  int PlaneCount = 0;
  int Width = 0;
  int Height = 0;
};

// The PSNR of a plane identical to its partner.
inline constexpr double IdenticalPsnr = std::numeric_limits<double>::infinity();

// A rectangle of a picture, in pixels of its full-size (luma) plane; empty when Width is 0.
struct TChangedArea {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Empty() const { return Width == 0; }
  bool operator==(const TChangedArea&) const = default;
};

struct TPlaneFigures {
  bool Identical = true;
  double Psnr = IdenticalPsnr;  // dB, over the largest value the bit depth holds
  double MeanSquaredError = 0;
  TChangedArea Changed;  // in the plane's own samples
};

// The figures of a pair of pictures.
struct TPairFigures {
  // False when one side has no picture: then nothing else is meaningful.
  bool Compared = false;
  bool Identical = true;
  // IdenticalPsnr for an identical plane, and for U and V of a gray picture.
  double PsnrY = IdenticalPsnr;
  double PsnrU = IdenticalPsnr;
  double PsnrV = IdenticalPsnr;
  // The pixels of A's picture where any plane differs (a subsampled plane's sample covers its
  // block of pixels).
  TChangedArea Changed;
  // B's picture had another size or pixel format and was converted to A's to be compared.
  bool BScaled = false;
};

// Whether two planes of one shape hold the same samples; stops at the first row that differs.
KIV_API bool PlanesIdentical(const TPlaneView& A, const TPlaneView& B);
// Every figure of two planes of one shape.
KIV_API TPlaneFigures ComparePlanes(const TPlaneView& A, const TPlaneView& B);
// Whether two pictures of one shape are identical in every plane, stopping at the first
// difference.
KIV_API bool PicturesIdentical(const TPictureView& A, const TPictureView& B);
// The figures of two pictures of one shape (Compared is set; BScaled is left to the caller).
KIV_API TPairFigures ComparePictures(const TPictureView& A, const TPictureView& B);
// The PSNR of a mean squared error for samples of ABitDepth bits.
KIV_API double PsnrOf(double AMeanSquaredError, int ABitDepth);

// A picture's planes copied into memory of its own, rows back to back.
class KIV_API TPictureCopy {
 public:
  TPictureCopy() = default;
  explicit TPictureCopy(const TPictureView& AView);
  const TPictureView& View() const { return FView; }

 private:
  std::vector<uint8_t> FBytes;
  TPictureView FView;
};

}  // namespace kiv
