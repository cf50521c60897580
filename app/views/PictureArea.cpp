/*
 * TPictureArea paints the image held in FSurface and a focus frame, and turns left-button presses,
 * moves and releases into either a Clicked or a Dragged signal, with FPressedAt and FDragging
 * carrying state between them. NewSurface only allocates the surface at the widget's size and
 * device pixel ratio; paintEvent shows whatever it holds. TTrackBar is a horizontal slider given
 * TThumbStyle, which hides the thumb while disabled and makes left clicks jump to the clicked
 * point.
 */
#include "PictureArea.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>

namespace framebrowser {

namespace {

// Draws a slider without its thumb while the slider is disabled; a click on its track moves
// the slider to the clicked point rather than by one page.
class TThumbStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    // Left clicks on the track set the value at the click point.
    if (AHint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }

  void drawComplexControl(ComplexControl AControl, const QStyleOptionComplex* AOption,
                          QPainter* APainter, const QWidget* AWidget) const override {
    if (AControl == CC_Slider && !(AOption->state & State_Enabled)) {
      if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(AOption)) {
        QStyleOptionSlider withoutThumb(*slider);
        // Only the handle is removed; groove and ticks are drawn as usual.
        withoutThumb.subControls &= ~SC_SliderHandle;
        QProxyStyle::drawComplexControl(AControl, &withoutThumb, APainter, AWidget);
        return;
      }
    }
    QProxyStyle::drawComplexControl(AControl, AOption, APainter, AWidget);
  }
};

}  // namespace

TPictureArea::TPictureArea(QWidget* AParent) : QWidget(AParent) { setFocusPolicy(Qt::StrongFocus); }

void TPictureArea::NewSurface() {
  const qreal ratio = devicePixelRatioF();
  // E.g. 400 x 300 at ratio 1.5 gives a 600 x 450 image; with the ratio set, drawImage covers 400
  // x 300 units.
  FSurface = QImage(size() * ratio, QImage::Format_RGB32);
  FSurface.setDevicePixelRatio(ratio);
}

void TPictureArea::paintEvent(QPaintEvent* /*AEvent*/) {
  QPainter painter(this);
  painter.drawImage(0, 0, FSurface);
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The style's focus rectangle, then a 2-pixel highlight border over it, both inset by one.
    option.rect = rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
  }
}

void TPictureArea::focusInEvent(QFocusEvent* AEvent) {
  QWidget::focusInEvent(AEvent);
  // Repaints to add or remove the focus frame.
  update();
}

void TPictureArea::focusOutEvent(QFocusEvent* AEvent) {
  QWidget::focusOutEvent(AEvent);
  update();
}

void TPictureArea::mousePressEvent(QMouseEvent* AEvent) {
  QWidget::mousePressEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton) return;
  FPressedAt = AEvent->position();
  // Each new press starts out as a click.
  FDragging = false;
}

void TPictureArea::mouseMoveEvent(QMouseEvent* AEvent) {
  QWidget::mouseMoveEvent(AEvent);
  if (!(AEvent->buttons() & Qt::LeftButton)) return;
  // A hand's tremor during a click is no drag.
  if (!FDragging &&
      (AEvent->position() - FPressedAt).manhattanLength() < QApplication::startDragDistance())
    return;
  // Once dragging, every move emits, even back within the start distance.
  FDragging = true;
  emit Dragged(AEvent->position());
}

void TPictureArea::mouseReleaseEvent(QMouseEvent* AEvent) {
  QWidget::mouseReleaseEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton) return;
  // Read before the reset; a release outside the widget is no click.
  const bool dragged = FDragging;
  FDragging = false;
  if (!dragged && rect().contains(AEvent->position().toPoint())) emit Clicked(AEvent->position());
}

TTrackBar::TTrackBar(QWidget* AParent) : QSlider(Qt::Horizontal, AParent) {
  // setStyle does not take ownership, so the slider is made its parent to delete it.
  auto* style = new TThumbStyle;
  style->setParent(this);
  setStyle(style);
}

}  // namespace framebrowser
