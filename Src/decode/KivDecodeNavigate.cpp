// Exact navigation on the frame index: starting the index, the decoder's side of the
// navigator (holding, positioning, decoding on) and the calls by picture number.
#include <cstring>

#include "KivDecodeInternal.h"
#include "KivDecoderImpl.h"
#include "KivLog.h"
#include "KivUtils.h"

namespace kiv {

void TKivDecoder::FileLoaded() {
  TImpl& d = *FImpl;
  d.FSource.StartAtBeginning();  // the decoder starts with the first picture
  AVIOContext* pb = FFileHandle->pb;
  // A second reading of the input must be possible and must see the same file: a pipe or a
  // live stream cannot be read twice. Only local files are indexed: a second connection to a
  // server could stall where the decoder's own reading has a time-out, and the calls that
  // wait for the index would stall with it.
  const char* protocol = av::avio_find_protocol_name(FOpenedUrl.c_str());
  if (!d.FUseFrameIndex || FVideoStreamCount <= 0 || FOpenedUrl.empty() || !pb ||
      !(pb->seekable & AVIO_SEEKABLE_NORMAL) || IsImage2(FFileHandle) ||
      (FFileHandle->iformat->flags & AVFMT_NOFILE) || !protocol ||
      std::strcmp(protocol, "file") != 0)
    return;
  TFrameIndexSource source;
  source.Url = FOpenedUrl;
  source.FormatName = FForceFormat;
  source.Options = FOpenedOptions;
  source.StreamCount = FFileHandle->nb_streams;
  for (unsigned i = 0; i < FFileHandle->nb_streams; ++i)
    source.StreamTypes.push_back(FFileHandle->streams[i]->codecpar->codec_type);
  d.FNavigator.StartIndex(source);
}

bool TKivDecoder::TImpl::IndexNavigable(int32_t AStreamIndex) {
  // A filter graph may make, drop or retime pictures, so its output has no numbers.
  return FNavigator.Index() && Fvfilters.empty() && Owner.IsVideoStream(AStreamIndex) &&
         FNavigator.Usable(AStreamIndex);
}

bool TKivDecoder::TImpl::HeldFromElsewhere(int32_t AStreamIndex) {
  return FPicture.Ready && FPictureNumber >= 0 && !FHeldFromSource && IndexNavigable(AStreamIndex);
}

bool TKivDecoder::TImpl::NextAfterKeptPicture(int32_t AStreamIndex, const std::string& AWhere) {
  const int64_t next = FPictureNumber + 1;
  TFrameIndexEntry entry;
  if (!FNavigator.Index()->Entry(AStreamIndex, next, entry)) {
    if (Interrupted())
      return Report(TKivStatus::Failed(AV_LOG_INFO, AWhere + ": connecting/reading canceled."));
    // The held picture is the last: the stream ends here as it does for the decoder itself.
    FEOF = FEOFpkt = true;
    Owner.ReportErrorFmt(AV_LOG_INFO, "%s: stream eof reached.", AWhere.c_str());
    return false;
  }
  return Report(FNavigator.GoTo(AStreamIndex, next, AWhere));
}

int64_t TKivDecoder::TImpl::DistanceOnTo(int64_t ANumber, int64_t AKeyNumber) const {
  // The source is not past the picture and the key frame the picture needs is not ahead:
  // cheaper than going back to that key frame.
  const int64_t next = FSource.NextNumber();
  const bool onTheWay = next >= 0 && next <= ANumber && AKeyNumber <= next && !FEOF && !FEOFpkt &&
                        FSource.Decoder().Decodes(FDesireVideoIndex);
  return onTheWay ? ANumber - next : -1;
}

bool TKivDecoder::TImpl::PositionAt(const TFrameIndexEntry& AKey, int64_t AKeyNumber,
                                    const std::string& AWhere) {
  ResetForSeek();
  if (FSource.PositionAt(File(), AKey, AKeyNumber)) return true;
  ResetForSeek();
  const AVStream* stream = File()->streams[FDesireVideoIndex];
  int64_t seconds = AKey.PTS;
  if (stream->start_time != AV_NOPTS_VALUE) seconds -= stream->start_time;
  Owner.ReportErrorFmt(AV_LOG_ERROR, "%s: could not seek to position %0.3f seconds", AWhere.c_str(),
                       double(seconds) * av_q2d(stream->time_base));
  return false;
}

TKivDecoder::TImpl::TForegroundCall::TForegroundCall(TImpl& AImpl) : FImpl(AImpl) {
  FImpl.FNavigator.PauseBackground();
}

TKivDecoder::TImpl::TForegroundCall::~TForegroundCall() {
  if (FImpl.FBackgroundWork && FImpl.Fvfilters.empty() && FImpl.FDesireVideoIndex >= 0 &&
      FImpl.FPictureNumber >= 0)
    FImpl.FNavigator.PlanBackground(FImpl.FDesireVideoIndex, FImpl.HeldPictureToKeep(),
                                    FImpl.FHeldFromSource);
  else
    FImpl.FNavigator.StopBackground();
}

bool TKivDecoder::TImpl::DecodeUpTo(int64_t ANumber) {
  // Pictures well before the one asked for are decoded only where later ones refer to them;
  // the last few before it are decoded and kept, for the steps back that follow a jump.
  constexpr int64_t kDecodedBeforeTarget = 8;
  if (FDesireVideoIndex >= 0 && OpenVideoCodec(FDesireVideoIndex))
    FSource.SkipBelow(ANumber - kDecodedBeforeTarget);
  return ReadUntil(FDesireVideoIndex, -1, ANumber, Where("Decode() for video")) == drVideo;
}

bool TKivDecoder::DecodeFrame(int64_t ANumber, int32_t AStreamIndex) {
  TImpl& d = *FImpl;
  const int32_t index = d.SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  BeginOperation();
  const TImpl::TForegroundCall call(d);
  const std::string where = d.Where("DecodeFrame()");
  if (!d.IndexNavigable(index)) {
    if (Interrupted())
      return d.Report(TKivStatus::Failed(AV_LOG_INFO, where + ": connecting/reading canceled."));
    ReportErrorFmt(AV_LOG_ERROR, "%s: no frame index for this stream.", where.c_str());
    return false;
  }
  if (ANumber < 0) {
    ReportErrorFmt(AV_LOG_ERROR, "%s: picture %lld does not exist.", where.c_str(),
                   (long long)ANumber);
    return false;
  }
  return d.Report(d.FNavigator.GoTo(index, ANumber, where));
}

int64_t TKivDecoder::FrameCount() {
  const TImpl& d = *FImpl;
  const int32_t index = d.VideoStreamFor(-1, FFirstVideoStreamIndex);
  return d.FNavigator.Index() ? d.FNavigator.Index()->FrameCount(index) : -1;
}

bool TKivDecoder::FrameIndexEntry(int64_t ANumber, TFrameIndexEntry& AEntry, int32_t AStreamIndex) {
  const TImpl& d = *FImpl;
  const int32_t index = d.VideoStreamFor(AStreamIndex, FFirstVideoStreamIndex);
  return d.FNavigator.Index() && d.FNavigator.Index()->Entry(index, ANumber, AEntry);
}

std::vector<TFrameIndexEntry> TKivDecoder::FrameIndexEntries(int64_t AFirst, int64_t ACount,
                                                             int32_t AStreamIndex) const {
  const TImpl& d = *FImpl;
  const TKivFrameIndex* index = d.FNavigator.Index();
  return index ? index->PlacedEntries(d.VideoStreamFor(AStreamIndex, FFirstVideoStreamIndex),
                                      AFirst, ACount)
               : std::vector<TFrameIndexEntry>{};
}

int64_t TKivDecoder::FrameDuration(int32_t AStreamIndex) const {
  const TImpl& d = *FImpl;
  const TKivFrameIndex* index = d.FNavigator.Index();
  return index ? index->FrameDuration(d.VideoStreamFor(AStreamIndex, FFirstVideoStreamIndex)) : 0;
}

bool TKivDecoder::WaitFrameIndex(int32_t AStreamIndex) {
  TImpl& d = *FImpl;
  BeginOperation();
  const std::string where = d.Where("WaitFrameIndex()");
  const int32_t index = d.VideoStreamFor(AStreamIndex, FFirstVideoStreamIndex);
  TKivFrameIndex* frameIndex = d.FNavigator.Index();
  if (frameIndex && IsVideoStream(index) && frameIndex->WaitComplete() && frameIndex->Usable(index))
    return true;
  if (Interrupted())
    return d.Report(TKivStatus::Failed(AV_LOG_INFO, where + ": connecting/reading canceled."));
  ReportErrorFmt(AV_LOG_ERROR, "%s: no frame index for this stream.", where.c_str());
  return false;
}

TFrameIndexProgress TKivDecoder::FrameIndexProgress() const {
  TFrameIndexProgress progress;
  if (const TKivFrameIndex* index = FImpl->FNavigator.Index()) {
    progress.Building = true;
    progress.Complete = index->Complete();
    progress.PacketsRead = index->PacketsRead();
  }
  return progress;
}

}  // namespace kiv
