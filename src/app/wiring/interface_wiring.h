// The tray application's ties to the interface toolkit: the folder lists
// show how many indexed items a folder holds (from the controller's loaded
// index).
#pragma once

#include <QPointer>

namespace orvix::app {

class FindDelegate;

class InterfaceWiring {
 public:
  // Installs the item counts of the folder lists; they go when this does.
  explicit InterfaceWiring(FindDelegate& controller);
  ~InterfaceWiring();
  InterfaceWiring(const InterfaceWiring&) = delete;
  InterfaceWiring& operator=(const InterfaceWiring&) = delete;

};

}  // namespace orvix::app
