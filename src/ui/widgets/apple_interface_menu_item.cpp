/*
 * Keeps a menu action's icon in step with the interface appearance. Setting an image stores its
 * widened form and redraws; a style change redraws from that same stored image, so the tint is
 * worked out afresh each time rather than applied on top of an earlier one.
 */
#include "ui/widgets/apple_interface_menu_item.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <cmath>

#include "ui/widgets/appearance_monitor.h"
#include "ui/widgets/interface_style.h"

namespace orvix::ui {

AppleInterfaceMenuItem::AppleInterfaceMenuItem(const QString& title, QObject* parent)
    : QAction(title, parent),
      styleObserver_(NotificationCenter::defaultCenter(), QString::fromLatin1(AppleInterfaceStyleDidChangeNotification),
                     [this](const Notification&) { updateIcon(); }) {}

void AppleInterfaceMenuItem::setImage(const ImageRef& image) {
  image_ = menuImageWidenedToColumn(image);
  updateIcon();
}

ImageRef AppleInterfaceMenuItem::image() const { return image_ ? AppleInterfaceImage(image_) : nullptr; }

void AppleInterfaceMenuItem::updateIcon() {
  const ImageRef shown = image();
  if (!shown) {
    setIcon(QIcon());
    return;
  }
  const QSizeF size = shown->size();
  // Two pixels per point, rounded up so that a fractional size keeps its last column: 16.3 points
  // gives 33 pixels.
  QPixmap pixmap(QSize(int(std::ceil(size.width() * 2)), int(std::ceil(size.height() * 2))));
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is altered and copied.
    QPainter painter(&pixmap);
    painter.scale(2, 2);
    shown->drawInRect(painter, QRectF(QPointF(0, 0), size));
  }
  // Set only after drawing: a painter opened at ratio 2 would scale by it on top of scale(2, 2).
  pixmap.setDevicePixelRatio(2);
  setIcon(QIcon(pixmap));
}

AppleInterfaceMenuItem* addAppleInterfaceItemWithTitle(QMenu* menu, const QString& title, std::function<void()> action,
                                                       const QKeySequence& keyEquivalent, int tag) {
  // Without a menu the item has no parent, so the caller owns it.
  auto* item = new AppleInterfaceMenuItem(title, menu);
  if (action) QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
  if (!keyEquivalent.isEmpty()) item->setShortcut(keyEquivalent);
  if (tag != 0) item->setTag(tag);
  if (menu) menu->addAction(item);
  return item;
}

}  // namespace orvix::ui
