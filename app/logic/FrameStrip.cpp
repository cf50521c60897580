/*
 * Computes what the analysis strip shows. TStripSummary folds the per-picture rows into a pyramid
 * in which each level pairs neighbours of the level below, so Range can summarise any run of
 * pictures from a few stored blocks. A TStripWindow (First, Count) is the run on screen; the
 * window functions each return one clamped into the total. StripBars, PictureAtColumn and
 * BarOfPicture map between pixel columns and picture numbers by one floor rule, and
 * PictureForColumn joins that mapping with the summary.
 */
#include "FrameStrip.h"

#include <algorithm>
#include <cmath>

#include "FrameStatus.h"
#include "KivStrings.h"
#include "KivUtilsText.h"

namespace framebrowser {

TBarKind BarKindOf(AVPictureType AType) {
  switch (AType) {
    case AV_PICTURE_TYPE_I:
    case AV_PICTURE_TYPE_SI:
      return TBarKind::I;
    case AV_PICTURE_TYPE_P:
    case AV_PICTURE_TYPE_SP:
      return TBarKind::P;
    case AV_PICTURE_TYPE_B:
    case AV_PICTURE_TYPE_BI:
      return TBarKind::B;
    default:
      return TBarKind::Unknown;
  }
}

void TBarSummary::Append(const TBarSummary& AOther) {
  // A summary with Largest < 0 is empty and changes nothing. The receiver must hold the earlier
  // pictures: the strict > keeps the first of equal sizes, and FirstAnomaly is taken only while
  // unset.
  if (AOther.Largest < 0) return;
  // Of equal packets the first one stands for the run.
  if (Largest < 0 || AOther.Size > Size) {
    Size = AOther.Size;
    Kind = AOther.Kind;
    Largest = AOther.Largest;
  }
  Key = Key || AOther.Key;
  Anomalies |= AOther.Anomalies;
  if (FirstAnomaly < 0) FirstAnomaly = AOther.FirstAnomaly;
}

// ---- summaries

TStripSummary::TStripSummary(const std::vector<kiv::TFrameRow>& ARows) {
  if (ARows.empty()) return;
  std::vector<TBarSummary> pictures(ARows.size());
  for (size_t i = 0; i < ARows.size(); ++i) {
    const kiv::TFrameRow& row = ARows[i];
    TBarSummary& bar = pictures[i];
    bar.Size = std::max<int32_t>(row.Entry.Size, 0);
    bar.Kind = BarKindOf(row.Entry.PictureType);
    bar.Key = row.Entry.IsKeyFrame;
    bar.Anomalies = row.Anomalies;
    bar.Largest = int32_t(i);
    bar.FirstAnomaly = row.Anomalies != kiv::faNone ? int32_t(i) : -1;
  }
  FLevels.push_back(std::move(pictures));
  // Each level halves the one below, rounding up, until one block covers all pictures: 5 rows give
  // levels of 5, 3, 2 and 1, an odd last block being copied up alone.
  while (FLevels.back().size() > 1) {
    const std::vector<TBarSummary>& below = FLevels.back();
    std::vector<TBarSummary> level((below.size() + 1) / 2);
    for (size_t i = 0; i < level.size(); ++i) {
      level[i] = below[2 * i];
      if (2 * i + 1 < below.size()) level[i].Append(below[2 * i + 1]);
    }
    FLevels.push_back(std::move(level));
  }
}

TBarSummary TStripSummary::Range(int64_t AFirst, int64_t ALast) const {
  AFirst = std::max<int64_t>(AFirst, 0);
  ALast = std::min(ALast, Count() - 1);
  if (AFirst > ALast) return {};
  // Whole blocks from both ends inward, level by level, kept in picture order.
  TBarSummary left, right;
  size_t begin = size_t(AFirst), end = size_t(ALast) + 1;
  // begin is inclusive and end exclusive; an odd begin, or an odd end's block end - 1, has a
  // parent reaching outside the range, so that block is taken alone before moving up. Example,
  // pictures 1 to 4 of 5: pictures 1 and 4 at level 0, then the block of 2 and 3 at level 1.
  for (size_t level = 0; begin < end; ++level, begin /= 2, end /= 2) {
    if (begin % 2 == 1) left.Append(FLevels[level][begin++]);
    if (end % 2 == 1) {
      TBarSummary block = FLevels[level][--end];
      // Putting the new block in front keeps right in picture order, which Append needs.
      block.Append(right);
      right = block;
    }
  }
  left.Append(right);
  return left;
}

// ---- the window onto the pictures

namespace {

TStripWindow Clamped(int64_t AFirst, int64_t ACount, int64_t ATotal) {
  if (ATotal <= 0 || ACount <= 0) return {};
  ACount = std::min(ACount, ATotal);
  return {std::clamp<int64_t>(AFirst, 0, ATotal - ACount), ACount};
}

}  // namespace

TStripWindow WholeStrip(int64_t ATotal) { return Clamped(0, ATotal, ATotal); }

TStripWindow ZoomStrip(TStripWindow AWindow, int64_t ATotal, int64_t AAnchor, int ASteps) {
  if (ATotal <= 0) return {};
  if (AWindow.Count <= 0) AWindow = WholeStrip(ATotal);
  // Each positive step divides the count by StripZoomStep and each negative one multiplies it; the
  // result stays between min(MinStripPictures, ATotal) and ATotal.
  const double wanted = double(AWindow.Count) * std::pow(StripZoomStep, -ASteps);
  const int64_t count = std::clamp<int64_t>(std::llround(std::min(wanted, double(ATotal))),
                                            std::min(MinStripPictures, ATotal), ATotal);
  const int64_t anchor = std::clamp<int64_t>(AAnchor, 0, ATotal - 1);
  // The middle of the anchor's bar stays as far across the strip as it was; an anchor out of
  // sight comes to the middle.
  const int64_t offset = anchor - AWindow.First;
  // (2 * offset + 1) / (2 * Count) is the anchor bar's centre as a share of the strip. Example:
  // First 100, Count 200, anchor 150 and a new count of 100 give before = 10100 / 400 = 25, so the
  // window starts at 125.
  const int64_t before =
      offset >= 0 && offset < AWindow.Count
          ? int64_t(__int128(2 * offset + 1) * count / (2 * __int128(AWindow.Count)))
          : count / 2;
  return Clamped(anchor - before, count, ATotal);
}

TStripWindow KeepInView(TStripWindow AWindow, int64_t ATotal, int64_t ACurrent) {
  const TStripWindow window = Clamped(AWindow.First, AWindow.Count, ATotal);
  if (window.Count <= 0 || ACurrent < 0 || ACurrent >= ATotal) return window;
  if (ACurrent >= window.First && ACurrent < window.First + window.Count) return window;
  return Clamped(ACurrent - window.Count / 2, window.Count, ATotal);
}

TStripWindow GrownStrip(TStripWindow AWindow, int64_t APreviousTotal, int64_t ATotal) {
  // A window that showed every picture of the previous total grows to the new total; any other
  // keeps its place, clamped.
  if (AWindow.Count <= 0 || (AWindow.First == 0 && AWindow.Count >= APreviousTotal))
    return WholeStrip(ATotal);
  return Clamped(AWindow.First, AWindow.Count, ATotal);
}

// ---- columns

std::vector<TBarSpan> StripBars(TStripWindow AWindow, int AWidth) {
  std::vector<TBarSpan> bars;
  if (AWidth <= 0 || AWindow.Count <= 0) return bars;
  const int64_t count = AWindow.Count, width = AWidth;
  if (count >= width) {
    // Column x covers the pictures i with floor(i * width / count) == x.
    bars.reserve(size_t(width));
    // Example: 10 pictures in 4 columns give columns of pictures 0-1, 2-4, 5-6 and 7-9.
    for (int64_t x = 0; x < width; ++x)
      bars.push_back({int(x), 1, AWindow.First + x * count / width,
                      AWindow.First + (x + 1) * count / width - 1});
  } else {
    // Picture i takes the columns x with floor(x * count / width) == i.
    bars.reserve(size_t(count));
    // Columns from ceil(i * width / count) up to the next picture's start. Example: 3 pictures in
    // 10 columns start at 0, 4 and 7, taking 4, 3 and 3 columns.
    for (int64_t i = 0; i < count; ++i) {
      const int64_t from = (i * width + count - 1) / count;
      const int64_t to = ((i + 1) * width + count - 1) / count;
      bars.push_back({int(from), int(to - from), AWindow.First + i, AWindow.First + i});
    }
  }
  return bars;
}

int64_t PictureAtColumn(TStripWindow AWindow, int AWidth, int AX) {
  // AX >= AWidth also rejects a width of 0, so the division below never divides by zero.
  if (AWindow.Count <= 0 || AX < 0 || AX >= AWidth) return -1;
  return AWindow.First + int64_t(AX) * AWindow.Count / AWidth;
}

TBarSpan BarOfPicture(TStripWindow AWindow, int AWidth, int64_t ANumber) {
  const int64_t i = ANumber - AWindow.First;
  if (AWidth <= 0 || i < 0 || i >= AWindow.Count) return {};
  const int64_t count = AWindow.Count, width = AWidth;
  if (count >= width) {
    // The last column x with floor(x * count / width) <= i.
    const int64_t x = ((i + 1) * width + count - 1) / count - 1;
    return {int(x), 1, AWindow.First + x * count / width,
            AWindow.First + (x + 1) * count / width - 1};
  }
  const int64_t from = (i * width + count - 1) / count;
  const int64_t to = ((i + 1) * width + count - 1) / count;
  return {int(from), int(to - from), ANumber, ANumber};
}

int64_t PictureForColumn(const TStripSummary& ASummary, TStripWindow AWindow, int AWidth, int AX) {
  const int64_t first = PictureAtColumn(AWindow, AWidth, AX);
  if (first < 0) return -1;
  const TBarSpan bar = BarOfPicture(AWindow, AWidth, first);
  const TBarSummary summary = ASummary.Range(bar.First, bar.Last);
  // An anomaly in the column wins over the largest packet; an empty summary falls back to the
  // column's first picture.
  if (summary.FirstAnomaly >= 0) return summary.FirstAnomaly;
  return summary.Largest >= 0 ? summary.Largest : first;
}

int BarHeight(int32_t ASize, int32_t AMaxSize, int AHeight) {
  if (ASize <= 0 || AMaxSize <= 0 || AHeight <= 0) return 0;
  // Rounded half up and at least 1 pixel, so every packet with a size shows. Example: 500 of 2000
  // bytes in 40 pixels gives (20000 + 1000) / 2000 = 10.
  const int64_t height = (int64_t(ASize) * AHeight + AMaxSize / 2) / AMaxSize;
  return int(std::clamp<int64_t>(height, 1, AHeight));
}

// ---- texts

namespace {

// "1,234,567".
std::string GroupedDigits(int64_t AValue) {
  const std::string digits = std::to_string(AValue < 0 ? -AValue : AValue);
  std::string grouped = AValue < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit followed by a multiple of three digits: -1234567 gives
    // "-1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

std::string AnomalyText(uint32_t AAnomalies) {
  static const struct {
    uint32_t Bit;
    const char* Text;
  } Names[] = {{kiv::faTimeGap, "time gap before it"},
               {kiv::faRepeatedTime, "time repeats the one before"},
               {kiv::faSizeSpike, "size spike"}};
  std::string text;
  // Texts follow the table's order; bits not in the table add nothing.
  for (const auto& name : Names)
    if (AAnomalies & name.Bit) text += (text.empty() ? "" : ", ") + std::string(name.Text);
  return text;
}

std::string StripToolTip(const kiv::TFrameRow& ARow, AVRational ATimeBase) {
  // Example: "Picture 12  |  P  |  1,234 bytes  |  pts_time 0.480000", with the anomalies on a
  // second line.
  std::string text = kiv::Format("Picture %lld  |  %c%s  |  %s bytes", (long long)ARow.Number,
                                 kiv::PictureTypeLetter(ARow.Entry.PictureType),
                                 ARow.Entry.IsKeyFrame ? "  key frame" : "",
                                 GroupedDigits(ARow.Entry.Size).c_str());
  const std::string time = PtsTimeText(ARow.Entry.PTS, ATimeBase);
  if (!time.empty()) text += "  |  " + time;
  if (const std::string anomalies = AnomalyText(ARow.Anomalies); !anomalies.empty())
    text += "\nAnomaly: " + anomalies;
  return text;
}

}  // namespace framebrowser
