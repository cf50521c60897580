#include "KivPictureCache.h"

#include <algorithm>

#include "KivAVCompat.h"

namespace kiv {

int64_t FrameBytes(const AVFrame* AFrame) {
  int64_t bytes = 0;
  for (const AVBufferRef* buffer : AFrame->buf)
    if (buffer) bytes += int64_t(buffer->size);
  return bytes;
}

TPictureStamp StampPicture(const AVFrame* AFrame, const AVPacket& ALastSent, bool AFirstFromPacket,
                           const AVStream* AStream) {
  // The time in the stream's time base: the packet that completed the picture, or for a
  // picture the decoder gave back while draining, the packet it started in. A second picture
  // from one packet has no packet of its own and takes its frame's time.
  // A picture whose own time is earlier than that packet's (the first picture of a stream
  // that shows it at once, though the decoder waits for the next one) takes its own, as the
  // ffmpeg tool shows it.
  const int64_t own = ReorderedTag(AFrame);
  int64_t t;
  if (!AFirstFromPacket)
    t = AFrame->best_effort_timestamp;
  else if (ALastSent.dts == AV_NOPTS_VALUE && own != AV_NOPTS_VALUE)
    t = own;
  else if (ALastSent.dts != AV_NOPTS_VALUE)
    t = own != AV_NOPTS_VALUE && own < ALastSent.dts ? own : ALastSent.dts;
  else
    t = ALastSent.pts;

  TPictureStamp stamp;
  if (t != AV_NOPTS_VALUE) {
    if (AStream->start_time != AV_NOPTS_VALUE) t -= AStream->start_time;
    stamp.PTS = av::av_rescale_q(t, AStream->time_base, {1, AV_TIME_BASE});
  }
  stamp.OriginalDTS = ALastSent.dts;
  stamp.OriginalPTS = ALastSent.pts;
  stamp.StreamIndex = ALastSent.stream_index;
  stamp.Position = ALastSent.pos;
  return stamp;
}

int64_t TKivPictureCache::Budget() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBudget;
}

void TKivPictureCache::SetBudget(int64_t ABytes) {
  std::lock_guard<std::mutex> lock(FMutex);
  FBudget = ABytes > 0 ? ABytes : 0;
  if (FEntries.empty()) return;
  // With no picture in use to measure from, the middle of what is kept stays longest.
  Shrink((FEntries.begin()->first + FEntries.rbegin()->first) / 2, FBudget);
}

bool TKivPictureCache::Wants(int64_t ANumber) const {
  return FBudget > 0 && ANumber >= 0 && !FEntries.count(ANumber);
}

void TKivPictureCache::Put(int64_t ANumber, const AVFrame* AFrame, const TPictureStamp& AStamp,
                           int64_t ACenter, int64_t AHeadroom) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!Wants(ANumber)) return;
  }
  Put(ANumber, TFramePtr(av::av_frame_clone(AFrame)), AStamp, ACenter, AHeadroom);
}

void TKivPictureCache::Put(int64_t ANumber, TFramePtr AFrame, const TPictureStamp& AStamp,
                           int64_t ACenter, int64_t AHeadroom) {
  // Without a frame (out of memory) the picture is simply not kept.
  if (!AFrame) return;
  TEntry entry;
  entry.Bytes = FrameBytes(AFrame.get());
  entry.Frame = std::move(AFrame);
  entry.Stamp = AStamp;
  std::lock_guard<std::mutex> lock(FMutex);
  if (!Wants(ANumber)) return;
  FBytes += entry.Bytes;
  FEntries.emplace(ANumber, std::move(entry));
  // Headroom never takes more than half the budget from the pictures.
  Shrink(ACenter, FBudget - std::clamp<int64_t>(AHeadroom, 0, FBudget / 2));
}

bool TKivPictureCache::Has(int64_t ANumber) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEntries.count(ANumber) != 0;
}

bool TKivPictureCache::Find(int64_t ANumber, TEntry& AKept) const {
  std::lock_guard<std::mutex> lock(FMutex);
  auto at = FEntries.find(ANumber);
  if (at == FEntries.end()) return false;
  AKept.Frame.reset(av::av_frame_clone(at->second.Frame.get()));
  AKept.Stamp = at->second.Stamp;
  AKept.Bytes = at->second.Bytes;
  return AKept.Frame != nullptr;
}

void TKivPictureCache::Clear() {
  std::map<int64_t, TEntry> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> lock(FMutex);
  dropped.swap(FEntries);
  FBytes = 0;
}

int64_t TKivPictureCache::Bytes() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBytes;
}

size_t TKivPictureCache::Count() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEntries.size();
}

void TKivPictureCache::Shrink(int64_t ACenter, int64_t ALimit) {
  while (FBytes > ALimit && !FEntries.empty()) {
    // The farthest picture is at one end of the numbers.
    auto first = FEntries.begin();
    auto last = std::prev(FEntries.end());
    auto victim = ACenter - first->first >= last->first - ACenter ? first : last;
    FBytes -= victim->second.Bytes;
    FEntries.erase(victim);
  }
}

}  // namespace kiv
