// The video path: pictures out of the picture source, through the filter stage, held with
// their stamp (copied into one buffer when FrameInfo is read), and handed out as RGB bitmaps.
#include <cstring>

#include "KivAVCompat.h"
#include "KivDecodeInternal.h"
#include "KivDecoderImpl.h"
#include "KivLog.h"
#include "KivPictureCopies.h"
#include "KivUtils.h"

namespace kiv {

int TKivDecoder::TImpl::ReceiveVideoPicture(int64_t ATarget) {
  if (!FDecodedFrame) FDecodedFrame.reset(av::av_frame_alloc());
  if (!FFilteredFrame) FFilteredFrame.reset(av::av_frame_alloc());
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
    // that going back to it costs nothing: as a copy, laid out as the held picture is, since
    // holding the decoder's own frames would make it allocate afresh for every picture.
    const bool navigating = ATarget >= 0 && number >= 0;
    if (navigating && number < ATarget) {
      const TPictureStamp stamp = StampFromSource(decoded, completion);
      TKivPictureCache& cache = FNavigator.Cache();
      if (Fvfilters.empty() && stamp.PTS != AV_NOPTS_VALUE && FSource.Keepable(number) &&
          cache.Budget() > 0 && !cache.Has(number))
        cache.Put(number, CopyOfFrame(decoded, 1), stamp, ATarget, DecoderRoom(decoded));
      continue;
    }
    AVFrame* frame = FilterPicture(decoded);
    if (!frame) continue;  // the filter stage holds the picture back
    // Numbers count the decoder's pictures; a filter graph may make or drop pictures.
    StorePicture(frame, completion, Fvfilters.empty() ? number : -1);
    return 1;
  }
}

TPictureStamp TKivDecoder::TImpl::StampFromSource(const AVFrame* AFrame,
                                                  const TCompletion& ACompletion) {
  TPictureStamp stamp = StampPicture(AFrame, ACompletion.Packet, ACompletion.FirstFromPacket,
                                     File()->streams[FDesireVideoIndex]);
  // A picture drained at the end without a time follows the last two at their distance.
  if (stamp.PTS == AV_NOPTS_VALUE && FEOFpkt && FTimeBefore != AV_NOPTS_VALUE &&
      FTimeLast != AV_NOPTS_VALUE)
    stamp.PTS = 2 * FTimeLast - FTimeBefore;
  if (FTimeLast != AV_NOPTS_VALUE) FTimeBefore = FTimeLast;
  FTimeLast = stamp.PTS;
  return stamp;
}

void TKivDecoder::TImpl::StorePicture(AVFrame* AFrame, const TCompletion& ACompletion,
                                      int64_t ANumber) {
  const TPictureStamp stamp = StampFromSource(AFrame, ACompletion);
  if (stamp.PTS != AV_NOPTS_VALUE && CurrentLogger().LogLevel() >= llDebug)
    CurrentLogger().Log(&Owner, llDebug, Format("decode PTS: %0.3f", stamp.PTS / 1000000.0));
  HoldPicture(AFrame, stamp, ANumber);
  FHeldFromSource = true;
  FHeldKeepable = ANumber >= 0 && stamp.PTS != AV_NOPTS_VALUE && FSource.Keepable(ANumber);
}

void TKivDecoder::TImpl::KeepHeldPictureIfLookedAt() {
  // Pictures decoded forward are kept like those navigation decodes, as the copy the held
  // picture is anyway, once the caller has looked at them for a moment: a person stepping
  // back after steps forward finds them, while a loop decoding as fast as it can keeps
  // nothing (keeping costs fresh memory for every picture).
  TKivPictureCache& cache = FNavigator.Cache();
  const bool lookedAt = std::chrono::steady_clock::now() - FHeldSince >= kLookedAt;
  if (!lookedAt || !FHeldKeepable || !FPicture.Ready || FPictureNumber < 0 || !FNavigator.Index() ||
      cache.Budget() == 0)
    return;
  FHeldKeepable = false;
  // The work behind the caller has usually kept it in the pause already.
  if (cache.Has(FPictureNumber)) return;
  MakeHeldCopy();
  if (FHeldCopy)
    cache.Put(FPictureNumber, FHeldCopy.get(), FHeldStamp, FPictureNumber,
              DecoderRoom(FHeldCopy.get()));
}

TKivPrefetcher::TKeep TKivDecoder::TImpl::HeldPictureToKeep() {
  TKivPrefetcher::TKeep keep;
  if (!FHeldKeepable || !FPicture.Ready || FPictureNumber < 0 ||
      FNavigator.Cache().Has(FPictureNumber))
    return keep;
  // The copy FrameInfo made is kept as it is; else the work behind makes one.
  keep.Copied = FHeldCopy != nullptr;
  keep.Frame.reset(av::av_frame_clone(keep.Copied ? FHeldCopy.get() : FHeldFrame.get()));
  keep.Number = FPictureNumber;
  keep.Stamp = FHeldStamp;
  return keep;
}

bool TKivDecoder::TImpl::HoldKept(int64_t ANumber, const TKivPictureCache::TEntry& AKept) {
  FShownFromCache.reset(av::av_frame_clone(AKept.Frame.get()));
  if (!FShownFromCache) return false;
  HoldPicture(FShownFromCache.get(), AKept.Stamp, ANumber);
  FHeldFromSource = false;
  FHeldKeepable = false;  // it is kept
  return true;
}

