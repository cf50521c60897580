// What a video packet's picture is, read without decoding it: its type, which a parser of the
// codec's own, fed whole packets, reads from the picture's headers as the decoder would, and
// the bytes of the picture shown where a packet carries more than one.
#pragma once

#include "KivAVPtr.h"

namespace kiv {

class TPictureTypeReader {
 public:
  // For a stream with these parameters (codec and extradata).
  explicit TPictureTypeReader(const AVCodecParameters& AParameters);

  // The type of the picture that starts the packet; AV_PICTURE_TYPE_NONE when unknown (a codec
  // without a parser that may predict pictures, or headers the parser could not read).
  AVPictureType Read(const uint8_t* AData, int ASize, int64_t APTS, int64_t ADTS, int64_t APos);

 private:
  TCodecContextPtr FContext;
  TParserPtr FParser;
  bool FIntraOnly = false;  // every picture of the codec is an intra picture
};

// The size of the last picture of a VP9 superframe (the one shown; those before it are
// decoded only to be referred to), as the decoder splits it; ASize for any other packet.
int32_t ShownPictureSize(AVCodecID ACodec, const uint8_t* AData, int32_t ASize);

}  // namespace kiv
