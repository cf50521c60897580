#include "KivFrameIndex.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "AVCodecStubs.h"
#include "KivAVPtr.h"
#include "KivLog.h"
#include "KivNalUnits.h"
#include "KivPictureTypes.h"

namespace kiv {

namespace {

// Readers waiting for entries are woken after this many packets (and at every key frame).
constexpr int64_t NotifyEvery = 64;

// Pictures of a stream without times are ordered by times made up far below any real one.
constexpr int64_t MadeUpTimesFrom = -(int64_t(1) << 60);
constexpr int64_t MadeUpTimesBelow = -(int64_t(1) << 59);

std::atomic<bool> ReadingHeld{false};
std::atomic<int64_t> ReadingHeldAfter{-1};

// Raw elementary video streams: a file of them carries no times, and what times its packets
// have the parser guessed (from picture headers, not always one picture apart).
const char* const RawVideoFormats[] = {"h264", "hevc", "vvc",       "mpegvideo", "m4v",
                                       "h261", "h263", "cavsvideo", "avs2",      "avs3"};

bool HasNoTimes(const AVInputFormat* AFormat) {
  if (AFormat->flags & AVFMT_NOTIMESTAMPS) return true;
  for (const char* name : RawVideoFormats)
    if (std::strcmp(AFormat->name, name) == 0) return true;
  return false;
}

}  // namespace

AVFormatContext* OpenSecondInput(const TFrameIndexSource& ASource, AVIOInterruptCB AInterrupt) {
  const AVInputFormat* format = nullptr;
  if (!ASource.FormatName.empty() &&
      !(format = av::av_find_input_format(ASource.FormatName.c_str())))
    return nullptr;
  AVFormatContext* context = av::avformat_alloc_context();
  if (!context) return nullptr;
  context->interrupt_callback = AInterrupt;
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : ASource.Options)
    av::av_dict_set(&options, key.c_str(), value.c_str(), 0);
  // On failure the library frees the context itself.
  int ret = av::avformat_open_input(&context, ASource.Url.c_str(), format, &options);
  av::av_dict_free(&options);
  if (ret < 0) return nullptr;
  TFormatContextPtr owned(context);
  // The same probing as the decoder's input, so that the streams and the time stamps the
  // library derives for them (delays, missing decoding times) come out the same.
  if (av::avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  if (context->nb_streams != ASource.StreamCount) return nullptr;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (i < ASource.StreamTypes.size() &&
        context->streams[i]->codecpar->codec_type != ASource.StreamTypes[i])
      return nullptr;
  return owned.release();
}

TKivFrameIndex::TKivFrameIndex(TFrameIndexSource ASource, std::function<bool()> AInterrupted)
    : FSource(std::move(ASource)),
      FInterrupted(std::move(AInterrupted)),
      FThread([this] { Run(); }) {}

template <typename TPredicate>
bool TKivFrameIndex::WaitUntil(std::unique_lock<std::mutex>& ALock, TPredicate APredicate) {
  if (!FInterrupted) {
    FChanged.wait(ALock, APredicate);
    return true;
  }
  // The caller's cancel is a flag of its own, so it is looked at now and then.
  while (!APredicate()) {
    if (FInterrupted()) return false;
    FChanged.wait_for(ALock, kInterruptPoll, APredicate);
  }
  return true;
}

TKivFrameIndex::~TKivFrameIndex() {
  FCancel = true;
  if (FThread.joinable()) FThread.join();
}

int TKivFrameIndex::InterruptCallback(void* AOpaque) {
  return static_cast<TKivFrameIndex*>(AOpaque)->FCancel.load() ? 1 : 0;
}

void TKivFrameIndex::HoldReading(bool AHold) { ReadingHeld = AHold; }
void TKivFrameIndex::HoldReadingAfter(int64_t APackets) { ReadingHeldAfter = APackets; }

void TKivFrameIndex::Run() {
  while (ReadingHeld && !FCancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The decoder reports on its own input whatever the library has to say about the file.
  TQuietLibraryLog quiet;
  TFormatContextPtr input(OpenSecondInput(FSource, {InterruptCallback, this}));
  if (!input) {
    Finish(false);
    return;
  }
  ReadPackets(input.get());
}

void TKivFrameIndex::ReadPackets(AVFormatContext* AContext) {
  std::vector<TContinuity> continuity(AContext->nb_streams);
  std::vector<TNalPacketReader> readers;
  std::vector<std::unique_ptr<TPictureTypeReader>> typeReaders(AContext->nb_streams);
  for (unsigned i = 0; i < AContext->nb_streams; ++i) {
    const AVCodecParameters& parameters = *AContext->streams[i]->codecpar;
    readers.emplace_back(parameters);
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO)
      typeReaders[i] = std::make_unique<TPictureTypeReader>(parameters);
  }
  const bool discontinuous = (AContext->iformat->flags & AVFMT_TS_DISCONT) != 0;
  std::vector<int32_t> notesSearched(AContext->nb_streams, 0);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStreams.resize(AContext->nb_streams);
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
      const AVStream* stream = AContext->streams[i];
      const AVRational rate =
          stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
      if (rate.num > 0 && rate.den > 0)
        FStreams[i].FrameDuration = av::av_rescale_q(1, av_inv_q(rate), stream->time_base);
      FStreams[i].CountedTimes = HasNoTimes(AContext->iformat);
    }
  }
  TPacketPtr packet(av::av_packet_alloc());
  if (!packet) {
    Finish(false);
    return;
  }
  for (int64_t read = 0; !FCancel; ++read) {
    while (read == ReadingHeldAfter && !FCancel)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int ret = av::av_read_frame(AContext, packet.get());
    if (ret == AVERROR(EAGAIN)) continue;
    if (ret < 0) break;  // the end of the file, or where the decoder's reading will end too
    const TPacketUnref unref(packet.get());
    const int32_t index = packet->stream_index;
    if (index >= 0 && unsigned(index) < AContext->nb_streams &&
        AContext->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      AVStream* stream = AContext->streams[index];
      TFrameIndexEntry entry;
      entry.PTS = packet->pts;
      entry.DTS = packet->dts;
      entry.Position = packet->pos;
      entry.Size = packet->size;
      entry.PictureSize = ShownPictureSize(stream->codecpar->codec_id, packet->data, packet->size);
      entry.Duration = packet->duration;
      entry.IsKeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      const int64_t bump = FollowTimes(continuity[size_t(index)], entry, *stream, discontinuous);
      // The demuxer marks what an edit list cuts away; the decoder drops its pictures.
      entry.Hidden = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
      entry.PictureType = typeReaders[size_t(index)]->Read(packet->data, packet->size, packet->pts,
                                                           packet->dts, packet->pos);
      const TNalPacketReader& reader = readers[size_t(index)];
      const bool timeless = entry.PTS == AV_NOPTS_VALUE && entry.DTS == AV_NOPTS_VALUE;
      TNalPacketInfo nal;
      if (reader.Reads() && (entry.IsKeyFrame || timeless))
        nal = reader.Read(packet->data, size_t(packet->size));
      // A recovery point that starts a gradual refresh is no key frame to the decoder.
      if (nal.GradualRecoveryOnly) entry.IsKeyFrame = false;
      // Without reordering a picture is shown when it is decoded.
      if (entry.PTS == AV_NOPTS_VALUE && stream->codecpar->video_delay == 0 &&
          entry.DTS != AV_NOPTS_VALUE) {
        entry.PTS = entry.DTS;
        entry.PTSDerived = true;
      }
      // The encoder's note sits in the first packets: it is looked for in those only.
      constexpr int32_t NoteWithin = 8;
      std::vector<uint8_t> note;
      if (reader.Reads() && notesSearched[size_t(index)] < NoteWithin) {
        ++notesSearched[size_t(index)];
        note = reader.EncoderNote(packet->data, size_t(packet->size));
        if (!note.empty()) {
          notesSearched[size_t(index)] = NoteWithin;
          note = reader.Framed(note);
        }
      }
      std::lock_guard<std::mutex> lock(FMutex);
      if (!note.empty()) FStreams[size_t(index)].EncoderNote = std::move(note);
      Add(index, entry, bump, nal.LeadingPicture);
      TStreamIndex& indexed = FStreams[size_t(index)];
      indexed.LastCorrupt =
          (packet->flags & AV_PKT_FLAG_CORRUPT) ? int32_t(indexed.Entries.size()) - 1 : -1;
      if (++FPacketsRead % NotifyEvery == 0 || entry.IsKeyFrame) FChanged.notify_all();
    }
  }
  Finish(!FCancel);
}

