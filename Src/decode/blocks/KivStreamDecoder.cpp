#include "KivStreamDecoder.h"

#include <algorithm>

#include "KivUtils.h"

namespace kiv {

namespace {

// Decoders that hand still pictures to an outside library keep that library's parse state
// through a flush, so the next packet is read as the continuation of the last one, which such
// libraries do not survive. A still picture carries nothing over: they are opened afresh.
bool FlushKeepsParseState(const AVCodecContext* ACodec) {
  if (!ACodec->codec || !ACodec->codec->wrapper_name) return false;
  const AVCodecDescriptor* desc = av::avcodec_descriptor_get(ACodec->codec_id);
  return desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
}

}  // namespace

TKivStreamDecoder::TKivStreamDecoder() {
  FLastSent.dts = FLastSent.pts = AV_NOPTS_VALUE;
  FLastSent.pos = -1;
}

std::string TKivStreamDecoder::Open(AVFormatContext* AInput, int32_t AStreamIndex,
                                    const std::function<AVDictionary*(const AVCodec*)>& AOptionsFor,
                                    TDecoderThreads AThreads, int AThreadCount) {
  Close();
  AVStream* st = AInput->streams[AStreamIndex];
  const AVCodec* codec = av::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec)
    return Format("Unsupported codec (id=%d) for input file stream #%d",
                  int(st->codecpar->codec_id), AStreamIndex);
  const std::string failed =
      Format("Error while opening codec for input file stream #%d", AStreamIndex);
  TCodecContextPtr context(av::avcodec_alloc_context3(codec));
  if (!context || av::avcodec_parameters_to_context(context.get(), st->codecpar) < 0) return failed;
  context->pkt_timebase = st->time_base;
  // One thread keeps pictures in step with the packets that complete them. (Slice threads
  // would keep that too, but only speed up pictures cut into several slices, and their work
  // is handed over through the library's own atomics, which the thread checker cannot follow.)
  if (AThreads == TDecoderThreads::One) context->thread_count = 1;
  if (AThreads == TDecoderThreads::Frames && !FrameThreadsInUse) context->thread_count = 1;
  if (AThreads == TDecoderThreads::Frames && FrameThreadsInUse) {
    // 0 leaves the count to the codec, as the ffmpeg tool does: one more than the cores, so
    // that a core is not idle while a thread waits for a picture it refers to.
    context->thread_count = std::max(AThreadCount, 0);
    context->thread_type = FF_THREAD_FRAME;
  }
  FPictures.Serve(context.get());
  AVDictionary* opts = AOptionsFor(codec);
  int ret = av::avcodec_open2(context.get(), codec, &opts);
  av::av_dict_free(&opts);
  if (ret < 0) return failed;
  FOnFrameThreads = (context->active_thread_type & FF_THREAD_FRAME) != 0;
  FContext = std::move(context);
  FStreamIndex = AStreamIndex;
  return {};
}

void TKivStreamDecoder::Close() {
  FContext.reset();
  FPictures.Release();
  FStreamIndex = -1;
  FPending = false;
  FReceivedSincePacket = 0;
  FOnFrameThreads = false;
  ForgetInFlight();
}

void TKivStreamDecoder::ForgetInFlight() {
  FInFlight.clear();
  FInputEnded = false;
  FReceivedSinceEnd = 0;
  FCompletionKnown = false;
  FFaultyPts = FFaultyDts = 0;
  FLastPts = FLastDts = INT64_MIN;
}

int TKivStreamDecoder::Send(AVPacket* APacket) {
  if (APacket) {
    FLastSent.dts = APacket->dts;
    FLastSent.pts = APacket->pts;
    FLastSent.stream_index = APacket->stream_index;
    FLastSent.pos = APacket->pos;
  } else {
    FLastSent.dts = FLastSent.pts = AV_NOPTS_VALUE;
    FLastSent.pos = -1;
  }
  FReceivedSincePacket = 0;
  int ret;
  if (FOnFrameThreads && APacket) {
    // The decoder reports in each picture the decoding time of the packet whose thread gave
    // it out: a serial in its place tells that packet for certain, even where packets share
    // a time or have none.
    const TSent sent{++FLastSerial, APacket->dts, APacket->pts, APacket->pos};
    APacket->dts = sent.Serial;
    ret = av::avcodec_send_packet(FContext.get(), APacket);
    APacket->dts = sent.Dts;
    if (ret >= 0) {
      // A bound for streams whose packets give no pictures: only the newest can still
      // complete one.
      if (FInFlight.size() >= kMaxInFlight) FInFlight.pop_front();
      FInFlight.push_back(sent);
    }
  } else {
    ret = av::avcodec_send_packet(FContext.get(), APacket);
  }
  if (ret >= 0 || ret == AVERROR_EOF) FPending = true;
  if (!APacket && ret >= 0) FInputEnded = true;
  return ret;
}

