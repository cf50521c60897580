// The decoding state behind TKivDecoder, in layers: the input shared by video and audio, the
// video picture source with the held picture, the filter stage, the audio path, and the
// navigator over the frame index. Each layer resets its own state in one named place.
// Not part of the library's interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "AVCodecStubs.h"
#include "AVFilterStubs.h"
#include "AVFormatStubs.h"
#include "AVUtilStubs.h"
#include "KivAVPtr.h"
#include "KivDecode.h"
#include "KivNavigator.h"
#include "KivPictureSource.h"
#include "KivStatus.h"
#include "SwResampleStubs.h"

namespace kiv {

// A buffer of the media libraries' allocator, freed with it when it is still loaded.
struct TAVBuffer {
  TAVBuffer() = default;
  ~TAVBuffer();
  TAVBuffer(const TAVBuffer&) = delete;
  TAVBuffer& operator=(const TAVBuffer&) = delete;
  uint8_t* Data = nullptr;
};

struct TKivDecoder::TImpl final : TKivNavigator::THost {
  explicit TImpl(TKivDecoder& AOwner);
  ~TImpl() override;

  TKivDecoder& Owner;
  AVFormatContext* File() const { return Owner.FFileHandle; }
  std::string Where(const char* AOperation) const { return Owner.ClassName() + "." + AOperation; }
  // Reports a failure of a step once, with the text and level it carries.
  bool Report(const TKivStatus& AStatus);

  // ---- the input: read by the picture source's cursor, for video and audio alike
  TPacketPtr FPacket;
  bool FEOF = false;     // the stream has ended
  bool FEOFpkt = false;  // the end of the input has been sent to the decoders
  int32_t FSeekIndex = -1;

  // The input's reset before it moves: the decoders forget their input, the held picture and
  // audio block go and the end-of-stream marks are cleared.
  void ResetForSeek();
  // The reusable packet filled with the next packet of the input; the read's result.
  int ReadPacket(AVPacket*& APacket);
  bool InputAtEnd();
  // True, after reporting "stream eof reached." for AWhere, when the stream has ended.
  bool StreamEnded(const std::string& AWhere);
  // How a failed read ends a decoding call: false after reporting, true when the decoders
  // are now to be drained (the first failed read).
  bool HandleFailedRead(int ARet, const std::string& AWhere);
  // The input goes on after a failed read: the drained decoders (those set) start afresh and
  // their pointers are updated; false when one of them could not be opened again.
  bool ResumeAfterDrain(AVCodecContext** AVideo, AVCodecContext** AAudio);
  // The one read loop: decodes the video stream AVideo and the audio stream AAudio (-1 for
  // none) until a picture numbered ATarget or later (any picture with -1) is held or an
  // audio block is complete. Pictures below ATarget are kept on the way.
  TDecodeResult ReadUntil(int32_t AVideo, int32_t AAudio, int64_t ATarget,
                          const std::string& AWhere);

  // ---- streams
  int32_t ResolveStream(int32_t AStreamIndex, int32_t ADesired, int32_t AFirst, AVMediaType AType,
                        const char* ATypeName);
  AVCodecContext* OpenStreamCodec(TKivStreamDecoder& ADecoder, int32_t AStreamIndex,
                                  TDecoderThreads AThreads);
  bool CheckOwnHandle();

  // ---- video: the picture source and the held picture
  std::unique_ptr<TFormatConverter> FFormatConv;
  TKivPictureSource FSource;
  int32_t FDesireVideoIndex = -1;
  // The video stream a call names: AStreamIndex itself, else the one chosen before, else
  // AFirstVideo (the file's first video stream).
  int32_t VideoStreamFor(int32_t AStreamIndex, int32_t AFirstVideo) const {
    return AStreamIndex >= 0        ? AStreamIndex
           : FDesireVideoIndex >= 0 ? FDesireVideoIndex
                                    : AFirstVideo;
  }
  AVRational FFrameRate{0, 0};
  TFramePtr FDecodedFrame;
  TFramePtr FFilteredFrame;
  TFrameInfo FPicture;
  TFramePtr FHeldFrame;  // a reference to the held picture's frame: what the bitmaps show
  TFramePtr FHeldCopy;   // the held picture's copy in one buffer (FPicture.Buffer), once made
  int64_t FLastPTS = AV_NOPTS_VALUE;
  int64_t FPictureNumber = -1;  // of the held picture; -1 where unknown
  int64_t FLastNumber = -1;     // of the picture held before
  // The held picture is the last one the picture source gave out, so the source stands
  // right after it; a picture held from the kept ones leaves the source elsewhere.
  bool FHeldFromSource = false;
  TFramePtr FShownFromCache;  // a reference to the kept picture FrameInfo shows

