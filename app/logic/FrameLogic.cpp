/*
 * Widget-free helpers for the Frame Browser: time text, fitting a picture into an area, slider
 * arithmetic, frame-count estimates, file-dialog filters and link addresses. No function keeps
 * state, so each can be called alone and in any order. RoundEven is the rounding shared by the
 * geometry and slider conversions; IndexedPictureEnd rounds with llround instead. SliderPositionOf
 * and SliderTargetTime convert in opposite directions over the same AMax and duration.
 */
#include "FrameLogic.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "KivStrings.h"

namespace framebrowser {

int64_t RoundEven(double AValue) {
  // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
  return static_cast<int64_t>(std::nearbyint(AValue));
}

std::string FormatPTS(int64_t APTS) {
  // Hours are not wrapped at 24, so long times only widen the first field. Example: 3723500000 µs
  // is 3723 s, so 1 h, 2 min, 3 s and 500 ms give "01:02:03.500"; milliseconds are truncated, so
  // 999999 µs shows 999.
  const int64_t seconds = APTS / 1000000;
  const long long hours = seconds / 3600;
  const long long minutes = (seconds / 60) % 60;
  const long long secs = seconds % 60;
  const long long millis = (APTS % 1000000) * 1000 / 1000000;
  return kiv::Format("%.2lld:%.2lld:%.2lld.%.3lld", hours, minutes, secs, millis);
}

kiv::TRect FitRect(const kiv::TRect& ASource, const kiv::TRect& ATarget) {
  const int sw = ASource.Right - ASource.Left, sh = ASource.Bottom - ASource.Top;
  const int tw = ATarget.Right - ATarget.Left, th = ATarget.Bottom - ATarget.Top;
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0)
    return {ATarget.Left, ATarget.Top, ATarget.Left, ATarget.Top};
  // rw and rh are the source pixels per target pixel on each axis; the larger one limits the size,
  // and the margin goes on the other axis. Example: 1920x1080 into 800x600 gives rw 2.4 and rh
  // 1.8, so the width stays full, the picture is 1080 / 2.4 = 450 high and Top and Bottom each
  // move in by 75.
  const double rw = double(sw) / tw, rh = double(sh) / th;
  kiv::TRect result = ATarget;
  if (rh > rw) {
    const int h = int(RoundEven((tw - sw / rh) / 2));
    result.Left = ATarget.Left + h;
    result.Right = ATarget.Right - h;
  } else {
    const int h = int(RoundEven((th - sh / rw) / 2));
    result.Top = ATarget.Top + h;
    result.Bottom = ATarget.Bottom - h;
  }
  return result;
}

kiv::TRect DisplayBounds(int AWidth, int AHeight, AVRational ASampleAspect) {
  int width = AWidth;
  // Example: 720 pixels with a 16/15 sample aspect become 768; the clamp keeps extreme ratios
  // between 1 and INT32_MAX.
  if (ASampleAspect.num > 0 && ASampleAspect.den > 0 && AWidth > 0)
    width = int(std::clamp<int64_t>(
        RoundEven(double(AWidth) * ASampleAspect.num / ASampleAspect.den), 1, INT32_MAX));
  return {0, 0, width, AHeight};
}

TPicturePoint PicturePointAt(double AX, double AY, const kiv::TRect& AFitted, int AWidth,
                             int AHeight) {
  const double width = AFitted.Right - AFitted.Left, height = AFitted.Bottom - AFitted.Top;
  // A zero-sized fitted rectangle would divide by zero, so the picture's centre is returned.
  if (width <= 0 || height <= 0) return {AWidth / 2.0, AHeight / 2.0};
  return {std::clamp((AX - AFitted.Left) / width * AWidth, 0.0, double(AWidth)),
          std::clamp((AY - AFitted.Top) / height * AHeight, 0.0, double(AHeight))};
}

TTrackBarSetup UpdatedTrackBar(int APosition, int AMax, int AFrames) {
  // Example: position 50 of 100 with an estimate of 300 frames gives ratio 0.5, Max 300, Frequency
  // 30, PageSize 300 / 20 = 15 and Position 150; a non-positive AFrames keeps AMax.
  const double ratio = AMax >= 1 ? double(APosition) / AMax : 0.0;
  TTrackBarSetup setup;
  setup.Max = AFrames > 0 ? AFrames : AMax;
  setup.Frequency = setup.Max > 10 ? setup.Max / 10 : 1;
  setup.PageSize = setup.Max < 10 ? 2 : setup.Max < 100 ? 5 : setup.Max / 20;
  setup.Position = int(RoundEven(setup.Max * ratio));
  return setup;
}

