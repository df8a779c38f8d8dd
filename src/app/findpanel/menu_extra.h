// Menu-extra panels: windows that drop down from the status item in the
// desktop's tray. The status item tells where it is (the tray icon's
// rectangle where the tray reports it, else the pointer at its last
// activation) and swaps its icon while a panel is open; these functions
// place, open and close a panel under it.
//
//   if (shouldOpenWindow(statusItem, &panel, true, pressedIcon, settings.fractionOfWidth())) ...
//   closeWindow(statusItem, &panel);       // un-highlight, fade out over 0.1 s
#pragma once

#include <QPixmap>

#include "app/findpanel/panel_geometry.h"
#include "ui/widgets/windows.h"

class QAbstractItemView;
class QScreen;

namespace orvix::app {

// The status item as the panels see it.
class MenuExtraStatusItem {
 public:
  virtual ~MenuExtraStatusItem() = default;
  // Where the status button is: the tray icon's rectangle where the tray
  // reports it, else a zero-size rectangle at the pointer as it was when
  // the item was last activated (system coordinates).
  virtual StatusAnchor statusAnchor() const = 0;
  // Whether the item shows in a tray on some screen.
  virtual bool isOnScreen() const = 0;
  // The highlight: the alternate icon stands in for it while a panel is
  // open or the menu shows.
  virtual void highlightUsingAlternateImage(const QPixmap& image) = 0;
  virtual void unhighlight() = 0;
};

// The base of the panels: a frameless window at level 24 whose subclasses
// say how they close.
class MenuExtraPanel : public ui::BorderlessPanel {
  Q_OBJECT
 public:
  explicit MenuExtraPanel(QWidget* parent = nullptr);
  // The panel's way to close.
  virtual void orderOut() = 0;
  // Told before opening when the status item is on no screen (the panel
  // opens on the main screen), and the screen it opens on.
  virtual void willOpenWindowOnMainScreen(QScreen* /*screen*/) {}
  virtual void willOpenWindowOnScreen(QScreen* /*screen*/) {}
};

// The band at the top of a panel: a gradient of the window colour from a
// little brighter at the top (+0.055) to a little darker at the bottom
// (−0.055), over a one-point separator line along its bottom edge. It
// repaints when the palette (light or dark) changes.
class MenuExtraHeaderView : public QWidget {
  Q_OBJECT
 public:
  explicit MenuExtraHeaderView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
};

// The screen of a point in system coordinates (null: none).
QScreen* screenAtSystemPoint(const QPointF& point);
PlacementScreen placementScreen(const QScreen* screen);

// Moves the window under the status item on that screen.
void alignWindowOnScreen(const MenuExtraStatusItem& item, QWidget* window, double fraction, const QScreen* screen);
// False when there is no window or it is on no screen.
bool alignWindow(const MenuExtraStatusItem& item, QWidget* window, double fraction);
// Prepares a panel that opens: stops its fade, makes it opaque, joins it to
// every workspace, gives the responder the focus and clears the table's
// selection.
void willOpenWindow(QWidget* window, QWidget* firstResponder, QAbstractItemView* table);
// Opens the panel under the item (on the main screen when the item is on
// none), highlights the item and shows the panel in front; activating it
// takes the keyboard focus. False without a window or a screen.
bool shouldOpenWindow(MenuExtraStatusItem& item, MenuExtraPanel* window, bool activate, const QPixmap& alternateImage,
                      double fraction);
// Removes the highlight and fades the window out over 0.1 s.
void closeWindow(MenuExtraStatusItem& item, QWidget* window);

}  // namespace orvix::app
