#include "KivOrientation.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace kiv {

namespace {

// A turn as what each picture position reads: the picture is transposed (rows become
// columns), then read from the right and from the bottom where set.
struct TTurn {
  bool Transposed = false;
  bool FromRight = false;
  bool FromBottom = false;
};

// The eight orientations as turns, in the order of Rotation / 90, not mirrored then mirrored.
constexpr TTurn kTurns[2][4] = {
    {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, false}},
    {{false, true, false}, {true, true, true}, {false, false, true}, {true, false, false}},
};

TTurn TurnOf(const TOrientation& AOrientation) {
  return kTurns[AOrientation.Mirrored ? 1 : 0][(AOrientation.Rotation / 90) & 3];
}

}  // namespace

TOrientation OrientationFromMatrix(const int32_t* AMatrix) {
  if (!AMatrix) return {};
  // The matrix maps the stored picture's (x, y) to (a x + c y, b x + d y), in 16.16.
  const double a = AMatrix[0], b = AMatrix[1], c = AMatrix[3], d = AMatrix[4];
  const double scaleX = std::hypot(a, c), scaleY = std::hypot(b, d);
  if (scaleX == 0 || scaleY == 0) return {};
  const double degrees = std::atan2(b / scaleY, a / scaleX) * 180 / M_PI;
  if (std::fabs(degrees - 90 * std::round(degrees / 90)) >= 1) return {};
  // Which entries carry the turn tells it, their signs which way it reads.
  const bool transposed = std::fabs(b) > std::fabs(a);
  const TTurn turn = transposed ? TTurn{true, b < 0, c < 0} : TTurn{false, a < 0, d < 0};
  for (int mirrored = 0; mirrored < 2; ++mirrored)
    for (int quarter = 0; quarter < 4; ++quarter) {
      const TTurn& t = kTurns[mirrored][quarter];
      if (t.Transposed == turn.Transposed && t.FromRight == turn.FromRight &&
          t.FromBottom == turn.FromBottom)
        return {quarter * 90, mirrored == 1};
    }
  return {};
}

void UprightSize(const TOrientation& AOrientation, int AWidth, int AHeight, int& AUprightWidth,
                 int& AUprightHeight) {
  const bool transposed = TurnOf(AOrientation).Transposed;
  AUprightWidth = transposed ? AHeight : AWidth;
  AUprightHeight = transposed ? AWidth : AHeight;
}

void TurnPlane(const TOrientation& AOrientation, const uint8_t* ASource, int AStride, int AWidth,
               int AHeight, int APixelBytes, uint8_t* ADest, int ADestStride) {
  const TTurn turn = TurnOf(AOrientation);
  int width = 0, height = 0;
  UprightSize(AOrientation, AWidth, AHeight, width, height);
  // Each upright row walks the source from a first pixel by a fixed step.
  const ptrdiff_t pixel = APixelBytes, row = AStride;
  for (int y = 0; y < height; ++y) {
    int u0 = 0, v0 = y;  // the first pixel of the row, before reading from the right / bottom
    ptrdiff_t du = 1, dv = 0;
    if (turn.Transposed) std::swap(u0, v0), std::swap(du, dv);
    const int sx = turn.FromRight ? AWidth - 1 - u0 : u0;
    const int sy = turn.FromBottom ? AHeight - 1 - v0 : v0;
    const ptrdiff_t step = (turn.FromRight ? -du : du) * pixel + (turn.FromBottom ? -dv : dv) * row;
    const uint8_t* from = ASource + sy * row + sx * pixel;
    uint8_t* to = ADest + ptrdiff_t(y) * ADestStride;
    if (step == pixel) {
      std::memcpy(to, from, size_t(width) * size_t(APixelBytes));
      continue;
    }
    for (int x = 0; x < width; ++x, from += step, to += APixelBytes)
      std::memcpy(to, from, size_t(APixelBytes));
  }
}

void TurnBitmap(const TOrientation& AOrientation, const TBitmap& ASource, TBitmap& ADest) {
  if (&ASource == &ADest) {
    const TBitmap source = ASource;
    TurnBitmap(AOrientation, source, ADest);
    return;
  }
  int width = 0, height = 0;
  UprightSize(AOrientation, ASource.Width(), ASource.Height(), width, height);
  ADest.Assign(ASource);  // pixel format and palette
  ADest.SetSize(width, height);
  if (width == 0 || height == 0) return;
  // Rows are counted from the top; the bitmap keeps them bottom-up, Stride() apart.
  const int pixelBytes = ASource.BitsPerPixel() / 8;
  TurnPlane(AOrientation, ASource.ScanLine(0), -ASource.Stride(), ASource.Width(), ASource.Height(),
            pixelBytes, ADest.ScanLine(0), -ADest.Stride());
}

}  // namespace kiv
