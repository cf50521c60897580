// The audio path of the decoder: every packet of the audio stream becomes one block of
// interleaved samples in the output format, converted by libswresample when the decoded
// format differs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "KivDecoderImpl.h"
#include "KivLog.h"
#include "KivUtils.h"
#include "libavutil_error.h"

namespace kiv {

// Turns packets of the chosen audio stream into blocks of output samples and hands them out.
// DecodeAudioPacket sends a packet and collects every frame it yields. ResampleAudioFrame appends
// each frame to one growing block at the running offset, copied as is when its format already
// matches the output and converted through FResampledBuffer otherwise. FAudioParam keeps the last
// decoded format and its resampler, and a change of format rebuilds the resampler. ResetWaveInfo
// starts every block and drops any unread rest, which ReadAudio tracks in FRemainsAudioSize. The
// buffer's destructor frees its data only while the av_free entry is present.
TAVBuffer::~TAVBuffer() {
  if (Data && av::av_free) av::av_free(Data);
}

namespace {

// Microsecond time base (AV_TIME_BASE units per second), the target when packet times are rescaled
// into FWaveInfo.PTS.
constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};

// Gives "none" when the library has no name for the value, for example AV_SAMPLE_FMT_NONE, so the
// log lines never pass a null string to %s.
const char* SampleFormatName(int AFormat) {
  const char* name = av::av_get_sample_fmt_name(AVSampleFormat(AFormat));
  return name ? name : "none";
}

// The layout of a decoded frame. Native-order layouts are kept; any other order stands for
// the default layout of its channel count, as a frame without a layout does.
AVChannelLayout DecodedLayout(const AVFrame* AFrame) {
  // Only native-order layouts are returned as they are, because such a copy owns no memory and can
  // be stored in TAudioParam without sharing anything with the frame.
  if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && AFrame->ch_layout.nb_channels > 0)
    return AFrame->ch_layout;
  AVChannelLayout layout{};
  av::av_channel_layout_default(&layout, AFrame->ch_layout.nb_channels);
  return layout;
}

// Any nonzero result, an error included, counts as different, so a doubtful layout leads to a
// rebuilt resampler rather than a wrong reuse.
bool SameLayout(const AVChannelLayout& A, const AVChannelLayout& B) {
  return av::av_channel_layout_compare(&A, &B) == 0;
}

}  // namespace

// An unchanged value returns early and keeps the current block; otherwise the cleared layout is
// rebuilt from the new count by ResampleAudioFrame, and the block and resampler built for the old
// output are dropped.
void TKivDecoder::SetDesireAudioChannels(int32_t AValue) {
  TImpl& d = *FImpl;
  if (AValue == d.FDesireAudioChannels) return;
  d.FDesireAudioChannels = AValue;
  d.FDesireChannelLayout = AVChannelLayout{};
  d.ResetWaveInfo();
  ResetAudioResampler();
}

// The desired layout is left alone here because it depends only on the channel count.
void TKivDecoder::SetDesireAudioSampleRate(int32_t AValue) {
  TImpl& d = *FImpl;
  if (AValue == d.FDesireAudioSampleRate) return;
  d.FDesireAudioSampleRate = AValue;
  d.ResetWaveInfo();
  ResetAudioResampler();
}

void TKivDecoder::ResetAudioResampler() { FImpl->FAudioParam.swr_ctx.reset(); }

// Every FAudioParam field goes back to unknown, so the next file's first frame is recorded as a
// new format without a "frame changed" log line, because that line needs channels other than -1.
void TKivDecoder::TImpl::CloseAudio() {
  FDesireAudioIndex = -1;
  ResetWaveInfo();
  FAudioParam.channels = FAudioParam.freq = -1;
  FAudioParam.fmt = AV_SAMPLE_FMT_NONE;
  FAudioParam.channel_layout = AVChannelLayout{};
  FAudioParam.st_idx = -1;
  FAudioParam.swr_ctx.reset();
  FAudio.Close();
}

// WaveInfo describes the output format even before a block exists: 44100 Hz, 2 channels of 2-byte
// samples give BytesPerSecond 176400. Without av_get_bytes_per_sample both rates are 0, which
// later keeps Duration unset. FAudioBuffer itself is kept for reuse; only WaveInfo's view of it is
// cleared.
void TKivDecoder::TImpl::ResetWaveInfo() {
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  if (av::av_get_bytes_per_sample) {
    FWaveInfo.BytesPerSample = av::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    FWaveInfo.BytesPerSecond = FWaveInfo.SampleRate * FWaveInfo.Channels * FWaveInfo.BytesPerSample;
  } else {
    FWaveInfo.BytesPerSample = FWaveInfo.BytesPerSecond = 0;
  }
  FWaveInfo.PTS = FWaveInfo.OriginalDTS = FWaveInfo.OriginalPTS = AV_NOPTS_VALUE;
  FWaveInfo.StreamIndex = -1;
  FWaveInfo.Ready = false;
  FWaveInfo.Buffer = nullptr;
  FWaveInfo.Size = 0;
  FWaveInfo.Duration = AV_NOPTS_VALUE;
  FRemainsAudioSize = 0;  // the rest belonged to the block just dropped
}

