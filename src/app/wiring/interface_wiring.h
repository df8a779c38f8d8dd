// The tray application's ties to the interface toolkit: the folder lists
// show how many indexed items a folder holds (from the controller's loaded
// index), and the tray menu carries the scripts menu over the controller's
// scripts folder.
#pragma once

#include <QPointer>

class QAction;
class QMenu;

namespace orvix::app {

class FindDelegate;
class OrvixAppDelegate;

class InterfaceWiring {
 public:
  // Installs the item counts of the folder lists; they go when this does.
  explicit InterfaceWiring(FindDelegate& controller);
  ~InterfaceWiring();
  InterfaceWiring(const InterfaceWiring&) = delete;
  InterfaceWiring& operator=(const InterfaceWiring&) = delete;

  // A "Scripts" submenu over the delegate's scripts folder (made when
  // missing), placed in the menu above `before` and the separator in front
  // of it. Answers the menu's item; null without a menu or a scripts folder.
  static QAction* installScriptsMenu(OrvixAppDelegate& delegate, QMenu* menu, QAction* before);
};

}  // namespace orvix::app
