// TKivDecoder's wiring: its layers, its properties, choosing and opening the streams, and
// closing the file.
#include <algorithm>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "KivAVCompat.h"
#include "KivDecodeInternal.h"
#include "KivDecoderImpl.h"
#include "KivLog.h"
#include "KivPictureCopies.h"
#include "KivUtils.h"

namespace kiv {

void TAudioParam::TFreeResampler::operator()(SwrContext* AContext) const {
  if (av::swr_free) av::swr_free(&AContext);
}

TKivDecoder::TImpl::TImpl(TKivDecoder& AOwner)
    : Owner(AOwner),
      FFormatConv(std::make_unique<TFormatConverter>()),
      FSource([this] { Owner.MarkRead(); }, [this] { Owner.EndRead(); }) {}

TKivDecoder::TImpl::~TImpl() = default;

bool TKivDecoder::TImpl::Report(const TKivStatus& AStatus) {
  if (AStatus.ToReport()) Owner.ReportError(AStatus.Level(), AStatus.Text());
  return AStatus.IsOk();
}

TKivDecoder::TKivDecoder(TComponent* AOwner)
    : TCustomDecoder(AOwner), FImpl(std::make_unique<TImpl>(*this)) {}

TKivDecoder::~TKivDecoder() { TKivDecoder::CloseFile(); }

// ---- properties

int64_t TKivDecoder::FrameNumber() const { return FImpl->HeldNumber(); }
int64_t TKivDecoder::PictureCacheBudget() const { return FImpl->FNavigator.Cache().Budget(); }
void TKivDecoder::SetPictureCacheBudget(int64_t AValue) {
  FImpl->FNavigator.Cache().SetBudget(AValue);
}
bool TKivDecoder::UseFrameIndex() const { return FImpl->FUseFrameIndex; }
void TKivDecoder::SetUseFrameIndex(bool AValue) { FImpl->FUseFrameIndex = AValue; }
int32_t TKivDecoder::DecoderThreads() const { return FImpl->FDecoderThreads; }
void TKivDecoder::SetDecoderThreads(int32_t AValue) {
  // A negative count means no particular count, as 0 does.
  FImpl->FDecoderThreads = std::max<int32_t>(AValue, 0);
}
bool TKivDecoder::BackgroundWork() const { return FImpl->FBackgroundWork; }
void TKivDecoder::SetBackgroundWork(bool AValue) { FImpl->FBackgroundWork = AValue; }
int TKivDecoder::BitmapBitsPixel() const { return FImpl->FFormatConv->BitsPixel(); }
void TKivDecoder::SetBitmapBitsPixel(int AValue) { FImpl->FFormatConv->SetBitsPixel(AValue); }
bool TKivDecoder::Eof() const { return FImpl->FEOF; }
const TFrameInfo& TKivDecoder::FrameInfo() const {
  FImpl->MakeHeldCopy();
  return FImpl->FPicture;
}
TFormatConverter& TKivDecoder::FormatConverter() { return *FImpl->FFormatConv; }
const TWaveInfo& TKivDecoder::WaveInfo() const { return FImpl->FWaveInfo; }
const std::string& TKivDecoder::VideoFilters() const { return FImpl->Fvfilters; }
int32_t TKivDecoder::DesireAudioChannels() const { return FImpl->FDesireAudioChannels; }
int32_t TKivDecoder::DesireAudioSampleRate() const { return FImpl->FDesireAudioSampleRate; }

void TKivDecoder::SetVideoFilters(const std::string& AValue) {
  // Kept pictures are unfiltered; filtered ones are never kept, so this is only tidiness.
  if (AValue != FImpl->Fvfilters) FImpl->FNavigator.DropPictures();
  FImpl->Fvfilters = AValue;
}

AVRational TKivDecoder::StreamTimeBase(int32_t AStreamIndex) const {
  const int32_t index = FImpl->VideoStreamFor(AStreamIndex, FFirstVideoStreamIndex);
  if (!FFileHandle || index < 0 || unsigned(index) >= FFileHandle->nb_streams) return {0, 1};
  return FFileHandle->streams[index]->time_base;
}

void TKivDecoder::SwsFlagsFetched(uint32_t ASwsFlags) {
  FImpl->FFormatConv->Setsws_flags(int(ASwsFlags));
}

// ---- closing

void TKivDecoder::CloseFile() {
  TImpl& d = *FImpl;
  d.FNavigator.Close();  // its background work reads the file: it stops first
  const bool hadFile = FFileHandle != nullptr;
  d.ResetForSeek();
  d.FShownFromCache.reset();
  // The last pictures received stay referenced until the next: let go of their buffers (the
  // frames are made again for the next file).
  d.FDecodedFrame.reset();
  d.FFilteredFrame.reset();
  d.FSource.SetIndex(nullptr, -1);
  d.FSource.Decoder().Close();
  d.FPictureNumber = d.FLastNumber = -1;
  d.FSeekIndex = -1;
  d.FDesireVideoIndex = -1;
  d.FFrameRate = {0, 0};
  d.FLastPTS = AV_NOPTS_VALUE;
  d.CloseAudio();
  TCustomDecoder::CloseFile();
  if (hadFile) ReleaseSpareCopies();
#ifdef __GLIBC__
  // The kept pictures (up to the whole budget), the decoders' pools and the input's buffers
  // were just freed: give the memory back to the system rather than keep it in the
  // allocator's free lists.
  if (hadFile) malloc_trim(0);
#endif
}

// ---- streams

bool TKivDecoder::TImpl::CheckOwnHandle() {
  if (!File()) {
    Owner.ReportError(AV_LOG_WARNING, "file not loaded.");
    return false;
  }
  if (!Owner.FOwnHandle) {
    Owner.ReportError(AV_LOG_WARNING, "file cannot be seeked, handle is readonly.");
    throw EReadOnlyHandle("file cannot be seeked, handle is readonly.");
  }
  return true;
}

int32_t TKivDecoder::TImpl::ResolveStream(int32_t AStreamIndex, int32_t ADesired, int32_t AFirst,
                                          AVMediaType AType, const char* ATypeName) {
  if (!CheckOwnHandle()) return -1;
  if (AStreamIndex < 0) {
    int32_t index = ADesired >= 0 ? ADesired : AFirst;
    if (index < 0) Owner.ReportErrorFmt(AV_LOG_ERROR, "no %s stream.", ATypeName);
    return index;
  }
  if (AStreamIndex >= int32_t(File()->nb_streams)) {
    Owner.ReportErrorFmt(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);
    return -1;
  }
  if (File()->streams[AStreamIndex]->codecpar->codec_type != AType) {
    Owner.ReportErrorFmt(AV_LOG_ERROR, "stream #%d is not %s stream.", AStreamIndex, ATypeName);
    return -1;
  }
  return AStreamIndex;
}

int32_t TKivDecoder::TImpl::SelectVideoStream(int32_t AStreamIndex) {
  int32_t index = ResolveStream(AStreamIndex, FDesireVideoIndex, Owner.FFirstVideoStreamIndex,
                                AVMEDIA_TYPE_VIDEO, "video");
  if (index < 0) return -1;

  if (index != FDesireVideoIndex) {
    ResetFrameInfo();
    // The numbers of the pictures handed out and the pictures kept belong to the stream
    // decoded before.
    if (FDesireVideoIndex >= 0) FSource.Reset();
    // Where the format's times may jump, they are made continuous as the ffmpeg tool does.
    FSource.SetIndex(FNavigator.Index(), index, (File()->iformat->flags & AVFMT_TS_DISCONT) != 0);
    FNavigator.DropPictures();
    const AVStream* st = File()->streams[index];
    // The codec's own time base is known only once its decoder is open.
    const AVCodecContext* c =
        FSource.Decoder().Decodes(index) ? FSource.Decoder().Context() : nullptr;
    if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) {
      FFrameRate = st->avg_frame_rate;
    } else if (c && c->time_base.num != 0 && c->time_base.num == st->r_frame_rate.den &&
               c->time_base.den == st->r_frame_rate.num * TicksPerFrame(c)) {
      FFrameRate = {c->time_base.den, c->time_base.num};
    } else {
      if (c && c->time_base.num != 0)
        CurrentLogger().Log(
            &Owner, llInfo,
            Format("Seems stream %d codec frame rate differs from container frame rate: %2.2f "
                   "(%d/%d) -> %2.2f (%d/%d)",
                   index, double(c->time_base.den) / c->time_base.num, c->time_base.den,
                   c->time_base.num, av_q2d(st->r_frame_rate), st->r_frame_rate.num,
                   st->r_frame_rate.den));
      FFrameRate = st->r_frame_rate;
    }
  }
  FDesireVideoIndex = FSeekIndex = index;
  return index;
}

