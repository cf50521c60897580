/*
 * Compares two planes row by row: identical rows are skipped with a single memcmp, and only rows
 * whose bytes differ are summed sample by sample. Those sums give the mean squared error, the PSNR
 * and the inclusive bounds of the differing samples. The picture functions run the plane functions
 * over each plane, then scale every plane's box up by its subsampling shifts and merge the boxes.
 * Any shape mismatch throws std::invalid_argument before a byte is read. TPictureCopy packs each
 * plane's rows back to back and points its view at the copy.
 */
#include "KivPlaneCompare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

// A depth above 8 bits takes two bytes per sample, so 10-bit and 16-bit samples both count as 2.
int BytesPerSample(const TPlaneView& APlane) { return APlane.BitDepth > 8 ? 2 : 1; }

// Only the Width samples of a row count, so padding up to the stride never makes two planes
// differ.
size_t RowBytes(const TPlaneView& APlane) {
  return size_t(APlane.Width) * size_t(BytesPerSample(APlane));
}

const uint8_t* Row(const TPlaneView& APlane, int ARow) {
  return APlane.Data + ptrdiff_t(ARow) * APlane.Stride;
}

void CheckSameShape(const TPlaneView& A, const TPlaneView& B) {
  if (A.Width != B.Width || A.Height != B.Height || A.BitDepth != B.BitDepth)
    throw std::invalid_argument("ComparePlanes: the planes differ in size or bit depth");
}

void CheckSameShape(const TPictureView& A, const TPictureView& B) {
  if (A.PlaneCount != B.PlaneCount || A.Width != B.Width || A.Height != B.Height)
    throw std::invalid_argument("ComparePictures: the pictures differ in size or planes");
}

// The sum of squared differences of a row, and the first and last sample that differ.
template <typename TSample>
uint64_t RowSquares(const uint8_t* A, const uint8_t* B, int AWidth, int& AFirst, int& ALast) {
  uint64_t sum = 0;
  for (int x = 0; x < AWidth; ++x) {
    TSample a, b;
    // memcpy reads a 16-bit sample at any alignment.
    std::memcpy(&a, A + x * sizeof(TSample), sizeof(TSample));
    std::memcpy(&b, B + x * sizeof(TSample), sizeof(TSample));
    const int64_t d = int64_t(a) - int64_t(b);
    // Even for 16-bit samples d*d fits easily: 65535² is about 4.3e9.
    sum += uint64_t(d * d);
  }
  // A nonzero sum proves some sample differs, so both scans below stop inside the row.
  if (sum == 0) return 0;
  AFirst = 0;
  while (std::memcmp(A + AFirst * sizeof(TSample), B + AFirst * sizeof(TSample), sizeof(TSample)) ==
         0)
    ++AFirst;
  ALast = AWidth - 1;
  while (std::memcmp(A + ALast * sizeof(TSample), B + ALast * sizeof(TSample), sizeof(TSample)) ==
         0)
    --ALast;
  return sum;
}

// A plane's rectangle in pixels of the picture, clipped to it.
TChangedArea ToPicture(const TChangedArea& AArea, const TPlaneView& APlane, int AWidth,
                       int AHeight) {
  if (AArea.Empty()) return {};
  // Example with 4:2:0 chroma in a 9-pixel-wide picture: sample area Left 4, Width 1 maps to
  // pixels 8 to 10, clipped to 9, giving Left 8, Width 1.
  const int left = AArea.Left << APlane.ShiftX, top = AArea.Top << APlane.ShiftY;
  const int right = std::min(AWidth, (AArea.Left + AArea.Width) << APlane.ShiftX);
  const int bottom = std::min(AHeight, (AArea.Top + AArea.Height) << APlane.ShiftY);
  return {left, top, right - left, bottom - top};
}

TChangedArea Union(const TChangedArea& A, const TChangedArea& B) {
  // An empty rectangle adds nothing, so unions may start from an empty area.
  if (A.Empty()) return B;
  if (B.Empty()) return A;
  const int left = std::min(A.Left, B.Left), top = std::min(A.Top, B.Top);
  const int right = std::max(A.Left + A.Width, B.Left + B.Width);
  const int bottom = std::max(A.Top + A.Height, B.Top + B.Height);
  return {left, top, right - left, bottom - top};
}

}  // namespace

