/*
 * Builds the lines the log pane gets for an opened file. It starts with a header line, then the
 * decoder's own report split into lines, a blank line, the file size and duration, and then each
 * stream's summary in index order. Streams that are neither video nor audio add no lines. A stream
 * value that is unknown gets a "not preseted" line instead of a number.
 */
#include "FileReport.h"

#include "FrameLogic.h"
#include "KivStrings.h"

namespace framebrowser {

namespace {

// "  Video Length: ..." or "  Audio Length ..." of a stream of AKind.
std::string LengthLine(const char* AKind, int64_t ADuration, int64_t ADurationScaled) {
  // AV_NOPTS_VALUE marks an unknown length; a known one is shown from the scaled duration, not the
  // raw one.
  if (ADuration == AV_NOPTS_VALUE) return kiv::Format("  %s Length is not preseted", AKind);
  return kiv::Format("  %s Length: %s", AKind, FormatPTS(ADurationScaled).c_str());
}

std::string BitRateLine(const char* AKind, int32_t ABitRate) {
  if (ABitRate <= 0) return kiv::Format("  %s Bit Rate is not preseted", AKind);
  // Integer kilobits, truncated: 1,500,000 gives "1500 kb" and 1,999 gives "1 kb".
  return kiv::Format("  %s Bit Rate: %d kb", AKind, ABitRate / 1000);
}

void StreamSummary(kiv::TKivDecoder& ADecoder, std::vector<std::string>& ALines) {
  for (int32_t index = 0; index < ADecoder.StreamCount(); ++index) {
    if (ADecoder.IsVideoStream(index)) {
      ALines.push_back(kiv::Format("Stream #%d: Video", index));
      const kiv::TVideoStreamInfo video = ADecoder.GetVideoStreamInfos(index);
      ALines.push_back(LengthLine("Video", video.Duration, video.DurationScaled));
      // Two decimals, the report's way with rates; a rate without a denominator has none.
      if (video.FrameRate.den != 0)
        ALines.push_back(kiv::Format("  Video Frame Rate: %.2f",
                                     double(video.FrameRate.num) / video.FrameRate.den));
      else
        ALines.push_back("  Video Frame Rate is not preseted");
      ALines.push_back(BitRateLine("Video", video.BitRate));
      ALines.push_back(
          kiv::Format("  Frame size (width X height): %dx%d", video.Width, video.Height));
    } else if (ADecoder.IsAudioStream(index)) {
      ALines.push_back(kiv::Format("Stream #%d: Audio", index));
      const kiv::TAudioStreamInfo audio = ADecoder.GetAudioStreamInfos(index);
      ALines.push_back(LengthLine("Audio", audio.Duration, audio.DurationScaled));
      ALines.push_back(kiv::Format("  Audio Sample Rate: %d hz", audio.SampleRate));
      ALines.push_back(BitRateLine("Audio", audio.BitRate));
    }
  }
}

}  // namespace

std::vector<std::string> FileReportLines(kiv::TKivDecoder& ADecoder) {
  std::vector<std::string> lines{"***KivDecoder.FileInfoText"};
  std::string report = TrimText(ADecoder.FileInfoText());
  // The loop takes the report apart one line at a time until nothing is left; a CR before each
  // newline is dropped, so CRLF reports give clean lines.
  while (!report.empty()) {
    std::string line = kiv::FetchToken(report, "\n", true);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  lines.push_back("");
  // The cast matches %lld whatever type FileSize returns.
  lines.push_back(kiv::Format("File Size: %lld", static_cast<long long>(ADecoder.FileSize())));
  const kiv::TFileStreamInfo info = ADecoder.FileStreamInfo();
  // Here -1 marks an unknown duration, not AV_NOPTS_VALUE as for streams.
  if (info.Duration != -1)
    lines.push_back("File Duration: " + FormatPTS(info.Duration));
  else
    lines.push_back("File Duration is not preseted");
  StreamSummary(ADecoder, lines);
  return lines;
}

}  // namespace framebrowser
