// The analysis strip's arithmetic, without widgets: which pictures the strip shows (its zoom
// and the window around the current picture), which pictures each pixel column covers, what a
// column draws when it covers many pictures, and which picture a point of the strip is.
//
// A column covering many pictures draws them together: the largest packet's height and type,
// a key mark when any of them is a key frame and an anomaly mark when any of them has one.
// TStripSummary answers that for any run of pictures in a few steps, so that drawing costs
// per pixel column, not per picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivFrameTable.h"

namespace framebrowser {

// The colour classes of the bars.
enum class TBarKind : uint8_t { Unknown, I, P, B };
TBarKind BarKindOf(AVPictureType AType);

// What a bar shows of one picture or of a run of pictures drawn together.
struct TBarSummary {
  int32_t Size = 0;                   // the largest packet, in bytes
  TBarKind Kind = TBarKind::Unknown;  // the type of the picture with the largest packet
  bool Key = false;                   // one of them is a key frame
  uint32_t Anomalies = kiv::faNone;   // every anomaly bit of any of them
  int32_t Largest = -1;               // the number of the picture with the largest packet
  int32_t FirstAnomaly = -1;          // the number of the first picture with an anomaly, -1 none

  // The summary of this run followed by AOther.
  void Append(const TBarSummary& AOther);
};

// The summaries of every power-of-two block of the rows, built once per table, so that any
// run of pictures is summed up from a few blocks.
class TStripSummary {
 public:
  TStripSummary() = default;
  explicit TStripSummary(const std::vector<kiv::TFrameRow>& ARows);

  int64_t Count() const { return FLevels.empty() ? 0 : int64_t(FLevels[0].size()); }
  // Pictures AFirst to ALast (inclusive, within the rows); an empty summary when out of range.
  TBarSummary Range(int64_t AFirst, int64_t ALast) const;

 private:
  // Level k holds the summaries of the blocks of 2^k pictures.
  std::vector<std::vector<TBarSummary>> FLevels;
};

// The run of pictures the strip shows: pictures First to First + Count - 1.
struct TStripWindow {
  int64_t First = 0;
  int64_t Count = 0;
  bool operator==(const TStripWindow&) const = default;
};

// The strip zoomed in no further than this many pictures (fewer when the file has fewer).
constexpr int64_t MinStripPictures = 30;
// How much one notch of the wheel zooms.
constexpr double StripZoomStep = 2.0;

// The whole file of ATotal pictures.
TStripWindow WholeStrip(int64_t ATotal);
// AWindow zoomed by ASteps notches (positive in, negative out) around picture AAnchor, which
// keeps its place in the strip where the limits allow; no fewer than MinStripPictures and no
// more than ATotal pictures, always within 0 .. ATotal - 1.
TStripWindow ZoomStrip(TStripWindow AWindow, int64_t ATotal, int64_t AAnchor, int ASteps);
// AWindow moved as little as needed to show picture ACurrent: when it is outside, the window
// centres on it; within 0 .. ATotal - 1. The window keeps its width.
TStripWindow KeepInView(TStripWindow AWindow, int64_t ATotal, int64_t ACurrent);
// AWindow for a file that now has ATotal pictures instead of APreviousTotal (the index grows
// while it is built): a window on the whole file stays on the whole file, others stay as they
// are, cut to the pictures there are.
TStripWindow GrownStrip(TStripWindow AWindow, int64_t APreviousTotal, int64_t ATotal);

// Pictures AFirst to ALast drawn as one bar from column X, AWidth columns wide.
struct TBarSpan {
  int X = 0;
  int Width = 0;
  int64_t First = 0;
  int64_t Last = 0;
  bool operator==(const TBarSpan&) const = default;
};

// The bars of AWindow across AWidth columns, left to right: one per picture when the
// pictures are fewer than the columns (each as wide as its share), else one per column
// covering the pictures that fall into it. Never more than AWidth bars.
std::vector<TBarSpan> StripBars(TStripWindow AWindow, int AWidth);
// The picture under column AX: -1 outside the strip or for an empty window.
int64_t PictureAtColumn(TStripWindow AWindow, int AWidth, int AX);
// The bar of AWindow across AWidth columns that shows picture ANumber; Width 0 when it is not
// in the window.
TBarSpan BarOfPicture(TStripWindow AWindow, int AWidth, int64_t ANumber);
// The picture a click or the pointer at column AX stands for: of the pictures the column
// covers, the first with an anomaly, else the one with the largest packet (the one the bar
// draws); -1 outside the strip.
int64_t PictureForColumn(const TStripSummary& ASummary, TStripWindow AWindow, int AWidth, int AX);

// The height in pixels of a bar of ASize bytes when AMaxSize fills AHeight: at least one
// pixel for a packet with any bytes, 0 for none.
int BarHeight(int32_t ASize, int32_t AMaxSize, int AHeight);

// The tooltip of a picture: "Picture 12  |  P  key frame  |  4,321 bytes  |  pts_time
// 0.480000", and on a second line what stands out about it.
std::string StripToolTip(const kiv::TFrameRow& ARow, AVRational ATimeBase);
// What stands out: "time gap before it, size spike"; empty for none.
std::string AnomalyText(uint32_t AAnomalies);

}  // namespace framebrowser
