#include "KivFrameTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <ostream>
#include <string>

#include "KivDecode.h"
#include "KivUtilsText.h"

extern "C" {
#include <libavcodec/version.h>
}

namespace kiv {

namespace {

// A time step over this many frame durations leaves pictures out.
constexpr double GapSteps = 1.5;
// A packet is a spike when it is this many times the median of its neighbours of its kind,
// and larger than that median by at least SpikeMinExcess bytes (tiny pictures of a still
// scene vary by multiples without meaning anything). Encoders give some pictures far more
// than their neighbours by design (VP9's golden frames nearly five times as much), so only
// a larger step counts.
constexpr double SpikeFactor = 8.0;
constexpr int64_t SpikeMinExcess = 1024;
// Neighbours of the same kind a packet is compared with, and the fewest that allow a verdict.
constexpr size_t SpikeNeighbours = 8;
constexpr size_t SpikeMinNeighbours = 4;
// The seconds the bitrate is given for at the most: a week.
constexpr double MaxSeconds = 7 * 24 * 3600;

// ---- numbers, in the C locale whatever the process or stream locale

std::string Integer(int64_t AValue) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, AValue);
  return std::string(text, result.ptr);
}

std::string Fixed(double AValue, int APrecision) {
  if (!std::isfinite(AValue)) AValue = 0;
  char text[512];  // room for any finite double in full
  const auto result =
      std::to_chars(text, text + sizeof text, AValue, std::chars_format::fixed, APrecision);
  return std::string(text, result.ptr);
}

// A time in seconds as the ffmpeg tools print it: six decimals.
std::string Seconds(int64_t ATime, AVRational ATimeBase) {
  return Fixed(double(ATime) * ATimeBase.num / ATimeBase.den, 6);
}

bool Known(int64_t ATime) { return ATime != AV_NOPTS_VALUE; }

// The bytes of the picture shown, without the hidden pictures its packet may carry.
int64_t PictureBytes(const TFrameIndexEntry& AEntry) {
  return AEntry.PictureSize > 0 ? AEntry.PictureSize : AEntry.Size;
}

// The bytes the decoder reports for the picture: before FFmpeg 7 it splits a VP9 superframe
// into pictures of their own and reports the shown one's bytes; later it reports the packet's.
int64_t ReportedBytes(const TFrameIndexEntry& AEntry) {
#if LIBAVCODEC_VERSION_MAJOR < 61
  return PictureBytes(AEntry);
#else
  return AEntry.Size;
#endif
}

// ---- the analysis

void MarkTimeSteps(TFrameTable& ATable) {
  const TFrameIndexEntry* previous = nullptr;
  for (TFrameRow& row : ATable.Rows) {
    if (!Known(row.Entry.PTS)) continue;
    if (previous) {
      // In doubles: a damaged file's times may lie far enough apart to overflow.
      const double step = double(row.Entry.PTS) - double(previous->PTS);
      if (row.Entry.PTS <= previous->PTS)
        row.Anomalies |= faRepeatedTime;
      else if (ATable.FrameDuration > 0 && step > GapSteps * double(ATable.FrameDuration))
        row.Anomalies |= faTimeGap;
    }
    previous = &row.Entry;
  }
}

// Packets are compared with the nearest packets of the same picture type (of the same key
// flag where the type is unknown): a key frame is always far larger than the B pictures
// around it, and is judged against the key frames before and after it instead.
void MarkSizeSpikes(TFrameTable& ATable) {
  std::map<int, std::vector<size_t>> kinds;
  for (size_t i = 0; i < ATable.Rows.size(); ++i) {
    const TFrameIndexEntry& entry = ATable.Rows[i].Entry;
    const int kind = entry.PictureType != AV_PICTURE_TYPE_NONE ? int(entry.PictureType)
                                                               : -1 - int(entry.IsKeyFrame);
    kinds[kind].push_back(i);
  }
  std::vector<int64_t> sizes;
  for (const auto& [kind, rows] : kinds) {
    if (rows.size() < SpikeMinNeighbours + 1) continue;
    for (size_t at = 0; at < rows.size(); ++at) {
      // The window of neighbours, centred on the packet where the ends allow it.
      const size_t count = std::min(SpikeNeighbours, rows.size() - 1);
      size_t first = at >= count / 2 ? at - count / 2 : 0;
      first = std::min(first, rows.size() - 1 - count);
      sizes.clear();
      for (size_t j = first; sizes.size() < count; ++j)
        if (j != at) sizes.push_back(PictureBytes(ATable.Rows[rows[j]].Entry));
      auto middle = sizes.begin() + ptrdiff_t(sizes.size() / 2);
      std::nth_element(sizes.begin(), middle, sizes.end());
      const int64_t median = *middle;
      const int64_t size = PictureBytes(ATable.Rows[rows[at]].Entry);
      if (double(size) > SpikeFactor * double(median) && size - median >= SpikeMinExcess)
        ATable.Rows[rows[at]].Anomalies |= faSizeSpike;
    }
  }
}

