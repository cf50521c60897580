// Exact navigation on the frame index: which picture each step goes to, the pictures kept
// for stepping back and the decoding ahead. The decoder is its host: the navigator asks it
// what it holds, to hold a kept picture, to put its picture source at a key frame and to
// decode on from there; it never reads the input itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KivDecodeTypes.h"
#include "KivFrameIndex.h"
#include "KivPictureCache.h"
#include "KivPrefetcher.h"
#include "KivStatus.h"

namespace kiv {

class TKivNavigator {
 public:
  class THost {
   public:
    virtual ~THost() = default;
    // The number of the held picture; -1 when none is held or its number is unknown.
    virtual int64_t HeldNumber() const = 0;
    // The number of the picture held before the held one was dropped; -1 when none.
    virtual int64_t LastNumber() const = 0;
    // Makes a kept picture the held one; false when it could not (out of memory).
    virtual bool HoldKept(int64_t ANumber, const TKivPictureCache::TEntry& AKept) = 0;
    // How far the picture source decodes on, without moving, to reach picture ANumber (0:
    // it is the next one), when decoding has to start no later than picture AKeyNumber; -1
    // when it has to move.
    virtual int64_t DistanceOnTo(int64_t ANumber, int64_t AKeyNumber) const = 0;
    // Puts the picture source at a key frame; false after reporting why it could not.
    virtual bool PositionAt(const TFrameIndexEntry& AKey, int64_t AKeyNumber,
                            const std::string& AWhere) = 0;
    // Decodes on until picture ANumber is held; false after reporting.
    virtual bool DecodeUpTo(int64_t ANumber) = 0;
    // The caller has asked the call in progress to give up.
    virtual bool Interrupted() const = 0;
    // The codec options the decoder opens stream AStreamIndex with.
    virtual std::map<std::string, std::string> CodecOptions(int32_t AStreamIndex) = 0;
    // The frame threads a decoder is to use: 0 one per core.
    virtual int ThreadCount() const = 0;
  };

  explicit TKivNavigator(THost& AHost);
  ~TKivNavigator();
  TKivNavigator(const TKivNavigator&) = delete;
  TKivNavigator& operator=(const TKivNavigator&) = delete;

  // Starts indexing the file ASource names, in the background.
  void StartIndex(const TFrameIndexSource& ASource);
  // The navigator's reset: the decoding ahead, the index and the kept pictures go (the
  // file is closed).
  void Close();
  // The kept pictures and the decoding ahead belong to one stream unfiltered: they go when
  // another stream is decoded or the filters change.
  void DropPictures();

  // The index can answer for the stream (waits until that is known).
  bool Usable(int32_t AStreamIndex);
  TKivFrameIndex* Index() const { return FIndex.get(); }
  TKivPictureCache& Cache() { return FCache; }
  const TKivPictureCache& Cache() const { return FCache; }
  TKivPrefetcher* Prefetcher() const { return FPrefetcher.get(); }
  TKivPrefetcher* Background() const { return FBackground.get(); }
  // Going elsewhere: what is being decoded ahead for the old place only takes the cores.
  void AbandonDecodingAhead();

  // The work behind the caller: held still while a call is in progress; after a call, once
  // the caller has been idle for a moment, the held picture AKeep is kept, then what the next
  // steps from it likely need is decoded, nearest first. AHeldFromSource: the held picture
  // came from decoding on, so the picture source serves the steps forward from it.
  void PauseBackground();
  void PlanBackground(int32_t AStreamIndex, TKivPrefetcher::TKeep AKeep = {},
                      bool AHeldFromSource = true);
  void StopBackground();

  // Makes picture ANumber the held one: kept, being decoded ahead, decoded on, or decoded
  // from the key frame it needs.
  TKivStatus GoTo(int32_t AStreamIndex, int64_t ANumber, const std::string& AWhere);
  // The stepping calls: the picture after the held one (whose number is known), the next /
  // previous key frame and the previous picture.
  TKivStatus NextKeyFrame(int32_t AStreamIndex, const std::string& AWhere);
  TKivStatus PreviousKeyFrame(int32_t AStreamIndex, const std::string& AWhere);
  TKivStatus PreviousFrame(int32_t AStreamIndex, const std::string& AWhere);
  // Puts the picture source at the key frame a time seek (stream time base) lands on: the
  // first key frame at or after ATarget, or with ABackward the one the first picture at or
  // after it is decoded from.
  TKivStatus SeekToTime(int32_t AStreamIndex, int64_t ATarget, bool ABackward,
                        const std::string& AWhere);
  // The first picture at or after ATarget (stream time base); the last when all are
  // earlier; -1 for an empty stream or when interrupted.
  int64_t NumberAtOrAfter(int32_t AStreamIndex, int64_t ATarget);

 private:
  // A failure of the index to answer: canceled, or AText.
  TKivStatus IndexFailure(const std::string& AWhere, const std::string& AText) const;
  // Asks for the group of pictures before the one picture ANumber is decoded from to be
  // decoded ahead, unless it is kept already.
  void DecodeAheadBefore(int32_t AStreamIndex, int64_t ANumber);
  // A step back from ACurrent to ATarget, which is not kept: the pictures from ATarget's key
  // frame up to ACurrent are decoded ahead, for the step to wait for.
  void DecodeAheadStepBack(int32_t AStreamIndex, int64_t ATarget, int64_t ACurrent);
  TKivPrefetcher& PrefetcherFor(int32_t AStreamIndex);
  // The requests of the work behind the caller around the held picture AHeld.
  std::vector<TKivPrefetcher::TRequest> BackgroundRequests(int32_t AStreamIndex, int64_t AHeld,
                                                           bool AHeldFromSource);
  // Pictures AFirst up to AEnd decoded from the key frame picture AFirst needs, unless every
  // one of them is kept.
  void AddRequest(std::vector<TKivPrefetcher::TRequest>& ARequests, int32_t AStreamIndex,
                  int64_t AFirst, int64_t AEnd, int64_t ACenter);

  // Pictures a go-to decodes on from the picture source without giving up the decoding ahead
  // for the place it leaves: a longer way is a jump, which that work would only slow down.
  static constexpr int64_t kNearby = 8;
  // How long the caller is idle before the work behind it starts.
  static constexpr std::chrono::milliseconds kIdleDelay{20};
  // Pictures after a held one the picture source did not decode that the work behind the
  // caller keeps ready: a person steps forward a few pictures after a jump.
  static constexpr int64_t kPicturesAhead = 8;

  THost& FHost;
  TFrameIndexSource FSource;  // how the index and the decoding ahead open the file
  std::unique_ptr<TKivFrameIndex> FIndex;
  TKivPictureCache FCache;
  std::unique_ptr<TKivPrefetcher> FPrefetcher;  // reads the index: declared after it
  std::unique_ptr<TKivPrefetcher> FBackground;  // likewise
};

}  // namespace kiv
