#include "app/tray_status_item.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "app/orvix_application.h"
#include "app/support_paths.h"

namespace orvix::app {
namespace {

// The tray icon: the theme's search icon, else a drawn magnifier.
QIcon menubarIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("system-search"));
  if (!icon.isNull()) return icon;
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 2.5));
  p.drawEllipse(QRectF(3, 3, 11, 11));
  p.drawLine(QPointF(12.5, 12.5), QPointF(19, 19));
  p.end();
  return QIcon(pixmap);
}

}  // namespace

TrayStatusItem::TrayStatusItem() : menu_(std::make_unique<QMenu>()) {
  quit_ = menu_->addAction(QStringLiteral("Quit %1").arg(QString::fromLatin1(kApplicationName)));
  quit_->setObjectName(QStringLiteral("quitMenuItem"));
  connect(quit_, &QAction::triggered, this, [this] {
    if (OrvixApplication* app = OrvixApplication::instance()) app->terminate(quit_);
  });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::show() {
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>(menubarIcon());
    icon_->setToolTip(QString::fromLatin1(kApplicationName));
    icon_->setContextMenu(menu_.get());
  }
  icon_->show();
}

void TrayStatusItem::remove() {
  if (!icon_) return;
  icon_->hide();
  icon_.reset();
}

}  // namespace orvix::app
