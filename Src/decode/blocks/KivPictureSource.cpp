#include "KivPictureSource.h"

#include "KivAVCompat.h"
#include "KivAVPtr.h"

namespace kiv {

TKivPictureSource::TKivPictureSource(std::function<void()> AMark, std::function<void()> AEnd)
    : FCursor(std::move(AMark), std::move(AEnd)) {}

void TKivPictureSource::SetIndex(TKivFrameIndex* AIndex, int32_t AStreamIndex) {
  FIndex = AIndex;
  FStreamIndex = AStreamIndex;
}

void TKivPictureSource::Reset() {
  FDecoder.Forget();
  FCursor.Drop();
  FNextNumber = -1;
  FDiscardBefore = AV_NOPTS_VALUE;
  FInputEnded = false;
}

bool TKivPictureSource::PositionAt(AVFormatContext* AInput, const TFrameIndexEntry& AKey,
                                   int64_t AKeyNumber) {
  Reset();
  if (!FCursor.PositionAt(AInput, FStreamIndex, AKey)) return false;
  FNextNumber = AKeyNumber;
  if (!AKey.PTSDerived) FDiscardBefore = AKey.PTS;
  return true;
}

int TKivPictureSource::Send(AVPacket* APacket) {
  if (AVCodecContext* context = FDecoder.Context()) TagPacketForReorder(context, APacket);
  return FDecoder.Send(APacket);
}

int TKivPictureSource::Receive(AVFrame* AFrame, int64_t& ANumber) {
  while (true) {
    av::av_frame_unref(AFrame);
    const int ret = FDecoder.Receive(AFrame);
    if (ret < 0) return ret;
    AFrame->pts = AFrame->best_effort_timestamp;
    if (FDiscardBefore != AV_NOPTS_VALUE) {
      if (AFrame->pts != AV_NOPTS_VALUE && AFrame->pts < FDiscardBefore) continue;
      FDiscardBefore = AV_NOPTS_VALUE;
    }
    // By presentation time where the index knows it, else one on from the picture before.
    ANumber = FIndex ? FIndex->TryNumberOfPTS(FStreamIndex, AFrame->pts) : -1;
    if (ANumber < 0) ANumber = FNextNumber;
    FNextNumber = ANumber >= 0 ? ANumber + 1 : -1;
    return ret;
  }
}

int TKivPictureSource::Next(AVFormatContext* AInput, AVFrame* AFrame, int64_t& ANumber) {
  TPacketPtr packet(av::av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  while (true) {
    const int received = Receive(AFrame, ANumber);
    if (received >= 0) return 0;
    if (received != AVERROR(EAGAIN)) return received;  // drained, or the decoder failed
    if (FInputEnded) return AVERROR_EOF;
    const int ret = FCursor.Read(AInput, packet.get());
    if (ret == AVERROR(EAGAIN)) continue;
    if (ret < 0) {
      // The end of the input, or where reading fails: what the decoder holds comes out.
      FInputEnded = true;
      Send(nullptr);
      continue;
    }
    const TPacketUnref unref(packet.get());
    if (packet->stream_index == FStreamIndex) Send(packet.get());
  }
}

}  // namespace kiv
