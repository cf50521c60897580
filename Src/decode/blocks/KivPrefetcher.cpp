#include "KivPrefetcher.h"

#include "KivAVCompat.h"
#include "KivLog.h"
#include "KivPictureCopies.h"
#include "KivPictureSource.h"

namespace kiv {

namespace {

constexpr int kPlaneAlign = 64;  // rows aligned for the widest vector instructions

std::atomic<bool> DecodingHeld{false};

}  // namespace

TKivPrefetcher::TKivPrefetcher(TFrameIndexSource ASource, int32_t AStreamIndex,
                               TKivFrameIndex& AIndex,
                               std::map<std::string, std::string> ACodecOptions)
    : FSource(std::move(ASource)),
      FStreamIndex(AStreamIndex),
      FIndex(AIndex),
      FCodecOptions(std::move(ACodecOptions)) {}

TKivPrefetcher::~TKivPrefetcher() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FCancel = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

int TKivPrefetcher::InterruptCallback(void* AOpaque) {
  return static_cast<TKivPrefetcher*>(AOpaque)->FCancel.load() ? 1 : 0;
}

void TKivPrefetcher::Request(const TFrameIndexEntry& AKey, int64_t AFirst, int64_t AEnd) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    auto same = [&](const TRequest& ARequest) {
      return ARequest.First == AFirst && ARequest.End == AEnd;
    };
    if ((FBusy && !FAbandoned && same(FCurrent)) || (FHasRequest && same(FRequest))) return;
    FRequest = {AKey, AFirst, AEnd};
    FHasRequest = true;
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FChanged.notify_all();
}

void TKivPrefetcher::Abandon() {
  std::lock_guard<std::mutex> lock(FMutex);
  FHasRequest = false;
  FAbandoned = FBusy;
}

bool TKivPrefetcher::Covers(int64_t ANumber) const {
  std::lock_guard<std::mutex> lock(FMutex);
  auto covers = [&](const TRequest& ARequest) {
    return ARequest.First <= ANumber && ANumber < ARequest.End;
  };
  if ((FBusy && !FAbandoned && covers(FCurrent)) || (FHasRequest && covers(FRequest))) return true;
  for (const TPicture& picture : FDecoded)
    if (picture.Number == ANumber) return true;
  return false;
}

void TKivPrefetcher::WaitIdle() {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait(lock, [&] { return !FBusy && !FHasRequest; });
}

bool TKivPrefetcher::WaitForPictures(const std::function<bool()>& AInterrupted) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto ready = [&] { return !FDecoded.empty() || (!FBusy && !FHasRequest); };
  // The caller's cancel is a flag of its own, so it is looked at now and then.
  while (!ready()) {
    if (AInterrupted && AInterrupted()) return false;
    FChanged.wait_for(lock, kInterruptPoll, ready);
  }
  return true;
}

std::vector<TKivPrefetcher::TPicture> TKivPrefetcher::TakeDecoded() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<TPicture> taken;
  taken.swap(FDecoded);
  return taken;
}

bool TKivPrefetcher::Superseded() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FAbandoned ||
         (FHasRequest && (FRequest.First != FCurrent.First || FRequest.End != FCurrent.End));
}

void TKivPrefetcher::HoldDecoding(bool AHold) { DecodingHeld = AHold; }

void TKivPrefetcher::Run() {
  // The decoder reports on its own input whatever the library has to say about the file.
  TQuietLibraryLog quiet;
  TFormatContextPtr input(OpenSecondInput(FSource, {InterruptCallback, this}));
  while (true) {
    TRequest request;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FChanged.wait(lock, [&] { return FCancel || FHasRequest; });
      if (FCancel) break;
      request = FRequest;
      FHasRequest = false;
      FCurrent = request;
      FAbandoned = false;
      FBusy = input != nullptr;  // without an input every request is given up at once
    }
    while (DecodingHeld && !FCancel && !Superseded())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (input) Decode(input.get(), request);
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FBusy = false;
    }
    FChanged.notify_all();
  }
  std::lock_guard<std::mutex> lock(FMutex);
  FBusy = FHasRequest = false;
  FChanged.notify_all();
}

void TKivPrefetcher::Decode(AVFormatContext* AInput, const TRequest& ARequest) {
  const AVStream* stream = AInput->streams[FStreamIndex];
  TKivPictureSource source([] {}, [] {});
  source.SetIndex(&FIndex, FStreamIndex, (AInput->iformat->flags & AVFMT_TS_DISCONT) != 0);
  const std::string failure = source.Decoder().Open(
      AInput, FStreamIndex,
      [&](const AVCodec*) {
        AVDictionary* options = nullptr;
        for (const auto& [key, value] : FCodecOptions)
          av::av_dict_set(&options, key.c_str(), value.c_str(), 0);
        return options;
      },
      TDecoderThreads::Frames);
  TFramePtr frame(av::av_frame_alloc());
  if (!failure.empty() || !frame || !source.PositionAt(AInput, ARequest.Key, ARequest.First))
    return;
  int64_t number = -1;
  while (!FCancel && !Superseded() && source.Next(AInput, frame.get(), number) >= 0) {
    // A picture whose stamp cannot be told is left to the decoder that steps to it.
    TCompletion completion;
    if (number >= ARequest.First && number < ARequest.End &&
        source.Decoder().Completion(completion)) {
      TPicture picture;
      picture.Number = number;
      picture.Stamp =
          StampPicture(frame.get(), completion.Packet, completion.FirstFromPacket, stream);
      picture.Frame = CopyOfFrame(frame.get(), kPlaneAlign);
      // The decoder's frame lets go of what it shares with the copy before the copy is
      // handed over.
      av::av_frame_unref(frame.get());
      if (picture.Frame) {
        {
          std::lock_guard<std::mutex> lock(FMutex);
          FDecoded.push_back(std::move(picture));
        }
        FChanged.notify_all();
      }
    }
    av::av_frame_unref(frame.get());
    if (number < 0 || number + 1 >= ARequest.End) break;
  }
}

}  // namespace kiv
