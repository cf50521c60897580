// The decoder component: opening media files and URLs, stream information and the file
// report (TCustomDecoder), and decoding (TKivDecoder).
//
// Threads: one thread uses a decoder at a time; its calls run synchronously on that thread.
// Interrupt() alone may be called from any other thread, at any time: it makes the call in
// progress (reading, or waiting for the frame index or the decoding ahead) give up. The
// decoder's own background work (the frame index, the decoding ahead) never calls back into
// the caller; log lines reach the process's logger from whichever thread writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KivBaseComponent.h"
#include "KivBitmap.h"
#include "KivDecodeTypes.h"
#include "KivExport.h"
#include "KivOrientation.h"
#include "KivTypes.h"
#include "KivUtilsConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace kiv {

class TKivOptions;

// The file as a whole.
struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;  // microseconds
  int64_t Duration = -1;               // microseconds
  int32_t BitRate = -1;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;        // stream time base
  int64_t StartTimeScaled = -1;  // microseconds
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float SampleAspectRatio = -1.0f;
  float DisplayAspectRatio = -1.0f;
  AVRational SAR{0, 1};
  AVRational DAR{0, 1};
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  AVRational FrameRate{0, 1};
  // How the stream's pictures are turned to be seen upright (its display matrix).
  TOrientation Orientation;
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
  int32_t SubFormat = -1;  // 0 bitmap subtitles, 1 text subtitles
};

// A shallow copy of a program of the open file: its pointers stay valid while the file is open.
using TAVProgram = AVProgram;

using TBeforeFindStreamInfoEvent =
    std::function<void(TComponent* Sender, AVFormatContext* AFormatContext)>;

class KIV_API TCustomDecoder : public TKivBaseComponent {
 public:
  explicit TCustomDecoder(TComponent* AOwner = nullptr);
  ~TCustomDecoder() override;

  std::string ClassName() const override { return "TCustomDecoder"; }

  bool AVLibLoaded() const;
  bool LoadAVLib(const TPathFileName& APath);
  void UnloadAVLib();

  bool LoadFile(const TPathFileName& AFileName, const std::string& AFormatName = "");
  virtual void CloseFile();
  virtual void RefreshFileInfo();

  AVFormatContext* FileHandle() const { return FFileHandle; }
  // Adopts a format context the caller opened; the decoder never closes it.
  virtual void SetFileHandle(AVFormatContext* AValue);

  bool opt_default(const std::string& opt, const std::string& arg);
  bool DefaultOptions(const std::string& AOptions);

  // Asks a blocking libavformat call in progress, or a wait for the frame index or the
  // decoding ahead, to give up (from any thread), whatever the read time-out; the rest of the
  // operation it belongs to fails without blocking again.
  void Interrupt() { FLastRead = 0; }

