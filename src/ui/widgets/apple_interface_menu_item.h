// Menu items whose icons share the 24-point icon column and follow the
// appearance: a narrower image is widened when set, and the icon shown is
// tinted while the interface is dark (it is refreshed on each appearance
// change).
#pragma once

#include <QAction>
#include <QKeySequence>
#include <functional>

#include "platform/notification_center.h"
#include "ui/imaging/image.h"

class QMenu;

namespace orvix::ui {

class AppleInterfaceMenuItem : public QAction {
  Q_OBJECT
 public:
  explicit AppleInterfaceMenuItem(const QString& title, QObject* parent = nullptr);

  // Widens images narrower than 24 points (interface_style.h); null clears.
  void setImage(const ImageRef& image);
  // The stored image, tinted while the interface is dark.
  ImageRef image() const;
  // The stored image as set (after widening).
  ImageRef storedImage() const { return image_; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

 private:
  void updateIcon();

  ImageRef image_;
  int tag_ = 0;
  ScopedObserver styleObserver_;
};

// A new item appended to the menu, triggering `action` (when given); the
// tag is set when non-zero.
AppleInterfaceMenuItem* addAppleInterfaceItemWithTitle(QMenu* menu, const QString& title,
                                                       std::function<void()> action,
                                                       const QKeySequence& keyEquivalent, int tag = 0);

}  // namespace orvix::ui
