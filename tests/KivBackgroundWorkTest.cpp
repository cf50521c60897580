// The work behind the caller: it runs on threads of the lowest priority, holds still while a
// call is in progress, never makes a call wait, keeps its pictures within the budget, and
// stops when the file is closed, another is opened or the caller interrupts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KivDecode.h"
#include "KivDecoderInternals.h"
#include "KivFrameIndex.h"
#include "KivPictureCache.h"
#include "KivPrefetcher.h"
#include "TestSupport.h"

using namespace kiv;
using kivtest::MediaFile;
using namespace std::chrono_literals;

namespace {

// One group of 250 pictures: jumping far into it leaves the pictures before the target to
// the work behind the caller.
constexpr const char* Clip = "long_group.mkv";
constexpr int64_t Pictures = 250;
constexpr int64_t Target = 200;

// The threads of this process that run at the lowest priority.
std::vector<pid_t> ThreadsAtLowestPriority() {
  std::vector<pid_t> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return threads;
  while (const dirent* entry = readdir(tasks)) {
    const pid_t tid = pid_t(std::atoi(entry->d_name));
    if (tid > 0 && sched_getscheduler(tid) == SCHED_IDLE) threads.push_back(tid);
  }
  closedir(tasks);
  return threads;
}

// Whether APredicate comes true within a generous time (the machine may be busy).
bool Eventually(const std::function<bool()>& APredicate) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class BackgroundWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg();
    ASSERT_TRUE(Decoder.LoadFile(MediaFile(Clip))) << Decoder.LastErrMsg();
    ASSERT_TRUE(TKivDecoderInternals::FrameIndex(Decoder)->WaitComplete());
    ASSERT_EQ(Decoder.FrameCount(), Pictures);
  }
  void TearDown() override { TKivPrefetcher::HoldDecoding(false); }

  const TKivPictureCache& Cache() const { return TKivDecoderInternals::PictureCache(Decoder); }
  TKivFrameIndex& Index() const { return *TKivDecoderInternals::FrameIndex(Decoder); }
  int32_t Stream() const { return Decoder.FirstVideoStreamIndex(); }
  // The key frame picture 0 is decoded from.
  TFrameIndexEntry FirstKey() {
    TFrameIndexEntry key;
    int64_t keyNumber = -1;
    EXPECT_TRUE(Index().StartFor(Stream(), 0, key, keyNumber));
    return key;
  }

  // Jumps far into the group: the last pictures before the target are kept, the others are
  // left to the work behind the caller, which starts once the caller is idle.
  void JumpAndLetTheWorkStart() {
    ASSERT_TRUE(Decoder.DecodeFrame(Target)) << Decoder.LastErrMsg();
    const size_t kept = Cache().Count();
    ASSERT_LT(kept, size_t(Target));
    ASSERT_TRUE(Eventually([&] { return Cache().Count() > kept; })) << "no work behind the caller";
  }

  TKivDecoder Decoder;
};

TEST_F(BackgroundWorkTest, RunsOnThreadsOfTheLowestPriorityAndKeepsWhatTheStepsBackNeed) {
  JumpAndLetTheWorkStart();
  EXPECT_FALSE(ThreadsAtLowestPriority().empty());
  EXPECT_NE(sched_getscheduler(0), SCHED_IDLE) << "the caller's thread was lowered";
  TKivDecoderInternals::WaitForBackground(Decoder);
  for (int64_t n = 0; n < Target; ++n) ASSERT_TRUE(Cache().Has(n)) << n;
  // Every step back now finds its picture kept.
  for (int64_t n = Target - 1; n >= Target - 20; --n) {
    ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
    ASSERT_EQ(Decoder.FrameNumber(), n);
  }
}

