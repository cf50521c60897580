#include "FirstDifference.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "KivDecode.h"

namespace framebrowser {

namespace {

// How often the progress on a terminal is redrawn.
constexpr std::chrono::milliseconds ProgressInterval{200};

// A PSNR with two decimals whatever the locale (scripts parse the line), "inf" for identical
// planes.
std::string PsnrText(double APsnr) {
  if (std::isinf(APsnr)) return "inf";
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, APsnr, std::chars_format::fixed, 2);
  return std::string(text, end.ptr);
}

}  // namespace

std::string FirstDifferenceLine(const kiv::TScanResult& AResult, int64_t AOffset) {
  if (AResult.Outcome != kiv::TScanOutcome::Found)
    return "no difference in " + std::to_string(AResult.Scanned) + " pictures";
  return "first difference at picture " + std::to_string(AResult.Number) +
         " (B: " + std::to_string(AResult.Number + AOffset) + "), PSNR-Y " +
         PsnrText(AResult.Figures.PsnrY) + " dB";
}

std::string UnpairedNote(const kiv::TScanResult& AResult, int64_t AOffset, int64_t AFrom) {
  if (AResult.PicturesA < 0 || AResult.PicturesB < 0) return {};
  // A's pictures from AFrom on that have a partner in B, and the same range on B's side.
  const int64_t first = std::max(AFrom, -AOffset);
  const int64_t last = std::min(AResult.PicturesA, AResult.PicturesB - AOffset) - 1;
  const std::string counts = "A has " + std::to_string(AResult.PicturesA) + " pictures, B " +
                             std::to_string(AResult.PicturesB);
  if (first > last)
    return counts + ": no picture of A from " + std::to_string(AFrom) +
           " has a partner in B at offset " + std::to_string(AOffset);
  const bool allOfA = first == AFrom && last == AResult.PicturesA - 1;
  const bool allOfB = first + AOffset == std::max<int64_t>(0, AFrom + AOffset) &&
                      last + AOffset == AResult.PicturesB - 1;
  if (allOfA && allOfB) return {};
  return counts + ": compared A's " + std::to_string(first) + " to " + std::to_string(last) +
         " with B's " + std::to_string(first + AOffset) + " to " + std::to_string(last + AOffset);
}

TFirstDifferenceStatus RunFirstDifference(const TFirstDifferenceRequest& ARequest,
                                          const std::string& AAVLibPath, std::FILE* AOut,
                                          std::FILE* AErr) {
  auto fail = [&](const std::string& AText) {
    std::fprintf(AErr, "framebrowser: %s\n", AText.c_str());
    return fdFailed;
  };
  // The libraries are loaded once for the process; the scan's decoders use them.
  kiv::TKivDecoder loader;
  if (!loader.LoadAVLib(AAVLibPath)) return fail(loader.LastErrMsg());

  kiv::TScanRequest request;
  request.FileA = ARequest.FileA;
  request.FileB = ARequest.FileB;
  request.Offset = ARequest.Offset;
  request.From = ARequest.From - 1;  // the scan starts after From
  kiv::TKivDifferenceScan scan;
  scan.Start(request);
  const bool terminal = isatty(fileno(AErr));
  bool progressShown = false;
  while (scan.Running()) {
    std::this_thread::sleep_for(ProgressInterval);
    const kiv::TScanProgress progress = scan.Progress();
    if (!terminal || progress.ToScan < 0) continue;
    std::fprintf(AErr, "\rframebrowser: compared %lld of %lld pictures",
                 static_cast<long long>(progress.Scanned), static_cast<long long>(progress.ToScan));
    std::fflush(AErr);
    progressShown = true;
  }
  const kiv::TScanResult result = scan.Wait();
  if (progressShown) std::fputc('\n', AErr);

  if (result.Outcome != kiv::TScanOutcome::Found && result.Outcome != kiv::TScanOutcome::NoneFound)
    return fail(result.Error.empty() ? "the comparison was cancelled" : result.Error);
  // "No difference" is said of the pictures compared: say when they are not all there are.
  const std::string note = result.Outcome == kiv::TScanOutcome::NoneFound
                               ? UnpairedNote(result, ARequest.Offset, ARequest.From)
                               : std::string();
  if (!note.empty()) std::fprintf(AErr, "framebrowser: %s\n", note.c_str());
  std::fprintf(AOut, "%s\n", FirstDifferenceLine(result, ARequest.Offset).c_str());
  std::fflush(AOut);
  return result.Outcome == kiv::TScanOutcome::Found ? fdDiffers : fdIdentical;
}

}  // namespace framebrowser
