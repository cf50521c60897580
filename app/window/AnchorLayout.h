// Widgets placed at fixed places of a designed client area that keep their distance to the
// edges they are anchored to when the window is resized.
#pragma once

#include <QRect>
#include <QWidget>
#include <vector>

namespace framebrowser {

// Edges of the client area a widget keeps its distance to.
enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class TAnchorLayout {
 public:
  enum TSizing { Stretch, KeepSize };

  // Puts AWidget at its designed place and remembers how it follows the edges; a widget that
  // keeps its size only moves.
  void Place(QWidget* AWidget, int ALeft, int ATop, int AWidth, int AHeight,
             int AAnchors = akLeft | akTop, TSizing ASizing = Stretch);
  // Lays every widget out for a client area ADx wider and ADy higher than designed.
  void Apply(int ADx, int ADy) const;

 private:
  struct TAnchored {
    QWidget* Widget;
    QRect Design;  // geometry in the designed client area
    int Anchors;
    TSizing Sizing;
  };
  std::vector<TAnchored> FWidgets;
};

}  // namespace framebrowser
