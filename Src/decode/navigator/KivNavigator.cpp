#include "KivNavigator.h"

#include <algorithm>

#include "KivStrings.h"

namespace kiv {

TKivNavigator::TKivNavigator(THost& AHost) : FHost(AHost) {}

TKivNavigator::~TKivNavigator() { Close(); }

void TKivNavigator::StartIndex(const TFrameIndexSource& ASource) {
  Close();
  FSource = ASource;
  FIndex = std::make_unique<TKivFrameIndex>(FSource, [this] { return FHost.Interrupted(); });
}

void TKivNavigator::Close() {
  // The decoding ahead and behind reads the index: it goes first.
  FBackground.reset();
  FPrefetcher.reset();
  FIndex.reset();  // stops its reading first: it may not outlive the file
  FCache.Clear();
}

void TKivNavigator::DropPictures() {
  FBackground.reset();
  FPrefetcher.reset();
  FCache.Clear();
}

bool TKivNavigator::Usable(int32_t AStreamIndex) { return FIndex && FIndex->Usable(AStreamIndex); }

void TKivNavigator::AbandonDecodingAhead() {
  if (FPrefetcher) FPrefetcher->Abandon();
}

TKivStatus TKivNavigator::IndexFailure(const std::string& AWhere, const std::string& AText) const {
  if (FHost.Interrupted())
    return TKivStatus::Failed(AV_LOG_INFO, AWhere + ": connecting/reading canceled.");
  return TKivStatus::Failed(AV_LOG_ERROR, AWhere + ": " + AText);
}

TKivStatus TKivNavigator::GoTo(int32_t AStreamIndex, int64_t ANumber, const std::string& AWhere) {
  TFrameIndexEntry key;
  int64_t keyNumber = -1;
  if (!FIndex->StartFor(AStreamIndex, ANumber, key, keyNumber))
    return IndexFailure(AWhere,
                        Format("picture %lld does not exist.", static_cast<long long>(ANumber)));
  if (FHost.HeldNumber() == ANumber) return TKivStatus::Ok();
  // Pictures being decoded ahead are waited for: they are the shorter way. The picture asked
  // for becomes the one they are kept around, else a full budget could drop it as it comes.
  if (!FCache.Has(ANumber) && FPrefetcher && FPrefetcher->Covers(ANumber))
    FPrefetcher->CenterOn(ANumber);
  while (!FCache.Has(ANumber) && FPrefetcher && FPrefetcher->Covers(ANumber)) {
    if (!FPrefetcher->WaitForPictures([this] { return FHost.Interrupted(); }))
      return IndexFailure(AWhere, "");
  }
  if (TKivPictureCache::TEntry kept; FCache.Find(ANumber, kept) && FHost.HoldKept(ANumber, kept))
    return TKivStatus::Ok();
  const int64_t distance = FHost.DistanceOnTo(ANumber, keyNumber);
  if (distance < 0 || distance > kNearby) AbandonDecodingAhead();
  if (distance < 0 && !FHost.PositionAt(key, keyNumber, AWhere)) return TKivStatus::Reported();
  return FHost.DecodeUpTo(ANumber) ? TKivStatus::Ok() : TKivStatus::Reported();
}

TKivStatus TKivNavigator::NextKeyFrame(int32_t AStreamIndex, const std::string& AWhere) {
  // With no picture held the search starts at the first picture.
  const int64_t current = std::max<int64_t>(FHost.HeldNumber(), 0);
  const int64_t next = FIndex->NextKeyFrame(AStreamIndex, current);
  if (next < 0) {
    if (FHost.Interrupted()) return IndexFailure(AWhere, "");
    return TKivStatus::Failed(AV_LOG_INFO, AWhere + ": no key frame after the current picture.");
  }
  return GoTo(AStreamIndex, next, AWhere);
}

TKivStatus TKivNavigator::PreviousKeyFrame(int32_t AStreamIndex, const std::string& AWhere) {
  int64_t current = FHost.HeldNumber();
  if (current < 0) current = FHost.LastNumber();
  if (current < 0) {  // nothing decoded yet: from the end of the stream
    if (!FIndex->WaitComplete()) return IndexFailure(AWhere, "");
    current = FIndex->FrameCount(AStreamIndex);
  }
  int64_t previous = FIndex->PreviousKeyFrame(AStreamIndex, current);
  // On the first key frame or before it, the first key frame is the answer.
  if (previous < 0) previous = FIndex->NextKeyFrame(AStreamIndex, -1);
  const TKivStatus status = GoTo(AStreamIndex, std::max<int64_t>(previous, 0), AWhere);
  if (status.IsOk()) DecodeAheadBefore(AStreamIndex, FHost.HeldNumber());
  return status;
}

TKivStatus TKivNavigator::PreviousFrame(int32_t AStreamIndex, const std::string& AWhere) {
  const int64_t held = FHost.HeldNumber();
  const int64_t current = held >= 0 ? held : std::max<int64_t>(FHost.LastNumber(), 0);
  // The first picture stays the first picture.
  const int64_t target = std::max<int64_t>(current - 1, 0);
  if (held >= 0) DecodeAheadStepBack(AStreamIndex, target, current);
  const TKivStatus status = GoTo(AStreamIndex, target, AWhere);
  if (status.IsOk()) DecodeAheadBefore(AStreamIndex, FHost.HeldNumber());
  return status;
}

TKivStatus TKivNavigator::SeekToTime(int32_t AStreamIndex, int64_t ATarget, bool ABackward,
                                     const std::string& AWhere) {
  int64_t number = FIndex->NumberAtOrAfter(AStreamIndex, ATarget);
  if (number < 0) {
    if (FHost.Interrupted()) return IndexFailure(AWhere, "");
    return TKivStatus::Failed(AV_LOG_ERROR, AWhere + ": the stream has no pictures.");
  }
  if (!ABackward) {
    // The first key frame at or after the target; without one, the one before it (as a seek
    // retried in the other direction does).
    TFrameIndexEntry entry;
    const bool isKey =
        FIndex->Entry(AStreamIndex, number, entry) && entry.IsKeyFrame && entry.PTS >= ATarget;
    const int64_t key = isKey ? number : FIndex->NextKeyFrame(AStreamIndex, number);
    if (key >= 0) number = key;
  }
  TFrameIndexEntry key;
  int64_t keyNumber = -1;
  if (!FIndex->StartFor(AStreamIndex, number, key, keyNumber)) return IndexFailure(AWhere, "");
  AbandonDecodingAhead();
  return FHost.PositionAt(key, keyNumber, AWhere) ? TKivStatus::Ok() : TKivStatus::Reported();
}

int64_t TKivNavigator::NumberAtOrAfter(int32_t AStreamIndex, int64_t ATarget) {
  return FIndex->NumberAtOrAfter(AStreamIndex, ATarget);
}

void TKivNavigator::DecodeAheadBefore(int32_t AStreamIndex, int64_t ANumber) {
  if (FCache.Budget() == 0 || ANumber < 0) return;
  TFrameIndexEntry key, previousKey;
  int64_t keyNumber = -1, previousNumber = -1;
  if (!FIndex->StartFor(AStreamIndex, ANumber, key, keyNumber) || keyNumber <= 0 ||
      !FIndex->StartFor(AStreamIndex, keyNumber - 1, previousKey, previousNumber))
    return;
  if (FCache.Has(previousNumber) && FCache.Has(keyNumber - 1)) return;
  PrefetcherFor(AStreamIndex).Request(previousKey, previousNumber, keyNumber, ANumber);
}

void TKivNavigator::DecodeAheadStepBack(int32_t AStreamIndex, int64_t ATarget, int64_t ACurrent) {
  if (FCache.Budget() == 0 || ATarget < 0 || ATarget >= ACurrent || FCache.Has(ATarget) ||
      (FPrefetcher && FPrefetcher->Covers(ATarget)))
    return;
  TFrameIndexEntry key;
  int64_t keyNumber = -1;
  if (!FIndex->StartFor(AStreamIndex, ATarget, key, keyNumber)) return;
  // The current picture too, so that stepping forward again finds it kept; from there the
  // decoder itself still stands where it was.
  PrefetcherFor(AStreamIndex).Request(key, keyNumber, ACurrent + 1, ATarget);
}

TKivPrefetcher& TKivNavigator::PrefetcherFor(int32_t AStreamIndex) {
  // The work a step waits for goes first; the work behind the caller gives up its decoder
  // meanwhile, so that no more than one decoder works ahead at a time.
  StopBackground();
  if (!FPrefetcher)
    FPrefetcher =
        std::make_unique<TKivPrefetcher>(FSource, AStreamIndex, *FIndex, FCache,
                                         FHost.CodecOptions(AStreamIndex), FHost.ThreadCount());
  return *FPrefetcher;
}

void TKivNavigator::PauseBackground() {
  if (FBackground) FBackground->Pause();
}

void TKivNavigator::StopBackground() {
  if (FBackground) FBackground->Abandon();
}

void TKivNavigator::PlanBackground(int32_t AStreamIndex, TKivPrefetcher::TKeep AKeep,
                                   bool AHeldFromSource) {
  // Only once the index is complete: planning never waits for it. Work planned before and
  // held still by the call is given up.
  const int64_t held = FHost.HeldNumber();
  if (!FIndex || !FIndex->Complete() || held < 0 || FCache.Budget() == 0 || FHost.Interrupted()) {
    StopBackground();
    return;
  }
  std::vector<TKivPrefetcher::TRequest> requests =
      BackgroundRequests(AStreamIndex, held, AHeldFromSource);
  if (requests.empty() && !AKeep.Frame && !FBackground) return;
  if (!FBackground)
    FBackground = std::make_unique<TKivPrefetcher>(
        FSource, AStreamIndex, *FIndex, FCache, FHost.CodecOptions(AStreamIndex),
        FHost.ThreadCount(), TKivPrefetcher::TPriority::Lowest,
        [this] { return FHost.Interrupted(); });
  FBackground->Plan(std::move(requests), TKivPrefetcher::TClock::now() + kIdleDelay,
                    std::move(AKeep));
}

std::vector<TKivPrefetcher::TRequest> TKivNavigator::BackgroundRequests(int32_t AStreamIndex,
                                                                        int64_t AHeld,
                                                                        bool AHeldFromSource) {
  std::vector<TKivPrefetcher::TRequest> requests;
  TFrameIndexEntry key;
  int64_t keyNumber = -1;
  if (!FIndex->StartFor(AStreamIndex, AHeld, key, keyNumber)) return requests;
  // The pictures from the key frame up to the held one, for the steps back; after a held
  // picture the source did not decode, the next few too, for the steps forward, which the
  // source, elsewhere, would have to decode from a key frame.
  const int64_t end =
      AHeldFromSource
          ? AHeld
          : std::max(AHeld, std::min(AHeld + 1 + kPicturesAhead, FIndex->FrameCount(AStreamIndex)));
  AddRequest(requests, AStreamIndex, keyNumber, end, AHeld);
  // The group before, for a step back from the key frame.
  if (keyNumber > 0) {
    TFrameIndexEntry previousKey;
    int64_t previousNumber = -1;
    if (FIndex->StartFor(AStreamIndex, keyNumber - 1, previousKey, previousNumber))
      AddRequest(requests, AStreamIndex, previousNumber, keyNumber, AHeld);
  }
  // The next key frame, for a key-frame step forward.
  if (const int64_t next = FIndex->NextKeyFrame(AStreamIndex, AHeld); next >= 0)
    AddRequest(requests, AStreamIndex, next, next + 1, AHeld);
  return requests;
}

void TKivNavigator::AddRequest(std::vector<TKivPrefetcher::TRequest>& ARequests,
                               int32_t AStreamIndex, int64_t AFirst, int64_t AEnd,
                               int64_t ACenter) {
  if (AFirst >= AEnd) return;
  // The last picture missing bounds the work: decoding has to start at the key frame anyway.
  int64_t end = AEnd;
  while (end > AFirst && FCache.Has(end - 1)) --end;
  if (end == AFirst) return;
  TFrameIndexEntry key;
  int64_t keyNumber = -1;
  if (FIndex->StartFor(AStreamIndex, AFirst, key, keyNumber))
    ARequests.push_back({key, keyNumber, end, ACenter});
}

}  // namespace kiv
