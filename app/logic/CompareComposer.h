// The compare view's picture: the pictures of two files composed into one at the pictures' own
// size (side by side, a wipe split at a line, their amplified difference, or one side alone),
// where that picture lands in the picture area, and how the keys change the view. Free of
// widgets so that tests can call them.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace framebrowser {

enum class TCompareMode { SideBySide, Wipe, Difference };

// What is shown of the pair: both as the mode composes them, or one side alone.
enum class TCompareShown { Both, AOnly, BOnly };

struct TCompareView {
  TCompareMode Mode = TCompareMode::SideBySide;
  TCompareShown Shown = TCompareShown::Both;
  // Wipe: the share of the width left of the split line, 0 to 1.
  double Split = 0.5;
  // Difference: the pixels where the pair differs, in A's picture; empty for none.
  QRect Box;
  bool operator==(const TCompareView&) const = default;
};

// M: the next mode, both sides shown; while one side is shown alone, both again in the mode
// they were in.
TCompareView WithNextMode(TCompareView AView);
// T: A alone, then B alone, then A again, so that a person can flick between the two.
TCompareView WithOtherSideAlone(TCompareView AView);

// "side", "wipe", "diff": the modes' names on the command line.
std::string CompareModeName(TCompareMode AMode);
std::optional<TCompareMode> CompareModeNamed(const std::string& AName);
// What the message line calls the view: "Side by side", "Wipe", "Difference", "A alone",
// "B alone".
QString CompareViewTitle(const TCompareView& AView);

// One side of the pair: its picture, or a null picture and the text drawn in its place
// ("B has no picture 160").
struct TCompareSide {
  QImage Picture;
  QString Missing;
};

// A difference of ADifference levels as the difference picture shows it: 0 stays black; any
// other is lifted and amplified so that a one-level difference shows (40 of 255), and from
// 28 levels on it is white.
int AmplifiedDifference(int ADifference);

// The column where the wipe's split line lies in a picture AWidth wide.
int SplitColumn(double ASplit, int AWidth);

// The composed picture, each side at A's picture size (B scaled to it where its size differs;
// B's size when A has no picture): side by side 2W x H, A on the left; wipe W x H, A left of
// SplitColumn and B from it on; the difference W x H, per colour channel, with the box drawn
// around AView.Box; one side alone W x H. A side without a picture is an empty area with its
// text, and so is the difference of a pair missing a side. Null when neither side has a
// picture.
QImage ComposeCompare(const TCompareSide& A, const TCompareSide& B, const TCompareView& AView);

// Where the composed picture goes in the picture area: a part of it (Source) and its place in
// the area (Target). Side by side each side is fitted into its half of the area; otherwise
// the whole is fitted into the whole area. AShape is one side's display shape (its pixels at
// their aspect), AArea the area's size.
struct TComposedPart {
  QRect Source;
  QRect Target;
  bool operator==(const TComposedPart&) const = default;
};
std::vector<TComposedPart> PlaceComposed(const QSize& AComposed, const TCompareView& AView,
                                         const QSize& AShape, const QSize& AArea);

// The split (0 to 1) for the pointer at AX over a wipe drawn into ATarget.
double SplitAt(double AX, const QRect& ATarget);

// The point of the composed picture under APoint of the area, for opening the actual-size
// view there; the middle of the first part when the point lies beside every part.
QPointF ComposedPointAt(const QPointF& APoint, const std::vector<TComposedPart>& AParts);

}  // namespace framebrowser
