// The frame index: every packet of each video stream of a file, read by demultiplexing alone
// on a second input of the same file, and the pictures' presentation order. Built on a
// background thread from the moment a file is opened; a question about a picture waits only
// until the part of the file that answers it has been read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AVFormatStubs.h"
#include "AVUtilStubs.h"
#include "KivDecodeTypes.h"
#include "KivExport.h"

namespace kiv {

// Where the pictures of an index come from: the file and how it was opened.
struct TFrameIndexSource {
  std::string Url;
  std::string FormatName;                      // forced input format, empty to probe
  std::map<std::string, std::string> Options;  // format options the file was opened with
  unsigned StreamCount = 0;                    // the streams the decoder's input found
  std::vector<AVMediaType> StreamTypes;
};

// Opens the file of ASource a second time, probed as the decoder's input was, with
// AInterrupt as its interrupt callback; null when that fails or the streams differ from the
// decoder's. Close with avformat_close_input.
AVFormatContext* OpenSecondInput(const TFrameIndexSource& ASource, AVIOInterruptCB AInterrupt);

class TKivFrameIndex {
 public:
  // Starts reading at once on its own thread. Waits for entries end early, as if the index
  // were unusable, while AInterrupted says so (it is asked on the waiting thread).
  explicit TKivFrameIndex(TFrameIndexSource ASource, std::function<bool()> AInterrupted = {});
  // Cancels the reading and waits for the thread to end (promptly: the input is interrupted).
  ~TKivFrameIndex();
  TKivFrameIndex(const TKivFrameIndex&) = delete;
  TKivFrameIndex& operator=(const TKivFrameIndex&) = delete;

  // False once it is known that no index can be built (the input could not be opened a second
  // time, or it differs from the decoder's); waits until that is known.
  bool Usable(int32_t AStreamIndex);
  // True once every packet has been read; never waits.
  bool Complete() const;
  // Waits until the whole file is indexed (or the index failed); false when interrupted.
  bool WaitComplete();

  // Number of pictures of the stream; -1 until the index is complete. Never waits.
  int64_t FrameCount(int32_t AStreamIndex) const;
  // Entry of picture ANumber (presentation order); false when there is none. Waits for it.
  bool Entry(int32_t AStreamIndex, int64_t ANumber, TFrameIndexEntry& AEntry);
  // The entries of pictures AFirst, AFirst + 1, ... (at most ACount) whose places are final so
  // far, with times as Entry gives them; never waits, so a growing index can be shown.
  std::vector<TFrameIndexEntry> PlacedEntries(int32_t AStreamIndex, int64_t AFirst,
                                              int64_t ACount) const;
  // One picture's time from the stream's frame rate, in its time base; 0 when unknown.
  int64_t FrameDuration(int32_t AStreamIndex) const;
  // Number of the first picture whose presentation time (with its entry's TimeOffset) is at or
  // after APTS; the last picture's number when all are earlier; -1 for an empty stream. Waits
  // for it.
  int64_t NumberAtOrAfter(int32_t AStreamIndex, int64_t APTS);
  // The time a picture of a stream without times of its own (no times at all, or a format
  // without times, whose parser guesses some) is given: its number times the frame duration,
  // as the ffmpeg tool counts them. AV_NOPTS_VALUE where the stream has times.
  int64_t TimeOfUntimed(int32_t AStreamIndex, int64_t ANumber) const;
  // Whether the stream is timed by counting (TimeOfUntimed gives times), once that is certain:
  // waits at the start of a stream whose first packets carry no times until the index reads
  // one with a time (the stream has times) or the whole stream (it has none). False when the
  // wait is interrupted.
  bool WaitTimedByCounting(int32_t AStreamIndex);
  // Whether every picture read so far has a place of certain (its own time): pictures then
  // need not be decoded to be counted. Never waits.
  bool NumberedForCertain(int32_t AStreamIndex) const;
  // The packet at ADecodeIndex (decoding order) once it is read; never waits.
  bool TryPacket(int32_t AStreamIndex, int64_t ADecodeIndex, TFrameIndexEntry& AEntry) const;
  // The same, waiting until the packet is read and, for a stream timed by counting, until its
  // picture's place is final (what the packet's times follow from). False when there is none.
  bool WaitPacket(int32_t AStreamIndex, int64_t ADecodeIndex, TFrameIndexEntry& AEntry);
  // Number of the picture of the packet at ADecodeIndex, once that part of the order is final;
  // -1 when it has none or its place is not known yet. Never waits. With AEvenDerived the
  // places of pictures without times of their own count too (their order is not certain).
  int64_t TryNumberOfPacket(int32_t AStreamIndex, int64_t ADecodeIndex,
                            bool AEvenDerived = false) const;
  // Number of the next key frame after / the last key frame before picture ANumber, -1 when
  // there is none. Wait for what they need.
  int64_t NextKeyFrame(int32_t AStreamIndex, int64_t ANumber);
  int64_t PreviousKeyFrame(int32_t AStreamIndex, int64_t ANumber);
  // The key frame decoding has to start from to show picture ANumber exactly (a picture shown
  // before the key frame that precedes it in decoding order needs the key frame before that),
  // and that key frame's picture number. False when there is none.
  bool StartFor(int32_t AStreamIndex, int64_t ANumber, TFrameIndexEntry& AKey, int64_t& AKeyNumber);

  // The encoder's note from the start of the stream, framed as the stream frames its units,
  // for a decoder that starts at a later key frame; empty when there is none. Never waits.
  std::vector<uint8_t> EncoderNote(int32_t AStreamIndex) const;
  // The file the index reads and how it was opened.
  const TFrameIndexSource& Source() const { return FSource; }

