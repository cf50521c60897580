// Exact navigation: every step lands on the picture the ffmpeg tool decodes at that place,
// forward, backward, by key frame, by number in random order and by time, on one clip per
// container quirk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FrameCrc.h"
#include "KivDecode.h"
#include "KivDecoderInternals.h"
#include "KivFrameIndex.h"
#include "KivPrefetcher.h"
#include "NavigationClips.h"
#include "TestSupport.h"

using namespace kiv;
using kivtest::HeldChecksum;
using kivtest::MediaFile;
using kivtest::NavigationClips;
using kivtest::Reference;

namespace {

int KeyFrameCount(const std::string& AClip) {
  std::ifstream in(MediaFile(AClip + ".keys"));
  int count = -1;
  in >> count;
  return count;
}

// How the decoder runs each clip: the budget of the decoded-picture cache (the default, none,
// and less than one group of pictures, which evicts all the time), its threads and whether it
// works behind the caller.
constexpr int64_t DefaultBudget = -1;
constexpr int64_t SmallBudget = 200000;
struct TSetting {
  const char* Name;
  int64_t Budget;
  int32_t Threads;
  bool Background;
};
const TSetting Settings[] = {
    {"cached", DefaultBudget, 0, true},
    {"uncached", 0, 0, true},
    {"small_cache", SmallBudget, 0, true},
    {"one_thread", DefaultBudget, 1, false},
};
enum TSettingIndex { Cached, Uncached, SmallCache, OneThread };

void Apply(TKivDecoder& ADecoder, int ASetting) {
  const TSetting& setting = Settings[ASetting];
  if (setting.Budget != DefaultBudget) ADecoder.SetPictureCacheBudget(setting.Budget);
  ADecoder.SetDecoderThreads(setting.Threads);
  ADecoder.SetBackgroundWork(setting.Background);
}

class NavigationTest : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg();
    Apply(Decoder, std::get<1>(GetParam()));
    Ref = kivtest::ReadReference(Clip());
    ASSERT_FALSE(Ref.Checksums.empty());
    ASSERT_TRUE(Decoder.LoadFile(MediaFile(Clip()))) << Decoder.LastErrMsg();
  }

  static std::string Clip() { return std::get<0>(GetParam()); }

  int64_t Pictures() const { return int64_t(Ref.Checksums.size()); }

  // The held picture is picture ANumber of the reference.
  void ExpectPicture(int64_t ANumber, const std::string& AStep) {
    ASSERT_TRUE(Decoder.FrameInfo().Ready) << AStep;
    EXPECT_EQ(Decoder.FrameNumber(), ANumber) << AStep;
    ASSERT_EQ(HeldChecksum(Decoder.FrameInfo()), Ref.Checksums[size_t(ANumber)])
        << AStep << ": not picture " << ANumber;
  }

  TKivDecoder Decoder;
  Reference Ref;
};

TEST_P(NavigationTest, ForwardThenBackwardPictureByPicture) {
  for (int64_t n = 0; n < Pictures(); ++n) {
    ASSERT_TRUE(Decoder.Decode(-1)) << "picture " << n << ": " << Decoder.LastErrMsg();
    ExpectPicture(n, "Decode");
  }
  EXPECT_FALSE(Decoder.Decode(-1));
  // The count is known once the background reading has ended, which decoding does not wait for.
  TKivDecoderInternals::FrameIndex(Decoder)->WaitComplete();
  EXPECT_EQ(Decoder.FrameCount(), Pictures());
  // The last picture is held at the end; back from it to the first, which stays the first.
  for (int64_t n = Pictures() - 1; n-- > 0;) {
    ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << "to " << n << ": " << Decoder.LastErrMsg();
    ExpectPicture(n, "DecodePreviousFrame");
  }
  ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
  ExpectPicture(0, "DecodePreviousFrame on the first picture");
}

