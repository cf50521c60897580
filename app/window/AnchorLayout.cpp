/*
 * Place records each widget's designed rectangle, anchors and sizing. Apply works every geometry
 * out again from those designed rectangles and from how far the client area differs from the
 * designed size, so repeated resizes do not pile up.
 */
#include "AnchorLayout.h"

#include <algorithm>

namespace framebrowser {

void TAnchorLayout::Place(QWidget* AWidget, int ALeft, int ATop, int AWidth, int AHeight,
                          int AAnchors, TSizing ASizing) {
  AWidget->setGeometry(ALeft, ATop, AWidth, AHeight);
  FWidgets.push_back({AWidget, QRect(ALeft, ATop, AWidth, AHeight), AAnchors, ASizing});
}

void TAnchorLayout::Apply(int ADx, int ADy) const {
  // Anchored to both edges of a direction, a widget stretches; to the far one alone, it moves.
  auto follow = [](int& AStart, int& ALength, int ADelta, bool AStartEdge, bool AEndEdge) {
    // The length does not go below 0: a 300 wide stretching widget in a window 400 narrower than
    // designed gets 0.
    if (AStartEdge && AEndEdge)
      ALength = std::max(0, ALength + ADelta);
    else if (AEndEdge)
      AStart += ADelta;
  };
  for (const TAnchored& item : FWidgets) {
    const QRect& r = item.Design;
    int left = r.left(), top = r.top(), w = r.width(), h = r.height();
    follow(left, w, ADx, item.Anchors & akLeft, item.Anchors & akRight);
    follow(top, h, ADy, item.Anchors & akTop, item.Anchors & akBottom);
    if (item.Sizing == KeepSize)
      item.Widget->move(left, top);
    else
      item.Widget->setGeometry(left, top, w, h);
  }
}

}  // namespace framebrowser