  // Packets read so far, for progress reports; never waits.
  int64_t PacketsRead() const;

  // For tests: while held, every index waits before it opens its file, so that a call
  // waiting for an index can be caught at it.
  static void HoldReading(bool AHold);
  // For tests: while APackets is 0 or more, every index pauses once it has read that many
  // packets, so that a call can be caught before the index reads on; -1 lets them go on.
  static void HoldReadingAfter(int64_t APackets);

 private:
  struct TStreamIndex {
    std::vector<TFrameIndexEntry> Entries;  // decoding order
    std::vector<int32_t> Order;             // decode indices in presentation order
    std::vector<int32_t> NumberOf;          // by decode index: place in Order, -1 when none
    std::vector<int64_t> Bumps;             // by decode index: added to order after a jump
    int32_t Awaiting = -1;  // entry without a presentation time, waiting for the next one
    int64_t LastKeyTime[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};  // of the last two key frames
    // Streams without any times: the made-up time of the next picture and of the last random
    // access point, and how many leading pictures have followed that one.
    bool SawTimes = false;
    bool CountedTimes = false;  // the format has no times: pictures are timed by their number
    int64_t FrameDuration = 0;  // from the stream's frame rate: the times given to such pictures
    int64_t NextMadeUpTime = AV_NOPTS_VALUE;  // set from the first such picture
    int64_t RandomAccessTime = AV_NOPTS_VALUE;
    int64_t LeadingPictures = 0;
    int32_t LastCorrupt = -1;          // decode index of the last packet when it is damaged
    bool Uncertain = false;            // a picture without a time of its own was read
    std::vector<uint8_t> EncoderNote;  // framed, from the first packets

    // The time that orders the picture among the others.
    int64_t OrderTime(const TFrameIndexEntry& AEntry) const {
      return AEntry.PTS + AEntry.TimeOffset + Bumps[size_t(AEntry.DecodeIndex)];
    }
  };
  // What the reading thread remembers of a stream's times to find where they jump.
  // What the reading thread remembers of a stream's times to find where they jump.
  struct TContinuity {
    int64_t Offset = 0;  // added to the times reported (formats whose times may jump)
    int64_t Bump = 0;    // added on top to order the pictures after a jump
    int64_t LastTime = AV_NOPTS_VALUE;  // decoding time of the last packet, with the offset
    int64_t LastDuration = 0;
    int64_t LatestOrderTime = AV_NOPTS_VALUE;  // of the packets read so far
  };

  void Run();
  void ReadPackets(AVFormatContext* AContext);
  void Add(int32_t AStreamIndex, TFrameIndexEntry AEntry, int64_t ABump,
           bool ALeading);                                    // FMutex held
  void Place(TStreamIndex& AStream, int32_t ADecodeIndex);    // FMutex held
  void Unplace(TStreamIndex& AStream, int32_t ADecodeIndex);  // FMutex held
  // Where decoding times jump back (or, where the format allows jumps, by far either way):
  // the offset that makes the reported times continue from the packet before, in AEntry,
  // and the bump that orders the pictures after those before the jump.
  static int64_t FollowTimes(TContinuity& AState, TFrameIndexEntry& AEntry, const AVStream& AStream,
                             bool ADiscontinuous);
  int64_t NumberAtOrAfterLocked(const TStreamIndex& AStream, int64_t ATime) const;
  int64_t TimeOfUntimedLocked(const TStreamIndex& AStream, int64_t ANumber) const;
  void Finish(bool AUsable);
  static int InterruptCallback(void* AOpaque);

  // Whether the presentation order of the stream is final up to APTS / picture ANumber.
  bool SettledUpTo(const TStreamIndex& AStream, int64_t APTS) const;       // FMutex held
  bool NumberSettled(const TStreamIndex& AStream, int64_t ANumber) const;  // FMutex held
  // Waits until APredicate holds or the index is complete; false when it is not usable.
  template <typename TPredicate>
  bool WaitFor(std::unique_lock<std::mutex>& ALock, int32_t AStreamIndex, TPredicate APredicate);
  // The entry of picture ANumber once that part is indexed (null when there is none); valid
  // while ALock is held.
  const TFrameIndexEntry* WaitForPicture(std::unique_lock<std::mutex>& ALock, int32_t AStreamIndex,
                                         int64_t ANumber);
  const TFrameIndexEntry& At(const TStreamIndex& AStream, int64_t ANumber) const {
    return AStream.Entries[size_t(AStream.Order[size_t(ANumber)])];
  }

  static constexpr std::chrono::milliseconds kInterruptPoll{10};

  // Waits on FChanged until APredicate holds; false when interrupted first.
  template <typename TPredicate>
  bool WaitUntil(std::unique_lock<std::mutex>& ALock, TPredicate APredicate);

  const TFrameIndexSource FSource;
  const std::function<bool()> FInterrupted;
  std::atomic<bool> FCancel{false};

  mutable std::mutex FMutex;
  std::condition_variable FChanged;    // signalled with FMutex as entries arrive and at the end
  std::vector<TStreamIndex> FStreams;  // guarded by FMutex
  bool FDone = false;                  // guarded by FMutex: reading has ended
  bool FUsable = true;                 // guarded by FMutex
  int64_t FPacketsRead = 0;            // guarded by FMutex

  std::thread FThread;  // last: starts once everything above is in place
};

}  // namespace kiv
