#include "KivPrefetcher.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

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
                               TKivFrameIndex& AIndex, TKivPictureCache& ACache,
                               std::map<std::string, std::string> ACodecOptions, int AThreadCount,
                               TPriority APriority, std::function<bool()> AStop)
    : FSource(std::move(ASource)),
      FStreamIndex(AStreamIndex),
      FIndex(AIndex),
      FCache(ACache),
      FCodecOptions(std::move(ACodecOptions)),
      FThreadCount(AThreadCount),
      FPriority(APriority),
      FStop(std::move(AStop)) {}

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

void TKivPrefetcher::Request(const TFrameIndexEntry& AKey, int64_t AFirst, int64_t AEnd,
                             int64_t ACenter) {
  Plan({TRequest{AKey, AFirst, AEnd, ACenter}}, TClock::time_point{}, TKeep{});
}

void TKivPrefetcher::Plan(std::vector<TRequest> ARequests, TClock::time_point AStartAt,
                          TKeep AKeep) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    std::deque<TRequest> requests(ARequests.begin(), ARequests.end());
    const bool goesOn =
        FBusy && !FAbandoned && !requests.empty() && requests.front().First == FCurrent.First;
    if (goesOn) {
      FCurrent.End = std::max(FCurrent.End, requests.front().End);
      FCurrent.Center = requests.front().Center;
      requests.pop_front();
    }
    FAbandoned = FBusy && !goesOn;
    FRequests = std::move(requests);
    FKeep = std::move(AKeep);
    FStartAt = AStartAt;
    FPaused = false;
    if (!FThread.joinable() && (!FRequests.empty() || FKeep.Frame))
      FThread = std::thread([this] { Run(); });
  }
  FChanged.notify_all();
}

void TKivPrefetcher::Pause() {
  std::lock_guard<std::mutex> lock(FMutex);
  FPaused = true;
}

void TKivPrefetcher::Abandon() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FRequests.clear();
    FKeep = {};
    FAbandoned = FBusy;
  }
  FChanged.notify_all();
}

bool TKivPrefetcher::Covers(int64_t ANumber) const {
  std::lock_guard<std::mutex> lock(FMutex);
  auto covers = [&](const TRequest& ARequest) {
    return ARequest.First <= ANumber && ANumber < ARequest.End;
  };
  if (FBusy && !FAbandoned && covers(FCurrent) && ANumber > FCurrentDone) return true;
  for (const TRequest& request : FRequests)
    if (covers(request)) return true;
  return false;
}

void TKivPrefetcher::CenterOn(int64_t ACenter) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCurrent.Center = ACenter;
  for (TRequest& request : FRequests) request.Center = ACenter;
}

void TKivPrefetcher::WaitIdle() {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait(lock, [&] { return !FBusy && !FKeeping && !FKeep.Frame && FRequests.empty(); });
}

bool TKivPrefetcher::WaitForPictures(const std::function<bool()>& AInterrupted) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto ready = [&] { return FPassed != FPassedSeen || (!FBusy && FRequests.empty()); };
  // The caller's cancel is a flag of its own, so it is looked at now and then.
  while (!ready()) {
    if (AInterrupted && AInterrupted()) return false;
    FChanged.wait_for(lock, kInterruptPoll, ready);
  }
  FPassedSeen = FPassed;
  return true;
}

void TKivPrefetcher::HoldDecoding(bool AHold) { DecodingHeld = AHold; }

bool TKivPrefetcher::GoOn() {
  TKeep keep;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    if (!WaitForTurn(lock, [&] { return FAbandoned; })) return false;
    // The picture the caller looks at goes before the pictures it may step to.
    if (!FKeep.Frame) return true;
    keep = std::exchange(FKeep, TKeep{});
    FKeeping = true;
  }
  Keep(std::move(keep));
  return true;
}

bool TKivPrefetcher::WaitForTurn(std::unique_lock<std::mutex>& ALock,
                                 const std::function<bool()>& AGivenUp) {
  while (true) {
    if (FCancel || AGivenUp()) return false;
    if (FStop && FStop()) {
      // The caller interrupted: the work planned for it goes too.
      FRequests.clear();
      FKeep = {};
      FAbandoned = true;
      return false;
    }
    const TClock::time_point now = TClock::now();
    if (DecodingHeld || FPaused || now < FStartAt) {
      // Looked at again now and then: the stop is a flag of the caller's.
      const TClock::time_point poll = now + kInterruptPoll;
      FChanged.wait_until(ALock, FPaused || DecodingHeld ? poll : std::min(poll, FStartAt));
      continue;
    }
    return true;
  }
}

