/*
 * The free functions do the zoom arithmetic: zoom steps, where the picture is drawn, the pixel
 * under a point, scroll positions and the fitted zoom. TZoomView combines them with its scroll
 * bars. Its scale is the zoom, times the aspect across, divided by the device pixel ratio, and its
 * origin comes from the scroll bar values. A change of zoom or aspect takes the old origin and
 * scale, changes the field, then lets Rescale find the scroll that keeps an anchor point in place.
 * A press, moves and a release decide between panning and a click. TActualSizeView wraps one
 * TZoomView in a dialog and rebuilds its title from the view's signals.
 */
#include "ZoomView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "KivStrings.h"

namespace framebrowser {

namespace {

// The steps are sorted upwards, and ZoomIn and ZoomOut rely on that order. A zoom that is not a
// step, such as a fitted one, moves to the neighbouring step.
constexpr double ZoomSteps[] = {1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1,  1.5, 2,
                                3,       4,       6,       8,       12,      16, 24,  32};
// Steps closer than this count as the same zoom.
constexpr double SameZoom = 1e-9;
// A zoomed length this close above a whole number of pixels is that number: a fitted zoom
// may come out a rounding error too large.
constexpr double SameLength = 1e-6;
// Pointer travel (pixels) that turns a press into a drag.
constexpr double DragDistance = 4;

}  // namespace

// Returns the first step more than SameZoom above AZoom: 1.5 gives 2, and a fitted 1.7 also gives
// 2. Above the last step a larger AZoom is kept; otherwise the result is 32.
double ZoomIn(double AZoom) {
  for (double step : ZoomSteps)
    if (step > AZoom + SameZoom) return step;
  return std::max(AZoom, ZoomSteps[std::size(ZoomSteps) - 1]);
}

// Walks the steps from the top for the first one more than SameZoom below AZoom: 1 gives 2/3. At
// the bottom a smaller AZoom is kept; otherwise the result is 1/8.
double ZoomOut(double AZoom) {
  for (auto it = std::rbegin(ZoomSteps); it != std::rend(ZoomSteps); ++it)
    if (*it < AZoom - SameZoom) return *it;
  return std::min(AZoom, ZoomSteps[0]);
}

// Rounded to a whole percent, so 1/3 gives "33%" and 1.5 gives "150%".
std::string ZoomText(double AZoom) { return kiv::Format("%.0f%%", AZoom * 100); }

// The 1x1 floor keeps some client area even for an empty picture.
QSize BoundedViewSize(QSize APicture, QSize AAvailable) {
  return APicture.boundedTo(AAvailable).expandedTo(QSize(1, 1));
}

// On an axis where the scaled picture is shorter than the viewport it is centred and floored; the
// scroll value is then ignored. Example: a 100 pixel picture at scale 1.5 in a 400 unit view is
// 150 long, so its origin is 125. A longer picture sits at minus the scroll value, so a scroll of
// 30 puts its edge at -30.
QPointF PictureOrigin(QSize APicture, QSizeF AScale, QSize AViewport, QPoint AScroll) {
  auto axis = [](int APictureLength, double AScale, int AViewLength, int AScrollAt) {
    const double length = APictureLength * AScale;
    return length < AViewLength ? std::floor((AViewLength - length) / 2) : -double(AScrollAt);
  };
  return {axis(APicture.width(), AScale.width(), AViewport.width(), AScroll.x()),
          axis(APicture.height(), AScale.height(), AViewport.height(), AScroll.y())};
}

// Divides the offset from the origin by the scale and floors it, so a point 7.9 units right of the
// origin at scale 2 is pixel 3. A scale that is not positive, or a point off the picture, gives
// (-1, -1).
QPoint PixelAt(QPointF APoint, QPointF AOrigin, QSizeF AScale, QSize APicture) {
  if (AScale.width() <= 0 || AScale.height() <= 0) return {-1, -1};
  const double x = std::floor((APoint.x() - AOrigin.x()) / AScale.width());
  const double y = std::floor((APoint.y() - AOrigin.y()) / AScale.height());
  if (x < 0 || y < 0 || x >= APicture.width() || y >= APicture.height()) return {-1, -1};
  return {int(x), int(y)};
}

QPoint ScrollKeeping(QPointF AAnchor, QPointF AOrigin, QSizeF AFrom, QSizeF ATo) {
  // The picture point under the anchor, in picture pixels, is to stay under the anchor.
  const QPointF point((AAnchor.x() - AOrigin.x()) / AFrom.width(),
                      (AAnchor.y() - AOrigin.y()) / AFrom.height());
  // The new origin is minus the scroll, so a scroll of point times ATo minus the anchor draws that
  // point at the anchor again. Example: anchor 100, origin -50, scale 2 to 4: the point is 75, and
  // the scroll is 75 * 4 - 100 = 200. The value is not clamped here; the scroll bar clamps it when
  // it is set.
  const QPointF scroll(point.x() * ATo.width() - AAnchor.x(),
                       point.y() * ATo.height() - AAnchor.y());
  // Rounded to whole units because scroll bar values are integers.
  return {int(std::lround(scroll.x())), int(std::lround(scroll.y()))};
}

// The point's scaled position minus half the viewport. Example: x 50 at scale 2 in a 300 wide view
// gives 100 - 150 = -50, which the scroll bar clamps to 0.
QPoint ScrollCentring(QPointF APoint, QSizeF AScale, QSize AViewport) {
  return {int(std::lround(APoint.x() * AScale.width() - AViewport.width() / 2.0)),
          int(std::lround(APoint.y() * AScale.height() - AViewport.height() / 2.0))};
}

// Takes the smaller of the two axis ratios, so both axes fit. The viewport is multiplied by the
// device ratio because the zoom counts device pixels. Example: a 1920x1080 picture, aspect 1, a
// 960x600 viewport at ratio 2 gives min(1920/1920, 1200/1080) = 1. An empty picture or viewport,
// or an aspect that is not positive, gives 1.
double FitZoom(QSize APicture, double AAspect, QSize AViewport, double ADeviceRatio) {
  if (APicture.isEmpty() || AAspect <= 0 || AViewport.isEmpty()) return 1.0;
  return std::min(AViewport.width() * ADeviceRatio / (APicture.width() * AAspect),
                  AViewport.height() * ADeviceRatio / APicture.height());
}

// Returns empty for a missing or non-positive part and for equal parts. Callers read the empty
// text as square pixels.
std::string SampleAspectText(int ANum, int ADen) {
  if (ANum <= 0 || ADen <= 0 || ANum == ADen) return {};
  return kiv::Format("SAR %d:%d", ANum, ADen);
}

// Shows red, green and blue only; the colour's alpha is left out.
std::string PixelText(QPoint APixel, QRgb AColor) {
  return kiv::Format("(%d, %d) RGB %d %d %d", APixel.x(), APixel.y(), qRed(AColor), qGreen(AColor),
                     qBlue(AColor));
}

// Mouse tracking sends moves without a pressed button to mouseMoveEvent, so the pixel under the
// pointer is followed. StrongFocus lets the zoom keys reach keyPressEvent after a tab or a click.
TZoomView::TZoomView(QWidget* AParent) : QAbstractScrollArea(AParent) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

// UpdateScrollBars sets the ranges for the new size and may clamp the old scroll. Over the view,
// the pixel under a still pointer is read again, since the same spot may now show another pixel or
// none.
void TZoomView::SetImage(const QImage& AImage) {
  FImage = AImage;
  UpdateScrollBars();
  viewport()->update();
  if (viewport()->underMouse()) TrackPixel(viewport()->mapFromGlobal(QCursor::pos()));
}

// Example: zoom 2, aspect 1.5 and ratio 2 give 1.5 across and 1 down.
QSizeF TZoomView::Scale() const {
  const double ratio = devicePixelRatioF();
  return {FZoom * Aspect() / ratio, FZoom / ratio};
}

// Combines the current bar values with the current scale. Callers that change the scale therefore
// read it before the change.
QPointF TZoomView::Origin() const {
  return PictureOrigin(FImage.size(), Scale(), viewport()->size(),
                       {horizontalScrollBar()->value(), verticalScrollBar()->value()});
}

// Zooms that are not positive, or within SameZoom of the current one, return early, so no
// ZoomChanged is sent. The origin and scale are taken before FZoom changes, because Rescale needs
// the old layout to find the point under the anchor.
void TZoomView::SetZoom(double AZoom, QPointF AAnchor) {
  if (AZoom <= 0 || std::abs(AZoom - FZoom) < SameZoom) return;
  const QPointF origin = Origin();
  const QSizeF from = Scale();
  FZoom = AZoom;
  Rescale(origin, from, AAnchor);
}

// A ratio that is not positive counts as square pixels. With FDisplayAspect off the scale does not
// change, but Rescale still runs and sends ZoomChanged.
void TZoomView::SetSampleAspect(double ASampleAspect) {
  const double aspect = ASampleAspect > 0 ? ASampleAspect : 1.0;
  if (std::abs(aspect - FSampleAspect) < SameZoom) return;
  const QPointF origin = Origin();
  const QSizeF from = Scale();
  FSampleAspect = aspect;
  Rescale(origin, from, QRectF(viewport()->rect()).center());
}

// Keeps the middle of the view in place. ZoomChanged also tells the dialog to reword its caption's
// aspect words.
void TZoomView::SetDisplayAspect(bool ADisplay) {
  if (ADisplay == FDisplayAspect) return;
  const QPointF origin = Origin();
  const QSizeF from = Scale();
  FDisplayAspect = ADisplay;
  Rescale(origin, from, QRectF(viewport()->rect()).center());
}

// The target scroll is computed first. The ranges are then renewed before the values are set,
// since setValue clamps to the range and a value set against the old range could be cut short.
// Finally the pixel under the pointer is tracked again.
void TZoomView::Rescale(QPointF AOrigin, QSizeF AFrom, QPointF AAnchor) {
  const QPoint scroll = ScrollKeeping(AAnchor, AOrigin, AFrom, Scale());
  UpdateScrollBars();
  horizontalScrollBar()->setValue(scroll.x());
  verticalScrollBar()->setValue(scroll.y());
  viewport()->update();
  emit ZoomChanged(FZoom);
  TrackPixel(viewport()->mapFromGlobal(QCursor::pos()));
}

// Fits maximumViewportSize, the room without scroll bars, because UpdateScrollBars turns the bars
// off when the whole picture fits.
void TZoomView::Fit() {
  SetZoom(FitZoom(FImage.size(), Aspect(), maximumViewportSize(), devicePixelRatioF()));
}

// The ranges are renewed first so that the centring scroll is clamped against the current scale.
void TZoomView::CentreOn(QPointF APoint) {
  UpdateScrollBars();
  const QPoint scroll = ScrollCentring(APoint, Scale(), viewport()->size());
  horizontalScrollBar()->setValue(scroll.x());
  verticalScrollBar()->setValue(scroll.y());
  viewport()->update();
}

// The zoomed size in viewport units, rounded up after taking off SameLength: 100 pixels at scale
// 1.0000000001 stays 100 rather than 101.
void TZoomView::UpdateScrollBars() {
  const QSizeF scale = Scale();
  const QSize zoomed(int(std::ceil(FImage.width() * scale.width() - SameLength)),
                     int(std::ceil(FImage.height() * scale.height() - SameLength)));
  // Without scroll bars where the whole picture fits: a bar on one side would take room from
  // the other and call for a second bar that nothing needs.
  const Qt::ScrollBarPolicy policy = zoomed.width() <= maximumViewportSize().width() &&
                                             zoomed.height() <= maximumViewportSize().height()
                                         ? Qt::ScrollBarAlwaysOff
                                         : Qt::ScrollBarAsNeeded;
  if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  const QSize view = viewport()->size();
  // The range is zero on an axis where the picture fits, so it is centred rather than scrolled.
  // Example: 1200 zoomed units in an 800 unit view scroll from 0 to 400, and one page is the view.
  horizontalScrollBar()->setRange(0, std::max(0, zoomed.width() - view.width()));
  verticalScrollBar()->setRange(0, std::max(0, zoomed.height() - view.height()));
  horizontalScrollBar()->setPageStep(view.width());
  verticalScrollBar()->setPageStep(view.height());
  // An arrow step moves eight picture pixels at the current scale, and at least one unit.
  horizontalScrollBar()->setSingleStep(std::max(1, int(scale.width() * 8)));
  verticalScrollBar()->setSingleStep(std::max(1, int(scale.height() * 8)));
}

void TZoomView::paintEvent(QPaintEvent* /*AEvent*/) {
  QPainter painter(viewport());
  // The window colour fills the whole viewport first, so the margins around a centred picture are
  // plain.
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
  if (FImage.isNull()) return;
  const QPointF origin = Origin();
  const QSizeF scale = Scale();
  // Only the pixels in view are scaled: at a large zoom the whole picture would be huge.
  const QRectF visible = QRectF(viewport()->rect()).translated(-origin);
  // The viewport, shifted into picture-relative units, is divided by the scale, widened to whole
  // pixels and cut to the picture. Example: origin -300, scale 4 and a 400 wide view give x from
  // 300 to 700, which is picture pixels 75 to 175.
  const QRect source =
      QRectF(QPointF(visible.left() / scale.width(), visible.top() / scale.height()),
             QPointF(visible.right() / scale.width(), visible.bottom() / scale.height()))
          .toAlignedRect()
          .intersected(FImage.rect());
  // The picture may be scrolled wholly out of view.
  if (source.isEmpty()) return;
  // The target starts at the aligned source pixel's own scaled corner, so the partly visible edge
  // pixels line up with the rest of the layout.
  const QRectF target(
      origin + QPointF(source.left() * scale.width(), source.top() * scale.height()),
      QSizeF(source.width() * scale.width(), source.height() * scale.height()));
  // Below 100 % and when widened to the display aspect a smooth scaling; otherwise every
  // picture pixel stays a sharp square of device pixels.
  painter.setRenderHint(QPainter::SmoothPixmapTransform,
                        FZoom < 1.0 || std::abs(Aspect() - 1.0) > SameZoom);
  painter.drawImage(target, FImage, source);
}

// After the base class has handled the resize, the ranges and page steps follow the new viewport
// size.
void TZoomView::resizeEvent(QResizeEvent* AEvent) {
  QAbstractScrollArea::resizeEvent(AEvent);
  UpdateScrollBars();
}

// Without Ctrl the wheel scrolls as usual. With Ctrl a notch of either size moves one zoom step,
// anchored at the pointer. A purely sideways wheel turn is accepted and changes nothing.
void TZoomView::wheelEvent(QWheelEvent* AEvent) {
  if (!(AEvent->modifiers() & Qt::ControlModifier)) {
    QAbstractScrollArea::wheelEvent(AEvent);
    return;
  }
  const int delta = AEvent->angleDelta().y();
  if (delta != 0) SetZoom(delta > 0 ? ZoomIn(FZoom) : ZoomOut(FZoom), AEvent->position());
  AEvent->accept();
}

// The handled keys are accepted; other keys reach the base class. Key_Equal also zooms in, so the
// key that carries + needs no Shift.
void TZoomView::keyPressEvent(QKeyEvent* AEvent) {
  switch (AEvent->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      SetZoom(ZoomIn(FZoom));
      break;
    case Qt::Key_Minus:
      SetZoom(ZoomOut(FZoom));
      break;
    case Qt::Key_1:
      SetZoom(1.0);
      break;
    case Qt::Key_F:
      Fit();
      break;
    case Qt::Key_A:
      SetDisplayAspect(!FDisplayAspect);
      break;
    default:
      QAbstractScrollArea::keyPressEvent(AEvent);
      return;
  }
  AEvent->accept();
}

// Other buttons go to the base class. The press only records where it was and the scroll at that
// moment; the move and release handlers decide between a drag and a click.
void TZoomView::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(AEvent);
  FPressed = true;
  FDragged = false;
  FPressAt = AEvent->position();
  FScrollAtPress = {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

// Once the pointer has gone more than DragDistance (Manhattan length) from the press, the drag
// latches and keeps panning even back inside that distance. The scroll is the one at the press
// minus the travel, so moving right by 10 shows what lay 10 units to the left.
void TZoomView::mouseMoveEvent(QMouseEvent* AEvent) {
  if (FPressed) {
    const QPointF moved = AEvent->position() - FPressAt;
    if (FDragged || moved.manhattanLength() > DragDistance) {
      FDragged = true;
      horizontalScrollBar()->setValue(FScrollAtPress.x() - int(std::lround(moved.x())));
      verticalScrollBar()->setValue(FScrollAtPress.y() - int(std::lround(moved.y())));
    }
  }
  TrackPixel(AEvent->position());
}

// A release with no recorded press goes to the base class. Clicked is sent for a release without a
// drag inside the viewport, so sliding off the view before letting go sends nothing.
void TZoomView::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton || !FPressed)
    return QAbstractScrollArea::mouseReleaseEvent(AEvent);
  FPressed = false;
  if (!FDragged && viewport()->rect().contains(AEvent->position().toPoint())) emit Clicked();
}

