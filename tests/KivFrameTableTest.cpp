// The frame table: its rows against the ffmpeg tools' own table of the pictures, the anomalies
// it finds on clips made to have them (and none on ordinary clips), the figures over it, the
// shape of its CSV and JSON, and the program's --export-frames option.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <thread>

#include "KivDecode.h"
#include "KivFrameIndex.h"
#include "KivFrameTable.h"
#include "KivPictureTypes.h"
#include "NavigationClips.h"
#include "TestSupport.h"

using namespace kiv;
using kivtest::MediaFile;

namespace {

using TLines = std::vector<std::vector<std::string>>;

std::vector<std::string> SplitCsvLine(const std::string& ALine) {
  std::vector<std::string> fields;
  std::stringstream in(ALine);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!ALine.empty() && ALine.back() == ',') fields.emplace_back();
  return fields;
}

TLines ReadCsv(std::istream& AIn) {
  TLines lines;
  for (std::string line; std::getline(AIn, line);) lines.push_back(SplitCsvLine(line));
  return lines;
}

// Used by the program's tests, which are built only with the program.
[[maybe_unused]] std::string FileText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table of a file's first video stream, read through the decoder.
TFrameTable TableOf(const std::string& AClip) {
  TKivDecoder decoder;
  TFrameTable table;
  EXPECT_TRUE(decoder.LoadAVLib("")) << decoder.LastErrMsg();
  EXPECT_TRUE(decoder.LoadFile(MediaFile(AClip))) << decoder.LastErrMsg();
  EXPECT_TRUE(ReadFrameTable(decoder, table)) << AClip << ": " << decoder.LastErrMsg();
  return table;
}

std::string CsvOf(const TFrameTable& ATable) {
  std::ostringstream out;
  WriteFrameTableCsv(out, ATable);
  return out.str();
}

// A clip's name as a test's name.
std::string TestName(std::string AClip) {
  for (char& c : AClip)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return AClip;
}

// The column of each name in a header row.
std::map<std::string, size_t> Columns(const std::vector<std::string>& AHeader) {
  std::map<std::string, size_t> columns;
  for (size_t i = 0; i < AHeader.size(); ++i) columns[AHeader[i]] = i;
  return columns;
}

// ---- the table against the ffmpeg tools'

// Every value compared is the tool's on these clips: the type the parser reads is the one the
// decoder reports, and a VP9 superframe's size is that of the picture shown, as the decoder
// splits it. (The tool's pkt_dts and best-effort times come from decoding and are not compared:
// the table gives the picture's own packet's decoding time under a name of its own.)
const char* const ProbeClips[] = {
    "h264_bframes.mp4",    "nav_h264_pyramid.mp4",
    "h264_bframes.mkv",    "nav_h264.ts",
    "table_hevc.mp4",      "mpeg2.ts",
    "nav_vp9_altref.webm", "mjpeg.avi",
    "turn_cw90.mp4",
};

class ProbeMatchTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeMatchTest, EveryPictureHasTheToolsTimeSizeKeyFlagAndType) {
  const char* const clip = GetParam();
  std::ifstream probeFile(MediaFile(std::string(clip) + ".frames.csv"));
  ASSERT_TRUE(probeFile) << "no reference beside " << clip;
  // The tool prints key_frame,pts,pkt_size,pict_type.
  const TLines probe = ReadCsv(probeFile);
  ASSERT_FALSE(probe.empty());
  std::istringstream csv(CsvOf(TableOf(clip)));
  const TLines ours = ReadCsv(csv);
  ASSERT_EQ(ours.size(), probe.size() + 1) << clip << ": pictures";
  std::map<std::string, size_t> column = Columns(ours[0]);
  for (size_t n = 0; n < probe.size(); ++n) {
    const auto& row = ours[n + 1];
    ASSERT_EQ(probe[n].size(), 4u) << clip << " reference line " << n;
    SCOPED_TRACE(std::string(clip) + " picture " + std::to_string(n));
    EXPECT_EQ(row[column["n"]], std::to_string(n));
    EXPECT_EQ(row[column["key_frame"]], probe[n][0]);
    EXPECT_EQ(row[column["pts"]], probe[n][1]);
    EXPECT_EQ(row[column["pkt_size"]], probe[n][2]);
    EXPECT_EQ(row[column["pict_type"]], probe[n][3]);
  }
}