int64_t TKivFrameIndex::FollowTimes(TContinuity& AState, TFrameIndexEntry& AEntry,
                                    const AVStream& AStream, bool ADiscontinuous) {
  AEntry.TimeOffset = AState.Offset;
  if (AEntry.DTS == AV_NOPTS_VALUE) return AState.Bump;
  auto ticks = [&](int64_t AMicroseconds) {
    return std::max<int64_t>(av::av_rescale_q(AMicroseconds, {1, AV_TIME_BASE}, AStream.time_base),
                             1);
  };
  if (AState.LastTime != AV_NOPTS_VALUE) {
    const int64_t time = AEntry.DTS + AState.Offset;
    const int64_t expected = AState.LastTime + AState.LastDuration;
    const int64_t delta = time - expected;
    // Where the format allows jumps (transport and program streams), a jump of more than ten
    // seconds or back by more than a tenth of a second starts a new piece, whose reported
    // times then continue those before it, as the ffmpeg tool has them; elsewhere times that
    // go back by more than a second start one, and are reported as they are.
    const bool jumps =
        ADiscontinuous ? (delta > ticks(10 * AV_TIME_BASE) || delta < -ticks(10 * AV_TIME_BASE) ||
                          time + ticks(AV_TIME_BASE / 10) < AState.LastTime)
                       : time + ticks(AV_TIME_BASE) < AState.LastTime;
    if (jumps) {
      if (ADiscontinuous) AState.Offset -= delta;
      // The new piece's pictures are shown after every picture before it (none of them is
      // shown before it is decoded).
      const int64_t start = AEntry.DTS + AState.Offset + AState.Bump;
      if (AState.LatestOrderTime != AV_NOPTS_VALUE && start <= AState.LatestOrderTime)
        AState.Bump += AState.LatestOrderTime + 1 - start;
    }
  }
  AEntry.TimeOffset = AState.Offset;
  AState.LastTime = AEntry.DTS + AState.Offset;
  const int64_t shown =
      AEntry.PTS != AV_NOPTS_VALUE ? std::max(AEntry.PTS, AEntry.DTS) : AEntry.DTS;
  const int64_t orderTime = shown + AState.Offset + AState.Bump;
  if (AState.LatestOrderTime == AV_NOPTS_VALUE || orderTime > AState.LatestOrderTime)
    AState.LatestOrderTime = orderTime;
  int64_t duration = AEntry.Duration;
  if (duration <= 0 && AStream.avg_frame_rate.num > 0 && AStream.avg_frame_rate.den > 0)
    duration = av::av_rescale_q(1, av_inv_q(AStream.avg_frame_rate), AStream.time_base);
  AState.LastDuration = std::max<int64_t>(duration, 0);
  return AState.Bump;
}