bool TZoomView::viewportEvent(QEvent* AEvent) {
  // A Leave event arrives at the viewport, not at the scroll area. The far-off point makes PixelAt
  // return (-1, -1), which clears the tracked pixel.
  if (AEvent->type() == QEvent::Leave) TrackPixel({-1e9, -1e9});
  return QAbstractScrollArea::viewportEvent(AEvent);
}

// PixelChanged is sent only when the pixel differs, so moves within one picture pixel send
// nothing.
void TZoomView::TrackPixel(QPointF APoint) {
  const QPoint pixel = PixelAt(APoint, Origin(), Scale(), FImage.size());
  if (pixel == FPixel) return;
  FPixel = pixel;
  emit PixelChanged(pixel);
}

// ---- the actual-size view

TActualSizeView::TActualSizeView(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  // With a zero size the button cannot be seen, yet as the default it still answers Enter and
  // accepts. NoFocus keeps it from taking the keys meant for the view.
  auto* closer = new QPushButton(this);
  closer->setGeometry(0, 0, 0, 0);
  closer->setDefault(true);
  closer->setFocusPolicy(Qt::NoFocus);
  connect(closer, &QPushButton::clicked, this, &QDialog::accept);
  // A click on the picture accepts and closes the dialog. Zoom and pixel changes rebuild the
  // title; Retitle ignores the signal's argument.
  FZoom = new TZoomView(this);
  connect(FZoom, &TZoomView::Clicked, this, &QDialog::accept);
  connect(FZoom, &TZoomView::ZoomChanged, this, &TActualSizeView::Retitle);
  connect(FZoom, &TZoomView::PixelChanged, this, &TActualSizeView::Retitle);
  FZoom->setFocus();
}

