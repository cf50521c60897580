// Readers and writers for the fields that FFmpeg releases differ in: the key, interlaced and
// field-order marks moved into AVFrame.flags, the reordered time tag moved to the packet's
// and the picture's opaque pointer, the picture's duration was renamed, the demuxer's
// callbacks became private, the codec's ticks per frame went away, the buffer sink's
// pixel-format option became an array and a stream's side data moved into its codec
// parameters. The library touches these fields only through this header, so a newer FFmpeg
// changes nothing but this file.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "AVCodecStubs.h"
#include "AVFormatStubs.h"
#include "AVUtilStubs.h"

namespace kiv {

inline bool IsKeyFrame(const AVFrame* AFrame) {
#ifdef AV_FRAME_FLAG_KEY
  return (AFrame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return AFrame->key_frame != 0;
#endif
}

inline bool IsInterlacedFrame(const AVFrame* AFrame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  return (AFrame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
  return AFrame->interlaced_frame != 0;
#endif
}

inline bool IsTopFieldFirst(const AVFrame* AFrame) {
#ifdef AV_FRAME_FLAG_TOP_FIELD_FIRST
  return (AFrame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
  return AFrame->top_field_first != 0;
#endif
}

// Tags the next packet sent to ACodec with ATag (none without a packet); the decoder hands
// the tag back in the picture that starts in that packet, after reordering.
inline void TagPacketForReorder(AVCodecContext* ACodec, AVPacket* APacket, int64_t ATag) {
#ifdef AV_CODEC_FLAG_COPY_OPAQUE
  static_assert(sizeof(void*) >= sizeof(int64_t), "the tag is carried in a pointer");
  ACodec->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
  if (APacket) APacket->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(ATag));
#else
  ACodec->reordered_opaque = APacket ? ATag : AV_NOPTS_VALUE;
#endif
}

// The tag TagPacketForReorder gave the packet this picture started in.
inline int64_t ReorderedTag(const AVFrame* AFrame) {
#ifdef AV_CODEC_FLAG_COPY_OPAQUE
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(AFrame->opaque));
#else
  return AFrame->reordered_opaque;
#endif
}

// Replaces the tag a picture carries.
inline void SetReorderedTag(AVFrame* AFrame, int64_t ATag) {
#ifdef AV_CODEC_FLAG_COPY_OPAQUE
  AFrame->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(ATag));
#else
  AFrame->reordered_opaque = ATag;
#endif
}

// How long the picture stands, in its stream's time base; 0 when unknown.
inline int64_t FrameDuration(const AVFrame* AFrame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return AFrame->duration;
#else
  return AFrame->pkt_duration;
#endif
}

// Whether the demuxer has the newer seek callback, which seeks within a range of times. The
// callbacks are private from avformat 61 on: there the answer is false, so the caller takes
// av_seek_frame, which hands such demuxers a range of its own.
inline bool HasReadSeek2(const AVInputFormat* AFormat) {
#if LIBAVFORMAT_VERSION_MAJOR < 61
  return AFormat->read_seek2 != nullptr;
#else
  (void)AFormat;
  return false;
#endif
}

// Tells a decoder on frame threads that its picture-buffer callback may be called from its
// threads directly. Releases before 6.0 otherwise hand every call to the caller's thread and
// wait for it; later ones always call it directly.
inline void MarkCallbacksThreadSafe(AVCodecContext* ACodec) {
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ACodec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#else
  (void)ACodec;
#endif
}

// The codec time base's ticks per picture: 2 for codecs that code fields (H.264, MPEG-2),
// else 1. Read from the context while it has the field, from the codec's properties after.
inline int TicksPerFrame(const AVCodecContext* ACodec) {
#if LIBAVCODEC_VERSION_MAJOR < 62
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return ACodec->ticks_per_frame;
#pragma GCC diagnostic pop
#else
  const AVCodecDescriptor* desc = av::avcodec_descriptor_get(ACodec->codec_id);
  return desc && (desc->props & AV_CODEC_PROP_FIELDS) ? 2 : 1;
#endif
}

// Restricts the buffer sink ASink to the pixel formats of AList (ended by AV_PIX_FMT_NONE):
// through its array option "pixel_formats" where the sink has one, else through the binary
// list "pix_fmts" of older releases.
inline int SetSinkPixelFormats(AVFilterContext* ASink, const AVPixelFormat* AList) {
#if KIV_HAVE_AV_OPT_SET_ARRAY
  if (av::av_opt_find(ASink, "pixel_formats", nullptr, 0, AV_OPT_SEARCH_CHILDREN)) {
    const unsigned count = av::av_int_list_length(AList, uint64_t(AV_PIX_FMT_NONE));
    return av::av_opt_set_array(ASink, "pixel_formats", AV_OPT_SEARCH_CHILDREN, 0, count,
                                AV_OPT_TYPE_PIXEL_FMT, AList);
  }
#endif
  return av::av_opt_set_int_list(ASink, "pix_fmts", AList, uint64_t(AV_PIX_FMT_NONE),
                                 AV_OPT_SEARCH_CHILDREN);
}

// The display matrix of a stream (nine values), null without one.
inline const int32_t* StreamDisplayMatrix(const AVStream* AStream) {
#if LIBAVCODEC_VERSION_MAJOR >= 61
  const AVCodecParameters* par = AStream->codecpar;
  const AVPacketSideData* data = av::av_packet_side_data_get(
      par->coded_side_data, par->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  return data && data->size >= 9 * int(sizeof(int32_t))
             ? reinterpret_cast<const int32_t*>(data->data)
             : nullptr;
#else
  size_t size = 0;
  const uint8_t* data = av::av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return data && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

// The display matrix a picture carries (nine values), null without one.
inline const int32_t* FrameDisplayMatrix(const AVFrame* AFrame) {
  const AVFrameSideData* data = av::av_frame_get_side_data(AFrame, AV_FRAME_DATA_DISPLAYMATRIX);
  return data && data->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data->data)
                                                   : nullptr;
}

}  // namespace kiv