double PsnrOf(double AMeanSquaredError, int ABitDepth) {
  // A zero error gives the infinite IdenticalPsnr instead of dividing by zero.
  if (AMeanSquaredError <= 0) return IdenticalPsnr;
  // For 8 bits the peak is 255; an MSE of 1 gives 10·log10(65025), about 48.1 dB.
  const double peak = double((1 << ABitDepth) - 1);
  return 10.0 * std::log10(peak * peak / AMeanSquaredError);
}

bool PlanesIdentical(const TPlaneView& A, const TPlaneView& B) {
  CheckSameShape(A, B);
  const size_t bytes = RowBytes(A);
  for (int y = 0; y < A.Height; ++y)
    if (std::memcmp(Row(A, y), Row(B, y), bytes) != 0) return false;
  return true;
}

TPlaneFigures ComparePlanes(const TPlaneView& A, const TPlaneView& B) {
  CheckSameShape(A, B);
  TPlaneFigures figures;
  const size_t bytes = RowBytes(A);
  uint64_t squares = 0;
  // Left starts past the last column and right at -1, so the first differing row sets both; top
  // stays -1 while no row differs.
  int left = A.Width, right = -1, top = -1, bottom = -1;
  for (int y = 0; y < A.Height; ++y) {
    const uint8_t* a = Row(A, y);
    const uint8_t* b = Row(B, y);
    // Bytes differ here, so RowSquares returns a nonzero sum and always sets first and last.
    if (std::memcmp(a, b, bytes) == 0) continue;
    int first = 0, last = 0;
    squares += BytesPerSample(A) == 1 ? RowSquares<uint8_t>(a, b, A.Width, first, last)
                                      : RowSquares<uint16_t>(a, b, A.Width, first, last);
    left = std::min(left, first);
    right = std::max(right, last);
    if (top < 0) top = y;
    bottom = y;
  }
  // No row differed: the defaults say identical, with infinite PSNR.
  if (top < 0) return figures;
  figures.Identical = false;
  // The error is averaged over the whole plane. For example, a 4x2 plane with one sample off by 2
  // gives 4 / 8 = 0.5.
  figures.MeanSquaredError = double(squares) / (double(A.Width) * double(A.Height));
  figures.Psnr = PsnrOf(figures.MeanSquaredError, A.BitDepth);
  // The bounds are inclusive: columns 1 to 3 give Width 3.
  figures.Changed = {left, top, right - left + 1, bottom - top + 1};
  return figures;
}

bool PicturesIdentical(const TPictureView& A, const TPictureView& B) {
  CheckSameShape(A, B);
  for (int i = 0; i < A.PlaneCount; ++i)
    if (!PlanesIdentical(A.Planes[i], B.Planes[i])) return false;
  return true;
}

TPairFigures ComparePictures(const TPictureView& A, const TPictureView& B) {
  CheckSameShape(A, B);
  TPairFigures pair;
  pair.Compared = true;
  // Only the first three planes yield a PSNR; a fourth plane (alpha) counts towards Identical and
  // Changed only, and a one-plane gray picture keeps U and V infinite.
  double* psnr[] = {&pair.PsnrY, &pair.PsnrU, &pair.PsnrV};
  for (int i = 0; i < A.PlaneCount; ++i) {
    const TPlaneFigures plane = ComparePlanes(A.Planes[i], B.Planes[i]);
    if (i < 3) *psnr[i] = plane.Psnr;
    pair.Identical = pair.Identical && plane.Identical;
    pair.Changed = Union(pair.Changed, ToPicture(plane.Changed, A.Planes[i], A.Width, A.Height));
  }
  return pair;
}

// The whole view is copied first to keep sizes, depths and shifts; then only Data and Stride are
// repointed.
TPictureCopy::TPictureCopy(const TPictureView& AView) : FView(AView) {
  size_t total = 0;
  for (int i = 0; i < AView.PlaneCount; ++i)
    total += RowBytes(AView.Planes[i]) * size_t(AView.Planes[i].Height);
  FBytes.resize(total);
  uint8_t* out = FBytes.data();
  for (int i = 0; i < AView.PlaneCount; ++i) {
    const TPlaneView& from = AView.Planes[i];
    const size_t bytes = RowBytes(from);
    FView.Planes[i].Data = out;
    // The copy has no padding, so the stride equals the row's bytes.
    FView.Planes[i].Stride = ptrdiff_t(bytes);
    for (int y = 0; y < from.Height; ++y, out += bytes) std::memcpy(out, Row(from, y), bytes);
  }
}

}  // namespace kiv