namespace {

// Whether AFrame's planes lie in one buffer as the held picture's do: rows back to back.
bool LaidOutAsHeld(const AVFrame* AFrame) {
  if (!AFrame->buf[0] || AFrame->buf[1] || AFrame->data[0] != AFrame->buf[0]->data) return false;
  uint8_t* data[4] = {};
  int linesize[4] = {};
  if (av::av_image_fill_arrays(data, linesize, AFrame->buf[0]->data, AVPixelFormat(AFrame->format),
                               AFrame->width, AFrame->height, 1) < 0)
    return false;
  for (int i = 0; i < 4; ++i)
    if (data[i] != AFrame->data[i] || linesize[i] != AFrame->linesize[i]) return false;
  return true;
}

}  // namespace

void TKivDecoder::TImpl::HoldPicture(AVFrame* AFrame, const TPictureStamp& AStamp,
                                     int64_t ANumber) {
  KeepHeldPictureIfLookedAt();
  FHeldSince = std::chrono::steady_clock::now();
  FHeldStamp = AStamp;
  FHeldKeepable = false;
  // The reference keeps the frame's buffers as they are: a decoder or filter never writes
  // into a frame it has given out.
  FHeldFrame.reset(av::av_frame_clone(AFrame));
  FHeldCopy.reset();
  FPicture.Buffer = nullptr;
  FPicture.Size = 0;
  FPicture.Picture = AVPicture{};
  FPicture.PixFmt = AVPixelFormat(AFrame->format);
  FPicture.Width = AFrame->width;
  FPicture.Height = AFrame->height;
  FPicture.IsKeyFrame = IsKeyFrame(AFrame);
  FPicture.IsInterlaced = IsInterlacedFrame(AFrame);
  FPicture.IsTopFieldFirst = IsTopFieldFirst(AFrame);
  FPicture.Frame = AFrame;
  FPicture.PictureType = AFrame->pict_type;
  const int32_t* matrix = FrameDisplayMatrix(AFrame);
  if (!matrix && FDesireVideoIndex >= 0 && File())
    matrix = StreamDisplayMatrix(File()->streams[FDesireVideoIndex]);
  FPicture.Orientation = OrientationFromMatrix(matrix);
  FPictureNumber = ANumber;

  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  FPicture.PTS = AStamp.PTS;
  FPicture.OriginalDTS = AStamp.OriginalDTS;
  FPicture.OriginalPTS = AStamp.OriginalPTS;
  FPicture.StreamIndex = AStamp.StreamIndex;
  FPicture.Position = AStamp.Position;
  FPicture.Ready = FHeldFrame != nullptr;
}

void TKivDecoder::TImpl::MakeHeldCopy() {
  if (!FPicture.Ready || FHeldCopy) return;
  // The copy's rows lie back to back in a buffer of its own, followed by zeroed padding
  // (swscale reads it a vector at a time, past its last byte).
  const AVFrame* held = FHeldFrame.get();
  FHeldCopy = LaidOutAsHeld(held) ? TFramePtr(av::av_frame_clone(held)) : CopyOfFrame(held, 1);
  if (!FHeldCopy) {
    FPicture.Ready = false;
    return;
  }
  FPicture.Buffer = FHeldCopy->data[0];
  FPicture.Size = av::av_image_get_buffer_size(FPicture.PixFmt, FPicture.Width, FPicture.Height, 1);
  av::av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer,
                           FPicture.PixFmt, FPicture.Width, FPicture.Height, 1);
}

void TKivDecoder::TImpl::ResetFrameInfo() {
  KeepHeldPictureIfLookedAt();
  FHeldKeepable = false;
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
  FPicture.Orientation = {};
  FHeldFrame.reset();
  ResetFilters();
}

bool TKivDecoder::CopyToBitmap(TBitmap& ABitmap) {
  const TFrameInfo& picture = FImpl->FPicture;
  TFormatConverter& converter = *FImpl->FFormatConv;
  if (!picture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  const AVFrame* held = FImpl->FHeldFrame.get();
  if (converter.PictureToRGB(held->data, held->linesize, picture.PixFmt, picture.Width,
                             picture.Height, true)) {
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

bool TKivDecoder::CopyToBitmapUpright(TBitmap& ABitmap) {
  const TOrientation orientation = FImpl->FPicture.Orientation;
  if (orientation.IsUpright()) return CopyToBitmap(ABitmap);
  TBitmap stored;
  const bool copied = CopyToBitmap(stored);
  TurnBitmap(orientation, stored, ABitmap);
  return copied;
}

const TDIBDescriptor* TKivDecoder::GetBitmapPtr() {
  const TFrameInfo& picture = FImpl->FPicture;
  TFormatConverter& converter = *FImpl->FFormatConv;
  if (!picture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return nullptr;
  }
  const AVFrame* held = FImpl->FHeldFrame.get();
  if (converter.PictureToRGB(held->data, held->linesize, picture.PixFmt, picture.Width,
                             picture.Height, false))
    return converter.DIB();
  ReportError(AV_LOG_ERROR, converter.LastErrMsg());
  return nullptr;
}

}  // namespace kiv