void TKivFrameIndex::Add(int32_t AStreamIndex, TFrameIndexEntry AEntry, int64_t ABump,
                         bool ALeading) {
  TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  AEntry.DecodeIndex = int32_t(stream.Entries.size());
  stream.NumberOf.push_back(-1);
  stream.Bumps.push_back(ABump);
  if (AEntry.PTS != AV_NOPTS_VALUE || AEntry.DTS != AV_NOPTS_VALUE) {
    stream.SawTimes = true;
  } else if (!stream.SawTimes) {
    // No times yet (a raw stream, or packets whose times were negative and not written): the
    // pictures are shown before any with a time, in decoding order, except the leading
    // pictures of a random access point, which are shown before it.
    constexpr int64_t Step = 1024;
    AEntry.PTSDerived = true;
    if (stream.NextMadeUpTime == AV_NOPTS_VALUE) stream.NextMadeUpTime = MadeUpTimesFrom;
    if (ALeading && stream.RandomAccessTime != AV_NOPTS_VALUE &&
        stream.LeadingPictures + 1 < Step) {
      AEntry.PTS = stream.RandomAccessTime - Step + ++stream.LeadingPictures;
    } else {
      AEntry.PTS = stream.NextMadeUpTime;
      stream.NextMadeUpTime += Step;
      if (AEntry.IsKeyFrame) {
        stream.RandomAccessTime = AEntry.PTS;
        stream.LeadingPictures = 0;
      }
    }
  }
  const bool derive = AEntry.PTS == AV_NOPTS_VALUE;
  // A reference picture of a stream with reordering whose container gives it no presentation
  // time waits: it is shown when the next reference picture is decoded, which is when the
  // decoder hands it out, so it takes that picture's decoding time. A reference picture is
  // one not shown at once: its time is unknown or later than its decoding time.
  const bool reference = derive || (AEntry.DTS != AV_NOPTS_VALUE && AEntry.PTS > AEntry.DTS);
  if (reference && stream.Awaiting >= 0 && AEntry.DTS != AV_NOPTS_VALUE) {
    TFrameIndexEntry& waiting = stream.Entries[size_t(stream.Awaiting)];
    waiting.PTS = AEntry.DTS + AEntry.TimeOffset + ABump - waiting.TimeOffset -
                  stream.Bumps[size_t(waiting.DecodeIndex)];
    waiting.PTSDerived = true;
    Place(stream, stream.Awaiting);
    stream.Awaiting = -1;
  }
  if (AEntry.PTSDerived || derive) stream.Uncertain = true;
  stream.Entries.push_back(AEntry);
  if (derive)
    stream.Awaiting = AEntry.DecodeIndex;
  else
    Place(stream, AEntry.DecodeIndex);
}

