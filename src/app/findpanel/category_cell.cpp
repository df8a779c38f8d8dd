/*
 * Paints a category row in three claims on its width: the icon takes the left end, the count the
 * right end, and the title with its engine names gets what remains. paint() lets the style draw
 * the row without text or icon and then hands over to drawTitle(), which can also be called
 * directly. The engine names are shared by all cells, while the switches for engines and counts
 * belong to each cell.
 */
#include "app/findpanel/category_cell.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <cmath>

#include "app/findpanel/find_panel_delegate.h"
#include "app/settings/settings.h"

namespace orvix::app {
namespace {

// Built on first use and then changed in place, so setEngineNames() affects what every cell draws
// next.
QHash<QString, QStringList>& engineNames() {
  static QHash<QString, QStringList> names{{QStringLiteral("SearchWeb"), {QStringLiteral("Google")}},
                                           {QStringLiteral("SearchEngines"),
                                            {QStringLiteral("Bing"), QStringLiteral("Google")}}};
  return names;
}

}  // namespace

CategoryCell::CategoryCell(FindPanelDelegate* counts, QObject* parent) : QStyledItemDelegate(parent), counts_(counts) {}

QString CategoryCell::engineSuffix(const QString& key) {
  const auto it = engineNames().constFind(key);
  // An unknown key and a key with an empty list both give no suffix, so setting an empty list
  // hides the parentheses as well.
  if (it == engineNames().constEnd() || it->isEmpty()) return {};
  return QStringLiteral(" (%1)").arg(it->join(QStringLiteral(", ")));
}

void CategoryCell::setEngineNames(const QString& key, const QStringList& names) { engineNames().insert(key, names); }

QImage CategoryCell::iconForKey(const QString& key) {
  // Without a GUI application the answer is a null image, and drawTitle() then leaves no room for
  // an icon.
  if (key.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  return Settings::imageForKey(key);
}

QString CategoryCell::displayedTitle(const QString& title, const QString& key) const {
  if (!displayEngines_ || key.isEmpty()) return title;
  return title + engineSuffix(key);
}

void CategoryCell::drawTitle(QPainter& painter, const QRectF& frame, const QString& title, const QString& key,
                             bool selected, const QColor& color) const {
  QRectF titleFrame = frame;
  const QImage icon = iconForKey(key);
  if (!icon.isNull()) {
    // Rounded to a whole offset: a 16-high icon in a 21-high frame gives 2.5, which rint takes to
    // 2. The 20 below covers the 2 in front of the icon, its 16 points and a gap of 2.
    painter.drawImage(QPointF(frame.x() + 2, frame.y() + std::rint((frame.height() - icon.height()) / 2)), icon);
    titleFrame.adjust(20, 0, 0, 0);
  }
  if (!key.isEmpty() && displayNumberOfItems_ && counts_) {
    const uint64_t count = counts_->numberOfItemsForKey(key);
    if (count != 0) {
      QFont bold = painter.font();
      bold.setBold(true);
      // Two points smaller but never under 6: 12 becomes 10, and 7 becomes 6. A font sized in
      // pixels reports -1 and also ends at 6.
      bold.setPointSizeF(std::max(6.0, bold.pointSizeF() - 2));
      const QString number = QString::number(count);
      const QFontMetricsF metrics(bold);
      const double width = metrics.horizontalAdvance(number);
      // A number that does not fit is left out whole, since a clipped one would read as a
      // different count.
      if (width < titleFrame.width()) {
        painter.save();
        painter.setFont(bold);
        painter.setPen(selected ? QApplication::palette().color(QPalette::HighlightedText) : QColor(Qt::gray));
        painter.drawText(QRectF(titleFrame.right() - width, titleFrame.y(), width, titleFrame.height()),
                         Qt::AlignVCenter | Qt::AlignRight, number);
        painter.restore();
        // Takes the number and a gap of 4 from the title: with 100 wide and a number of 18, 78
        // remain.
        titleFrame.setWidth(titleFrame.width() - width - 4);
      }
    }
  }
  painter.save();
  painter.setPen(color);
  const QFontMetricsF metrics(painter.font());
  const QString suffix = displayEngines_ && !key.isEmpty() ? engineSuffix(key) : QString();
  const QString shownTitle = metrics.elidedText(title, Qt::ElideRight, titleFrame.width());
  painter.drawText(titleFrame, Qt::AlignVCenter | Qt::AlignLeft, shownTitle);
  // The engines follow only a title shown in full; once the title is elided there is no room left
  // after it.
  if (!suffix.isEmpty() && shownTitle == title) {
    const double used = metrics.horizontalAdvance(title);
    QRectF rest = titleFrame.adjusted(used, 0, 0, 0);
    painter.setPen(QColor(Qt::gray));
    painter.drawText(rest, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(suffix, Qt::ElideRight, rest.width()));
  }
  painter.restore();
}

void CategoryCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString title = opt.text;
  // Cleared so that the style draws only the background, selection and check box; otherwise the
  // text would appear twice.
  opt.text.clear();
  opt.icon = QIcon();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  const bool selected = option.state & QStyle::State_Selected;
  const QColor color = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  painter->save();
  painter->setFont(opt.font);
  drawTitle(*painter, QRectF(option.rect), title, index.data(kKeyRole).toString(), selected, color);
  painter->restore();
}

QSize CategoryCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The same 20 by which drawTitle() moves the title, so the two must change together.
  if (!iconForKey(index.data(kKeyRole).toString()).isNull()) size.rwidth() += 20;
  return size;
}

}  // namespace orvix::app
