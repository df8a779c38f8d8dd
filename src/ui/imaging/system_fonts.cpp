/*
 * Builds each standard font from the desktop's general font through one helper, which varies size,
 * weight and slant.
 */
#include "ui/imaging/system_fonts.h"

#include <QFontDatabase>

namespace orvix::ui {
namespace {

// Asks the font database on each call and keeps nothing. Size, bold and italic are all set, so the
// desktop's own values for them never show through.
QFont generalFont(double points, bool bold = false, bool italic = false) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

}  // namespace

QFont systemFont() { return generalFont(kSystemFontSize); }
QFont smallSystemFont() { return generalFont(kSmallSystemFontSize); }
QFont boldSystemFont() { return generalFont(kSystemFontSize, true); }
QFont smallBoldSystemFont() { return generalFont(kSmallSystemFontSize, true); }
QFont italicSystemFont() { return generalFont(kSystemFontSize, false, true); }
QFont smallItalicSystemFont() { return generalFont(kSmallSystemFontSize, false, true); }
QFont labelFont() { return generalFont(kLabelFontSize); }
QFont infoLabelFont() { return smallSystemFont(); }

}  // namespace orvix::ui
