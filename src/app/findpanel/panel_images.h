// The find panel's named images ("SearchFieldCapLeft", "LiveUpdateRadar07",
// "BackPressed", ...). An image resource of that name (":/images/<name>")
// wins, so artwork can be dropped in; otherwise the panel draws a plain
// stand-in of the right size once and keeps it. Main thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace orvix::app {

QPixmap panelImage(const QString& name);
// The image with its colour tinted (no tint: the image itself).
QPixmap tintedPanelImage(const QString& name, const QColor& tint);
// A horizontal three-part image: caps at the ends, the stretch between.
void drawThreePartImage(QPainter& painter, const QRectF& rect, const QPixmap& left, const QPixmap& stretch,
                        const QPixmap& right);

}  // namespace orvix::app