void TKivFrameIndex::Place(TStreamIndex& AStream, int32_t ADecodeIndex) {
  const TFrameIndexEntry& entry = AStream.Entries[size_t(ADecodeIndex)];
  if (entry.Hidden) return;  // no picture comes out of it: it has no number
  const int64_t time = AStream.OrderTime(entry);
  if (entry.IsKeyFrame) {
    AStream.LastKeyTime[0] = AStream.LastKeyTime[1];
    AStream.LastKeyTime[1] = time;
  }
  // Pictures arrive nearly in presentation order: the place is found from the end. Pictures
  // with one time keep their decoding order.
  auto at = AStream.Order.end();
  while (at != AStream.Order.begin() &&
         AStream.OrderTime(AStream.Entries[size_t(*(at - 1))]) > time)
    --at;
  at = AStream.Order.insert(at, ADecodeIndex);
  for (; at != AStream.Order.end(); ++at)
    AStream.NumberOf[size_t(*at)] = int32_t(at - AStream.Order.begin());
}

void TKivFrameIndex::Finish(bool AUsable) {
  std::lock_guard<std::mutex> lock(FMutex);
  for (TStreamIndex& stream : FStreams) {
    if (stream.Awaiting >= 0) {
      // The last reference picture is shown after everything decoded before it.
      TFrameIndexEntry& waiting = stream.Entries[size_t(stream.Awaiting)];
      int64_t latest = AV_NOPTS_VALUE;
      for (const TFrameIndexEntry& e : stream.Entries)
        if (e.DTS != AV_NOPTS_VALUE)
          latest = std::max(latest, e.DTS + e.TimeOffset + stream.Bumps[size_t(e.DecodeIndex)]);
      if (latest != AV_NOPTS_VALUE) {
        waiting.PTS = latest - waiting.TimeOffset - stream.Bumps[size_t(waiting.DecodeIndex)] +
                      std::max<int64_t>(waiting.Duration, 1);
        waiting.PTSDerived = true;
        Place(stream, stream.Awaiting);
      }
      stream.Awaiting = -1;
    }
    // A file cut short ends inside its last packet, which gives no picture.
    if (stream.LastCorrupt >= 0 && size_t(stream.LastCorrupt) + 1 == stream.Entries.size())
      Unplace(stream, stream.LastCorrupt);
  }
  FUsable = AUsable;
  FDone = true;
  FChanged.notify_all();
}

