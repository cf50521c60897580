// A positioned picture source: a stream decoder fed from an input's reading position, and the
// numbers (presentation order) of the pictures it gives out. It can be put at a key frame the
// frame index names, and hands out the next picture with its number; the decoder's own
// reading and the decoding ahead number their pictures through it alike.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "AVCodecStubs.h"
#include "AVFormatStubs.h"
#include "KivFrameIndex.h"
#include "KivInputCursor.h"
#include "KivStreamDecoder.h"

namespace kiv {

class TKivPictureSource {
 public:
  // AMark and AEnd bracket every call that may block on input (for the read time-out).
  TKivPictureSource(std::function<void()> AMark, std::function<void()> AEnd);

  // Numbers pictures of stream AStreamIndex by the packets of AIndex they come from (null: by
  // counting alone). With AShiftTimes the packets' times are moved by the index's offsets
  // where the file's times jump. AIndex must outlive the source or be replaced first.
  void SetIndex(TKivFrameIndex* AIndex, int32_t AStreamIndex, bool AShiftTimes = false);

  TKivStreamDecoder& Decoder() { return FDecoder; }
  const TKivStreamDecoder& Decoder() const { return FDecoder; }
  TKivInputCursor& Cursor() { return FCursor; }

  // The source's reset: the decoder forgets its input, a packet held back is dropped and the
  // number of the next picture is unknown, as after a seek the index did not make.
  void Reset();
  // The input is at its start: the next picture is picture 0.
  void StartAtBeginning();
  // Resets, then moves AInput so that decoding starts at key frame AKey (picture
  // AKeyNumber). False when the input could not be put there.
  bool PositionAt(AVFormatContext* AInput, const TFrameIndexEntry& AKey, int64_t AKeyNumber);
  // The number of the next picture the decoder will give out; -1 when unknown.
  int64_t NextNumber() const { return FNextNumber; }
  // Until the next reset, pictures numbered below ANumber that no other picture refers to are
  // not decoded: they come out of the decoder not at all, and the pictures shown before them
  // may come out later than they would otherwise, so none numbered below ANumber is to be
  // kept. Only where the index numbers every picture for certain.
  void SkipBelow(int64_t ANumber);
  // Whether picture ANumber, out of the decoder, is stamped as it would be without skipping.
  bool Keepable(int64_t ANumber) const { return FSkipBelow < 0 || ANumber >= FSkipBelow; }

  // Hands the decoder a packet (null: the end of its input), tagged so that the picture it
  // starts can be told by its packet, and its time comes back with it. The library's result.
  int Send(AVPacket* APacket);
  // The next picture out of the decoder, with its number (-1 when unknown); pictures shown
  // before the key frame decoding started from are dropped. avcodec_receive_frame's result.
  int Receive(AVFrame* AFrame, int64_t& ANumber);
  // For an input the source reads alone: reads, sends and drains until a picture comes out.
  // 0 with a picture, AVERROR_EOF once the decoder is drained (a read that fails ends the
  // input), another negative code when the decoder failed.
  int Next(AVFormatContext* AInput, AVFrame* AFrame, int64_t& ANumber);

 private:
  TKivStreamDecoder FDecoder;
  TKivInputCursor FCursor;
  TKivFrameIndex* FIndex = nullptr;
  int32_t FStreamIndex = -1;
  bool FShiftTimes = false;
  int64_t FNextNumber = -1;
  // Decoding-order index of the next packet of the stream; -1 when unknown.
  int64_t FNextPacket = -1;
  // The packets in the decoder, by the tag they were sent with: their decoding-order index
  // (-1 when unknown) and presentation time.
  struct TSentPacket {
    int64_t DecodeIndex = -1;
    int64_t PTS = AV_NOPTS_VALUE;
  };
  std::map<int64_t, TSentPacket> FInFlight;
  int64_t FLastTag = 0;
  // Pictures numbered below this precede the key frame decoding started from; -1 when none.
  int64_t FDiscardBelow = -1;
  // Pictures shown before this time (stream time base) precede the key frame decoding
  // started from: they refer to the group before it.
  int64_t FDiscardBefore = AV_NOPTS_VALUE;
  bool FInputEnded = false;                    // Next: the end of the input has been sent
  int64_t FSkipBelow = -1;                     // see SkipBelow; -1 when every picture is decoded
  AVDiscard FSkipDefault = AVDISCARD_DEFAULT;  // the decoder's own setting, restored at a reset
  // Goes in front of the next packet: what the stream said at its start that the decoder
  // needs, when decoding starts at a later key frame.
  std::vector<uint8_t> FLeadIn;

  // The decoding-order index of a packet of the stream about to be sent, checked against the
  // index; -1 when unknown.
  int64_t PacketIndexOf(AVPacket& APacket);
  // A copy of APacket with FLeadIn in front; null when out of memory.
  TPacketPtr WithLeadIn(const AVPacket& APacket) const;
  // The packet a picture started in (the tag it carries goes back to the time it had).
  TSentPacket TakeOrigin(AVFrame* AFrame);
};

}  // namespace kiv
