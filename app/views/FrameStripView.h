// The analysis strip under the main window's slider: one bar per picture, as high as its
// packet and coloured by its type, key frames and anomalies marked, the current picture
// highlighted. The wheel zooms from the whole file down to a few dozen pictures around the
// current one; a click reports the picture under it, the pointer tells about it.
//
// Colours (Okabe-Ito, told apart by colour-blind eyes too): I blue, P bluish green, B orange,
// other grey; a black tick below a bar marks a key frame, a vermilion mark above it an
// anomaly; the current picture stands on a highlighted column.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "FrameStrip.h"

class QPainter;

namespace framebrowser {

class TFrameStripView : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameStripView(QWidget* AParent);

  // The pictures to show, as far as the index has numbered them; a window on the whole file
  // stays on the whole file, a zoomed one stays where it is.
  void SetTable(kiv::TFrameTable ATable);
  void Clear();
  const kiv::TFrameTable& Table() const { return FTable; }
  int64_t Count() const { return FSummary.Count(); }
  // The picture on show (-1 none): highlighted and kept in view. Only repaints.
  void SetCurrent(int64_t ANumber);
  int64_t Current() const { return FCurrent; }
  TStripWindow Window() const { return FWindow; }
  // Zooms by ASteps notches of the wheel (positive in) around the current picture.
  void Zoom(int ASteps);

  // Draws the strip at the widget's size; the paint event and the benchmark call this.
  void Draw(QPainter& APainter) const;
  // The picture a click at APoint goes to, -1 for none; the tooltip there.
  int64_t PictureAt(QPoint APoint) const;
  QString ToolTipAt(QPoint APoint) const;

 signals:
  void PictureClicked(int64_t ANumber);

 protected:
  bool event(QEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;

 private:
  kiv::TFrameTable FTable;
  TStripSummary FSummary;
  TStripWindow FWindow;
  int64_t FCurrent = -1;
  int FWheelRemainder = 0;  // eighths of a degree short of a whole notch
};

}  // namespace framebrowser