AVCodecContext* TKivDecoder::TImpl::OpenVideoCodec(int32_t AStreamIndex) {
  AVStream* st = File()->streams[AStreamIndex];
  KivAssert(st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO, "KivDecode");
  if (st->codecpar->width == 0 || st->codecpar->height == 0) {
    Owner.ReportError(AV_LOG_ERROR, "frame size of codec is invalid.");
    return nullptr;
  }
  // On frame threads the picture source tells each picture's completing packet as one thread
  // would have reported it. Without a frame index it stays on one thread: a damaged packet
  // at the end could not be told from one that still gives a picture, and its error, which
  // frame threads report while draining, would end the draining before the last pictures.
  const bool frames = FDecoderThreads != 1 && FNavigator.Index();
  return OpenStreamCodec(FSource.Decoder(), AStreamIndex,
                         frames ? TDecoderThreads::Frames : TDecoderThreads::One);
}

AVCodecContext* TKivDecoder::TImpl::OpenStreamCodec(TKivStreamDecoder& ADecoder,
                                                    int32_t AStreamIndex,
                                                    TDecoderThreads AThreads) {
  if (ADecoder.Decodes(AStreamIndex)) return ADecoder.Context();
  AVStream* st = File()->streams[AStreamIndex];
  const std::string failure = ADecoder.Open(
      File(), AStreamIndex,
      [&](const AVCodec* ACodec) {
        return stream_codec_opts(Owner.FOptions->codec_opts(), st->codecpar->codec_id, File(), st,
                                 ACodec);
      },
      AThreads, FDecoderThreads);
  if (!failure.empty()) Owner.ReportError(AV_LOG_ERROR, failure);
  return ADecoder.Context();
}

std::map<std::string, std::string> TKivDecoder::TImpl::CodecOptions(int32_t AStreamIndex) {
  // The decoder's own codec options, as its decoder was opened with.
  std::map<std::string, std::string> options;
  AVStream* st = File()->streams[AStreamIndex];
  if (const AVCodec* codec = av::avcodec_find_decoder(st->codecpar->codec_id)) {
    TDictionaryPtr dict(
        stream_codec_opts(Owner.FOptions->codec_opts(), st->codecpar->codec_id, File(), st, codec));
    for (AVDictionaryEntry* e = nullptr;
         (e = av::av_dict_get(dict.get(), "", e, AV_DICT_IGNORE_SUFFIX));)
      options[e->key] = e->value;
  }
  return options;
}

}  // namespace kiv
