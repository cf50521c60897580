// What the frame index reads from inside an H.264 or HEVC packet without decoding it: whether
// its key flag means what the decoder means by a key frame, and whether its picture is an
// HEVC leading picture (shown before the random access point it follows in the stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AVCodecStubs.h"

namespace kiv {

struct TNalPacketInfo {
  // H.264: a recovery point that only starts a gradual refresh (recovery_frame_cnt > 0) and no
  // IDR picture: the container may flag it as a key frame, the decoder does not.
  bool GradualRecoveryOnly = false;
  // HEVC: the first picture NAL unit is a RADL or RASL picture.
  bool LeadingPicture = false;
};

class TNalPacketReader {
 public:
  // Reads the packet framing (Annex B start codes, or length prefixes as the stream's
  // extradata says) of a stream with these parameters; other codecs are not read.
  explicit TNalPacketReader(const AVCodecParameters& AParameters);

  bool Reads() const { return FCodec == AV_CODEC_ID_H264 || FCodec == AV_CODEC_ID_HEVC; }
  TNalPacketInfo Read(const uint8_t* AData, size_t ASize) const;
  // H.264: the SEI unit of the packet that carries the encoder's own note (unregistered user
  // data: x264 writes its version there, once, and the decoder adapts to the encoder's
  // quirks by it); empty when there is none.
  std::vector<uint8_t> EncoderNote(const uint8_t* AData, size_t ASize) const;
  // AUnit framed as this stream frames its units, to go in front of a packet's data.
  std::vector<uint8_t> Framed(const std::vector<uint8_t>& AUnit) const;

 private:
  // Calls AVisit(unit, size) for each NAL unit until it returns false.
  template <typename TVisit>
  void ForEachUnit(const uint8_t* AData, size_t ASize, TVisit AVisit) const;

  AVCodecID FCodec = AV_CODEC_ID_NONE;
  int FLengthSize = 0;  // bytes of each unit's length prefix; 0 for start codes
};

}  // namespace kiv
