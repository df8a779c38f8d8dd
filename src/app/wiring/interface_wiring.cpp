/*
 * Sets a counting callback on construction and empties it on destruction.
 */
#include "app/wiring/interface_wiring.h"


#include "app/find_delegate.h"
#include "ui/tables/folder_lists.h"

namespace orvix::app {

InterfaceWiring::InterfaceWiring(FindDelegate& controller) {
  // Becomes null when the controller is destroyed, so later calls return 0.
  QPointer<FindDelegate> owner(&controller);
  ui::setNumberOfItemsForPathCallback([owner](const QString& path) -> uint64_t {
    return owner ? owner->numberOfItemsForPath(path) : 0;
  });
}

InterfaceWiring::~InterfaceWiring() { ui::setNumberOfItemsForPathCallback({}); }

}  // namespace orvix::app
