// How a picture is turned to be seen upright: the display matrix a video stream or a picture
// carries (what a phone writes for a portrait recording) as a mirroring and a turn by a
// multiple of 90 degrees, and the turning itself, for planes of bytes and for bitmaps.
#pragma once

#include <cstdint>

#include "KivBitmap.h"
#include "KivExport.h"

namespace kiv {

struct TOrientation {
  // Degrees the stored picture is turned clockwise to be seen upright: 0, 90, 180 or 270.
  int32_t Rotation = 0;
  // The stored picture is mirrored left to right before it is turned.
  bool Mirrored = false;
  bool IsUpright() const { return Rotation == 0 && !Mirrored; }
  bool operator==(const TOrientation&) const = default;
};

// The orientation a display matrix (nine 16.16 and 2.30 fixed-point values, FFmpeg's layout)
// asks for, turned the way the ffmpeg tool turns it; upright without a matrix. A turn that is
// not within a degree of a multiple of 90 is left as stored: a picture turned by such an
// angle would need corners filled in, and its pixels would no longer be the decoder's.
KIV_API TOrientation OrientationFromMatrix(const int32_t* AMatrix);

// The width and height of a picture of AWidth x AHeight once turned.
KIV_API void UprightSize(const TOrientation& AOrientation, int AWidth, int AHeight,
                         int& AUprightWidth, int& AUprightHeight);

// Turns a plane of AWidth x AHeight pixels of APixelBytes bytes each (rows AStride bytes
// apart) into ADest, whose rows are ADestStride bytes apart and which holds the upright size.
KIV_API void TurnPlane(const TOrientation& AOrientation, const uint8_t* ASource, int AStride,
                       int AWidth, int AHeight, int APixelBytes, uint8_t* ADest, int ADestStride);

// ASource turned upright into ADest, at ASource's pixel format (8 to 32 bits per pixel).
KIV_API void TurnBitmap(const TOrientation& AOrientation, const TBitmap& ASource, TBitmap& ADest);

}  // namespace kiv
