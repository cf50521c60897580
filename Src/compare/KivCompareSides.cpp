/*
 * Brings a pair of decoded pictures into one planar shape so that KivPlaneCompare's routines can
 * read them plane by plane. ViewOfPlanes takes a picture as it is when each component sits alone
 * in its own plane with a depth of up to 16 bits and no big-endian flag. Other pictures go through
 * TPictureScaler, which keeps a swscale context and an output buffer while the shapes stay the
 * same. TCompareSides must see PrepareA before PrepareB, because B is shaped to the size and
 * format that A's call recorded. TPairJudge chains the two calls and then computes the figures.
 */
#include "KivCompareSides.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace kiv {

// When the file loads but has no video stream, it is closed again, so that failure leaves the
// decoder with no file open.
bool OpenSide(TKivDecoder& ADecoder, const TPathFileName& AFile, const char* ASide,
              std::string& AError) {
  if (!ADecoder.LoadFile(AFile)) {
    AError = std::string(ASide) + ": " + ADecoder.LastErrMsg();
    return false;
  }
  if (ADecoder.FirstVideoStreamIndex() < 0) {
    AError = std::string(ASide) + ": " + AFile + ": no video stream";
    ADecoder.CloseFile();
    return false;
  }
  return true;
}

namespace {

// swscale may read a vector's width past the last byte of a buffer.
constexpr int BufferSlack = 64;

// The planar format pictures of other layouts are compared in: 4:4:4 at their depth.
AVPixelFormat WorkingFormat(AVPixelFormat AFormat) {
  // Only the first component's depth picks the target. 10-bit 4:2:0 becomes 16-bit little-endian
  // 4:4:4, and 8-bit RGB becomes 8-bit 4:4:4. A format with no descriptor gets the 8-bit one.
  const AVPixFmtDescriptor* desc = av::av_pix_fmt_desc_get(AFormat);
  return desc && desc->comp[0].depth > 8 ? AV_PIX_FMT_YUV444P16LE : AV_PIX_FMT_YUV444P;
}

}  // namespace

bool ViewOfPlanes(const TRawPicture& APicture, TPictureView& AView) {
  const AVPixFmtDescriptor* desc = av::av_pix_fmt_desc_get(APicture.Format);
  if (!desc || desc->nb_components < 1) return false;
  // Palette, bit-packed, hardware, RGB, Bayer and float formats are never viewed as they are; they
  // go through conversion.
  const uint64_t foreign = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BAYER |
                           AV_PIX_FMT_FLAG_FLOAT;
  if (desc->flags & foreign) return false;
  const int depth = desc->comp[0].depth;
  const int bytes = depth > 8 ? 2 : 1;
  // A depth of 10 gives bytes 2, so each sample below must occupy exactly two bytes; two-byte
  // samples flagged big-endian are refused.
  if (depth > 16 || (bytes == 2 && (desc->flags & AV_PIX_FMT_FLAG_BE))) return false;
  // Clearing AView first leaves the planes past nb_components empty.
  AView = {};
  AView.Width = APicture.Width;
  AView.Height = APicture.Height;
  AView.PlaneCount = desc->nb_components;
  for (int i = 0; i < desc->nb_components; ++i) {
    const AVComponentDescriptor& comp = desc->comp[i];
    // One component per plane, each sample on its own: no packed or semi-planar layout.
    if (comp.plane != i || comp.step != bytes || comp.offset != 0 || comp.shift != 0 ||
        comp.depth != depth || !APicture.Data[i])
      return false;
    // Components 1 and 2 take the chroma subsampling shifts; component 0 and component 3 keep the
    // full picture size.
    const bool chroma = i == 1 || i == 2;
    TPlaneView& plane = AView.Planes[i];
    plane.Data = APicture.Data[i];
    plane.Stride = APicture.LineSize[i];
    plane.BitDepth = depth;
    plane.ShiftX = chroma ? desc->log2_chroma_w : 0;
    plane.ShiftY = chroma ? desc->log2_chroma_h : 0;
    // AV_CEIL_RSHIFT rounds up: a width of 1921 with log2_chroma_w 1 gives a plane width of 961.
    plane.Width = AV_CEIL_RSHIFT(APicture.Width, plane.ShiftX);
    plane.Height = AV_CEIL_RSHIFT(APicture.Height, plane.ShiftY);
  }
  return true;
}

