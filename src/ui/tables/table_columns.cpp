/*
 * Pins columns to fixed widths measured from a sample text in the cell font, the sample being
 * either given or a date in the system locale.
 */
#include "ui/tables/table_columns.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QTimeZone>
#include <cmath>

namespace orvix::ui {

void TableColumn::setFixWidth(double value) {
  minWidth = value;
  maxWidth = value;
  width = value;
}

void TableColumn::setFixWidthUsingTemplate(const QString& text, const QFont& font, double margin) {
  setFixWidth(std::floor(QFontMetricsF(font).horizontalAdvance(text)) + margin);
}

void TableColumn::setFixWidthForShortDateAndTime(const QFont& font, double margin) {
  setFixWidth(widthForShortDateAndTime(font, margin));
}

QString TableColumn::description() const {
  return QStringLiteral("<TableColumn \"%1\": %2>").arg(title, identifier);
}

double widthForShortDateAndTime(const QFont& font, double margin) {
  // Day, month, hour, minute and second all have two digits, so shorter dates do not set the
  // width.
  const QDateTime date(QDate(2007, 12, 31), QTime(10, 59, 59), QTimeZone::systemTimeZone());
  QString text = QLocale::system().toString(date, QLocale::ShortFormat);
  if (text.isEmpty()) text = QStringLiteral("00:00:0000 00-00-00");
  return std::floor(QFontMetricsF(font).horizontalAdvance(text)) + std::max(margin, 2.0);
}

}  // namespace orvix::ui