void MeasureKeyIntervals(TFrameTable& ATable) {
  int64_t lastKey = -1;
  int64_t intervals = 0;
  int64_t total = 0;
  for (const TFrameRow& row : ATable.Rows) {
    if (!row.Entry.IsKeyFrame) continue;
    if (lastKey >= 0) {
      const int64_t interval = row.Number - lastKey;
      ATable.MinKeyInterval = intervals ? std::min(ATable.MinKeyInterval, interval) : interval;
      ATable.MaxKeyInterval = std::max(ATable.MaxKeyInterval, interval);
      total += interval;
      ++intervals;
    }
    lastKey = row.Number;
  }
  ATable.MeanKeyInterval = intervals ? double(total) / double(intervals) : 0;
}

// Seconds are counted on the times the decoder reports, which continue across the joins of
// recordings joined end to end.
void MeasureBitrate(TFrameTable& ATable) {
  if (ATable.TimeBase.num <= 0 || ATable.TimeBase.den <= 0) return;
  const double secondsPerTick = av_q2d(ATable.TimeBase);
  // Times in seconds, in doubles: a damaged file's times may be anywhere in 64 bits.
  bool started = false;
  double first = 0;
  double end = 0;  // the end of the latest picture
  double bits = 0;
  for (const TFrameRow& row : ATable.Rows) {
    if (!Known(row.Entry.PTS)) continue;
    const double time = (double(row.Entry.PTS) + double(row.Entry.TimeOffset)) * secondsPerTick;
    const int64_t ticks = row.Entry.Duration > 0 ? row.Entry.Duration : ATable.FrameDuration;
    const double duration = double(ticks) * secondsPerTick;
    if (!started) first = end = time;
    started = true;
    end = std::max(end, time + duration);
    bits += 8.0 * row.Entry.Size;
    // A time far beyond the others (a damaged file) is left out of the seconds rather than
    // making room for every second up to it.
    const double second = std::floor(std::max(time - first, 0.0));
    if (second >= MaxSeconds) continue;
    if (size_t(second) >= ATable.BitratePerSecond.size())
      ATable.BitratePerSecond.resize(size_t(second) + 1, 0);
    ATable.BitratePerSecond[size_t(second)] += 8.0 * row.Entry.Size;
  }
  if (ATable.BitratePerSecond.empty()) return;
  const auto peak =
      std::max_element(ATable.BitratePerSecond.begin(), ATable.BitratePerSecond.end());
  ATable.PeakBitrate = *peak;
  ATable.PeakSecond = peak - ATable.BitratePerSecond.begin();
  if (end > first) ATable.MeanBitrate = bits / (end - first);
}

// ---- writing

struct TColumn {
  const char* Name;
  std::string (*Value)(const TFrameRow& ARow, AVRational ATimeBase);
  bool Text;  // a string in JSON (not a number)
};

std::string TimeOrNone(int64_t ATime) { return Known(ATime) ? Integer(ATime) : std::string(); }
std::string SecondsOrNone(int64_t ATime, AVRational ATimeBase) {
  return Known(ATime) ? Seconds(ATime, ATimeBase) : std::string();
}
std::string Flag(const TFrameRow& ARow, TFrameAnomaly AAnomaly) {
  return (ARow.Anomalies & AAnomaly) ? "1" : "0";
}

// The columns in order; an empty value is unknown (N/A in CSV, null in JSON).
const TColumn Columns[] = {
    {"n", [](const TFrameRow& r, AVRational) { return Integer(r.Number); }, false},
    {"pts", [](const TFrameRow& r, AVRational) { return TimeOrNone(r.Entry.PTS); }, false},
    {"pts_time", [](const TFrameRow& r, AVRational tb) { return SecondsOrNone(r.Entry.PTS, tb); },
     false},
    {"packet_dts", [](const TFrameRow& r, AVRational) { return TimeOrNone(r.Entry.DTS); }, false},
    {"packet_dts_time",
     [](const TFrameRow& r, AVRational tb) { return SecondsOrNone(r.Entry.DTS, tb); }, false},
    {"duration",
     [](const TFrameRow& r, AVRational) {
       return r.Entry.Duration > 0 ? Integer(r.Entry.Duration) : std::string();
     },
     false},
    {"duration_time",
     [](const TFrameRow& r, AVRational tb) {
       return r.Entry.Duration > 0 ? Seconds(r.Entry.Duration, tb) : std::string();
     },
     false},
    {"pkt_pos",
     [](const TFrameRow& r, AVRational) {
       return r.Entry.Position >= 0 ? Integer(r.Entry.Position) : std::string();
     },
     false},
    {"pkt_size", [](const TFrameRow& r, AVRational) { return Integer(ReportedBytes(r.Entry)); },
     false},
    {"packet_size", [](const TFrameRow& r, AVRational) { return Integer(r.Entry.Size); }, false},
    {"key_frame", [](const TFrameRow& r, AVRational) { return Integer(r.Entry.IsKeyFrame); },
     false},
    {"pict_type",
     [](const TFrameRow& r, AVRational) {
       return std::string(1, PictureTypeLetter(r.Entry.PictureType));
     },
     true},
    {"pts_derived", [](const TFrameRow& r, AVRational) { return Integer(r.Entry.PTSDerived); },
     false},
    {"time_gap", [](const TFrameRow& r, AVRational) { return Flag(r, faTimeGap); }, false},
    {"repeated_time", [](const TFrameRow& r, AVRational) { return Flag(r, faRepeatedTime); },
     false},
    {"size_spike", [](const TFrameRow& r, AVRational) { return Flag(r, faSizeSpike); }, false},
};

