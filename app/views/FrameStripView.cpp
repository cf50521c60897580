/*
 * Draws the analysis strip from a frame table. SetTable keeps the rows for tooltips and builds
 * FSummary, whose Range summaries feed one bar per span of pictures that StripBars lays across the
 * width. FWindow, the pictures in view, changes only through SetTable, SetCurrent, Zoom and Clear,
 * each passing it through KeepInView so that the current picture stays visible. Clicks and
 * tooltips map a point back to a picture via PictureForColumn, and wheel input is summed into
 * whole notches before zooming.
 */
#include "FrameStripView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

namespace framebrowser {

namespace {

// Rows of the strip from the top: the anomaly marks, the bars, a gap, the key marks.
constexpr int MarkRowHeight = 5;
constexpr int KeyRowHeight = 3;
constexpr int RowGap = 1;
// Bars at least this wide are drawn a column narrower, so that neighbours stay apart.
constexpr int SeparatedBarWidth = 4;
// The current picture's column is at least this wide, so that it shows at any zoom.
constexpr int CurrentMinWidth = 3;
// One notch of a wheel, in eighths of a degree.
constexpr int WheelNotch = 120;

// Indexed by int(bar.Kind): each kind's value picks its entry, unknown first.
const QColor KindColours[] = {
    QColor(0x99, 0x99, 0x99),  // unknown: grey
    QColor(0x00, 0x72, 0xB2),  // I: blue
    QColor(0x00, 0x9E, 0x73),  // P: bluish green
    QColor(0xE6, 0x9F, 0x00),  // B: orange
};
const QColor AnomalyColour(0xD5, 0x5E, 0x00);  // vermilion
const QColor KeyColour(Qt::black);

const char* const Legend =
    "Bars: packet size; I blue, P green, B orange, other grey. Black tick below: key frame. "
    "Vermilion mark above: anomaly. Wheel: zoom. Click: go to the picture.";

}  // namespace

TFrameStripView::TFrameStripView(QWidget* AParent) : QWidget(AParent) {
  // Draw fills the whole widget with the Base colour first, so Qt need not erase behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Takes clicks and the wheel but never keyboard focus.
  setFocusPolicy(Qt::NoFocus);
}

void TFrameStripView::SetTable(kiv::TFrameTable ATable) {
  // The old count is read before the summary is replaced, so GrownStrip can compare the old strip
  // size with the new one.
  const int64_t previous = FSummary.Count();
  FTable = std::move(ATable);
  FSummary = TStripSummary(FTable.Rows);
  FWindow = KeepInView(GrownStrip(FWindow, previous, FSummary.Count()), FSummary.Count(), FCurrent);
  update();
}

void TFrameStripView::Clear() {
  FTable = kiv::TFrameTable();
  FSummary = TStripSummary();
  FWindow = {};
  // -1: nothing is highlighted.
  FCurrent = -1;
  update();
}

void TFrameStripView::SetCurrent(int64_t ANumber) {
  FCurrent = ANumber;
  FWindow = KeepInView(FWindow, FSummary.Count(), ANumber);
  update();
}

void TFrameStripView::Zoom(int ASteps) {
  // Without a current picture, the middle of the window: First 100, Count 50 gives 125.
  const int64_t anchor = FCurrent >= 0 ? FCurrent : FWindow.First + FWindow.Count / 2;
  FWindow =
      KeepInView(ZoomStrip(FWindow, FSummary.Count(), anchor, ASteps), FSummary.Count(), FCurrent);
  update();
}

void TFrameStripView::Draw(QPainter& APainter) const {
  const int width = this->width(), height = this->height();
  APainter.fillRect(0, 0, width, height, palette().color(QPalette::Base));
  // An empty window or a zero width leaves only the background.
  if (FWindow.Count <= 0 || width <= 0) return;
  const int barTop = MarkRowHeight + RowGap;
  // E.g. height 30: bars from row 6 up to row 26, room 20.
  const int barBottom = height - KeyRowHeight - RowGap;  // one past the bars' lowest row
  const int barRoom = barBottom - barTop;
  if (barRoom <= 0) return;

  // The highlight is drawn before the bars, so they paint over it; a zero width means no column to
  // highlight.
  if (const TBarSpan current = BarOfPicture(FWindow, width, FCurrent); current.Width > 0) {
    // A one-column picture gets extra 2 and starts one column to the left, centring a three-column
    // highlight.
    const int extra = std::max(0, CurrentMinWidth - current.Width);
    QColor highlight = palette().color(QPalette::Highlight);
    highlight.setAlpha(80);
    APainter.fillRect(current.X - extra / 2, 0, current.Width + extra, height, highlight);
  }

  // The summary of the whole window gives the size BarHeight scales every bar against.
  const int32_t maxSize = FSummary.Range(FWindow.First, FWindow.First + FWindow.Count - 1).Size;
  for (const TBarSpan& span : StripBars(FWindow, width)) {
    // A span may cover several pictures when pictures outnumber columns; their summary makes one
    // bar.
    const TBarSummary bar = FSummary.Range(span.First, span.Last);
    // A 6-column span is drawn 5 wide, leaving a one-column gap; narrower spans touch.
    const int barWidth = span.Width >= SeparatedBarWidth ? span.Width - 1 : span.Width;
    if (const int h = BarHeight(bar.Size, maxSize, barRoom); h > 0)
      APainter.fillRect(span.X, barBottom - h, barWidth, h, KindColours[int(bar.Kind)]);
    if (bar.Key)
      APainter.fillRect(span.X, height - KeyRowHeight, barWidth, KeyRowHeight, KeyColour);
    if (bar.Anomalies != kiv::faNone) {
      // Anomaly marks widen like the highlight, so a one-column mark still shows.
      const int extra = std::max(0, CurrentMinWidth - barWidth);
      APainter.fillRect(span.X - extra / 2, 0, barWidth + extra, MarkRowHeight, AnomalyColour);
    }
  }
}

int64_t TFrameStripView::PictureAt(QPoint APoint) const {
  // Points above or below the widget hit no picture; the column decides the rest.
  if (APoint.y() < 0 || APoint.y() >= height()) return -1;
  return PictureForColumn(FSummary, FWindow, width(), APoint.x());
}

QString TFrameStripView::ToolTipAt(QPoint APoint) const {
  const int64_t number = PictureAt(APoint);
  // Numbers with no table row get the legend alone.
  if (number < 0 || number >= int64_t(FTable.Rows.size())) return QString(Legend);
  return QString::fromStdString(StripToolTip(FTable.Rows[size_t(number)], FTable.TimeBase)) + "\n" +
         Legend;
}

bool TFrameStripView::event(QEvent* AEvent) {
  // The text is built for the pointer's own position; returning true keeps QWidget from handling
  // the event again.
  if (AEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(AEvent);
    QToolTip::showText(help->globalPos(), ToolTipAt(help->pos()), this);
    return true;
  }
  return QWidget::event(AEvent);
}

void TFrameStripView::paintEvent(QPaintEvent* /*AEvent*/) {
  QPainter painter(this);
  Draw(painter);
}

void TFrameStripView::wheelEvent(QWheelEvent* AEvent) {
  // Fine-grained wheels and touch pads send parts of a notch; they add up.
  FWheelRemainder += AEvent->angleDelta().y();
  // E.g. 60 then 60 make 120: one step, remainder 0. -200 gives -1 step (division truncates
  // towards zero) and keeps -80.
  const int steps = FWheelRemainder / WheelNotch;
  FWheelRemainder -= steps * WheelNotch;
  if (steps != 0) Zoom(steps);
  AEvent->accept();
}

void TFrameStripView::mousePressEvent(QMouseEvent* AEvent) {
  // Other buttons go to the base class.
  if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
  const int64_t number = PictureAt(AEvent->position().toPoint());
  if (number >= 0) emit PictureClicked(number);
  AEvent->accept();
}

}  // namespace framebrowser
