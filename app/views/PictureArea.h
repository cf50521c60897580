// The main window's picture area and slider.
#pragma once

#include <QImage>
#include <QSlider>
#include <QWidget>

namespace framebrowser {

// The picture area: shows its drawing surface, a bitmap of its own size, and reports clicks
// with where they were, and drags of the left button with where the pointer is (a drag is no
// click). It takes the focus when clicked and then draws a focus frame, so that
// one sees where the keys go.
class TPictureArea : public QWidget {
  Q_OBJECT
 public:
  explicit TPictureArea(QWidget* AParent);
  QImage& Surface() { return FSurface; }
  const QImage& Surface() const { return FSurface; }
  // A new surface of the area's size, in the screen's own pixels (two per side at 200 %
  // scaling), so that a picture drawn into it stays sharp.
  void NewSurface();

 signals:
  void Clicked(QPointF APosition);
  void Dragged(QPointF APosition);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  QImage FSurface;
  QPointF FPressedAt;
  bool FDragging = false;
};

// A horizontal slider whose thumb is drawn only while it is enabled.
class TTrackBar : public QSlider {
 public:
  explicit TTrackBar(QWidget* AParent);
};

}  // namespace framebrowser