TEST_P(NavigationTest, KeyFrameStepsVisitEveryKeyFrameBothWays) {
  ASSERT_TRUE(Decoder.Decode(-1));
  // The first picture is a key frame unless an edit list hides the one it is decoded from.
  TFrameIndexEntry first;
  ASSERT_TRUE(Decoder.FrameIndexEntry(0, first));
  std::vector<int64_t> forward;
  if (first.IsKeyFrame) forward.push_back(0);
  while (Decoder.DecodeNextKeyFrame(-1)) {
    ASSERT_TRUE(forward.empty() || Decoder.FrameNumber() > forward.back())
        << "a key-frame step went backwards";
    forward.push_back(Decoder.FrameNumber());
    ExpectPicture(forward.back(), "DecodeNextKeyFrame");
    TFrameIndexEntry entry;
    ASSERT_TRUE(Decoder.FrameIndexEntry(forward.back(), entry));
    EXPECT_TRUE(entry.IsKeyFrame);
  }
  // At the last key frame the step fails and keeps the picture.
  EXPECT_EQ(Decoder.LastErrMsg(),
            "TKivDecoder.DecodeNextKeyFrame(): no key frame after the current picture.");
  ExpectPicture(forward.back(), "after the last key frame");
  EXPECT_EQ(int(forward.size()), KeyFrameCount(Clip()));

  // From the last picture back: every key frame before it, then the first one stays.
  ASSERT_TRUE(Decoder.DecodeFrame(Pictures() - 1)) << Decoder.LastErrMsg();
  std::vector<int64_t> expected;
  for (int64_t key : forward)
    if (key < Pictures() - 1) expected.insert(expected.begin(), key);
  std::vector<int64_t> backward;
  while (backward.size() < expected.size()) {
    ASSERT_TRUE(Decoder.DecodePreviousKeyFrame(-1)) << Decoder.LastErrMsg();
    backward.push_back(Decoder.FrameNumber());
    ExpectPicture(backward.back(), "DecodePreviousKeyFrame");
  }
  EXPECT_EQ(backward, expected);
  ASSERT_TRUE(Decoder.DecodePreviousKeyFrame(-1));
  ExpectPicture(forward.front(), "DecodePreviousKeyFrame on the first key frame");
}

TEST_P(NavigationTest, DecodeFrameInShuffledOrder) {
  std::vector<int64_t> numbers(static_cast<size_t>(Pictures()));
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = int64_t(i);
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(20261211));
  for (int64_t n : numbers) {
    ASSERT_TRUE(Decoder.DecodeFrame(n)) << "picture " << n << ": " << Decoder.LastErrMsg();
    ExpectPicture(n, "DecodeFrame");
  }
  EXPECT_FALSE(Decoder.DecodeFrame(Pictures()));
  EXPECT_EQ(Decoder.LastErrMsg(), "TKivDecoder.DecodeFrame(): picture " +
                                      std::to_string(Pictures()) + " does not exist.");
}

// The window's slider: a seek (backward first), then decoding on to the first picture at or
// after the target.
TEST_P(NavigationTest, SliderTargetsShowTheFirstPictureAtOrAfterThem) {
  if (kivtest::ReferenceTimesDiffer(Clip()))
    GTEST_SKIP() << "the reference's times are not the decoder's";
  ASSERT_TRUE(Decoder.Decode(-1));
  const int64_t last = Ref.Time(size_t(Pictures() - 1));
  std::vector<int64_t> targets;
  for (int i = 0; i <= 16; ++i) targets.push_back(last * i / 16 + (i % 3) * 7000);
  targets.push_back(last);      // the last picture, after the last key frame
  targets.push_back(last - 1);  // just before it
  std::shuffle(targets.begin(), targets.end(), std::mt19937(7));
  for (int64_t target : targets) {
    SCOPED_TRACE("target " + std::to_string(target) + " us");
    bool sought = false;
    for (TSeekFlags flags : {TSeekFlags{sfBackward}, TSeekFlags{}, TSeekFlags{sfAny}})
      if ((sought = Decoder.Seek(target, flags))) break;
    ASSERT_TRUE(sought) << Decoder.LastErrMsg();
    // A target after the last picture ends at the end of the stream, on the last picture.
    ASSERT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
    while (target > 0 && Decoder.FrameInfo().PTS < target && Decoder.Decode(-1)) {
    }
    int64_t expected = 0;
    while (expected < Pictures() - 1 && Ref.Time(size_t(expected)) < target) ++expected;
    ExpectPicture(expected, "slider");
    EXPECT_EQ(Decoder.FrameInfo().PTS, Ref.Time(size_t(expected)));
    // The same in one call, which the window's slider makes.
    ASSERT_TRUE(Decoder.DecodeAt(target)) << Decoder.LastErrMsg();
    ExpectPicture(expected, "DecodeAt");
  }
}

