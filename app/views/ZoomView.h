// The zoomable picture view of the actual-size window: scroll bars when the picture is larger
// than the view, zoom in steps (smooth below 100 %, square pixels above it, for looking at
// single pixels), the picture's storage pixels or its display aspect, and the picture pixel
// under the pointer. The zoom counts the screen's own pixels per picture pixel, so that 100 %
// is one device pixel per picture pixel on a scaled screen too. The arithmetic is free
// functions so that tests can call it without a window.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <string>

namespace framebrowser {

// The zoom factors the view steps through, from 1/8 to 32.
double ZoomIn(double AZoom);   // the next step above AZoom (the largest stays)
double ZoomOut(double AZoom);  // the next step below AZoom (the smallest stays)
// "200%", "33%" (rounded).
std::string ZoomText(double AZoom);

// The client size of the view of a picture: the picture's size, cut down to what is available.
QSize BoundedViewSize(QSize APicture, QSize AAvailable);

// Scales below are viewport units per picture pixel, across and down (they differ for a
// picture shown at its display aspect); the overloads with one number scale both alike.

// Where the picture's top left corner is drawn in a viewport of AViewport at AScale, scrolled
// by AScroll: centred on an axis where the scaled picture is smaller than the viewport.
QPointF PictureOrigin(QSize APicture, QSizeF AScale, QSize AViewport, QPoint AScroll);
inline QPointF PictureOrigin(QSize APicture, double AZoom, QSize AViewport, QPoint AScroll) {
  return PictureOrigin(APicture, QSizeF(AZoom, AZoom), AViewport, AScroll);
}

// The picture pixel under APoint of the viewport, for a picture drawn at AOrigin at AScale;
// (-1, -1) when the point is not on the picture.
QPoint PixelAt(QPointF APoint, QPointF AOrigin, QSizeF AScale, QSize APicture);
inline QPoint PixelAt(QPointF APoint, QPointF AOrigin, double AZoom, QSize APicture) {
  return PixelAt(APoint, AOrigin, QSizeF(AZoom, AZoom), APicture);
}

// The scroll position that keeps the picture point under AAnchor (viewport coordinates) where
// it is when the scale changes from AFrom to ATo.
QPoint ScrollKeeping(QPointF AAnchor, QPointF AOrigin, QSizeF AFrom, QSizeF ATo);
inline QPoint ScrollKeeping(QPointF AAnchor, QPointF AOrigin, double AFrom, double ATo) {
  return ScrollKeeping(AAnchor, AOrigin, QSizeF(AFrom, AFrom), QSizeF(ATo, ATo));
}

// The scroll position that puts picture point APoint (in picture pixels) in the middle of a
// viewport of AViewport at AScale.
QPoint ScrollCentring(QPointF APoint, QSizeF AScale, QSize AViewport);

// The zoom (device pixels per picture pixel) at which the whole picture, widened by AAspect,
// just fits a viewport of AViewport on a screen of ADeviceRatio device pixels per unit.
double FitZoom(QSize APicture, double AAspect, QSize AViewport, double ADeviceRatio);

// "SAR 64:45" of a sample aspect ratio; empty for square or unknown pixels.
std::string SampleAspectText(int ANum, int ADen);

// "(12, 34) RGB 255 0 16" of a pixel and its colour.
std::string PixelText(QPoint APixel, QRgb AColor);

class TZoomView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TZoomView(QWidget* AParent);

  // A new picture; the zoom, the aspect and the scroll position stay as they are.
  void SetImage(const QImage& AImage);
  const QImage& Image() const { return FImage; }
  // Device pixels per picture pixel (down; across it is widened by the aspect).
  double Zoom() const { return FZoom; }
  // The width a picture pixel takes for its height: its sample aspect ratio at the display
  // aspect, 1 with storage pixels.
  double Aspect() const { return FDisplayAspect ? FSampleAspect : 1.0; }
  // The picture's sample aspect ratio (1 for square pixels), and whether it is shown.
  void SetSampleAspect(double ASampleAspect);
  bool DisplayAspect() const { return FDisplayAspect; }
  void SetDisplayAspect(bool ADisplay);
  // Viewport units per picture pixel, across and down.
  QSizeF Scale() const;
  // The zoom at which the whole picture fits the view.
  void Fit();
  // Scrolls so that picture point APoint (picture pixels) lies in the middle of the view.
  void CentreOn(QPointF APoint);
  // The picture pixel under the pointer, (-1, -1) when the pointer is not on the picture.
  QPoint Pixel() const { return FPixel; }
  // Changes the zoom, keeping the picture point under AAnchor (viewport coordinates) in place.
  void SetZoom(double AZoom, QPointF AAnchor);
  void SetZoom(double AZoom) { SetZoom(AZoom, QRectF(viewport()->rect()).center()); }
  // Where the picture is drawn in the viewport now.
  QPointF Origin() const;

 signals:
  // The zoom, the aspect or the pixel under the pointer changed; APixel is (-1, -1) off the
  // picture.
  void ZoomChanged(double AZoom);
  void PixelChanged(QPoint APixel);
  // The picture was clicked (pressed and released without dragging).
  void Clicked();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  bool viewportEvent(QEvent* AEvent) override;

 private:
  void UpdateScrollBars();
  void TrackPixel(QPointF APoint);
  // Takes the scale that FZoom and the aspect give now, from AFrom with the picture drawn at
  // AOrigin, keeping the picture point under AAnchor in place.
  void Rescale(QPointF AOrigin, QSizeF AFrom, QPointF AAnchor);

  QImage FImage;
  double FZoom = 1.0;
  double FSampleAspect = 1.0;
  bool FDisplayAspect = true;
  QPoint FPixel{-1, -1};
  // A press on the picture: where, and the scroll position then; a drag pans.
  bool FPressed = false;
  bool FDragged = false;
  QPointF FPressAt;
  QPoint FScrollAtPress;
};

// The actual-size view: a window of its own beside the main window, not modal, that shows the
// picture the main window hands it and keeps its zoom and scroll position from one picture to
// the next. Enter and Escape close it (it has a default and cancel button of no size), and
// so does a click on the picture. The caption tells the picture's size and time, its sample
// aspect ratio and which aspect is shown, the zoom and the pixel under the pointer.
class TActualSizeView : public QDialog {
  Q_OBJECT
 public:
  explicit TActualSizeView(QWidget* AParent);

  // Shows AImage, taken at APTSText, with pixels ASarNum:ASarDen wide (0:1 when unknown).
  void SetPicture(const QImage& AImage, const std::string& APTSText, int ASarNum, int ASarDen);
  // Sizes the window for the picture at the current zoom, as far as AAvailable holds it.
  void SizeFor(QSize AAvailable);
  TZoomView* Zoom() const { return FZoom; }

 private:
  void Retitle();

  TZoomView* FZoom;
  std::string FCaption;
  std::string FAspectText;
};

}  // namespace framebrowser
