#include "KivDifferenceScan.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "KivCompareSides.h"
#include "KivDecode.h"

namespace kiv {

namespace {

// A backward scan decodes forward through chunks of this many pictures, the last chunk
// first: stepping back picture by picture would decode from a key frame at every step.
constexpr int64_t BackwardChunk = 32;

// How often a wait for the frame indexes looks whether the scan was cancelled.
constexpr std::chrono::milliseconds IndexPoll{5};

TScanResult Ended(TScanOutcome AOutcome, std::string AError = {}) {
  TScanResult result;
  result.Outcome = AOutcome;
  result.Error = std::move(AError);
  return result;
}

}  // namespace

TKivDifferenceScan::~TKivDifferenceScan() { Cancel(); }

void TKivDifferenceScan::Start(const TScanRequest& ARequest) {
  Cancel();
  FCancel = false;
  FScanned = 0;
  FToScan = -1;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FResult = {};
    FActive = true;
  }
  FThread = std::thread(&TKivDifferenceScan::Run, this, ARequest);
}

void TKivDifferenceScan::Cancel() {
  if (!FThread.joinable()) return;
  FCancel = true;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (TKivDecoder* decoder : FDecoders)
      if (decoder) decoder->Interrupt();
  }
  FThread.join();
}

TScanResult TKivDifferenceScan::Wait() {
  if (FThread.joinable()) FThread.join();
  return Result();
}

bool TKivDifferenceScan::Running() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FActive;
}

TScanProgress TKivDifferenceScan::Progress() const { return {FScanned.load(), FToScan.load()}; }

TScanResult TKivDifferenceScan::Result() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FResult;
}

void TKivDifferenceScan::Run(TScanRequest ARequest) {
  TKivDecoder a, b;
  for (TKivDecoder* decoder : {&a, &b}) {
    // Every picture is looked at once, in order: keeping or preparing any is wasted.
    decoder->SetBackgroundWork(false);
    decoder->SetPictureCacheBudget(0);
    // The owner may be joining this thread on the main thread: never wait for it.
    decoder->SetTriggerEventInMainThread(false);
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDecoders[0] = &a;
    FDecoders[1] = &b;
  }
  TScanResult result;
  // Nothing may leave the thread: a failure ends the scan with its reason.
  try {
    result = Scan(ARequest, a, b);
  } catch (const std::exception& e) {
    result = Ended(TScanOutcome::Failed, e.what());
  }
  // A call Cancel interrupted fails; the scan was cancelled all the same.
  if (Cancelled() && result.Outcome != TScanOutcome::Found &&
      result.Outcome != TScanOutcome::NoneFound)
    result = Ended(TScanOutcome::Cancelled);
  result.Scanned = FScanned.load();
  if (result.Outcome == TScanOutcome::Found || result.Outcome == TScanOutcome::NoneFound) {
    result.PicturesA = a.FrameCount();
    result.PicturesB = b.FrameCount();
  }
  std::lock_guard<std::mutex> lock(FLock);
  FDecoders[0] = FDecoders[1] = nullptr;
  FResult = result;
  FActive = false;
}

TScanResult TKivDifferenceScan::Scan(const TScanRequest& ARequest, TKivDecoder& A, TKivDecoder& B) {
  if (!A.AVLibLoaded()) return Ended(TScanOutcome::Failed, "the media libraries are not loaded.");
  if (Cancelled()) return Ended(TScanOutcome::Cancelled);
  std::string error;
  if (!OpenSide(A, ARequest.FileA, "A", error)) return Ended(TScanOutcome::Failed, error);
  if (Cancelled()) return Ended(TScanOutcome::Cancelled);
  if (!OpenSide(B, ARequest.FileB, "B", error)) return Ended(TScanOutcome::Failed, error);
  // Both counts are needed for the range; polled so that a cancel is never missed.
  for (TKivDecoder* decoder : {&A, &B}) {
    for (TFrameIndexProgress progress = decoder->FrameIndexProgress();
         progress.Building && !progress.Complete; progress = decoder->FrameIndexProgress()) {
      if (Cancelled()) return Ended(TScanOutcome::Cancelled);
      std::this_thread::sleep_for(IndexPoll);
    }
    if (!decoder->WaitFrameIndex())
      return Ended(TScanOutcome::Failed, (decoder == &A ? "A: " : "B: ") + decoder->LastErrMsg());
  }
  const int64_t k = ARequest.Offset;
  const int64_t lowest = std::max<int64_t>(0, -k);
  const int64_t highest = std::min(A.FrameCount(), B.FrameCount() - k) - 1;
  const bool forward = ARequest.Direction == TScanDirection::Forward;
  const int64_t first = forward ? std::max(lowest, ARequest.From + 1) : lowest;
  const int64_t last = forward ? highest : std::min(highest, ARequest.From - 1);
  FToScan = std::max<int64_t>(0, last - first + 1);
  if (first > last) return Ended(TScanOutcome::NoneFound);

  TPairJudge judge;
  // Moves both sides to A's picture ANumber (decoding on from the one before when AOnwards)
  // and judges the pair; false with AResult set when the scan must end.
  auto judgeAt = [&](int64_t ANumber, bool AOnwards, bool& ADiffers, TPairFigures& AFigures,
                     TScanResult& AResult) {
    if (Cancelled()) {
      AResult = Ended(TScanOutcome::Cancelled);
      return false;
    }
    const bool moved =
        AOnwards ? A.Decode() && B.Decode() : A.DecodeFrame(ANumber) && B.DecodeFrame(ANumber + k);
    if (!moved || A.FrameNumber() != ANumber || B.FrameNumber() != ANumber + k) {
      AResult = Ended(TScanOutcome::Failed,
                      "cannot reach A's picture " + std::to_string(ANumber) + " and B's " +
                          std::to_string(ANumber + k) + ": " +
                          (A.FrameNumber() != ANumber ? A.LastErrMsg() : B.LastErrMsg()));
      return false;
    }
    if (!judge.Differs(A.FrameInfo(), B.FrameInfo(), ARequest.PsnrYBelow, ADiffers, AFigures)) {
      AResult = Ended(TScanOutcome::Failed, judge.LastErrMsg());
      return false;
    }
    ++FScanned;
    return true;
  };

  TScanResult result;
  bool differs = false;
  TPairFigures figures;
  if (forward) {
    for (int64_t n = first; n <= last; ++n) {
      if (!judgeAt(n, n > first, differs, figures, result)) return result;
      if (differs) {
        result = Ended(TScanOutcome::Found);
        result.Number = n;
        result.Figures = figures;
        return result;
      }
    }
    return Ended(TScanOutcome::NoneFound);
  }
  for (int64_t top = last; top >= first; top -= BackwardChunk) {
    const int64_t bottom = std::max(first, top - BackwardChunk + 1);
    result.Number = -1;
    for (int64_t n = bottom; n <= top; ++n) {
      TScanResult stop;
      if (!judgeAt(n, n > bottom, differs, figures, stop)) return stop;
      if (differs) {
        result.Number = n;
        result.Figures = figures;
      }
    }
    if (result.Number >= 0) {
      result.Outcome = TScanOutcome::Found;
      return result;
    }
  }
  return Ended(TScanOutcome::NoneFound);
}

}  // namespace kiv
