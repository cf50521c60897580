/*
 * Stores a bitmap's pixels, turns a colour into the pixel bytes of each format, fills rectangles
 * and builds a BMP header. SetSize and SetPixelFormat both end in Reallocate, which works out the
 * stride from BitsPerPixel and clears the pixel vector to zeros. ScanLine maps row numbers counted
 * from the top onto the bottom-up memory, and FillRect writes PixelOf's bytes through it.
 * BMPFileHeader reads only the public accessors, so its sizes and offsets follow the stride and
 * palette the bitmap keeps.
 */
#include "KivBitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "KivTypes.h"

namespace kiv {

namespace {

constexpr const char* Unit = "KivBitmap";

// The BGR8 value of a colour: blue in the top two bits, then three of green, three of red.
uint8_t BGR8Of(TColor AColor) {
  unsigned r = (AColor >> 16) & 0xFF, g = (AColor >> 8) & 0xFF, b = AColor & 0xFF;
  // Keeps the top two bits of blue and the top three of green and red; white 0xFFFFFF gives 3<<6 |
  // 7<<3 | 7 = 255.
  return uint8_t((b >> 6) << 6 | (g >> 5) << 3 | (r >> 5));
}

// Spreads an n-bit level over 0..255 so that the top level is full intensity.
uint8_t Expand(unsigned ALevel, unsigned ABits) {
  // ABits must be 1 or more. For 3 bits, level 7 gives 7*255/7 = 255 and level 1 gives 36.
  return uint8_t(ALevel * 255 / ((1u << ABits) - 1));
}

std::vector<TRGBQuad> BGR8Palette() {
  std::vector<TRGBQuad> palette(256);
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {Expand(i >> 6, 2), Expand((i >> 3) & 7, 3), Expand(i & 7, 3), 0};
  return palette;
}

void PutLE(std::vector<uint8_t>& AOut, uint32_t AValue, int ABytes) {
  // Writes the lowest byte first; with ABytes of 2, only the low 16 bits are written.
  for (int i = 0; i < ABytes; ++i) AOut.push_back(uint8_t(AValue >> (8 * i)));
}

}  // namespace

int TBitmap::BitsPerPixelOf(TPixelFormat AFormat) {
  switch (AFormat) {
    case pf8bit:
      return 8;
    case pf15bit:
    case pf16bit:
      return 16;
    case pf24bit:
      return 24;
    default:
      return 32;
  }
}

std::array<uint8_t, 4> TBitmap::PixelOf(TColor AColor, TPixelFormat AFormat) {
  uint8_t r = (AColor >> 16) & 0xFF, g = (AColor >> 8) & 0xFF, b = AColor & 0xFF;
  switch (AFormat) {
    case pf8bit:
      return {BGR8Of(AColor), 0, 0, 0};
    case pf15bit: {
      // Bit 15 stays zero; white gives 0x7FFF, stored low byte first as FF 7F.
      unsigned w = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
      return {uint8_t(w), uint8_t(w >> 8), 0, 0};
    }
    case pf16bit: {
      // Green keeps six bits here, so white gives 0xFFFF.
      unsigned w = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
      return {uint8_t(w), uint8_t(w >> 8), 0, 0};
    }
    case pf24bit:
      return {b, g, r, 0};
    default:
      return {b, g, r, 0xFF};
  }
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  KivAssert(AWidth >= 0 && AHeight >= 0, Unit);
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  Reallocate();
}

void TBitmap::SetPixelFormat(TPixelFormat AValue) {
  KivAssert(AValue == pfDevice || (AValue >= pf8bit && AValue <= pf32bit), Unit);
  if (AValue == FPixelFormat) return;
  FPixelFormat = AValue;
  FPalette = AValue == pf8bit ? BGR8Palette() : std::vector<TRGBQuad>{};
  Reallocate();
}

void TBitmap::Reallocate() {
  // Rounds the row's bits up to whole 32-bit words. For example, width 3 at 24 bits is 72 bits,
  // giving 3 words or 12 bytes. The sum is done in 64 bits so that a large width cannot overflow
  // before the assert.
  int64_t stride = (int64_t(FWidth) * BitsPerPixel() + 31) / 32 * 4;
  KivAssert(stride <= INT_MAX, Unit);
  FStride = int(stride);
  // Zero bytes are black at every depth, palette index 0 included.
  FPixels.assign(size_t(stride) * size_t(FHeight), 0);
}

uint8_t* TBitmap::ScanLine(int ARow) {
  return const_cast<uint8_t*>(std::as_const(*this).ScanLine(ARow));
}

const uint8_t* TBitmap::ScanLine(int ARow) const {
  KivAssert(ARow >= 0 && ARow < FHeight, Unit);
  // Row 0 is the last row in memory; with a height of 10 it starts at 9 strides.
  return FPixels.data() + size_t(FHeight - 1 - ARow) * size_t(FStride);
}

void TBitmap::FillRect(const TRect& ARect) {
  if (FBrushStyle == bsClear) return;
  int left = std::max(ARect.Left, 0), right = std::min(ARect.Right, FWidth);
  int top = std::max(ARect.Top, 0), bottom = std::min(ARect.Bottom, FHeight);
  // An empty rectangle, an inverted one or one wholly outside the bitmap paints nothing.
  if (left >= right || top >= bottom) return;
  // This is 2 for pf15bit and pf16bit and 4 for pfDevice.
  const int bytes = BitsPerPixel() / 8;
  const std::array<uint8_t, 4> pixel = PixelOf(FBrushColor, FPixelFormat);
  for (int row = top; row < bottom; ++row) {
    uint8_t* p = ScanLine(row) + size_t(left) * bytes;
    for (int x = left; x < right; ++x, p += bytes) std::memcpy(p, pixel.data(), bytes);
  }
}

void TBitmap::Assign(const TBitmap& AOther) {
  if (&AOther == this) return;
  FWidth = AOther.FWidth;
  FHeight = AOther.FHeight;
  FPixelFormat = AOther.FPixelFormat;
  FStride = AOther.FStride;
  FPixels = AOther.FPixels;
  FPalette = AOther.FPalette;
}

std::vector<uint8_t> BMPFileHeader(const TBitmap& ABitmap) {
  constexpr uint32_t FileHeaderSize = 14, InfoHeaderSize = 40, BI_RGB = 0, BI_BITFIELDS = 3;
  const bool masks = ABitmap.PixelFormat() == pf16bit;
  // The table is 1024 bytes for the 256 palette entries at pf8bit, or 12 bytes for the three masks
  // at pf16bit. pf15bit needs neither, because BI_RGB at 16 bits already means 5-5-5.
  const uint32_t tableSize = uint32_t(ABitmap.Palette().size() * 4) + (masks ? 12 : 0);
  const uint32_t offBits = FileHeaderSize + InfoHeaderSize + tableSize;

  std::vector<uint8_t> out;
  out.reserve(offBits);
  out.push_back('B');
  out.push_back('M');
  PutLE(out, uint32_t(offBits + ABitmap.ImageSize()), 4);
  PutLE(out, 0, 4);  // reserved
  PutLE(out, offBits, 4);

  PutLE(out, InfoHeaderSize, 4);
  PutLE(out, uint32_t(ABitmap.Width()), 4);
  PutLE(out, uint32_t(ABitmap.Height()), 4);  // positive: bottom row first
  PutLE(out, 1, 2);                           // planes
  PutLE(out, uint32_t(ABitmap.BitsPerPixel()), 2);
  PutLE(out, masks ? BI_BITFIELDS : BI_RGB, 4);
  PutLE(out, uint32_t(ABitmap.ImageSize()), 4);
  PutLE(out, 2835, 4);  // 72 dots per inch, in dots per metre
  PutLE(out, 2835, 4);
  PutLE(out, uint32_t(ABitmap.Palette().size()), 4);  // colours used
  PutLE(out, 0, 4);                                   // colours important: all

  if (masks) {
    // These red, green and blue masks match the 5-6-5 words that PixelOf builds for pf16bit.
    PutLE(out, 0xF800, 4);
    PutLE(out, 0x07E0, 4);
    PutLE(out, 0x001F, 4);
  }
  for (const TRGBQuad& q : ABitmap.Palette()) {
    out.push_back(q.Blue);
    out.push_back(q.Green);
    out.push_back(q.Red);
    out.push_back(q.Reserved);
  }
  return out;
}

}  // namespace kiv