  const std::string& LastErrMsg() const { return FLastErrMsg; }
  const std::string& ForceFormat() const { return FForceFormat; }
  int64_t FileSize() const { return FFileSize; }
  int32_t StreamCount() const { return FStreamCount; }
  int32_t ProgramCount() const { return FProgramCount; }
  int32_t AudioStreamCount() const { return FAudioStreamCount; }
  int32_t VideoStreamCount() const { return FVideoStreamCount; }
  int32_t SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int32_t FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int32_t FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int32_t FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  bool GetLongCodecName() const { return FGetLongCodecName; }
  void SetGetLongCodecName(bool AValue) { FGetLongCodecName = AValue; }
  const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const {
    return FOnBeforeFindStreamInfo;
  }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AValue) {
    FOnBeforeFindStreamInfo = std::move(AValue);
  }
  TKivOptions& Options() { return *FOptions; }

  // Stream information.
  TFileStreamInfo FileStreamInfo();
  TAudioStreamInfo GetAudioStreamInfos(int32_t Index);
  TVideoStreamInfo GetVideoStreamInfos(int32_t Index);
  TSubtitleStreamInfo GetSubtitleStreamInfos(int32_t Index);
  TAudioStreamInfo FirstAudioStreamInfo() { return GetAudioStreamInfos(-1); }
  TVideoStreamInfo FirstVideoStreamInfo() { return GetVideoStreamInfos(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return GetSubtitleStreamInfos(-1); }
  TAVProgram GetProgrames(int32_t Index);
  bool IsAudioStream(int32_t AStreamIndex);
  bool IsVideoStream(int32_t AStreamIndex);
  bool IsSubtitleStream(int32_t AStreamIndex);
  TPathFileName FileName();
  std::string FormatName();
  std::string FormatLongName();

  // The multi-line report of the open file, each line ended by CR LF.
  std::string FileInfoText();

 protected:
  // Stores the text in LastErrMsg and logs it at the level matching the FFmpeg level.
  void ReportError(int ALevel, const std::string& AMsg);
  void ReportErrorFmt(int ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));

  // Marks the start of a call that may block on input, for the read time-out.
  void MarkRead();
  // Marks its end: the time-out is suspended until the next mark.
  void EndRead();
  // Marks the start of an operation that reads: a cancel left from the previous one ends.
  void BeginOperation() { FLastRead = INT64_MAX; }
  // The operation in progress has been asked to give up.
  bool Interrupted() const { return FLastRead == 0; }
  // Called when a successful open has fetched the scaler flags of the options.
  virtual void SwsFlagsFetched(uint32_t /*ASwsFlags*/) {}
  // Called at the end of a successful LoadFile.
  virtual void FileLoaded() {}

  AVFormatContext* FFileHandle = nullptr;
  // Frees a format context this decoder opened, while the libraries are still loaded.
  struct TCloseInput {
    KIV_API void operator()(AVFormatContext* AContext) const;
  };
  // The input this decoder opened itself (FFileHandle then points to it).
  std::unique_ptr<AVFormatContext, TCloseInput> FOwnedFile;
  std::unique_ptr<TKivOptions> FOptions;
  bool FOwnHandle = false;
  std::string FLastErrMsg;
  std::string FForceFormat;
  int64_t FFileSize = -1;
  int32_t FStreamCount = -1;
  int32_t FProgramCount = -1;
  int32_t FAudioStreamCount = -1;
  int32_t FVideoStreamCount = -1;
  int32_t FSubtitleStreamCount = -1;
  int32_t FFirstAudioStreamIndex = -1;
  int32_t FFirstVideoStreamIndex = -1;
  int32_t FFirstSubtitleStreamIndex = -1;
  bool FTriggerEventInMainThread = true;
  bool FGetLongCodecName = true;
  // Start of the blocking call in progress (av_gettime_relative); 0 cancels it, INT64_MAX
  // suspends the time-out. Written by other threads to cancel.
  std::atomic<int64_t> FLastRead{INT64_MAX};
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
  // How the open file was opened: the name handed to the library and the format options.
  std::string FOpenedUrl;
  std::map<std::string, std::string> FOpenedOptions;

 private:
  static int InterruptCallback(void* AOpaque);
  // False, after reporting "file not loaded.", when no file is open.
  bool CheckFileLoaded();
  bool FailOpen();
  // The stream of Index for a typed getter, or null after reporting why there is none.
  AVStream* StreamForInfo(int32_t& Index, AVMediaType AType, int32_t AFirstIndex,
                          const char* ATypeName);
  bool StreamTypeIs(int32_t AStreamIndex, AVMediaType AType);
  std::string StreamCodecName(const AVStream* AStream) const;
  // Language, codec name, times and bit rate of an audio or video record.
  template <typename TRecord>
  void FillCommon(TRecord& ARecord, AVStream* AStream) const;
};

// One decoded picture: FrameInfo holds it in a private copy.
struct TFrameInfo {
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = -1;
  int32_t Height = -1;
  bool IsKeyFrame = false;
  bool IsInterlaced = false;
  bool IsTopFieldFirst = false;
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // stream time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  int64_t Position = -1;  // byte position of the packet
  bool Ready = false;
  AVPicture Picture;  // planes of the copy inside Buffer
  uint8_t* Buffer = nullptr;
  int32_t Size = 0;
  AVFrame* Frame = nullptr;  // the decoder's frame that delivered the picture
  // How the picture is turned to be seen upright: its own display matrix, else its stream's.
  TOrientation Orientation;
};