// The context and output arrays are rebuilt only when the source or target shape differs from the
// last call. Otherwise only sws_scale runs, into the same buffer, so a view returned earlier now
// shows the newest picture.
bool TPictureScaler::Convert(const TRawPicture& AFrom, AVPixelFormat AFormat, int AWidth,
                             int AHeight, TPictureView& AView) {
  const bool same = FContext && AFrom.Format == FFrom && AFrom.Width == FFromWidth &&
                    AFrom.Height == FFromHeight && AFormat == FTo && AWidth == FToWidth &&
                    AHeight == FToHeight;
  if (!same) {
    // The old context is dropped first, so a failure below leaves FContext null and the next call
    // rebuilds it rather than reusing a context of another shape.
    FContext.reset();
    if (av::sws_isSupportedInput(AFrom.Format) <= 0 || av::sws_isSupportedOutput(AFormat) <= 0)
      return false;
    FContext.reset(av::sws_getContext(AFrom.Width, AFrom.Height, AFrom.Format, AWidth, AHeight,
                                      AFormat, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                                      nullptr));
    if (!FContext) return false;
    // The alignment of 32 matches the fill below. The buffer only grows and keeps its larger size
    // when a smaller picture follows.
    const int size = av::av_image_get_buffer_size(AFormat, AWidth, AHeight, 32);
    if (size < 0) return false;
    if (size > FBufferSize) {
      // BufferSlack extra bytes let swscale's reads past the image's last byte stay inside the
      // allocation.
      FBuffer.reset(static_cast<uint8_t*>(av::av_malloc(size_t(size) + BufferSlack)));
      FBufferSize = FBuffer ? size : 0;
      if (!FBuffer) return false;
    }
    // FData and FLineSize are laid out again for each new shape, even when the buffer is reused.
    av::av_image_fill_arrays(FData, FLineSize, FBuffer.get(), AFormat, AWidth, AHeight, 32);
    FFrom = AFrom.Format;
    FFromWidth = AFrom.Width;
    FFromHeight = AFrom.Height;
    FTo = AFormat;
    FToWidth = AWidth;
    FToHeight = AHeight;
  }
  // The whole source height is scaled as one slice starting at row 0.
  av::sws_scale(FContext.get(), AFrom.Data, AFrom.LineSize, 0, AFrom.Height, FData, FLineSize);
  const TRawPicture converted{FData, FLineSize, AFormat, AWidth, AHeight};
  // The converted picture is checked like a decoded one, and that check is what fills AView with
  // FData's planes.
  return ViewOfPlanes(converted, AView);
}

bool TCompareSides::PrepareA(const TRawPicture& APicture, TPictureView& AView) {
  // A's decoded format and size are recorded before anything else, so PrepareB measures B against
  // them even when the conversion below fails.
  FFormatA = APicture.Format;
  FWidth = APicture.Width;
  FHeight = APicture.Height;
  if (ViewOfPlanes(APicture, AView)) {
    FFormat = APicture.Format;
    return true;
  }
  // FFormat is the compared format: A's own when it can be viewed directly, else the working 4:4:4
  // format. A's size is never changed.
  FFormat = WorkingFormat(APicture.Format);
  if (FScaleA.Convert(APicture, FFormat, FWidth, FHeight, AView)) return true;
  FLastErrMsg = "Cannot convert A's picture to a planar format";
  return false;
}

bool TCompareSides::PrepareB(const TRawPicture& APicture, TPictureView& AView, bool& AScaled) {
  // AScaled compares B with A as decoded, not with FFormat. With A as NV12 (compared as YUV444P)
  // and B as YUV444P of the same size, B is viewed directly below, yet AScaled is true.
  AScaled = APicture.Format != FFormatA || APicture.Width != FWidth || APicture.Height != FHeight;
  if (APicture.Format == FFormat && APicture.Width == FWidth && APicture.Height == FHeight &&
      ViewOfPlanes(APicture, AView))
    return true;
  // B converts with its own scaler, so A's and B's cached contexts and buffers never replace each
  // other.
  if (FScaleB.Convert(APicture, FFormat, FWidth, FHeight, AView)) return true;
  FLastErrMsg = "Cannot convert B's picture to A's size and format";
  return false;
}

TRawPicture RawOf(const TFrameInfo& AInfo) {
  // The returned picture points into AInfo's arrays, so it is valid only while AInfo holds that
  // picture.
  return {AInfo.Picture.data, AInfo.Picture.linesize, AInfo.PixFmt, AInfo.Width, AInfo.Height};
}

bool TPairJudge::Prepare(const TFrameInfo& A, const TFrameInfo& B, TPictureView& AViewA,
                         TPictureView& AViewB, bool& AScaled) {
  // B is prepared only after A has recorded its shape; when A fails, AScaled keeps the value it
  // came in with.
  return FSides.PrepareA(RawOf(A), AViewA) && FSides.PrepareB(RawOf(B), AViewB, AScaled);
}

bool TPairJudge::Figures(const TFrameInfo& A, const TFrameInfo& B, TPairFigures& AFigures) {
  TPictureView a, b;
  bool scaled = false;
  if (!Prepare(A, B, a, b, scaled)) return false;
  AFigures = ComparePictures(a, b);
  AFigures.BScaled = scaled;
  return true;
}

bool TPairJudge::Differs(const TFrameInfo& A, const TFrameInfo& B, double APsnrYBelow,
                         bool& ADiffers, TPairFigures& AFigures) {
  TPictureView a, b;
  bool scaled = false;
  if (!Prepare(A, B, a, b, scaled)) return false;
  // A bitwise-identical pair skips the figures: AFigures holds default figures with only Compared
  // and BScaled set.
  if (PicturesIdentical(a, b)) {
    AFigures = {};
    AFigures.Compared = true;
    AFigures.BScaled = scaled;
    ADiffers = false;
    return true;
  }
  AFigures = ComparePictures(a, b);
  AFigures.BScaled = scaled;
  // With IdenticalPsnr as the threshold, every pair that is not identical differs. With 40, a PSNR
  // of Y of 38.5 differs and 41 does not.
  ADiffers = APsnrYBelow == IdenticalPsnr || AFigures.PsnrY < APsnrYBelow;
  return true;
}

}  // namespace kiv
