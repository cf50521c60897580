// Measurements of the decoder on one media file, one kind per run, as one JSON object on
// standard output (scripts/bench runs it several times, next to the ffmpeg tool, and reports):
//   KivDecodeBench decode FILE plain|ptr|copy [THREADS]
//                                               the decode loop to the end of the stream, on
//                                               THREADS decoder threads (1 unless given; 0:
//                                               the default, one per core)
//   KivDecodeBench step FILE POSITIONS          frame and key-frame steps from spread positions
//   KivDecodeBench jump FILE TARGETS SEED       slider jumps: DecodeAt the target
//   KivDecodeBench memory FILE BACKSTEPS        resident size stepping forward, then backward
//   KivDecodeBench index FILE                   building the frame index, from LoadFile on
//   KivDecodeBench backwalk FILE STEPS          forward steps, then STEPS steps back from the
//                                               last picture, and the resident size
//   KivDecodeBench compare FILE_A FILE_B         the scan for the first differing picture of
//                                               two files, from their opening on
//   KivDecodeBench session FILE SEED [--background=on|off] [--threads=N] [--rounds=N]
//                                               a person's session of frame and key-frame steps
//                                               with pauses between them (BenchSession.h)
// Times are wall (steady clock) and process CPU seconds; opening the file is not timed.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSession.h"
#include "KivDecode.h"
#include "KivDecoderInternals.h"
#include "KivDifferenceScan.h"
#include "KivLog.h"
#include "KivUtilsText.h"

using namespace kiv;
using kivbench::ResidentKiB;

namespace {

[[noreturn]] void Fail(const std::string& AText) {
  std::fprintf(stderr, "KivDecodeBench: %s\n", AText.c_str());
  std::exit(1);
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TSample {
  double Wall = 0;
  double Cpu = 0;
};

// Times one call of AWork.
template <typename TWork>
TSample Time(TWork&& AWork) {
  const double wall = WallSeconds(), cpu = CpuSeconds();
  AWork();
  return {WallSeconds() - wall, CpuSeconds() - cpu};
}

// A JSON object written member by member.
class TJson {
 public:
  TJson& Add(const std::string& AName, double AValue) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", AValue);
    return Raw(AName, text);
  }
  TJson& Add(const std::string& AName, const std::vector<TSample>& ASamples) {
    std::string wall = "[", cpu = "[";
    for (size_t i = 0; i < ASamples.size(); ++i) {
      char w[32], c[32];
      std::snprintf(w, sizeof w, "%s%.9g", i ? "," : "", ASamples[i].Wall);
      std::snprintf(c, sizeof c, "%s%.9g", i ? "," : "", ASamples[i].Cpu);
      wall += w;
      cpu += c;
    }
    return Raw(AName, "{\"wall\":" + wall + "],\"cpu\":" + cpu + "]}");
  }
  TJson& Raw(const std::string& AName, const std::string& AValue) {
    FText.append(FText.empty() ? "{\"" : ",\"").append(AName).append("\":").append(AValue);
    return *this;
  }
  std::string Text() const { return FText + "}"; }

 private:
  std::string FText;
};

// A decoder with the system's FFmpeg loaded and AFileName open, pictures at 32 bits.
class TBenchDecoder {
 public:
  // AConfigure sets the decoder's properties before the file is opened.
  explicit TBenchDecoder(const std::string& AFileName,
                         const std::function<void(TKivDecoder&)>& AConfigure = {}) {
    // Only failures: the end of the stream is reported at the info level on every pass.
    CurrentLogger().SetLogLevel(llError);
    if (!FDecoder.LoadAVLib("")) Fail(FDecoder.LastErrMsg());
    if (AConfigure) AConfigure(FDecoder);
    if (!FDecoder.LoadFile(AFileName)) Fail(FDecoder.LastErrMsg());
    FDecoder.SetBitmapBitsPixel(32);
    const TVideoStreamInfo info = FDecoder.FirstVideoStreamInfo();
    if (info.FrameRate.num <= 0 || info.FrameRate.den <= 0) Fail("no frame rate: " + AFileName);
    FFrameDuration = FrameRateToDuration(info.FrameRate);
    FDuration = FDecoder.FileStreamInfo().Duration;
    if (FDuration <= 0) Fail("no duration: " + AFileName);
    // The steps are timed on a complete index; building it is measured on its own.
    if (TKivDecoderInternals::FrameIndex(FDecoder))
      TKivDecoderInternals::FrameIndex(FDecoder)->WaitComplete();
  }