// Switching to another stream drops the block and the resampler, since that stream's format may
// differ; the chosen index also becomes FSeekIndex.
int32_t TKivDecoder::TImpl::SelectAudioStream(int32_t AStreamIndex) {
  int32_t index = ResolveStream(AStreamIndex, FDesireAudioIndex, Owner.FFirstAudioStreamIndex,
                                AVMEDIA_TYPE_AUDIO, "audio");
  if (index < 0) return -1;
  if (index != FDesireAudioIndex) {
    ResetWaveInfo();
    FAudioParam.swr_ctx.reset();
  }
  FDesireAudioIndex = FSeekIndex = index;
  return index;
}

// Uses TDecoderThreads::LibraryDefault, not the DecoderThreads setting.
AVCodecContext* TKivDecoder::TImpl::OpenAudioCodec(int32_t AStreamIndex) {
  KivAssert(File()->streams[AStreamIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO, "KivDecode");
  return OpenStreamCodec(FAudio, AStreamIndex, TDecoderThreads::LibraryDefault);
}

// After unref the packet has no data, size 0 and no times, which DecodeAudioPacket takes as the
// end of input. The codec's held frames and the resampler's tail then come out as one block whose
// PTS is AV_NOPTS_VALUE.
int TKivDecoder::TImpl::DrainAudio(AVCodecContext* ACodec, int32_t AStreamIndex) {
  AVPacket* pkt = FPacket.get();
  av::av_packet_unref(pkt);
  pkt->stream_index = AStreamIndex;
  return DecodeAudioPacket(FAudioParam, ACodec, pkt);
}

// Returns 1 when a block is ready, 0 when no samples came out, and a negative code when resampling
// or memory fails; decoding errors are only logged.
int TKivDecoder::TImpl::DecodeAudioPacket(TAudioParam& AParam, AVCodecContext* ACodec,
                                          AVPacket* APacket) {
  ResetWaveInfo();
  if (!FAudioDecodedFrame) FAudioDecodedFrame.reset(av::av_frame_alloc());
  AVFrame* frame = FAudioDecodedFrame.get();
  auto logDecodeError = [&](int ACode) {
    CurrentLogger().Log(
        &Owner, llError,
        ErrorText(Format("Error while decoding audio stream #%d", APacket->stream_index), ACode));
  };

  // An empty packet ends the input: the decoder then gives back every frame it still holds.
  const bool endOfInput = APacket->size == 0 && !APacket->data;
  int ret = av::avcodec_send_packet(ACodec, endOfInput ? nullptr : APacket);
  // AVERROR_EOF means the codec was already drained; it is not a failure, so the receive loop
  // still runs.
  bool failed = ret < 0 && ret != AVERROR_EOF;
  if (failed) logDecodeError(ret);

  int32_t total = 0;
  int frames = 0;
  // Several frames of one packet are concatenated into the same block, each placed at the bytes
  // already gathered.
  while (!failed) {
    av::av_frame_unref(frame);
    ret = av::avcodec_receive_frame(ACodec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      logDecodeError(ret);  // what was decoded so far stays in the block
      break;
    }
    // Only ordinary packets warn, since draining often yields several frames.
    if (frames++ > 0 && !endOfInput)
      CurrentLogger().Log(&Owner, llWarning, "Multiple frames in a packet from stream %d",
                          APacket->stream_index);
    AParam.st_idx = APacket->stream_index;
    int n = ResampleAudioFrame(total, frame, AParam);
    if (n < 0) return n;
    total += n;
  }
  if (endOfInput && !failed) {
    // The end of the input also drains the resampler, so the last samples are delivered.
    int n = FlushResampler(total, AParam);
    if (n < 0) return n;
    total += n;
  }
  // With nothing decoded the block stays reset: Ready is false.
  if (total <= 0) return 0;

  // DTS is preferred over PTS. Example: time base 1/44100, start_time 4410, dts 48510 gives 44100
  // ticks, rescaled to PTS 1000000 µs.
  int64_t t = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (t == AV_NOPTS_VALUE) {
    FWaveInfo.PTS = AV_NOPTS_VALUE;
  } else {
    const AVStream* s = File()->streams[APacket->stream_index];
    if (s->start_time != AV_NOPTS_VALUE) t -= s->start_time;
    FWaveInfo.PTS = av::av_rescale_q(t, s->time_base, MicrosecondBase);
  }
  FWaveInfo.OriginalDTS = APacket->dts;
  FWaveInfo.OriginalPTS = APacket->pts;
  FWaveInfo.StreamIndex = APacket->stream_index;
  FWaveInfo.Ready = true;
  // Example: 4096 bytes of 2-byte samples in 2 channels at 44100 Hz is 1024 samples per channel,
  // so Duration is llrint(23219.95) = 23220 µs.
  if (FWaveInfo.BytesPerSample > 0 && FDesireAudioSampleRate > 0 && FDesireAudioChannels > 0)
    FWaveInfo.Duration = std::llrint(double(FWaveInfo.Size) * 1000000.0 / FWaveInfo.BytesPerSample /
                                     FDesireAudioSampleRate / FDesireAudioChannels);
  return 1;
}

// Returns the bytes appended at AOffset, 0 when the frame gives no valid size, or a negative code
// on failure.
int TKivDecoder::TImpl::ResampleAudioFrame(int32_t AOffset, AVFrame* AFrame, TAudioParam& AParam) {
  const AVChannelLayout dl = DecodedLayout(AFrame);
  const int channels = AFrame->ch_layout.nb_channels;
  if (!SameLayout(dl, AParam.channel_layout) || channels != AParam.channels ||
      AFrame->sample_rate != AParam.freq || AFrame->format != AParam.fmt) {
    if (AParam.channels != -1) {
      CurrentLogger().Log(&Owner, llInfo,
                          "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz "
                          "%s %d channels",
                          AParam.st_idx, AParam.freq, SampleFormatName(AParam.fmt), AParam.channels,
                          AFrame->sample_rate, SampleFormatName(AFrame->format), channels);
      AParam.swr_ctx.reset();
    }
    AParam.channel_layout = dl;
    AParam.channels = channels;
    AParam.freq = AFrame->sample_rate;
    AParam.fmt = AVSampleFormat(AFrame->format);
  }
  // Built lazily from the channel count, because SetDesireAudioChannels clears it.
  if (FDesireChannelLayout.nb_channels == 0)
    av::av_channel_layout_default(&FDesireChannelLayout, FDesireAudioChannels);

  int32_t size;
  const uint8_t* source;
  // Unconverted path: the frame's bytes go into the block as they are; alignment 1 makes the size
  // count no padding.
  if (SameLayout(FDesireChannelLayout, AParam.channel_layout) &&
      FDesireAudioChannels == AParam.channels && FDesireAudioSampleRate == AParam.freq &&
      FDesireAudioSampleFormat == AParam.fmt) {
    size = av::av_samples_get_buffer_size(nullptr, channels, AFrame->nb_samples,
                                          AVSampleFormat(AFrame->format), 1);
    source = AFrame->data[0];
  } else {
    // A resampler is built once per decoded format and reused across frames, so the samples it
    // holds back carry over to the next packet.
    if (!AParam.swr_ctx) {
      SwrContext* swr = nullptr;
      av::swr_alloc_set_opts2(&swr, &FDesireChannelLayout, FDesireAudioSampleFormat,
                              FDesireAudioSampleRate, &AParam.channel_layout, AParam.fmt,
                              AParam.freq, 0, nullptr);
      AParam.swr_ctx.reset(swr);
      if (AParam.swr_ctx && av::swr_init(AParam.swr_ctx.get()) < 0) {
        CurrentLogger().Log(&Owner, llFatal, "swr_init() failed");
        AParam.swr_ctx.reset();
      }
      if (!AParam.swr_ctx) {
        Owner.ReportErrorFmt(
            AV_LOG_ERROR, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
            AFrame->sample_rate, SampleFormatName(AFrame->format), channels, FDesireAudioSampleRate,
            SampleFormatName(FDesireAudioSampleFormat), FDesireAudioChannels);
        return -1;
      }
      CurrentLogger().Log(
          &Owner, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels",
          AFrame->sample_rate, SampleFormatName(AFrame->format), channels, FDesireAudioSampleRate,
          SampleFormatName(FDesireAudioSampleFormat), FDesireAudioChannels);
    }
    // Room for the frame at the output rate, and for what the resampler still holds.
    const int outcount =
        int(int64_t(AFrame->nb_samples) * FDesireAudioSampleRate / AFrame->sample_rate + 256);
    // Example: 1024 samples from 48000 Hz to 44100 Hz give 1024*44100/48000 = 940, plus 256, so
    // room for 1196 samples.
    if (!ReserveResampled(outcount)) return AVERROR(ENOMEM);
    uint8_t* out = FResampledBuffer.Data;
    const int len =
        av::swr_convert(AParam.swr_ctx.get(), &out, outcount,
                        const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (len < 0) {
      Owner.ReportError(AV_LOG_ERROR, ErrorText("swr_convert() failed", len));
      return len;
    }
    // Output that fills the whole room may have been cut short; swr_init discards what the
    // resampler still held, while the len samples already produced are kept.
    if (len == outcount) {
      Owner.ReportError(AV_LOG_ERROR, "warning: audio buffer is probably too small");
      av::swr_init(AParam.swr_ctx.get());  // drops what the resampler still held
    }
    // Example: 940 samples, 2 channels, 2-byte samples give 3760 bytes.
    size = len * FDesireAudioChannels * av::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    source = FResampledBuffer.Data;
  }
  if (size < 0) return 0;
  return AppendToBlock(AOffset, source, size);
}

// av_fast_malloc only grows FResampledBuffer, with FResampledSize as its capacity; the content is
// scratch, so losing it on growth does no harm.
bool TKivDecoder::TImpl::ReserveResampled(int AOutCount) {
  const int outsize = av::av_samples_get_buffer_size(nullptr, FDesireAudioChannels, AOutCount,
                                                     FDesireAudioSampleFormat, 0);
  if (outsize > 0) av::av_fast_malloc(&FResampledBuffer.Data, &FResampledSize, size_t(outsize));
  if (outsize <= 0 || !FResampledBuffer.Data) {
    Owner.ReportError(AV_LOG_ERROR, "av_fast_malloc() failed");
    return false;
  }
  return true;
}

// Null input makes swr_convert give back what it still holds, up to 256 samples per pass, until a
// pass yields 0. Without a resampler the loop never runs and 0 bytes are returned.
int TKivDecoder::TImpl::FlushResampler(int32_t AOffset, TAudioParam& AParam) {
  // What the resampler's filter still holds, taken in pieces of the room a frame gets.
  constexpr int room = 256;
  const int bytesPerFrame =
      FDesireAudioChannels * av::av_get_bytes_per_sample(FDesireAudioSampleFormat);
  int32_t total = 0;
  while (AParam.swr_ctx) {
    if (!ReserveResampled(room)) return AVERROR(ENOMEM);
    uint8_t* out = FResampledBuffer.Data;
    const int len = av::swr_convert(AParam.swr_ctx.get(), &out, room, nullptr, 0);
    if (len < 0) {
      Owner.ReportError(AV_LOG_ERROR, ErrorText("swr_convert() failed", len));
      return len;
    }
    if (len == 0) {
      av::swr_init(AParam.swr_ctx.get());  // ready for the input after a seek
      break;
    }
    const int n = AppendToBlock(AOffset + total, FResampledBuffer.Data, len * bytesPerFrame);
    if (n < 0) return n;
    total += n;
  }
  return total;
}

// The block only grows; FAudioSize is its capacity, and av_realloc keeps the bytes below AOffset.
// Example: offset 4096 plus 3760 bytes gives a 7856-byte block.
int TKivDecoder::TImpl::AppendToBlock(int32_t AOffset, const uint8_t* ASource, int32_t ASize) {
  if (!FAudioBuffer.Data || FAudioSize < AOffset + ASize) {
    // Out of memory the block stays as it was and the samples are refused.
    auto* grown = static_cast<uint8_t*>(av::av_realloc(FAudioBuffer.Data, size_t(AOffset + ASize)));
    if (!grown) {
      Owner.ReportError(AV_LOG_ERROR, "av_realloc() failed");
      return AVERROR(ENOMEM);
    }
    FAudioBuffer.Data = grown;
    FAudioSize = AOffset + ASize;
  }
  std::memcpy(FAudioBuffer.Data + AOffset, ASource, size_t(ASize));
  FWaveInfo.Buffer = FAudioBuffer.Data;
  FWaveInfo.Size = AOffset + ASize;
  return ASize;
}

// FRemainsAudioSize counts the unread bytes at the block's end. Example: Size 4096 and ACount 1000
// copy bytes 0 to 999 and leave 3096, so the next read starts at 1000. A null ABuffer still
// decodes a block when none is left, but consumes none of it.
int32_t TKivDecoder::ReadAudio(uint8_t* ABuffer, int32_t ACount, int32_t AStreamIndex) {
  TImpl& d = *FImpl;
  if (d.FRemainsAudioSize <= 0) {
    if (!DecodeAudio(AStreamIndex)) return -1;
    KivAssert(d.FWaveInfo.Size > 0, "KivDecode");
    d.FRemainsAudioSize = d.FWaveInfo.Size;
  }
  // A negative count asks for nothing.
  const int32_t n = std::clamp(ACount, 0, d.FRemainsAudioSize);
  if (ABuffer) {
    std::memcpy(ABuffer, d.FWaveInfo.Buffer + (d.FWaveInfo.Size - d.FRemainsAudioSize), size_t(n));
    d.FRemainsAudioSize -= n;
  }
  return n;
}

}  // namespace kiv