void TActualSizeView::SetPicture(const QImage& AImage, const std::string& APTSText, int ASarNum,
                                 int ASarDen) {
  // The caption has the picture's size and time.
  FCaption = kiv::Format("%dx%d @ %s", AImage.width(), AImage.height(), APTSText.c_str());
  FAspectText = SampleAspectText(ASarNum, ASarDen);
  // The aspect is set before the image, so the scroll bar update in SetImage already uses the new
  // scale. A pair with no text, unknown or square, counts as 1.
  FZoom->SetSampleAspect(FAspectText.empty() ? 1.0 : double(ASarNum) / ASarDen);
  FZoom->SetImage(AImage);
  Retitle();
}

// Rounds the same way as UpdateScrollBars, so a window of this size shows the picture without
// scroll bars. Example: 720x576 at zoom 1, ratio 1 and aspect 64/45 gives 1024x576, then cut down
// to AAvailable.
void TActualSizeView::SizeFor(QSize AAvailable) {
  const QSizeF scale = FZoom->Scale();
  const QSize picture(int(std::ceil(FZoom->Image().width() * scale.width() - SameLength)),
                      int(std::ceil(FZoom->Image().height() * scale.height() - SameLength)));
  const QSize client = BoundedViewSize(picture, AAvailable);
  FZoom->setGeometry(0, 0, client.width(), client.height());
  setFixedSize(client);
}

// Joins the caption, the aspect words when a non-square ratio is known, the zoom, and the pixel
// with its colour when the pointer is on the picture (x is -1 off it).
void TActualSizeView::Retitle() {
  std::string title = FCaption;
  if (!FAspectText.empty())
    title += "  " + FAspectText + (FZoom->DisplayAspect() ? " display aspect" : " storage pixels");
  title += "  " + ZoomText(FZoom->Zoom());
  if (const QPoint pixel = FZoom->Pixel(); pixel.x() >= 0)
    title += "  " + PixelText(pixel, FZoom->Image().pixel(pixel));
  setWindowTitle(QString::fromStdString(title));
}

}  // namespace framebrowser
