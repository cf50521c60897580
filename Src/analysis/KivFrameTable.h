// The frame table: every picture of a video stream as the frame index knows it, in picture
// order, without decoding any of them, and what stands out in it: gaps and repeats in the
// times, pictures far larger than their neighbours, the key-frame intervals and the bitrate
// second by second. Written as CSV or JSON, one row per picture.
//
// Threads: the functions here are pure over the rows they are given; ReadFrameTable uses the
// decoder on the calling thread, as every decoder call does.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KivDecodeTypes.h"
#include "KivExport.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace kiv {

class TKivDecoder;

// What stands out about a picture: a row's Anomalies holds any of these bits.
enum TFrameAnomaly : uint32_t {
  faNone = 0,
  faTimeGap = 1u << 0,       // its time is well over one frame duration after the one before
  faRepeatedTime = 1u << 1,  // its time is the same as (or before) the one before
  faSizeSpike = 1u << 2,     // its packet is far larger than those around it
};

// One picture.
struct TFrameRow {
  int64_t Number = -1;     // picture number: presentation order, from 0
  TFrameIndexEntry Entry;  // times in the table's time base
  uint32_t Anomalies = faNone;
};

// The pictures of one stream and the figures over them.
struct TFrameTable {
  AVRational TimeBase{0, 1};
  int64_t FrameDuration = 0;  // one picture's time from the stream's frame rate; 0 unknown
  std::vector<TFrameRow> Rows;
  // Pictures from one key frame to the next (from the first key frame on); 0 without two.
  int64_t MinKeyInterval = 0;
  int64_t MaxKeyInterval = 0;
  double MeanKeyInterval = 0;
  // Bits per second of the packets, second by second of presentation time from the first
  // picture, and over the whole stream.
  std::vector<double> BitratePerSecond;
  double MeanBitrate = 0;
  double PeakBitrate = 0;
  int64_t PeakSecond = -1;  // index into BitratePerSecond, -1 when empty
};

// Builds the table from the entries of pictures 0, 1, ... in order.
KIV_API TFrameTable AnalyseFrames(std::vector<TFrameIndexEntry> AEntries, AVRational ATimeBase,
                                  int64_t AFrameDuration);
// The number of the first picture after / the last before ANumber with an anomaly; -1 when
// there is none.
KIV_API int64_t NextAnomaly(const TFrameTable& ATable, int64_t ANumber);
KIV_API int64_t PreviousAnomaly(const TFrameTable& ATable, int64_t ANumber);
// Writes the rows with a header row naming the columns / as a JSON document with the figures
// and a "frames" array; numbers in the C locale whatever the stream's or the process's. The
// columns are those of the README's "The frame table".
KIV_API void WriteFrameTableCsv(std::ostream& AOut, const TFrameTable& ATable);
KIV_API void WriteFrameTableJson(std::ostream& AOut, const TFrameTable& ATable);
// The table of the decoder's current (else first) video stream, or of AStreamIndex, once the
// frame index is complete (waits for it; Interrupt ends the wait). False, with the decoder's
// LastErrMsg set, when the file has no index or the wait was interrupted.
KIV_API bool ReadFrameTable(TKivDecoder& ADecoder, TFrameTable& ATable, int32_t AStreamIndex = -1);

}  // namespace kiv