TEST_P(ProbeMatchTest, AnOrdinaryClipHasNoAnomalies) {
  const TFrameTable table = TableOf(GetParam());
  ASSERT_FALSE(table.Rows.empty());
  for (const TFrameRow& row : table.Rows)
    EXPECT_EQ(row.Anomalies, faNone) << GetParam() << " picture " << row.Number;
  EXPECT_EQ(NextAnomaly(table, -1), -1);
}

INSTANTIATE_TEST_SUITE_P(Clips, ProbeMatchTest, ::testing::ValuesIn(ProbeClips),
                         [](const auto& AInfo) { return TestName(AInfo.param); });

// The index's picture types are the decoder's, on every container quirk the navigation tests
// cover.
class PictureTypeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PictureTypeTest, EachPictureHasTheTypeTheDecoderGivesIt) {
  if (kivtest::Damaged(GetParam())) GTEST_SKIP() << "which pictures decode depends on threads";
  TKivDecoder decoder;
  ASSERT_TRUE(decoder.LoadAVLib(""));
  decoder.SetBackgroundWork(false);
  ASSERT_TRUE(decoder.LoadFile(MediaFile(GetParam()))) << decoder.LastErrMsg();
  while (decoder.Decode(-1)) {
    const int64_t n = decoder.FrameNumber();
    TFrameIndexEntry entry;
    ASSERT_TRUE(decoder.FrameIndexEntry(n, entry)) << "picture " << n;
    // A packet without a time of its own is numbered in decoding order (raw streams, the
    // untimed start of a cut): with reordering its entry is not that of picture n.
    if (entry.PTSDerived) continue;
    EXPECT_EQ(entry.PictureType, decoder.FrameInfo().PictureType) << "picture " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureTypeTest, ::testing::ValuesIn(kivtest::NavigationClips),
                         [](const auto& AInfo) { return TestName(AInfo.param); });

// ---- anomalies on clips made to have them

struct TAnomalyClip {
  const char* Clip;
  std::map<int64_t, uint32_t> Flagged;  // picture number: its anomalies
};
const TAnomalyClip AnomalyClips[] = {
    // Pictures 20 to 22 of the source are missing: the one after them comes late.
    {"table_gap.mkv", {{20, faTimeGap}}},
    // Pictures 10 and 25 take the time of the one before, so the next one comes late.
    {"nav_h264_repeated.mkv",
     {{10, faRepeatedTime}, {11, faTimeGap}, {25, faRepeatedTime}, {26, faTimeGap}}},
    // B-picture 31 is noise; the key frame, far larger than the B-pictures, is not flagged.
    {"table_spike.mp4", {{31, faSizeSpike}}},
};

class AnomalyTest : public ::testing::TestWithParam<TAnomalyClip> {};

TEST_P(AnomalyTest, ExactlyThePicturesMadeToStandOutAreFlagged) {
  const TFrameTable table = TableOf(GetParam().Clip);
  ASSERT_FALSE(table.Rows.empty());
  std::map<int64_t, uint32_t> flagged;
  for (const TFrameRow& row : table.Rows)
    if (row.Anomalies != faNone) flagged[row.Number] = row.Anomalies;
  EXPECT_EQ(flagged, GetParam().Flagged);
  // Stepping through them from either end meets each once.
  std::vector<int64_t> forward, backward, expected;
  for (const auto& [number, bits] : GetParam().Flagged) expected.push_back(number);
  for (int64_t n = NextAnomaly(table, -1); n >= 0; n = NextAnomaly(table, n)) forward.push_back(n);
  for (int64_t n = PreviousAnomaly(table, int64_t(table.Rows.size())); n >= 0;
       n = PreviousAnomaly(table, n))
    backward.insert(backward.begin(), n);
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
}

INSTANTIATE_TEST_SUITE_P(Clips, AnomalyTest, ::testing::ValuesIn(AnomalyClips),
                         [](const auto& AInfo) { return TestName(AInfo.param.Clip); });

// ---- the analysis on small fixtures

// Pictures 10 ticks apart (time base 1/100), 1000 bytes, a key frame every AKeyEvery.
std::vector<TFrameIndexEntry> Steady(int ACount, int AKeyEvery = 5) {
  std::vector<TFrameIndexEntry> entries(static_cast<size_t>(ACount));
  for (int i = 0; i < ACount; ++i) {
    TFrameIndexEntry& e = entries[size_t(i)];
    e.PTS = e.DTS = 10 * i;
    e.Duration = 10;
    e.Size = 1000;
    e.IsKeyFrame = i % AKeyEvery == 0;
    e.PictureType = e.IsKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
  }
  return entries;
}
constexpr AVRational Hundredths{1, 100};

TEST(FrameTableAnalysis, TimeStepsAreJudgedAgainstOneAndAHalfFrameDurations) {
  struct TCase {
    const char* Name;
    int64_t Step;  // from picture 4 to picture 5
    uint32_t Expected;
  } cases[] = {
      {"one frame", 10, faNone},        {"one and a half", 15, faNone},
      {"just over", 16, faTimeGap},     {"two frames", 20, faTimeGap},
      {"same time", 0, faRepeatedTime}, {"backwards", -5, faRepeatedTime},
  };
  for (const TCase& c : cases) {
    auto entries = Steady(10);
    for (size_t i = 5; i < entries.size(); ++i) entries[i].PTS += c.Step - 10;
    const TFrameTable table = AnalyseFrames(entries, Hundredths, 10);
    EXPECT_EQ(table.Rows[5].Anomalies, c.Expected) << c.Name;
    for (const TFrameRow& row : table.Rows) {
      if (row.Number == 5) continue;
      EXPECT_EQ(row.Anomalies, faNone) << c.Name << " picture " << row.Number;
    }
  }
  // Without a frame duration no gap can be told, a repeat still can.
  auto entries = Steady(10);
  entries[5].PTS = entries[4].PTS;
  for (size_t i = 6; i < entries.size(); ++i) entries[i].PTS += 100;
  const TFrameTable table = AnalyseFrames(entries, Hundredths, 0);
  EXPECT_EQ(table.Rows[5].Anomalies, faRepeatedTime);
  EXPECT_EQ(table.Rows[6].Anomalies, faNone);
}

TEST(FrameTableAnalysis, SizesAreComparedWithNearbyPicturesOfTheSameKind) {
  // Key frames ten times the size of the pictures between them are ordinary; a P-picture that
  // size is not; nor is a key frame ten times the size of the other key frames.
  auto entries = Steady(60);
  for (auto& e : entries)
    if (e.IsKeyFrame) e.Size = 10000;
  entries[22].Size = 10000;
  entries[40].Size = 100000;
  TFrameTable table = AnalyseFrames(entries, Hundredths, 10);
  std::vector<int64_t> spikes;
  for (const TFrameRow& row : table.Rows)
    if (row.Anomalies & faSizeSpike) spikes.push_back(row.Number);
  EXPECT_EQ(spikes, (std::vector<int64_t>{22, 40}));
  // Small pictures many times their neighbours' size are no spike: a still scene's pictures.
  entries = Steady(60);
  for (auto& e : entries) e.Size = 50;
  entries[22].Size = 500;
  table = AnalyseFrames(entries, Hundredths, 10);
  EXPECT_EQ(NextAnomaly(table, -1), -1);
  // Pictures of an unknown type are compared by their key flag.
  entries = Steady(60);
  for (auto& e : entries) {
    e.PictureType = AV_PICTURE_TYPE_NONE;
    if (e.IsKeyFrame) e.Size = 10000;
  }
  entries[33].Size = 20000;
  table = AnalyseFrames(entries, Hundredths, 10);
  EXPECT_EQ(NextAnomaly(table, -1), 33);
  EXPECT_EQ(NextAnomaly(table, 33), -1);
}

TEST(FrameTableAnalysis, KeyFrameIntervalsAndBitrate) {
  auto entries = Steady(40, 100);
  for (int key : {2, 5, 15, 22}) entries[size_t(key)].IsKeyFrame = true;
  entries[0].IsKeyFrame = false;
  entries[12].Size = 6000;  // in the second second
  const TFrameTable table = AnalyseFrames(entries, Hundredths, 10);
  EXPECT_EQ(table.MinKeyInterval, 3);
  EXPECT_EQ(table.MaxKeyInterval, 10);
  EXPECT_DOUBLE_EQ(table.MeanKeyInterval, 20.0 / 3);
  // Ten pictures a second for four seconds.
  ASSERT_EQ(table.BitratePerSecond.size(), 4u);
  EXPECT_DOUBLE_EQ(table.BitratePerSecond[0], 80000);
  EXPECT_DOUBLE_EQ(table.BitratePerSecond[1], 120000);
  EXPECT_DOUBLE_EQ(table.PeakBitrate, 120000);
  EXPECT_EQ(table.PeakSecond, 1);
  EXPECT_DOUBLE_EQ(table.MeanBitrate, (40 * 8000.0 + 40000) / 4);
  // One key frame: no interval.
  const TFrameTable one = AnalyseFrames(Steady(4, 100), Hundredths, 10);
  EXPECT_EQ(one.MaxKeyInterval, 0);
  EXPECT_EQ(one.MeanKeyInterval, 0);
}

TEST(FrameTableAnalysis, NextAndPreviousAnomalyStopAtTheEnds) {
  // P-pictures only, the first and the last far larger than the others, and one between.
  auto entries = Steady(10, 100);
  for (auto& e : entries) e.PictureType = AV_PICTURE_TYPE_P;
  for (size_t spike : {0, 4, 9}) entries[spike].Size = 100000;
  const TFrameTable table = AnalyseFrames(entries, Hundredths, 10);
  EXPECT_EQ(NextAnomaly(table, -5), 0);
  EXPECT_EQ(NextAnomaly(table, 0), 4);
  EXPECT_EQ(NextAnomaly(table, 4), 9);
  EXPECT_EQ(NextAnomaly(table, 9), -1);
  EXPECT_EQ(NextAnomaly(table, 100), -1);
  EXPECT_EQ(PreviousAnomaly(table, 100), 9);
  EXPECT_EQ(PreviousAnomaly(table, 9), 4);
  EXPECT_EQ(PreviousAnomaly(table, 4), 0);
  EXPECT_EQ(PreviousAnomaly(table, 0), -1);
  const TFrameTable empty = AnalyseFrames({}, Hundredths, 10);
  EXPECT_EQ(NextAnomaly(empty, -1), -1);
  EXPECT_EQ(PreviousAnomaly(empty, 1), -1);
  EXPECT_EQ(empty.PeakSecond, -1);
}

// ---- the shown picture of a packet

TEST(ShownPictureSize, TheLastPictureOfAVp9SuperframeElseThePacket) {
  // Two pictures of 3 and 2 bytes, one byte a size: marker 110 00 001.
  const std::vector<uint8_t> superframe = {1, 2, 3, 4, 5, 0xc1, 3, 2, 0xc1};
  std::vector<uint8_t> badIndex = superframe;
  badIndex[5] = 0xc2;  // the markers differ: no index
  std::vector<uint8_t> tooLarge = superframe;
  tooLarge[7] = 200;  // a size beyond the packet
  struct TCase {
    const char* Name;
    AVCodecID Codec;
    std::vector<uint8_t> Data;
    int32_t Expected;
  } cases[] = {
      {"superframe", AV_CODEC_ID_VP9, superframe, 2},
      {"other codec", AV_CODEC_ID_H264, superframe, 9},
      {"markers differ", AV_CODEC_ID_VP9, badIndex, 9},
      {"size beyond the packet", AV_CODEC_ID_VP9, tooLarge, 9},
      {"one byte", AV_CODEC_ID_VP9, {0xc1}, 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ShownPictureSize(c.Codec, c.Data.data(), int32_t(c.Data.size())), c.Expected)
        << c.Name;
}

// ---- CSV and JSON

const char* const CsvHeader =
    "n,pts,pts_time,packet_dts,packet_dts_time,duration,duration_time,pkt_pos,pkt_size,"
    "packet_size,key_frame,pict_type,pts_derived,time_gap,repeated_time,size_spike";

// A JSON checker: whether the text is one valid JSON value, and the number of elements of
// the top-level object's "frames" array.
class TJsonChecker {
 public:
  explicit TJsonChecker(std::string AText) : FText(std::move(AText)) {}

  bool Valid() {
    Space();
    if (!Value(0)) return false;
    Space();
    return FAt == FText.size();
  }
  int64_t Frames() const { return FFrames; }

 private:
  void Space() {
    while (FAt < FText.size() && std::isspace(static_cast<unsigned char>(FText[FAt]))) ++FAt;
  }
  bool Take(char AChar) {
    Space();
    if (FAt < FText.size() && FText[FAt] == AChar) return ++FAt, true;
    return false;
  }
  bool String(std::string* AOut = nullptr) {
    if (!Take('"')) return false;
    std::string text;
    while (FAt < FText.size() && FText[FAt] != '"') {
      if (FText[FAt] == '\\') ++FAt;
      if (static_cast<unsigned char>(FText[FAt]) < 0x20) return false;
      text += FText[FAt++];
    }
    if (AOut) *AOut = text;
    return Take('"');
  }
  bool Number() {
    const size_t start = FAt;
    if (FAt < FText.size() && FText[FAt] == '-') ++FAt;
    while (FAt < FText.size() && (std::isdigit(static_cast<unsigned char>(FText[FAt])) ||
                                  FText[FAt] == '.' || FText[FAt] == 'e' || FText[FAt] == 'E'))
      ++FAt;
    const std::string number = FText.substr(start, FAt - start);
    return !number.empty() && number != "-" && number.find("..") == std::string::npos &&
           number.back() != '.' && number.find(".e") == std::string::npos;
  }
  bool Literal(const char* AWord) {
    const std::string word = AWord;
    if (FText.compare(FAt, word.size(), word) != 0) return false;
    FAt += word.size();
    return true;
  }
  bool Value(int ADepth, const std::string& AKey = "") {
    Space();
    if (FAt >= FText.size()) return false;
    const char c = FText[FAt];
    if (c == '{') {
      ++FAt;
      if (Take('}')) return true;
      do {
        std::string key;
        if (!String(&key) || !Take(':') || !Value(ADepth + 1, key)) return false;
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      ++FAt;
      int64_t count = 0;
      if (!Take(']')) {
        do {
          if (!Value(ADepth + 1)) return false;
          ++count;
        } while (Take(','));
        if (!Take(']')) return false;
      }
      if (ADepth == 1 && AKey == "frames") FFrames = count;
      return true;
    }
    if (c == '"') return String();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Number();
  }

  const std::string FText;
  size_t FAt = 0;
  int64_t FFrames = -1;
};

// Sets a locale that writes numbers with a decimal comma, when the machine has one, for the
// life of the object.
class TCommaLocale {
 public:
  TCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      try {
        FPrevious = std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
        continue;
      }
      std::setlocale(LC_ALL, name);
      FSet = true;
      return;
    }
  }
  ~TCommaLocale() {
    if (!FSet) return;
    std::locale::global(FPrevious);
    std::setlocale(LC_ALL, "C");
  }
  bool Set() const { return FSet; }

 private:
  std::locale FPrevious;
  bool FSet = false;
};

TEST(FrameTableFiles, CsvHasAHeaderAndOneRowPerPictureInTheCLocale) {
  const TFrameTable table = TableOf("h264_bframes.mp4");
  const TCommaLocale comma;
  if (!comma.Set()) std::cout << "no decimal-comma locale on this machine: C locale only\n";
  std::ostringstream out;
  out.imbue(std::locale());  // the comma locale's, when there is one
  WriteFrameTableCsv(out, table);
  std::istringstream in(out.str());
  const TLines lines = ReadCsv(in);
  ASSERT_EQ(lines.size(), table.Rows.size() + 1);
  std::string header;
  for (const std::string& name : lines[0]) header += (header.empty() ? "" : ",") + name;
  EXPECT_EQ(header, CsvHeader);
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].size(), lines[0].size()) << "row " << i;
  // Picture 1 of 25 a second, in the time base 1/12800 of MP4.
  auto column = Columns(lines[0]);
  EXPECT_EQ(lines[2][column["pts_time"]], "0.040000");
  EXPECT_EQ(lines[2][column["duration_time"]], "0.040000");
  EXPECT_EQ(lines[2][column["pts"]], "512");
  EXPECT_EQ(lines[1][column["pkt_size"]], std::to_string(table.Rows[0].Entry.Size));
  EXPECT_EQ(lines[1][column["pkt_pos"]], std::to_string(table.Rows[0].Entry.Position));
}