enum TDecodeType { dtBoth, dtVideo, dtAudio };
enum TDecodeResult { drVideo, drAudio, drError };

// Raised when a decoding or seeking call meets a format context the caller handed in.
class KIV_API EReadOnlyHandle : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The current block of decoded audio, in the output format.
struct TWaveInfo {
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_S16;
  int32_t BytesPerSample = 0;
  int32_t BytesPerSecond = 0;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // stream time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  bool Ready = false;
  uint8_t* Buffer = nullptr;
  int32_t Size = 0;                   // bytes in the block
  int64_t Duration = AV_NOPTS_VALUE;  // microseconds
};

// The format of the audio coming out of the decoder, and the resampler from it to the output.
struct TAudioParam {
  struct TFreeResampler {
    KIV_API void operator()(SwrContext* AContext) const;
  };
  int32_t freq = -1;
  int32_t channels = -1;
  // Always a native-order or an unspecified layout, which own no memory.
  AVChannelLayout channel_layout{};
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  std::unique_ptr<SwrContext, TFreeResampler> swr_ctx;
  int32_t st_idx = -1;
};

class KIV_API TKivDecoder : public TCustomDecoder {
 public:
  explicit TKivDecoder(TComponent* AOwner = nullptr);
  ~TKivDecoder() override;
  TKivDecoder(const TKivDecoder&) = delete;
  TKivDecoder& operator=(const TKivDecoder&) = delete;

  std::string ClassName() const override { return "TKivDecoder"; }

  void CloseFile() override;
  void RefreshFileInfo() override { TCustomDecoder::RefreshFileInfo(); }

  // Decodes the next picture of a video stream: -1 the stream chosen before, else the first
  // video stream; another value names the stream. True when FrameInfo holds a new picture.
  bool Decode(int32_t AStreamIndex = -1);
  // Decodes the streams AType selects until a picture (drVideo) or an audio block (drAudio)
  // is complete; drError otherwise.
  TDecodeResult Decode(TDecodeType AType);
  // Decodes the next packet of an audio stream (-1: the stream chosen before, else the first
  // audio stream) into a new block. True when WaveInfo holds a new block.
  bool DecodeAudio(int32_t AStreamIndex = -1);
  // Copies up to ACount bytes of decoded audio into ABuffer, decoding a new block when the
  // current one is used up; -1 when no block could be decoded. With ABuffer null it returns
  // what it would copy and consumes nothing.
  int32_t ReadAudio(uint8_t* ABuffer, int32_t ACount, int32_t AStreamIndex = -1);
  // Frees the resampler; the next frame that needs one builds it anew.
  virtual void ResetAudioResampler();

  bool CopyToBitmap(TBitmap& ABitmap);
  // CopyToBitmap, turned upright as FrameInfo's Orientation says (CopyToBitmap and
  // GetBitmapPtr give the picture as stored).
  bool CopyToBitmapUpright(TBitmap& ABitmap);
  const TDIBDescriptor* GetBitmapPtr();

