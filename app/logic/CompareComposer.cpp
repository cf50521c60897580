/*
 * Builds the compare view's picture from two sides and maps between that picture and the picture
 * area. ComposeCompare takes A's picture size (B's when A has none) and brings each side to it as
 * RGB32 through SideAt. It then paints them side by side, as a wipe, or as the per-channel
 * amplified difference through Difference. PlaceComposed says which rectangle of the result lands
 * where in the area, and ComposedPointAt and SplitAt turn pointer positions back into composed
 * points and wipe splits. The key steps only change a TCompareView value, and the ModeNames table
 * supplies both the command-line names and the titles.
 */
#include "CompareComposer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "FrameLogic.h"

namespace framebrowser {

namespace {

// The empty area of a side without a picture, and its text.
const QColor MissingBackground(48, 48, 48);
const QColor MissingText(220, 220, 220);
// The outline of the changed box on the difference picture (the yellow of the Okabe-Ito
// palette, which the analysis strip takes its colours from), bright on the dark picture.
const QColor BoxColor(240, 228, 66);

// One row per mode: its command-line word and its message-line title.
struct TModeName {
  TCompareMode Mode;
  const char* Name;
  const char* Title;
};
constexpr TModeName ModeNames[] = {
    {TCompareMode::SideBySide, "side", "Side by side"},
    {TCompareMode::Wipe, "wipe", "Wipe"},
    {TCompareMode::Difference, "diff", "Difference"},
};

// Falls back to the first row (side by side) only for a value outside the three the table lists.
const TModeName& NameOf(TCompareMode AMode) {
  for (const TModeName& name : ModeNames)
    if (name.Mode == AMode) return name;
  return ModeNames[0];
}

// Difference reads scan lines as QRgb, so every side is brought to RGB32; a picture already in it
// is returned unconverted.
QImage Rgb32(const QImage& APicture) {
  return APicture.format() == QImage::Format_RGB32 ? APicture
                                                   : APicture.convertToFormat(QImage::Format_RGB32);
}

// A side at ASize: its picture, scaled where its size differs, or the empty area with its text.
QImage SideAt(const TCompareSide& ASide, const QSize& ASize) {
  if (!ASide.Picture.isNull()) {
    const QImage picture = Rgb32(ASide.Picture);
    return picture.size() == ASize
               ? picture
               : picture.scaled(ASize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QImage empty(ASize, QImage::Format_RGB32);
  empty.fill(MissingBackground);
  if (ASide.Missing.isEmpty()) return empty;
  QPainter painter(&empty);
  QFont font = painter.font();
  // As large as a tenth of the height, smaller where the text would not fit the width.
  int pixels = std::max(6, ASize.height() / 10);
  font.setPixelSize(pixels);
  // For a 320x240 side the text starts at 24 pixels and shrinks one pixel at a time until it fits
  // 288 pixels of width; at 6 pixels it is drawn even if it is still wider.
  while (pixels > 6 && QFontMetrics(font).horizontalAdvance(ASide.Missing) > ASize.width() * 9 / 10)
    font.setPixelSize(--pixels);
  painter.setFont(font);
  painter.setPen(MissingText);
  painter.drawText(empty.rect(), Qt::AlignCenter, ASide.Missing);
  return empty;
}

// A and B must have the same size and be RGB32, which ComposeCompare ensures through SideAt. Each
// channel's absolute difference goes through AmplifiedDifference: for example, red 100 against 103
// gives 3, which is shown as 56.
QImage Difference(const QImage& A, const QImage& B, const QRect& ABox) {
  QImage result(A.size(), QImage::Format_RGB32);
  for (int y = 0; y < A.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(A.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(B.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < A.width(); ++x)
      out[x] = qRgb(AmplifiedDifference(std::abs(qRed(a[x]) - qRed(b[x]))),
                    AmplifiedDifference(std::abs(qGreen(a[x]) - qGreen(b[x]))),
                    AmplifiedDifference(std::abs(qBlue(a[x]) - qBlue(b[x]))));
  }
  if (!ABox.isEmpty()) {
    // Around the box, not on it: the outline covers none of the pixels that differ.
    QPainter painter(&result);
    painter.setPen(QPen(BoxColor, 1));
    // A 1-pixel pen draws a rectangle one pixel past its right and bottom edges, so a 5x5 box at
    // (10,10) gets its lines on columns and rows 9 and 15, just outside the box; lines beyond the
    // picture are clipped.
    painter.drawRect(ABox.adjusted(-1, -1, 0, 0));
  }
  return result;
}

// TRect's Right and Bottom lie one past the last pixel, so they subtract straight into the width
// and height.
QRect ToQRect(const kiv::TRect& ARect) {
  return QRect(ARect.Left, ARect.Top, ARect.Right - ARect.Left, ARect.Bottom - ARect.Top);
}

// Turns the area into the Left, Top, Right, Bottom form FitRect takes, and its answer back into a
// QRect.
QRect Fitted(const QSize& AShape, const QRect& AInto) {
  return ToQRect(FitRect(
      {0, 0, AShape.width(), AShape.height()},
      {AInto.left(), AInto.top(), AInto.left() + AInto.width(), AInto.top() + AInto.height()}));
}

}  // namespace

// From a side shown alone, only Shown changes, so the mode held meanwhile comes back; from both
// shown, the modes cycle side by side, wipe, difference, and back.
TCompareView WithNextMode(TCompareView AView) {
  if (AView.Shown != TCompareShown::Both) {
    AView.Shown = TCompareShown::Both;
    return AView;
  }
  switch (AView.Mode) {
    case TCompareMode::SideBySide:
      AView.Mode = TCompareMode::Wipe;
      break;
    case TCompareMode::Wipe:
      AView.Mode = TCompareMode::Difference;
      break;
    case TCompareMode::Difference:
      AView.Mode = TCompareMode::SideBySide;
      break;
  }
  return AView;
}

TCompareView WithOtherSideAlone(TCompareView AView) {
  // Both and BOnly both lead to AOnly, so the first T always shows A; Mode is kept.
  AView.Shown = AView.Shown == TCompareShown::AOnly ? TCompareShown::BOnly : TCompareShown::AOnly;
  return AView;
}

std::string CompareModeName(TCompareMode AMode) { return NameOf(AMode).Name; }

// An exact, case-sensitive match of a table word; any other text, the empty one included, gives no
// mode.
std::optional<TCompareMode> CompareModeNamed(const std::string& AName) {
  for (const TModeName& name : ModeNames)
    if (AName == name.Name) return name.Mode;
  return std::nullopt;
}

QString CompareViewTitle(const TCompareView& AView) {
  switch (AView.Shown) {
    case TCompareShown::AOnly:
      return "A alone";
    case TCompareShown::BOnly:
      return "B alone";
    case TCompareShown::Both:
      break;
  }
  // Only with both sides shown does the mode name the view.
  return NameOf(AView.Mode).Title;
}

int AmplifiedDifference(int ADifference) {
  // One level gives 32 + 8 = 40; 27 levels give 248; from 28 on the sum exceeds 255 and is capped.
  // Zero and negative values give black.
  return ADifference <= 0 ? 0 : std::min(255, 32 + 8 * ADifference);
}

int SplitColumn(double ASplit, int AWidth) {
  // For example, a split of 0.5 over 641 columns rounds 320.5 to 321; splits outside 0 to 1 are
  // held to the picture's edges.
  return int(std::clamp<double>(std::lround(ASplit * AWidth), 0, AWidth));
}

QImage ComposeCompare(const TCompareSide& A, const TCompareSide& B, const TCompareView& AView) {
  const QSize size = !A.Picture.isNull() ? A.Picture.size() : B.Picture.size();
  // Neither side has a picture: the null size counts as empty, and so does a picture of zero size.
  if (size.isEmpty()) return {};
  switch (AView.Shown) {
    case TCompareShown::AOnly:
      return SideAt(A, size);
    case TCompareShown::BOnly:
      return SideAt(B, size);
    case TCompareShown::Both:
      break;
  }
  const QImage a = SideAt(A, size), b = SideAt(B, size);
  switch (AView.Mode) {
    case TCompareMode::SideBySide: {
      // Left unfilled because the two halves together cover every pixel.
      QImage result(size.width() * 2, size.height(), QImage::Format_RGB32);
      QPainter painter(&result);
      painter.drawImage(0, 0, a);
      painter.drawImage(size.width(), 0, b);
      return result;
    }
    case TCompareMode::Wipe: {
      QImage result = a.copy();
      // For a width of 640 and a split of 0.25, A keeps columns 0 to 159 and B's columns 160 to
      // 639 are painted over the same place.
      const int split = SplitColumn(AView.Split, size.width());
      QPainter painter(&result);
      painter.drawImage(QPoint(split, 0), b, QRect(split, 0, size.width() - split, size.height()));
      return result;
    }
    case TCompareMode::Difference:
      // A pair missing a side shows that side's empty area and its text instead of a difference.
      if (A.Picture.isNull()) return a;
      if (B.Picture.isNull()) return b;
      return Difference(a, b, AView.Box);
  }
  return {};
}

std::vector<TComposedPart> PlaceComposed(const QSize& AComposed, const TCompareView& AView,
                                         const QSize& AShape, const QSize& AArea) {
  // Any empty size leaves nothing to place.
  if (AComposed.isEmpty() || AShape.isEmpty() || AArea.isEmpty()) return {};
  if (AView.Shown == TCompareShown::Both && AView.Mode == TCompareMode::SideBySide) {
    // The composed side-by-side picture is 2W wide, so it halves exactly; for an odd area width,
    // such as 801, the right half gets the extra column (400 and 401).
    const int half = AComposed.width() / 2, left = AArea.width() / 2;
    return {
        {QRect(0, 0, half, AComposed.height()), Fitted(AShape, QRect(0, 0, left, AArea.height()))},
        {QRect(half, 0, AComposed.width() - half, AComposed.height()),
         Fitted(AShape, QRect(left, 0, AArea.width() - left, AArea.height()))}};
  }
  return {{QRect(QPoint(0, 0), AComposed), Fitted(AShape, QRect(QPoint(0, 0), AArea))}};
}

double SplitAt(double AX, const QRect& ATarget) {
  // A target without width gives the middle, 0.5.
  if (ATarget.width() <= 0) return 0.5;
  // A target at left 100 that is 400 wide puts x 200 at a split of 0.25; points beside it are held
  // to 0 or 1.
  return std::clamp((AX - ATarget.left()) / ATarget.width(), 0.0, 1.0);
}

QPointF ComposedPointAt(const QPointF& APoint, const std::vector<TComposedPart>& AParts) {
  if (AParts.empty()) return {};
  for (const TComposedPart& part : AParts) {
    // An empty target is skipped before the division below could divide by zero.
    if (!QRectF(part.Target).contains(APoint) || part.Target.isEmpty()) continue;
    // The mapping is linear per axis: a target of 400x300 at (0,0) showing an 800x600 source maps
    // (100,50) to (200,100).
    const double x = (APoint.x() - part.Target.left()) * part.Source.width() / part.Target.width();
    const double y = (APoint.y() - part.Target.top()) * part.Source.height() / part.Target.height();
    return {part.Source.left() + x, part.Source.top() + y};
  }
  // Reached when the point lies in no part.
  return QRectF(AParts.front().Source).center();
}

}  // namespace framebrowser