std::string Rational(AVRational AValue) { return Integer(AValue.num) + "/" + Integer(AValue.den); }

}  // namespace

TFrameTable AnalyseFrames(std::vector<TFrameIndexEntry> AEntries, AVRational ATimeBase,
                          int64_t AFrameDuration) {
  TFrameTable table;
  table.TimeBase = ATimeBase;
  table.FrameDuration = std::max<int64_t>(AFrameDuration, 0);
  table.Rows.reserve(AEntries.size());
  for (size_t i = 0; i < AEntries.size(); ++i)
    table.Rows.push_back({int64_t(i), std::move(AEntries[i]), faNone});
  MarkTimeSteps(table);
  MarkSizeSpikes(table);
  MeasureKeyIntervals(table);
  MeasureBitrate(table);
  return table;
}

int64_t NextAnomaly(const TFrameTable& ATable, int64_t ANumber) {
  const int64_t count = int64_t(ATable.Rows.size());
  if (ANumber >= count) return -1;
  for (int64_t n = std::max<int64_t>(ANumber, -1) + 1; n < count; ++n)
    if (ATable.Rows[size_t(n)].Anomalies != faNone) return n;
  return -1;
}

int64_t PreviousAnomaly(const TFrameTable& ATable, int64_t ANumber) {
  if (ANumber <= 0) return -1;
  for (int64_t n = std::min<int64_t>(ANumber, int64_t(ATable.Rows.size())) - 1; n >= 0; --n)
    if (ATable.Rows[size_t(n)].Anomalies != faNone) return n;
  return -1;
}

void WriteFrameTableCsv(std::ostream& AOut, const TFrameTable& ATable) {
  std::string line;
  for (const TColumn& column : Columns) {
    if (!line.empty()) line += ',';
    line += column.Name;
  }
  AOut << line << '\n';
  for (const TFrameRow& row : ATable.Rows) {
    line.clear();
    for (const TColumn& column : Columns) {
      if (&column != Columns) line += ',';
      const std::string value = column.Value(row, ATable.TimeBase);
      line += value.empty() ? "N/A" : value;
    }
    AOut << line << '\n';
  }
}

void WriteFrameTableJson(std::ostream& AOut, const TFrameTable& ATable) {
  int64_t anomalies = 0;
  for (const TFrameRow& row : ATable.Rows) anomalies += row.Anomalies != faNone;
  std::string text = "{\n";
  text += "  \"time_base\": \"" + Rational(ATable.TimeBase) + "\",\n";
  text += "  \"frame_duration\": " + Integer(ATable.FrameDuration) + ",\n";
  text += "  \"frame_count\": " + Integer(int64_t(ATable.Rows.size())) + ",\n";
  text += "  \"anomaly_count\": " + Integer(anomalies) + ",\n";
  text += "  \"key_frame_interval\": {\"min\": " + Integer(ATable.MinKeyInterval) +
          ", \"max\": " + Integer(ATable.MaxKeyInterval) +
          ", \"mean\": " + Fixed(ATable.MeanKeyInterval, 3) + "},\n";
  text += "  \"bitrate\": {\"mean\": " + Fixed(ATable.MeanBitrate, 0) +
          ", \"peak\": " + Fixed(ATable.PeakBitrate, 0) +
          ", \"peak_second\": " + Integer(ATable.PeakSecond) + ", \"per_second\": [";
  for (size_t i = 0; i < ATable.BitratePerSecond.size(); ++i)
    text += (i ? ", " : "") + Fixed(ATable.BitratePerSecond[i], 0);
  text += "]},\n  \"frames\": [";
  AOut << text;
  for (size_t i = 0; i < ATable.Rows.size(); ++i) {
    text = i ? ",\n    {" : "\n    {";
    for (const TColumn& column : Columns) {
      if (&column != Columns) text += ", ";
      const std::string value = column.Value(ATable.Rows[i], ATable.TimeBase);
      text += std::string("\"") + column.Name + "\": ";
      text += value.empty() ? "null" : column.Text ? "\"" + value + "\"" : value;
    }
    AOut << text << '}';
  }
  AOut << (ATable.Rows.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

bool ReadFrameTable(TKivDecoder& ADecoder, TFrameTable& ATable, int32_t AStreamIndex) {
  if (!ADecoder.WaitFrameIndex(AStreamIndex)) return false;
  // Every picture: the index is complete.
  constexpr int64_t All = int64_t(1) << 40;
  ATable =
      AnalyseFrames(ADecoder.FrameIndexEntries(0, All, AStreamIndex),
                    ADecoder.StreamTimeBase(AStreamIndex), ADecoder.FrameDuration(AStreamIndex));
  return true;
}

}  // namespace kiv