// After a jump to a kept picture the picture source is elsewhere: the work behind the caller
// keeps the next few pictures ready, so that the steps forward from it decode nothing.
TEST_F(BackgroundWorkTest, KeepsTheNextPicturesAfterAJumpToAKeptOne) {
  JumpAndLetTheWorkStart();
  TKivDecoderInternals::WaitForBackground(Decoder);
  constexpr int64_t Kept = Target - 3;
  ASSERT_TRUE(Cache().Has(Kept));
  ASSERT_FALSE(Cache().Has(Target + 1));
  ASSERT_TRUE(Decoder.DecodeFrame(Kept)) << Decoder.LastErrMsg();
  TKivDecoderInternals::WaitForBackground(Decoder);
  for (int64_t n = Kept + 1; n <= Kept + 8; ++n) EXPECT_TRUE(Cache().Has(n)) << n;
  for (int64_t n = Kept + 1; n <= Kept + 8; ++n) {
    ASSERT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
    ASSERT_EQ(Decoder.FrameNumber(), n);
  }
}

TEST_F(BackgroundWorkTest, IsOffWhenSwitchedOff) {
  Decoder.SetBackgroundWork(false);
  ASSERT_TRUE(Decoder.DecodeFrame(Target)) << Decoder.LastErrMsg();
  const size_t kept = Cache().Count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(TKivDecoderInternals::Background(Decoder), nullptr);
  EXPECT_EQ(Cache().Count(), kept);
}

// No call waits for the work behind the caller: with that work held from decoding at all,
// every kind of call still ends, on the right picture.
TEST_F(BackgroundWorkTest, NoCallWaitsForIt) {
  TKivPrefetcher::HoldDecoding(true);
  ASSERT_TRUE(Decoder.DecodeFrame(Target)) << Decoder.LastErrMsg();
  std::this_thread::sleep_for(50ms);  // the work is planned and would have started
  ASSERT_NE(TKivDecoderInternals::Background(Decoder), nullptr);
  const struct {
    const char* name;
    std::function<bool()> call;
    int64_t expected;
  } calls[] = {
      {"Decode", [&] { return Decoder.Decode(-1); }, Target + 1},
      {"DecodePreviousFrame (kept)", [&] { return Decoder.DecodePreviousFrame(-1); }, Target},
      {"DecodeFrame", [&] { return Decoder.DecodeFrame(40); }, 40},
      {"DecodePreviousKeyFrame", [&] { return Decoder.DecodePreviousKeyFrame(-1); }, 0},
      {"DecodeAt", [&] { return Decoder.DecodeAt(4000000); }, 100},
  };
  for (const auto& c : calls) {
    ASSERT_TRUE(c.call()) << c.name << ": " << Decoder.LastErrMsg();
    EXPECT_EQ(Decoder.FrameNumber(), c.expected) << c.name;
    std::this_thread::sleep_for(30ms);
  }
}

// The work holds still at the next picture when asked to, and goes on when planned again;
// it does not start before the time it is planned for.
TEST_F(BackgroundWorkTest, HoldsStillWhilePausedAndWaitsForItsTime) {
  TKivPictureCache cache;
  // At the caller's priority, so that a busy machine does not starve it here.
  TKivPrefetcher work(Index().Source(), Stream(), Index(), cache, {});
  const TKivPrefetcher::TRequest all{FirstKey(), 0, Pictures, 0};

  work.Plan({all}, TKivPrefetcher::TClock::now() + 300ms, {});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cache.Count(), 0u) << "started before its time";
  ASSERT_TRUE(Eventually([&] { return cache.Count() >= 10; }));
  work.Pause();
  std::this_thread::sleep_for(50ms);  // a picture being decoded still comes out
  const size_t paused = cache.Count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cache.Count(), paused) << "went on while paused";
  EXPECT_LT(paused, size_t(Pictures));
  EXPECT_TRUE(work.Covers(Pictures - 1));

  work.Plan({all}, TKivPrefetcher::TClock::now(), {});  // the request in progress goes on
  work.WaitIdle();
  EXPECT_EQ(cache.Count(), size_t(Pictures));
  EXPECT_FALSE(work.Covers(Pictures - 1));
}

