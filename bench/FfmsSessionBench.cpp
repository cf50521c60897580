// The person's-pace session of KivDecodeBench (BenchSession.h) replayed through FFMS2, for a
// side-by-side comparison: the same seed gives the same pictures and the same pauses.
//   FfmsSessionBench FILE SEED [--threads=N] [--rounds=N]
// N threads decode (0: FFMS2's default, one per core). The file is indexed first, untimed,
// as Kiv's opening is; each call is one FFMS_GetFrame of the picture the step reaches: a
// forward step the next number, a step back the one before, the key-frame steps the key
// frames of the track's frame information. FFMS_Frame carries no picture number, so a picture
// is checked by its key-frame mark against the index. Prints one JSON object.
#include <ffms.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSession.h"

namespace {

[[noreturn]] void Fail(const std::string& AText) {
  std::fprintf(stderr, "FfmsSessionBench: %s\n", AText.c_str());
  std::exit(1);
}

// FFMS2 reports errors into a caller's buffer.
class TFfmsError {
 public:
  TFfmsError() {
    FInfo.Buffer = FText;
    FInfo.BufferSize = sizeof FText;
    FInfo.ErrorType = FFMS_ERROR_SUCCESS;
    FInfo.SubType = FFMS_ERROR_SUCCESS;
    FText[0] = 0;
  }
  FFMS_ErrorInfo* operator&() { return &FInfo; }
  std::string Text() const { return FText; }

 private:
  char FText[1024];
  FFMS_ErrorInfo FInfo{};
};

int Number(const std::string& AText) {
  char* end = nullptr;
  const long value = std::strtol(AText.c_str(), &end, 10);
  if (AText.empty() || !end || *end || value < 0) Fail("not a count: " + AText);
  return int(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) Fail("usage: FfmsSessionBench FILE SEED [--threads=N] [--rounds=N]");
  const std::string& file = args[0];
  const unsigned seed = unsigned(Number(args[1]));
  int threads = 0, rounds = kivbench::SessionRounds;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i].rfind("--threads=", 0) == 0)
      threads = Number(args[i].substr(10));
    else if (args[i].rfind("--rounds=", 0) == 0)
      rounds = Number(args[i].substr(9));
    else
      Fail("unknown option " + args[i]);
  }

  FFMS_Init(0, 0);
  FFMS_SetLogLevel(FFMS_LOG_QUIET);
  kivbench::TSessionReport report;
  report.Config = "ffms2 threads=" + std::to_string(threads);
  report.Checked = "key-frame mark";
  report.RssBeforeKiB = kivbench::ResidentKiB().first;

  TFfmsError error;
  FFMS_Indexer* indexer = FFMS_CreateIndexer(file.c_str(), &error);
  if (!indexer) Fail("cannot open " + file + ": " + error.Text());
  // FFMS_DoIndexing2 frees the indexer.
  FFMS_Index* index = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error);
  if (!index) Fail("cannot index " + file + ": " + error.Text());
  const int track = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error);
  if (track < 0) Fail("no video track: " + error.Text());
  FFMS_VideoSource* source =
      FFMS_CreateVideoSource(file.c_str(), track, index, threads, FFMS_SEEK_NORMAL, &error);
  if (!source) Fail("cannot open the video track: " + error.Text());

  FFMS_Track* frames = FFMS_GetTrackFromVideo(source);
  report.FrameCount = FFMS_GetNumFrames(frames);
  if (report.FrameCount <= 0) Fail("no pictures in " + file);
  std::vector<int64_t> keys;
  for (int n = 0; n < int(report.FrameCount); ++n)
    if (FFMS_GetFrameInfo(frames, n)->KeyFrame) keys.push_back(n);
  report.KeyFrames = int64_t(keys.size());
  report.Plan = kivbench::MakeSessionPlan(seed, report.FrameCount, keys, rounds);

  auto call = [&](const kivbench::TSessionStep& AStep) {
    const int n = int(AStep.Expected);
    const FFMS_Frame* frame = FFMS_GetFrame(source, n, &error);
    if (!frame) {
      std::fprintf(stderr, "FfmsSessionBench: picture %d: %s\n", n, error.Text().c_str());
      return false;
    }
    return (frame->KeyFrame != 0) == (FFMS_GetFrameInfo(frames, n)->KeyFrame != 0);
  };
  report.Result = kivbench::RunSession(report.Plan, call);
  report.PlainForward =
      kivbench::PlainForwardSteps(call, keys.size() > 1 ? keys[1] : 0, kivbench::PlainForwardCount);

  FFMS_DestroyVideoSource(source);
  FFMS_DestroyIndex(index);
  report.RssAfterCloseKiB = kivbench::ResidentKiB().first;
  report.HwmKiB = kivbench::ResidentKiB().second;
  std::printf("%s\n", kivbench::SessionJson(report).c_str());
  return 0;
}
