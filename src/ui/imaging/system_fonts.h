// The standard fonts: the desktop's general font family at the system's
// standard sizes (13, 11 and 10 points). Fonts need a QGuiApplication (an
// offscreen one will do).
#pragma once

#include <QFont>

namespace orvix::ui {

inline constexpr double kSystemFontSize = 13.0;
inline constexpr double kSmallSystemFontSize = 11.0;
inline constexpr double kLabelFontSize = 10.0;

QFont systemFont();
QFont smallSystemFont();
QFont boldSystemFont();
QFont smallBoldSystemFont();
QFont italicSystemFont();
QFont smallItalicSystemFont();
QFont labelFont();
// The same as smallSystemFont.
QFont infoLabelFont();

}  // namespace orvix::ui
