#include "KivPictureSource.h"

#include <algorithm>
#include <cstring>

#include "KivAVCompat.h"
#include "KivAVPtr.h"

namespace kiv {

TKivPictureSource::TKivPictureSource(std::function<void()> AMark, std::function<void()> AEnd)
    : FCursor(std::move(AMark), std::move(AEnd)) {
  // The file is opened afresh as the index opened it, interrupted as the input is.
  FCursor.SetReopen([this](AVFormatContext* AInput) -> AVFormatContext* {
    return FIndex ? OpenSecondInput(FIndex->Source(), AInput->interrupt_callback) : nullptr;
  });
}

namespace {

// Packets kept in the decoder's care at most; older tags are forgotten (a decoder holds a few
// dozen at most, even with frame threads).
constexpr size_t MaxInFlight = 512;

// Whether a packet read from the decoder's input is the indexed one (after a seek a demuxer
// may know no times for the first packets it reads).
bool SamePacket(const AVPacket& APacket, const TFrameIndexEntry& AEntry) {
  if (APacket.pos >= 0 && AEntry.Position >= 0) return APacket.pos == AEntry.Position;
  if (APacket.size != AEntry.Size) return false;
  return APacket.dts == AV_NOPTS_VALUE || AEntry.DTS == AV_NOPTS_VALUE || APacket.dts == AEntry.DTS;
}

}  // namespace

void TKivPictureSource::SetIndex(TKivFrameIndex* AIndex, int32_t AStreamIndex, bool AShiftTimes) {
  FIndex = AIndex;
  FStreamIndex = AStreamIndex;
  FShiftTimes = AShiftTimes;
}

void TKivPictureSource::Reset() {
  if (FSkipBelow >= 0 && FDecoder.Context()) FDecoder.Context()->skip_frame = FSkipDefault;
  FSkipBelow = -1;
  FDecoder.Forget();
  FCursor.Drop();
  FNextNumber = -1;
  FNextPacket = -1;
  FInFlight.clear();
  FDiscardBefore = AV_NOPTS_VALUE;
  FDiscardBelow = -1;
  FInputEnded = false;
  FLeadIn.clear();
}

void TKivPictureSource::SkipBelow(int64_t ANumber) {
  AVCodecContext* context = FDecoder.Context();
  if (!context || !FIndex || !FIndex->NumberedForCertain(FStreamIndex) || ANumber <= 0) return;
  if (FSkipBelow < 0) FSkipDefault = context->skip_frame;
  FSkipBelow = ANumber;
}

void TKivPictureSource::StartAtBeginning() {
  FNextNumber = 0;
  FNextPacket = 0;
}

bool TKivPictureSource::PositionAt(AVFormatContext* AInput, const TFrameIndexEntry& AKey,
                                   int64_t AKeyNumber) {
  Reset();
  if (!FCursor.PositionAt(AInput, FStreamIndex, AKey)) return false;
  FNextNumber = AKeyNumber;
  FNextPacket = AKey.DecodeIndex;
  FDiscardBelow = AKeyNumber;
  if (FIndex && AKey.DecodeIndex > 0) FLeadIn = FIndex->EncoderNote(FStreamIndex);
  if (!AKey.PTSDerived) FDiscardBefore = AKey.PTS;
  return true;
}

int64_t TKivPictureSource::PacketIndexOf(AVPacket& APacket) {
  if (FNextPacket < 0) return -1;
  const int64_t index = FNextPacket++;
  TFrameIndexEntry entry;
  // The index reads far ahead of decoding; waiting for it only happens at the start of a file.
  if (!FIndex || !FIndex->WaitPacket(FStreamIndex, index, entry)) return index;
  if (!SamePacket(APacket, entry)) {
    FNextPacket = -1;  // the input and the index went different ways
    return -1;
  }
  // The times the file gives when read from its start, which a demuxer may not know right
  // after a seek: the pictures then come out as they do from the start.
  if (APacket.pts == AV_NOPTS_VALUE && !entry.PTSDerived) APacket.pts = entry.PTS;
  if (APacket.dts == AV_NOPTS_VALUE) APacket.dts = entry.DTS;
  // A stream without times of its own is timed by counting: the packet is decoded at its
  // place in decoding order and shown at its picture's number. Whether it has times is waited
  // for where its first packets have none: deciding on what the index has read so far would
  // time the same packets differently from one opening to the next.
  if (FIndex->WaitTimedByCounting(FStreamIndex)) {
    APacket.dts = FIndex->TimeOfUntimed(FStreamIndex, index);
    const int64_t number = FIndex->TryNumberOfPacket(FStreamIndex, index, true);
    APacket.pts = number >= 0 ? FIndex->TimeOfUntimed(FStreamIndex, number) : AV_NOPTS_VALUE;
  }
  if (FShiftTimes && entry.TimeOffset != 0) {
    if (APacket.pts != AV_NOPTS_VALUE) APacket.pts += entry.TimeOffset;
    if (APacket.dts != AV_NOPTS_VALUE) APacket.dts += entry.TimeOffset;
  }
  return index;
}

int TKivPictureSource::Send(AVPacket* APacket) {
  TPacketPtr led;
  int64_t tag = AV_NOPTS_VALUE;
  int64_t decodeIndex = -1;
  if (APacket && APacket->stream_index == FStreamIndex) {
    TSentPacket sent;
    sent.DecodeIndex = decodeIndex = PacketIndexOf(*APacket);
    sent.PTS = APacket->pts;
    // A damaged packet the index gives no picture (a file cut inside its last packet) decodes
    // to nothing; on frame threads its error would come out while the decoder drains and end
    // the draining before the pictures the other threads hold.
    if ((APacket->flags & AV_PKT_FLAG_CORRUPT) && FDecoder.OnFrameThreads() && FIndex &&
        sent.DecodeIndex >= 0 &&
        FIndex->TryNumberOfPacket(FStreamIndex, sent.DecodeIndex, true) < 0)
      return 0;
    tag = ++FLastTag;
    FInFlight[tag] = sent;
    if (FInFlight.size() > MaxInFlight) FInFlight.erase(FInFlight.begin());
    if (!FLeadIn.empty()) {
      led = WithLeadIn(*APacket);
      FLeadIn.clear();
      if (led) APacket = led.get();
    }
  }
  if (AVCodecContext* context = FDecoder.Context()) {
    TagPacketForReorder(context, APacket, tag);
    if (FSkipBelow >= 0 && APacket && APacket->stream_index == FStreamIndex) {
      const int64_t number = FIndex->TryNumberOfPacket(FStreamIndex, decodeIndex);
      const bool skip = number >= 0 && number < FSkipBelow;
      context->skip_frame = skip ? std::max(FSkipDefault, AVDISCARD_NONREF) : FSkipDefault;
    }
  }
  return FDecoder.Send(APacket);
}

TPacketPtr TKivPictureSource::WithLeadIn(const AVPacket& APacket) const {
  TPacketPtr packet(av::av_packet_alloc());
  if (!packet || av::av_new_packet(packet.get(), int(FLeadIn.size()) + APacket.size) < 0)
    return nullptr;
  std::memcpy(packet->data, FLeadIn.data(), FLeadIn.size());
  if (APacket.size > 0)
    std::memcpy(packet->data + FLeadIn.size(), APacket.data, size_t(APacket.size));
  packet->pts = APacket.pts;
  packet->dts = APacket.dts;
  packet->pos = APacket.pos;
  packet->duration = APacket.duration;
  packet->flags = APacket.flags;
  packet->stream_index = APacket.stream_index;
  return packet;
}

TKivPictureSource::TSentPacket TKivPictureSource::TakeOrigin(AVFrame* AFrame) {
  TSentPacket origin;
  auto sent = FInFlight.find(ReorderedTag(AFrame));
  if (sent != FInFlight.end()) {
    origin = sent->second;
    FInFlight.erase(sent);
  }
  SetReorderedTag(AFrame, origin.PTS);
  return origin;
}

int TKivPictureSource::Receive(AVFrame* AFrame, int64_t& ANumber) {
  while (true) {
    av::av_frame_unref(AFrame);
    const int ret = FDecoder.Receive(AFrame);
    if (ret < 0) return ret;
    AFrame->pts = AFrame->best_effort_timestamp;
    const TSentPacket origin = TakeOrigin(AFrame);
    // The picture's place in the index, from the packet it started in.
    const int64_t place =
        FIndex ? FIndex->TryNumberOfPacket(FStreamIndex, origin.DecodeIndex, true) : -1;
    if (FDiscardBelow >= 0 && place >= 0) {
      if (place < FDiscardBelow) continue;
      FDiscardBelow = -1;
      FDiscardBefore = AV_NOPTS_VALUE;
    }
    if (FDiscardBefore != AV_NOPTS_VALUE) {
      if (AFrame->pts != AV_NOPTS_VALUE && AFrame->pts < FDiscardBefore) continue;
      FDiscardBefore = AV_NOPTS_VALUE;
    }
    FDiscardBelow = -1;
    // By its packet where the index knows that picture's place for certain, else one on from
    // the picture before.
    ANumber = FIndex ? FIndex->TryNumberOfPacket(FStreamIndex, origin.DecodeIndex) : -1;
    if (ANumber < 0) ANumber = FNextNumber;
    // A stream without times of its own: the picture's time follows from its number.
    if (const int64_t time = FIndex ? FIndex->TimeOfUntimed(FStreamIndex, ANumber) : AV_NOPTS_VALUE;
        time != AV_NOPTS_VALUE) {
      AFrame->pts = AFrame->best_effort_timestamp = time;
      SetReorderedTag(AFrame, time);
    }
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
