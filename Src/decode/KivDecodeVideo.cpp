// The video path: pictures out of the picture source, through the filter stage, held in a
// private copy with their stamp, and handed out as RGB bitmaps.
#include <cstring>

#include "KivAVCompat.h"
#include "KivDecodeInternal.h"
#include "KivDecoderImpl.h"
#include "KivLog.h"
#include "KivUtils.h"

namespace kiv {

int TKivDecoder::TImpl::ReceiveVideoPicture(int64_t ATarget) {
  if (!FDecodedFrame) FDecodedFrame.reset(av::av_frame_alloc());
  if (!FFilteredFrame) FFilteredFrame.reset(av::av_frame_alloc());
  const AVStream* stream = File()->streams[FDesireVideoIndex];
  while (true) {
    int64_t number = -1;
    const int ret = FSource.Receive(FDecodedFrame.get(), number);
    if (ret == AVERROR_EOF) {
      // The decoder is drained: the pictures the filter graph still holds follow.
      if (AVFrame* held = DrainFilterGraph()) {
        TCompletion drained;
        drained.Packet = FSource.Decoder().LastSent();
        StorePicture(held, drained, -1);
        return 1;
      }
    }
    if (ret < 0) return ret;
    AVFrame* decoded = FDecodedFrame.get();
    TCompletion completion;
    if (!FSource.Decoder().Completion(completion)) {
      completion.Packet = FSource.Decoder().LastSent();
      completion.FirstFromPacket = FSource.Decoder().FirstFromPacket();
    }
    if (CurrentLogger().LogLevel() >= llDebug) {
      const AVPacket& sent = completion.Packet;
      CurrentLogger().Log(
          &Owner, llDebug,
          Format("pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d(%s)", sent.stream_index,
                 (long long)sent.dts, (long long)sent.pts, decoded->flags, int(decoded->pict_type),
                 PictureTypeName(decoded->pict_type).c_str()));
    }
    // Navigation keeps every numbered picture it decodes on the way to the one asked for, so
    // that going back to it costs nothing. Plain forward decoding keeps none: holding its
    // pictures would make the decoder allocate afresh for every picture.
    const bool navigating = ATarget >= 0 && number >= 0;
    if (navigating && Fvfilters.empty() && FNavigator.Cache().Budget() > 0) {
      const TPictureStamp stamp =
          StampPicture(decoded, completion.Packet, completion.FirstFromPacket, stream);
      if (stamp.PTS != AV_NOPTS_VALUE) FNavigator.Cache().Put(number, decoded, stamp, ATarget);
    }
    if (navigating && number < ATarget) continue;
    AVFrame* frame = FilterPicture(decoded);
    if (!frame) continue;  // the filter stage holds the picture back
    // Numbers count the decoder's pictures; a filter graph may make or drop pictures.
    StorePicture(frame, completion, Fvfilters.empty() ? number : -1);
    return 1;
  }
}

void TKivDecoder::TImpl::StorePicture(AVFrame* AFrame, const TCompletion& ACompletion,
                                      int64_t ANumber) {
  TPictureStamp stamp = StampPicture(AFrame, ACompletion.Packet, ACompletion.FirstFromPacket,
                                     File()->streams[FDesireVideoIndex]);
  if (stamp.PTS == AV_NOPTS_VALUE) {
    // A picture drained at the end without a time follows the last two at their distance.
    if (FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
      stamp.PTS = 2 * FPicture.PTS - FLastPTS;
  } else if (CurrentLogger().LogLevel() >= llDebug) {
    CurrentLogger().Log(&Owner, llDebug, Format("decode PTS: %0.3f", stamp.PTS / 1000000.0));
  }
  HoldPicture(AFrame, stamp, ANumber);
  FHeldFromSource = true;
}

bool TKivDecoder::TImpl::HoldKept(int64_t ANumber, const TKivPictureCache::TEntry& AKept) {
  FShownFromCache.reset(av::av_frame_clone(AKept.Frame.get()));
  if (!FShownFromCache) return false;
  HoldPicture(FShownFromCache.get(), AKept.Stamp, ANumber);
  FHeldFromSource = false;
  return true;
}

void TKivDecoder::TImpl::HoldPicture(AVFrame* AFrame, const TPictureStamp& AStamp,
                                     int64_t ANumber) {
  const int size =
      av::av_image_get_buffer_size(AVPixelFormat(AFrame->format), AFrame->width, AFrame->height, 1);
  if (size > FPicture.Size) {
    // swscale reads the held picture a vector at a time, past its last byte: the buffer
    // carries the libraries' input padding, zeroed.
    FPictureBuffer.reset(
        static_cast<uint8_t*>(av::av_malloc(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE)));
    FPicture.Buffer = FPictureBuffer.get();
    FPicture.Size = FPicture.Buffer ? size : 0;
    if (FPicture.Buffer) std::memset(FPicture.Buffer + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  }
  FPicture.PixFmt = AVPixelFormat(AFrame->format);
  FPicture.Width = AFrame->width;
  FPicture.Height = AFrame->height;
  FPicture.IsKeyFrame = IsKeyFrame(AFrame);
  FPicture.IsInterlaced = IsInterlacedFrame(AFrame);
  FPicture.IsTopFieldFirst = IsTopFieldFirst(AFrame);
  FPicture.Frame = AFrame;
  FPicture.PictureType = AFrame->pict_type;
  FPictureNumber = ANumber;

  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  FPicture.PTS = AStamp.PTS;
  FPicture.OriginalDTS = AStamp.OriginalDTS;
  FPicture.OriginalPTS = AStamp.OriginalPTS;
  FPicture.StreamIndex = AStamp.StreamIndex;
  FPicture.Position = AStamp.Position;

  if (FPicture.Buffer) {
    av::av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer,
                             FPicture.PixFmt, FPicture.Width, FPicture.Height, 1);
    av::av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize,
                      const_cast<const uint8_t**>(AFrame->data), AFrame->linesize, FPicture.PixFmt,
                      FPicture.Width, FPicture.Height);
  }
  FPicture.Ready = FPicture.Buffer != nullptr;
}

void TKivDecoder::TImpl::ResetFrameInfo() {
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  if (FPicture.Ready && FPictureNumber >= 0) FLastNumber = FPictureNumber;
  FPictureNumber = -1;
  FPicture.PixFmt = AV_PIX_FMT_NONE;
  FPicture.Width = FPicture.Height = -1;
  FPicture.IsKeyFrame = FPicture.IsInterlaced = FPicture.IsTopFieldFirst = false;
  FPicture.PictureType = AV_PICTURE_TYPE_NONE;
  FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
  FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.Ready = false;
  FPicture.Frame = nullptr;
  ResetFilters();
}

bool TKivDecoder::CopyToBitmap(TBitmap& ABitmap) {
  const TFrameInfo& picture = FImpl->FPicture;
  TFormatConverter& converter = *FImpl->FFormatConv;
  if (!picture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  if (converter.PictureToRGB(picture.Picture.data, picture.Picture.linesize, picture.PixFmt,
                             picture.Width, picture.Height, true)) {
    ABitmap.Assign(converter.Bitmap());
    return true;
  }
  ABitmap.SetSize(picture.Width, picture.Height);
  ABitmap.SetBrushColor(clBlack);
  ABitmap.SetBrushStyle(bsSolid);
  ABitmap.FillRect(ABitmap.ClipRect());
  ReportError(AV_LOG_ERROR, converter.LastErrMsg());
  return false;
}

const TDIBDescriptor* TKivDecoder::GetBitmapPtr() {
  const TFrameInfo& picture = FImpl->FPicture;
  TFormatConverter& converter = *FImpl->FFormatConv;
  if (!picture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return nullptr;
  }
  if (converter.PictureToRGB(picture.Picture.data, picture.Picture.linesize, picture.PixFmt,
                             picture.Width, picture.Height, false))
    return converter.DIB();
  ReportError(AV_LOG_ERROR, converter.LastErrMsg());
  return nullptr;
}

}  // namespace kiv
