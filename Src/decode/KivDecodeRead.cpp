// The decoder's one read loop: packets of the input go to the video picture source and the
// audio decoder until a picture or an audio block is complete; the end of the input drains
// them. Decode, Decode(TDecodeType), DecodeAudio and the navigation all read through it.
#include "KivDecodeInternal.h"
#include "KivDecoderImpl.h"
#include "KivLog.h"

namespace kiv {

bool TKivDecoder::Decode(int32_t AStreamIndex) {
  TImpl& d = *FImpl;
  const int32_t idx = d.SelectVideoStream(AStreamIndex);
  if (idx < 0) return false;
  BeginOperation();
  const TImpl::TForegroundCall call(d);
  if (d.FPicture.Ready && IsImage2(FFileHandle)) return true;
  const std::string where = d.Where("Decode() for video");
  if (d.HeldFromElsewhere(idx)) return d.NextAfterKeptPicture(idx, where);
  return d.ReadUntil(idx, -1, -1, where) == drVideo;
}

TDecodeResult TKivDecoder::Decode(TDecodeType AType) {
  TImpl& d = *FImpl;
  const int32_t v = AType == dtBoth || AType == dtVideo ? d.SelectVideoStream(-1) : -1;
  const int32_t a = AType == dtBoth || AType == dtAudio ? d.SelectAudioStream(-1) : -1;
  if (v < 0 && a < 0) return drError;
  BeginOperation();
  const TImpl::TForegroundCall call(d);
  const std::string where = d.Where("Decode() for video and/or audio");
  if (v >= 0 && d.HeldFromElsewhere(v)) return d.NextAfterKeptPicture(v, where) ? drVideo : drError;
  return d.ReadUntil(v, a, -1, where);
}

bool TKivDecoder::DecodeAudio(int32_t AStreamIndex) {
  TImpl& d = *FImpl;
  const int32_t idx = d.SelectAudioStream(AStreamIndex);
  if (idx < 0) return false;
  BeginOperation();
  const TImpl::TForegroundCall call(d);
  const std::string where = d.Where("DecodeAudio()");
  if (d.StreamEnded(where)) return false;
  d.FLastPTS = AV_NOPTS_VALUE;
  return d.ReadUntil(-1, idx, -1, where) == drAudio;
}

void TKivDecoder::TImpl::ResetForSeek() {
  FSource.Reset();
  FAudio.Forget();
  FEOF = FEOFpkt = false;
  FHeldFromSource = false;
  ResetFrameInfo();
  ResetWaveInfo();
}

bool TKivDecoder::TImpl::StreamEnded(const std::string& AWhere) {
  if (!(FEOF && FEOFpkt)) return false;
  Owner.ReportErrorFmt(AV_LOG_INFO, "%s: stream eof reached.", AWhere.c_str());
  return true;
}

int TKivDecoder::TImpl::ReadPacket(AVPacket*& APacket) {
  if (!FPacket) FPacket.reset(av::av_packet_alloc());
  APacket = FPacket.get();
  return FSource.Cursor().Read(File(), APacket);
}

bool TKivDecoder::TImpl::InputAtEnd() {
  // The check reads again when the input looked ended: it is a blocking call like the read.
  Owner.MarkRead();
  const bool ended = av::avio_feof(FSource.Cursor().Input(File())->pb) != 0;
  Owner.EndRead();
  return ended;
}

bool TKivDecoder::TImpl::HandleFailedRead(int ARet, const std::string& AWhere) {
  if (ARet == AVERROR(EAGAIN)) {
    Owner.ReportErrorFmt(AV_LOG_INFO, "%s: no data, please try again.", AWhere.c_str());
    return false;
  }
  if (FEOFpkt) {
    // The decoders have handed out everything they held: the stream has ended, unless the
    // input failed before its end.
    if (ARet != AVERROR_EOF && ARet != AVERROR(EPIPE) && !InputAtEnd()) {
      Owner.ReportErrorFmt(AV_LOG_INFO, "%s: unknown error #%d.", AWhere.c_str(), ARet);
      return false;
    }
    Owner.ReportErrorFmt(AV_LOG_INFO, "%s: stream eof reached.", AWhere.c_str());
    FEOF = true;
    return false;
  }
  FEOFpkt = true;
  return true;
}

bool TKivDecoder::TImpl::ResumeAfterDrain(AVCodecContext** AVideo, AVCodecContext** AAudio) {
  if (!FEOFpkt) return true;
  FEOFpkt = false;
  if (AVideo && *AVideo) {
    ResetFilters();  // the graph has seen the end of its input
    const int32_t index = FSource.Decoder().StreamIndex();
    FSource.Decoder().Forget();
    if (!(*AVideo = OpenVideoCodec(index))) return false;
  }
  if (AAudio && *AAudio) {
    const int32_t index = FAudio.StreamIndex();
    FAudio.Forget();
    if (!(*AAudio = OpenAudioCodec(index))) return false;
  }
  return true;
}

TDecodeResult TKivDecoder::TImpl::ReadUntil(int32_t AVideo, int32_t AAudio, int64_t ATarget,
                                            const std::string& AWhere) {
  if (StreamEnded(AWhere)) return drError;
  AVCodecContext* vc = nullptr;
  AVCodecContext* ac = nullptr;
  if (AVideo >= 0 && !(vc = OpenVideoCodec(AVideo))) return drError;
  if (AAudio >= 0 && !(ac = OpenAudioCodec(AAudio))) return drError;
  AVPacket* pkt = nullptr;

  while (true) {
    // A picture the video decoder already holds goes out before anything more is read.
    if (vc && FSource.Decoder().Pending()) {
      if (ReceiveVideoPicture(ATarget) > 0) return drVideo;
      // Empty, drained, or a decoding error the library has logged.
      FSource.Decoder().ClearPending();
    }
    const int ret = ReadPacket(pkt);
    if (ret < 0) {
      if (!HandleFailedRead(ret, AWhere)) return drError;
      // The end of the input drains every decoder in use: the audio decoder into one last
      // block now, the video decoder one picture per call from here on.
      if (vc) FSource.Send(nullptr);
      if (ac) {
        const int r = DrainAudio(ac, AAudio);
        if (r > 0) return drAudio;
        if (r < 0) return drError;
      }
      continue;
    }
    const TPacketUnref unref(pkt);
    if (pkt->stream_index != AVideo && pkt->stream_index != AAudio) continue;
    if (!ResumeAfterDrain(&vc, &ac)) return drError;
    if (pkt->stream_index == AVideo) {
      // A packet that fails to decode is skipped; the library logs why.
      FSource.Send(pkt);
      continue;
    }
    const int r = DecodeAudioPacket(FAudioParam, ac, pkt);
    if (r > 0) return drAudio;
    if (r < 0) return drError;
  }
}

}  // namespace kiv