TEST(FrameTableFiles, JsonIsValidWithTheFiguresAndOneFramePerPicture) {
  const TFrameTable table = TableOf("h264_bframes.mp4");
  const TCommaLocale comma;
  std::ostringstream out;
  out.imbue(std::locale());
  WriteFrameTableJson(out, table);
  const std::string text = out.str();
  TJsonChecker checker(text);
  ASSERT_TRUE(checker.Valid()) << text.substr(0, 2000);
  EXPECT_EQ(checker.Frames(), int64_t(table.Rows.size()));
  for (const char* key : {"\"time_base\": \"1/12800\"", "\"frame_duration\": 512",
                          "\"key_frame_interval\": {\"min\": 12", "\"per_second\": [",
                          "\"pts_time\": 0.040000", "\"pict_type\": \"B\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  // An empty table is a valid document too.
  std::ostringstream empty;
  WriteFrameTableJson(empty, AnalyseFrames({}, Hundredths, 0));
  TJsonChecker emptyChecker(empty.str());
  EXPECT_TRUE(emptyChecker.Valid()) << empty.str();
  EXPECT_EQ(emptyChecker.Frames(), 0);
}

TEST(FrameTableAnalysis, TimesOfADamagedFileAnywhereInSixtyFourBits) {
  auto entries = Steady(10);
  entries[3].PTS = INT64_MAX - 1;
  entries[6].PTS = INT64_MIN + 1;
  const TFrameTable table = AnalyseFrames(entries, Hundredths, 10);
  EXPECT_EQ(table.Rows[3].Anomalies, faTimeGap);
  EXPECT_EQ(table.Rows[4].Anomalies, faRepeatedTime);
  EXPECT_EQ(table.Rows[6].Anomalies, faRepeatedTime);
  EXPECT_EQ(table.Rows[7].Anomalies, faTimeGap);
  // The seconds far away are left out rather than given a place each.
  EXPECT_LE(table.BitratePerSecond.size(), 2u);
  std::ostringstream json;
  WriteFrameTableJson(json, table);
  EXPECT_TRUE(TJsonChecker(json.str()).Valid()) << json.str();
  EXPECT_EQ(NextAnomaly(table, INT64_MAX), -1);
  EXPECT_EQ(NextAnomaly(table, INT64_MIN), 3);
  EXPECT_EQ(PreviousAnomaly(table, INT64_MIN), -1);
  EXPECT_EQ(PreviousAnomaly(table, INT64_MAX), 7);
}

// ---- reading the table through the decoder

TEST(ReadFrameTable, FailsWithAReasonWhereThereIsNoIndex) {
  struct TCase {
    const char* Name;
    const char* Clip;
    bool UseIndex;
  } cases[] = {
      {"indexing off", "h264_bframes.mp4", false},
      {"audio only", "audio.mp3", true},
  };
  for (const TCase& c : cases) {
    TKivDecoder decoder;
    ASSERT_TRUE(decoder.LoadAVLib(""));
    decoder.SetUseFrameIndex(c.UseIndex);
    ASSERT_TRUE(decoder.LoadFile(MediaFile(c.Clip))) << c.Name;
    TFrameTable table;
    EXPECT_FALSE(ReadFrameTable(decoder, table)) << c.Name;
    EXPECT_NE(decoder.LastErrMsg().find("no frame index for this stream"), std::string::npos)
        << c.Name << ": " << decoder.LastErrMsg();
  }
}

TEST(ReadFrameTable, InterruptEndsTheWaitForTheIndex) {
  TKivDecoder decoder;
  ASSERT_TRUE(decoder.LoadAVLib(""));
  TKivFrameIndex::HoldReading(true);
  ASSERT_TRUE(decoder.LoadFile(MediaFile("h264_bframes.mp4")));
  std::atomic<bool> done{false};
  bool read = true;
  std::thread reader([&] {
    TFrameTable table;
    read = ReadFrameTable(decoder, table);
    done = true;
  });
  // The call clears an interrupt that comes before it: interrupt until it ends.
  while (!done) {
    decoder.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  TKivFrameIndex::HoldReading(false);
  EXPECT_FALSE(read);
  EXPECT_NE(decoder.LastErrMsg().find("canceled"), std::string::npos) << decoder.LastErrMsg();
}

// ---- the program's --export-frames

#ifdef FRAMEBROWSER_EXE
struct TExportCase {
  const char* Name;
  std::string Input;
  std::string Output;  // in the temporary folder
  int Status;
};

class ExportFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display of any kind: the export must not need one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
  }
  int Run(const std::string& AInput, const std::string& AOutput) {
    return kivtest::RunProgram({FRAMEBROWSER_EXE, AInput, "--export-frames", AOutput}, 120,
                               Dir.File("stderr.txt"));
  }
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> lines;
    std::ifstream in(Dir.File("stderr.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  kivtest::TempDir Dir;
};

TEST_F(ExportFramesTest, WritesTheTableAndExitsWithZero) {
  const TFrameTable table = TableOf("h264_bframes.mp4");
  std::ostringstream csv, json;
  WriteFrameTableCsv(csv, table);
  WriteFrameTableJson(json, table);
  ASSERT_EQ(Run(MediaFile("h264_bframes.mp4"), Dir.File("out.csv")), 0);
  EXPECT_EQ(FileText(Dir.File("out.csv")), csv.str());
  ASSERT_EQ(Run(MediaFile("h264_bframes.mp4"), Dir.File("out.JSON")), 0);
  EXPECT_EQ(FileText(Dir.File("out.JSON")), json.str());
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ExportFramesTest, FailuresSayWhyInOneLineAndLeaveNoFile) {
  const TExportCase cases[] = {
      {"no such file", MediaFile("missing.mp4"), "a.csv", 1},
      {"not media", MediaFile("random.bin"), "b.csv", 1},
      {"no video stream", MediaFile("audio.mp3"), "c.json", 1},
      {"other extension", MediaFile("h264_bframes.mp4"), "d.txt", 1},
      {"no extension", MediaFile("h264_bframes.mp4"), "e", 1},
      {"folder missing", MediaFile("h264_bframes.mp4"), "none/f.csv", 1},
  };
  for (const TExportCase& c : cases) {
    EXPECT_EQ(Run(c.Input, Dir.File(c.Output)), c.Status) << c.Name;
    const auto lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << c.Name;
    EXPECT_EQ(lines[0].rfind("framebrowser: ", 0), 0u) << c.Name << ": " << lines[0];
    EXPECT_FALSE(std::filesystem::exists(Dir.File(c.Output))) << c.Name;
  }
  // Nothing but the captured errors is left in the folder: no temporary beside the output.
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
    EXPECT_EQ(entry.path().filename(), "stderr.txt");
}

TEST_F(ExportFramesTest, AFailedExportLeavesAnEarlierFileAsItWas) {
  Dir.Write("old.csv", "earlier\n");
  EXPECT_EQ(Run(MediaFile("audio.mp3"), Dir.File("old.csv")), 1);
  EXPECT_EQ(FileText(Dir.File("old.csv")), "earlier\n");
  // A folder where the file should go cannot be written over.
  std::filesystem::create_directory(Dir.File("taken.csv"));
  EXPECT_EQ(Run(MediaFile("h264_bframes.mp4"), Dir.File("taken.csv")), 1);
  EXPECT_TRUE(std::filesystem::is_directory(Dir.File("taken.csv")));
}
#endif

}  // namespace
