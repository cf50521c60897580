/*
 * Builds the status line's and caption's texts from plain values. Times are worked out in 128-bit
 * integers rather than doubles, so long streams keep every digit. StreamTimeText turns
 * microseconds back into stream ticks and prints them with the decimals TimeBaseDecimals picks,
 * while PtsTimeText prints stored ticks as seconds. FrameStatusText and CompareStatusText join
 * these parts with fixed separators.
 */
#include "FrameStatus.h"

#include <charconv>
#include <cmath>

#include "KivStrings.h"
#include "KivUtilsText.h"

namespace framebrowser {

std::string FrameCountText(int64_t ANumber, int64_t ACount, int64_t AEstimate) {
  std::string text = "Frame ";
  text += ANumber >= 0 ? std::to_string(ANumber) : "?";
  if (ACount >= 0)
    text += " of " + std::to_string(ACount);
  else if (AEstimate > 0)
    text += " of ~" + std::to_string(AEstimate);
  return text;
}

int TimeBaseDecimals(AVRational ATimeBase) {
  if (ATimeBase.num <= 0 || ATimeBase.den <= 0) return 0;
  // The smallest d with 10^d ticks per second at least: one tick then moves the last digit.
  int decimals = 0;
  // Example: for 1/90000 the loop counts 1, 10, 100, 1000 and 10000 as still below 90000, giving
  // 5; for 1001/30000 only 1001 and 10010 qualify, giving 2. The cap of 9 bounds the loop for
  // extreme bases.
  for (__int128 scale = 1; decimals < 9 && scale * ATimeBase.num < ATimeBase.den; scale *= 10)
    ++decimals;
  return decimals;
}

std::string StreamTimeText(int64_t APTS, AVRational ATimeBase) {
  if (APTS == AV_NOPTS_VALUE || ATimeBase.num <= 0 || ATimeBase.den <= 0) return {};
  const bool negative = APTS < 0;
  // The sign comes off first and returns as a leading "-", so the later division truncates the
  // magnitude toward zero.
  const __int128 micro = negative ? -__int128(APTS) : __int128(APTS);
  // Back to the stream's ticks, to the nearest one.
  const __int128 perTick = __int128(ATimeBase.num) * 1000000;
  // Adding half a tick before dividing rounds to the nearest tick. Example: 480000 µs at 1/12800
  // is (6144000000 + 500000) / 1000000 = 6144 ticks.
  const __int128 ticks = (micro * ATimeBase.den + perTick / 2) / perTick;
  const int decimals = TimeBaseDecimals(ATimeBase);
  __int128 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Whole units of the last decimal, truncated.
  const __int128 units = ticks * ATimeBase.num * scale / ATimeBase.den;
  const long long seconds = static_cast<long long>(units / scale);
  const long long fraction = static_cast<long long>(units % scale);
  std::string text = kiv::Format("%s%.2lld:%.2lld:%.2lld", negative ? "-" : "", seconds / 3600,
                                 (seconds / 60) % 60, seconds % 60);
  if (decimals > 0) text += kiv::Format(".%.*lld", decimals, fraction);
  return text;
}

std::string OrientationText(const kiv::TOrientation& AOrientation, bool AShownUpright) {
  if (AOrientation.IsUpright()) return {};
  std::string text = AOrientation.Mirrored ? "mirrored" : "";
  if (AOrientation.Rotation != 0)
    text += (text.empty() ? "" : ", ") + kiv::Format("turned %d\u00b0", AOrientation.Rotation);
  return text + (AShownUpright ? " (upright)" : " (as stored)");
}

std::string FrameStatusText(const TFrameStatus& AStatus) {
  std::string text = FrameCountText(AStatus.Number, AStatus.Count, AStatus.Estimate);
  text += "  |  ";
  text += kiv::PictureTypeLetter(AStatus.PictureType);
  if (AStatus.IsKeyFrame) text += "  key frame";
  const std::string time = StreamTimeText(AStatus.PTS, AStatus.TimeBase);
  if (!time.empty()) text += "  |  " + time;
  if (AStatus.ShowStreamTime) {
    const std::string stored = PtsTimeText(AStatus.OriginalPTS, AStatus.TimeBase);
    // With the stored time missing, "pts_time none" keeps the field on the line.
    text += "  |  " + (stored.empty() ? std::string("pts_time none") : stored);
  }
  const std::string orientation = OrientationText(AStatus.Orientation, AStatus.ShowUpright);
  if (!orientation.empty()) text += "  |  " + orientation;
  return text;
}

std::string PtsTimeText(int64_t ATicks, AVRational ATimeBase) {
  if (ATicks == AV_NOPTS_VALUE || ATimeBase.num <= 0 || ATimeBase.den <= 0) return {};
  // To the nearest microsecond (ties away from zero), as the tools' "%f" prints the seconds,
  // but in integers so that large times keep every digit.
  const __int128 scaled = __int128(ATicks < 0 ? -ATicks : ATicks) * ATimeBase.num * 1000000;
  // Adding den to twice the product before dividing by twice den is floor(x + 1/2). Example: 132
  // ticks at 1/90 give (264000000 + 90) / 180 = 1466667, "pts_time 1.466667".
  const __int128 magnitude = (2 * scaled + ATimeBase.den) / (2 * __int128(ATimeBase.den));
  // A negative time that rounds to zero gets no minus sign.
  return kiv::Format("pts_time %s%lld.%.6lld", ATicks < 0 && magnitude > 0 ? "-" : "",
                     static_cast<long long>(magnitude / 1000000),
                     static_cast<long long>(magnitude % 1000000));
}

std::string WindowCaption(const std::string& ACaption, const std::string& AFileName) {
  if (AFileName.empty()) return ACaption;
  // Without a slash npos + 1 wraps to 0 and the whole name is used.
  return AFileName.substr(AFileName.find_last_of('/') + 1) + " - " + ACaption;
}

namespace {

// A PSNR with one decimal whatever the locale, "inf" for an identical plane.
std::string PsnrText(double APsnr) {
  if (std::isinf(APsnr)) return "inf";
  char text[32];
  // std::to_chars ignores the locale, so the decimal separator is a dot.
  const auto result = std::to_chars(text, text + sizeof text, APsnr, std::chars_format::fixed, 1);
  return std::string(text, result.ptr);
}

}  // namespace

std::string CompareStatusText(const TCompareStatus& AStatus) {
  const char* const separator = " \u00b7 ";
  std::string text = "A " + (AStatus.A >= 0 ? std::to_string(AStatus.A) : std::string("?"));
  if (AStatus.Count >= 0)
    text += " of " + std::to_string(AStatus.Count);
  else if (AStatus.Estimate > 0)
    text += " of ~" + std::to_string(AStatus.Estimate);
  text += separator;
  // to_string already writes the minus of a negative offset; only a positive one needs its "+".
  text += "B " + std::to_string(AStatus.B) + " (offset " + (AStatus.Offset > 0 ? "+" : "") +
          std::to_string(AStatus.Offset) + ")";
  const kiv::TPairFigures& figures = AStatus.Figures;
  // A missing B picture replaces the figures, which appear only when the pair was compared.
  if (!AStatus.BHasPicture) {
    text += separator;
    text += "B has no picture";
  } else if (figures.Compared) {
    text += separator;
    if (figures.Identical) {
      text += "identical";
    } else {
      text += "differs: PSNR Y " + PsnrText(figures.PsnrY) + " U " + PsnrText(figures.PsnrU) +
              " V " + PsnrText(figures.PsnrV) + " dB";
      if (!figures.Changed.Empty())
        text += ", box " + std::to_string(figures.Changed.Width) + "x" +
                std::to_string(figures.Changed.Height) + " at " +
                std::to_string(figures.Changed.Left) + "," + std::to_string(figures.Changed.Top);
    }
    if (figures.BScaled) text += ", B scaled";
  }
  if (!AStatus.Note.empty()) text += separator + AStatus.Note;
  return text;
}

}  // namespace framebrowser
