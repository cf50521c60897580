#include "KivPictureTypes.h"

namespace kiv {

TPictureTypeReader::TPictureTypeReader(const AVCodecParameters& AParameters) {
  if (const AVCodecDescriptor* descriptor = av::avcodec_descriptor_get(AParameters.codec_id))
    FIntraOnly = (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
  TParserPtr parser(av::av_parser_init(AParameters.codec_id));
  if (!parser) return;
  // The parser reads the stream's extradata (parameter sets, length-prefix size) through it.
  TCodecContextPtr context(av::avcodec_alloc_context3(nullptr));
  if (!context || av::avcodec_parameters_to_context(context.get(), &AParameters) < 0) return;
  // Every packet is one whole picture (or, for some codecs, a few shown as one).
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  FContext = std::move(context);
  FParser = std::move(parser);
}

AVPictureType TPictureTypeReader::Read(const uint8_t* AData, int ASize, int64_t APTS, int64_t ADTS,
                                       int64_t APos) {
  AVPictureType type = AV_PICTURE_TYPE_NONE;
  if (FParser && AData && ASize > 0) {
    uint8_t* out = nullptr;
    int outSize = 0;
    FParser->pict_type = AV_PICTURE_TYPE_NONE;
    if (av::av_parser_parse2(FParser.get(), FContext.get(), &out, &outSize, AData, ASize, APTS,
                             ADTS, APos) >= 0)
      type = AVPictureType(FParser->pict_type);
  }
  if (type == AV_PICTURE_TYPE_NONE && FIntraOnly) type = AV_PICTURE_TYPE_I;
  return type;
}

int32_t ShownPictureSize(AVCodecID ACodec, const uint8_t* AData, int32_t ASize) {
  if (ACodec != AV_CODEC_ID_VP9 || !AData || ASize <= 0) return ASize;
  // A superframe ends with an index framed by one marker byte on each side: 110 mm fff, with
  // mm + 1 bytes per size and fff + 1 pictures.
  const uint8_t marker = AData[ASize - 1];
  if ((marker & 0xe0) != 0xc0) return ASize;
  const int32_t pictures = (marker & 7) + 1;
  const int32_t bytes = ((marker >> 3) & 3) + 1;
  const int32_t indexSize = 2 + bytes * pictures;
  if (ASize < indexSize || AData[ASize - indexSize] != marker) return ASize;
  const uint8_t* last = AData + ASize - indexSize + 1 + bytes * (pictures - 1);
  int64_t size = 0;
  for (int32_t i = 0; i < bytes; ++i) size |= int64_t(last[i]) << (8 * i);
  return size > 0 && size < ASize ? int32_t(size) : ASize;
}

}  // namespace kiv