void TKivFrameIndex::Unplace(TStreamIndex& AStream, int32_t ADecodeIndex) {
  AStream.Entries[size_t(ADecodeIndex)].Hidden = true;
  const int32_t number = AStream.NumberOf[size_t(ADecodeIndex)];
  if (number < 0) return;
  AStream.NumberOf[size_t(ADecodeIndex)] = -1;
  auto at = AStream.Order.erase(AStream.Order.begin() + number);
  for (; at != AStream.Order.end(); ++at)
    AStream.NumberOf[size_t(*at)] = int32_t(at - AStream.Order.begin());
}

bool TKivFrameIndex::SettledUpTo(const TStreamIndex& AStream, int64_t APTS) const {
  // Every packet after the last key frame but one is shown after that key frame (pictures
  // shown before a key frame belong to the group just before it).
  return FDone || (AStream.LastKeyTime[0] != AV_NOPTS_VALUE && APTS <= AStream.LastKeyTime[0]);
}

bool TKivFrameIndex::NumberSettled(const TStreamIndex& AStream, int64_t ANumber) const {
  if (ANumber < 0) return true;
  if (size_t(ANumber) >= AStream.Order.size()) return FDone;
  return SettledUpTo(AStream, AStream.OrderTime(At(AStream, ANumber)));
}

template <typename TPredicate>
bool TKivFrameIndex::WaitFor(std::unique_lock<std::mutex>& ALock, int32_t AStreamIndex,
                             TPredicate APredicate) {
  if (!WaitUntil(ALock, [&] {
        return FDone || (size_t(AStreamIndex) < FStreams.size() &&
                         APredicate(FStreams[size_t(AStreamIndex)]));
      }))
    return false;
  return FUsable && AStreamIndex >= 0 && size_t(AStreamIndex) < FStreams.size();
}

bool TKivFrameIndex::Usable(int32_t AStreamIndex) {
  std::unique_lock<std::mutex> lock(FMutex);
  // Known once the input is open and its streams are checked, or when reading failed.
  if (!WaitUntil(lock, [&] { return FDone || !FStreams.empty(); })) return false;
  return FUsable && AStreamIndex >= 0 && size_t(AStreamIndex) < FStreams.size();
}

bool TKivFrameIndex::Complete() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FDone;
}

bool TKivFrameIndex::WaitComplete() {
  std::unique_lock<std::mutex> lock(FMutex);
  return WaitUntil(lock, [&] { return FDone; });
}

int64_t TKivFrameIndex::FrameCount(int32_t AStreamIndex) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FDone || !FUsable || AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return -1;
  return int64_t(FStreams[size_t(AStreamIndex)].Order.size());
}

int64_t TKivFrameIndex::PacketsRead() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPacketsRead;
}

const TFrameIndexEntry* TKivFrameIndex::WaitForPicture(std::unique_lock<std::mutex>& ALock,
                                                       int32_t AStreamIndex, int64_t ANumber) {
  if (ANumber < 0 || !WaitFor(ALock, AStreamIndex,
                              [&](const TStreamIndex& s) { return NumberSettled(s, ANumber); }))
    return nullptr;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  if (size_t(ANumber) >= stream.Order.size()) return nullptr;
  return &At(stream, ANumber);
}

bool TKivFrameIndex::Entry(int32_t AStreamIndex, int64_t ANumber, TFrameIndexEntry& AEntry) {
  std::unique_lock<std::mutex> lock(FMutex);
  const TFrameIndexEntry* entry = WaitForPicture(lock, AStreamIndex, ANumber);
  if (!entry) return false;
  AEntry = *entry;
  // The times made up to order pictures without any are no presentation times.
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  if (AEntry.PTS < MadeUpTimesBelow || stream.CountedTimes)
    AEntry.PTS = TimeOfUntimedLocked(stream, ANumber);
  return true;
}