// A caller waiting for a picture of the work asked for makes it the one the work keeps its
// pictures around: with a full budget, the picture would otherwise be dropped as it comes.
TEST_F(BackgroundWorkTest, KeepsThePicturesAroundTheOneItIsCenteredOn) {
  const TFrameIndexEntry key = FirstKey();
  TKivPictureCache cache;
  TKivPrefetcher work(Index().Source(), Stream(), Index(), cache, {});
  work.Request(key, 0, 1, 0);
  work.WaitIdle();
  ASSERT_EQ(cache.Count(), 1u);
  const int64_t pictureBytes = cache.Bytes();
  cache.Clear();
  // Room for a few dozen pictures, of which the decoders' own take half.
  cache.SetBudget(40 * pictureBytes);
  constexpr int64_t Wanted = 30;

  TKivPrefetcher::HoldDecoding(true);
  work.Request(key, 0, Pictures, Pictures - 1);
  work.CenterOn(Wanted);
  TKivPrefetcher::HoldDecoding(false);
  work.WaitIdle();
  EXPECT_TRUE(cache.Has(Wanted));
  EXPECT_FALSE(cache.Has(Pictures - 1));
  EXPECT_LE(cache.Bytes(), 40 * pictureBytes);
}

TEST_F(BackgroundWorkTest, KeepsThePicturesWithinTheBudget) {
  ASSERT_TRUE(Decoder.Decode(-1));
  // About a dozen pictures.
  const int64_t budget = 12 * (int64_t(Decoder.FrameInfo().Size) + 4096);
  Decoder.SetPictureCacheBudget(budget);
  ASSERT_TRUE(Decoder.DecodeFrame(Target)) << Decoder.LastErrMsg();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    TKivDecoderInternals::WaitForBackground(Decoder);
    done = true;
  });
  // A decoder is not to be used from two threads: this one only reads the cache's figures.
  int64_t most = 0;
  while (!done) {
    most = std::max(most, Cache().Bytes());
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  EXPECT_LE(most, budget);
  EXPECT_LE(Cache().Bytes(), budget);
  // What stays is what lies nearest the held picture.
  EXPECT_TRUE(Cache().Has(Target - 1));
  EXPECT_FALSE(Cache().Has(0));
}

TEST_F(BackgroundWorkTest, StopsWhenTheFileIsClosedAnotherOpenedOrTheCallerInterrupts) {
  const struct {
    const char* name;
    std::function<void(TKivDecoder&)> stop;
    bool fileStays;
  } cases[] = {
      {"CloseFile", [](TKivDecoder& d) { d.CloseFile(); }, false},
      {"LoadFile", [](TKivDecoder& d) { ASSERT_TRUE(d.LoadFile(MediaFile("nav_h264.ts"))); },
       false},
      {"Interrupt", [](TKivDecoder& d) { d.Interrupt(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Decoder.LoadFile(MediaFile(Clip))) << Decoder.LastErrMsg();
    ASSERT_TRUE(TKivDecoderInternals::FrameIndex(Decoder)->WaitComplete());
    JumpAndLetTheWorkStart();
    c.stop(Decoder);
    if (!c.fileStays) {
      // Its threads are gone, not left to finish.
      EXPECT_EQ(TKivDecoderInternals::Background(Decoder), nullptr);
      EXPECT_TRUE(ThreadsAtLowestPriority().empty());
      continue;
    }
    TKivDecoderInternals::WaitForBackground(Decoder);  // it gives its plan up
    const size_t kept = Cache().Count();
    EXPECT_LT(kept, size_t(Target));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Cache().Count(), kept);
    // The next call works, and plans the work anew.
    ASSERT_TRUE(Decoder.DecodePreviousFrame(-1)) << Decoder.LastErrMsg();
    EXPECT_EQ(Decoder.FrameNumber(), Target - 1);
  }
}

}  // namespace
