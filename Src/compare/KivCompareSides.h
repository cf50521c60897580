// The two sides of a comparison made ready for the plane arithmetic (KivPlaneCompare): a
// decoded picture's planes are used as they are when its format is planar YUV or gray of
// 8 to 16 bits in the machine's byte order; any other format is converted to planar 4:4:4
// first. B's picture is converted to A's size and format when they differ.
#pragma once

#include <string>

#include "KivAVPtr.h"
#include "KivDecode.h"
#include "KivPlaneCompare.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kiv {

// Opens AFile on one side of a comparison (ASide "A" or "B"); false, with the reason in AError
// (naming the side), when it does not open or holds no video stream.
bool OpenSide(TKivDecoder& ADecoder, const TPathFileName& AFile, const char* ASide,
              std::string& AError);

// A decoded picture's planes as FFmpeg lays them out.
struct TRawPicture {
  const uint8_t* const* Data = nullptr;
  const int* LineSize = nullptr;
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  int Width = 0;
  int Height = 0;
};

// Whether a format's planes can be compared as they are, and their views when so.
bool ViewOfPlanes(const TRawPicture& APicture, TPictureView& AView);

// A picture converted by swscale into a buffer of its own; the context and the buffer are
// kept from one picture to the next while the sizes and formats stay.
class TPictureScaler {
 public:
  bool Convert(const TRawPicture& AFrom, AVPixelFormat AFormat, int AWidth, int AHeight,
               TPictureView& AView);

 private:
  TSwsContextPtr FContext;
  TAVBufferPtr FBuffer;
  int FBufferSize = 0;
  AVPixelFormat FFrom = AV_PIX_FMT_NONE, FTo = AV_PIX_FMT_NONE;
  int FFromWidth = 0, FFromHeight = 0, FToWidth = 0, FToHeight = 0;
  uint8_t* FData[4] = {};
  int FLineSize[4] = {};
};

// Makes A's and then B's picture of a pair ready, B in A's shape.
class TCompareSides {
 public:
  // A's planes, as they are or converted; false, with LastErrMsg, when it cannot be converted.
  bool PrepareA(const TRawPicture& APicture, TPictureView& AView);
  // B's planes in the shape of the last A; AScaled tells whether B had to be converted.
  bool PrepareB(const TRawPicture& APicture, TPictureView& AView, bool& AScaled);
  const std::string& LastErrMsg() const { return FLastErrMsg; }

 private:
  TPictureScaler FScaleA, FScaleB;
  AVPixelFormat FFormat = AV_PIX_FMT_NONE;   // A's format as compared
  AVPixelFormat FFormatA = AV_PIX_FMT_NONE;  // A's format as decoded
  int FWidth = 0, FHeight = 0;
  std::string FLastErrMsg;
};

// The held picture of a decoder, as FrameInfo gives it.
TRawPicture RawOf(const TFrameInfo& AInfo);

// Judges pairs of decoded pictures, A's against B's.
class TPairJudge {
 public:
  // Every figure of the pair.
  bool Figures(const TFrameInfo& A, const TFrameInfo& B, TPairFigures& AFigures);
  // Whether the pair differs: not identical and, for a finite APsnrYBelow, a PSNR of Y below
  // it. Identical pairs are told apart row by row, without the figures, which are computed
  // only for pairs that differ.
  bool Differs(const TFrameInfo& A, const TFrameInfo& B, double APsnrYBelow, bool& ADiffers,
               TPairFigures& AFigures);
  const std::string& LastErrMsg() const { return FSides.LastErrMsg(); }

 private:
  bool Prepare(const TFrameInfo& A, const TFrameInfo& B, TPictureView& AViewA, TPictureView& AViewB,
               bool& AScaled);
  TCompareSides FSides;
};

}  // namespace kiv