std::vector<TFrameIndexEntry> TKivFrameIndex::PlacedEntries(int32_t AStreamIndex, int64_t AFirst,
                                                            int64_t ACount) const {
  std::vector<TFrameIndexEntry> entries;
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FUsable || AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size() || AFirst < 0)
    return entries;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  // "All from AFirst on" may come as the largest count: compared with what is left rather
  // than added to AFirst, where it would overflow.
  const int64_t left = std::max<int64_t>(int64_t(stream.Order.size()) - AFirst, 0);
  const int64_t end = AFirst + std::clamp<int64_t>(ACount, 0, left);
  for (int64_t n = AFirst; n < end && NumberSettled(stream, n); ++n) {
    entries.push_back(At(stream, n));
    TFrameIndexEntry& entry = entries.back();
    if (entry.PTS < MadeUpTimesBelow || stream.CountedTimes)
      entry.PTS = TimeOfUntimedLocked(stream, n);
  }
  return entries;
}

int64_t TKivFrameIndex::FrameDuration(int32_t AStreamIndex) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return 0;
  return FStreams[size_t(AStreamIndex)].FrameDuration;
}

int64_t TKivFrameIndex::TimeOfUntimedLocked(const TStreamIndex& AStream, int64_t ANumber) const {
  if ((AStream.SawTimes && !AStream.CountedTimes) || AStream.FrameDuration <= 0 || ANumber < 0)
    return AV_NOPTS_VALUE;
  return ANumber * AStream.FrameDuration;
}

int64_t TKivFrameIndex::TimeOfUntimed(int32_t AStreamIndex, int64_t ANumber) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return AV_NOPTS_VALUE;
  return TimeOfUntimedLocked(FStreams[size_t(AStreamIndex)], ANumber);
}

bool TKivFrameIndex::WaitTimedByCounting(int32_t AStreamIndex) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto decided = [](const TStreamIndex& s) { return s.CountedTimes || s.SawTimes; };
  if (!WaitFor(lock, AStreamIndex, decided)) return false;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  if (!decided(stream) && !FDone) return false;
  return TimeOfUntimedLocked(stream, 0) != AV_NOPTS_VALUE;
}

int64_t TKivFrameIndex::NumberAtOrAfterLocked(const TStreamIndex& AStream, int64_t ATime) const {
  if (AStream.Order.empty()) return -1;
  if ((!AStream.SawTimes || AStream.CountedTimes) && AStream.FrameDuration > 0) {
    // Pictures without times are counted at the stream's frame rate.
    const int64_t number =
        (std::max<int64_t>(ATime, 0) + AStream.FrameDuration - 1) / AStream.FrameDuration;
    return std::min<int64_t>(number, int64_t(AStream.Order.size()) - 1);
  }
  auto at = std::lower_bound(AStream.Order.begin(), AStream.Order.end(), ATime,
                             [&](int32_t AIndex, int64_t ATarget) {
                               return AStream.OrderTime(AStream.Entries[size_t(AIndex)]) < ATarget;
                             });
  if (at == AStream.Order.end()) --at;
  return at - AStream.Order.begin();
}

int64_t TKivFrameIndex::NumberAtOrAfter(int32_t AStreamIndex, int64_t APTS) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (!WaitFor(lock, AStreamIndex, [&](const TStreamIndex& s) { return SettledUpTo(s, APTS); }))
    return -1;
  return NumberAtOrAfterLocked(FStreams[size_t(AStreamIndex)], APTS);
}

std::vector<uint8_t> TKivFrameIndex::EncoderNote(int32_t AStreamIndex) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return {};
  return FStreams[size_t(AStreamIndex)].EncoderNote;
}

bool TKivFrameIndex::TryPacket(int32_t AStreamIndex, int64_t ADecodeIndex,
                               TFrameIndexEntry& AEntry) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FUsable || AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return false;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  if (ADecodeIndex < 0 || size_t(ADecodeIndex) >= stream.Entries.size()) return false;
  AEntry = stream.Entries[size_t(ADecodeIndex)];
  return true;
}

bool TKivFrameIndex::NumberedForCertain(int32_t AStreamIndex) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FUsable || AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return false;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  return !stream.Uncertain && !stream.CountedTimes;
}