// Without an index every clip still decodes forward exactly, and the steps that search by
// time end on a picture of the file or fail with a reason, never hanging.
TEST_P(NavigationTest, WithoutAnIndexForwardIsExactAndStepsLandOnPicturesOfTheFile) {
  if (std::get<1>(GetParam()) != Cached) GTEST_SKIP() << "the kept pictures are the index's";
  TKivDecoder decoder;
  ASSERT_TRUE(decoder.LoadAVLib("")) << decoder.LastErrMsg();
  decoder.SetUseFrameIndex(false);
  ASSERT_TRUE(decoder.LoadFile(MediaFile(Clip()))) << decoder.LastErrMsg();
  for (int64_t n = 0; n < Pictures(); ++n) {
    ASSERT_TRUE(decoder.Decode(-1)) << "picture " << n << ": " << decoder.LastErrMsg();
    ASSERT_EQ(HeldChecksum(decoder.FrameInfo()), Ref.Checksums[size_t(n)]) << "picture " << n;
  }
  EXPECT_FALSE(decoder.DecodeFrame(0));
  EXPECT_EQ(decoder.LastErrMsg(), "TKivDecoder.DecodeFrame(): no frame index for this stream.");
  const std::set<uint32_t> pictures(Ref.Checksums.begin(), Ref.Checksums.end());
  using TStep = bool (TKivDecoder::*)(int32_t);
  const std::pair<const char*, TStep> steps[] = {
      {"DecodePreviousFrame", &TKivDecoder::DecodePreviousFrame},
      {"DecodePreviousKeyFrame", &TKivDecoder::DecodePreviousKeyFrame},
      {"DecodePreviousFrame", &TKivDecoder::DecodePreviousFrame},
      {"DecodeNextKeyFrame", &TKivDecoder::DecodeNextKeyFrame},
  };
  for (const auto& [name, step] : steps) {
    if ((decoder.*step)(-1))
      EXPECT_TRUE(pictures.count(HeldChecksum(decoder.FrameInfo()))) << name;
    else
      EXPECT_FALSE(decoder.LastErrMsg().empty()) << name;
  }
}

// Steps of every kind in random order, against the reference, whatever the cache holds.
TEST_P(NavigationTest, ARandomWalkOfStepsLandsOnEveryPictureExactly) {
  ASSERT_TRUE(Decoder.Decode(-1));
  std::vector<bool> isKey;
  for (int64_t n = 0; n < Pictures(); ++n) {
    TFrameIndexEntry entry;
    ASSERT_TRUE(Decoder.FrameIndexEntry(n, entry));
    isKey.push_back(entry.IsKeyFrame);
  }
  auto nextKey = [&](int64_t AFrom) {
    for (int64_t n = AFrom + 1; n < Pictures(); ++n)
      if (isKey[size_t(n)]) return n;
    return AFrom;  // none: the step fails and keeps the picture
  };
  auto previousKey = [&](int64_t AFrom) {
    for (int64_t n = AFrom - 1; n >= 0; --n)
      if (isKey[size_t(n)]) return n;
    return nextKey(-1);
  };
  std::mt19937 random(11);
  int64_t current = 0;
  for (int i = 0; i < 300; ++i) {
    const int kind = int(random() % 5);
    std::string step;
    switch (kind) {
      case 0:
        step = "Decode";
        if (Decoder.Decode(-1)) ++current;
        break;
      case 1:
        step = "DecodePreviousFrame";
        ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
        current = std::max<int64_t>(current - 1, 0);
        break;
      case 2:
        step = "DecodeNextKeyFrame";
        Decoder.DecodeNextKeyFrame(-1);
        current = nextKey(current);
        break;
      case 3:
        step = "DecodePreviousKeyFrame";
        ASSERT_TRUE(Decoder.DecodePreviousKeyFrame(-1)) << Decoder.LastErrMsg();
        current = previousKey(current);
        break;
      default:
        current = int64_t(random() % uint64_t(Pictures()));
        step = "DecodeFrame(" + std::to_string(current) + ")";
        ASSERT_TRUE(Decoder.DecodeFrame(current)) << Decoder.LastErrMsg();
        break;
    }
    ExpectPicture(current, "step " + std::to_string(i) + ", " + step);
    if (HasFatalFailure()) return;
    EXPECT_LE(TKivDecoderInternals::PictureCache(Decoder).Bytes(), Decoder.PictureCacheBudget());
  }
}