void TKivPrefetcher::KeepPlannedPicture() {
  TKeep keep;
  {
    // A later plan replaces the picture and moves its turn: the one kept is the one the
    // caller has looked at for the whole delay.
    std::unique_lock<std::mutex> lock(FMutex);
    if (!WaitForTurn(lock, [&] { return !FKeep.Frame; })) return;
    keep = std::exchange(FKeep, TKeep{});
    FKeeping = true;
  }
  Keep(std::move(keep));
}

void TKivPrefetcher::Keep(TKeep AKeep) {
  if (!FCache.Has(AKeep.Number)) {
    // Laid out as the caller's held picture, which a kept picture becomes without a copy.
    TFramePtr copy = AKeep.Copied ? std::move(AKeep.Frame) : CopyOfFrame(AKeep.Frame.get(), 1);
    AKeep.Frame.reset();
    if (copy) {
      const int64_t room = DecoderRoom(copy.get());
      FCache.Put(AKeep.Number, std::move(copy), AKeep.Stamp, AKeep.Number, room);
    }
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FKeeping = false;
  }
  FChanged.notify_all();
}

namespace {

// Lets the threads this thread starts from now on (the codec's among them) run only on cores
// nothing else wants.
void RunAtLowestPriority() {
  sched_param param{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

}  // namespace

void TKivPrefetcher::Run() {
  if (FPriority == TPriority::Lowest) RunAtLowestPriority();
  // The decoder reports on its own input whatever the library has to say about the file.
  TQuietLibraryLog quiet;
  TFormatContextPtr input(OpenSecondInput(FSource, {InterruptCallback, this}));
  while (true) {
    TRequest request;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FChanged.wait(lock, [&] { return FCancel || FKeep.Frame || !FRequests.empty(); });
      if (FCancel) break;
      if (FKeep.Frame) {
        lock.unlock();
        KeepPlannedPicture();
        continue;
      }
      request = FRequests.front();
      FRequests.pop_front();
      FCurrent = request;
      FCurrentDone = request.First - 1;
      FAbandoned = false;
      FBusy = input != nullptr;  // without an input every request is given up at once
    }
    if (input && GoOn()) Decode(input.get(), request);
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FBusy = false;
    }
    FChanged.notify_all();
  }
  std::lock_guard<std::mutex> lock(FMutex);
  FBusy = false;
  FRequests.clear();
  FKeep = {};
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
      FThreadCount == 1 ? TDecoderThreads::One : TDecoderThreads::Frames, FThreadCount);
  TFramePtr frame(av::av_frame_alloc());
  if (!failure.empty() || !frame || !source.PositionAt(AInput, ARequest.Key, ARequest.First))
    return;
  int64_t number = -1;
  while (GoOn() && source.Next(AInput, frame.get(), number) >= 0) {
    // The end and the picture in use may have moved since the request started.
    int64_t end, center;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      end = FCurrent.End;
      center = FCurrent.Center;
    }
    // A picture whose stamp cannot be told is left to the decoder that steps to it.
    TCompletion completion;
    if (number >= ARequest.First && number < end && source.Decoder().Completion(completion)) {
      const TPictureStamp stamp =
          StampPicture(frame.get(), completion.Packet, completion.FirstFromPacket, stream);
      TFramePtr copy = CopyOfFrame(frame.get(), kPlaneAlign);
      // The decoder's frame lets go of what it shares with the copy before the copy is kept.
      av::av_frame_unref(frame.get());
      // The pictures this decoder and the caller's hold while they work count too.
      if (copy && stamp.PTS != AV_NOPTS_VALUE) {
        const int64_t room = DecoderRoom(copy.get());
        FCache.Put(number, std::move(copy), stamp, center, room);
      }
    }
    av::av_frame_unref(frame.get());
    if (number >= ARequest.First) {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FCurrentDone = std::max(FCurrentDone, number);
        ++FPassed;
      }
      FChanged.notify_all();
    }
    if (number < 0 || number + 1 >= end) break;
  }
}

}  // namespace kiv