  // Seeking and stepping.
  virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags = TSeekFlags{});
  int64_t Position();
  bool DecodeNextKeyFrame(int32_t AStreamIndex = -1);
  bool DecodePreviousFrame(int32_t AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int32_t AStreamIndex = -1);
  // Makes the first picture at or after APTS (microseconds from the stream's start) the
  // current picture; a time after the last picture gives the last. True when FrameInfo holds
  // it. Exact on the frame index; without one, a seek and decoding on to the time.
  bool DecodeAt(int64_t APTS, int32_t AStreamIndex = -1);

  // Exact navigation on the frame index, which is read in the background from LoadFile on.
  // Pictures are numbered from 0 in presentation order. Where no index can be built (a pipe,
  // a live stream, an input handed in by the caller) or a filter graph is set, the stepping
  // calls keep their time-based search and these report that there is no index.
  //
  // The number of pictures of the current (else the first) video stream; -1 until known.
  int64_t FrameCount();
  // The number of the picture FrameInfo holds; -1 when none is held or it is not known.
  int64_t FrameNumber() const;
  // Makes picture ANumber the current picture. True when FrameInfo holds it.
  bool DecodeFrame(int64_t ANumber, int32_t AStreamIndex = -1);
  // The index entry of picture ANumber (times in the stream's time base); false when there is
  // none. Waits until that part of the file is indexed.
  bool FrameIndexEntry(int64_t ANumber, TFrameIndexEntry& AEntry, int32_t AStreamIndex = -1);
  // The index entries of pictures AFirst, AFirst + 1, ... (at most ACount) as far as the
  // index has numbered them for certain; never waits, so a caller can show the index while it
  // is built. Empty without an index.
  std::vector<TFrameIndexEntry> FrameIndexEntries(int64_t AFirst, int64_t ACount,
                                                  int32_t AStreamIndex = -1) const;
  // One picture's time from the frame rate of the stream, in its time base (the step its
  // times are expected to take); 0 when unknown or without an index.
  int64_t FrameDuration(int32_t AStreamIndex = -1) const;
  // How far the frame index of the open file has got; never waits.
  TFrameIndexProgress FrameIndexProgress() const;
  // Waits until the frame index of the stream (the current video stream, else the first) is
  // complete. False, with LastErrMsg set, when there is no index for it or Interrupt ends the
  // wait.
  bool WaitFrameIndex(int32_t AStreamIndex = -1);
  // Memory in bytes the decoder may keep decoded pictures in, so that stepping back or going to
  // a picture decoded before costs no decoding (1 GiB by default; 0 keeps none).
  int64_t PictureCacheBudget() const;
  void SetPictureCacheBudget(int64_t AValue);
  // Whether files opened from now on are indexed (true by default).
  bool UseFrameIndex() const;
  void SetUseFrameIndex(bool AValue);
  // Threads decoding pictures: 0 (the default) as many as the codec chooses for the cores (as
  // the ffmpeg tool does), N that many, 1 the one thread that keeps every picture in step
  // with the packet completing it. Decode, the jumps and the work behind the caller use them;
  // FrameInfo's stamps are the same on any number. Takes effect when the video decoder is
  // next opened (at once when no file is open).
  int32_t DecoderThreads() const;
  void SetDecoderThreads(int32_t AValue);
  // Whether the decoder works behind the caller (true by default): once no call has come for
  // a moment, pictures the next steps will likely want are decoded in the background, on
  // threads of the lowest priority, within the picture budget. Any call takes precedence.
  bool BackgroundWork() const;
  void SetBackgroundWork(bool AValue);
  // The time base of a stream's times (FrameInfo's OriginalPTS and OriginalDTS, the index's
  // entries): -1 the current video stream, else the first; {0, 1} without such a stream.
  AVRational StreamTimeBase(int32_t AStreamIndex = -1) const;

  int BitmapBitsPixel() const;
  void SetBitmapBitsPixel(int AValue);
  // The stream has ended (EOF is the C library's macro, hence the spelling).
  bool Eof() const;
  // The held picture. Its copy in Buffer is made on the first read after a decoding call,
  // so read FrameInfo again after each call rather than keeping the reference.
  const TFrameInfo& FrameInfo() const;
  TFormatConverter& FormatConverter();
  const TWaveInfo& WaveInfo() const;
  // The filter graph description applied to every picture; empty for none.
  const std::string& VideoFilters() const;
  void SetVideoFilters(const std::string& AValue);
  int32_t DesireAudioChannels() const;
  void SetDesireAudioChannels(int32_t AValue);
  int32_t DesireAudioSampleRate() const;
  void SetDesireAudioSampleRate(int32_t AValue);

 protected:
  void SwsFlagsFetched(uint32_t ASwsFlags) override;
  void FileLoaded() override;

 private:
  // The decoding state: input, picture source, filter stage, audio path and navigation.
  struct TImpl;
  friend struct TKivDecoderInternals;
  std::unique_ptr<TImpl> FImpl;
};

// FFmpeg's seek flags of a set of seek flags.
constexpr int ToAVSeekFlags(TSeekFlags AFlags) { return AFlags.Bits() & 0x0F; }

// Splits a command-line-like text into arguments: blanks separate, double quotes group,
// backslashes escape quotes as a C runtime reads a command line.
KIV_API std::vector<std::string> SplitCommandLine(const std::string& AText);

}  // namespace kiv