// Every form of Decode gives the picture after the held one, also when the held one came
// from the kept pictures and the decoder itself stands elsewhere.
TEST_P(NavigationTest, EveryFormOfDecodeGivesThePictureAfterAStepBack) {
  using TDecodeNext = std::function<bool(TKivDecoder&)>;
  const struct {
    const char* name;
    TDecodeNext decode;
  } forms[] = {
      {"Decode(-1)", [](TKivDecoder& d) { return d.Decode(-1); }},
      {"Decode(dtVideo)", [](TKivDecoder& d) { return d.Decode(dtVideo) == drVideo; }},
      {"Decode(dtBoth)",
       [](TKivDecoder& d) {
         TDecodeResult result;
         while ((result = d.Decode(dtBoth)) == drAudio) {
         }
         return result == drVideo;
       }},
  };
  const int64_t from = std::min<int64_t>(Pictures() - 1, 20);
  for (int64_t n = 0; n <= from; ++n) ASSERT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
    ExpectPicture(from - 1, "DecodePreviousFrame");
    ASSERT_TRUE(form.decode(Decoder)) << Decoder.LastErrMsg();
    ExpectPicture(from, std::string(form.name) + " after a step back");
    ASSERT_TRUE(form.decode(Decoder)) << Decoder.LastErrMsg();
    ExpectPicture(from + 1, std::string(form.name) + " twice");
    ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, NavigationTest,
                         ::testing::Combine(::testing::ValuesIn(NavigationClips),
                                            ::testing::Range(0, int(std::size(Settings)))),
                         [](const auto& AInfo) {
                           std::string name = std::string(std::get<0>(AInfo.param)) + "_" +
                                              Settings[std::get<1>(AInfo.param)].Name;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

// What FrameInfo says of a picture besides its pixels.
struct THeldPicture {
  int64_t Number = -1;
  uint32_t Checksum = 0;
  int64_t PTS = 0, OriginalDTS = 0, OriginalPTS = 0, Position = 0;
  int32_t StreamIndex = 0;
  bool IsKeyFrame = false;
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  bool operator==(const THeldPicture&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const THeldPicture& APicture) {
  return AOut << "#" << APicture.Number << " crc " << APicture.Checksum << " pts " << APicture.PTS
              << " dts " << APicture.OriginalDTS << " opts " << APicture.OriginalPTS << " pos "
              << APicture.Position << " stream " << APicture.StreamIndex << " key "
              << APicture.IsKeyFrame << " type " << int(APicture.PictureType);
}

THeldPicture Held(const TKivDecoder& ADecoder) {
  const TFrameInfo& info = ADecoder.FrameInfo();
  return {ADecoder.FrameNumber(), HeldChecksum(info), info.PTS,
          info.OriginalDTS,       info.OriginalPTS,   info.Position,
          info.StreamIndex,       info.IsKeyFrame,    info.PictureType};
}

// Pictures, their stamps and their marks are the same on one thread and on one per core,
// with and without work in the background, decoding on and going to pictures in any order.
class ThreadsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(OneThread.LoadAVLib("")) << OneThread.LastErrMsg(); }

  static void Open(TKivDecoder& ADecoder, int32_t AThreads, bool ABackground) {
    ADecoder.SetDecoderThreads(AThreads);
    ADecoder.SetBackgroundWork(ABackground);
    ASSERT_TRUE(ADecoder.LoadFile(MediaFile(GetParam()))) << ADecoder.LastErrMsg();
  }

  TKivDecoder OneThread;
};

TEST_P(ThreadsTest, EveryPictureIsStampedAsOnOneThread) {
  Open(OneThread, 1, false);
  std::vector<THeldPicture> expected;
  while (OneThread.Decode(-1)) expected.push_back(Held(OneThread));
  ASSERT_FALSE(expected.empty());

  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background work" : "no background work");
    TKivDecoder decoder;
    Open(decoder, 0, background);
    for (const THeldPicture& picture : expected) {
      ASSERT_TRUE(decoder.Decode(-1)) << picture << ": " << decoder.LastErrMsg();
      ASSERT_EQ(Held(decoder), picture) << "Decode";
    }
    EXPECT_FALSE(decoder.Decode(-1));
    std::vector<size_t> order(expected.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(24));
    order.resize(std::min<size_t>(order.size(), 40));
    // Pictures decoded from a key frame rather than decoded on: compared without the packet
    // that completed them where that depends on the way there.
    auto reached = [&](const THeldPicture& AExpected) {
      THeldPicture held = Held(decoder);
      if (kivtest::CompletionDependsOnTheJoin(GetParam())) {
        held.OriginalDTS = AExpected.OriginalDTS;
        held.OriginalPTS = AExpected.OriginalPTS;
        held.Position = AExpected.Position;
      }
      return held;
    };
    for (size_t i : order) {
      ASSERT_TRUE(decoder.DecodeFrame(int64_t(i))) << decoder.LastErrMsg();
      ASSERT_EQ(reached(expected[i]), expected[i]) << "DecodeFrame";
      // The step back then finds what the work behind the caller kept.
      if (background) TKivDecoderInternals::WaitForBackground(decoder);
      if (i == 0) continue;
      ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << decoder.LastErrMsg();
      ASSERT_EQ(reached(expected[i - 1]), expected[i - 1]) << "DecodePreviousFrame";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ThreadsTest, ::testing::ValuesIn(NavigationClips),
                         [](const auto& AInfo) {
                           std::string name = AInfo.param;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

// A file whose first packets carry no times, decoded while the index has read only those: the
// pictures are stamped as once the index has seen the first time (a stream with times), not
// timed by counting as if it had none, so that they come out the same whenever they are read.
TEST(UntimedStart, TheFirstPicturesAreStampedTheSameHoweverFarTheIndexHasRead) {
  const char* const clip = "nav_h264_untimed_start.mkv";
  TKivDecoder reference;
  ASSERT_TRUE(reference.LoadAVLib("")) << reference.LastErrMsg();
  reference.SetDecoderThreads(1);
  ASSERT_TRUE(reference.LoadFile(MediaFile(clip))) << reference.LastErrMsg();
  ASSERT_TRUE(reference.WaitFrameIndex());
  std::vector<THeldPicture> expected;
  for (int i = 0; i < 3 && reference.Decode(-1); ++i) expected.push_back(Held(reference));
  ASSERT_EQ(expected.size(), 3u);

  TKivDecoder decoder;
  decoder.SetDecoderThreads(1);
  decoder.SetBackgroundWork(false);
  // The index stops after the clip's first eight packets, none of which has a time; it goes
  // on at the end of the test whatever happens, or the tests after it would wait for it.
  TKivFrameIndex::HoldReadingAfter(8);
  struct TLetGo {
    ~TLetGo() { TKivFrameIndex::HoldReadingAfter(-1); }
  } letGo;
  ASSERT_TRUE(decoder.LoadFile(MediaFile(clip))) << decoder.LastErrMsg();
  std::vector<THeldPicture> seen;
  std::thread first([&] {
    for (int i = 0; i < 3 && decoder.Decode(-1); ++i) seen.push_back(Held(decoder));
  });
  // Time for a decoder that does not wait to stamp its pictures wrongly; one that waits for
  // the index is let go after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TKivFrameIndex::HoldReadingAfter(-1);
  first.join();
  EXPECT_EQ(seen, expected);
}

// Long seeded walks of every kind of call on one decoder that has been through whole passes
// first (forward, backward, key frames both ways, seeks), on clips of ten pictures with a key
// frame every second one, each call checked against the tool's pictures.
class WalkTest : public ::testing::TestWithParam<std::tuple<const char*, unsigned, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg();
    Apply(Decoder, std::get<2>(GetParam()));
    Ref = kivtest::ReadReference(std::get<0>(GetParam()));
    ASSERT_EQ(Ref.Checksums.size(), 10u);
    ASSERT_TRUE(Decoder.LoadFile(MediaFile(std::get<0>(GetParam())))) << Decoder.LastErrMsg();
    const AVStream* stream = Decoder.FileHandle()->streams[Decoder.FirstVideoStreamIndex()];
    for (int64_t n = 0; n < 10; ++n) {
      TFrameIndexEntry entry;
      ASSERT_TRUE(Decoder.FrameIndexEntry(n, entry));
      IsKey.push_back(entry.IsKeyFrame);
      // Microseconds from the stream's start, as the decoder counts them.
      Times.push_back(
          av::av_rescale_q(entry.PTS - stream->start_time, stream->time_base, {1, 1000000}));
    }
  }

  int64_t Last() const { return int64_t(Ref.Checksums.size()) - 1; }
  int64_t NextKey(int64_t AFrom) const {
    for (int64_t n = AFrom + 1; n <= Last(); ++n)
      if (IsKey[size_t(n)]) return n;
    return -1;
  }
  int64_t PreviousKey(int64_t AFrom) const {
    for (int64_t n = AFrom - 1; n >= 0; --n)
      if (IsKey[size_t(n)]) return n;
    return NextKey(-1);
  }

  // One call and the picture it must leave held; false when the call must fail.
  bool Step(int AKind, std::mt19937& ARandom, std::string& AName, int64_t& ACurrent) {
    const int64_t target = int64_t(ARandom() % uint64_t(Last() + 1));
    switch (AKind) {
      case 0:
        AName = "Decode(-1)";
        if (ACurrent == Last()) return !Decoder.Decode(-1);
        ++ACurrent;
        return Decoder.Decode(-1);
      case 1:
        AName = "Decode(dtVideo)";
        if (ACurrent == Last()) return Decoder.Decode(dtVideo) == drError;
        ++ACurrent;
        return Decoder.Decode(dtVideo) == drVideo;
      case 2: {
        AName = "Decode(dtBoth)";
        TDecodeResult result;
        for (int blocks = 0; (result = Decoder.Decode(dtBoth)) == drAudio && blocks < 100;
             ++blocks) {
          EXPECT_EQ(Decoder.FrameNumber(), ACurrent) << "an audio block moved the picture";
        }
        if (ACurrent == Last()) return result == drError;
        ++ACurrent;
        return result == drVideo;
      }
      case 3:
        AName = "DecodePreviousFrame";
        ACurrent = std::max<int64_t>(ACurrent - 1, 0);
        return Decoder.DecodePreviousFrame(-1);
      case 4: {
        AName = "DecodeNextKeyFrame";
        const int64_t next = NextKey(ACurrent);
        if (next < 0) return !Decoder.DecodeNextKeyFrame(-1);
        ACurrent = next;
        return Decoder.DecodeNextKeyFrame(-1);
      }
      case 5:
        AName = "DecodePreviousKeyFrame";
        ACurrent = PreviousKey(ACurrent);
        return Decoder.DecodePreviousKeyFrame(-1);
      case 6:
        AName = "DecodeFrame(" + std::to_string(target) + ")";
        ACurrent = target;
        return Decoder.DecodeFrame(target);
      default: {
        // A time just after the picture before the target: the target is the first at or
        // after it.
        const int64_t time = target == 0 ? 0 : Times[size_t(target - 1)] + 1;
        AName = "DecodeAt(" + std::to_string(time) + ")";
        ACurrent = target;
        return Decoder.DecodeAt(time);
      }
    }
  }

  void ExpectPicture(int64_t ANumber, const std::string& AStep) {
    ASSERT_TRUE(Decoder.FrameInfo().Ready) << AStep;
    ASSERT_EQ(Decoder.FrameNumber(), ANumber) << AStep;
    ASSERT_EQ(HeldChecksum(Decoder.FrameInfo()), Ref.Checksums[size_t(ANumber)])
        << AStep << ": not picture " << ANumber;
  }

  TKivDecoder Decoder;
  Reference Ref;
  std::vector<bool> IsKey;
  std::vector<int64_t> Times;
};

TEST_P(WalkTest, MixedCallsAfterWholePassesLandExactly) {
  std::mt19937 random(std::get<1>(GetParam()));
  int64_t current = -1;
  std::string name;
  // Whole passes first, so that the walk starts from whatever state they leave behind.
  std::vector<int> passes;
  passes.insert(passes.end(), 11, 0);  // forward to the end and past it
  passes.insert(passes.end(), 10, 3);  // back to the first picture and once more
  passes.insert(passes.end(), 6, 4);   // every key frame, then past the last
  passes.insert(passes.end(), 6, 5);   // and back
  passes.insert(passes.end(), {7, 2, 1, 6, 0, 0});
  std::vector<int> kinds = passes;
  for (int i = 0; i < 300; ++i) kinds.push_back(int(random() % 8));
  for (size_t call = 0; call < kinds.size(); ++call) {
    // Now and then a pause, as a person makes, in which the work behind the caller runs.
    if (call % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int64_t before = current;
    const bool ok = Step(kinds[call], random, name, current);
    const std::string where = "call " + std::to_string(call) + " " + name + " from " +
                              std::to_string(before) + ": " + Decoder.LastErrMsg();
    ASSERT_TRUE(ok) << where;
    if (current < 0) continue;  // nothing held yet: the first pass has not begun
    ExpectPicture(current, where);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, WalkTest,
    ::testing::Combine(::testing::Values("nav_walk_h264.mp4", "nav_walk_hevc.mp4"),
                       ::testing::Range(1u, 13u), ::testing::Values(Cached, Uncached, OneThread)),
    [](const auto& AInfo) {
      std::string name = std::string(std::get<0>(AInfo.param)) + "_seed" +
                         std::to_string(std::get<1>(AInfo.param)) + "_" +
                         Settings[std::get<2>(AInfo.param)].Name;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
      return name;
    });

// A call that waits for the frame index or for the decoding ahead gives up when the caller
// interrupts it, with the picture it held, and the next call works.
class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg(); }
  void TearDown() override {
    TKivFrameIndex::HoldReading(false);
    TKivPrefetcher::HoldDecoding(false);
  }

  // Interrupts the decoder from another thread once the call under test has had time to
  // start waiting.
  bool CallInterrupted(const std::function<bool()>& ACall) {
    std::thread interrupter([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Decoder.Interrupt();
    });
    const bool result = ACall();
    interrupter.join();
    return result;
  }

  TKivDecoder Decoder;
};

TEST_F(InterruptTest, ACallWaitingForTheIndexGivesUp) {
  const Reference ref = kivtest::ReadReference("nav_h264.ts");
  TKivFrameIndex::HoldReading(true);
  ASSERT_TRUE(Decoder.LoadFile(MediaFile("nav_h264.ts"))) << Decoder.LastErrMsg();
  EXPECT_FALSE(CallInterrupted([&] { return Decoder.DecodeFrame(40); }));
  EXPECT_EQ(Decoder.LastErrMsg(), "TKivDecoder.DecodeFrame(): connecting/reading canceled.");
  TKivFrameIndex::HoldReading(false);
  ASSERT_TRUE(Decoder.DecodeFrame(40)) << Decoder.LastErrMsg();
  EXPECT_EQ(HeldChecksum(Decoder.FrameInfo()), ref.Checksums[40]);
}

TEST_F(InterruptTest, ACallWaitingForTheDecodingAheadGivesUp) {
  const Reference ref = kivtest::ReadReference("nav_h264.ts");
  ASSERT_TRUE(Decoder.LoadFile(MediaFile("nav_h264.ts"))) << Decoder.LastErrMsg();
  // A key frame reached from afar: nothing before it is kept, so the step back is decoded
  // ahead, and waited for.
  ASSERT_TRUE(Decoder.DecodeFrame(50)) << Decoder.LastErrMsg();
  TKivPrefetcher::HoldDecoding(true);
  EXPECT_FALSE(CallInterrupted([&] { return Decoder.DecodePreviousFrame(-1); }));
  EXPECT_EQ(Decoder.LastErrMsg(),
            "TKivDecoder.DecodePreviousFrame(): connecting/reading canceled.");
  EXPECT_EQ(Decoder.FrameNumber(), 50) << "the picture held before stays";
  TKivPrefetcher::HoldDecoding(false);
  ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
  EXPECT_EQ(Decoder.FrameNumber(), 49);
  EXPECT_EQ(HeldChecksum(Decoder.FrameInfo()), ref.Checksums[49]);
}

// A go-to that decodes on far within the group gives up the decoding ahead for the place it
// leaves, which would only take the cores from it; a few pictures on, that work goes on.
TEST(DecodingAhead, AGoToDecodingOnFarGivesUpTheDecodingAheadForThePlaceItLeaves) {
  const Reference ref = kivtest::ReadReference("nav_h264.ts");
  const struct {
    int64_t distance;  // from the next picture the source decodes
    bool givenUp;
  } cases[] = {{9, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    TKivDecoder decoder;
    ASSERT_TRUE(decoder.LoadAVLib("")) << decoder.LastErrMsg();
    decoder.SetBackgroundWork(false);
    ASSERT_TRUE(decoder.LoadFile(MediaFile("nav_h264.ts"))) << decoder.LastErrMsg();
    TKivFrameIndex& index = *TKivDecoderInternals::FrameIndex(decoder);
    ASSERT_TRUE(index.WaitComplete());
    const int32_t stream = decoder.FirstVideoStreamIndex();
    const int64_t key = index.NextKeyFrame(stream, 0);
    ASSERT_GT(index.NextKeyFrame(stream, key), key + 14) << "a group too short";
    // Held after a jump into the group: the source decodes on from key + 3, and the step
    // back to a kept picture has the group before decoded ahead.
    ASSERT_TRUE(decoder.DecodeFrame(key + 2)) << decoder.LastErrMsg();
    // The decoding ahead is held, and let go at the end of the case whatever happens.
    TKivPrefetcher::HoldDecoding(true);
    struct TLetGo {
      ~TLetGo() { TKivPrefetcher::HoldDecoding(false); }
    } letGo;
    ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << decoder.LastErrMsg();
    ASSERT_NE(TKivDecoderInternals::Prefetcher(decoder), nullptr);
    ASSERT_TRUE(TKivDecoderInternals::Prefetcher(decoder)->Covers(key - 1));

    const int64_t target = key + 3 + c.distance;
    ASSERT_TRUE(decoder.DecodeFrame(target)) << decoder.LastErrMsg();
    EXPECT_EQ(HeldChecksum(decoder.FrameInfo()), ref.Checksums[size_t(target)]);
    EXPECT_EQ(TKivDecoderInternals::Prefetcher(decoder)->Covers(key - 1), !c.givenUp);
  }
}

class FrameIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg(); }
  TKivDecoder Decoder;
};

TEST_F(FrameIndexTest, EntriesCarryTheContainersTimesKeyFlagsAndSizes) {
  const Reference ref = kivtest::ReadReference("nav_h264_pyramid.mp4");
  ASSERT_TRUE(Decoder.LoadFile(MediaFile("nav_h264_pyramid.mp4")));
  ASSERT_NE(TKivDecoderInternals::FrameIndex(Decoder), nullptr);
  TKivDecoderInternals::FrameIndex(Decoder)->WaitComplete();
  ASSERT_EQ(Decoder.FrameCount(), int64_t(ref.Checksums.size()));
  const AVStream* stream = Decoder.FileHandle()->streams[Decoder.FirstVideoStreamIndex()];
  int keys = 0;
  for (int64_t n = 0; n < Decoder.FrameCount(); ++n) {
    TFrameIndexEntry entry;
    ASSERT_TRUE(Decoder.FrameIndexEntry(n, entry));
    EXPECT_EQ(av::av_rescale_q(entry.PTS - stream->start_time, stream->time_base, {1, 1000000}),
              ref.Time(size_t(n)))
        << "picture " << n;
    EXPECT_GT(entry.Size, 0);
    keys += entry.IsKeyFrame;
  }
  EXPECT_EQ(keys, KeyFrameCount("nav_h264_pyramid.mp4"));
  TFrameIndexEntry none;
  EXPECT_FALSE(Decoder.FrameIndexEntry(Decoder.FrameCount(), none));
  EXPECT_FALSE(Decoder.FrameIndexEntry(-1, none));
}

// The entries in bulk are the ones given one by one; before the index has read anything they
// are none, without waiting for it.
TEST_F(FrameIndexTest, EntriesInBulkAreTheOnesGivenOneByOne) {
  TKivFrameIndex::HoldReading(true);
  ASSERT_TRUE(Decoder.LoadFile(MediaFile("nav_h264_pyramid.mp4")));
  EXPECT_TRUE(Decoder.FrameIndexEntries(0, 1000).empty());
  TKivFrameIndex::HoldReading(false);
  TKivDecoderInternals::FrameIndex(Decoder)->WaitComplete();
  const int64_t count = Decoder.FrameCount();
  ASSERT_GT(count, 20);
  const std::vector<TFrameIndexEntry> all = Decoder.FrameIndexEntries(0, count + 10);
  ASSERT_EQ(int64_t(all.size()), count);
  for (int64_t n = 0; n < count; ++n) {
    TFrameIndexEntry entry;
    ASSERT_TRUE(Decoder.FrameIndexEntry(n, entry));
    EXPECT_EQ(all[size_t(n)].PTS, entry.PTS) << "picture " << n;
    EXPECT_EQ(all[size_t(n)].DecodeIndex, entry.DecodeIndex) << "picture " << n;
  }
  EXPECT_EQ(int64_t(Decoder.FrameIndexEntries(0, INT64_MAX).size()), count) << "all of them";
  EXPECT_EQ(int64_t(Decoder.FrameIndexEntries(10, INT64_MAX).size()), count - 10);
  const std::vector<TFrameIndexEntry> some = Decoder.FrameIndexEntries(10, 5);
  ASSERT_EQ(some.size(), 5u);
  EXPECT_EQ(some.front().PTS, all[10].PTS);
  EXPECT_TRUE(Decoder.FrameIndexEntries(count, 5).empty());
  EXPECT_TRUE(Decoder.FrameIndexEntries(-1, 5).empty());
  const AVRational timeBase = Decoder.StreamTimeBase();
  EXPECT_EQ(Decoder.FrameDuration(), av::av_rescale_q(1, {1, 25}, timeBase));
}

// Where no index is built or it cannot answer, the stepping calls keep working by time and the
// calls that need numbers say why they cannot.
TEST_F(FrameIndexTest, WithoutAnIndexSteppingGoesByTime) {
  struct Case {
    const char* name;
    std::function<void(TKivDecoder&)> prepare;
    bool indexBuilt;
    int64_t secondNumber;  // counted from the start without an index; none behind a filter
  } cases[] = {
      {"index switched off", [](TKivDecoder& d) { d.SetUseFrameIndex(false); }, false, 1},
      {"filter graph", [](TKivDecoder& d) { d.SetVideoFilters("hflip"); }, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKivDecoder decoder;
    c.prepare(decoder);
    ASSERT_TRUE(decoder.LoadFile(MediaFile("h264_bframes.mp4")));
    EXPECT_EQ(TKivDecoderInternals::FrameIndex(decoder) != nullptr, c.indexBuilt);
    ASSERT_TRUE(decoder.Decode(-1));
    ASSERT_TRUE(decoder.Decode(-1));
    EXPECT_EQ(decoder.FrameNumber(), c.secondNumber);
    EXPECT_FALSE(decoder.DecodeFrame(0));
    EXPECT_EQ(decoder.LastErrMsg(), "TKivDecoder.DecodeFrame(): no frame index for this stream.");
    ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << decoder.LastErrMsg();
    EXPECT_EQ(decoder.FrameInfo().PTS, 0);
  }
}

TEST_F(FrameIndexTest, APipeIsNotIndexed) {
  kivtest::TempDir dir;
  const std::string fifo = dir.File("clip.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ifstream in(MediaFile("nav_h264.ts"), std::ios::binary);
    std::ofstream out(fifo, std::ios::binary);
    out << in.rdbuf();
  });
  ASSERT_TRUE(Decoder.LoadFile(fifo, "mpegts")) << Decoder.LastErrMsg();
  EXPECT_EQ(TKivDecoderInternals::FrameIndex(Decoder), nullptr);
  EXPECT_EQ(Decoder.FrameCount(), -1);
  int pictures = 0;
  while (Decoder.Decode(-1)) ++pictures;
  EXPECT_EQ(pictures, 75);
  Decoder.CloseFile();
  writer.join();
}

// Opening and closing at every stage of the background reading: it is cancelled and joined,
// nothing is left running or leaked (the sanitizer runs watch this test).
TEST_F(FrameIndexTest, ClosingOrReopeningStopsTheReading) {
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(Decoder.LoadFile(MediaFile(i % 2 ? "nav_h264.ts" : "nav_h264_60fps.mkv")));
    if (i % 3 == 0) {
      ASSERT_TRUE(Decoder.Decode(-1));
    }
    if (i % 4 == 0) Decoder.CloseFile();
  }
  ASSERT_TRUE(Decoder.LoadFile(MediaFile("nav_h264.ts")));
  ASSERT_TRUE(Decoder.DecodeFrame(40)) << Decoder.LastErrMsg();
  EXPECT_EQ(Decoder.FrameNumber(), 40);
}

}  // namespace
