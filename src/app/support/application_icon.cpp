/*
 * Draws SVG pictures built in as Qt resources, afresh from the vector source for each size asked
 * for, and hands them out as window icon and default favicon.
 */
#include "app/support/application_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "services/workspace/web_icon_storage.h"

namespace orvix::app {

namespace {

QImage renderedSvg(const QString& resource, int size) {
  QSvgRenderer renderer(resource);
  // An unreadable resource or a size of zero or less gives a null image, which applicationIcon
  // skips.
  if (!renderer.isValid() || size <= 0) return QImage();
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, which would otherwise show around the picture.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return image;
}

}  // namespace

QImage applicationIconImage(int size) { return renderedSvg(QStringLiteral(":/icons/com.halvenor.vesmor.svg"), size); }

QImage defaultIconImage(int size) { return renderedSvg(QStringLiteral(":/images/DefaultIcon.svg"), size); }

void installDefaultFavicon() { services::WebIconStorage::setDefaultIcon(defaultIconImage(64)); }

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QImage image = applicationIconImage(size);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace orvix::app