int SliderPositionOf(int64_t APTS, int64_t ADuration, int AMax) {
  if (ADuration <= 0) return 0;
  // The product is formed in 64 bits before the division. Example: 2000000 µs of 10000000 with
  // AMax 250 gives 50.
  const int64_t product = int64_t(AMax) * APTS;
  const int64_t position = RoundEven(double(product) / double(ADuration));
  return int(std::min<int64_t>(position, AMax));
}

int64_t SliderTargetTime(int APosition, int AMax, int64_t ADuration) {
  if (AMax <= 0) return 0;
  return RoundEven(double(APosition) / AMax * double(ADuration));
}

int64_t IndexedPictureEnd(const kiv::TFrameIndexEntry& AEntry, AVRational ATimeBase,
                          int64_t AStreamStart, AVRational AFrameRate) {
  if (AEntry.PTS == AV_NOPTS_VALUE || ATimeBase.den <= 0) return -1;
  const double seconds = double(ATimeBase.num) / ATimeBase.den;
  // Example: time base 1/90000, PTS 93000, offset 0, stream start 3000 and duration 3600 give 1.0
  // s plus 0.04 s, returned as 1040000 µs.
  double end = double(AEntry.PTS + AEntry.TimeOffset - AStreamStart) * seconds;
  if (AEntry.Duration > 0)
    end += double(AEntry.Duration) * seconds;
  else if (AFrameRate.num > 0 && AFrameRate.den > 0)
    end += double(AFrameRate.den) / AFrameRate.num;
  return std::llround(end * 1000000.0);
}

int EstimateFrameCount(int64_t ADuration, AVRational AFrameRate) {
  if (AFrameRate.den <= 0) return 0;
  // Example: 10000000 µs at 30000/1001 is 299.7 frames, rounded to 300.
  return int(RoundEven(double(ADuration) / 1000000 * AFrameRate.num / AFrameRate.den));
}

std::string TrimText(const std::string& AText) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  auto first = std::find_if_not(AText.begin(), AText.end(), blank);
  auto last = std::find_if_not(AText.rbegin(), AText.rend(), blank).base();
  // Bytes up to the space count as blank; for an all-blank text first lies past last, so the
  // result is empty.
  return first < last ? std::string(first, last) : std::string();
}

namespace {

std::string QtPatterns(const std::string& APatterns) {
  std::string out, rest = APatterns;
  while (!rest.empty()) {
    std::string pattern = kiv::FetchToken(rest, ";", true);
    if (pattern.empty()) continue;
    if (pattern == "*.*") pattern = "*";
    if (!out.empty()) out += ' ';
    out += pattern;
  }
  return out;
}

bool EndsWith(const std::string& AText, const std::string& AEnd) {
  return AText.size() >= AEnd.size() &&
         AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

}  // namespace

std::string QtDialogFilter(const std::string& AFilter) {
  std::string out, rest = AFilter;
  while (!rest.empty()) {
    const std::string description = TrimText(kiv::FetchToken(rest, "|", true));
    const std::string patterns = QtPatterns(kiv::FetchToken(rest, "|", true));
    if (!out.empty()) out += ";;";
    const std::string suffix = "(" + patterns + ")";
    // Example: "Videos|*.mp4;*.mkv|All|*.*" becomes "Videos (*.mp4 *.mkv);;All (*)"; a description
    // already ending in "(*.mp4 *.mkv)" is kept as it is.
    out += EndsWith(description, suffix) ? description : description + " " + suffix;
  }
  return out;
}

namespace {

std::string LowerCase(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return AText;
}

}  // namespace

std::string WebSiteUrl(const std::string& AAddress, const std::string& AExeFileName) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is taken.
  std::string name = AExeFileName.substr(AExeFileName.find_last_of('/') + 1);
  // The dot > 0 test keeps a name that only starts with a dot whole.
  if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::erase_if(name, [](char c) { return c == '[' || c == ']'; });
  std::replace(name.begin(), name.end(), ' ', '_');
  return LowerCase(AAddress + "/?from=exe_" + name);
}

std::string AboutLinkUrl(const std::string& AAddress, const std::string& ACaption) {
  std::string tag = "qev " + ACaption;
  std::replace(tag.begin(), tag.end(), ' ', '_');
  return LowerCase(AAddress + "/?from=" + tag);
}

}  // namespace framebrowser
