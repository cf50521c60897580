// Seeking by time or bytes, the reading position, going to a time, and the stepping calls'
// search by time where no frame index answers.
#include <cstring>

#include "KivAVCompat.h"
#include "KivDecodeInternal.h"
#include "KivDecoderImpl.h"
#include "KivLog.h"
#include "KivUtils.h"

namespace kiv {

namespace {

constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};

// Passes the backward key-frame search may make once its target has gone below the start of
// the stream, before it gives up: every later pass can only land on the same first key frame.
constexpr int MaxPassesBeforeStart = 64;
// Passes it may make in all: each steps back one frame, so this covers groups of pictures of
// up to this many frames even where seeking ignores key frames, while a damaged time stamp
// (hours away from the real pictures) cannot keep it seeking for hours.
constexpr int64_t MaxPasses = 1024;

}  // namespace

int64_t TKivDecoder::Position() {
  if (!FFileHandle) {
    ReportError(AV_LOG_WARNING, "file not loaded.");
    return -1;
  }
  if (!FFileHandle->pb) {
    ReportError(AV_LOG_WARNING, "cannot get position");
    return -1;
  }
  return av::avio_seek(FFileHandle->pb, 0, SEEK_CUR);
}

bool TKivDecoder::TImpl::CanSeek() {
  if (!CheckOwnHandle()) return false;
  if (IsImage2(File())) {
    Owner.ReportError(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

bool TKivDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  TImpl& d = *FImpl;
  if (!d.CanSeek()) return false;
  BeginOperation();
  const TImpl::TForegroundCall call(d);
  const std::string where = d.Where("Seek()");
  AVIOContext* pb = FFileHandle->pb;
  if (pb)
    CurrentLogger().Log(this, llDebug,
                        Format("%s: current position %lld bytes", where.c_str(),
                               (long long)av::avio_seek(pb, 0, SEEK_CUR)));

  const bool byBytes = ASeekFlags.Contains(sfByte);
  const int32_t seekIndex = d.FSeekIndex;
  int64_t target = APTS;
  if (!byBytes && APTS == 0 && d.FFrameRate.den != 0 && seekIndex >= 0 &&
      seekIndex < int32_t(FFileHandle->nb_streams) &&
      FFileHandle->streams[seekIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    target = -(FrameRateToDuration(d.FFrameRate) / 2);  // half a frame before the start
    // The start is reached backwards: demuxers that search by decoding time and not by key
    // frame (transport streams) would land after the first key frame going forward, whose
    // decoding time lies before the stream's first presentation time.
    ASeekFlags = ASeekFlags + TSeekFlags{sfBackward};
  }
  if (!byBytes) {
    int64_t start;
    if (seekIndex >= 0) {
      const AVStream* st = FFileHandle->streams[seekIndex];
      target = av::av_rescale_q(target, MicrosecondBase, st->time_base);
      start = st->start_time;
    } else {
      start = FFileHandle->start_time;
    }
    if (start != AV_NOPTS_VALUE) target += start;
  }

  // A time seek on a video stream goes to the key frame the index names, and checks where it
  // landed: demuxers that search by decoding time land a group of pictures late or early.
  const bool indexed = !byBytes && !ASeekFlags.Contains(sfAny) && !ASeekFlags.Contains(sfFrame) &&
                       d.IndexNavigable(seekIndex);
  bool result;
  if (indexed) {
    result = d.Report(
        d.FNavigator.SeekToTime(seekIndex, target, ASeekFlags.Contains(sfBackward), where));
  } else {
    d.FNavigator.AbandonDecodingAhead();
    d.ResetForSeek();
    result = d.SeekInput(target, ASeekFlags) >= 0;
  }

  if (!result) {
    if (byBytes)
      ReportErrorFmt(AV_LOG_ERROR, "%s: could not seek to position %lld bytes", where.c_str(),
                     (long long)APTS);
    else
      ReportErrorFmt(AV_LOG_ERROR, "%s: could not seek to position %0.3f seconds", where.c_str(),
                     APTS / 1000000.0);
  }
  if (pb)
    CurrentLogger().Log(this, llDebug,
                        Format("%s: seek to position %lld bytes", where.c_str(),
                               (long long)av::avio_seek(pb, 0, SEEK_CUR)));
  return result;
}

int TKivDecoder::TImpl::SeekInput(int64_t ATarget, TSeekFlags ASeekFlags) {
  const int flags = ToAVSeekFlags(ASeekFlags);
  // Formats with their own key-frame search by time take the newer call; the others keep the
  // older one, which finds key frames where the newer would take any packet.
  const bool newer = HasReadSeek2(File()->iformat);
  auto seek = [&](int AFlags) {
    Owner.MarkRead();
    return newer ? av::avformat_seek_file(File(), FSeekIndex, INT64_MIN, ATarget, INT64_MAX, AFlags)
                 : av::av_seek_frame(File(), FSeekIndex, ATarget, AFlags);
  };
  int ret = seek(flags);
  if (ret < 0) ret = seek(flags ^ AVSEEK_FLAG_BACKWARD);
  Owner.EndRead();
  return ret;
}

bool TKivDecoder::DecodeAt(int64_t APTS, int32_t AStreamIndex) {
  TImpl& d = *FImpl;
  const int32_t idx = d.SelectVideoStream(AStreamIndex);
  if (idx < 0) return false;
  BeginOperation();
  const TImpl::TForegroundCall call(d);
  const std::string where = d.Where("DecodeAt()");
  if (d.IndexNavigable(idx)) {
    const AVStream* st = FFileHandle->streams[idx];
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // The time of a picture as FrameInfo reports it: microseconds from the stream's start.
    auto timeOf = [&](int64_t ANumber, int64_t& ATime) {
      TFrameIndexEntry entry;
      if (!FrameIndexEntry(ANumber, entry, idx) || entry.PTS == AV_NOPTS_VALUE) return false;
      ATime =
          av::av_rescale_q(entry.PTS + entry.TimeOffset - start, st->time_base, MicrosecondBase);
      return true;
    };
    int64_t number = d.FNavigator.NumberAtOrAfter(
        idx, av::av_rescale_q(APTS, MicrosecondBase, st->time_base) + start);
    if (number < 0) {
      if (Interrupted())
        return d.Report(TKivStatus::Failed(AV_LOG_INFO, where + ": connecting/reading canceled."));
      ReportErrorFmt(AV_LOG_ERROR, "%s: the stream has no pictures.", where.c_str());
      return false;
    }
    // The target in the stream's time base is rounded: the neighbours settle it in
    // microseconds, as the pictures' times are given.
    int64_t time = 0;
    while (number > 0 && timeOf(number - 1, time) && time >= APTS) --number;
    while (timeOf(number, time) && time < APTS && timeOf(number + 1, time)) ++number;
    return d.Report(d.FNavigator.GoTo(idx, number, where));
  }
  // Without an index: backward first, since a demuxer searching forward lands on the key
  // frame after the target (up to a whole group of pictures late) and decoding forward
  // cannot come back from there.
  bool sought = false;
  for (TSeekFlags flags : {TSeekFlags{sfBackward}, TSeekFlags{}, TSeekFlags{sfAny}})
    if ((sought = Seek(APTS, flags))) break;
  if (!sought) return false;
  // A time after the last picture ends on the last picture reached.
  bool decoded = false;
  while (Decode(idx)) {
    decoded = true;
    if (APTS <= 0 || d.FPicture.PTS >= APTS) return true;
  }
  return decoded && d.FPicture.Ready;
}

bool TKivDecoder::TImpl::UsesIndexFor(int32_t AStreamIndex) {
  // A held picture whose number is unknown (a seek the index did not make) leaves the stepping
  // to the search by time.
  return IndexNavigable(AStreamIndex) && (!FPicture.Ready || FPictureNumber >= 0);
}

bool TKivDecoder::TImpl::Step(int32_t AStreamIndex, const char* AOperation, TNavigatorStep AOnIndex,
                              bool (TImpl::*AByTime)(int32_t)) {
  const int32_t idx = SelectVideoStream(AStreamIndex);
  if (idx < 0) return false;
  Owner.BeginOperation();
  const TForegroundCall call(*this);
  if (UsesIndexFor(idx)) return Report((FNavigator.*AOnIndex)(idx, Where(AOperation)));
  return (this->*AByTime)(idx);
}

bool TKivDecoder::DecodeNextKeyFrame(int32_t AStreamIndex) {
  return FImpl->Step(AStreamIndex, "DecodeNextKeyFrame()", &TKivNavigator::NextKeyFrame,
                     &TImpl::TimeNextKeyFrame);
}

bool TKivDecoder::DecodePreviousKeyFrame(int32_t AStreamIndex) {
  return FImpl->Step(AStreamIndex, "DecodePreviousKeyFrame()", &TKivNavigator::PreviousKeyFrame,
                     &TImpl::TimePreviousKeyFrame);
}

bool TKivDecoder::DecodePreviousFrame(int32_t AStreamIndex) {
  return FImpl->Step(AStreamIndex, "DecodePreviousFrame()", &TKivNavigator::PreviousFrame,
                     &TImpl::TimePreviousFrame);
}

bool TKivDecoder::TImpl::TimeNextKeyFrame(int32_t AStreamIndex) {
  const int64_t d = FrameRateToDuration(FFrameRate);
  const int64_t target = FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0 ? FPicture.PTS + d : d;
  if (!Owner.Seek(target)) return false;
  return Owner.Decode(AStreamIndex);
}

bool TKivDecoder::TImpl::TimePreviousKeyFrame(int32_t AStreamIndex) {
  const int64_t d = FrameRateToDuration(FFrameRate);
  int64_t cur = 0;
  bool fromPicture = true;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    cur = FPicture.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    cur = FLastPTS;
  else if ((fromPicture = false), File()->duration != AV_NOPTS_VALUE)
    cur = File()->duration;

  AVIOContext* pb = File()->pb;
  auto bytePosition = [&] { return av::avio_seek(pb, 0, SEEK_CUR); };
  // The read position stands for where the command starts only when a picture was read
  // there; with nothing decoded yet it is where probing stopped, near the file's start.
  const int64_t startpos = pb && fromPicture ? bytePosition() : -1;
  int64_t before = -1, after = -1, ref = -2;
  int passesBeforeStart = 0;

  for (int64_t n = 1;; ++n) {
    if (pb) before = bytePosition();
    Owner.Seek(cur - n * d, TSeekFlags{sfBackward});
    const bool far = cur < n * d;
    if ((far && ++passesBeforeStart > MaxPassesBeforeStart) || n > MaxPasses) {
      Owner.FLastErrMsg = Format(
          "Could not seek to the previous key-frame. No earlier key frame found in %d steps.",
          int(n));
      return false;
    }
    if (pb) {
      after = bytePosition();
      // The seek did not land before where the command started.
      if (after >= startpos && startpos > 0 && after != before && !far) continue;
      if (ref == -1)
        ref = after;
      else if (ref > 0 && after >= ref && !far)
        continue;  // no earlier than the reference position
    }
    if (ref == -2) ref = -1;

    if (Owner.Decode(AStreamIndex)) {
      const int64_t p = FPicture.PTS;
      if (p < cur) return true;
      if (p <= 0) return true;
      if (p == cur && far) return true;
      if (after < ref) ref = -1;
      continue;
    }
    // The end of the stream after a seek that is not yet below the start only means the seek
    // landed after the last key frame (demuxers that search by decoding time land on any
    // packet): the next pass seeks further back.
    if (far) {
      Owner.FLastErrMsg = "Could not seek to the previous key-frame. " + Owner.FLastErrMsg;
      return false;
    }
  }
}

bool TKivDecoder::TImpl::TimePreviousFrame(int32_t AStreamIndex) {
  const int64_t d = FrameRateToDuration(FFrameRate);
  int64_t cur = 0;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    cur = FPicture.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    cur = FLastPTS;
  const int64_t limit = cur - 2 * d;
  int64_t best = AV_NOPTS_VALUE;

  if (!TimePreviousKeyFrame(AStreamIndex)) return false;
  while (true) {
    if (FPicture.PTS > limit) return true;
    if (!Owner.Decode(AStreamIndex)) return false;
    if (FPicture.PTS < cur) best = FPicture.PTS;
    if (FPicture.PTS != cur) continue;
    // Decoding came back to the starting picture without passing the limit.
    if (!TimePreviousKeyFrame(AStreamIndex)) continue;
    if (best != AV_NOPTS_VALUE)
      while (Owner.Decode(AStreamIndex) && FPicture.PTS < best) {
      }
    return true;
  }
}

}  // namespace kiv
