// The "under construction" bar: a 20-pixel strip across the top of a
// window's content with striped tiles left and right of the centred window
// title. Linux window managers draw the title bar themselves, so the bar
// sits in the window: adding it raises the window's top contents margin by
// its height (the layout moves down), removing it gives the margin back.
//
//   if (addUnderConstructionBar(window)) …;
//   removeUnderConstructionBar(window);
//
// A double click in the bar minimises the window. Main thread only.
#pragma once

#include <QWidget>

namespace orvix::ui {

class UnderConstructionBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 20;
  // The tile image's name, looked up in the widget library's images.
  static constexpr const char* kTileImageName = "Under Construction (Bar)";

  explicit UnderConstructionBar(QWidget* window);

  // What drawing places, for a bar of `width` with a title `titleWidth`
  // wide: the side length (< 1: nothing drawn), full tiles per side and the
  // remainder drawn of one more tile.
  struct Layout {
    int side = 0;
    int tiles = 0;
    int remainder = 0;
  };
  static Layout layoutFor(double width, double titleWidth, double tileWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// False for no window, a frameless window, or one without a close button
// (its window hints leave it out); true when the bar is there afterwards
// (a second call adds no second bar).
bool addUnderConstructionBar(QWidget* window);
// The window's bar, or null.
UnderConstructionBar* underConstructionBar(const QWidget* window);
void removeUnderConstructionBar(QWidget* window);
// Repaints the bar when `needsDisplay`.
void setUnderConstructionBarNeedsDisplay(QWidget* window, bool needsDisplay);

}  // namespace orvix::ui