  int32_t SelectVideoStream(int32_t AStreamIndex);
  AVCodecContext* OpenVideoCodec(int32_t AStreamIndex);
  // The held picture did not come from where the picture source stands (it was kept), so the
  // next picture is not the source's next: Decode(-1), Decode(dtVideo) and Decode(dtBoth)
  // then go to the picture after it by number.
  bool HeldFromElsewhere(int32_t AStreamIndex);
  // Holds the picture after the held one, kept or decoded; at the last picture the stream
  // ends as it does for the decoder itself.
  bool NextAfterKeptPicture(int32_t AStreamIndex, const std::string& AWhere);
  // 1 when a picture numbered ATarget or later (or any, with -1) is held, 0 when the decoder
  // needs input, AVERROR_EOF when drained, another negative code on a decoding error.
  int ReceiveVideoPicture(int64_t ATarget);
  void StorePicture(AVFrame* AFrame, const TCompletion& ACompletion, int64_t ANumber);
  // The stamp of a picture out of the picture source; one drained at the end without a time
  // follows the two before it at their distance.
  TPictureStamp StampFromSource(const AVFrame* AFrame, const TCompletion& ACompletion);
  int64_t FTimeLast = AV_NOPTS_VALUE;    // of the last picture out of the source
  int64_t FTimeBefore = AV_NOPTS_VALUE;  // of the last one before it that had a time
  // Makes AFrame the held picture: a reference to its frame, its marks and its stamp. Its
  // copy in one buffer is made when FrameInfo is read (MakeHeldCopy), so that a loop that
  // only decodes, or only draws bitmaps, copies nothing.
  void HoldPicture(AVFrame* AFrame, const TPictureStamp& AStamp, int64_t ANumber);
  // Gives the held picture its copy in one buffer, rows back to back, and points FPicture's
  // Buffer and planes at it; a picture laid out so already is shared, not copied. Without
  // memory for it the picture is no longer ready.
  void MakeHeldCopy();
  // Keeps the held picture for stepping back to it, once the caller has held it for
  // kLookedAt: then it was looked at, not passed in a loop.
  void KeepHeldPictureIfLookedAt();
  // The held picture for the work behind the caller to keep in the pause, if it is to be
  // kept and is not yet; a job without a frame otherwise.
  TKivPrefetcher::TKeep HeldPictureToKeep();
  static constexpr std::chrono::milliseconds kLookedAt{20};
  std::chrono::steady_clock::time_point FHeldSince;
  TPictureStamp FHeldStamp;    // the held picture's
  bool FHeldKeepable = false;  // the held picture came from the source, numbered and stamped
  // The held picture's reset: no picture, the filter graph dropped.
  void ResetFrameInfo();

  // ---- the filter stage
  std::string Fvfilters;
  std::string Flast_vfilters;  // the description of the graph in use; empty without one
  // Where the input of the graph ends: the time after the last picture fed to it, in the
  // stream's time base; AV_NOPTS_VALUE before the first.
  int64_t Ffilter_end_pts = AV_NOPTS_VALUE;
  bool Ffilter_ended = false;                  // the graph has been told that its input ended
  AVFilterContext* Fbuffersink_ctx = nullptr;  // owned by the graph
  AVFilterContext* Fbuffersrc_ctx = nullptr;
  TFilterGraphPtr Ffilter_graph;

  // The picture to store, or null when the graph holds the picture back and wants more input.
  AVFrame* FilterPicture(AVFrame* ADecoded);
  // The next picture the graph still holds once the decoder is drained, or null.
  AVFrame* DrainFilterGraph();
  // The filter stage's reset: the graph goes; the next picture builds it anew.
  void ResetFilters();
  int ConfigureVideoFilters(const std::string& AFilters, AVStream* AStream);

