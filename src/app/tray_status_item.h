// The status item in the desktop's tray: the application's icon. A plain
// click asks for the find panel (toggleRequested); a right-click or a
// Control-click shows the menu and leaves the panel alone. While a panel is
// open, or the menu shows, the icon is swapped for its pressed form (the
// tray has no highlight of its own). Panels are placed under the icon where
// the tray reports its rectangle (XEmbed trays, once the icon is docked),
// else under the pointer as it was at the click. While highlighted the item
// watches its place and says when it moves (statusButtonMoved): the icon
// of a starting application docks a moment after it shows, sometimes after
// a panel opened.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointF>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "app/base/collaborators.h"
#include "app/findpanel/menu_extra.h"
#include "services/defaults.h"

namespace orvix::app {

class TrayStatusItem : public QObject, public StatusItem, public MenuExtraStatusItem {
  Q_OBJECT
 public:
  TrayStatusItem();
  ~TrayStatusItem() override;
  void show() override;
  void remove() override;
  bool isShown() const { return icon_ && icon_->isVisible(); }
  QMenu* menu() const { return menu_.get(); }
  QAction* quitAction() const { return quit_; }

  // The one status item of the process (null before show or after remove).
  static TrayStatusItem* sharedItem();

  // ---- MenuExtraStatusItem ----
  StatusAnchor statusAnchor() const override;
  bool isOnScreen() const override;
  void highlightUsingAlternateImage(const QPixmap& image) override;
  void unhighlight() override;
  bool isHighlighted() const { return highlighted_; }

  // Shows the menu at the pointer (highlighted while it is open); false
  // without an icon or a menu.
  bool popUpStatusItemMenu();
  // A click: Control held shows the menu, otherwise the panel toggles.
  void handleActivation(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers,
                        const QPointF& pointer);

 signals:
  void toggleRequested();
  void statusButtonMoved();

 private:
  // The icon's rectangle in Qt's global coordinates where the tray reports
  // it: an XEmbed icon not yet docked sits at the screen's corner on its
  // own, which is no place in a tray (null then).
  QRect dockedGeometry() const;
  // The frame of the tray window the icon is docked in (null: not docked,
  // or off X11).
  QRect trayFrame() const;
  void checkPlace();

  QTimer placeWatch_;
  QRect watchedPlace_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QAction* quit_ = nullptr;
  QIcon normalIcon_;
  QPointF pointerAtActivation_;  // system coordinates
  bool highlighted_ = false;
  bool menuHighlight_ = false;
};

// When the session has no tray to show the icon in (no StatusNotifier host
// on the session bus and, for a program drawing on X11, no X11 system tray:
// platform/gui/system_tray.h), says once per user how to get a tray on the
// desktop in use (XDG_CURRENT_DESKTOP: GNOME, Xfce, KDE Plasma, or a tray
// program elsewhere) and how to bind a key to the program: as a short
// desktop notification whose action opens the steps in a window, where a
// notification server with actions answers, else in that window directly.
// The window blocks nothing. The defaults remember the notice under
// kNoTrayNoticeShownKey only once it was given: the server took the
// notification, or the window was exposed on the display. Nothing waits
// for the server: its answers come to the event loop.
inline constexpr const char* kNoTrayNoticeShownKey = "NoTrayNoticeShown";
void tellOnceWhenNoTray(services::Defaults& defaults);

}  // namespace orvix::app