  TKivDecoder& operator*() { return FDecoder; }
  TKivDecoder* operator->() { return &FDecoder; }
  int64_t FrameDuration() const { return FFrameDuration; }
  int64_t Duration() const { return FDuration; }
  int64_t PTS() const { return FDecoder.FrameInfo().PTS; }

  // What the frame browser's slider does: the first picture at or after the target, in one
  // call, decoded from the key frame it needs.
  bool JumpTo(int64_t ATarget) { return FDecoder.DecodeAt(ATarget); }

  // The first picture at or after ATarget, decoded from the key frame before it.
  bool GoTo(int64_t ATarget) {
    if (!FDecoder.Seek(ATarget, TSeekFlags{sfBackward})) return false;
    while (FDecoder.Decode(-1))
      if (PTS() >= ATarget) return true;
    return false;
  }

  // The stream ended, or fails with the reason.
  void CheckEnded() {
    if (!FDecoder.Eof()) Fail("decoding stopped early: " + FDecoder.LastErrMsg());
  }

 private:
  TKivDecoder FDecoder{nullptr};
  int64_t FFrameDuration = 0;
  int64_t FDuration = 0;
};

// The decode loop: Decode(-1) to the end, with nothing, GetBitmapPtr or CopyToBitmap after
// each picture.
std::string RunDecode(const std::string& AFile, const std::string& AMode, int32_t AThreads) {
  std::function<void(TKivDecoder&)> after;
  TBitmap bitmap;
  uint64_t touched = 0;  // one byte of every RGB picture, so the conversion cannot be dropped
  if (AMode == "plain") {
    after = [](TKivDecoder&) {};
  } else if (AMode == "ptr") {
    after = [&](TKivDecoder& ADecoder) {
      const TDIBDescriptor* dib = ADecoder.GetBitmapPtr();
      if (!dib) Fail(ADecoder.LastErrMsg());
      touched += static_cast<const uint8_t*>(dib->bmBits)[0];
    };
  } else if (AMode == "copy") {
    after = [&](TKivDecoder& ADecoder) {
      if (!ADecoder.CopyToBitmap(bitmap)) Fail(ADecoder.LastErrMsg());
      touched += bitmap.Bits()[0];
    };
  } else {
    Fail("unknown decode mode " + AMode);
  }

  TBenchDecoder decoder(AFile,
                        [&](TKivDecoder& ADecoder) { ADecoder.SetDecoderThreads(AThreads); });
  int64_t frames = 0;
  const TSample sample = Time([&] {
    while (decoder->Decode(-1)) {
      after(*decoder);
      ++frames;
    }
  });
  decoder.CheckEnded();
  return TJson()
      .Add("frames", double(frames))
      .Add("wall", sample.Wall)
      .Add("cpu", sample.Cpu)
      .Add("touched", double(touched))
      .Text();
}

// Positions spread evenly over the file, away from its very end.
std::vector<int64_t> SpreadPositions(const TBenchDecoder& ADecoder, int ACount) {
  std::vector<int64_t> positions;
  const int64_t usable = ADecoder.Duration() - 2 * ADecoder.FrameDuration();
  for (int i = 0; i < ACount; ++i) positions.push_back(usable * (2 * i + 1) / (2 * ACount));
  return positions;
}

// Each step timed from the same picture at each position; and one whole GOP decoded forward
// from the first key frame up to the next key frame, as the yardstick.
std::string RunStep(const std::string& AFile, int APositions) {
  TBenchDecoder decoder(AFile);
  using TStep = bool (TKivDecoder::*)(int32_t);
  const std::pair<const char*, TStep> steps[] = {
      {"previous_frame", &TKivDecoder::DecodePreviousFrame},
      {"next_key_frame", &TKivDecoder::DecodeNextKeyFrame},
      {"previous_key_frame", &TKivDecoder::DecodePreviousKeyFrame},
  };
  TJson json;
  for (const auto& [name, step] : steps) {
    std::vector<TSample> samples;
    for (int64_t position : SpreadPositions(decoder, APositions)) {
      if (!decoder.GoTo(position)) Fail("cannot reach position: " + decoder->LastErrMsg());
      // After the last key frame there is no next one to step to: nothing to time.
      if (step == &TKivDecoder::DecodeNextKeyFrame && TKivDecoderInternals::FrameIndex(*decoder) &&
          TKivDecoderInternals::FrameIndex(*decoder)->NextKeyFrame(decoder->FirstVideoStreamIndex(),
                                                                   decoder->FrameNumber()) < 0)
        continue;
      bool ok = false;
      samples.push_back(Time([&] { ok = ((*decoder).*step)(-1); }));
      if (!ok) Fail(std::string(name) + " failed: " + decoder->LastErrMsg());
    }
    json.Add(name, samples);
  }

  // The GOP's length is counted first, so that the timed pass decodes exactly its pictures
  // (seeking to its key frame included, as a step does) and not the next key frame too.
  auto toStart = [&] {
    if (!decoder->Seek(0)) Fail("cannot seek to the start: " + decoder->LastErrMsg());
  };
  toStart();
  int64_t gopFrames = 0;
  while (decoder->Decode(-1) && !(gopFrames > 0 && decoder->FrameInfo().IsKeyFrame)) ++gopFrames;
  const TSample gop = Time([&] {
    toStart();
    for (int64_t i = 0; i < gopFrames; ++i)
      if (!decoder->Decode(-1)) Fail("GOP decoding failed: " + decoder->LastErrMsg());
  });
  return json.Add("gop", std::vector<TSample>{gop}).Add("gop_frames", double(gopFrames)).Text();
}

std::string RunJump(const std::string& AFile, int ATargets, unsigned ASeed) {
  TBenchDecoder decoder(AFile);
  if (!decoder->Decode(-1)) Fail("no first picture: " + decoder->LastErrMsg());
  std::mt19937_64 random(ASeed);
  std::uniform_int_distribution<int64_t> pick(0, decoder.Duration() - 2 * decoder.FrameDuration());
  std::vector<TSample> samples;
  for (int i = 0; i < ATargets; ++i) {
    const int64_t target = pick(random);
    bool ok = false;
    samples.push_back(Time([&] { ok = decoder.JumpTo(target); }));
    if (!ok) Fail("jump failed: " + decoder->LastErrMsg());
  }
  return TJson().Add("jump", samples).Text();
}

// Steps forward through the whole file (Decode), then ABackSteps back (DecodePreviousFrame,
// all the way to the start when ABackSteps is 0), sampling the resident size after each
// step, keeping no decoded pictures. The size after N and after 2N steps of each direction shows
// any growth with steps.
std::string RunMemory(const std::string& AFile, int ABackSteps) {
  TBenchDecoder decoder(AFile);
  // Kept pictures grow the size by design, up to their budget (the backwalk mode measures
  // that): without them any growth is memory lost.
  decoder->SetPictureCacheBudget(0);
  struct TTrace {
    std::vector<int64_t> Rss, Hwm;
  } forward, backward;
  auto sample = [](TTrace& ATrace) {
    auto [rss, hwm] = ResidentKiB();
    ATrace.Rss.push_back(rss);
    ATrace.Hwm.push_back(hwm);
  };
  while (decoder->Decode(-1)) sample(forward);
  decoder.CheckEnded();
  if (!decoder.GoTo(decoder.Duration() - 2 * decoder.FrameDuration()))
    Fail("cannot reach the end: " + decoder->LastErrMsg());
  for (int i = 0; ABackSteps == 0 || i < ABackSteps; ++i) {
    if (decoder.PTS() <= 0) break;
    if (!decoder->DecodePreviousFrame(-1))
      Fail("DecodePreviousFrame failed: " + decoder->LastErrMsg());
    sample(backward);
  }
  auto describe = [](const TTrace& ATrace) {
    const size_t n = ATrace.Rss.size();
    if (n < 2) Fail("too few steps");
    return TJson()
        .Add("steps", double(n))
        .Add("rss_n_kib", double(ATrace.Rss[n / 2 - 1]))
        .Add("rss_2n_kib", double(ATrace.Rss[n - 1]))
        .Add("hwm_n_kib", double(ATrace.Hwm[n / 2 - 1]))
        .Add("hwm_2n_kib", double(ATrace.Hwm[n - 1]))
        .Add("rss_max_kib", double(*std::max_element(ATrace.Rss.begin(), ATrace.Rss.end())))
        .Text();
  };
  return TJson().Raw("forward", describe(forward)).Raw("backward", describe(backward)).Text();
}

// The frame index is read on its own thread from the end of LoadFile on: the time until it is
// complete, and the process's CPU time meanwhile (the waiting thread uses none).
std::string RunIndex(const std::string& AFile) {
  CurrentLogger().SetLogLevel(llError);
  TKivDecoder decoder(nullptr);
  if (!decoder.LoadAVLib("")) Fail(decoder.LastErrMsg());
  if (!decoder.LoadFile(AFile)) Fail(decoder.LastErrMsg());
  if (!TKivDecoderInternals::FrameIndex(decoder)) Fail("no frame index for " + AFile);
  const TSample sample = Time([&] { TKivDecoderInternals::FrameIndex(decoder)->WaitComplete(); });
  if (decoder.FrameCount() <= 0) Fail("the frame index is empty: " + AFile);
  return TJson()
      .Add("frames", double(decoder.FrameCount()))
      .Add("wall", sample.Wall)
      .Add("cpu", sample.Cpu)
      .Text();
}

// Decode to the end, timing each forward step; then ASteps DecodePreviousFrame from the last
// picture, each timed, with the decoded-picture cache and the decoding ahead at work; then
// CloseFile. All of it twice: the first file also pays for what the libraries set up once
// (code and tables touched on first use), which the second shows apart. The resident size:
// its peak, and before opening and after closing each file; the steps of the second file.
std::string RunBackwalk(const std::string& AFile, int ASteps) {
  CurrentLogger().SetLogLevel(llError);
  TKivDecoder loader(nullptr);  // the libraries are loaded before the size is taken
  if (!loader.LoadAVLib("")) Fail(loader.LastErrMsg());
  struct TCycle {
    std::vector<TSample> Forward, Backward;
    int64_t Before = 0, AfterClose = 0;
  };
  auto cycle = [&] {
    TCycle c;
    c.Before = ResidentKiB().first;
    TBenchDecoder decoder(AFile);
    for (bool more = true; more;) c.Forward.push_back(Time([&] { more = decoder->Decode(-1); }));
    c.Forward.pop_back();  // the call that found the end
    decoder.CheckEnded();
    for (int i = 0; i < ASteps; ++i) {
      bool ok = false;
      c.Backward.push_back(Time([&] { ok = decoder->DecodePreviousFrame(-1); }));
      if (!ok) Fail("DecodePreviousFrame failed: " + decoder->LastErrMsg());
    }
    decoder->CloseFile();
    c.AfterClose = ResidentKiB().first;
    return c;
  };
  const TCycle first = cycle();
  const TCycle second = cycle();
  return TJson()
      .Add("forward", second.Forward)
      .Add("backward", second.Backward)
      .Add("rss_before_kib", double(first.Before))
      .Add("rss_after_close_kib", double(first.AfterClose))
      .Add("rss_again_before_kib", double(second.Before))
      .Add("rss_again_after_close_kib", double(second.AfterClose))
      .Add("hwm_kib", double(ResidentKiB().second))
      .Add("budget_kib", double(TKivDecoder(nullptr).PictureCacheBudget() / 1024))
      .Text();
}

// Session options after the seed: --background=on|off, --threads=N (the decoder's threads, 0 one
// per core), --rounds=N.
struct TSessionOptions {
  bool Background = true;
  int32_t Threads = 0;
  int Rounds = kivbench::SessionRounds;
};

// A person's session (BenchSession.h) on the decoder in the configuration AOptions gives. The
// plan's pictures come from the frame index, complete before the session starts; each picture
// reached is checked by its number.
std::string RunSession(const std::string& AFile, unsigned ASeed, const TSessionOptions& AOptions) {
  CurrentLogger().SetLogLevel(llError);
  TKivDecoder loader(nullptr);  // the libraries are loaded before the size is taken
  if (!loader.LoadAVLib("")) Fail(loader.LastErrMsg());
  kivbench::TSessionReport report;
  report.Config = std::string("background=") + (AOptions.Background ? "on" : "off") +
                  " threads=" + std::to_string(AOptions.Threads);
  report.Checked = "picture number";
  {
    // What the libraries and the C library set up once, on their first use, stays with the
    // process (code, tables, the stacks of ended threads kept for new ones): the file is
    // opened, used in each way and closed once before the size is taken.
    TBenchDecoder warmUp(AFile, [&](TKivDecoder& ADecoder) {
      ADecoder.SetBackgroundWork(AOptions.Background);
      ADecoder.SetDecoderThreads(AOptions.Threads);
    });
    warmUp->DecodeFrame(std::min<int64_t>(40, warmUp->FrameCount() - 1));
    warmUp->DecodePreviousKeyFrame(-1);
    warmUp->DecodePreviousFrame(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    warmUp->CloseFile();
  }
  report.RssBeforeKiB = ResidentKiB().first;
  {
    TBenchDecoder decoder(AFile, [&](TKivDecoder& ADecoder) {
      ADecoder.SetBackgroundWork(AOptions.Background);
      ADecoder.SetDecoderThreads(AOptions.Threads);
    });
    report.FrameCount = decoder->FrameCount();
    if (report.FrameCount <= 0) Fail("no picture count: " + AFile);
    std::vector<int64_t> keys;
    for (int64_t n = 0; n < report.FrameCount; ++n) {
      TFrameIndexEntry entry;
      if (!decoder->FrameIndexEntry(n, entry))
        Fail("no index entry for picture " + std::to_string(n));
      if (entry.IsKeyFrame) keys.push_back(n);
    }
    report.KeyFrames = int64_t(keys.size());
    report.Plan = kivbench::MakeSessionPlan(ASeed, report.FrameCount, keys, AOptions.Rounds);
    using kivbench::TSessionCall;
    auto call = [&](const kivbench::TSessionStep& AStep) {
      bool ok = false;
      switch (AStep.Call) {
        case TSessionCall::GoTo:
          ok = decoder->DecodeFrame(AStep.Expected);
          break;
        case TSessionCall::Forward:
          ok = decoder->Decode(-1);
          break;
        case TSessionCall::Back:
          ok = decoder->DecodePreviousFrame(-1);
          break;
        case TSessionCall::PreviousKey:
          ok = decoder->DecodePreviousKeyFrame(-1);
          break;
        case TSessionCall::NextKey:
          ok = decoder->DecodeNextKeyFrame(-1);
          break;
      }
      return ok && decoder->FrameNumber() == AStep.Expected;
    };
    report.Result = kivbench::RunSession(report.Plan, call);
    report.PlainForward = kivbench::PlainForwardSteps(call, keys.size() > 1 ? keys[1] : 0,
                                                      kivbench::PlainForwardCount);
    decoder->CloseFile();
    report.RssAfterCloseKiB = ResidentKiB().first;
  }
  report.HwmKiB = ResidentKiB().second;
  return kivbench::SessionJson(report);
}

// The scan for the first differing picture of two files (KivDifferenceScan), on the decoders'
// default threads, timed from the start of the scan (which opens both files) to its end.
std::string RunCompare(const std::string& AFileA, const std::string& AFileB) {
  CurrentLogger().SetLogLevel(llError);
  TKivDecoder loader;
  if (!loader.LoadAVLib("")) Fail(loader.LastErrMsg());
  TScanRequest request;
  request.FileA = AFileA;
  request.FileB = AFileB;
  TKivDifferenceScan scan;
  TScanResult result;
  const TSample sample = Time([&] {
    scan.Start(request);
    result = scan.Wait();
  });
  if (result.Outcome == TScanOutcome::Failed) Fail(result.Error);
  return TJson()
      .Add("frames", double(result.Scanned))
      .Add("first_difference", double(result.Number))
      .Add("wall", sample.Wall)
      .Add("cpu", sample.Cpu)
      .Text();
}

int Number(const char* AText) {
  char* end = nullptr;
  const long value = std::strtol(AText, &end, 10);
  if (!end || *end || value < 0) Fail(std::string("not a count: ") + AText);
  return int(value);
}

TSessionOptions SessionOptions(const std::vector<std::string>& AArgs) {
  TSessionOptions options;
  for (const std::string& arg : AArgs) {
    auto value = [&](const std::string& AName) -> const char* {
      return arg.rfind(AName, 0) == 0 ? arg.c_str() + AName.size() : nullptr;
    };
    if (arg == "--background=on" || arg == "--background=off")
      options.Background = arg == "--background=on";
    else if (const char* threads = value("--threads="))
      options.Threads = Number(threads);
    else if (const char* rounds = value("--rounds="))
      options.Rounds = Number(rounds);
    else
      Fail("unknown session option " + arg);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string out;
  if ((args.size() == 3 || args.size() == 4) && args[0] == "decode")
    out = RunDecode(args[1], args[2], args.size() == 4 ? Number(argv[4]) : 1);
  else if (args.size() == 3 && args[0] == "step")
    out = RunStep(args[1], Number(argv[3]));
  else if (args.size() == 4 && args[0] == "jump")
    out = RunJump(args[1], Number(argv[3]), unsigned(Number(argv[4])));
  else if (args.size() == 3 && args[0] == "memory")
    out = RunMemory(args[1], Number(argv[3]));
  else if (args.size() == 2 && args[0] == "index")
    out = RunIndex(args[1]);
  else if (args.size() == 3 && args[0] == "backwalk")
    out = RunBackwalk(args[1], Number(argv[3]));
  else if (args.size() == 3 && args[0] == "compare")
    out = RunCompare(args[1], args[2]);
  else if (args.size() >= 3 && args[0] == "session")
    out = RunSession(args[1], unsigned(Number(argv[3])),
                     SessionOptions(std::vector<std::string>(args.begin() + 3, args.end())));
  else
    Fail(
        "usage: KivDecodeBench decode FILE plain|ptr|copy | step FILE POSITIONS | jump FILE "
        "TARGETS SEED | memory FILE BACKSTEPS | index FILE | backwalk FILE STEPS | session FILE "
        "SEED [--background=on|off] [--threads=N] [--rounds=N] | compare FILE_A FILE_B");
  std::printf("%s\n", out.c_str());
  return 0;
}