  // ---- the audio path
  TWaveInfo FWaveInfo;
  int32_t FDesireAudioChannels = 2;
  int32_t FDesireAudioSampleRate = 44100;
  AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  AVChannelLayout FDesireChannelLayout{};  // no channels: derived at the next conversion
  int32_t FDesireAudioIndex = -1;
  TKivStreamDecoder FAudio;
  TFramePtr FAudioDecodedFrame;
  TAVBuffer FAudioBuffer;
  int32_t FAudioSize = 0;
  TAVBuffer FResampledBuffer;
  unsigned int FResampledSize = 0;
  TAudioParam FAudioParam;
  int32_t FRemainsAudioSize = 0;

  int32_t SelectAudioStream(int32_t AStreamIndex);
  AVCodecContext* OpenAudioCodec(int32_t AStreamIndex);
  // The audio block's reset.
  void ResetWaveInfo();
  // The audio path's reset when the file closes.
  void CloseAudio();
  int DecodeAudioPacket(TAudioParam& AParam, AVCodecContext* ACodec, AVPacket* APacket);
  int DrainAudio(AVCodecContext* ACodec, int32_t AStreamIndex);
  int ResampleAudioFrame(int32_t AOffset, AVFrame* AFrame, TAudioParam& AParam);
  int FlushResampler(int32_t AOffset, TAudioParam& AParam);
  bool ReserveResampled(int AOutCount);
  int AppendToBlock(int32_t AOffset, const uint8_t* ASource, int32_t ASize);

  // ---- navigation
  bool FUseFrameIndex = true;
  int32_t FDecoderThreads = 0;  // 0: as many as the codec chooses for the cores
  bool FBackgroundWork = true;
  TKivNavigator FNavigator{*this};

  // The index can answer for the stream (waits until that is known); never behind filters,
  // which may make, drop or retime pictures.
  bool IndexNavigable(int32_t AStreamIndex);
  // The stepping calls take the index: it answers and the held picture's number is known.
  bool UsesIndexFor(int32_t AStreamIndex);
  bool CanSeek();
  int SeekInput(int64_t ATarget, TSeekFlags ASeekFlags);
  // A stepping call: on the index through the navigator, else by time.
  using TNavigatorStep = TKivStatus (TKivNavigator::*)(int32_t, const std::string&);
  bool Step(int32_t AStreamIndex, const char* AOperation, TNavigatorStep AOnIndex,
            bool (TImpl::*AByTime)(int32_t));
  // The time-based forms of the stepping calls, where no index answers.
  bool TimeNextKeyFrame(int32_t AStreamIndex);
  bool TimePreviousKeyFrame(int32_t AStreamIndex);
  bool TimePreviousFrame(int32_t AStreamIndex);

  // A call of the caller in progress: the work behind the caller holds still meanwhile and is
  // planned anew when it ends.
  class TForegroundCall {
   public:
    explicit TForegroundCall(TImpl& AImpl);
    ~TForegroundCall();
    TForegroundCall(const TForegroundCall&) = delete;
    TForegroundCall& operator=(const TForegroundCall&) = delete;

   private:
    TImpl& FImpl;
  };

  // TKivNavigator::THost
  int64_t HeldNumber() const override { return FPicture.Ready ? FPictureNumber : -1; }
  int64_t LastNumber() const override { return FLastNumber; }
  bool HoldKept(int64_t ANumber, const TKivPictureCache::TEntry& AKept) override;
  int64_t DistanceOnTo(int64_t ANumber, int64_t AKeyNumber) const override;
  bool PositionAt(const TFrameIndexEntry& AKey, int64_t AKeyNumber,
                  const std::string& AWhere) override;
  bool DecodeUpTo(int64_t ANumber) override;
  bool Interrupted() const override { return Owner.Interrupted(); }
  std::map<std::string, std::string> CodecOptions(int32_t AStreamIndex) override;
  int ThreadCount() const override { return FDecoderThreads; }
};

}  // namespace kiv