bool TKivFrameIndex::WaitPacket(int32_t AStreamIndex, int64_t ADecodeIndex,
                                TFrameIndexEntry& AEntry) {
  if (ADecodeIndex < 0) return false;
  std::unique_lock<std::mutex> lock(FMutex);
  const size_t index = size_t(ADecodeIndex);
  auto ready = [&](const TStreamIndex& s) {
    if (index >= s.Entries.size()) return false;
    if (!s.CountedTimes) return true;
    return s.NumberOf[index] >= 0 && NumberSettled(s, s.NumberOf[index]);
  };
  if (!WaitFor(lock, AStreamIndex, ready)) return false;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  if (index >= stream.Entries.size()) return false;
  AEntry = stream.Entries[index];
  return true;
}

int64_t TKivFrameIndex::TryNumberOfPacket(int32_t AStreamIndex, int64_t ADecodeIndex,
                                          bool AEvenDerived) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FUsable || AStreamIndex < 0 || size_t(AStreamIndex) >= FStreams.size()) return -1;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  if (ADecodeIndex < 0 || size_t(ADecodeIndex) >= stream.Entries.size()) return -1;
  const int32_t number = stream.NumberOf[size_t(ADecodeIndex)];
  if (number < 0 || !NumberSettled(stream, number)) return -1;
  if (stream.Entries[size_t(ADecodeIndex)].PTSDerived && !AEvenDerived) return -1;
  return number;
}

int64_t TKivFrameIndex::NextKeyFrame(int32_t AStreamIndex, int64_t ANumber) {
  std::unique_lock<std::mutex> lock(FMutex);
  int64_t found = -1;
  auto search = [&](const TStreamIndex& s) {
    for (int64_t n = std::max<int64_t>(ANumber + 1, 0); NumberSettled(s, n); ++n) {
      if (size_t(n) >= s.Order.size()) return true;  // the end: there is none
      if (At(s, n).IsKeyFrame) {
        found = n;
        return true;
      }
    }
    return false;
  };
  if (!WaitFor(lock, AStreamIndex, search)) return -1;
  found = -1;
  search(FStreams[size_t(AStreamIndex)]);
  return found;
}

int64_t TKivFrameIndex::PreviousKeyFrame(int32_t AStreamIndex, int64_t ANumber) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (!WaitFor(lock, AStreamIndex,
               [&](const TStreamIndex& s) { return NumberSettled(s, ANumber); }))
    return -1;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  for (int64_t n = std::min<int64_t>(ANumber, int64_t(stream.Order.size())) - 1; n >= 0; --n)
    if (At(stream, n).IsKeyFrame) return n;
  return -1;
}

bool TKivFrameIndex::StartFor(int32_t AStreamIndex, int64_t ANumber, TFrameIndexEntry& AKey,
                              int64_t& AKeyNumber) {
  std::unique_lock<std::mutex> lock(FMutex);
  const TFrameIndexEntry* picture = WaitForPicture(lock, AStreamIndex, ANumber);
  if (!picture) return false;
  const TStreamIndex& stream = FStreams[size_t(AStreamIndex)];
  const TFrameIndexEntry& target = *picture;
  // The last key frame at or before the picture in decoding order; a picture shown before
  // that key frame may refer to pictures of the group before it.
  int32_t key = target.DecodeIndex;
  auto previousKey = [&](int32_t AFrom) {
    while (AFrom >= 0 && !stream.Entries[size_t(AFrom)].IsKeyFrame) --AFrom;
    return AFrom;
  };
  key = previousKey(key);
  if (key >= 0 && stream.OrderTime(target) < stream.OrderTime(stream.Entries[size_t(key)])) {
    int32_t earlier = previousKey(key - 1);
    key = earlier >= 0 ? earlier : 0;
  }
  if (key < 0) key = 0;  // no key frame before it: decoding starts with the stream
  AKey = stream.Entries[size_t(key)];
  if (!AKey.Hidden) {
    AKeyNumber = stream.NumberOf[size_t(key)];
    return AKeyNumber >= 0;
  }
  // A hidden key frame gives no picture: the first one shown from there is the first after
  // its time.
  auto at = std::lower_bound(stream.Order.begin(), stream.Order.end(), stream.OrderTime(AKey),
                             [&](int32_t AIndex, int64_t ATime) {
                               return stream.OrderTime(stream.Entries[size_t(AIndex)]) < ATime;
                             });
  if (at == stream.Order.end()) return false;
  AKeyNumber = at - stream.Order.begin();
  return true;
}

}  // namespace kiv