int TKivStreamDecoder::Receive(AVFrame* AFrame) {
  int ret = av::avcodec_receive_frame(FContext.get(), AFrame);
  if (ret >= 0) {
    ++FReceivedSincePacket;
    FCompletionKnown = FOnFrameThreads ? FindCompletion(AFrame) : true;
  }
  return ret;
}

bool TKivStreamDecoder::Completion(TCompletion& ACompletion) const {
  if (!FCompletionKnown) return false;
  if (FOnFrameThreads) {
    ACompletion = FCompletion;
  } else {
    ACompletion.Packet = FLastSent;
    ACompletion.FirstFromPacket = FirstFromPacket();
  }
  return true;
}

bool TKivStreamDecoder::FindCompletion(AVFrame* AFrame) {
  // Frame threads give a picture out when the thread that decoded packet P is done with it,
  // and report P's decoding time in the picture, here P's serial; on one thread the same
  // picture comes out right after P is sent.
  TCompletion& found = FCompletion;
  found.Packet.stream_index = FStreamIndex;
  const int64_t serial = AFrame->pkt_dts;
  if (serial == AV_NOPTS_VALUE) {
    // A picture the decoder held back until the end of the input.
    if (!FInputEnded) return false;
    found.Packet.dts = found.Packet.pts = AV_NOPTS_VALUE;
    found.Packet.pos = -1;
    found.FirstFromPacket = ++FReceivedSinceEnd == 1;
  } else {
    auto at = std::find_if(FInFlight.begin(), FInFlight.end(),
                           [serial](const TSent& ASent) { return ASent.Serial == serial; });
    if (at == FInFlight.end()) return false;
    // The packets before it gave no picture and now never will.
    FInFlight.erase(FInFlight.begin(), at);
    TSent& sent = FInFlight.front();
    found.Packet.dts = sent.Dts;
    found.Packet.pts = sent.Pts;
    found.Packet.pos = sent.Pos;
    found.FirstFromPacket = !sent.Completed;
    sent.Completed = true;
  }
  AFrame->pkt_dts = found.Packet.dts;
  AFrame->best_effort_timestamp = BestEffortTime(AFrame->pts, AFrame->pkt_dts);
  return true;
}

int64_t TKivStreamDecoder::BestEffortTime(int64_t APts, int64_t ADts) {
  // The picture's own time, unless its times have gone backwards more often than the
  // completing packets' decoding times have: then the decoding time.
  if (ADts != AV_NOPTS_VALUE) {
    FFaultyDts += ADts <= FLastDts;
    FLastDts = ADts;
  }
  if (APts != AV_NOPTS_VALUE) {
    FFaultyPts += APts <= FLastPts;
    FLastPts = APts;
  }
  if ((FFaultyPts <= FFaultyDts || ADts == AV_NOPTS_VALUE) && APts != AV_NOPTS_VALUE) return APts;
  return ADts;
}

void TKivStreamDecoder::Forget() {
  if (!FContext) return;
  FPending = false;
  // Pictures a draining decoder still holds can outlive the flush (HEVC on FFmpeg 7.1 hands
  // them out after the next packet, where they would pass for pictures of the new place):
  // they are taken and dropped first.
  if (FInputEnded) {
    TFramePtr rest(av::av_frame_alloc());
    while (rest && av::avcodec_receive_frame(FContext.get(), rest.get()) >= 0)
      av::av_frame_unref(rest.get());
  }
  ForgetInFlight();
  if (!FlushKeepsParseState(FContext.get())) {
    av::avcodec_flush_buffers(FContext.get());
    return;
  }
  Close();  // the next decoding call opens it again
}

}  // namespace kiv
