// Decoded pictures kept by number (presentation order), as references to frames (the
// decoder's own or copies), within a memory budget: the pictures farthest from the one in use
// go first.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "AVCodecStubs.h"
#include "AVFormatStubs.h"
#include "AVUtilStubs.h"
#include "KivAVPtr.h"
#include "KivExport.h"

namespace kiv {

// Where and when a picture was decoded, as the held picture reports it.
struct TPictureStamp {
  int64_t PTS = AV_NOPTS_VALUE;  // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  int64_t Position = -1;
};

// The stamp of a decoded picture of AStream: the time of the packet that completed it (for a
// second picture from one packet, or one drained at the end, its own time), from the stream's
// start; no time when neither tells one.
TPictureStamp StampPicture(const AVFrame* AFrame, const AVPacket& ALastSent, bool AFirstFromPacket,
                           const AVStream* AStream);

// What a frame's buffers hold (shared planes counted once per frame).
int64_t FrameBytes(const AVFrame* AFrame);

// About the pictures a decoder on frame threads holds at a time: its references, one being
// decoded on each thread and those waiting to come out.
inline constexpr int64_t kPicturesADecoderHolds = 12;
// The room kept pictures like AFrame leave in the budget for the decoders that work while
// they are kept: the caller's own and one helper's (no more than one helper decodes at a
// time), so that the budget bounds the memory of all the pictures.
inline int64_t DecoderRoom(const AVFrame* AFrame) {
  return 2 * kPicturesADecoderHolds * FrameBytes(AFrame);
}

// Shared by the decoder and the threads decoding ahead for it: every call takes the cache's
// lock, so the pictures kept never take more than the budget, whoever puts them.
class TKivPictureCache {
 public:
  struct TEntry {
    TFramePtr Frame;
    TPictureStamp Stamp;
    int64_t Bytes = 0;
  };

  // The memory budget in bytes; 0 keeps nothing.
  int64_t Budget() const;
  void SetBudget(int64_t ABytes);

  // Keeps a new reference to AFrame as picture ANumber (a picture already kept stays as it
  // is), then drops the pictures farthest from picture ACenter until the budget holds.
  void Put(int64_t ANumber, const AVFrame* AFrame, const TPictureStamp& AStamp, int64_t ACenter,
           int64_t AHeadroom = 0);
  // The same, keeping AFrame itself. With AHeadroom, the pictures kept leave that much of
  // the budget free (for the decoder that puts them while it works).
  void Put(int64_t ANumber, TFramePtr AFrame, const TPictureStamp& AStamp, int64_t ACenter,
           int64_t AHeadroom = 0);
  // Whether picture ANumber is kept.
  bool Has(int64_t ANumber) const;
  // The kept picture ANumber, as a new reference to its frame; false when it is not kept.
  bool Find(int64_t ANumber, TEntry& AKept) const;
  void Clear();

  int64_t Bytes() const;
  size_t Count() const;

 private:
  // Whether picture ANumber would be kept: a budget, a number, and not kept yet.
  bool Wants(int64_t ANumber) const;             // FMutex held
  void Shrink(int64_t ACenter, int64_t ALimit);  // FMutex held

  mutable std::mutex FMutex;
  int64_t FBudget = int64_t(1) << 30;  // guarded by FMutex
  int64_t FBytes = 0;                  // guarded by FMutex
  std::map<int64_t, TEntry> FEntries;  // guarded by FMutex
};

}  // namespace kiv
