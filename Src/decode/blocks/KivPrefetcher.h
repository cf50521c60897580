// Decodes pictures ahead of the steps, on a thread of its own with its own input and decoder
// (on the codec's frame threads), and keeps them in the decoder's picture cache: stepping back
// into a group before the kept pictures then finds it decoded. The decoder's own helper runs
// at the decoder's priority; the work behind the caller runs on threads of the lowest
// priority and holds still while a call of the caller is in progress.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivAVPtr.h"
#include "KivFrameIndex.h"
#include "KivPictureCache.h"

namespace kiv {

class TKivPrefetcher {
 public:
  using TClock = std::chrono::steady_clock;

  enum class TPriority {
    Caller,  // the caller's own priority
    Lowest,  // runs only on cores nothing else wants
  };

  // Pictures AFirst up to (not including) AEnd, decoded from key frame AKey, kept with
  // picture ACenter as the one in use.
  struct TRequest {
    TFrameIndexEntry Key;
    int64_t First = -1;
    int64_t End = -1;
    int64_t Center = -1;
  };

  // Pictures of stream AStreamIndex of ASource, numbered by AIndex and kept in ACache (which
  // must outlive this), decoded with the codec options ACodecOptions and AThreadCount frame
  // threads (0: one per core). The work asked for is given up while AStop says so. The
  // thread starts with the first request.
  TKivPrefetcher(TFrameIndexSource ASource, int32_t AStreamIndex, TKivFrameIndex& AIndex,
                 TKivPictureCache& ACache, std::map<std::string, std::string> ACodecOptions,
                 int AThreadCount = 0, TPriority APriority = TPriority::Caller,
                 std::function<bool()> AStop = {});
  // Cancels the work in progress (its reading is interrupted) and waits for the thread.
  ~TKivPrefetcher();
  TKivPrefetcher(const TKivPrefetcher&) = delete;
  TKivPrefetcher& operator=(const TKivPrefetcher&) = delete;

  // Asks for one request. Replaces requests not started yet; one in progress goes on when it
  // starts at the same picture (up to the farther end), else it is given up.
  void Request(const TFrameIndexEntry& AKey, int64_t AFirst, int64_t AEnd, int64_t ACenter);
  // The caller's held picture, to be copied and kept once the caller has looked at it: in
  // the pause, rather than in the call that moves on from it.
  struct TKeep {
    TFramePtr Frame;  // a reference to the held picture's frame; none: nothing to keep
    int64_t Number = -1;
    TPictureStamp Stamp;
    bool Copied = false;  // Frame is a copy of its own, laid out as a held picture
  };

  // Asks for ARequests, nearest first, to be started at AStartAt at the earliest, after
  // AKeep is kept; resumes after Pause. The request in progress goes on when the first of
  // them starts where it started, up to the farther end of the two.
  void Plan(std::vector<TRequest> ARequests, TClock::time_point AStartAt, TKeep AKeep);
  // Holds the work still at its next packet until the next Plan or Request. Never waits.
  void Pause();
  // Gives the work asked for up: the picture to keep and requests not started are dropped,
  // the one in progress stops at its next packet. Never waits.
  void Abandon();
  // Whether picture ANumber is asked for and not yet kept or passed.
  bool Covers(int64_t ANumber) const;
  // Makes picture ACenter the one in use for the work asked for: the pictures farthest from
  // it go first when the budget is full, so that a caller waiting for it finds it kept.
  void CenterOn(int64_t ACenter);
  // Waits until the work asked for, the picture to keep included, is done (or given up).
  void WaitIdle();
  // Waits until a picture was kept (or passed: its stamp could not be told) since the last
  // call, or until the work asked for is done (or given up): true. False as soon as
  // AInterrupted says so.
  bool WaitForPictures(const std::function<bool()>& AInterrupted = {});

  // For tests: while held, no decoding starts on a request, so that a call waiting for it can
  // be caught at it.
  static void HoldDecoding(bool AHold);

 private:
  static constexpr std::chrono::milliseconds kInterruptPoll{10};

  void Run();
  // Decodes one request; stops early when cancelled, stopped or superseded.
  void Decode(AVFormatContext* AInput, const TRequest& ARequest);
  // Whether the request in progress is to go on; waits while the work is held still, and
  // keeps the picture planned to be kept when its turn has come.
  bool GoOn();
  // Waits, FMutex held by ALock, while the work is held still or not due yet: true when it
  // is due, false when AGivenUp says so or the work is to stop.
  bool WaitForTurn(std::unique_lock<std::mutex>& ALock, const std::function<bool()>& AGivenUp);
  // Copies and keeps the picture planned to be kept, when its turn comes.
  void KeepPlannedPicture();
  void Keep(TKeep AKeep);   // FKeeping set, FMutex not held
  bool Superseded() const;  // FMutex held
  static int InterruptCallback(void* AOpaque);

  const TFrameIndexSource FSource;
  const int32_t FStreamIndex;
  TKivFrameIndex& FIndex;
  TKivPictureCache& FCache;
  const std::map<std::string, std::string> FCodecOptions;
  const int FThreadCount;
  const TPriority FPriority;
  const std::function<bool()> FStop;
  std::atomic<bool> FCancel{false};

  mutable std::mutex FMutex;
  std::condition_variable FChanged;  // signalled with FMutex: requests, pictures, idle, resume
  std::deque<TRequest> FRequests;    // guarded by FMutex: waiting to be started, in order
  TKeep FKeep;                       // guarded by FMutex: to be kept before the requests
  TClock::time_point FStartAt;       // guarded by FMutex: no decoding before
  bool FPaused = false;              // guarded by FMutex
  bool FBusy = false;                // guarded by FMutex: FCurrent is being decoded
  bool FKeeping = false;             // guarded by FMutex: a planned picture is being kept
  TRequest FCurrent;                 // guarded by FMutex
  int64_t FCurrentDone = -1;         // guarded by FMutex: the last picture of FCurrent passed
  bool FAbandoned = false;           // guarded by FMutex: FCurrent is given up
  uint64_t FPassed = 0;              // guarded by FMutex: pictures kept or passed so far
  uint64_t FPassedSeen = 0;          // guarded by FMutex: as WaitForPictures last saw it

  std::thread FThread;  // started by the first request, joined by the destructor
};

}  // namespace kiv
